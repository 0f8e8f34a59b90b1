#pragma once

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace RecombinationTesting {

using namespace Ravelith;

/// A memory image of element type T and the size whose elements hold the values in order (or value i + start
/// when the list is empty).
template <typename T>
std::unique_ptr<SharedImage> makeImage(const Eigen::Vector3i& size, int channels = 1,
                                       const std::vector<double>& values = {}, double start = 0.0)
{
    ImageDescriptor d(Utils::imageTypeId<T>(), size, channels);
    auto mem = TypedImage<T>::create(d);
    for (size_t i = 0; i < mem->numElements(); ++i)
        mem->setValue(i, StoreRule::store<T>(values.empty() ? start + double(i) : values[i % values.size()]));
    return std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));
}

/// Element i of the image's memory copy as a double.
inline double valueAt(SharedImage& image, size_t i)
{
    double v = 0;
    Utils::dispatchPixelType(
        static_cast<int>(image.descriptor().pixelType()),
        [&](auto type) {
            using T = typename decltype(type)::type;
            v = static_cast<double>(TypedImage<T>::cast(image.mem())->pointer()[i]);
        },
        [] {});
    return v;
}

inline std::vector<double> values(SharedImage& image)
{
    std::vector<double> out(image.descriptor().numElements());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = valueAt(image, i);
    return out;
}

} // namespace RecombinationTesting
