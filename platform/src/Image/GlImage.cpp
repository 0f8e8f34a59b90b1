/*
 * Implements an image whose pixels live in a MemImage, cloned on the way in and out.
 */
#include <Ravelith/Image/GlImage.h>

#include <cstring>

namespace Ravelith {

GlImage::GlImage(const ImageDescriptor& descriptor, int /*level*/, const void* data)
    : Image(descriptor)
    , m_texture(MemImage::zeros(descriptor))
{
    // Taken back from the allocated image so that both descriptors agree.
    m_descriptor = m_texture->descriptor();
    // data must hold at least byteSize() bytes; null keeps the initial pixels.
    if (data)
        std::memcpy(m_texture->data(), data, m_texture->byteSize());
}

GlImage::GlImage(PixelType type, int width, int height, int slices, int channels, int level, const void* data)
    : GlImage(ImageDescriptor(type, width, height, slices, channels), level, data)
{
}

GlImage::GlImage(const MemImage& image) : Image(image.descriptor()), m_texture(image.clone()) {}

GlImage::GlImage(const GlImage& other) : Image(other), m_texture(other.m_texture->clone()) {}

GlImage::~GlImage() = default;

std::unique_ptr<MemImage> GlImage::download() const
{
    auto image = m_texture->clone();
    // The geometry comes from this object's own descriptor, which may have changed since the
    // pixels were stored.
    image->setGeometryFrom(m_descriptor);
    return image;
}

void GlImage::upload(const MemImage& image)
{
    m_texture = image.clone();
    m_descriptor = image.descriptor();
}

} // namespace Ravelith
