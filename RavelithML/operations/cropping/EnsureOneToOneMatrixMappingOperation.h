#pragma once

#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Gives a tracked image set without a one-to-one image/matrix mapping a new tracking sequence holding the current
/// matrix (and timestamp, when the set has them) of every frame, and makes it the active one, so that matrix-based
/// operations can set the frames' matrices one by one. Other image sets pass unchanged.
class EnsureOneToOneMatrixMappingOperation : public Operation
{
public:
    EnsureOneToOneMatrixMappingOperation();
    ~EnsureOneToOneMatrixMappingOperation() override;

    bool doesNotModifyInput() const override { return false; }
    /// The same set, changed in place when it needed the mapping.
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
};

} // namespace Ravelith::ML
