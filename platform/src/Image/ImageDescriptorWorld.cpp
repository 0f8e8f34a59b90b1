/*
 * Adds a placement in the world to an image descriptor. Points go from pixel to image frame
 * through the base class and on to the world through the stored matrix, and the way back inverts
 * that matrix on each call. Comparison and configuration run the base class's version and then
 * deal with the matrix.
 */
#include <Ravelith/Image/ImageDescriptorWorld.h>

#include <Ravelith/Core/Properties.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

namespace Ravelith {

namespace {

bool matricesApprox(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b)
{
    if (a.hasNaN() || b.hasNaN())
        return false;
    // Relative to the larger matrix, so that a zero translation is compared sensibly.
    return (a - b).norm() <= 1e-6 * std::max({a.norm(), b.norm(), 1.0});
}

} // namespace

ImageDescriptorWorld::ImageDescriptorWorld(const ImageDescriptor& descriptor, const Eigen::Matrix4d& matrixToWorld)
    : ImageDescriptor(descriptor)
    , m_matrixToWorld(matrixToWorld)
{
}

Eigen::Matrix4d ImageDescriptorWorld::matrixFromWorld() const
{
    return m_matrixToWorld.inverse();
}

Eigen::Vector3d ImageDescriptorWorld::pixelToWorld(const Eigen::Vector3d& pixel) const
{
    // The appended 1 lets the translation act. The fourth component is dropped without a division,
    // so the matrix is taken to be affine.
    return (m_matrixToWorld * pixelToImage(pixel).homogeneous()).head<3>();
}

Eigen::Vector3d ImageDescriptorWorld::worldToPixel(const Eigen::Vector3d& world) const
{
    return imageToPixel((matrixFromWorld() * world.homogeneous()).head<3>());
}

Eigen::Matrix4d ImageDescriptorWorld::pixelToWorldMatrix() const
{
    return m_matrixToWorld * pixelToImageMatrix();
}

Eigen::Matrix4d ImageDescriptorWorld::worldToPixelMatrix() const
{
    return imageToPixelMatrix() * matrixFromWorld();
}

bool ImageDescriptorWorld::isApprox(const ImageDescriptorWorld& other, int flags) const
{
    return ImageDescriptor::isApprox(other, flags) && matricesApprox(m_matrixToWorld, other.m_matrixToWorld);
}

// Compares where the pixels end up, not how that is expressed: spacing 2 with an identity matrix
// matches spacing 1 with a matrix scaling by 2. Pixel type and channels play no part.
bool ImageDescriptorWorld::isSpatiallyCompatible(const ImageDescriptorWorld& other) const
{
    return dimensions() == other.dimensions() && matricesApprox(pixelToWorldMatrix(), other.pixelToWorldMatrix());
}

bool ImageDescriptorWorld::configure(const Properties* properties)
{
    if (!properties)
        return true;
    // The matrix waits in a local until the base class has succeeded, so a failure of either
    // leaves the whole object unchanged.
    Eigen::Matrix4d matrix = m_matrixToWorld;
    if (properties->contains("matrixToWorld") && !properties->param("matrixToWorld", matrix))
        return false;
    if (!ImageDescriptor::configure(properties))
        return false;
    m_matrixToWorld = matrix;
    return true;
}

void ImageDescriptorWorld::configuration(Properties* properties) const
{
    if (!properties)
        return;
    ImageDescriptor::configuration(properties);
    properties->setParam("matrixToWorld", m_matrixToWorld);
}

bool ImageDescriptorWorld::operator==(const ImageDescriptorWorld& other) const
{
    return ImageDescriptor::operator==(other) && m_matrixToWorld == other.m_matrixToWorld;
}

} // namespace Ravelith
