/*
 * Turns the channels of a heat-map image into lists of world positions and wraps each list in a
 * coloured point cloud. compute passes the current image of the input set to extractKeypoints,
 * which checks the pixel type and picks the routine for the mode; takeOutput then hands over the
 * clouds held in m_output. The peak searches run in templated helpers that work in voxel
 * coordinates on the image's own float or double type and convert to world space through the
 * image's geometry. The two k-means functions stand apart: they work only on the vectors they are
 * given and share no state with the image path.
 */
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>

#include <RavelithML/data/ParameterReaders.h>

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/GlFilterSet.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Math.h>
#include <Ravelith/Core/Random.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <fmt/format.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace Ravelith::ML {

namespace {

constexpr const char* kKeypointExtractionCategory = "ML.KeypointExtractionAlgorithm";
/// Images of more voxels than this are scanned in parallel, slice by slice.
constexpr std::int64_t kParallelVoxels = 65536;

using Cluster = KeypointExtractionAlgorithm::Cluster;

// The precondition of withFloatOrDouble, to be tested before a memory image is handed to it.
bool isFloatOrDouble(int pixelType)
{
    return pixelType == PixelTypes::FLOAT || pixelType == PixelTypes::DOUBLE;
}

/// Runs the function with the float or the double view of a memory image of one of these types.
template <typename F>
auto withFloatOrDouble(const MemImage& mem, F&& f)
{
    // Only DOUBLE is tested, so every other type is read as float. Callers rule out other pixel
    // types first: extractKeypoints through the descriptor, clusterChannels through the memory
    // image itself.
    if (mem.type() == PixelTypes::DOUBLE)
        return f(*TypedImage<double>::cast(&mem));
    return f(*TypedImage<float>::cast(&mem));
}

/// A set of the one image, lent to it without copy: the image stays the caller's.
std::unique_ptr<SharedImageSet> lentSet(const SharedImage& image)
{
    // The aliasing constructor around an empty owner gives a pointer without a control block, so
    // nothing is deleted when the set goes away. The image therefore has to outlive the set and
    // whatever still reads through it.
    return std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(std::shared_ptr<void>(),
                                                                         const_cast<SharedImage*>(&image)));
}

/// The image smoothed by a GlFilterSet with the half kernel; null, with the warning, when the filter fails or
/// gives no image of the input's pixel type and shape.
std::unique_ptr<SharedImageSet> smoothed(const SharedImage& image, int halfKernel)
{
    // Declared before the filter, so that it is destroyed after it: the filter only holds a raw
    // pointer to this set.
    const auto input = lentSet(image);
    GlFilterSet filter(input.get(), GlFilterSet::Smoothing);
    Properties properties;
    properties.setParam("halfKernelSize", halfKernel);
    filter.configure(&properties); // a refused size fails the run
    std::unique_ptr<SharedImageSet> output = AlgorithmUtils::execute(filter).extractFirstImage();
    const MemImage* mem = output ? output->mem(-1) : nullptr;
    const ImageDescriptor& d = image.descriptor();
    // clusterChannels casts the result to the input's pixel type and scans it with the same
    // channel indices, and the voxels found there are placed with the input's geometry. A result
    // of another type or shape would break all three, so it counts as a failure and the caller
    // goes on with the unsmoothed image.
    if (!mem || mem->type() != d.pixelType() || mem->descriptor().dimensions() != d.dimensions() ||
        mem->descriptor().channels() != d.channels())
    {
        Log::write(Log::Warning, kKeypointExtractionCategory, "Failed to run smoothing filter, skipping this step");
        return nullptr;
    }
    return output;
}

// Filled by position in extractLocalMax and clusterSingleChannelBlob. The first three fields are
// all doubles, so a changed order would still compile and silently swap their meaning. A value
// equal to the cutoff passes, a pair exactly at minDistance is merged, but a weight equal to
// minWeight is dropped.
struct ClusterSettings
{
    double cutoff;
    double minDistance;
    double minWeight;
    std::uint64_t maxClusters;
    bool refine;
    KeypointExtractionAlgorithm::ClusterMergingMode mergingMode;
};

