#include <Ravelith/Image/ImageProcessing.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Ravelith::ImageProcessing {

namespace {

template <typename T>
void toRealValues(const T* in, float* out, std::int64_t n, double shift, double scale)
{
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(static_cast<double>(in[i]) / scale - shift);
}

} // namespace

std::unique_ptr<TypedImage<float>> createFloat(const MemImage& image, Normalization normalization)
{
    if (normalization != RealValues)
        throw std::invalid_argument("createFloat: unsupported normalization " +
                                    std::to_string(static_cast<int>(normalization)));
    const ImageDescriptor& d = image.descriptor();
    ImageDescriptor out(PixelTypes::FLOAT, d.dimensions(), d.channels());
    out.setSpacing(d.spacing(), d.isMetric());
    auto result = TypedImage<float>::create(out);
    const auto n = static_cast<std::int64_t>(d.numElements());
    Utils::dispatchPixelType(
        static_cast<int>(d.pixelType()),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            toRealValues(static_cast<const T*>(image.data()), result->pointer(), n, d.shift(), d.scale());
        },
        [&] {
            throw std::invalid_argument("createFloat: unsupported pixel type " +
                                        std::to_string(static_cast<int>(d.pixelType())));
        });
    return result;
}

} // namespace Ravelith::ImageProcessing
