#pragma once

#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/MatrixBasedOperation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Stretches every frame about its centre along its own axes by the factors "scales" through its frame matrix
/// (2-D frames ignore the z factor and stay in their plane); keypoints and boxes are scaled with the images. With
/// "apply_now" the scaled content is resampled back onto the input's grid, so the result has the input's geometry.
class ScalingOperation : public MatrixBasedOperation
{
public:
    explicit ScalingOperation(const Eigen::Vector3d& scales = Eigen::Vector3d::Ones(), bool applyNow = true);
    ~ScalingOperation() override;

    /// The base configuration, then the factors' check.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    bool allowChannelBatchOnGPU() const override { return true; }
    /// C⁻¹·S⁻¹·C for the frame's collected matrix C and S = diag(scales, 1).
    Eigen::Matrix4d opMatrix(int index) const override;

    AdvancedParameter<Eigen::Vector3d, Operation> p_scales{"scales", Eigen::Vector3d::Ones(), this, ParamRequired::Yes};
    AdvancedParameter<bool, Operation> p_applyNow{"apply_now", true, this};

private:
    /// "Scales must all be strictly positive." unless every factor is above 0.
    void checkScales(const Eigen::Vector3d& scales) const;

    mutable ImageResampler m_resampler;
};

} // namespace Ravelith::ML
