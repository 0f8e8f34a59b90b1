#include <RavelithML/metrics/Metrics.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/metrics/MetricHelpers.h>
#include <RavelithML/metrics/MetricTrees.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace Ravelith::ML {

namespace {

/// The smoothing of the rates and the bound under which a Dice sum counts as empty.
constexpr double kEpsilon = 1e-6;

/// The image set of a scheme element (the scheme has been checked).
const SharedImageSet& setOf(const DataItem& item, const std::string& name)
{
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
    unsigned char* marks = seen.data();
#pragma omp parallel for schedule(static) reduction(| : marks[:256]) if (n > (1 << 16))
    for (std::int64_t i = 0; i < n; ++i)
        marks[p[i]] = 1;
}

/// The prediction's mask on the grid of the target's mask.
std::shared_ptr<SharedImageSet> ontoTargetGrid(const Metric& metric, ImageResampler& resampler,
                                               const SharedImageSet& prediction, const SharedImageSet& target)
{
    std::shared_ptr<SharedImageSet> resampled = resampler.resample(&prediction, &target, false);
    if (!resampled || resampled->size() == 0)
        metric.throwMetricError("Could not resample the prediction onto the target grid.");
    return resampled;
}

/// One 1 x 1 result per label, keyed by the prefix and the label's name or value; a key made again (two labels of
/// one name) takes the later label's value.
void addLabelResults(Metric::FrameResults& results, const std::string& prefix, const std::map<int, double>& values,
                     const std::map<int, LabelDataComponent::LabelConfig>& configs)
{
    for (const auto& [label, value] : values)
        results[generateKeyForLabel(prefix, label, configs)] = Eigen::MatrixXd::Constant(1, 1, value);
}

} // namespace

// --- ImagewiseClassificationMetrics ------------------------------------------------------------------------------

ImagewiseClassificationMetrics::ImagewiseClassificationMetrics(int numClasses)
{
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
        if (!p.isApprox(t, ImageDescriptor::IgnoreShiftScale))
            throwMetricError("Images must have compatible descriptors.");
        if (p.numElements() != 1)
            throwMetricError("Only one-dimensional classification is supported.");
    }

    // Class index: the value rounded half up, through a 32-bit integer, its low eight bits.
    auto classOf = [](const SharedImageSet& set, int j) {
        const double v = set.mem(j)->valueAsDouble(0);
        return static_cast<int>(StoreRule::cast<std::uint8_t>(v + 0.5));
    };
    const int n = p_numClasses;
    std::vector<Results> results;
    results.reserve(std::size_t(frames));
    for (int j = 0; j < frames; ++j)
    {
        Results r;
        r.prediction = classOf(prediction, j);
        r.target = classOf(target, j);
        if (r.prediction >= n)
            throwMetricError(
                "Prediction had a too large class index - please adjust the numClass of the ClassificationScore.");
        if (r.target >= n)
            throwMetricError(
                "Target had a too large class index - please adjust the numClass of the ClassificationScore.");
        r.confusionMatrix = Eigen::MatrixXd::Zero(n, n);
        r.confusionMatrix(r.target, r.prediction) = 1.0;
        results.push_back(std::move(r));
    }
    return results;
}

std::vector<Metric::FrameResults> ImagewiseClassificationMetrics::compute(const DataItem& item) const
{
    assertValidDataScheme(item);
    std::vector<FrameResults> frames;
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

    std::array<unsigned char, 256> configured{};
    for (const SharedImageSet* set : {&target, &prediction})
        for (const auto& entry : labelConfigsOf(*set))
            configured[static_cast<unsigned char>(entry.first)] = 1;

    std::vector<std::map<int, double>> frames;
    for (int i = 0; i < target.size(); ++i)
    {
        std::array<unsigned char, 256> labels = configured;
        markLabels(target, i, labels);
        markLabels(prediction, i, labels);
        if (p_ignoreBackground)
            labels[0] = 0;
        std::map<int, double> dice;
        for (int l = 0; l < 256; ++l)
        {
            if (!labels[std::size_t(l)])
                continue;
            std::shared_ptr<SharedImageSet> t = extractBinaryMaskFromLabelMap(target, i, static_cast<unsigned char>(l));
            std::shared_ptr<SharedImageSet> p = extractBinaryMaskFromLabelMap(prediction, i,
                                                                              static_cast<unsigned char>(l));
            p = ontoTargetGrid(*this, *m_resampler, *p, *t);
            const double overlap = MetricTrees::productTree(MetricTrees::leaf(*p), MetricTrees::leaf(*t)).sum()[0];
            const double volumes = MetricTrees::sumTree(MetricTrees::leaf(*p), MetricTrees::leaf(*t)).sum()[0];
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
    const auto configs = labelConfigsOf(target);
    std::vector<FrameResults> frames;
    for (const auto& dice : computeDice(setOf(item, "prediction"), target))
    {
        FrameResults results;
        addLabelResults(results, "dice", dice, configs);
        frames.push_back(std::move(results));
    }
    return frames;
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
        std::array<unsigned char, 256> labels{};
        markLabels(target, j, labels);
        markLabels(prediction, j, labels);
        labels[0] = 0;
        LabelRates rates;
        for (int l = 1; l < 256; ++l)
        {
            if (!labels[std::size_t(l)])
                continue;
            std::shared_ptr<SharedImageSet> p = extractBinaryMaskFromLabelMap(prediction, j,
                                                                              static_cast<unsigned char>(l));
            std::shared_ptr<SharedImageSet> t = extractBinaryMaskFromLabelMap(target, j, static_cast<unsigned char>(l));
            const bool sameGrid = p->get(0)->descriptor().isApprox(t->get(0)->descriptor(),
                                                                   ImageDescriptor::IgnoreShiftScale) &&
                                  (p->matrix(0).array() == t->matrix(0).array()).all();
            if (!sameGrid)
                p = ontoTargetGrid(*this, *m_resampler, *p, *t);
            const MetricTrees::SetLeaf pl = MetricTrees::leaf(*p), tl = MetricTrees::leaf(*t);
            const double truePositives = MetricTrees::productTree(tl, pl).sum()[0];
            const double predictedPositives = pl.sum()[0];
            const double targetPositives = tl.sum()[0];
            const double trueNegatives = MetricTrees::complementProductTree(1.0f, tl, 1.0f, pl).sum()[0];
            const double targetNegatives = MetricTrees::complementTree(1.0f, tl).sum()[0];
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
    const auto configs = labelConfigsOf(target);
    std::vector<FrameResults> frames;
    for (const LabelRates& rates : computePerLabel(setOf(item, "prediction"), target))
    {
        FrameResults results;
        for (const auto& [rate, values] : rates)
            addLabelResults(results, rate, values, configs);
        frames.push_back(std::move(results));
    }
    return frames;
}

} // namespace Ravelith::ML
