/*
 * Finds a structure with a coarse model and segments the cut-out around it with a fine one.
 * compute() hands the input to localizeAndSegment(), which predicts on the whole input, turns that
 * prediction into a voxel box through findBoundingBox(), crops a copy and predicts again on the
 * crop. findBoundingBox() sums the prediction along the axes, lets massCorners() pick two corners
 * and carries them through world coordinates into the input's grid. A null pointer or an empty
 * optional at one stage ends the chain.
 */
#include <RavelithML/modelalgorithms/LocalizeSegmentAlgorithm.h>

#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/operations/cropping/CropOperation.h>

#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <sstream>
#include <utility>
#include <vector>

namespace Ravelith::ML {

namespace {

constexpr const char* kLocalizeCategory = "ML.LocalizeSegmentAlgorithm";

/// The low and the high corner along one axis of the marginal masses: the first index whose share of the mass
/// reaches p, one less, and the first whose share reaches 1 - p, one more (n when none does).
std::pair<int, int> massCorners(std::vector<double>& mass, double p)
{
    // The masses are replaced in place by running shares of the total. For {0, 1, 8, 1, 0} and p =
    // 0.2 the shares are about 0, 0.1, 0.9, 1 and 1; both searches stop at index 2, which gives
    // the corners 1 and 3.
    const int n = static_cast<int>(mass.size());
    for (int i = 1; i < n; ++i)
        mass[i] += mass[i - 1];
    // The small addend keeps the division defined when the masses sum to 0.
    const double total = (n > 0 ? mass.back() : 0.0) + 1e-11;
    for (double& m : mass)
        m /= total;
    // std::lower_bound relies on ascending shares, which masses of 0 or more give.
    const int lo = static_cast<int>(std::lower_bound(mass.begin(), mass.end(), p) - mass.begin());
    const int hi = static_cast<int>(std::lower_bound(mass.begin(), mass.end(), 1.0 - p) - mass.begin());
    return {lo > 0 ? lo - 1 : 0, hi < n - 1 ? hi + 1 : hi};
}

/// Whether every coordinate, truncated towards zero, is an int (false for NaN and infinities).
template <typename Vector>
bool truncatesToInt(const Vector& values)
{
    // Both limits are exact as doubles and excluded: 2147483647.9 passes and truncates to the
    // largest int, 2147483648.0 does not pass.
    constexpr double below = double(std::numeric_limits<int>::min()) - 1.0;
    constexpr double above = double(std::numeric_limits<int>::max()) + 1.0;
    return (values.array() > below).all() && (values.array() < above).all();
}

} // namespace

LocalizeSegmentAlgorithm::LocalizeSegmentAlgorithm(SharedImageSet* input) : m_input(input)
{
    p_lowResNetPath.setLabel("Low Res Path");
    p_lowResNetPath.setType(PropertiesDetail::FilePath);
    p_highResNetPath.setLabel("High Res Path");
    p_highResNetPath.setType(PropertiesDetail::FilePath);
    p_marginFactor.setLabel("Margin Factor");
    // Margin and percentile have to be finite because they enter the box arithmetic and the
    // searches over the shares.
    p_marginFactor.setFiniteOnly();
    p_percentile.setFiniteOnly();
    p_marginFactor.setAttribute("min", std::to_string(0.0));
    p_marginFactor.setAttribute("max", std::to_string(2.0));
    p_marginFactor.setAttribute("step", "0.01");
    p_marginFactor.setAttribute("tooltip", "Margin factor around selected bounding box");
    p_percentile.setLabel("Percentile");
    p_percentile.setAttribute("min", std::to_string(0.0));
    p_percentile.setAttribute("max", std::to_string(1.0));
    p_percentile.setAttribute("step", "0.001");
    p_percentile.setAttribute("tooltip", "Percentile for selecting bounding box");
}

LocalizeSegmentAlgorithm::~LocalizeSegmentAlgorithm() = default;

bool LocalizeSegmentAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    const std::vector<SharedImageSet*> sets = data.getImages(Data::UNKNOWN, Data::NA);
    if (sets.size() != 1 || data.size() != 1 || sets[0]->size() != 1)
        return false;
    if (created)
        *created = new LocalizeSegmentAlgorithm(sets[0]);
    return true;
}

