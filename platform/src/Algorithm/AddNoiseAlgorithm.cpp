#include <Ravelith/Algorithm/AddNoiseAlgorithm.h>
#include <Ravelith/Image/ExprKernels.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Ravelith/Core/Random.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

namespace Ravelith {

AddNoiseAlgorithm::AddNoiseAlgorithm(SharedImageSet* input) : m_input(input) {}

AddNoiseAlgorithm::~AddNoiseAlgorithm() = default;

namespace {

/// The element type memory holds for a pixel type (float for half floats); 0 when there is none.
int memoryElementCode(PixelType type)
{
    int code = 0;
    Utils::dispatchPixelType(
        static_cast<int>(type), [&](auto tag) { code = PixelTypeList::codeOf<typename decltype(tag)::type>(); }, [] {});
    return code;
}

/// Adds noise to n real values drawn from the engine, in order.
void addNoise(double* values, std::int64_t n, int type, double intensity, Random::Pcg64Engine& engine)
{
    switch (type)
    {
        case AddNoiseAlgorithm::Gaussian:
            for (std::int64_t j = 0; j < n; ++j)
                values[j] += std::normal_distribution<double>(0.0, intensity)(engine);
            break;
        case AddNoiseAlgorithm::Uniform:
            for (std::int64_t j = 0; j < n; ++j)
                values[j] += std::uniform_real_distribution<double>(-intensity, intensity)(engine);
            break;
        default:
            for (std::int64_t j = 0; j < n; ++j)
            {
                const double sigma = intensity * std::sqrt(std::abs(values[j]));
                const double u = std::normal_distribution<double>(0.0, 1.0)(engine);
                values[j] += std::isfinite(sigma) ? sigma * u : 0.0;
            }
            break;
    }
}

/// Stores n real values into elements first to first + n - 1 by the store rule, integer elements saturated: a
/// stored value beyond the element type's range becomes the nearest end of it instead of wrapping around. Float
/// elements are stored as the engine stores them.
void storeSaturated(void* data, int code, std::int64_t first, std::int64_t n, double* values, const ImageDescriptor& d)
{
    using namespace ImageMath::internal;
    Utils::dispatchPixelType(
        code,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            if constexpr (std::is_integral_v<T>)
            {
                // Whole numbers at both ends: rounding a clamped value keeps it in the range.
                constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
                constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
                const double shift = d.shift(), scale = d.scale();
                for (std::int64_t j = 0; j < n; ++j)
                {
                    const double stored = (values[j] + shift) * scale;
                    values[j] = std::isnan(stored) ? stored : std::clamp(stored, lo, hi);
                }
                storeElements(data, code, first, n, values, StoreMap{});
            }
            else
                storeElements(data, code, first, n, values, StoreMap::of(d, false));
        },
        [] {});
}

} // namespace

void AddNoiseAlgorithm::compute()
{
    m_output.reset();
    if (!m_input)
    {
        setStatus(IncompleteInput);
        return;
    }
    const int type = p_noiseType.value();
    const double intensity = p_intensity.value();
    if (type < Gaussian || type > Shot || !std::isfinite(intensity) || intensity < 0)
    {
        setStatus(Unsupported);
        return;
    }
    for (int i = 0; i < m_input->size(); ++i)
        if (memoryElementCode(m_input->get(i)->descriptor().pixelType()) == 0)
        {
            setStatus(Unsupported);
            return;
        }

    std::unique_ptr<SharedImageSet> output = m_input->clone();
    const auto seed = static_cast<std::uint64_t>(static_cast<std::uint32_t>(p_randomSeed.value()));
    for (int i = 0; i < output->size(); ++i)
    {
        SharedImage& image = *output->get(i);
        MemImage* mem = image.mem();
        if (!mem)
            continue;
        const ImageDescriptor& d = mem->descriptor();
        const int code = memoryElementCode(d.pixelType());
        const ImageMath::internal::ReadMap read = ImageMath::internal::ReadMap::of(d, false);
        const std::int64_t perSlice = std::int64_t(d.width()) * d.height() * d.channels();
        const int slices = d.slices();
        void* data = mem->data();
        // Every slice draws from its own stream, so the result does not depend on how slices meet threads.
#pragma omp parallel num_threads(slices <= 8 ? 1 : omp_get_max_threads())
        {
            std::vector<double> values(static_cast<size_t>(perSlice));
#pragma omp for schedule(static)
            for (int z = 0; z < slices; ++z)
            {
                Random::Pcg64Engine engine(seed, (std::uint64_t(i) << 32) | std::uint64_t(z));
                const std::int64_t first = std::int64_t(z) * perSlice;
                ImageMath::internal::loadElements(data, code, first, perSlice, read, values.data());
                addNoise(values.data(), perSlice, type, intensity, engine);
                storeSaturated(data, code, first, perSlice, values.data(), d);
            }
        }
        image.setDirtyMem();
    }
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList AddNoiseAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith
