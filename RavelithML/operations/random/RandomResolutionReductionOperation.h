#pragma once

#include <RavelithML/operations/orientation/ResolutionReductionOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Resolution reduction to a target spacing drawn per axis between the reference image's coarsest frame spacing
/// and "max_spacing" (a planar set keeps its z spacing and draws two numbers).
class RandomResolutionReductionOperation : public RandomOperation<ResolutionReductionOperation>
{
public:
    explicit RandomResolutionReductionOperation(const Eigen::Vector3d& maxSpacing = Eigen::Vector3d::Zero(),
                                                double probability = 1.0);
    ~RandomResolutionReductionOperation() override;

    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<ResolutionReductionOperation>::randomizeOperation;

    AdvancedParameter<Eigen::Vector3d, Operation> p_maxSpacing;
};

} // namespace Ravelith::ML
