#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/operations/orientation/ScalingOperation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Declares a new voxel spacing for the images of a single-frame item without touching the pixels: the images
/// keep their voxels and image-to-world matrix and get "spacing", so their world extent changes about the centre,
/// and keypoints and boxes are scaled with them so that they stay on the same voxels.
class SetSpacingOperation : public Operation
{
public:
    explicit SetSpacingOperation(const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones());
    ~SetSpacingOperation() override;
    bool selectsByPolicy() const override { return false; }

    /// Works on the item as a whole; every check is made before anything changes.
    void process(DataItem& item) override;
    bool doesNotModifyInput() const override { return false; }

    AdvancedParameter<Eigen::Vector3d, Operation> p_spacing{"spacing", Eigen::Vector3d::Ones(), this,
                                                            ParamRequired::Yes};

private:
    ScalingOperation m_scaling{Eigen::Vector3d::Ones(), true};
};

} // namespace Ravelith::ML
