/*
 * Turns pointer input into edits of point annotations, and crop offsets into a box drawn around
 * the kept part of an image. The manipulator is a small state machine: clicks place points while
 * Creating, then press, drag and release move one point at a time from Idle. The cropping box
 * clamps offsets to the image first, and rebuilds its mesh and signals listeners just when the
 * clamped values differ.
 */
#include <Ravelith/GL/GlMesh.h>
#include <Ravelith/GL/GlPoint.h>
#include <Ravelith/Host/InteractiveCroppingBox.h>
#include <Ravelith/Host/PointBasedAnnotationManipulator.h>
#include <Ravelith/Image/ImageDescriptor.h>
#include <Ravelith/Image/SharedImage.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace Ravelith {

PointBasedAnnotationManipulator::PointBasedAnnotationManipulator(GlPointBasedAnnotation* annotation)
    : m_annotation(annotation)
    , m_mode(annotation && !annotation->isComplete() ? Creating : Idle)
{
}

PointBasedAnnotationManipulator::~PointBasedAnnotationManipulator() = default;

bool PointBasedAnnotationManipulator::click(const Eigen::Vector3d& world)
{
    if (m_mode != Creating || !m_annotation || !m_annotation->addPoint(world))
        return false;
    // The click that places the last point ends creation, so the next press can pick up a point.
    if (m_annotation->isComplete())
        m_mode = Idle;
    return true;
}

bool PointBasedAnnotationManipulator::press(int pointIndex)
{
    // Refused while points are still being placed or another one is held.
    if (m_mode != Idle || !m_annotation || pointIndex < 0 ||
        pointIndex >= static_cast<int>(m_annotation->points().size()))
        return false;
    m_heldPoint = pointIndex;
    m_mode = Moving;
    return true;
}

bool PointBasedAnnotationManipulator::drag(const Eigen::Vector3d& world)
{
    // Moving is entered through press alone, which has checked the annotation for null.
    return m_mode == Moving && m_annotation->setPoint(m_heldPoint, world);
}

bool PointBasedAnnotationManipulator::release()
{
    if (m_mode != Moving)
        return false;
    m_heldPoint = -1;
    // Checked afresh, as the points may have been replaced by a shorter list during the drag.
    m_mode = m_annotation->isComplete() ? Idle : Creating;
    return true;
}

namespace {

// Runs in the initializer list, so a null image throws before the constructor body reads its
// descriptor.
std::shared_ptr<SharedImage> checkedImage(std::shared_ptr<SharedImage> image)
{
    if (!image)
        throw std::invalid_argument("InteractiveCroppingBox needs an image");
    return image;
}

/// The crop vectors made valid for the dimensions: no negative crop, at least one voxel kept per axis (the upper
/// crop gives way first).
std::pair<Eigen::Vector3i, Eigen::Vector3i> validCrop(const Eigen::Vector3i& dims, const Eigen::Vector3i& lowerCrop,
                                                      const Eigen::Vector3i& upperCrop)
{
    Eigen::Vector3i lower = lowerCrop.cwiseMax(0);
    Eigen::Vector3i upper = upperCrop.cwiseMax(0);
    for (int axis = 0; axis < 3; ++axis)
    {
        // An axis of size 0 is treated as 1, which keeps the limits below from going negative;
        // both crops then become 0.
        const int size = std::max(dims[axis], 1);
        lower[axis] = std::min(lower[axis], size - 1);
        // With size 10, crops 3 and 9 become 3 and 6, leaving one voxel; crops 12 and 5 become 9
        // and 0.
        upper[axis] = std::min(upper[axis], size - 1 - lower[axis]);
    }
    return {lower, upper};
}

} // namespace

InteractiveCroppingBox::InteractiveCroppingBox(std::shared_ptr<SharedImage> image, const Eigen::Vector3i& lowerCrop,
                                               const Eigen::Vector3i& upperCrop)
    : InteractiveObject(new GlBox(), nullptr, true)
    , m_image(checkedImage(std::move(image)))
{
    std::tie(m_lowerCrop, m_upperCrop) = validCrop(m_image->descriptor().dimensions(), lowerCrop, upperCrop);
    updateMesh();
}

InteractiveCroppingBox::~InteractiveCroppingBox() = default;

GlBox* InteractiveCroppingBox::box() const
{
    // Valid because the constructor hands a GlBox to the base class.
    return static_cast<GlBox*>(object());
}

bool InteractiveCroppingBox::setCropOffsets(const Eigen::Vector3i& lowerCrop, const Eigen::Vector3i& upperCrop)
{
    const auto [lower, upper] = validCrop(m_image->descriptor().dimensions(), lowerCrop, upperCrop);
    // Compared after clamping: on an axis of size 10 with the lower crop at 9, asking for 12
    // changes nothing and sends no signal.
    if (lower == m_lowerCrop && upper == m_upperCrop)
        return false;
    m_lowerCrop = lower;
    m_upperCrop = upper;
    // Before the signal, so that listeners find the new box.
    updateMesh();
    signalChanged.emitSignal();
    return true;
}

InteractiveCroppingBox::Crop InteractiveCroppingBox::cropBox(const Eigen::Vector3i& dimensions,
                                                             const Eigen::Vector3i& lowerCrop,
                                                             const Eigen::Vector3i& upperCrop)
{
    Crop crop;
    crop.extent = (dimensions - lowerCrop - upperCrop).cwiseMax(0);
    // The centre voxel, rounded down: size 10 with crops 2 and 3 gives extent 5 and position 2 + 2
    // = 4.
    crop.position = lowerCrop + crop.extent / 2;
    return crop;
}

void InteractiveCroppingBox::updateMesh()
{
    const ImageDescriptor& descriptor = m_image->descriptor();
    const Crop crop = cropBox(descriptor.dimensions(), m_lowerCrop, m_upperCrop);
    // From the outer corner of the first kept voxel, along the image's axes.
    const Eigen::Vector3d lower = m_image->pixelToWorld(m_lowerCrop.cast<double>() - Eigen::Vector3d::Constant(0.5));
    // Voxel counts become lengths: 5 voxels at spacing 0.5 give 2.5. The size stays along the
    // image's own axes, and the orientation is passed separately.
    const Eigen::Vector3d size = crop.extent.cast<double>().cwiseProduct(descriptor.spacing());
    const Eigen::Matrix3d orientation = m_image->matrixToWorld().topLeftCorner<3, 3>();
    box()->createMesh(lower, lower + size, orientation);
}

} // namespace Ravelith
