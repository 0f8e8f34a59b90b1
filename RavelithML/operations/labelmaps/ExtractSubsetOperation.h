#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <vector>

namespace Ravelith::ML {

/// The listed frames of the element, in list order: split into single frames, then stacked again.
///
/// Keypoint and bounding-box elements need at least one index, each index at most once and every index within
/// the element's frames; OperationException otherwise. Other kinds pass the list to split and stack as it is.
std::shared_ptr<DataElement> extractSubset(std::shared_ptr<DataElement> element, const std::vector<int>& indices);

/// Keeps the listed frames of every processed element, in list order, so that images, labels, keypoints and
/// boxes stay aligned. Image sets share the selected frames with the input (repeats and an empty list allowed)
/// and keep their timestamps and tracking; an index outside the frames is an error.
class ExtractSubsetOperation : public Operation
{
public:
    explicit ExtractSubsetOperation(std::vector<int> subset = {0});
    ~ExtractSubsetOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> keypoints) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

    AdvancedParameter<std::vector<int>, Operation> p_subset;

private:
    /// The invalid-index error for the set of the size, or the limits of keypoint and box sets.
    void checkFrameTableIndices(int size) const;
};

} // namespace Ravelith::ML
