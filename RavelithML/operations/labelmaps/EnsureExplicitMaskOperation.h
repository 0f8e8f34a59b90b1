#pragma once

#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Makes every frame mask of an image set explicit, in place: a mask of another kind is rendered for its frame
/// into an 8-bit image on the frame's grid and replaced by an ExplicitMask over it. Frames without a mask or with
/// an explicit one stay as they are; pixels are never touched. Runs on the CPU only.
class EnsureExplicitMaskOperation : public Operation
{
public:
    EnsureExplicitMaskOperation();
    ~EnsureExplicitMaskOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
};

} // namespace Ravelith::ML
