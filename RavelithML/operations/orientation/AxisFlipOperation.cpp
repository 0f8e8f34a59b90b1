#include <RavelithML/operations/orientation/AxisFlipOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/AxisWords.h>
#include <RavelithML/operations/orientation/TemporaryMatrixBake.h>

#include <Ravelith/Algorithm/BakeTransformationAlgorithm.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

AxisFlipOperation::AxisFlipOperation(std::vector<std::string> axes) : MatrixBasedOperation("AxisFlipOperation")
{
    p_axes = std::move(axes);
}

AxisFlipOperation::~AxisFlipOperation() = default;

bool AxisFlipOperation::configure(const Properties& properties)
{
    const std::vector<std::string> previous = p_axes.value();
    if (!Operation::configure(properties))
        return false;
    if (const std::string refusal = axisWordsRefusal(p_axes.name(), p_axes.value()); !refusal.empty())
    {
        valueRefused(refusal);
        p_axes = previous;
        return false;
    }
    return true;
}

int AxisFlipOperation::stringToAxis(const std::string& word) const
{
    const int axis = axisOfWord(word);
    if (axis < 0)
        throwOperationError("Wrong axis '" + String::toLowerCopy(word) + "'");
    return axis;
}

Eigen::Matrix4d AxisFlipOperation::opMatrix(int index) const
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    for (const std::string& word : p_axes.value())
        m(stringToAxis(word), stringToAxis(word)) *= -1.0;
    // The pixels are mirrored along the image's own axes: so are the keypoints and boxes, whatever the placement.
    return alongImageAxes(m, index);
}

std::shared_ptr<SharedImageSet> AxisFlipOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (!images)
        return images;
    mirror(*images, p_axes.value());
    return images;
}

void AxisFlipOperation::mirror(SharedImageSet& images, const std::vector<std::string>& axes) const
{
    if (!useGPU(&images))
    {
        std::vector<ImageProcessing::Axis> flips;
        for (const std::string& word : axes)
            flips.push_back(static_cast<ImageProcessing::Axis>(stringToAxis(word)));
        auto flipAll = [&](MemImage& image) {
            for (ImageProcessing::Axis axis : flips)
                ImageProcessing::computeFlipped(image, axis);
        };
        for (int i = 0; i < images.size(); ++i)
        {
            // The mask is flipped with the pixels, as the bake of the GPU path does.
            moveMaskAlong(*images.get(i), [&](std::unique_ptr<MemImage> mask) {
                flipAll(*mask);
                return mask;
            });
            flipAll(*images.mem(i));
            images.get(i)->setDirtyMem();
        }
        return;
    }

    // Bake a temporary flip matrix into the voxels; axes of length one are left alone.
    Eigen::Vector3d factors = Eigen::Vector3d::Ones();
    for (const std::string& word : axes)
        factors[stringToAxis(word)] *= -1.0;
    bakeTemporaryMatrices(m_bake, images, [&](int i) {
        const ImageDescriptor& d = images.get(i)->descriptor();
        Eigen::Matrix4d flip = Eigen::Matrix4d::Identity();
        flip(0, 0) = factors.x();
        flip(1, 1) = d.slices() > 1 || d.height() > 1 ? factors.y() : 1.0;
        flip(2, 2) = d.slices() > 1 ? factors.z() : 1.0;
        return flip;
    });
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(AxisFlipOperation);