void LocalizeSegmentAlgorithm::compute()
{
    setStatus(Error);
    if (!m_input)
    {
        setStatus(Unsupported);
        return;
    }
    // A failed run assigns null here, so the output of an earlier run is gone.
    m_output = localizeAndSegment(*m_input);
    if (m_output)
        setStatus(Success);
}

OwningDataList LocalizeSegmentAlgorithm::takeOutput()
{
    return handOver(m_output);
}

std::unique_ptr<SharedImageSet> LocalizeSegmentAlgorithm::localizeAndSegment(SharedImageSet& input)
{
    // Two steps, one per pass; the second is counted even when the fine prediction fails.
    Progress::Task task(progress(), 2, "Running Localize & Segment...");
    std::unique_ptr<MachineLearningModel> coarse = MachineLearningModel::create(p_lowResNetPath.value(),
                                                                                PredictionOutput::Image);
    if (!coarse)
        return nullptr;
    task.setDescription("Localization");
    coarse->setProgress(progress());
    // The input goes in by reference, since it is needed again for the box and the crop.
    const std::unique_ptr<SharedImageSet> lowRes = coarse->predict(input);
    if (!lowRes)
    {
        Log::write(Log::Error, kLocalizeCategory, "Coarse segmentation failed");
        return nullptr;
    }

    // The box is found on the current image of both sets, while the crop below is applied to a
    // copy of the whole input set.
    const std::optional<CropBox> box = findBoundingBox(lowRes->get(-1), input.get(-1));
    if (!box)
    {
        Log::write(Log::Error, kLocalizeCategory, "Could not extract bounding box");
        return nullptr;
    }
    std::shared_ptr<SharedImageSet> cutOut;
    {
        CropOperation crop(box->size, box->offset);
        // The crop gets a deep copy, so the caller's set keeps its full extent.
        cutOut = crop.process(std::shared_ptr<SharedImageSet>(input.clone(SharedImageSet::DeepCopy)));
    }
    task.incrementStep();

    // Created once a box exists, so a failed localization costs no fine model. coarse is still
    // alive here, and both models are held until the return.
    std::unique_ptr<MachineLearningModel> fine = MachineLearningModel::create(p_highResNetPath.value(),
                                                                              PredictionOutput::Image);
    if (!fine)
        return nullptr;
    fine->setProgress(progress());
    task.setDescription("Segmentation");
    // A null cut-out skips the prediction and ends in the same error as a failed one.
    std::unique_ptr<SharedImageSet> result = cutOut ? fine->predict(*cutOut) : nullptr;
    task.incrementStep();
    if (!result)
    {
        Log::write(Log::Error, kLocalizeCategory, "Fine segmentation failed");
        return nullptr;
    }
    return result;
}

