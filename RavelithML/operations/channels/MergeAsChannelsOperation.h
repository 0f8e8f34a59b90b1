#pragma once

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// Merges the elements of the fields "apply_to" channel-wise into one element stored under "output_field":
/// image sets and vectors through the platform's MergeChannelsAlgorithm, keypoint and box sets frame by frame
/// (the channels of the first field first). The source fields are removed afterwards unless "remove_fields" is
/// off. Every check comes before the item changes; tensor fields are refused.
class MergeAsChannelsOperation : public Operation
{
public:
    explicit MergeAsChannelsOperation(const std::vector<std::string>& fields = {}, const std::string& outputField = {},
                                      bool removeFields = true);
    ~MergeAsChannelsOperation() override;

    void process(DataItem& item) override;
    /// Refused: the operation only works on whole data items.
    std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
    std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> keypoints) override;
    std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }

    /// The image sets of the fields merged channel-wise, in field order.
    std::unique_ptr<SharedImageSet> mergeSharedImageSets(const DataItem& item) const;
    /// The keypoint sets of the fields merged frame by frame; std::out_of_range when a later set has fewer frames
    /// than the first.
    KeypointSet mergePoints(const DataItem& item) const;
    BoundingBoxSet mergeBoxes(const DataItem& item) const;

    AdvancedParameter<std::vector<std::string>, Operation> p_applyTo;
    AdvancedParameter<std::string, Operation> p_outputField;
    AdvancedParameter<bool, Operation> p_removeFields;
};

} // namespace Ravelith::ML
