#pragma once

#include <Ravelith/Image/ImageDescriptor.h>

namespace Ravelith {

/// An image descriptor with the placement of the image in the world: the 4 × 4 matrix from image
/// coordinates (millimetres around the image centre, ImageDescriptor::pixelToImage) to world coordinates.
class ImageDescriptorWorld : public ImageDescriptor
{
public:
    ImageDescriptorWorld() = default;
    explicit ImageDescriptorWorld(const ImageDescriptor& descriptor,
                                  const Eigen::Matrix4d& matrixToWorld = Eigen::Matrix4d::Identity());

    const ImageDescriptor& descriptor() const { return *this; }
    void setDescriptor(const ImageDescriptor& descriptor) { static_cast<ImageDescriptor&>(*this) = descriptor; }

    /// Image → world; the inverse of what SharedImage::matrix() gives.
    const Eigen::Matrix4d& matrixToWorld() const { return m_matrixToWorld; }
    void setMatrixToWorld(const Eigen::Matrix4d& matrix) { m_matrixToWorld = matrix; }
    Eigen::Matrix4d matrixFromWorld() const;

    Eigen::Vector3d pixelToWorld(const Eigen::Vector3d& pixel) const;
    Eigen::Vector3d worldToPixel(const Eigen::Vector3d& world) const;
    Eigen::Matrix4d pixelToWorldMatrix() const;
    Eigen::Matrix4d worldToPixelMatrix() const;

    /// The descriptors compare as ImageDescriptor::isApprox with the flags, and the matrices agree within a
    /// relative 1e-6.
    bool isApprox(const ImageDescriptorWorld& other, int flags = CompareAll) const;
    /// The same pixel grid in world space: equal sizes and the same pixel-to-world mapping (within a relative
    /// 1e-6). Pixel type, channels, shift and scale are not looked at.
    bool isSpatiallyCompatible(const ImageDescriptorWorld& other) const;

    /// The keys of ImageDescriptor and "matrixToWorld".
    bool configure(const Properties* properties);
    void configuration(Properties* properties) const;

    bool operator==(const ImageDescriptorWorld& other) const;
    bool operator!=(const ImageDescriptorWorld& other) const { return !(*this == other); }

private:
    Eigen::Matrix4d m_matrixToWorld = Eigen::Matrix4d::Identity();
};

} // namespace Ravelith
