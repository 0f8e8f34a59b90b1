#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ravelith::ML {

namespace {

constexpr const char* kKeypointExtractionCategory = "ML.KeypointExtractionAlgorithm";
/// Images of more voxels than this are scanned in parallel, slice by slice.
constexpr std::size_t kParallelVoxels = 65536;

/// One channel of an image as doubles, x fastest.
struct Channel
{
    int w = 0, h = 0, d = 0;
    std::vector<double> values;

    double at(int x, int y, int z) const { return values[(std::size_t(z) * h + y) * w + x]; }
};

bool isFloatOrDouble(const SharedImage& image)
{
    const int type = image.descriptor().pixelType();
    return type == PixelTypes::FLOAT || type == PixelTypes::DOUBLE;
}

/// Channel c of a float or double image in its own precision (widened to double).
Channel readChannel(const SharedImage& image, int c)
{
    const ImageDescriptor& desc = image.descriptor();
    Channel channel{desc.width(), desc.height(), desc.slices(), {}};
    channel.values.resize(std::size_t(channel.w) * channel.h * channel.d);
    MemImage* mem = const_cast<SharedImage&>(image).mem();
    auto fill = [&](const auto* typed) {
#pragma omp parallel for schedule(static) if (channel.values.size() > kParallelVoxels)
        for (int z = 0; z < channel.d; ++z)
        {
            std::size_t i = std::size_t(z) * channel.h * channel.w;
            for (int y = 0; y < channel.h; ++y)
                for (int x = 0; x < channel.w; ++x)
                    channel.values[i++] = static_cast<double>(typed->value(x, y, z, c));
        }
    };
    if (desc.pixelType() == PixelTypes::DOUBLE)
        fill(TypedImage<double>::cast(mem));
    else
        fill(TypedImage<float>::cast(mem));
    return channel;
}

/// The voxel moved to the vertex of the parabola through it and its two neighbours, axis by axis, when the
/// voxel is a strict maximum along that axis.
Eigen::Vector3d refine(const Channel& ch, int x, int y, int z)
{
    Eigen::Vector3d p(x, y, z);
    const int size[3] = {ch.w, ch.h, ch.d};
    const int at[3] = {x, y, z};
    for (int a = 0; a < 3; ++a)
    {
        if (at[a] <= 0 || at[a] >= size[a] - 1)
            continue;
        int lo[3] = {x, y, z}, hi[3] = {x, y, z};
        --lo[a];
        ++hi[a];
        const double vm = ch.at(lo[0], lo[1], lo[2]), v0 = ch.at(x, y, z), vp = ch.at(hi[0], hi[1], hi[2]);
        const double curvature = vm - 2.0 * v0 + vp;
        if (curvature < 0.0)
            p[a] += std::clamp(0.5 * (vm - vp) / curvature, -0.5, 0.5);
    }
    return p;
}

/// A moving mean of 2k + 1 voxels along each axis of more than one voxel (clamped at the border).
bool smooth(Channel& ch, int k)
{
    if (k <= 0)
        return false;
    const int size[3] = {ch.w, ch.h, ch.d};
    std::vector<double> out(ch.values.size());
    for (int a = 0; a < 3; ++a)
    {
        if (size[a] <= 1)
            continue;
        const std::size_t stride = a == 0 ? 1 : a == 1 ? std::size_t(ch.w) : std::size_t(ch.w) * ch.h;
#pragma omp parallel for schedule(static) if (ch.values.size() > kParallelVoxels)
        for (int z = 0; z < ch.d; ++z)
            for (int y = 0; y < ch.h; ++y)
                for (int x = 0; x < ch.w; ++x)
                {
                    const int pos[3] = {x, y, z};
                    const std::size_t base = (std::size_t(z) * ch.h + y) * ch.w + x - pos[a] * stride;
                    double sum = 0.0;
                    for (int o = -k; o <= k; ++o)
                        sum += ch.values[base + std::clamp(pos[a] + o, 0, size[a] - 1) * stride];
                    out[(std::size_t(z) * ch.h + y) * ch.w + x] = sum / (2 * k + 1);
                }
        ch.values.swap(out);
    }
    return true;
}

struct Cluster
{
    Eigen::Vector3d position;
    double weight;
};

} // namespace

KeypointExtractionAlgorithm::KeypointExtractionAlgorithm(const SharedImageSet* input) : m_input(input)
{
    p_extractionMode.setLabel("Keypoint Extraction Mode");
    p_extractionMode.setAttribute("values", "Max, Mean, Local Max");
}

KeypointExtractionAlgorithm::~KeypointExtractionAlgorithm() = default;

void KeypointExtractionAlgorithm::compute()
{
    setStatus(Success);
}

KeypointExtractionAlgorithm::Points KeypointExtractionAlgorithm::extractKeypoints(const SharedImage& image) const
{
    const ExtractionMode mode = p_extractionMode.value();
    if (mode != Mean && !isFloatOrDouble(image))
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
    Log::write(Log::Error, kKeypointExtractionCategory, "Unknown blob aggregation type");
    return Points(std::size_t(std::max(0, image.descriptor().channels())));
}

