#pragma once

#include <Ravelith/Image/Mask.h>

#include <cstdint>
#include <memory>

namespace Ravelith {

/// A mask given by its own 8-bit image: nonzero pixels count.
class ExplicitMask : public Mask
{
public:
    /// Over the mask image (shared). Throws std::invalid_argument for null.
    explicit ExplicitMask(std::shared_ptr<TypedImage<uint8_t>> maskImage);
    /// An all-counting mask of the sizes.
    ExplicitMask(int width, int height, int slices);
    ~ExplicitMask() override;

    /// The rendered form of any mask for the image; null when it cannot be rendered.
    static std::unique_ptr<ExplicitMask> convert(const Mask& mask, const Image& image);

    const TypedImage<uint8_t>* maskImage() const { return m_mask.get(); }
    TypedImage<uint8_t>* maskImage() { return m_mask.get(); }

    /// A copy of the mask image (nonzero becomes 255); null with an error when the sizes differ from the image's.
    std::unique_ptr<TypedImage<uint8_t>> createMaskImage(const Image& image) const override;
    std::unique_ptr<Mask> clone() const override;
    bool maskContains(const Image& image, size_t pixelIndex) const override;

private:
    std::shared_ptr<TypedImage<uint8_t>> m_mask;
};

} // namespace Ravelith
