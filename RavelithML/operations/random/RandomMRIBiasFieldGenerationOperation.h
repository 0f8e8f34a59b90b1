#pragma once

#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// MRI bias field of drawn shape: per run that passes the gate, the amplitude, the length scale and each of
/// the three distance-scaling components are drawn uniformly from their ranges, each centre coordinate from
/// the Beta distribution of "center_beta_dist_params", and the field is inverted with "invert_probability".
/// "output_is_field" is not drawn: it is handed on to the inner operation, whose required key it stays.
class RandomMRIBiasFieldGenerationOperation : public RandomOperation<MRIBiasFieldGenerationOperation>
{
public:
    RandomMRIBiasFieldGenerationOperation(const Eigen::Vector2d& centerBetaParams = Eigen::Vector2d(1.0, 1.0),
                                          const Eigen::Vector2d& amplitudeRange = Eigen::Vector2d(0.2f, 0.5f),
                                          const Eigen::Vector2d& lengthScaleRange = Eigen::Vector2d(50.0, 400.0),
                                          const Eigen::Vector2d& distanceScalingRange = Eigen::Vector2d(0.5, 1.0),
                                          double invertProbability = 0.0, bool outputIsField = false,
                                          double probability = 1.0);
    ~RandomMRIBiasFieldGenerationOperation() override;

    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<MRIBiasFieldGenerationOperation>::randomizeOperation;

    AdvancedParameter<Eigen::Vector2d, Operation> p_centerBetaParams;
    AdvancedParameter<Eigen::Vector2d, Operation> p_amplitudeRange;
    AdvancedParameter<Eigen::Vector2d, Operation> p_lengthScaleRange;
    AdvancedParameter<Eigen::Vector2d, Operation> p_distanceScalingRange;
    AdvancedParameter<double, Operation> p_invertProbability;
};

} // namespace Ravelith::ML