/// Local maxima of one channel of the scanned image at or above the cutoff, as voxel and value, in z, y, x order.
/// Border voxels are never candidates; a single slice is searched in the plane.
template <typename T>
std::vector<std::pair<Eigen::Vector3i, double>> candidates(const TypedImage<T>& scanned, int channel, double cutoff)
{
    const ImageDescriptor& d = scanned.descriptor();
    const int W = d.width(), H = d.height(), D = d.slices(), C = d.channels();
    // Without three voxels along x and y there is no voxel off the border. Two slices count as a
    // volume, and both of them are border slices.
    if (W < 3 || H < 3 || D == 2)
        return {};
    const bool volume = D > 1;
    // A volume of 5 slices is scanned from z = 1 to 3, a single slice at z = 0 only.
    const int zBegin = volume ? 1 : 0, zEnd = volume ? D - 1 : 1;
    // Steps between neighbours in the buffer, where the channels of a voxel lie side by side. With
    // W = 4, H = 3 and C = 2 the next voxel in x is 2 values away, in y 8 and in z 24.
    const std::ptrdiff_t dx = C, dy = std::ptrdiff_t(W) * C, dz = std::ptrdiff_t(W) * H * C;
    const T* data = scanned.pointer();
    // One list per slice index, so that threads never append to the same vector. Joining the lists
    // in index order afterwards gives the same sequence whatever the number of threads.
    std::vector<std::vector<std::pair<Eigen::Vector3i, double>>> perSlice(static_cast<std::size_t>(zEnd));
#pragma omp parallel for schedule(static) if (std::int64_t(W) * H * D > kParallelVoxels)
    for (int z = zBegin; z < zEnd; ++z)
        for (int y = 1; y < H - 1; ++y)
        {
            const T* p = data + std::ptrdiff_t(z) * dz + std::ptrdiff_t(y) * dy + dx + channel;
            for (int x = 1; x < W - 1; ++x, p += dx)
            {
                const T v = *p;
                // Written as a negated comparison so that a NaN voxel is rejected too. The stable
                // sort in clusterChannel relies on this, since NaN values would break its
                // ordering. On a plateau of equal values every voxel becomes a candidate, and it
                // is left to the merging to join them.
                if (!(cutoff <= static_cast<double>(v)))
                    continue;
                // A NaN neighbour prevents a candidate, an equal one does not.
                if (!(v >= p[-dx] && v >= p[dx] && v >= p[-dy] && v >= p[dy]))
                    continue;
                if (volume && !(v >= p[-dz] && v >= p[dz]))
                    continue;
                perSlice[std::size_t(z)].emplace_back(Eigen::Vector3i(x, y, z), static_cast<double>(v));
            }
        }
    std::vector<std::pair<Eigen::Vector3i, double>> all;
    for (auto& slice : perSlice)
        all.insert(all.end(), slice.begin(), slice.end());
    return all;
}

/// Merges the closest pair, j into i (i the earlier entry), while it lies within the minimum distance.
void mergeClusters(std::vector<Cluster>& clusters, double minDistance,
                   KeypointExtractionAlgorithm::ClusterMergingMode mode)
{
    // Another merging mode would leave the pair as it is and find it again.
    if (mode != KeypointExtractionAlgorithm::WeightedMean && mode != KeypointExtractionAlgorithm::KeepStronger)
        return;
    // Each round searches all pairs again, because a merge can move a position and change which
    // pair is closest. The loop ends since every round either returns or removes one cluster. The
    // work grows with the cube of the number of clusters in the worst case, which the cap on
    // candidates, applied before this call, keeps in check.
    while (clusters.size() > 1)
    {
        std::size_t bi = 0, bj = 0;
        bool found = false;
        double best = std::numeric_limits<double>::max();
        for (std::size_t i = 0; i < clusters.size(); ++i)
            for (std::size_t j = i + 1; j < clusters.size(); ++j)
                if (const double d = (clusters[i].first - clusters[j].first).norm(); d < best)
                {
                    best = d;
                    bi = i;
                    bj = j;
                    found = true;
                }
        // Nothing is found when no distance compares below the start value, for example when all
        // of them are NaN.
        if (!found || best > minDistance)
            return;
        Cluster& a = clusters[bi];
        const Cluster& b = clusters[bj];
        if (mode == KeypointExtractionAlgorithm::KeepStronger)
        {
            // With equal weights the earlier entry stays.
            if (b.second > a.second)
                a = b;
        }
        else
        {
            const double weight = a.second + b.second;
            // A zero sum, possible when the cutoff lets values of 0 or below through, would divide
            // by zero; the earlier position is kept then. The position has to be computed before
            // the weight is overwritten, as it needs the old one. For example, weight 3 at x = 0
            // and weight 1 at x = 4 give x = (4 * 1 + 0 * 3) / 4 = 1 with weight 4.
            if (weight != 0.0)
                a.first = (b.first * b.second + a.first * a.second) / weight;
            a.second = weight;
        }
        // j is greater than i, so erasing it leaves the merged entry in its place. Both references
        // above must not be used after this line.
        clusters.erase(clusters.begin() + std::ptrdiff_t(bj));
    }
}

