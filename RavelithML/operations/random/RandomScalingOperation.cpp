/*
 * Draws per-axis scale factors for the wrapped scaling, from a linear or a logarithmic range
 * chosen by a flag. The same range check runs at the end of construction and after each successful
 * configuration, which lets the draw rely on ordered bounds. Drawing reads the flag, samples in
 * single precision and stores the factors in the wrapped operation. A range assigned directly to
 * its parameter does not pass through that check until the next configuration.
 */
#include <RavelithML/operations/random/RandomScalingOperation.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Ravelith::ML {

// Examines only the range selected by the flag, so an out-of-range value in the inactive one is
// accepted. An empty result means the range is usable.
std::optional<std::string> checkScalingFactor(const Eigen::Vector3d& logScalesRange, const Eigen::Vector3d& scalesRange,
                                              bool logParametrization)
{
    if (logParametrization)
    {
        // The draw takes ln(L) as its upper bound and -ln(L) as its lower one. Below 1 the
        // logarithm is negative and the bounds would be reversed: L = 0.5 would give 0.69 to
        // -0.69.
        if (logScalesRange.minCoeff() < 1.0)
            return std::string("Log scaling range must be no less than 1.");
    }
    else if (scalesRange.minCoeff() < 0.0 || scalesRange.maxCoeff() > 1.0)
        return std::string("Scaling range must be between 0. and 1. ");
    return std::nullopt;
}

RandomScalingOperation::RandomScalingOperation(const Eigen::Vector3d& scalesRange,
                                               const Eigen::Vector3d& logScalesRange, bool logParametrization,
                                               bool applyNow, double probability)
    : RandomOperation<ScalingOperation>("RandomScalingOperation",
                                        std::make_unique<ScalingOperation>(Eigen::Vector3d::Ones(), applyNow),
                                        probability)
    , p_logScalesRange("log_scales_range", Eigen::Vector3d::Constant(2.0), this)
    , p_scalesRange("scales_range", Eigen::Vector3d::Constant(0.5), this)
    , p_logParametrization("log_parametrization", false, this)
{
    p_logScalesRange.setFiniteOnly();
    p_scalesRange.setFiniteOnly();
    p_logParametrization.setValue(logParametrization);
    p_logScalesRange.setValue(logScalesRange);
    p_scalesRange.setValue(scalesRange);
    // One range draws the factors, by the parametrisation.
    p_logScalesRange.addEffect(usedOnlyWith("log_parametrization: true",
                                            [this] { return p_logParametrization.value(); }));
    p_scalesRange.addEffect(usedOnlyWith("log_parametrization: false",
                                         [this] { return !p_logParametrization.value(); }));
    // Has to follow the setValue calls, since it reads the parameters rather than the constructor
    // arguments.
    checkRanges();
    // The exponents are drawn in single precision from the logarithms of the bounds, which every float holds; the
    // linear draw takes fractions.
    setDrawnFrom(p_logScalesRange, m_operation->p_scales);
    setRandomizedParameters({&m_operation->p_scales});
}

RandomScalingOperation::~RandomScalingOperation() = default;

void RandomScalingOperation::checkRanges() const
{
    if (const auto message = checkScalingFactor(p_logScalesRange.value(), p_scalesRange.value(),
                                                p_logParametrization.value()))
        throwOperationError(*message);
}

bool RandomScalingOperation::configure(const Properties& properties)
{
    if (!RandomOperation<ScalingOperation>::configure(properties))
        return false;
    // Runs after the base configuration so that it sees the newly read values. These are already
    // stored when the error is raised.
    checkRanges();
    return true;
}

void RandomScalingOperation::randomizeOperation(const DataElement* element)
{
    if (!element)
        return;
    const bool volume = element->dimension() > 2;
    const int axes = volume ? 3 : 2;
    auto& generator = randomGenerator();
    // Axes that are not drawn keep the neutral factor 1, which is how z is left alone for planar
    // data.
    Eigen::Vector3d factors = Eigen::Vector3d::Ones();
    if (!p_logParametrization.value())
    {
        const Eigen::Vector3d& range = p_scalesRange.value();
        for (int axis = 0; axis < axes; ++axis)
        {
            const float bound = static_cast<float>(range[axis]);
            const float factor = 1.0f + generator.getUniformReal<float>(-bound, bound);
            // A range of 1 reaches down to a factor of 0, which would collapse the axis; the floor
            // keeps it positive. With a range of 0.5 the factors lie in [0.5, 1.5] and the floor
            // has no effect.
            factors[axis] = std::max(static_cast<double>(factor), 0.001);
        }
    }
    else
    {
        const Eigen::Vector3d& range = p_logScalesRange.value();
        for (int axis = 0; axis < axes; ++axis)
        {
            // Sampling the exponent evenly makes shrinking and enlarging equally likely. For L = 2
            // the bound is about 0.693, so exp gives factors from 0.5 to 2 with 1 in the middle; L
            // = 1 gives the bound 0 and no scaling.
            const double bound = std::log(range[axis]);
            const float exponent = generator.getUniformReal<float>(static_cast<float>(-bound),
                                                                   static_cast<float>(bound));
            factors[axis] = std::exp(static_cast<double>(exponent));
        }
    }
    m_operation->p_scales.setValue(factors);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomScalingOperation);
