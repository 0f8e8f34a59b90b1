#pragma once

#include <RavelithML/operations/Operation.h>

#include <string>
#include <unordered_set>

namespace Ravelith::ML {

/// Removes the elements named by "apply_to" from the item; names not in the item are reported and skipped.
class RemoveOperation : public Operation
{
public:
    explicit RemoveOperation(const std::unordered_set<std::string>& fields = {});
    ~RemoveOperation() override;
    bool selectsByPolicy() const override { return false; }

    void process(DataItem& item) override;
    /// Refused: the operation only works on whole data items.
    std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
    std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> keypoints) override;
    std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }
};

} // namespace Ravelith::ML
