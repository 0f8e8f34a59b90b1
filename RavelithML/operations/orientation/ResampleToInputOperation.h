#pragma once

#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Resamples image sets (label maps included) back onto a recorded grid: the world descriptors of the set's
/// ImageDescriptorDataComponent (one output frame per descriptor) when it has one, else the grid of the
/// images of the set its ReferenceImageDataComponent names.
class ResampleToInputOperation : public Operation
{
public:
    ResampleToInputOperation();
    ~ResampleToInputOperation() override;

    bool doesNotModifyInput() const override { return true; }
    bool allowChannelBatchOnGPU() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

private:
    mutable ImageResampler m_resampler;
};

} // namespace Ravelith::ML
