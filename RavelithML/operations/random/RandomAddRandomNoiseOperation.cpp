/*
 * Gives the wrapped AddRandomNoiseOperation a new intensity and a new seed before it runs. Both
 * come from this operation's own generator, so seeding the wrapper also determines the noise
 * pattern. The element itself plays no part in the draws.
 */
#include <RavelithML/operations/random/RandomAddRandomNoiseOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <cmath>
#include <limits>
#include <memory>

namespace Ravelith::ML {

RandomAddRandomNoiseOperation::RandomAddRandomNoiseOperation(const std::string& noiseType,
                                                             const Eigen::Vector2d& intensityRange, double probability)
    : RandomOperation<AddRandomNoiseOperation>("RandomAddRandomNoiseOperation",
                                               std::make_unique<AddRandomNoiseOperation>(noiseType, 0.0, 1.0),
                                               probability)
    , p_intensityRange("intensity_range", Eigen::Vector2d(0.0, 0.0), this, ParamRequired::Yes)
{
    p_intensityRange.setFiniteOnly();
    p_intensityRange.setValue(intensityRange);
    setDrawnFrom(p_intensityRange, m_operation->p_intensity);
    setRandomizedParameters({&m_operation->p_intensity, &m_operation->p_probability});
}

RandomAddRandomNoiseOperation::~RandomAddRandomNoiseOperation() = default;

void RandomAddRandomNoiseOperation::randomizeOperation(const DataElement* /*element*/)
{
    auto& generator = randomGenerator();
    const Eigen::Vector2d& range = p_intensityRange.value();
    const double intensity = generator.getUniformReal<double>(range[0], range[1]);
    // With a range of (-0.2, 0.1), a draw of -0.15 becomes a strength of 0.15.
    m_operation->p_intensity.setValue(std::abs(intensity));
    // Drawn after the intensity; swapping the two would change the results for a given seed.
    m_operation->seedRandomEngine(generator.getUniformInteger<unsigned int>(0u,
                                                                            std::numeric_limits<unsigned int>::max()));
    // Whether to run is left to the wrapper's probability, so the inner one must not skip again.
    m_operation->p_probability.setValue(1.0);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomAddRandomNoiseOperation);
