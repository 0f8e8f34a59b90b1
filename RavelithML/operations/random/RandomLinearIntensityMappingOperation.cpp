/*
 * Measures the intensity extremes of one reference image and scales the bias interval by their
 * span, then stores the drawn factor and bias in the wrapped linear mapping. The base class calls
 * the draw after its probability gate and runs the mapping afterwards, also when the draw returned
 * early or fell back to the identity. Two paths exist: one pair measured over all channels
 * together, or a pair for each channel from its own extremes.
 */
#include <RavelithML/operations/random/RandomLinearIntensityMappingOperation.h>

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/random/RandomLinearIntensityMappingOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::RandomLinearIntensityMappingTrees::MeasuredLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::RandomLinearIntensityMappingTrees::MeasuredLeaf);
// Supplies the definition that the extern template declaration in the Trees header promises;
// without it the minAndMax calls below would not link.
template Ravelith::ImageMath::MinAndMax
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::RandomLinearIntensityMappingTrees::MeasuredLeaf>::minAndMax() const;

namespace Ravelith::ML {

namespace {
bool allFinite(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}
} // namespace

// The empty bias list makes the draw reuse the factor's range for the bias.
RandomLinearIntensityMappingOperation::RandomLinearIntensityMappingOperation(double range, double probability)
    : RandomLinearIntensityMappingOperation(std::vector<double>{range}, {}, probability)
{
}

RandomLinearIntensityMappingOperation::RandomLinearIntensityMappingOperation(const std::vector<double>& range,
                                                                             const std::vector<double>& biasRange,
                                                                             double probability)
    : RandomOperation("RandomLinearIntensityMappingOperation",
                      std::make_unique<LinearIntensityMappingOperation>(1.0, 0.0), probability)
    , p_randomRange("random_range", {0.0}, this, ParamRequired::Yes)
    , p_randomBiasRange("random_bias_range", {}, this, ParamRequired::No)
{
    p_randomRange.setFiniteOnly();
    p_randomBiasRange.setFiniteOnly();
    p_randomRange.setValue(range);
    p_randomBiasRange.setValue(biasRange);
    // Without bias ranges the biases are drawn within the factors' ranges.
    setDrawnFrom(p_randomRange, m_operation->p_factor);
    // The bias is tied to both ranges because either may bound it; when a drawn bias is refused,
    // the error names both keys with their values.
    setDrawnFrom(p_randomRange, m_operation->p_bias);
    setDrawnFrom(p_randomBiasRange, m_operation->p_bias);
    setRandomizedParameters({&m_operation->p_factor, &m_operation->p_bias});
}

RandomLinearIntensityMappingOperation::~RandomLinearIntensityMappingOperation() = default;

// Sets the identity mapping, value → 1 · value + 0, instead of cancelling the run: the inner
// operation still processes the item. Overwriting both parameters also keeps the pair of an
// earlier run from being applied again.
void RandomLinearIntensityMappingOperation::fallBack()
{
    warnOperationUnexpectedBehaviour("Randomization bounds are not finite. Skipping random linear intensity mapping.");
    m_operation->p_factor.setValue({1.0});
    m_operation->p_bias.setValue({0.0});
}

void RandomLinearIntensityMappingOperation::randomizeOperation(const DataElement* element)
{
    const auto* image = dynamic_cast<const ImageElement*>(element);
    // Leaving here, or below for an empty set, draws nothing and keeps the factor and bias that
    // the inner operation already holds.
    if (!image)
        return;
    const std::shared_ptr<SharedImageSet> set = image->sis();
    if (!set || set->size() == 0)
        return;
    const std::vector<double>& R = p_randomRange.value();
    if (R.empty())
        throwOperationError("random_range must not be empty");
    // R is known to hold a value by now, so B is never empty and B[0] is valid in both paths.
    const std::vector<double>& B = p_randomBiasRange.value().empty() ? R : p_randomBiasRange.value();
    Random::Generator& generator = randomGenerator();
    const SharedImage& reference = *set->get(-1);

    // Both lists must hold one value for the shared pair; a single list with more entries sends
    // the other through the channel path too.
    if (R.size() == 1 && B.size() == 1)
    {
        const ImageMath::MinAndMax range = RandomLinearIntensityMappingTrees::MeasuredLeaf(reference).minAndMax();
        const Eigen::VectorXd& maxima = range.max;
        const Eigen::VectorXd& minima = range.min;
        // A pixel type without evaluation gives no extremes: nothing to base the bias on. A channel without a
        // finite extreme (infinite or all NaN) leaves the span undefined.
        if (maxima.size() == 0 || minima.size() == 0 || !maxima.allFinite() || !minima.allFinite())
            return fallBack();
        // The span runs from the lowest minimum to the highest maximum of all channels. With
        // extremes 0 and 1000 and r = b = 0.2, the factor lies in [0.8, 1.2] and the bias in
        // [-200, 200].
        const double hi = maxima.maxCoeff();
        const double lo = minima.minCoeff();
        const double r = R[0], b = B[0], span = hi - lo, w = b * span;
        // Finite inputs are not enough: the subtraction or the product can still overflow to
        // infinity, so the derived values are tested as well, before anything is drawn.
        if (!allFinite({r, b, span, w}))
            return fallBack();
        const double factor = generator.getUniformReal<double>(1.0 - r, 1.0 + r);
        m_operation->p_factor.setValue({factor});
        const double bias = generator.getUniformReal<double>(-w, w);
        m_operation->p_bias.setValue({bias});
        return;
    }

    const int n = set->img(-1)->channels();
    // A list with one entry is spread over the channels; a longer one must match the channel count
    // exactly, or indexing by channel would run past its end or ignore entries.
    if (R.size() > 1 && R.size() != std::size_t(n))
        throwOperationError(fmt::format("random_range has {} elements but image has {} channels", R.size(), n));
    if (B.size() > 1 && B.size() != std::size_t(n))
        throwOperationError(fmt::format("random_bias_range has {} elements but image has {} channels", B.size(), n));
    const ImageMath::MinAndMax range = RandomLinearIntensityMappingTrees::MeasuredLeaf(reference).minAndMax();
    const Eigen::VectorXd& minima = range.min;
    const Eigen::VectorXd& maxima = range.max;
    // Also catches a pixel type for which no extremes come back, before maxima[i] and minima[i]
    // are read.
    if (minima.size() < n || maxima.size() < n)
        return fallBack();
    // Values are collected here and stored only after the loop, so a fallback at a later channel
    // never leaves a partly drawn mapping behind.
    std::vector<double> factors(std::size_t(n), 0.0), biases(std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
    {
        // With R = {0.1} and B = {0.2, 0.3, 0.4}, channel 1 uses r = 0.1 and b = 0.3.
        const double r = R.size() == 1 ? R[0] : R[std::size_t(i)];
        const double b = B.size() == 1 ? B[0] : B[std::size_t(i)];
        const double span = maxima[i] - minima[i], w = b * span;
        // One channel with an undefined or overflowing span turns the mapping of the whole image
        // into the identity.
        if (!allFinite({r, b, span, w}))
            return fallBack();
        factors[std::size_t(i)] = generator.getUniformReal<double>(1.0 - r, 1.0 + r);
        biases[std::size_t(i)] = generator.getUniformReal<double>(-w, w);
    }
    m_operation->p_factor.setValue(factors);
    m_operation->p_bias.setValue(biases);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomLinearIntensityMappingOperation);
