#pragma once

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/StoreRule.h>

#include <stdexcept>
#include <vector>

namespace Ravelith::RealVoxels {

/// The real values (stored / scale − shift) of every element of the image, in storage order.
inline std::vector<double> read(const MemImage& image)
{
    const ImageDescriptor& d = image.descriptor();
    std::vector<double> values(d.numElements());
    Utils::dispatchPixelType(
        d.pixelType(),
        [&](auto type) {
            using T = typename decltype(type)::type;
            const T* data = static_cast<const T*>(image.data());
            const double scale = d.scale(), shift = d.shift();
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<double>(data[i]) / scale - shift;
        },
        [] { throw std::invalid_argument("unsupported pixel type"); });
    return values;
}

/// Stores the real values into the image by its pixel type and intensity mapping (the store rule).
inline void write(MemImage& image, const std::vector<double>& values)
{
    const ImageDescriptor& d = image.descriptor();
    Utils::dispatchPixelType(
        d.pixelType(),
        [&](auto type) {
            using T = typename decltype(type)::type;
            T* data = static_cast<T*>(image.data());
            const double scale = d.scale(), shift = d.shift();
            for (size_t i = 0; i < values.size() && i < d.numElements(); ++i)
                data[i] = StoreRule::store<T>((values[i] + shift) * scale);
        },
        [] { throw std::invalid_argument("unsupported pixel type"); });
}

} // namespace Ravelith::RealVoxels
