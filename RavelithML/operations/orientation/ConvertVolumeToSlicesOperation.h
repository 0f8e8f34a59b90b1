#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <string>

namespace Ravelith::ML {

/// Cuts the single volume of an image set into one frame per slice along "axis" (x, y or z in any case), on the
/// CPU. Keypoints and boxes are refused.
class ConvertVolumeToSlicesOperation : public Operation
{
public:
    explicit ConvertVolumeToSlicesOperation(const std::string& axis = "z");
    ~ConvertVolumeToSlicesOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> keypoints) const override;

    AdvancedParameter<std::string, Operation> p_axis{"axis", "z", this};
};

} // namespace Ravelith::ML
