#pragma once

#include <Ravelith/Image/ImageDescriptor.h>

#include <Eigen/Core>

#include <vector>

namespace Ravelith::ImageMath {

/// What a coordinates leaf gives for each pixel (channels 0 to 2; channels above read 1).
enum class CoordinateType : int
{
    World = 0,   ///< M · (image coordinates, 1), with M the first image-to-world matrix
    Image = 1,   ///< image coordinates: (i − n/2 + 0.5) · spacing along each axis
    Texture = 2, ///< normalised texture coordinates (i + 0.5) / n
    Pixel = 3,   ///< the pixel index
};

namespace internal {

/// The per-pixel values of a coordinates leaf. Built from one descriptor per image, the image-to-world and
/// world-to-image matrices per image, a 4-vector and a flag: with the flag set every channel is instead
/// vector · (x, y, z, 1). Every variant is affine in the pixel index, so a pixel costs one dot product.
class CoordinatesImpl
{
public:
    CoordinatesImpl(std::vector<ImageDescriptor> descriptors, std::vector<Eigen::Matrix4d> imageToWorld,
                    std::vector<Eigen::Matrix4d> worldToImage, const Eigen::Vector4d& vector, bool flag,
                    CoordinateType type);

    const std::vector<ImageDescriptor>& descriptors() const { return m_descriptors; }
    const std::vector<Eigen::Matrix4d>& imageToWorld() const { return m_imageToWorld; }
    const std::vector<Eigen::Matrix4d>& worldToImage() const { return m_worldToImage; }
    const Eigen::Vector4d& vector() const { return m_vector; }
    bool flag() const { return m_flag; }
    CoordinateType coordinateType() const { return m_type; }

    /// The same for image i only.
    CoordinatesImpl forImage(std::size_t i) const;

    /// Row c maps the pixel index (x, y, z, 1) of the first image to channel c.
    const Eigen::Matrix<double, 3, 4>& affine() const { return m_affine; }

    /// Channel c of the coordinate of pixel (x, y, z) of the first image.
    double value(int x, int y, int z, int c) const
    {
        if (c > 2 || c < 0)
            return 1.0;
        return m_affine(c, 0) * x + m_affine(c, 1) * y + m_affine(c, 2) * z + m_affine(c, 3);
    }

private:
    std::vector<ImageDescriptor> m_descriptors;
    std::vector<Eigen::Matrix4d> m_imageToWorld;
    std::vector<Eigen::Matrix4d> m_worldToImage;
    Eigen::Vector4d m_vector;
    bool m_flag;
    CoordinateType m_type;
    Eigen::Matrix<double, 3, 4> m_affine;
};

} // namespace internal
} // namespace Ravelith::ImageMath
