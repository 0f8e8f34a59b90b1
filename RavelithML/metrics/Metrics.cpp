#include <RavelithML/metrics/Metrics.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>

#include <cstdint>

namespace Ravelith::ML {

namespace {

/// The image set of a scheme element (the scheme has been checked).
const SharedImageSet& setOf(const DataItem& item, const std::string& name)
{
    return *static_cast<const SISBasedElement*>(item.get(name))->sis();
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

} // namespace Ravelith::ML
