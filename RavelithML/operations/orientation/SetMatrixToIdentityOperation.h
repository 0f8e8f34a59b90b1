#pragma once

#include <RavelithML/operations/MatrixBasedOperation.h>

namespace Ravelith::ML {

/// Resets every frame matrix to the identity without touching the pixels; keypoints and boxes move into the
/// image coordinates they had in their frame, which are now world coordinates.
class SetMatrixToIdentityOperation : public MatrixBasedOperation
{
public:
    SetMatrixToIdentityOperation();
    ~SetMatrixToIdentityOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    /// The inverse of the frame's collected matrix; the identity for a frame without one.
    Eigen::Matrix4d opMatrix(int index) const override;
    bool keepSameCenter() const override { return false; }
};

} // namespace Ravelith::ML
