#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Cuts one axis-aligned box of voxels out of every image of an image element: "offset" counts from the first
/// voxel (a negative value from the end of its axis), "size" is the box's extent (-1: up to the end of the
/// axis). Every image is checked before any is cropped; the cut-out voxels keep their world positions.
/// Deprecated keys: "crop_size", "crop_offset".
class CropOperation : public Operation
{
public:
    explicit CropOperation(const Eigen::Vector3i& size = Eigen::Vector3i::Zero(),
                           const Eigen::Vector3i& offset = Eigen::Vector3i::Zero());
    ~CropOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<Eigen::Vector3i, Operation> p_size;
    AdvancedParameter<Eigen::Vector3i, Operation> p_offset;
};

} // namespace Ravelith::ML
