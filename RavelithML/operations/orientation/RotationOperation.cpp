#include <RavelithML/operations/orientation/RotationOperation.h>

#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Core/Log.h>

#include <Ravelith/Algorithm/BakeTransformationAlgorithm.h>
#include <Ravelith/Core/Pose.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

namespace {

/// Whether every frame has pixels and a matrix that neither turns nor scales.
bool nothingToBake(const SharedImageSet& images)
{
    for (int i = 0; i < images.size(); ++i)
        if (!images.get(i)->hasMem() || !images.matrix(i).block<3, 3>(0, 0).isIdentity(0.0) ||
            !images.matrix(i).allFinite())
            return false;
    return true;
}

} // namespace

RotationOperation::RotationOperation(const Eigen::Vector3d& angles, bool adjustSize, bool applyNow)
    : MatrixBasedOperation("RotationOperation")
{
    p_angles.setFiniteOnly();
    setManuallyConfiguredParameters({&p_angles});
    p_angles = angles;
    p_adjustSize = adjustSize;
    p_applyNow = applyNow;
    // The size is adjusted by the baking that "apply_now" makes; a rotation left to a later baking takes that one's.
    p_adjustSize.addEffect(usedOnlyWith("apply_now: true", [this] { return p_applyNow.value(); }));
}

RotationOperation::~RotationOperation() = default;

bool RotationOperation::configure(const Properties& properties)
{
    if (!shapesTaken(properties))
        return false;
    for (const auto& [attribute, value] : properties.paramAttributes("angles"))
        if (attribute == "required")
            p_angles.setRequired(value == "false" ? ParamRequired::No : ParamRequired::Yes);
    Eigen::Vector3d angles = p_angles.value();
    double aboutZ = 0.0;
    // Three numbers, or one number: a turn about z only.
    if (!properties.param("angles", angles))
    {
        if (properties.param("angles", aboutZ))
            angles = Eigen::Vector3d(0.0, 0.0, aboutZ);
        else if (properties.contains("angles") || p_angles.required() == ParamRequired::Yes)
        {
            configFailed("angles");
            if (properties.contains("angles"))
                Log::write(Log::Error, logCategory(), "{}", unparsableMessage(properties, "angles", 3, true));
            return false;
        }
    }
    if (!angles.allFinite())
    {
        nonFiniteValue(properties, "angles");
        return false;
    }
    p_angles = angles;
    return MatrixBasedOperation::configure(properties);
}

Eigen::Matrix4d RotationOperation::opMatrix(int) const
{
    return Pose::eulerToMat(Eigen::Vector3d::Zero(), p_angles.value());
}

std::shared_ptr<SharedImageSet> RotationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (!images)
        return images;
    const bool applyNow = p_applyNow.value();
    if (computingDevice() == ComputingDevice::ForceCPU && applyNow)
        throwOperationError("was forced to run on CPU but is not yet implemented. Please change the computing device "
                            "or set apply_now to False.");
    // Baking leaves the caller's set as it was: the turned matrices go on a copy, only the result carries them.
    std::shared_ptr<SharedImageSet> target = applyNow ? std::shared_ptr<SharedImageSet>(images->clone()) : images;
    const Eigen::Matrix4d rotation = opMatrix(-1);
    for (int i = 0; i < target->size(); ++i)
        target->setMatrix(i, newImageMatrix(i, rotation, false));
    if (!applyNow)
        return target;
    if (!BakeTransformationAlgorithm::canBakeTransformation(*target))
    {
        // Frames whose matrices do not turn already lie as baking would leave them: the copy is the result.
        if (!target->empty() && nothingToBake(*target))
            return target;
        throwOperationError("Impossible to apply the rotation to this input image.");
    }
    if (!m_bake)
        m_bake = std::make_unique<BakeTransformationAlgorithm>(target.get());
    m_bake->setInput(target.get());
    m_bake->setNearestInterpolation(isSemanticSegmentationMap(*target));
    m_bake->setCreateNew(true);
    m_bake->setAdjustSize(p_adjustSize.value());
    m_bake->compute();
    std::shared_ptr<SharedImageSet> baked = m_bake->takeOutput().extractFirstImage();
    m_bake->setInput(nullptr);
    // A bake that yields nothing must not leave the element empty.
    if (!baked)
        throwOperationError("Impossible to apply the rotation to this input image.");
    return baked;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RotationOperation);
