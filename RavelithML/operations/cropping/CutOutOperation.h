#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Image/ImageDescriptor.h>

#include <Eigen/Core>

#include <vector>

namespace Ravelith::ML {

/// Fills axis-aligned boxes of every frame of the selected images with constant values, in place.
///
/// Box k is entry k of "size", "offset" and "fill_value" (the three lists must be equally long), converted to
/// voxels with each frame's own dimensions and spacing by "size_units" and "offset_units" (truncated toward
/// zero). Sizes below one voxel are raised to one; boxes reaching past the frame are clipped to it and moved
/// back inside (both with a warning); 2-D frames get z size 1 at z offset 0. Later boxes overwrite earlier ones
/// where they overlap. Every channel of a box receives its fill value, an intensity stored through the frame's
/// shift and scale.
class CutOutOperation : public Operation
{
public:
    explicit CutOutOperation(const std::vector<Eigen::Vector3d>& size = {Eigen::Vector3d(1, 1, 1)},
                             const std::vector<Eigen::Vector3d>& offset = {Eigen::Vector3d(0, 0, 0)},
                             const std::vector<float>& fillValue = {0.f}, ParamUnit sizeUnits = ParamUnit::MM,
                             ParamUnit offsetUnits = ParamUnit::Voxel);
    ~CutOutOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<std::vector<Eigen::Vector3d>, Operation> p_size;
    AdvancedParameter<ParamUnit, Operation> p_sizeUnits;
    AdvancedParameter<std::vector<Eigen::Vector3d>, Operation> p_offset;
    AdvancedParameter<ParamUnit, Operation> p_offsetUnits;
    AdvancedParameter<std::vector<float>, Operation> p_fillValue;

private:
    /// The boxes of one frame in voxels (columns), inside the frame.
    void framedBoxes(const ImageDescriptor& frame, Eigen::Matrix3Xi& offsets, Eigen::Matrix3Xi& sizes) const;
};

} // namespace Ravelith::ML
