/*
 * Cancels each frame's matrix by combining it with its own inverse, and writes the result straight
 * into the given set. The collected matrices of the base class must therefore belong to the same
 * frames.
 */
#include <RavelithML/operations/orientation/SetMatrixToIdentityOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/LU>

namespace Ravelith::ML {

SetMatrixToIdentityOperation::SetMatrixToIdentityOperation() : MatrixBasedOperation("SetMatrixToIdentityOperation") {}

SetMatrixToIdentityOperation::~SetMatrixToIdentityOperation() = default;

Eigen::Matrix4d SetMatrixToIdentityOperation::opMatrix(int index) const
{
    const Matrices& matrices = getCurrentMatrices();
    // The negative test comes before the cast, which would otherwise turn -1 into a huge index. An
    // index out of range is no error here, unlike in ScalingOperation.
    if (index < 0 || static_cast<size_t>(index) >= matrices.size())
        return Eigen::Matrix4d::Identity();
    return matrices[static_cast<size_t>(index)].inverse();
}

std::shared_ptr<SharedImageSet>
SetMatrixToIdentityOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (!images)
        return images;
    for (int i = 0; i < images->size(); ++i)
        images->setMatrix(i, newImageMatrix(i, opMatrix(i), false));
    return images;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(SetMatrixToIdentityOperation);
