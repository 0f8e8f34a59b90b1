#include <Ravelith/Image/Image.h>

namespace Ravelith {

Image::~Image() = default;

void Image::setGeometryFrom(const ImageDescriptor& other)
{
    m_descriptor.setSpacing(other.spacing(), other.isMetric());
    m_descriptor.setShiftScale(other.shift(), other.scale());
}

} // namespace Ravelith
