/*
 * Expresses the scaling as a change of each frame's matrix, built from the matrices the base class
 * has collected. Either the changed matrices stay on the input set, or they go on a clone that is
 * then resampled onto the untouched input's grid.
 */
#include <RavelithML/operations/orientation/ScalingOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/LU>

namespace Ravelith::ML {

ScalingOperation::ScalingOperation(const Eigen::Vector3d& scales, bool applyNow)
    : MatrixBasedOperation("ScalingOperation")
{
    p_scales.setFiniteOnly();
    checkScales(scales);
    p_scales = scales;
    p_applyNow = applyNow;
}

ScalingOperation::~ScalingOperation() = default;

void ScalingOperation::checkScales(const Eigen::Vector3d& scales) const
{
    // Written so that NaN factors are refused as well.
    if (!(scales.minCoeff() > 0.0))
        throwOperationError("Scales must all be strictly positive.");
}

bool ScalingOperation::configure(const Properties& properties)
{
    // The base call has to come first, since the check reads the configured factors.
    if (!MatrixBasedOperation::configure(properties))
        return false;
    checkScales(p_scales.value());
    return true;
}

Eigen::Matrix4d ScalingOperation::opMatrix(int index) const
{
    const Matrices& matrices = getCurrentMatrices();
    if (index < 0 || static_cast<size_t>(index) >= matrices.size())
        throwOperationError("Invalid frame index");
    // The factors are a public parameter and can be assigned after configuration, so they are
    // checked again before being inverted.
    checkScales(p_scales.value());
    const Eigen::Matrix4d& c = matrices[static_cast<size_t>(index)];
    Eigen::Matrix4d inverseScaling = Eigen::Matrix4d::Identity();
    inverseScaling.diagonal().head<3>() = p_scales.value().cwiseInverse();
    // Read from the right: world to image, divide by the factors, back to world. With scales (2,
    // 1, 1) the image point (10, 4, 0) goes to (5, 4, 0), so what now appears at 10 was at 5
    // before, a stretch by 2.
    return c.inverse() * inverseScaling * c;
}

std::shared_ptr<SharedImageSet> ScalingOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    const bool applyNow = p_applyNow.value();
    // The clone leaves the matrices of the input as they were, which the resampling below needs as
    // its reference grid. Without baking, both pointers name the same set.
    std::shared_ptr<SharedImageSet> target = applyNow ? std::shared_ptr<SharedImageSet>(images->clone()) : images;
    for (int i = 0; i < images->size(); ++i)
    {
        Eigen::Matrix4d scaled = newImageMatrix(i, opMatrix(i), false);
        // A 2-D frame ignores the z factor and scales within its own plane: its image z row stays as it was,
        // which keeps the frame's position along its normal and its tilt.
        if (images->get(i)->descriptor().dimension() != 3)
            scaled.row(2) = getCurrentMatrices()[static_cast<size_t>(i)].row(2);
        target->setMatrix(i, scaled);
    }
    if (!applyNow)
        return images;
    prepareInputForDevice(*target);
    // The first set supplies the scaled content, the second the grid to sample it on.
    std::shared_ptr<SharedImageSet> resampled = m_resampler.resample(target.get(), images.get(), !useGPU(target.get()));
    return resampled ? resampled : images;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ScalingOperation);
