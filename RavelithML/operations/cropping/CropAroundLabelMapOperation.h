#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <vector>

namespace Ravelith::ML {

/// Crops the one label map of a data item, and the item's other images with it, to the region around the
/// label values widened by the margin (the platform's CropLabelMapAlgorithm does the cut). With "apply_to" only
/// the named images are cropped besides the label map; the others keep their extent. Keypoints, boxes, vectors
/// and tensors are not touched. Every check, the algorithm's output included, comes before any element changes.
class CropAroundLabelMapOperation : public Operation
{
public:
    explicit CropAroundLabelMapOperation(const std::vector<int>& labelValues = {1}, int margin = 1,
                                         bool reorder = false);
    ~CropAroundLabelMapOperation() override;
    bool selectsByPolicy() const override { return false; }

    void process(DataItem& item) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }

    AdvancedParameter<std::vector<int>, Operation> p_labelValues;
    AdvancedParameter<bool, Operation> p_reorder;
    AdvancedParameter<int, Operation> p_margin;
};

} // namespace Ravelith::ML
