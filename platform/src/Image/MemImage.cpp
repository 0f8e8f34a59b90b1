/*
 * Creates memory images for a pixel type known at run time, and copies pixels between images of
 * equal layout. Both factories go through make, which turns the type code into a TypedImage of the
 * matching element type and throws for an unknown code.
 */
#include <Ravelith/Image/MemImage.h>

#include <Ravelith/Image/TypedImage.h>

#include <cstring>
#include <stdexcept>

namespace Ravelith {

MemImage::~MemImage() = default;

namespace {

std::unique_ptr<MemImage> make(const ImageDescriptor& descriptor, bool zeroed)
{
    return Utils::dispatchPixelType(
        descriptor.pixelType(),
        [&](auto tag) -> std::unique_ptr<MemImage> {
            using T = typename decltype(tag)::type;
            return zeroed ? TypedImage<T>::zeros(descriptor) : TypedImage<T>::create(descriptor);
        },
        []() -> std::unique_ptr<MemImage> { throw std::invalid_argument("Unknown pixel type of image descriptor"); });
}

} // namespace

std::unique_ptr<MemImage> MemImage::create(const ImageDescriptor& descriptor)
{
    return make(descriptor, false);
}

std::unique_ptr<MemImage> MemImage::zeros(const ImageDescriptor& descriptor)
{
    return make(descriptor, true);
}

// Returns false and writes nothing when the layouts differ, so the caller can replace the image
// instead. Pixels are copied, geometry is not.
bool MemImage::copyPixelsFrom(const MemImage& other)
{
    // memcpy must not be given overlapping ranges.
    if (&other == this)
        return true;
    if (pixelTypeSize(type()) != pixelTypeSize(other.type()) || data() == nullptr ||
        !(descriptor().dimensions() == other.descriptor().dimensions()) || channels() != other.channels() ||
        byteSize() != other.byteSize())
        return false;
    // Same memory element type is required, not the same code: HFLOAT and FLOAT are both float in memory.
    const bool sameElements = type() == other.type() || ((type() == FLOAT || type() == HFLOAT) &&
                                                         (other.type() == FLOAT || other.type() == HFLOAT));
    // A 4-byte integer image would pass the size test against a float image but is refused here.
    if (!sameElements)
        return false;
    std::memcpy(data(), other.data(), byteSize());
    return true;
}

} // namespace Ravelith