std::optional<LocalizeSegmentAlgorithm::CropBox> LocalizeSegmentAlgorithm::findBoundingBox(SharedImage* lowRes,
                                                                                           SharedImage* fullRes) const
{
    if (!lowRes || !fullRes)
        return std::nullopt;
    const MemImage* mem = lowRes->mem();
    if (!mem)
        return std::nullopt;
    // converted owns the float copy when the prediction has another pixel type. It must outlive
    // values, which then points to it.
    std::unique_ptr<TypedImage<float>> converted;
    const TypedImage<float>* values = TypedImage<float>::cast(mem);
    if (!values)
    {
        converted = ImageProcessing::createFloat(*mem, ImageProcessing::RealValues);
        values = converted.get();
    }

    const int W = values->width(), H = values->height(), D = values->slices(), C = values->channels();
    if (C > 1)
        Log::write(Log::Warning, kLocalizeCategory,
                   "Low-res prediction has multiple channels - only the first one will be considered");
    std::vector<double> sx(W, 0.0), sy(H, 0.0), sz(D, 0.0);
    const float* v = values->pointer();
    // One pass fills the three sums. x runs fastest and the channels of a voxel lie side by side,
    // so stepping by C stays on channel 0: with C = 3 the offsets are 0, 3, 6.
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x, v += C)
            {
                const double value = static_cast<double>(*v);
                sx[x] += value;
                sy[y] += value;
                sz[z] += value;
            }
    // A value that is no finite number (NaN, an infinity) leaves the masses without an order: no box then.
    if (!std::isfinite(std::accumulate(sx.begin(), sx.end(), 0.0)))
    {
        Log::write(Log::Warning, kLocalizeCategory,
                   "Low-res prediction holds values that are no finite numbers (NaN or infinite): it locates nothing");
        return std::nullopt;
    }
    const double p = p_percentile.value();
    const auto [loX, hiX] = massCorners(sx, p);
    const auto [loY, hiY] = massCorners(sy, p);
    const auto [loZ, hiZ] = massCorners(sz, p);

    // A corner or a widened end beyond the range of int lies far outside any image: no box then.
    const auto toFullRes = [&](int x, int y, int z) -> std::optional<Eigen::Vector3i> {
        // Passing through world coordinates lets the two grids differ in spacing, origin and
        // orientation. The cast truncates: 41.8 becomes 41.
        const Eigen::Vector3d world = lowRes->pixelToWorld(Eigen::Vector3d(x, y, z));
        const Eigen::Vector3d pixel = fullRes->worldToPixel(world);
        if (!truncatesToInt(pixel))
            return std::nullopt;
        return pixel.cast<int>().eval();
    };
    const std::optional<Eigen::Vector3i> lowCorner = toFullRes(loX, loY, loZ);
    const std::optional<Eigen::Vector3i> highCorner = toFullRes(hiX, hiY, hiZ);
    if (!lowCorner || !highCorner)
        return std::nullopt;
    Eigen::Vector3i L = *lowCorner;
    Eigen::Vector3i U = *highCorner;
    const ImageDescriptor& full = fullRes->descriptor();
    const Eigen::Vector3i dims(full.width(), full.height(), full.slices());
    const double m = p_marginFactor.value();
    for (int a = 0; a < 3; ++a)
    {
        // The corners can arrive reversed, for instance when an axis runs the opposite way in the
        // two grids or the percentile exceeds 0.5.
        if (L[a] > U[a])
            std::swap(L[a], U[a]);
        // The difference is taken in 64 bits, as two int corners of opposite sign may lie further
        // apart than an int can hold. Corners 40 and 80 with a margin of 0.3 give e = 40 and the
        // ends 92 and 28; on an axis of 90 voxels they are clamped to 89 and 28.
        const double e = double(int64_t(U[a]) - int64_t(L[a]));
        const Eigen::Vector2d ends(U[a] + e * m, L[a] - e * m);
        if (!truncatesToInt(ends))
            return std::nullopt;
        // Each end is clamped on one side only, so a box outside the image stays recognisable: one
        // that ends at -5 keeps U = -5 with L = 0.
        U[a] = std::min(int(ends[0]), dims[a] - 1);
        L[a] = std::max(int(ends[1]), 0);
    }
    std::ostringstream bounds;
    bounds << "Bounds from low-res detection:" << L.transpose() << " / " << U.transpose();
    Log::write(Log::Debug, kLocalizeCategory, "{}", bounds.str());

    // The crop refuses a box that starts beyond the image or holds no voxel: there is no box then.
    const Eigen::Array3<int64_t> extent = U.cast<int64_t>().array() - L.cast<int64_t>().array() + 1;
    // Past this test 0 <= L <= U <= dims - 1 holds on the three axes, so the extent fits an int.
    // Both ends belong to the box: 28 to 89 gives 62 voxels.
    if ((L.array() > dims.array() - 1).any() || (extent < 1).any())
        return std::nullopt;
    const Eigen::Vector3i size = extent.cast<int>().matrix();
    return CropBox{size, L};
}

} // namespace Ravelith::ML
