#pragma once

#include <cstdint>
#include <memory>

namespace Ravelith {

class Image;
template <typename T>
class TypedImage;

/// Which pixels of an image count. A mask renders, for a given image, an 8-bit single-channel image of the
/// same width, height and slices: 255 where the pixel counts, 0 where it is masked out.
class Mask
{
public:
    virtual ~Mask();
    /// Null when the mask cannot be rendered for this image (the reason is logged).
    virtual std::unique_ptr<TypedImage<uint8_t>> createMaskImage(const Image& image) const = 0;
    virtual std::unique_ptr<Mask> clone() const = 0;
    /// Whether the pixel at the linear pixel index counts; only meaningful for the image the mask was made for.
    virtual bool maskContains(const Image& image, size_t pixelIndex) const;
};

} // namespace Ravelith
