#pragma once

#include <Ravelith/Image/ImageDescriptor.h>

namespace Ravelith {

/// Base of the two representations of an image: in main memory (MemImage) and on the GPU (GlImage).
class Image : public PixelTypes
{
public:
    using Type = PixelType;

    explicit Image(const ImageDescriptor& descriptor) : m_descriptor(descriptor) {}
    Image(const Image&) = default;
    Image& operator=(const Image&) = default;
    virtual ~Image();

    const ImageDescriptor& descriptor() const { return m_descriptor; }
    PixelType type() const { return m_descriptor.pixelType(); }
    int width() const { return m_descriptor.width(); }
    int height() const { return m_descriptor.height(); }
    int slices() const { return m_descriptor.slices(); }
    int channels() const { return m_descriptor.channels(); }
    int dimension() const { return m_descriptor.dimension(); }

    /// Spacing, shift and scale do not change the pixel layout and may be set on any image.
    void setSpacing(const Eigen::Vector3d& spacing, bool isMetric = true)
    {
        m_descriptor.setSpacing(spacing, isMetric);
    }
    void setShiftScale(double shift, double scale) { m_descriptor.setShiftScale(shift, scale); }
    /// Takes the spacing, metric flag, shift and scale of the other descriptor.
    void setGeometryFrom(const ImageDescriptor& other);

    /// Whether the two images can stand in one batch: the same width, height and slices, and the same pixel
    /// type, channels and intensity mapping (shift and scale within a relative 1e-6) unless the flags say
    /// that one of them may differ. Spacing and placement are not compared.
    bool compatible(const Image& other, bool ignoreType = false, bool ignoreChannels = false,
                    bool ignoreShiftScale = false) const;

    /// Whether this is the GPU representation.
    virtual bool isGpu() const = 0;

protected:
    ImageDescriptor m_descriptor;
};

} // namespace Ravelith
