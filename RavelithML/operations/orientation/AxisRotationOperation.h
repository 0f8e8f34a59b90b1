#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/MatrixBasedOperation.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith {
class BakeTransformationAlgorithm;
}

namespace Ravelith::ML {

/// Rotates the images of the selected image sets by multiples of 90 degrees about their own axes, one pair of
/// "axes" and "angles" entries after the other; the voxel grid turns about the image centre (extents exchanged as
/// the rotation requires), the image matrices stay, and keypoints and boxes of the item turn with the content.
///
/// A pair that fails its checks stops the run after the earlier pairs were applied.
class AxisRotationOperation : public MatrixBasedOperation
{
public:
    AxisRotationOperation(std::vector<std::string> axes = {}, std::vector<int> angles = {});
    ~AxisRotationOperation() override;

    /// The base configuration, then the words (x, y or z in any case) and, while both keys are required, equal
    /// list lengths.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    /// R = R_1 · R_2 · ... · R_n of the pairs, without translation, taken into the image axes of frame `index`
    /// (C⁻¹·R·C for its collected matrix C), so that keypoints and boxes turn as its pixels do; R itself for a
    /// frame without a collected (invertible) matrix.
    Eigen::Matrix4d opMatrix(int index) const override;

    AdvancedParameter<std::vector<std::string>, Operation> p_axes{"axes", {}, this, ParamRequired::Yes};
    AdvancedParameter<std::vector<int>, Operation> p_angles{"angles", {}, this, ParamRequired::Yes};

private:
    /// The axis index of the word (0, 1, 2), or the wrong-axis error.
    int axisIndex(const std::string& word) const;
    /// The rotation of one pair as a 4x4 matrix, after checking the angle.
    Eigen::Matrix4d pairRotation(int axis, int degrees) const;

    mutable std::unique_ptr<BakeTransformationAlgorithm> m_bake;
};

} // namespace Ravelith::ML
