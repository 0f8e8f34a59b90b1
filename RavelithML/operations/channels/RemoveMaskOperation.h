#pragma once

#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Drops the mask of every image of the selected sets (in place).
class RemoveMaskOperation : public Operation
{
public:
    RemoveMaskOperation();
    ~RemoveMaskOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
};

} // namespace Ravelith::ML
