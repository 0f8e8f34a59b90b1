#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <string>

namespace Ravelith::ML {

/// Combines the frames of an image set into one volume along "axis" (x, y or z in any case), on the CPU; a set
/// of at most one frame passes unchanged. Keypoints and boxes are refused.
class ConvertSlicesToVolumeOperation : public Operation
{
public:
    explicit ConvertSlicesToVolumeOperation(const std::string& axis = "z");
    ~ConvertSlicesToVolumeOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> keypoints) const override;

    AdvancedParameter<std::string, Operation> p_axis{"axis", "z", this};
};

} // namespace Ravelith::ML
