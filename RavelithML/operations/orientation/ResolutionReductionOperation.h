#pragma once

#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Lowers the resolution of images while keeping their grid: each set is resampled to the coarser spacing
/// "target_spacing" and back onto its own frames (dimensions, spacing and placement).
class ResolutionReductionOperation : public Operation
{
public:
    explicit ResolutionReductionOperation(const Eigen::Vector3d& targetSpacing = Eigen::Vector3d::Ones());
    ~ResolutionReductionOperation() override;

    bool allowChannelBatchOnGPU() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    AdvancedParameter<Eigen::Vector3d, Operation> p_targetSpacing{"target_spacing", Eigen::Vector3d::Ones(), this,
                                                                  ParamRequired::Yes};

private:
    mutable ImageResampler m_resampler;
};

} // namespace Ravelith::ML