KeypointExtractionAlgorithm::Points KeypointExtractionAlgorithm::extractMax(const SharedImage& image) const
{
    const int channels = image.descriptor().channels();
    Points points(std::size_t(std::max(0, channels)));
    const float cutoff = static_cast<float>(p_blobIntensityCutoff.value());
    for (int c = 0; c < channels; ++c)
    {
        const Channel ch = readChannel(image, c);
        // The running maximum of each slice, then of the slices in order: the first strictly greater voxel wins,
        // as in one scan over z, y and x.
        struct Best
        {
            double value = 0.0;
            int x = 0, y = 0, z = 0;
        };
        std::vector<Best> slices(std::size_t(std::max(0, ch.d)));
#pragma omp parallel for schedule(static) if (ch.values.size() > kParallelVoxels)
        for (int z = 0; z < ch.d; ++z)
        {
            Best& best = slices[std::size_t(z)];
            for (int y = 0; y < ch.h; ++y)
                for (int x = 0; x < ch.w; ++x)
                    if (const double v = ch.at(x, y, z); v > best.value)
                        best = {v, x, y, z};
        }
        Best overall;
        for (const Best& slice : slices)
            if (slice.value > overall.value)
                overall = slice;
        const double best = overall.value;
        const int bx = overall.x, by = overall.y, bz = overall.z;
        if (!(static_cast<float>(best) > cutoff))
            continue;
        const Eigen::Vector3d pixel = p_runIntensityRefinement.value() ? refine(ch, bx, by, bz)
                                                                       : Eigen::Vector3d(bx, by, bz);
        points[std::size_t(c)].push_back(image.pixelToWorld(pixel));
    }
    return points;
}

KeypointExtractionAlgorithm::Points KeypointExtractionAlgorithm::extractLocalMax(const SharedImage& image) const
{
    const int channels = image.descriptor().channels();
    Points points(std::size_t(std::max(0, channels)));
    const double cutoff = p_blobIntensityCutoff.value();
    const double minDistance = p_minClusterDistance.value();
    for (int c = 0; c < channels; ++c)
    {
        Channel ch = readChannel(image, c);
        if (p_runSmoothing.value() && !smooth(ch, p_smoothingHalfKernel.value()))
            Log::write(Log::Warning, kKeypointExtractionCategory, "Failed to run smoothing filter, skipping this step");

        // Axes of one voxel have no border and no neighbours. Slices are scanned in parallel and their clusters
        // joined in order.
        const int size[3] = {ch.w, ch.h, ch.d};
        std::vector<std::vector<Cluster>> perSlice(std::size_t(std::max(0, ch.d)));
#pragma omp parallel for schedule(static) if (ch.values.size() > kParallelVoxels)
        for (int z = 0; z < ch.d; ++z)
            for (int y = 0; y < ch.h; ++y)
                for (int x = 0; x < ch.w; ++x)
                {
                    const int pos[3] = {x, y, z};
                    bool candidate = true;
                    for (int a = 0; a < 3 && candidate; ++a)
                        candidate = size[a] == 1 || (pos[a] > 0 && pos[a] < size[a] - 1);
                    const double v = ch.at(x, y, z);
                    if (!candidate || !(v >= cutoff))
                        continue;
                    for (int a = 0; a < 3 && candidate; ++a)
                    {
                        if (size[a] == 1)
                            continue;
                        int lo[3] = {x, y, z}, hi[3] = {x, y, z};
                        --lo[a];
                        ++hi[a];
                        candidate = !(v < ch.at(lo[0], lo[1], lo[2])) && !(v < ch.at(hi[0], hi[1], hi[2]));
                    }
                    if (!candidate)
                        continue;
                    const Eigen::Vector3d pixel = p_runIntensityRefinement.value() ? refine(ch, x, y, z)
                                                                                   : Eigen::Vector3d(x, y, z);
                    perSlice[std::size_t(z)].push_back({image.pixelToWorld(pixel), v});
                }
        std::vector<Cluster> clusters;
        for (auto& slice : perSlice)
            clusters.insert(clusters.end(), slice.begin(), slice.end());

        std::stable_sort(clusters.begin(), clusters.end(),
                         [](const Cluster& a, const Cluster& b) { return a.weight > b.weight; });
        if (clusters.size() > p_maxInternalClusters.value())
            clusters.resize(static_cast<std::size_t>(p_maxInternalClusters.value()));

        while (clusters.size() > 1)
        {
            std::size_t bi = 0, bj = 0;
            double best = std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < clusters.size(); ++i)
                for (std::size_t j = i + 1; j < clusters.size(); ++j)
                    if (const double d = (clusters[i].position - clusters[j].position).norm(); d < best)
                    {
                        best = d;
                        bi = i;
                        bj = j;
                    }
            if (!(best <= minDistance))
                break;
            Cluster& a = clusters[bi];
            const Cluster& b = clusters[bj];
            if (p_clusterMergingMode.value() == KeepStronger)
            {
                if (b.weight > a.weight)
                    a = b;
            }
            else
            {
                const double weight = a.weight + b.weight;
                if (weight != 0.0)
                    a.position = (a.position * a.weight + b.position * b.weight) / weight;
                a.weight = weight;
            }
            clusters.erase(clusters.begin() + std::ptrdiff_t(bj));
        }

        for (const Cluster& cluster : clusters)
            if (cluster.weight > p_minClusterWeight.value())
                points[std::size_t(c)].push_back(cluster.position);
    }
    return points;
}

} // namespace Ravelith::ML