/// The clusters of one channel: candidates of the scanned (possibly smoothed) image, strongest first, capped,
/// merged, refined on the original image and filtered by weight. Positions are those of the geometry's world.
template <typename T>
std::vector<Cluster> clusterChannel(const TypedImage<T>& scanned, const TypedImage<T>& original,
                                    const SharedImage& geometry, int channel, const ClusterSettings& s)
{
    const auto found = candidates(scanned, channel, s.cutoff);
    std::vector<std::size_t> order(found.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Indices are sorted instead of the candidates; being stable, the sort keeps equal values in
    // scan order, so the cut at maxClusters below is reproducible.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return found[a].second > found[b].second; });
    if (s.maxClusters < order.size())
        order.resize(static_cast<std::size_t>(s.maxClusters));

    std::vector<Cluster> clusters;
    clusters.reserve(order.size());
    // From here on positions are in world space, so minDistance is measured in world units and not
    // in voxels. The weight is the value of the scanned image, hence the smoothed one when
    // smoothing ran.
    for (std::size_t i : order)
        clusters.emplace_back(geometry.pixelToWorld(found[i].first.template cast<double>()), found[i].second);

    mergeClusters(clusters, s.minDistance, s.mergingMode);

    if (s.refine)
        for (Cluster& cluster : clusters)
        {
            // Merging may have left the position between voxels, so it is taken back to voxel
            // coordinates and cut to a whole voxel, 12.7 becoming 12. The range check that follows
            // must come before the conversion to int, which is undefined for values that do not
            // fit, and it also turns NaN away.
            const Eigen::Vector3d pixel = geometry.worldToPixel(cluster.first);
            // Truncated toward zero; a position beyond the int range is left where it is.
            if (!(pixel.array().abs() < 2147483647.0).all())
                continue;
            const Eigen::Vector3d refined = KeypointExtractionAlgorithm::refineMaxPosition(&original, int(pixel.x()),
                                                                                           int(pixel.y()),
                                                                                           int(pixel.z()), channel);
            cluster.first = geometry.pixelToWorld(refined);
        }

    std::vector<Cluster> result;
    for (const Cluster& cluster : clusters)
    {
        // The negated form drops a NaN weight as well.
        if (!(cluster.second > s.minWeight))
            continue;
        // The weighted mean of a cluster of infinite weight with another leaves no position.
        if (!cluster.first.allFinite())
        {
            Log::write(Log::Warning, kKeypointExtractionCategory,
                       "Channel {}: a merged cluster has no finite position (a value is infinite), and it gives no "
                       "keypoint",
                       channel);
            continue;
        }
        result.push_back(cluster);
    }
    return result;
}

/// The clusters of the first `channels` channels of a float or double image ("blobs not of type float" and no
/// list for another image); with smoothing, the maxima are searched in the smoothed image.
std::vector<std::vector<Cluster>> clusterChannels(const SharedImage& image, int channels, const ClusterSettings& s,
                                                  bool runSmoothing, int halfKernel)
{
    const MemImage* mem = const_cast<SharedImage&>(image).mem();
    if (!mem || !isFloatOrDouble(mem->type()))
    {
        Log::write(Log::Error, kKeypointExtractionCategory, "blobs not of type float");
        return {};
    }
    // Owns the smoothed pixels that the scan reads, so it has to live until the lambda below has
    // returned. When it is null the original image is scanned.
    std::unique_ptr<SharedImageSet> smooth = runSmoothing ? smoothed(image, halfKernel) : nullptr;
    const MemImage* scanned = smooth ? smooth->mem(-1) : mem;
    return withFloatOrDouble(*mem, [&](const auto& original) {
        using Typed = std::remove_cvref_t<decltype(original)>;
        // The cast relies on smoothed having compared the pixel types; the lambda is chosen by the
        // type of the original alone.
        const Typed& scan = *Typed::cast(scanned);
        std::vector<std::vector<Cluster>> result;
        for (int c = 0; c < channels; ++c)
            result.push_back(clusterChannel(scan, original, image, c, s));
        return result;
    });
}

// Shared body of the two public refineMaxPosition overloads. Every axis is fitted from the
// original voxel, so the result does not depend on the order of the axes, and the arithmetic stays
// in the image's own type.
template <typename T>
Eigen::Vector3d refineAt(const TypedImage<T>* image, int x, int y, int z, int channel)
{
    const Eigen::Vector3d voxel(x, y, z);
    if (!image)
        return voxel;
    const ImageDescriptor& d = image->descriptor();
    const int size[3] = {d.width(), d.height(), d.slices()};
    const int at[3] = {x, y, z};
    for (int a = 0; a < 3; ++a)
        if (at[a] < 0 || at[a] >= size[a])
            return voxel;
    if (channel < 0 || channel >= d.channels())
        return voxel;
    const T c = image->value(x, y, z, channel);
    Eigen::Vector3d result = voxel;
    for (int a = 0; a < 3; ++a)
    {
        int lo[3] = {x, y, z}, hi[3] = {x, y, z};
        // At the border the missing neighbour is replaced by the voxel itself. Along an axis of
        // size 1 both neighbours are the voxel, the curvature is 0 and the coordinate stays, which
        // is how a single slice keeps its z.
        lo[a] = std::max(at[a] - 1, 0);
        hi[a] = std::min(at[a] + 1, size[a] - 1);
        const T l = image->value(lo[0], lo[1], lo[2], channel);
        const T u = image->value(hi[0], hi[1], hi[2], channel);
        // The vertex lies at half the difference of the neighbours over this curvature. With l =
        // 2, c = 4 and u = 4 the curvature is 2 and the offset 0.5 * 2 / 2 = 0.5, so x = 10
        // becomes 10.5. As long as c is not below either neighbour, the offset stays within half a
        // voxel.
        const T curvature = T(2) * c - l - u;
        if (std::abs(curvature) < std::numeric_limits<T>::epsilon())
            continue;
        // A neighbour that is no finite number (NaN, an infinity) leaves no vertex: the axis keeps the voxel.
        const T offset = T(0.5) * (u - l) / curvature;
        if (std::isfinite(offset))
            result[a] += static_cast<double>(offset);
    }
    return result;
}

/// The first strictly greatest value of each channel (from 0), scanning z, y, x: each thread over a contiguous
/// range of voxels, then the threads in order.
template <typename T>
KeypointExtractionAlgorithm::Points maxOf(const SharedImage& image, const TypedImage<T>& typed, double cutoff,
                                          bool refine)
{
    const ImageDescriptor& d = typed.descriptor();
    const int W = d.width(), H = d.height(), C = d.channels();
    const std::int64_t N = std::int64_t(W) * H * d.slices();
    KeypointExtractionAlgorithm::Points points(static_cast<std::size_t>(std::max(0, C)));
    const bool parallel = N > kParallelVoxels;
    const int threads = parallel ? std::max(1, omp_get_max_threads()) : 1;
    // One slot per thread and channel, laid out thread by thread. If the runtime starts fewer
    // threads than asked for, the unused slots stay 0 and never win the strict comparison further
    // down.
    const std::size_t partials = std::size_t(threads) * std::size_t(C);
    std::vector<T> values(partials, T(0));
    std::vector<std::int64_t> voxels(partials, 0);
    const T* data = typed.pointer();
#pragma omp parallel num_threads(threads) if (parallel)
    {
        const int t = omp_get_thread_num(), n = omp_get_num_threads();
        // Splits the voxels without gap or overlap, also when they do not divide evenly: 10 voxels
        // on 4 threads give the bounds 0, 2, 5, 7 and 10.
        const std::int64_t begin = N * t / n, end = N * (t + 1) / n;
        // The running maxima stay in locals; a per-thread slot of the shared lists takes them at the end.
        std::vector<T> best(values.begin(), values.begin() + C);
        std::vector<std::int64_t> at(std::size_t(C), 0);
        const T* p = data + begin * C;
        for (std::int64_t v = begin; v < end; ++v, p += C)
            for (int c = 0; c < C; ++c)
                if (p[c] > best[std::size_t(c)])
                {
                    best[std::size_t(c)] = p[c];
                    at[std::size_t(c)] = v;
                }
        std::copy(best.begin(), best.end(), values.begin() + std::ptrdiff_t(t) * C);
        std::copy(at.begin(), at.end(), voxels.begin() + std::ptrdiff_t(t) * C);
    }
    const float narrowedCutoff = static_cast<float>(cutoff);
    for (int c = 0; c < C; ++c)
    {
        T value = T(0);
        std::int64_t voxel = 0;
        // Steps through the slots of one channel in thread order, which is also voxel order. Since
        // only a greater value replaces the current one, the earliest of several equal maxima
        // wins, just as in a serial scan.
        for (std::size_t i = std::size_t(c); i < partials; i += std::size_t(C))
            if (values[i] > value)
            {
                value = values[i];
                voxel = voxels[i];
            }
        // Both sides are compared as float. A float voxel holding 0.1 does not exceed a cutoff of
        // 0.1 here, while widened to double it would, because the float nearest to 0.1 lies
        // slightly above it. A channel without a positive value arrives with 0 and gives no point
        // for a cutoff of 0 or more.
        if (!(static_cast<float>(value) > narrowedCutoff))
            continue;
        // Undoes the running index: with W = 4 and H = 3, voxel 17 is x = 1, y = 4 % 3 = 1 and z =
        // 17 / 12 = 1.
        const int x = int(voxel % W), y = int(voxel / W % H), z = int(voxel / (std::int64_t(W) * H));
        const Eigen::Vector3d pixel = refine ? KeypointExtractionAlgorithm::refineMaxPosition(&typed, x, y, z, c)
                                             : Eigen::Vector3d(x, y, z);
        points[std::size_t(c)].push_back(image.pixelToWorld(pixel));
    }
    return points;
}

} // namespace

