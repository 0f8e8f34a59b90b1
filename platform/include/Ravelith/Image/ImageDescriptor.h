#pragma once

#include <Ravelith/Image/PixelType.h>

#include <Eigen/Core>
#include <cstddef>

namespace Ravelith {

class Properties;

/// The voxels of a grid of these dimensions, width · height · slices counted in 64 bits so that a grid of more
/// than 2^31 voxels is counted whole; 0 when a dimension is below 1.
inline size_t voxelCount(const Eigen::Vector3i& dimensions)
{
    if ((dimensions.array() <= 0).any())
        return 0;
    return static_cast<size_t>(dimensions.x()) * static_cast<size_t>(dimensions.y()) *
           static_cast<size_t>(dimensions.z());
}

/// The place of voxel (x, y, z) in a grid of these dimensions stored row by row, slice by slice:
/// (z · height + y) · width + x, in 64 bits.
inline size_t voxelIndex(int x, int y, int z, const Eigen::Vector3i& dimensions)
{
    return (static_cast<size_t>(z) * static_cast<size_t>(dimensions.y()) + static_cast<size_t>(y)) *
               static_cast<size_t>(dimensions.x()) +
           static_cast<size_t>(x);
}

/// Everything about an image but its pixels and its placement: pixel type, width, height, slices, channels,
/// spacing (with the flag telling whether it is metric, in millimetres) and the storage mapping
/// stored = (real + shift) × scale.
///
/// Image coordinates are millimetres relative to the image centre: pixel p lies at
/// (p − n/2 + 0.5) · spacing on each axis (pixelToImage).
class ImageDescriptor : public PixelTypes
{
public:
    /// Bits of isApprox(): each names a property that the comparison ignores. Everything not named is
    /// compared (sizes and channels exactly, spacing, shift and scale within a relative 1e-6).
    ///
    /// The combinations in use and what they compare:
    /// - 0: everything.
    /// - 0x40 (64): pixel type, sizes, channels and spacing; shift and scale may differ.
    /// - 0x41: sizes, channels and spacing (pixel type may differ).
    /// - 0x4f: channels and spacing only (sizes, pixel type, shift and scale may differ).
    /// - 0x51: sizes and spacing: the same grid, whatever pixel type and channels.
    /// - 0x71 (113): sizes and spacing values, whatever pixel type, channels and metric flag.
    enum CompareFlags : int
    {
        CompareAll = 0,
        IgnorePixelType = 0x01,
        IgnoreWidth = 0x02,
        IgnoreHeight = 0x04,
        IgnoreSlices = 0x08,
        IgnoreSize = IgnoreWidth | IgnoreHeight | IgnoreSlices,
        IgnoreChannels = 0x10,
        IgnoreMetricFlag = 0x20,
        IgnoreShiftScale = 0x40,
    };

    /// An empty descriptor: unsigned 8-bit, 0 × 0 × 0, one channel, unit metric spacing.
    ImageDescriptor();
    ImageDescriptor(PixelType type, int width, int height = 1, int slices = 1, int channels = 1);
    ImageDescriptor(PixelType type, const Eigen::Vector3i& dimensions, int channels = 1);

    PixelType pixelType() const { return m_type; }
    void setPixelType(PixelType type) { m_type = type; }
    int width() const { return m_dimensions.x(); }
    int height() const { return m_dimensions.y(); }
    int slices() const { return m_dimensions.z(); }
    int channels() const { return m_channels; }
    void setChannels(int channels) { m_channels = channels; }
    const Eigen::Vector3i& dimensions() const { return m_dimensions; }
    /// Sets width, height and slices; a positive channel count replaces the channels too.
    void setDimensions(const Eigen::Vector3i& dimensions, int channels = 0);

    const Eigen::Vector3d& spacing() const { return m_spacing; }
    bool isMetric() const { return m_isMetric; }
    void setSpacing(const Eigen::Vector3d& spacing, bool isMetric = true);

    double shift() const { return m_shift; }
    double scale() const { return m_scale; }
    void setShift(double shift) { m_shift = shift; }
    void setScale(double scale) { m_scale = scale; }
    void setShiftScale(double shift, double scale);
    /// stored / scale − shift, and back.
    double storageToReal(double stored) const { return stored / m_scale - m_shift; }
    double realToStorage(double real) const { return (real + m_shift) * m_scale; }

    /// 3 when there is more than one slice, else 2 when there is more than one row, else 1.
    int dimension() const;
    /// width · height · slices, and that times the channels.
    size_t numPixels() const;
    size_t numElements() const;
    /// Size of the pixel data in memory (HFLOAT counted as float); 0 for an invalid descriptor.
    size_t byteSize() const;
    size_t typeSize() const { return pixelTypeSize(m_type); }
    /// Physical size: dimensions times spacing.
    Eigen::Vector3d extent() const;

    /// A known pixel type, positive sizes and channels, and an element count that fits memory sizes.
    bool isValid() const;

    Eigen::Vector3d pixelToImage(const Eigen::Vector3d& pixel) const;
    Eigen::Vector3d imageToPixel(const Eigen::Vector3d& image) const;
    /// The affine matrices of pixelToImage and imageToPixel.
    Eigen::Matrix4d pixelToImageMatrix() const;
    Eigen::Matrix4d imageToPixelMatrix() const;

    /// Whether the two describe the same image, ignoring what the flags name (CompareFlags).
    bool isApprox(const ImageDescriptor& other, int flags = CompareAll) const;
    /// Same pixel type, sizes and channels: the pixel buffers have the same layout.
    bool isPixelBufferCompatible(const ImageDescriptor& other) const;

    /// Keys "type", "width", "height", "slices", "channels", "spacing", "isMetric", "shift", "scale".
    /// Missing keys keep their values; false when a present key cannot be read or the type is unknown.
    bool configure(const Properties* properties);
    void configuration(Properties* properties) const;

    bool operator==(const ImageDescriptor& other) const;
    bool operator!=(const ImageDescriptor& other) const { return !(*this == other); }

private:
    PixelType m_type = UBYTE;
    Eigen::Vector3i m_dimensions = Eigen::Vector3i::Zero();
    int m_channels = 1;
    Eigen::Vector3d m_spacing = Eigen::Vector3d::Ones();
    bool m_isMetric = true;
    double m_shift = 0.0;
    double m_scale = 1.0;
};

} // namespace Ravelith
