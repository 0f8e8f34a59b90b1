#pragma once

#include <RavelithML/operations/noise/AddRandomNoiseOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Eigen/Core>

#include <string>

namespace Ravelith::ML {

/// Adds noise of a random strength: every applied call draws the intensity uniformly from "intensity_range"
/// (negative draws folded to positive) and a fresh seed for the noise pattern.
class RandomAddRandomNoiseOperation : public RandomOperation<AddRandomNoiseOperation>
{
public:
    explicit RandomAddRandomNoiseOperation(const std::string& noiseType = "uniform",
                                           const Eigen::Vector2d& intensityRange = Eigen::Vector2d(0.0, 0.0),
                                           double probability = 1.0);
    ~RandomAddRandomNoiseOperation() override;

    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<AddRandomNoiseOperation>::randomizeOperation;

    AdvancedParameter<Eigen::Vector2d, Operation> p_intensityRange;
};

} // namespace Ravelith::ML
