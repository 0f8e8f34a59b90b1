/*
 * Describes how an image is laid out and how its pixels lie in space. Type, dimensions and
 * channels decide the element count and byte size, while spacing and dimensions decide the mapping
 * between pixel indices and a frame centred on the image. The point functions and the matrix
 * functions express the same mapping and have to be changed together. configure and configuration
 * exchange the state with Properties under the same keys.
 */
#include <Ravelith/Image/ImageDescriptor.h>

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/ImageSize.h>

#include <cmath>
#include <limits>

namespace Ravelith {

namespace {

// The tolerance is relative to the larger magnitude: 1000 and 1000.0005 match, since 0.0005 is
// below 0.001. Zero matches only zero, because the tolerance shrinks with the other value. NaN
// matches nothing.
bool approx(double a, double b)
{
    // Equal infinities need this test, as their difference would be NaN.
    if (a == b)
        return true;
    return std::abs(a - b) <= 1e-6 * std::max(std::abs(a), std::abs(b));
}

} // namespace

ImageDescriptor::ImageDescriptor() = default;

ImageDescriptor::ImageDescriptor(PixelType type, int width, int height, int slices, int channels)
    : m_type(type)
    , m_dimensions(width, height, slices)
    , m_channels(channels)
{
}

ImageDescriptor::ImageDescriptor(PixelType type, const Eigen::Vector3i& dimensions, int channels)
    : m_type(type)
    , m_dimensions(dimensions)
    , m_channels(channels)
{
}

void ImageDescriptor::setDimensions(const Eigen::Vector3i& dimensions, int channels)
{
    m_dimensions = dimensions;
    // A channel count of zero or less keeps the current one.
    if (channels > 0)
        m_channels = channels;
}

void ImageDescriptor::setSpacing(const Eigen::Vector3d& spacing, bool isMetric)
{
    m_spacing = spacing;
    m_isMetric = isMetric;
}

void ImageDescriptor::setShiftScale(double shift, double scale)
{
    m_shift = shift;
    m_scale = scale;
}

// The highest axis longer than 1 decides, so a 1 x 1 x 5 image counts as three-dimensional.
int ImageDescriptor::dimension() const
{
    if (slices() > 1)
        return 3;
    if (height() > 1)
        return 2;
    return 1;
}

size_t ImageDescriptor::numPixels() const
{
    return voxelCount(m_dimensions);
}

size_t ImageDescriptor::numElements() const
{
    // A negative channel count would turn into a huge number when cast to size_t, so it yields 0.
    return m_channels > 0 ? numPixels() * static_cast<size_t>(m_channels) : 0;
}

size_t ImageDescriptor::byteSize() const
{
    return isValid() ? numElements() * typeSize() : 0;
}

Eigen::Vector3d ImageDescriptor::extent() const
{
    return m_dimensions.cast<double>().cwiseProduct(m_spacing);
}

bool ImageDescriptor::isValid() const
{
    return isValidPixelType(m_type) && imageCanHold(width(), height(), slices(), m_channels);
}

// Integer indices are pixel centres and the origin is the middle of the image. With width 4 and
// spacing 2, pixel 0 maps to (0 - 2 + 0.5) * 2 = -3 and pixel 3 to +3.
Eigen::Vector3d ImageDescriptor::pixelToImage(const Eigen::Vector3d& pixel) const
{
    return (pixel - 0.5 * m_dimensions.cast<double>() + Eigen::Vector3d::Constant(0.5)).cwiseProduct(m_spacing);
}

// Undoes pixelToImage: with width 4 and spacing 2, -3 becomes -1.5 + 2 - 0.5 = 0. No component of
// the spacing may be zero.
Eigen::Vector3d ImageDescriptor::imageToPixel(const Eigen::Vector3d& image) const
{
    return image.cwiseQuotient(m_spacing) + 0.5 * m_dimensions.cast<double>() - Eigen::Vector3d::Constant(0.5);
}

Eigen::Matrix4d ImageDescriptor::pixelToImageMatrix() const
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    for (int a = 0; a < 3; ++a)
    {
        m(a, a) = m_spacing[a];
        // The translation acts after the scaling, so it is in image units: (0.5 - 2) * 2 = -3 for
        // width 4 and spacing 2.
        m(a, 3) = (0.5 - 0.5 * m_dimensions[a]) * m_spacing[a];
    }
    return m;
}