KeypointExtractionAlgorithm::KeypointExtractionAlgorithm(const SharedImageSet* input) : m_input(input)
{
    p_extractionMode.setType(PropertiesDetail::Enumeration);
    p_extractionMode.setLabel("Keypoint Extraction Mode");
    // The names follow the numeric order of ExtractionMode, 0 to 2, and have to change together
    // with it.
    p_extractionMode.setAttribute("values", "Max, Mean, Local Max");
    p_blobIntensityCutoff.setLabel("Blob Intensity Cutoff");
    p_minClusterDistance.setLabel("Min Cluster Distance");
    p_minClusterWeight.setLabel("Min Cluster Weight");
    p_maxInternalClusters.setLabel("Max Internal Clusters");
    p_runSmoothing.setLabel("Run Smoothing");
    p_smoothingHalfKernel.setLabel("Smoothing Half Kernel");
    // A half kernel below 0 makes no kernel: the smoothing would fail and be skipped.
    p_smoothingHalfKernel.setOnlyAbove(-1.0);
    p_runIntensityRefinement.setLabel("Run Intensity-based Refinement");
    // The half kernel is passed apart from the clustering settings because it also depends on the
    // smoothing switch. The lambdas read the parameters at the time they are called, so later
    // changes of mode or smoothing count.
    declareEffects(
        {p_blobIntensityCutoff,
         p_runIntensityRefinement,
         {&p_minClusterDistance, &p_minClusterWeight, &p_clusterMergingMode, &p_maxInternalClusters, &p_runSmoothing},
         p_smoothingHalfKernel},
        p_extractionMode.name(), p_runSmoothing.name(), [this] { return int(p_extractionMode.value()); },
        [this] { return p_runSmoothing.value(); });
}

