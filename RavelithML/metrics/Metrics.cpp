/*
 * Scores predictions against targets frame by frame: class indices by confusion matrix, label maps
 * by overlap, voxel rates or surface distances. Each compute() validates the data scheme, hands
 * both sets to a typed method that checks the format of all frames before evaluating one, and
 * stores the records as matrices under string keys. The label metrics share a path: find a frame's
 * labels, cut one binary mask per label from both maps, and reduce the pair of masks to numbers. A
 * failed check goes through throwMetricError and ends the whole computation, so no partial list of
 * frames is returned.
 */
#include <RavelithML/metrics/Metrics.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/metrics/MetricHelpers.h>
#include <RavelithML/metrics/MetricTrees.h>

#include <Ravelith/Algorithm/DistanceTransformAlgorithm.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Math.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <new>

#include <fmt/format.h>

namespace Ravelith::ML {

namespace {

/// The smoothing of the rates and the bound under which a Dice sum counts as empty.
constexpr double kEpsilon = 1e-6;

/// The image set of a scheme element (the scheme has been checked).
const SharedImageSet& setOf(const DataItem& item, const std::string& name)
{
    // static_cast does no run-time check, so each compute() calls assertValidDataScheme before its
    // first setOf.
    return *static_cast<const SISBasedElement*>(item.get(name))->sis();
}

/// What the label metrics require of every frame of both label maps, with the text of its failure.
enum class FrameCheck
{
    LabelMap,
    UnsignedChar,
    OneChannel,
};

bool passes(FrameCheck check, const SharedImage& frame)
{
    switch (check)
    {
        case FrameCheck::LabelMap: return frame.modality() == Data::LABEL;
        case FrameCheck::UnsignedChar: return frame.descriptor().pixelType() == PixelTypes::UBYTE;
        case FrameCheck::OneChannel: return frame.descriptor().channels() == 1;
    }
    // Reached only by a value without a case above: such a check fails for every frame.
    return false;
}

const char* failureOf(FrameCheck check)
{
    switch (check)
    {
        case FrameCheck::LabelMap: return "Both images must be label maps.";
        case FrameCheck::UnsignedChar: return "Both images must be unsigned char.";
        case FrameCheck::OneChannel: return "Both images must have only one channel.";
    }
    return "";
}

/// Checks frame by frame, from frame 0, each check on the prediction's frame and then the target's; the first
/// failure is raised. The sets hold the same number of frames.
void checkFrames(const Metric& metric, const SharedImageSet& prediction, const SharedImageSet& target,
                 std::initializer_list<FrameCheck> checks)
{
    // The order of the list decides which message a frame with several defects raises: computeDice
    // tests the pixel type before the channels, computePerLabel the channels before the pixel
    // type.
    for (int j = 0; j < prediction.size(); ++j)
        for (FrameCheck check : checks)
            if (!passes(check, *prediction.get(j)) || !passes(check, *target.get(j)))
                metric.throwMetricError(failureOf(check));
}

/// Marks every value of frame j of a uint8 label map.
void markLabels(const SharedImageSet& set, int j, std::array<unsigned char, 256>& seen)
{
    const MemImage* mem = set.mem(j);
    const std::uint8_t* p = TypedImage<std::uint8_t>::cast(mem)->pointer();
    const std::int64_t n = static_cast<std::int64_t>(mem->numElements());
    // The reduction needs a plain pointer to name the 256 marks as an array section. Each thread
    // then marks a zeroed copy of its own, and the copies are OR-ed into the caller's array at the
    // end, so threads don't race and marks set earlier survive. Up to 65536 elements the loop runs
    // on one thread.
    unsigned char* marks = seen.data();
#pragma omp parallel for schedule(static) reduction(| : marks[:256]) if (n > (1 << 16))
    for (std::int64_t i = 0; i < n; ++i)
        marks[p[i]] = 1;
}

/// Marks the label of every value of frame j of a uint8 label map: its real value truncated toward zero, which its
/// mask compares with the label. A value whose label lies outside 0 to 255 has no mask and marks nothing.
void markFrameLabels(const SharedImageSet& set, int j, std::array<unsigned char, 256>& labels)
{
    // Collecting the stored values first means the shift and scale are applied at most 256 times
    // per frame, not once per voxel.
    std::array<unsigned char, 256> stored{};
    markLabels(set, j, stored);
    const ImageDescriptor& d = set.get(j)->descriptor();
    for (int v = 0; v < 256; ++v)
        if (stored[std::size_t(v)])
        {
            // Several stored values can share a label: real values 2.2 and 2.7 both mark label 2.
            // A real value of -0.4 truncates to negative zero, which passes the test below and
            // marks label 0, while 256.3 gives 256 and is dropped before it could index past the
            // array.
            const double label = std::trunc(d.storageToReal(v));
            if (label >= 0 && label <= 255)
                labels[std::size_t(label)] = 1;
        }
}

/// The prediction's mask on the grid of the target's mask.
std::shared_ptr<SharedImageSet> ontoTargetGrid(const Metric& metric, ImageResampler& resampler,
                                               const SharedImageSet& prediction, const SharedImageSet& target)
{
    std::shared_ptr<SharedImageSet> resampled = resampler.resample(&prediction, &target, false);
    // The callers go on to read frame 0 of the result, so a null or empty set must stop here.
    if (!resampled || resampled->size() == 0)
        metric.throwMetricError("Could not resample the prediction onto the target grid.");
    return resampled;
}

/// One 1 x 1 result per label, keyed by the prefix and the label's name or value; a key made again (two labels of
/// one name) takes the later label's value.
void addLabelResults(Metric::FrameResults& results, const std::string& prefix, const std::map<int, double>& values,
                     const std::map<int, LabelDataComponent::LabelConfig>& configs)
{
    // The map is walked in ascending label order, so of two labels with one name the higher
    // label's value stays.
    for (const auto& [label, value] : values)
        results[generateKeyForLabel(prefix, label, configs)] = Eigen::MatrixXd::Constant(1, 1, value);
}

/// The per-frame result maps of a label metric: `fill` writes one frame's values into its map, given the label
/// names of the target.
template <typename Frame, typename Fill>
std::vector<Metric::FrameResults> keyedFrames(const std::vector<Frame>& frames, const SharedImageSet& target, Fill fill)
{
    // The configurations are read once for the whole set, so every frame uses the same names. Only
    // the target's are consulted: a name that only the prediction configures does not appear in a
    // key.
    const auto configs = labelConfigsOf(target);
    std::vector<Metric::FrameResults> keyed;
    for (const Frame& frame : frames)
    {
        Metric::FrameResults results;
        fill(results, frame, configs);
        keyed.push_back(std::move(results));
    }
    return keyed;
}

// Stands for "no surface to measure". It passes through the arithmetic of the symmetric averages
// by itself, but not reliably through std::max.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// The surface of mask A measured in the signed distance map of mask B (both single-frame masks).
SurfaceDistancesMetric::Results measureSurface(const Metric& metric, SharedImageSet& a, SharedImageSet& b)
{
    // The direction matters: a supplies the vertices and b the distances, so swapping the
    // arguments gives a different measurement.
    std::unique_ptr<Algorithm> mesher = FactoryRegistry::get().instantiateAlgorithm("Seg.LabelToMesh", DataList{&a});
    if (!mesher)
        metric.throwMetricError("Creating a mesh from a label map requires the segmentation plug-in.");
    mesher->compute();
    const std::unique_ptr<Mesh> mesh = mesher->takeOutput().extractFirst<Mesh>();

    DistanceTransformAlgorithm transform(&b);
    transform.p_distanceMode = DistanceTransformAlgorithm::SignedDistance;
    transform.compute();
    // The set owns the image that distances points to, so map must live until the last vertex has
    // been sampled.
    const std::unique_ptr<SharedImageSet> map = transform.takeOutput().extractFirstImage();
    // The map is read as one channel of floats: anything else is no map.
    SharedImage* distances = map && map->size() > 0 ? map->get(0) : nullptr;
    // The buffer is read below through a float pointer with a channel count of 1; another pixel
    // type or layout would be misread there.
    if (!distances || distances->descriptor().pixelType() != PixelTypes::FLOAT ||
        distances->descriptor().channels() != 1)
        metric.throwMetricError("Error during distance transform computation.");

    // Tested only after the distance transform, so a failing transform is raised even when there
    // is no surface. Returning here also keeps n above zero for the divisions at the end.
    if (!mesh || mesh->numberOfVertices() == 0)
        return {kNaN, kNaN, kNaN, {}};
    const Eigen::Vector3i dims = distances->descriptor().dimensions();
    const float* values = TypedImage<float>::cast(distances->mem())->pointer();
    // Vertices are treated as world positions and carried into the pixel grid of b's map. The two
    // masks are cropped separately, so with a crop margin a's pixel coordinates need not fit b's
    // grid.
    const Eigen::Matrix4d worldToPixel = distances->worldToPixelMatrix();
    const int n = mesh->numberOfVertices();
    SurfaceDistancesMetric::Results r;
    // Sized before the parallel loop: each iteration writes only its own element, so no locking is
    // needed and the vertex order is kept.
    r.errors.resize(std::size_t(n));
#pragma omp parallel for schedule(static) if (n >= 8192)
    for (int k = 0; k < n; ++k)
    {
        const Eigen::Vector3d& vertex = mesh->vertex(k);
        // Clamped into the map; how far the vertex lay beyond it is added in pixels.
        Eigen::Vector3d position = (worldToPixel * Eigen::Vector4d(vertex.x(), vertex.y(), vertex.z(), 1.0)).head<3>();
        // Collects the excess of all three axes. With 10 voxels along x, last is 9: a position of
        // x = 11.5 is read at 9 and adds 2.5, and y = -1 in the same vertex is read at 0 and adds
        // 1, which makes an offset of 3.5. A vertex inside the map keeps an offset of 0.
        double offset = 0;
        for (int axis = 0; axis < 3; ++axis)
        {
            const double last = dims[axis] - 1;
            if (position[axis] < 0)
                offset -= position[axis], position[axis] = 0;
            else if (position[axis] > last)
                offset += position[axis] - last, position[axis] = last;
        }
        // Linear interpolation between voxel centres gives a fractional distance. The position has
        // been clamped to 0..last on each axis by now, so the sample is taken within the map.
        double sampled = 0;
        Math::Interpolation::linear<float, 3>(values, dims, 1, position, &sampled);
        r.errors[std::size_t(k)] = offset + sampled;
    }
    // Summed outside the parallel loop and in vertex order, so the rounding of the averages does
    // not depend on the number of threads.
    double sum = 0, absSum = 0, largest = 0;
    for (double d : r.errors)
    {
        sum += d;
        absSum += std::abs(d);
        largest = std::max(largest, std::abs(d));
    }
    // Distances of -1, 2 and 0.5 give a signed mean of 0.5, an absolute mean of about 1.17 and a
    // maximum of 2. In the signed mean, parts inside and outside the other mask cancel; the
    // absolute mean keeps both.
    r.errorAvg = sum / n;
    r.errorAbsAvg = absSum / n;
    r.errorMax = largest;
    return r;
}

/// The largest label value of frame j of a uint8 label map: its largest real value truncated toward zero, at most
/// 255 (masks are cut for 8-bit labels).
int largestLabel(const SharedImageSet& set, int j)
{
    std::array<unsigned char, 256> seen{};
    markLabels(set, j, seen);
    const ImageDescriptor& d = set.get(j)->descriptor();
    // The maximum is taken over real values, not stored ones, because a negative scale would
    // reverse their order.
    double largest = -std::numeric_limits<double>::infinity();
    for (int v = 0; v < 256; ++v)
        if (seen[std::size_t(v)])
            largest = std::max(largest, d.storageToReal(v));
    // Clamping before the conversion keeps the value within int, including the negative infinity
    // left when nothing was marked. Real maxima of 3.9, 300 and -7 return 3, 255 and -1; with a
    // result below 1 the caller's loop, which starts at label 1, does nothing.
    return static_cast<int>(std::clamp(std::trunc(largest), -1.0, 255.0));
}

} // namespace

// --- ImagewiseClassificationMetrics ------------------------------------------------------------------------------

ImagewiseClassificationMetrics::ImagewiseClassificationMetrics(int numClasses)
{
    // Stored without a check: the range is tested in computeResults, which also covers a value set
    // later through the parameter.
    p_numClasses.setValue(numClasses);
}

ImagewiseClassificationMetrics::~ImagewiseClassificationMetrics() = default;

std::map<std::string, ElementType> ImagewiseClassificationMetrics::dataScheme() const
{
    return {{"prediction", ElementType::Vector}, {"target", ElementType::Vector}};
}

std::vector<ImagewiseClassificationMetrics::Results>
ImagewiseClassificationMetrics::computeResults(const SharedImageSet& prediction, const SharedImageSet& target) const
{
    // Read once, so that the range check, the index checks and the matrix size use the same
    // number. Zero passes the range check, but every class index is then too large, so only empty
    // sets succeed with it.
    const int n = p_numClasses;
    if (n < 0 || n > kMaxNumClasses)
        throwMetricError(fmt::format("num_classes must lie between 0 and {} (it is {}).", kMaxNumClasses, n));
    if (prediction.size() != target.size())
        throwMetricError("Inputs must have the same size.");
    const int frames = prediction.size();
    for (int j = 0; j < frames; ++j)
    {
        const ImageDescriptor p = prediction.get(j)->descriptor();
        const ImageDescriptor t = target.get(j)->descriptor();
        if (p.pixelType() != PixelTypes::UBYTE)
            throwMetricError("Prediction must be encoded as unsigned char.");
        if (t.pixelType() != PixelTypes::UBYTE)
            throwMetricError("Target must be encoded as unsigned char.");
        // Shift and scale may differ between the two frames; the rest of the descriptors must
        // agree approximately.
        if (!p.isApprox(t, ImageDescriptor::IgnoreShiftScale))
            throwMetricError("Images must have compatible descriptors.");
        // classOf reads element 0 alone, so further elements would be ignored silently. Testing
        // the prediction is enough after the descriptors have been found compatible.
        if (p.numElements() != 1)
            throwMetricError("Only one-dimensional classification is supported.");
    }

    // Class index: the value rounded half up, through a 32-bit integer, its low eight bits.
    auto classOf = [](const SharedImageSet& set, int j) {
        // Adding 0.5 before the truncating store does the rounding: 2.4 becomes 2.9 and is stored
        // as 2, 2.5 becomes 3.0 and is stored as 3.
        const double v = set.mem(j)->valueAsDouble(0);
        return static_cast<int>(StoreRule::cast<std::uint8_t>(v + 0.5));
    };
    std::vector<Results> results;
    results.reserve(std::size_t(frames));
    for (int j = 0; j < frames; ++j)
    {
        Results r;
        r.prediction = classOf(prediction, j);
        r.target = classOf(target, j);
        // These two checks guard the matrix write below. No lower bound is needed, because an
        // 8-bit unsigned value cannot be negative.
        if (r.prediction >= n)
            throwMetricError(
                "Prediction had a too large class index - please adjust the numClass of the ClassificationScore.");
        if (r.target >= n)
            throwMetricError(
                "Target had a too large class index - please adjust the numClass of the ClassificationScore.");
        // One n x n matrix is kept for every frame, so memory can run out at a late frame after
        // earlier ones succeeded; the message therefore names the frame.
        try
        {
            r.confusionMatrix = Eigen::MatrixXd::Zero(n, n);
        }
        catch (const std::bad_alloc&)
        {
            throwMetricError(fmt::format("Not enough memory for the {} x {} confusion matrix of frame {} of {}.", n, n,
                                         j, frames));
        }
        // Rows are targets and columns are predictions: target 1 predicted as 0 sets entry (1, 0).
        r.confusionMatrix(r.target, r.prediction) = 1.0;
        results.push_back(std::move(r));
    }
    return results;
}

std::vector<Metric::FrameResults> ImagewiseClassificationMetrics::compute(const DataItem& item) const
{
    assertValidDataScheme(item);
    std::vector<FrameResults> frames;
    // Frame results hold matrices, so the two class indices are wrapped as 1 x 1 ones.
    for (Results& r : computeResults(setOf(item, "prediction"), setOf(item, "target")))
        frames.push_back({{"confusion_matrix", std::move(r.confusionMatrix)},
                          {"prediction", Eigen::MatrixXd::Constant(1, 1, r.prediction)},
                          {"target", Eigen::MatrixXd::Constant(1, 1, r.target)}});
    return frames;
}

// --- DiceMetric ------------------------------------------------------------------------------------------------------

DiceMetric::DiceMetric(bool ignoreBackground) : m_resampler(std::make_unique<ImageResampler>())
{
    p_ignoreBackground.setValue(ignoreBackground);
}

// Defined here, where ImageResampler is a complete type: the header only declares it, and the
// unique_ptr member needs the full type to delete it.
DiceMetric::~DiceMetric() = default;

std::map<std::string, ElementType> DiceMetric::dataScheme() const
{
    return {{"prediction", ElementType::Image}, {"target", ElementType::Image}};
}

std::vector<std::map<int, double>> DiceMetric::computeDice(const SharedImageSet& prediction,
                                                           const SharedImageSet& target) const
{
    if (prediction.size() != target.size())
        throwMetricError("Incompatible number of frames");
    // Masks are cut for 8-bit labels from channel 0 of the sums: wider or several-channel maps would be counted
    // under the wrong labels.
    checkFrames(*this, prediction, target, {FrameCheck::LabelMap, FrameCheck::UnsignedChar, FrameCheck::OneChannel});

    // Labels configured by either set are evaluated in every frame, even where no voxel carries
    // them; such a label scores 1. The cast keeps the low 8 bits, so a configured 257 counts as
    // label 1.
    std::array<unsigned char, 256> configured{};
    for (const SharedImageSet* set : {&target, &prediction})
        for (const auto& entry : labelConfigsOf(*set))
            configured[static_cast<unsigned char>(entry.first)] = 1;

    std::vector<std::map<int, double>> frames;
    for (int i = 0; i < target.size(); ++i)
    {
        // Starts from a fresh copy, so that labels found in one frame do not carry over into the
        // next.
        std::array<unsigned char, 256> labels = configured;
        markFrameLabels(target, i, labels);
        markFrameLabels(prediction, i, labels);
        // Cleared after all sources have been merged, which also drops a background that is
        // configured or has voxels.
        if (p_ignoreBackground)
            labels[0] = 0;
        std::map<int, double> dice;
        for (int l = 0; l < 256; ++l)
        {
            if (!labels[std::size_t(l)])
                continue;
            // No crop margin is passed, so both masks cover their full frames and the sums count
            // every voxel.
            std::shared_ptr<SharedImageSet> t = extractBinaryMaskFromLabelMap(target, i, static_cast<unsigned char>(l));
            std::shared_ptr<SharedImageSet> p = extractBinaryMaskFromLabelMap(prediction, i,
                                                                              static_cast<unsigned char>(l));
            // The trees below combine the masks element by element, so the prediction has to be on
            // the target's grid before they are built.
            p = ontoTargetGrid(*this, *m_resampler, *p, *t);
            // The masks hold 0 and 1, so the product counts voxels set in both and the sum adds
            // the two volumes. With 30 predicted voxels, 50 target voxels and 20 shared, the
            // coefficient is 2 * 20 / 80 = 0.5.
            const double overlap = MetricTrees::productTree(MetricTrees::leaf(*p), MetricTrees::leaf(*t)).sum()[0];
            const double volumes = MetricTrees::sumTree(MetricTrees::leaf(*p), MetricTrees::leaf(*t)).sum()[0];
            // Two empty masks would give 0 / 0, so they count as full agreement. If just one mask
            // is empty, the volumes are above the bound and the result is 0.
            dice[l] = std::abs(volumes) < kEpsilon && std::abs(overlap) < kEpsilon ? 1.0 : 2 * overlap / volumes;
        }
        frames.push_back(std::move(dice));
    }
    return frames;
}

std::vector<Metric::FrameResults> DiceMetric::compute(const DataItem& item) const
{
    assertValidDataScheme(item);
    const SharedImageSet& target = setOf(item, "target");
    return keyedFrames(computeDice(setOf(item, "prediction"), target), target,
                       [](FrameResults& results, const std::map<int, double>& dice, const auto& configs) {
                           addLabelResults(results, "dice", dice, configs);
                       });
}

// --- PixelwiseClassificationMetrics -----------------------------------------------------------------------------

PixelwiseClassificationMetrics::PixelwiseClassificationMetrics() : m_resampler(std::make_unique<ImageResampler>()) {}

PixelwiseClassificationMetrics::~PixelwiseClassificationMetrics() = default;

std::map<std::string, ElementType> PixelwiseClassificationMetrics::dataScheme() const
{
    return {{"prediction", ElementType::Image}, {"target", ElementType::Image}};
}

std::vector<PixelwiseClassificationMetrics::LabelRates>
PixelwiseClassificationMetrics::computePerLabel(const SharedImageSet& prediction, const SharedImageSet& target) const
{
    if (prediction.size() != target.size())
        throwMetricError("Incompatible input size");
    // The labels are read as 8-bit values: a map of another type is refused, as by the Dice metric.
    checkFrames(*this, prediction, target, {FrameCheck::LabelMap, FrameCheck::OneChannel, FrameCheck::UnsignedChar});

    std::vector<LabelRates> frames;
    for (int j = 0; j < target.size(); ++j)
    {
        // Only labels with voxels in this frame are collected. Unlike in computeDice, the
        // configured labels play no part, so a label absent from both frames has no entry.
        std::array<unsigned char, 256> labels{};
        markFrameLabels(target, j, labels);
        markFrameLabels(prediction, j, labels);
        labels[0] = 0;
        LabelRates rates;
        for (int l = 1; l < 256; ++l)
        {
            if (!labels[std::size_t(l)])
                continue;
            std::shared_ptr<SharedImageSet> p = extractBinaryMaskFromLabelMap(prediction, j,
                                                                              static_cast<unsigned char>(l));
            std::shared_ptr<SharedImageSet> t = extractBinaryMaskFromLabelMap(target, j, static_cast<unsigned char>(l));
            // The descriptors may differ slightly, but the matrices must match exactly in every
            // element; the smallest difference in pose leads to resampling. On one grid the mask
            // is used as cut, without interpolation.
            const bool sameGrid = p->get(0)->descriptor().isApprox(t->get(0)->descriptor(),
                                                                   ImageDescriptor::IgnoreShiftScale) &&
                                  (p->matrix(0).array() == t->matrix(0).array()).all();
            if (!sameGrid)
                p = ontoTargetGrid(*this, *m_resampler, *p, *t);
            // The leaves must be made after the possible replacement of p, so that they refer to
            // the resampled mask.
            const MetricTrees::SetLeaf pl = MetricTrees::leaf(*p), tl = MetricTrees::leaf(*t);
            // In a frame of 100 voxels with 20 in the target, 25 in the prediction and 15 in both,
            // the five sums are 15, 25, 20, 70 and 80. That gives a precision of 0.6, a recall of
            // 0.75 and a specificity of 0.875.
            const double truePositives = MetricTrees::productTree(tl, pl).sum()[0];
            const double predictedPositives = pl.sum()[0];
            const double targetPositives = tl.sum()[0];
            // With masks of 0 and 1, (1 - t) * (1 - p) is 1 only where neither mask is set.
            const double trueNegatives = MetricTrees::complementProductTree(1.0f, tl, 1.0f, pl).sum()[0];
            const double targetNegatives = MetricTrees::complementTree(1.0f, tl).sum()[0];
            // The smoothing decides the empty cases. For a label that the prediction lacks,
            // precision is 1e-6 / 1e-6 = 1, while recall against 20 target voxels is about 5e-8.
            const double recall = (truePositives + kEpsilon) / (targetPositives + kEpsilon);
            rates["precision"][l] = (truePositives + kEpsilon) / (predictedPositives + kEpsilon);
            rates["recall"][l] = recall;
            rates["specificity"][l] = (trueNegatives + kEpsilon) / (targetNegatives + kEpsilon);
            rates["sensitivity"][l] = recall;
        }
        frames.push_back(std::move(rates));
    }
    return frames;
}

std::vector<Metric::FrameResults> PixelwiseClassificationMetrics::compute(const DataItem& item) const
{
    assertValidDataScheme(item);
    const SharedImageSet& target = setOf(item, "target");
    return keyedFrames(computePerLabel(setOf(item, "prediction"), target), target,
                       [](FrameResults& results, const LabelRates& rates, const auto& configs) {
                           // The rate's name serves as the key prefix, so a rate added in
                           // computePerLabel is reported without a change here.
                           for (const auto& [rate, values] : rates)
                               addLabelResults(results, rate, values, configs);
                       });
}

// --- SurfaceDistancesMetric ------------------------------------------------------------------------------------

SurfaceDistancesMetric::SurfaceDistancesMetric(bool symmetric, int cropMargin)
{
    p_symmetric.setValue(symmetric);
    if (cropMargin >= 0)
        p_cropMargin.setValue(cropMargin);
}

SurfaceDistancesMetric::~SurfaceDistancesMetric() = default;

std::map<std::string, ElementType> SurfaceDistancesMetric::dataScheme() const
{
    return {{"prediction", ElementType::Image}, {"target", ElementType::Image}};
}

std::vector<std::map<int, SurfaceDistancesMetric::Results>>
SurfaceDistancesMetric::computeDistances(const SharedImageSet& prediction, const SharedImageSet& target) const
{
    const std::optional<int> margin = p_cropMargin;
    // Tested before any mask is cut, because extractBinaryMaskFromLabelMap would answer a negative
    // margin with std::invalid_argument, not with a metric error.
    if (margin && *margin < 0)
        throwMetricError(fmt::format("crop_margin must not be negative (it is {}).", *margin));
    if (prediction.size() != target.size())
        throwMetricError("Incompatible input size");
    for (int i = 0; i < prediction.size(); ++i)
    {
        const SharedImage& p = *prediction.get(i);
        const SharedImage& t = *target.get(i);
        // Masks are cut for 8-bit labels: a wider map would measure the background under label 256.
        for (FrameCheck check : {FrameCheck::LabelMap, FrameCheck::UnsignedChar})
            if (!passes(check, p) || !passes(check, t))
                throwMetricError(failureOf(check));
        // This metric does not resample: prediction and target must already have compatible
        // descriptors. Shift and scale may differ, since the masks are cut by real value.
        if (!p.descriptor().isApprox(t.descriptor(), ImageDescriptor::IgnoreShiftScale))
            throwMetricError("Images must have compatible descriptors.");
        if (p.descriptor().slices() <= 1)
            throwMetricError("Input must be three dimensional");
    }

    std::vector<std::map<int, Results>> frames;
    for (int j = 0; j < target.size(); ++j)
    {
        std::map<int, Results> labels;
        // Every label up to the target's largest gets an entry, used or not: target values 1 and 4
        // give entries for 1, 2, 3 and 4. A label above 4 that only the prediction holds is not
        // measured, and a target with nothing but background gives an empty map.
        for (int l = 1, last = largestLabel(target, j); l <= last; ++l)
        {
            const auto label = static_cast<unsigned char>(l);
            std::shared_ptr<SharedImageSet> p = extractBinaryMaskFromLabelMap(prediction, j, label, margin);
            std::shared_ptr<SharedImageSet> t = extractBinaryMaskFromLabelMap(target, j, label, margin);
            // The prediction's surface in the target's distance map: positive distances are where
            // the prediction reaches beyond the target.
            Results r = measureSurface(*this, *p, *t);
            if (p_symmetric)
            {
                Results back = measureSurface(*this, *t, *p);
                // Subtracted because the sign flips with the direction. A prediction one voxel too
                // large all round gives about +1 here and -1 on the way back, and (1 - (-1)) * 0.5
                // = 1, whereas adding them would cancel to 0. A positive result thus means that
                // the prediction is too large.
                r.errorAvg = (r.errorAvg - back.errorAvg) * 0.5;
                // Both directions weigh the same, however many vertices each surface has.
                r.errorAbsAvg = (r.errorAbsAvg + back.errorAbsAvg) * 0.5;
                // std::max compares with <, which is false for NaN, so its result would depend on
                // the argument order; the explicit test makes a missing surface on either side
                // give NaN, as in the averages.
                r.errorMax = std::isnan(r.errorMax) || std::isnan(back.errorMax) ? kNaN
                                                                                 : std::max(r.errorMax, back.errorMax);
                // The prediction's vertices come first, then the target's. The appended distances
                // keep their own sign, positive outside the prediction, so errorAvg is not the
                // mean of this list. If one surface is missing, the list still holds the other's
                // distances.
                r.errors.insert(r.errors.end(), back.errors.begin(), back.errors.end());
            }
            labels[l] = std::move(r);
        }
        frames.push_back(std::move(labels));
    }
    return frames;
}

std::vector<Metric::FrameResults> SurfaceDistancesMetric::compute(const DataItem& item) const
{
    assertValidDataScheme(item);
    const SharedImageSet& target = setOf(item, "target");
    return keyedFrames(computeDistances(setOf(item, "prediction"), target), target,
                       [](FrameResults& results, const std::map<int, Results>& labels, const auto& configs) {
                           for (const auto& [label, r] : labels)
                           {
                               auto one = [](double value) { return Eigen::MatrixXd::Constant(1, 1, value); };
                               results[generateKeyForLabel("surface_error_avg", label, configs)] = one(r.errorAvg);
                               results[generateKeyForLabel("surface_error_abs_avg", label, configs)] =
                                   one(r.errorAbsAvg);
                               results[generateKeyForLabel("surface_error_max", label, configs)] = one(r.errorMax);
                               // The map only views the vector, and the assignment copies it into
                               // a matrix with one column that the results own. A label without
                               // distances gets a matrix with no rows, next to NaN in its three
                               // scalar results.
                               results[generateKeyForLabel("surface_errors", label, configs)] =
                                   Eigen::Map<const Eigen::VectorXd>(r.errors.data(), Eigen::Index(r.errors.size()));
                           }
                       });
}

} // namespace Ravelith::ML
