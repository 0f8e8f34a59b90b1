#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ImageMathTest {

using namespace Ravelith;

/// A memory image of element type T filled by f(x, y, z, c).
template <typename T>
std::shared_ptr<SharedImage> makeImage(int w, int h, int s, int c, const std::function<double(int, int, int, int)>& f,
                                       PixelType type = PixelType(Utils::pixelTypeId<T>()))
{
    auto img = std::make_shared<SharedImage>(ImageDescriptor(type, w, h, s, c));
    auto* t = TypedImage<T>::cast(img->mem());
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < c; ++k)
                    t->setValue(x, y, z, k, static_cast<T>(f(x, y, z, k)));
    return img;
}

template <typename T>
TypedImage<T>& typed(SharedImage& img)
{
    return *TypedImage<T>::cast(img.mem());
}

template <typename T>
T at(SharedImage& img, int x, int y = 0, int z = 0, int c = 0)
{
    return typed<T>(img).value(x, y, z, c);
}

/// The store rule written plainly: round half away from zero, keep the low bits (values within int64).
template <typename T>
T expectedStore(double v)
{
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(v);
    else
    {
        const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
        return static_cast<T>(static_cast<std::uint64_t>(static_cast<std::int64_t>(r)));
    }
}

/// Two patterns of small values (they fit every pixel type).
inline double fa(int x, int y, int z, int c)
{
    return (x * 7 + y * 3 + z * 11 + c) % 50;
}
inline double fb(int x, int y, int z, int c)
{
    return (x + 2 * y + 5 * z + 3 * c) % 20;
}

inline std::unique_ptr<SharedImageSet> makeSet(const std::vector<std::shared_ptr<SharedImage>>& images)
{
    auto set = std::make_unique<SharedImageSet>();
    for (const auto& img : images)
        set->add(img);
    return set;
}

/// A memory image of a pixel type the CPU does not evaluate (such as 5127), every byte holding fill.
class UnknownTypeImage : public MemImage
{
public:
    explicit UnknownTypeImage(const ImageDescriptor& d, uint8_t fill = 7) : MemImage(d), m_bytes(d.numElements(), fill)
    {
    }
    std::unique_ptr<MemImage> clone() const override { return std::make_unique<UnknownTypeImage>(*this); }
    void* data() override { return m_bytes.data(); }
    const void* data() const override { return m_bytes.data(); }
    double valueAsDouble(size_t i) const override { return m_bytes[i]; }
    std::vector<uint8_t> m_bytes;
};

} // namespace ImageMathTest
