#pragma once

#include <Ravelith/Image/Mask.h>

namespace Ravelith {

/// Masks out the pixels whose stored value (in every channel) equals the masked value.
class IntensityMask : public Mask
{
public:
    /// For the image (which may be null: the mask is then rendered for whatever image it is given), with
    /// the stored value to mask out.
    explicit IntensityMask(const Image* image = nullptr, double maskedValue = 0.0);
    ~IntensityMask() override;

    double maskedValue() const { return m_maskedValue; }
    void setMaskedValue(double value) { m_maskedValue = value; }
    const Image* image() const { return m_image; }

    /// Null with an error when the image has no pixels in memory.
    std::unique_ptr<TypedImage<uint8_t>> createMaskImage(const Image& image) const override;
    std::unique_ptr<Mask> clone() const override;
    bool maskContains(const Image& image, size_t pixelIndex) const override;

private:
    const Image* m_image;
    double m_maskedValue;
};

} // namespace Ravelith