void KeypointExtractionAlgorithm::declareEffects(const ExtractionSettings& settings, const std::string& modeKey,
                                                 const std::string& smoothingKey, std::function<int()> mode,
                                                 std::function<bool()> smoothing)
{
    // For the mode key "keypointExtractionMode" and the smoothing key "runSmoothing" the three
    // conditions read "keypointExtractionMode: 0 or 2", "keypointExtractionMode: 2" and
    // "keypointExtractionMode: 2, runSmoothing: true". The effects capture the two functions by
    // value, since they are kept beyond this call.
    const std::string notMean = fmt::format("{}: {} or {}", modeKey, int(Max), int(LocalMax));
    const std::string localMax = fmt::format("{}: {}", modeKey, int(LocalMax));
    for (ParameterBase* parameter : {&settings.cutoff, &settings.refinement})
        parameter->addEffect(usedOnlyWith(notMean, [mode] { return mode() != Mean; }));
    for (ParameterBase* parameter : settings.clustering)
        parameter->addEffect(usedOnlyWith(localMax, [mode] { return mode() == LocalMax; }));
    settings.halfKernel.addEffect(usedOnlyWith(fmt::format("{}, {}: true", localMax, smoothingKey),
                                               [mode, smoothing] { return mode() == LocalMax && smoothing(); }));
}

