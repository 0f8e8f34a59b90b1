#include <RavelithML/data/DisplayOptionsUtils.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/normalization/ImplicitMakeFloat.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperationTrees.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/HistogramDataComponent.h>
#include <Ravelith/Image/IntensityMask.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <optional>
#include <utility>
#include <vector>

namespace Ravelith::ML {

NormalizePercentileOperation::NormalizePercentileOperation(float minPercentile, float maxPercentile, bool clampValues,
                                                           bool ignoreZeros)
    : Operation("NormalizePercentileOperation", EverythingButLabels)
    , p_minPercentile("min_percentile", 0.f, this, ParamRequired::Yes, "min")
    , p_maxPercentile("max_percentile", 1.f, this, ParamRequired::Yes, "max")
    , p_clampValues("clamp_values", false, this)
    , p_ignoreZeros("ignore_zeros", false, this)
{
    p_minPercentile.setValue(minPercentile);
    p_maxPercentile.setValue(maxPercentile);
    p_clampValues.setValue(clampValues);
    p_ignoreZeros.setValue(ignoreZeros);
}

NormalizePercentileOperation::~NormalizePercentileOperation() = default;

bool NormalizePercentileOperation::configure(const Properties& properties)
{
    if (properties.contains("min_outlier") || properties.contains("max_outlier"))
        warnOperationUnexpectedBehaviour("Parameters 'min_outlier' or 'max_outlier' are not supported anymore");
    return Operation::configure(properties);
}

NormalizePercentileTrees::MappingExpr NormalizePercentileTrees::tree(const ImageLeaf& x, float lower, float range)
{
    return (x - lower) / range;
}

NormalizePercentileTrees::ClampedExpr NormalizePercentileTrees::clampedTree(const ImageLeaf& x, float lower,
                                                                            float range)
{
    return tree(x, lower, range).clamp(0.0, 1.0);
}

std::vector<std::optional<std::pair<double, double>>>
NormalizePercentileOperation::windowsOfIntegerImages(SharedImageSet& input) const
{
    // The implicit conversion to float keeps the values of integer images of at most 16 bits read unmapped (every
    // such value is a float), so their percentiles are those of the converted image; the histogram counts the
    // stored integers in one pass instead of selecting among millions of equal floats. Masks (and the zero mask)
    // are left to the converted image, where they have always been rendered.
    std::vector<std::optional<std::pair<double, double>>> windows(std::size_t(input.size()));
    if (p_ignoreZeros.value())
        return windows;
    HistogramDataComponent histogram(&input);
    for (int k = 0; k < input.size(); ++k)
    {
        SharedImage& image = *input.get(k);
        const ImageDescriptor& d = image.descriptor();
        const int type = d.pixelType();
        const bool small = type == PixelTypes::UBYTE || type == PixelTypes::BYTE || type == PixelTypes::USHORT ||
                           type == PixelTypes::SHORT;
        if (!small || d.shift() != 0.0 || d.scale() != 1.0 || image.mask() || image.hasGl() || !image.mem())
            continue;
        windows[std::size_t(k)] = histogram.computeAutoWindowing(
            p_minPercentile.value(), 1.0 - static_cast<double>(p_maxPercentile.value()), k, true);
    }
    return windows;
}

void NormalizePercentileOperation::normalise(SharedImage& image, std::pair<double, double> windowLevel) const
{
    const auto [window, level] = windowLevel;
    const float lower = static_cast<float>(level - 0.5 * window);
    const float upper = static_cast<float>(level + 0.5 * window);
    // Six significant digits, as a stream writes them.
    Log::write(Log::Trace, logCategory(), "minPercentileValue = {:g}", static_cast<double>(lower));
    Log::write(Log::Trace, logCategory(), "maxPercentileValue = {:g}", static_cast<double>(upper));
    const float range = upper - lower;
    NormalizePercentileTrees::ImageLeaf x(image), out(image);
    if (p_clampValues.value())
        out = NormalizePercentileTrees::clampedTree(x, lower, range);
    else
        out = NormalizePercentileTrees::tree(x, lower, range);
}

std::shared_ptr<SharedImageSet> NormalizePercentileOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    const float minPercentile = p_minPercentile.value(), maxPercentile = p_maxPercentile.value();
    if (minPercentile < 0.f || minPercentile > 1.f || maxPercentile < 0.f || maxPercentile > 1.f)
        throwOperationError("Min/max percentiles must be in [0;1]");
    prepareInputForDevice(*input);
    const std::vector<std::optional<std::pair<double, double>>> fromInput = windowsOfIntegerImages(*input);
    std::shared_ptr<SharedImageSet> set = implicitMakeFloat(*this, std::move(input));

    for (int k = 0; k < set->size(); ++k)
    {
        SharedImage& image = *set->get(k);
        HistogramDataComponent& histogram = set->components().getOrCreate<HistogramDataComponent>(set.get());
        if (k < static_cast<int>(fromInput.size()) && fromInput[std::size_t(k)])
        {
            normalise(image, *fromInput[std::size_t(k)]);
            continue;
        }
        const std::shared_ptr<Mask> savedMask = image.mask();
        if (p_ignoreZeros.value())
        {
            auto zeros = std::make_shared<IntensityMask>(image.img(), 0.0);
            const ImageDescriptor& d = image.descriptor();
            zeros->setMaskedValue(static_cast<float>((0.0 + d.shift()) * d.scale()));
            image.setMask(zeros);
        }
        std::pair<double, double> windowLevel;
        try
        {
            windowLevel = histogram.computeAutoWindowing(minPercentile, 1.0 - static_cast<double>(maxPercentile), k,
                                                         true);
        }
        catch (...)
        {
            image.setMask(savedMask);
            throw;
        }
        image.setMask(savedMask);
        normalise(image, windowLevel);
    }
    forEachDisplayOptions(*set, [](auto& options) { options.setWindowLevel(1.0, 0.5); });
    return set;
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::NormalizePercentileTrees::ImageLeaf,
                                          Ravelith::ML::NormalizePercentileTrees::MappingExpr);

RAVELITH_REGISTER_OPERATION(NormalizePercentileOperation);
