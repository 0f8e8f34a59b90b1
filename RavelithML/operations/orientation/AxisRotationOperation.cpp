#include <RavelithML/operations/orientation/AxisRotationOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/AxisWords.h>
#include <RavelithML/operations/orientation/TemporaryMatrixBake.h>

#include <Ravelith/Algorithm/BakeTransformationAlgorithm.h>
#include <Ravelith/Core/Pose.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <cstdlib>

namespace Ravelith::ML {

AxisRotationOperation::AxisRotationOperation(std::vector<std::string> axes, std::vector<int> angles)
    : MatrixBasedOperation("AxisRotationOperation")
{
    p_axes = std::move(axes);
    p_angles = std::move(angles);
}

AxisRotationOperation::~AxisRotationOperation() = default;

bool AxisRotationOperation::configure(const Properties& properties)
{
    if (!Operation::configure(properties))
        return false;
    if (const std::string refusal = axisWordsRefusal(p_axes.name(), p_axes.value()); !refusal.empty())
    {
        valueRefused(refusal);
        return false;
    }
    return !(p_axes.required() == ParamRequired::Yes && p_angles.required() == ParamRequired::Yes &&
             p_axes.value().size() != p_angles.value().size());
}

int AxisRotationOperation::axisIndex(const std::string& word) const
{
    const int axis = axisOfWord(word);
    if (axis < 0)
        throwOperationError("Wrong axis '" + word + "'");
    return axis;
}

Eigen::Matrix4d AxisRotationOperation::pairRotation(int axis, int degrees) const
{
    const int magnitude = std::abs(degrees);
    if (magnitude != 0 && magnitude != 90 && magnitude != 180 && magnitude != 270)
        throwOperationError("Unsupported angle '" + std::to_string(degrees) +
                            "'. Only rotations with 0, 90, 180 and 270 (+ and -) degrees are supported");
    Eigen::Vector3d angles = Eigen::Vector3d::Zero();
    angles[axis] = static_cast<double>(degrees);
    return Pose::eulerToMat(Eigen::Vector3d::Zero(), angles);
}

Eigen::Matrix4d AxisRotationOperation::opMatrix(int index) const
{
    const std::vector<std::string>& axes = p_axes.value();
    const std::vector<int>& angles = p_angles.value();
    if (axes.size() != angles.size())
        throwOperationError("Angles vector does not match axes vector");
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    for (size_t k = 0; k < axes.size(); ++k)
        m = m * pairRotation(axisIndex(axes[k]), angles[k]);
    // The pixels turn about the image's own axes: so do the keypoints and boxes, whatever the placement.
    return alongImageAxes(m, index);
}

std::shared_ptr<SharedImageSet> AxisRotationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    const std::vector<std::string>& axes = p_axes.value();
    const std::vector<int>& angles = p_angles.value();
    if (axes.size() != angles.size())
        throwOperationError("Axes and angles vectors must have the same size");
    const int dimension = images->img(-1)->descriptor().dimension();
    const bool gpu = useGPU(images.get());
    for (size_t k = 0; k < axes.size(); ++k)
    {
        const int axis = axisIndex(axes[k]);
        if (axis != 2 && dimension != 3)
            throwOperationError("2D images only support rotations around 'z'");
        const Eigen::Matrix4d rotation = pairRotation(axis, angles[k]);
        if (gpu)
        {
            bakeTemporaryMatrices(m_bake, *images, [&](int) { return rotation; });
        }
        else if (angles[k] != 0)
        {
            for (int i = 0; i < images->size(); ++i)
            {
                // The mask turns with the pixels, as in the bake of the GPU path.
                moveMaskAlong(*images->get(i), [&](std::unique_ptr<MemImage> mask) {
                    return ImageProcessing::createRotated(*mask, static_cast<ImageProcessing::Axis>(axis), angles[k],
                                                          -1);
                });
                std::unique_ptr<MemImage> rotated =
                    ImageProcessing::createRotated(*images->mem(i), static_cast<ImageProcessing::Axis>(axis), angles[k],
                                                   -1);
                if (!rotated)
                    throwOperationError("Internal error: Could not rotate image. Check log for details.");
                images->get(i)->update(std::shared_ptr<MemImage>(std::move(rotated)));
            }
        }
    }
    return images;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(AxisRotationOperation);