KeypointExtractionAlgorithm::~KeypointExtractionAlgorithm() = default;

bool KeypointExtractionAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    const std::vector<SharedImageSet*> sets = data.getImages();
    // The second test refuses a list that holds other data next to the one image set.
    if (sets.size() != 1 || data.size() != 1)
        return false;
    for (int i = 0; i < sets[0]->size(); ++i)
        if (!isFloatOrDouble(sets[0]->get(i)->descriptor().pixelType()))
            return false;
    // A null pointer asks about compatibility only. Otherwise the caller receives a new object and
    // has to delete it.
    if (created)
        *created = new KeypointExtractionAlgorithm(sets[0]);
    return true;
}

void KeypointExtractionAlgorithm::compute()
{
    // Set first, so that leaving early through an exception does not keep the status of an earlier
    // run.
    setStatus(Error);
    const SharedImage* image = m_input ? m_input->get(-1) : nullptr;
    if (!image)
    {
        Log::write(Log::Error, kKeypointExtractionCategory, "No valid input image provided.");
        setStatus(IncompleteInput);
        return;
    }
    const Points points = extractKeypoints(*image);
    const int n = static_cast<int>(points.size());
    const std::vector<Eigen::Vector3d> colors = Math::generateUniqueColors(n, false);
    // Every channel gets a cloud, even one without points, so the index in the output remains the
    // channel number. A refused pixel type gives no channels at all: the output becomes empty and
    // the run still ends with Success.
    m_output.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
    {
        const auto& channel = points[std::size_t(i)];
        Log::write(Log::Info, kKeypointExtractionCategory, "Found {} instances of Label_{}", channel.size(), i);
        auto cloud = std::make_unique<PointCloud>(channel, 0, 0, "Label " + std::to_string(i));
        cloud->setColors(std::vector<Eigen::Vector3d>(channel.size(), colors[std::size_t(i)]));
        m_output[std::size_t(i)] = std::move(cloud);
    }
    signalOutputChanged.emitSignal();
    setStatus(Success);
}

OwningDataList KeypointExtractionAlgorithm::takeOutput()
{
    OwningDataList list;
    for (auto& cloud : m_output)
        if (cloud)
            list.add(std::unique_ptr<Data>(cloud.release()));
    m_output.clear();
    return list;
}

void KeypointExtractionAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Algorithm::configuration(properties);
    // Has to follow the base call, which writes the parameter that is removed here.
    if (p_extractionMode.value() != LocalMax)
        properties->removeParam(p_minClusterDistance.name());
}

KeypointExtractionAlgorithm::Points KeypointExtractionAlgorithm::extractKeypoints(const SharedImage& image) const
{
    const ExtractionMode mode = p_extractionMode.value();
    // Mean is exempt from the check and accepts the image whatever its pixel type. A refusal
    // returns no lists at all, unlike the fallback at the end, which returns an empty list for
    // each channel.
    if (mode != Mean && !isFloatOrDouble(image.descriptor().pixelType()))
    {
        Log::write(Log::Error, kKeypointExtractionCategory, "Blobs image must be FLOAT or DOUBLE. Aborting...");
        return {};
    }
    switch (mode)
    {
        case Max: return extractMax(image);
        case Mean: return extractMean(image);
        case LocalMax: return extractLocalMax(image);
    }
    // Reached only when the parameter holds a number outside the enumeration.
    Log::write(Log::Error, kKeypointExtractionCategory, "Unknown blob aggregation type");
    return Points(std::size_t(std::max(0, image.descriptor().channels())));
}

