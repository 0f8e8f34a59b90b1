/*
 * Redraws the shape of a simulated MRI bias field and writes it into the wrapped generator
 * operation, which then processes the item. The ranges are checked first, then amplitude, length
 * scale, distance scaling, centre and inversion are drawn in that order from the wrapper's
 * generator. The reference element is ignored, so the drawn shape depends on the parameters and
 * the generator's state alone.
 */
#include <RavelithML/operations/random/RandomMRIBiasFieldGenerationOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <memory>

namespace Ravelith::ML {

RandomMRIBiasFieldGenerationOperation::RandomMRIBiasFieldGenerationOperation(
    const Eigen::Vector2d& centerBetaParams, const Eigen::Vector2d& amplitudeRange,
    const Eigen::Vector2d& lengthScaleRange, const Eigen::Vector2d& distanceScalingRange, double invertProbability,
    bool outputIsField, double probability)
    : RandomOperation<MRIBiasFieldGenerationOperation>(
          "RandomMRIBiasFieldGenerationOperation",
          std::make_unique<MRIBiasFieldGenerationOperation>(100.0, 0.4, Eigen::Vector3d::Constant(0.25),
                                                            Eigen::Vector3d::Ones(), false, false),
          probability)
    , p_centerBetaParams("center_beta_dist_params", Eigen::Vector2d(1.0, 1.0), this, ParamRequired::Yes)
    , p_amplitudeRange("field_amplitude_random_range", Eigen::Vector2d(0.2, 0.5), this, ParamRequired::Yes)
    , p_lengthScaleRange("length_scale_mm_random_range", Eigen::Vector2d(50.0, 400.0), this, ParamRequired::Yes)
    , p_distanceScalingRange("distance_scaling_random_range", Eigen::Vector2d(0.5, 1.0), this, ParamRequired::Yes)
    , p_invertProbability("invert_probability", 0.0, this, ParamRequired::Yes)
{
    p_centerBetaParams.setFiniteOnly();
    p_amplitudeRange.setFiniteOnly();
    p_lengthScaleRange.setFiniteOnly();
    p_distanceScalingRange.setFiniteOnly();
    p_invertProbability.setFiniteOnly();
    p_centerBetaParams.setValue(centerBetaParams);
    p_amplitudeRange.setValue(amplitudeRange);
    p_lengthScaleRange.setValue(lengthScaleRange);
    p_distanceScalingRange.setValue(distanceScalingRange);
    p_invertProbability.setValue(invertProbability);
    // Left out of the randomized parameters below, so the inner operation keeps reading it from
    // the configuration and it stays in the one written out.
    m_operation->p_outputIsField.setValue(outputIsField);
    // These three links let the base class check the drawn values against the inner keys after
    // each draw and name the range at fault.
    setDrawnFrom(p_amplitudeRange, m_operation->p_fieldAmplitude);
    setDrawnFrom(p_lengthScaleRange, m_operation->p_lengthScale);
    setDrawnFrom(p_distanceScalingRange, m_operation->p_distanceScaling);
    setRandomizedParameters({&m_operation->p_center, &m_operation->p_fieldAmplitude, &m_operation->p_invertField,
                             &m_operation->p_lengthScale, &m_operation->p_distanceScaling});
}

RandomMRIBiasFieldGenerationOperation::~RandomMRIBiasFieldGenerationOperation() = default;

void RandomMRIBiasFieldGenerationOperation::randomizeOperation(const DataElement* /*element*/)
{
    const Eigen::Vector2d beta = p_centerBetaParams.value();
    const Eigen::Vector2d amplitude = p_amplitudeRange.value();
    const Eigen::Vector2d length = p_lengthScaleRange.value();
    const Eigen::Vector2d scaling = p_distanceScalingRange.value();
    if (beta[0] <= 0.0 || beta[1] <= 0.0)
        throwOperationError("Beta distribution parameters have to be positive");
    // Taking the smaller entry checks both bounds at once, whichever comes first. Zero is accepted
    // for amplitude and scaling, but not for the length scale.
    if (amplitude.minCoeff() < 0.0)
        throwOperationError("Negative field amplitude not supported");
    if (length.minCoeff() <= 0.0)
        throwOperationError("Length scale needs to be positive");
    if (scaling.minCoeff() < 0.0)
        throwOperationError("Distance scaling needs to be non-negative");

    // The range checks above come before the first write, so a range they refuse leaves the inner
    // operation's parameters untouched.
    auto& generator = randomGenerator();
    MRIBiasFieldGenerationOperation& inner = *m_operation;
    inner.p_fieldAmplitude.setValue(generator.getUniformReal<double>(amplitude[0], amplitude[1]));
    inner.p_lengthScale.setValue(generator.getUniformReal<double>(length[0], length[1]));
    Eigen::Vector3d distanceScaling;
    // Each axis gets its own factor from the same range, so the field may stretch differently
    // along x, y and z.
    for (int axis = 0; axis < 3; ++axis)
        distanceScaling[axis] = generator.getUniformReal<double>(scaling[0], scaling[1]);
    inner.p_distanceScaling.setValue(distanceScaling);
    Eigen::Vector3d center;
    // Beta values lie between 0 and 1; parameters (1, 1) make them uniform, and equal larger ones
    // gather the centre around 0.5.
    for (int axis = 0; axis < 3; ++axis)
        center[axis] = generator.getBeta<double>(beta[0], beta[1]);
    inner.p_center.setValue(center);

    const double invert = p_invertProbability.value();
    if (invert < 0.0 || invert > 1.0)
        throwOperationError("Inversion probability has to be in [0..1]");
    // The strict comparison means a probability of 0 never inverts; with 0.3, a draw of 0.25
    // inverts and one of 0.3 does not. The number is drawn whatever the probability, so the
    // generator advances equally.
    inner.p_invertField.setValue(generator.getUniformReal<double>(0.0, 1.0) < invert);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomMRIBiasFieldGenerationOperation);
