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

/// Mirrors every image of the selected image sets along the listed image axes ("x", "y", "z" in any letter
/// case; an axis named twice is mirrored twice). The pixels are rearranged in place, the image matrices stay;
/// keypoints and boxes of the item are mirrored along the same image axes about the centre of its first image.
///
/// The list is read afresh at every run. On the GPU path the flip is baked into the voxels through a temporary
/// matrix, on the CPU path each memory image is mirrored directly; both give the same voxels.
class AxisFlipOperation : public MatrixBasedOperation
{
public:
    explicit AxisFlipOperation(std::vector<std::string> axes = {});
    ~AxisFlipOperation() override;

    /// The base configuration, then the words: a word other than x, y or z puts the previous list back and fails.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    /// The flip matrix of the list, F = diag(fx, fy, fz, 1) with -1 for an axis named an odd number of times, taken
    /// into the image axes of frame `index` (C⁻¹·F·C for its collected matrix C), so that keypoints and boxes are
    /// mirrored as its pixels are; F itself for a frame without a collected (invertible) matrix.
    Eigen::Matrix4d opMatrix(int index) const override;

    /// 0, 1 or 2 for "x", "y" or "z" in any letter case; an operation error "Wrong axis '<word>'" otherwise.
    int stringToAxis(const std::string& word) const;

    AdvancedParameter<std::vector<std::string>, Operation> p_axes{"axes", {}, this, ParamRequired::Yes};

protected:
    /// Mirrors the pixels of every image of the set along the axes of the list.
    void mirror(SharedImageSet& images, const std::vector<std::string>& axes) const;

private:
    mutable std::unique_ptr<BakeTransformationAlgorithm> m_bake;
};

} // namespace Ravelith::ML
