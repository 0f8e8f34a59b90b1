#pragma once

#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Resamples image sets (label maps included) to the dimensions "target_dims", every component at least 1.
///
/// A run that changes the images' dimensionality (a volume to one slice, or a plane to a volume) is computed
/// on the CPU.
class ResampleDimsOperation : public Operation
{
public:
    explicit ResampleDimsOperation(const Eigen::Vector3i& targetDims = Eigen::Vector3i::Ones());
    ~ResampleDimsOperation() override;

    bool doesNotModifyInput() const override { return true; }
    bool allowChannelBatchOnGPU() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    ImageResampler& resampler() const { return m_resampler; }

    AdvancedParameter<Eigen::Vector3i, Operation> p_targetDims{"target_dims", Eigen::Vector3i::Ones(), this,
                                                               ParamRequired::Yes};

private:
    mutable ImageResampler m_resampler;
};

} // namespace Ravelith::ML
