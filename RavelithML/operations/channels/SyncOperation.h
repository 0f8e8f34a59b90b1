#pragma once

#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Brings the memory and GPU copies of every image of the selected sets up to date with each other.
class SyncOperation : public Operation
{
public:
    SyncOperation();
    ~SyncOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
};

} // namespace Ravelith::ML