KeypointExtractionAlgorithm::Points KeypointExtractionAlgorithm::extractMax(const SharedImage& image) const
{
    const MemImage* mem = const_cast<SharedImage&>(image).mem();
    if (!mem)
        return Points(std::size_t(std::max(0, image.descriptor().channels())));
    return withFloatOrDouble(*mem, [&](const auto& typed) {
        return maxOf(image, typed, p_blobIntensityCutoff.value(), p_runIntensityRefinement.value());
    });
}

KeypointExtractionAlgorithm::Points KeypointExtractionAlgorithm::extractLocalMax(const SharedImage& image) const
{
    const int channels = std::max(0, image.descriptor().channels());
    Points points(static_cast<std::size_t>(channels));
    const ClusterSettings settings{p_blobIntensityCutoff.value(),    p_minClusterDistance.value(),
                                   p_minClusterWeight.value(),       p_maxInternalClusters.value(),
                                   p_runIntensityRefinement.value(), p_clusterMergingMode.value()};
    // Empty when the memory image is missing or of another type; the lists sized above then stay
    // as they are, one empty list per channel. The weights have done their work in the filtering
    // and are not passed on.
    const auto clusters = clusterChannels(image, channels, settings, p_runSmoothing.value(),
                                          p_smoothingHalfKernel.value());
    for (std::size_t c = 0; c < clusters.size(); ++c)
        for (const Cluster& cluster : clusters[c])
            points[c].push_back(cluster.first);
    return points;
}

std::vector<KeypointExtractionAlgorithm::Cluster> KeypointExtractionAlgorithm::clusterSingleChannelBlob(
    const SharedImageSet* blobs, double cutoff, double minClusterDistance, double minClusterWeight,
    std::uint64_t maxInternalClusters, bool runSmoothing, int smoothingHalfKernel, bool runIntensityRefinement,
    ClusterMergingMode mergingMode)
{
    const SharedImage* image = blobs ? blobs->get(-1) : nullptr;
    if (!image)
    {
        Log::write(Log::Error, kKeypointExtractionCategory, "blobs not of type float");
        return {};
    }
    const ClusterSettings settings{
        cutoff, minClusterDistance, minClusterWeight, maxInternalClusters, runIntensityRefinement, mergingMode};
    auto clusters = clusterChannels(*image, 1, settings, runSmoothing, smoothingHalfKernel);
    // Without the move the conditional would copy the list, as the element is an lvalue.
    return clusters.empty() ? std::vector<Cluster>{} : std::move(clusters[0]);
}

Eigen::Vector3d KeypointExtractionAlgorithm::refineMaxPosition(const TypedImage<float>* image, int x, int y, int z,
                                                               int channel)
{
    return refineAt(image, x, y, z, channel);
}

Eigen::Vector3d KeypointExtractionAlgorithm::refineMaxPosition(const TypedImage<double>* image, int x, int y, int z,
                                                               int channel)
{
    return refineAt(image, x, y, z, channel);
}

