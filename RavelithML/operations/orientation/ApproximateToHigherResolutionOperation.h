#pragma once

#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Brings an image computed on a coarse grid from a reference image back onto the reference's full grid.
///
/// The reference is the set named by the input's first ReferenceImageDataComponent. On the input's grid the
/// ratio X / max(D, epsilon) is formed, D being the reference resampled onto the input's frames, and set to 0
/// where D < epsilon; the ratio (in the input's pixel type) is resampled onto the reference's frames and
/// multiplied into a copy of the reference, which is the result. Input and reference must hold as many frames
/// and channels; their pixel types may differ.
class ApproximateToHigherResolutionOperation : public Operation
{
public:
    explicit ApproximateToHigherResolutionOperation(double epsilon = 1.0);
    ~ApproximateToHigherResolutionOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    AdvancedParameter<double, Operation> p_epsilon{"epsilon", 1.0, this, ParamRequired::No};

private:
    mutable ImageResampler m_resampler;
};

} // namespace Ravelith::ML