Eigen::Matrix4d ImageDescriptor::imageToPixelMatrix() const
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    for (int a = 0; a < 3; ++a)
    {
        m(a, a) = 1.0 / m_spacing[a];
        // Here the translation is in pixels and takes no spacing: 1.5 for width 4.
        m(a, 3) = 0.5 * m_dimensions[a] - 0.5;
    }
    return m;
}

// A set flag skips its comparison. Spacing has no flag and is compared in every call that gets
// that far.
bool ImageDescriptor::isApprox(const ImageDescriptor& other, int flags) const
{
    if (!(flags & IgnorePixelType) && m_type != other.m_type)
        return false;
    if (!(flags & IgnoreWidth) && width() != other.width())
        return false;
    if (!(flags & IgnoreHeight) && height() != other.height())
        return false;
    if (!(flags & IgnoreSlices) && slices() != other.slices())
        return false;
    if (!(flags & IgnoreChannels) && m_channels != other.m_channels)
        return false;
    if (!(flags & IgnoreMetricFlag) && m_isMetric != other.m_isMetric)
        return false;
    for (int a = 0; a < 3; ++a)
        if (!approx(m_spacing[a], other.m_spacing[a]))
            return false;
    if (!(flags & IgnoreShiftScale) && (!approx(m_shift, other.m_shift) || !approx(m_scale, other.m_scale)))
        return false;
    return true;
}

bool ImageDescriptor::isPixelBufferCompatible(const ImageDescriptor& other) const
{
    return m_type == other.m_type && m_dimensions == other.m_dimensions && m_channels == other.m_channels;
}

// Keys that are absent keep their current values, and null properties count as success. Everything
// is read into locals first, so a failure leaves the descriptor unchanged.
bool ImageDescriptor::configure(const Properties* properties)
{
    if (!properties)
        return true;
    bool ok = true;
    const auto read = [&](const char* key, auto& value) {
        if (properties->contains(key) && !properties->param(key, value))
            ok = false;
    };
    int type = m_type;
    read("type", type);
    // The number has to be checked while it is still an int, before the cast to PixelType below.
    if (!isValidPixelType(type))
        return false;
    Eigen::Vector3i dims = m_dimensions;
    read("width", dims.x());
    read("height", dims.y());
    read("slices", dims.z());
    int channels = m_channels;
    read("channels", channels);
    Eigen::Vector3d spacing = m_spacing;
    read("spacing", spacing);
    bool isMetric = m_isMetric;
    read("isMetric", isMetric);
    double shift = m_shift, scale = m_scale;
    read("shift", shift);
    read("scale", scale);
    if (!ok)
        return false;
    m_type = static_cast<PixelType>(type);
    m_dimensions = dims;
    m_channels = channels;
    m_spacing = spacing;
    m_isMetric = isMetric;
    m_shift = shift;
    m_scale = scale;
    return true;
}

void ImageDescriptor::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("type", static_cast<int>(m_type));
    properties->setParam("width", width());
    properties->setParam("height", height());
    properties->setParam("slices", slices());
    properties->setParam("channels", m_channels);
    properties->setParam("spacing", m_spacing);
    properties->setParam("isMetric", m_isMetric);
    properties->setParam("shift", m_shift);
    properties->setParam("scale", m_scale);
}

// Exact comparison, unlike isApprox: a rounding difference in spacing, shift or scale makes two
// descriptors unequal.
bool ImageDescriptor::operator==(const ImageDescriptor& other) const
{
    return m_type == other.m_type && m_dimensions == other.m_dimensions && m_channels == other.m_channels &&
           m_spacing == other.m_spacing && m_isMetric == other.m_isMetric && m_shift == other.m_shift &&
           m_scale == other.m_scale;
}

} // namespace Ravelith
