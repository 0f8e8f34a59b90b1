#pragma once

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <memory>
#include <type_traits>

namespace TestImages {

/// A memory image whose element i holds start + i (as the pixel type holds it: an integer type wraps around).
inline std::shared_ptr<Ravelith::MemImage> image(const Ravelith::ImageDescriptor& descriptor, double start = 0.0)
{
    std::shared_ptr<Ravelith::MemImage> result = Ravelith::MemImage::zeros(descriptor);
    Ravelith::Utils::dispatchPixelType(
        descriptor.pixelType(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            T* values = static_cast<T*>(result->data());
            // An integer type keeps the low bits of the value: a number outside its range, converted from double
            // directly, would be undefined.
            for (size_t i = 0; i < descriptor.numElements(); ++i)
                if constexpr (std::is_integral_v<T>)
                    values[i] = static_cast<T>(static_cast<long long>(start + static_cast<double>(i)));
                else
                    values[i] = static_cast<T>(start + static_cast<double>(i));
        },
        [] {});
    return result;
}

/// A set of frames of width × height × slices with the channels and pixel type; frame f starts at 100 f.
inline std::shared_ptr<Ravelith::SharedImageSet> set(int frames, int width, int height = 1, int slices = 1,
                                                     int channels = 1,
                                                     Ravelith::PixelType type = Ravelith::PixelTypes::FLOAT)
{
    auto result = std::make_shared<Ravelith::SharedImageSet>();
    for (int f = 0; f < frames; ++f)
        result->add(image(Ravelith::ImageDescriptor(type, width, height, slices, channels), 100.0 * f));
    return result;
}

} // namespace TestImages
