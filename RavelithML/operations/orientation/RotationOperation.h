#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/MatrixBasedOperation.h>

#include <Eigen/Core>

#include <memory>

namespace Ravelith {
class BakeTransformationAlgorithm;
}

namespace Ravelith::ML {

/// Turns every frame about its own centre by the Euler angles "angles" (degrees about x, y and z) by changing
/// its frame matrix; keypoints and boxes of the item turn with the images. With "apply_now" the turned frames
/// are baked at once into a new set (nearest neighbour for label maps), and the input keeps its matrices.
class RotationOperation : public MatrixBasedOperation
{
public:
    explicit RotationOperation(const Eigen::Vector3d& angles = Eigen::Vector3d::Zero(), bool adjustSize = false,
                               bool applyNow = true);
    ~RotationOperation() override;

    /// "angles" as three numbers, or as one number v meaning (0, 0, v); then the other keys.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return p_applyNow.value(); }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    /// The rotation by the angles, without translation (the same for every frame).
    Eigen::Matrix4d opMatrix(int index) const override;

    AdvancedParameter<Eigen::Vector3d, Operation> p_angles{"angles", Eigen::Vector3d::Zero(), this, ParamRequired::Yes};
    AdvancedParameter<bool, Operation> p_adjustSize{"adjust_size", false, this};
    AdvancedParameter<bool, Operation> p_applyNow{"apply_now", true, this};

private:
    mutable std::unique_ptr<BakeTransformationAlgorithm> m_bake;
};

} // namespace Ravelith::ML
