#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Data/DataList.h>

#include <optional>

namespace Ravelith::ML {

/// Keeps the high frequencies of every image: the image minus its smoothed copy, written in place.
///
/// The smoothing is the platform filter set's smoothing mode with "half_kernel_size" (handed over unchanged,
/// without range check). The difference of the real intensities is stored through each image's own pixel
/// type, shift and scale. Refuses the ForceCPU device and images of more than 4 channels (the current image
/// decides).
class HighPassOperation : public Operation
{
public:
    explicit HighPassOperation(int halfKernelSize = 1);
    ~HighPassOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    AdvancedParameter<int, Operation> p_halfKernelSize{"half_kernel_size", 1, this, ParamRequired::Yes};

protected:
    /// Runs the platform filter set on the set with the filter properties; empty when the run failed.
    virtual std::optional<OwningDataList> runFilter(SharedImageSet& images, const Properties& properties) const;
};

} // namespace Ravelith::ML