void KeypointExtractionAlgorithm::runKMeans(std::vector<Eigen::Vector3d>& centers, std::vector<double>& clusterWeights,
                                            const std::vector<Eigen::Vector3d>& points,
                                            const std::vector<double>& pointWeights,
                                            std::vector<Eigen::Matrix3d>& covariances, std::vector<int>& labels)
{
    if (centers.empty())
    {
        Log::write(Log::Error, kKeypointExtractionCategory, "No centers provided");
        return;
    }
    if (pointWeights.size() != points.size())
    {
        Log::write(Log::Error, kKeypointExtractionCategory, "Number of point weights does not match number of points");
        return;
    }
    const std::size_t K = centers.size(), N = points.size();
    // Entries the caller already filled are kept by resize, so a cluster that attracts no point in
    // the first round returns the caller's covariance; only added entries start at zero.
    covariances.resize(K, Eigen::Matrix3d::Zero());
    labels.resize(N);
    // Each round assigns the points to the current centres and then computes the means. For points
    // 1, 3 and 9 with weights 1, 1 and 2 and centres 0 and 10, the first round gives centres 2 and
    // 9; the second finds the same labels and means and returns with weights 2 and 2.
    for (int iteration = 0;; ++iteration)
    {
        std::vector<Eigen::Vector3d> sums(K, Eigen::Vector3d::Zero());
        std::vector<double> weights(K, 0.0);
        std::vector<std::size_t> counts(K, 0);
        std::vector<Eigen::Matrix3d> scatter(K, Eigen::Matrix3d::Zero());
        for (std::size_t p = 0; p < N; ++p)
        {
            // Ties go to the lowest index, and a point whose distances are all NaN is counted to
            // cluster 0.
            std::size_t nearest = 0;
            double best = std::numeric_limits<double>::max();
            for (std::size_t k = 0; k < K; ++k)
                if (const double d = (points[p] - centers[k]).squaredNorm(); d < best)
                {
                    best = d;
                    nearest = k;
                }
            const double w = pointWeights[p];
            // Measured from the centre used for the assignment, not from the new mean. The two are
            // equal in the round that ends by repetition, so the scatter is then taken around the
            // returned centre.
            const Eigen::Vector3d offset = points[p] - centers[nearest];
            sums[nearest] += w * points[p];
            weights[nearest] += w;
            ++counts[nearest];
            scatter[nearest] += w * offset * offset.transpose();
            labels[p] = static_cast<int>(nearest);
        }
        bool repeated = true;
        for (std::size_t k = 0; k < K; ++k)
        {
            if (weights[k] > 0.0)
            {
                sums[k] /= weights[k];
                scatter[k] /= weights[k];
            }
            // Without points the sum is the zero vector, so the old centre is put back; otherwise
            // the cluster would jump to the origin.
            if (counts[k] == 0)
            {
                sums[k] = centers[k];
                scatter[k] = covariances[k];
            }
            // Exact equality is enough here: once the labels no longer change, the same sums are
            // formed in the same order and give the same bits.
            repeated = repeated && sums[k] == centers[k];
        }
        covariances = std::move(scatter);
        clusterWeights = std::move(weights);
        if (repeated)
            return;
        centers = std::move(sums);
        // Centres that never repeat (NaN coordinates, or a cycle) end the iterations after a bounded number.
        if (iteration + 1 >= kMaxKMeansIterations)
        {
            Log::write(Log::Warning, kKeypointExtractionCategory, "k-means did not converge in {} iterations",
                       kMaxKMeansIterations);
            return;
        }
    }
}

std::vector<Eigen::Vector3d> KeypointExtractionAlgorithm::initKMeansPlusPlus(const std::vector<Eigen::Vector3d>& points,
                                                                             int k, Random::Generator& generator)
{
    const std::size_t N = points.size();
    // A negative k wraps to a huge unsigned number and takes this branch as well, so the code
    // below sees only k from 0 to N.
    if (static_cast<std::uint64_t>(static_cast<std::int64_t>(k)) > N)
    {
        Log::write(Log::Warning, kKeypointExtractionCategory,
                   "Number of voxels smaller than desired number of clusters, returning all voxels as centers");
        return points;
    }
    // Keeps N - 1 below from wrapping around; with no points, only k = 0 gets this far.
    if (N == 0)
        return {};
    std::vector<Eigen::Vector3d> centers;
    centers.reserve(std::size_t(std::max(k, 1)));
    centers.push_back(points[generator.getUniformInteger<unsigned long>(0, N - 1)]);
    if (k <= 1)
        return centers;
    std::vector<double> distances(N);
    for (int pass = 1; pass < k; ++pass)
    {
        double total = 0.0;
        for (std::size_t j = 0; j < N; ++j)
        {
            double nearest = std::numeric_limits<double>::max();
            for (const Eigen::Vector3d& center : centers)
                nearest = std::min(nearest, (points[j] - center).squaredNorm());
            distances[j] = nearest;
            total += nearest;
        }
        // Draws a place on a line made of all squared distances laid end to end, then walks along
        // it until the draw is used up. With distances 0, 1 and 9 and a draw of 4, the remainder
        // goes 4, 3, -6 and the third point is taken, which has 9 chances in 10. Points that are
        // already centres have length 0.
        double r = generator.getUniformReal<double>(0.0, total);
        for (std::size_t j = 0; j < N; ++j)
        {
            r -= distances[j];
            if (r <= 0.0)
            {
                centers.push_back(points[j]);
                break;
            }
        }
    }
    return centers;
}

} // namespace Ravelith::ML
