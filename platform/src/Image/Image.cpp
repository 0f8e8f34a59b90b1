/*
 * Checks whether two images have matching layouts and copies the spacing, shift and scale of a
 * descriptor, leaving pixel type, dimensions and channels alone.
 */
#include <Ravelith/Image/Image.h>

namespace Ravelith {

Image::~Image() = default;

bool Image::compatible(const Image& other, bool ignoreType, bool ignoreChannels, bool ignoreShiftScale) const
{
    int flags = ImageDescriptor::CompareAll;
    if (ignoreType)
        flags |= ImageDescriptor::IgnorePixelType;
    if (ignoreChannels)
        flags |= ImageDescriptor::IgnoreChannels;
    if (ignoreShiftScale)
        flags |= ImageDescriptor::IgnoreShiftScale;
    // Spacing is no part of the layout: compare it with the other image's own.
    ImageDescriptor mine = m_descriptor;
    // Taking over the metric flag too keeps isApprox from failing on it, as no flag set above
    // ignores it.
    mine.setSpacing(other.descriptor().spacing(), other.descriptor().isMetric());
    return mine.isApprox(other.descriptor(), flags);
}

void Image::setGeometryFrom(const ImageDescriptor& other)
{
    m_descriptor.setSpacing(other.spacing(), other.isMetric());
    m_descriptor.setShiftScale(other.shift(), other.scale());
}

} // namespace Ravelith
