#pragma once

#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Exchanges the elements of two entries, which keep their names and places: the two named by "apply_to", or
/// else the first untagged and the first target image element. The target tag travels with its element.
class SwapImageAndLabelsOperation : public Operation
{
public:
    SwapImageAndLabelsOperation();
    ~SwapImageAndLabelsOperation() override;
    bool selectsByPolicy() const override { return false; }

    void process(DataItem& item) override;
    /// Refused: the operation only works on whole data items.
    std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
    std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> keypoints) override;
    std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return false; }
};

} // namespace Ravelith::ML
