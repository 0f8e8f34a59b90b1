/*
 * Renders masks for a given image as one-channel byte images, 255 where a pixel is inside the mask
 * and 0 where it is masked out. An explicit mask reads this from stored pixels, an intensity mask
 * from the image's own values. createMaskImage does the whole image, maskContains answers for one
 * pixel, and the two must agree within each class. A null result means the mask could not be
 * rendered.
 */
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/ExplicitMask.h>
#include <Ravelith/Image/IntensityMask.h>
#include <Ravelith/Image/Mask.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/TypedImage.h>

#include <stdexcept>

namespace Ravelith {

namespace {

ImageDescriptor maskDescriptor(const Image& image)
{
    return ImageDescriptor(PixelTypes::UBYTE, image.width(), image.height(), image.slices(), 1);
}

/// The memory image behind an image, also for a GPU image (its texture).
const MemImage* memoryOf(const Image& image)
{
    if (const auto* mem = dynamic_cast<const MemImage*>(&image))
        return mem;
    if (const auto* gl = dynamic_cast<const GlImage*>(&image))
        return &gl->texture();
    // An image of neither kind gives null, which callers must check.
    return nullptr;
}

} // namespace

Mask::~Mask() = default;

// Renders the whole mask to read one element, so the subclasses here override it with a direct
// lookup. The pixel index works as an element index because the rendered mask has one channel.
bool Mask::maskContains(const Image& image, size_t pixelIndex) const
{
    const auto rendered = createMaskImage(image);
    return rendered && pixelIndex < rendered->numElements() && rendered->value(pixelIndex) != 0;
}

ExplicitMask::ExplicitMask(std::shared_ptr<TypedImage<uint8_t>> maskImage) : m_mask(std::move(maskImage))
{
    if (!m_mask)
        throw std::invalid_argument("ExplicitMask needs a mask image");
}

ExplicitMask::ExplicitMask(int width, int height, int slices)
    : m_mask(TypedImage<uint8_t>::create(ImageDescriptor(PixelTypes::UBYTE, width, height, slices, 1)))
{
    // Every pixel starts inside the mask.
    m_mask->fill(255);
}

ExplicitMask::~ExplicitMask() = default;

std::unique_ptr<ExplicitMask> ExplicitMask::convert(const Mask& mask, const Image& image)
{
    auto rendered = mask.createMaskImage(image);
    if (!rendered)
        return nullptr;
    return std::make_unique<ExplicitMask>(std::shared_ptr<TypedImage<uint8_t>>(std::move(rendered)));
}

std::unique_ptr<TypedImage<uint8_t>> ExplicitMask::createMaskImage(const Image& image) const
{
    // The sizes must match exactly, as pixels are paired by index and nothing is resampled.
    if (!(m_mask->descriptor().dimensions() == image.descriptor().dimensions()))
    {
        Log::write(Log::Error, "Mask", "Mask of size {}x{}x{} does not fit an image of size {}x{}x{}", m_mask->width(),
                   m_mask->height(), m_mask->slices(), image.width(), image.height(), image.slices());
        return nullptr;
    }
    auto result = TypedImage<uint8_t>::create(maskDescriptor(image));
    const uint8_t* src = m_mask->pointer();
    uint8_t* dst = result->pointer();
    // The first channel of each mask pixel decides: with 3 channels, pixel 2 reads element 6. Any
    // nonzero value becomes 255.
    const size_t channels = static_cast<size_t>(m_mask->channels());
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(result->numElements());
#pragma omp parallel for schedule(static) if (n > 65536)
    for (std::ptrdiff_t i = 0; i < n; ++i)
        dst[i] = src[static_cast<size_t>(i) * channels] != 0 ? 255 : 0;
    return result;
}

std::unique_ptr<Mask> ExplicitMask::clone() const
{
    // The cloned image comes as a base-class pointer, so ownership is released and retyped; the
    // cast relies on the copy having the same element type.
    return std::make_unique<ExplicitMask>(
        std::shared_ptr<TypedImage<uint8_t>>(static_cast<TypedImage<uint8_t>*>(m_mask->clone().release())));
}

bool ExplicitMask::maskContains(const Image& image, size_t pixelIndex) const
{
    // A size mismatch or an index past the end counts as outside, here without a log entry.
    if (!(m_mask->descriptor().dimensions() == image.descriptor().dimensions()) ||
        pixelIndex >= m_mask->descriptor().numPixels())
        return false;
    return m_mask->value(pixelIndex * static_cast<size_t>(m_mask->channels())) != 0;
}

IntensityMask::IntensityMask(const Image* image, double maskedValue) : m_image(image), m_maskedValue(maskedValue) {}

IntensityMask::~IntensityMask() = default;

std::unique_ptr<TypedImage<uint8_t>> IntensityMask::createMaskImage(const Image& image) const
{
    const MemImage* mem = memoryOf(image);
    if (!mem)
    {
        Log::write(Log::Error, "Mask", "An intensity mask needs the pixels of the image");
        return nullptr;
    }
    auto result = TypedImage<uint8_t>::create(maskDescriptor(image));
    uint8_t* dst = result->pointer();
    const double masked = m_maskedValue;
    // The type is resolved once, outside the loop, so the pixels are read through a plain typed
    // pointer.
    Utils::dispatchPixelType(
        mem->type(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T* src = static_cast<const T*>(mem->data());
            const std::ptrdiff_t pixels = static_cast<std::ptrdiff_t>(mem->descriptor().numPixels());
            const size_t channels = static_cast<size_t>(mem->channels());
#pragma omp parallel for schedule(static) if (pixels > 65536)
            for (std::ptrdiff_t p = 0; p < pixels; ++p)
            {
                // A pixel is masked out when all its channels equal the value: for 0, the pixel
                // (0, 0, 5) stays in. The scan stops at the first channel that differs.
                bool allMasked = true;
                for (size_t c = 0; c < channels && allMasked; ++c)
                    allMasked = static_cast<double>(src[static_cast<size_t>(p) * channels + c]) == masked;
                dst[p] = allMasked ? 0 : 255;
            }
        },
        [] {});
    return result;
}

std::unique_ptr<Mask> IntensityMask::clone() const
{
    return std::make_unique<IntensityMask>(*this);
}

bool IntensityMask::maskContains(const Image& image, size_t pixelIndex) const
{
    const MemImage* mem = memoryOf(image);
    if (!mem || pixelIndex >= mem->descriptor().numPixels())
        return false;
    // Same rule as createMaskImage, turned round: one differing channel puts the pixel inside.
    const size_t channels = static_cast<size_t>(mem->channels());
    for (size_t c = 0; c < channels; ++c)
        if (mem->valueAsDouble(pixelIndex * channels + c) != m_maskedValue)
            return true;
    return false;
}

} // namespace Ravelith
