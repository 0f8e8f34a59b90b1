// The distance transform and the box filter of the training-data generator on a 256^3 volume, each against a
// hand-written separable pass over a volume of the same size: a 3-tap mean along x, then y, then z, in parallel
// over lines. After the runs the ratios are printed (of the medians with --benchmark_repetitions=N).
#include <Ravelith/Algorithm/DistanceTransformAlgorithm.h>
#include <Ravelith/Image/Filters.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "BenchRatios.h"
#include "BenchVolume.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Ravelith;
using namespace BenchVolume;

namespace {

/// One pass of the reference across rows: every row of src becomes, in dst, the mean of itself and the rows
/// `stride` before and after it (clamped), row r being at position (r / period) % N along the axis.
void meanAcrossRows(const float* src, float* dst, std::int64_t stride, std::int64_t period)
{
    constexpr float third = 1.0f / 3.0f;
#pragma omp parallel for schedule(static)
    for (std::int64_t line = 0; line < std::int64_t(N) * N; ++line)
    {
        const std::int64_t position = (line / period) % N;
        const float* in = src + line * N;
        const float* before = in - (position > 0 ? stride : 0);
        const float* after = in + (position < N - 1 ? stride : 0);
        float* out = dst + line * N;
        for (int x = 0; x < N; ++x)
            out[x] = (before[x] + in[x] + after[x]) * third;
    }
}

/// The reference: three passes of a 3-tap mean with clamped edges, x into b, y into c, z back into b.
void Plain_SeparableMean3(benchmark::State& state)
{
    auto volume = filledVolume();
    const float* a = TypedImage<float>::cast(volume->mem())->pointer();
    std::vector<float> b(static_cast<size_t>(Count)), c(static_cast<size_t>(Count));
    constexpr float third = 1.0f / 3.0f;
    for (auto _ : state)
    {
#pragma omp parallel for schedule(static)
        for (std::int64_t line = 0; line < std::int64_t(N) * N; ++line)
        {
            const float* in = a + line * N;
            float* out = b.data() + line * N;
            out[0] = (in[0] + in[0] + in[1]) * third;
            for (int x = 1; x < N - 1; ++x)
                out[x] = (in[x - 1] + in[x] + in[x + 1]) * third;
            out[N - 1] = (in[N - 2] + in[N - 1] + in[N - 1]) * third;
        }
        meanAcrossRows(b.data(), c.data(), N, 1);
        meanAcrossRows(c.data(), b.data(), std::int64_t(N) * N, N);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Filters_BoxFilter3d(benchmark::State& state)
{
    auto volume = filledVolume();
    const float* a = TypedImage<float>::cast(volume->mem())->pointer();
    std::vector<float> b(static_cast<size_t>(Count));
    for (auto _ : state)
    {
        Filters::boxFilter3d(a, b.data(), N, N, N, 5);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

/// A blob: a ball of radius N / 3 with a bump, as the generator's deformed blobs are.
std::unique_ptr<SharedImageSet> blobMask()
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, N, N, N, 1));
    std::uint8_t* p = TypedImage<std::uint8_t>::cast(image->mem())->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
            {
                const int dx = x - N / 2, dy = y - N / 2, dz = z - N / 2;
                const int bx = x - N / 2 - N / 4;
                const bool ball = dx * dx + dy * dy + dz * dz < (N / 3) * (N / 3);
                const bool bump = bx * bx + dy * dy + dz * dz < (N / 8) * (N / 8);
                p[(std::int64_t(z) * N + y) * N + x] = ball || bump ? 1 : 0;
            }
    return std::make_unique<SharedImageSet>(image);
}

void Algorithm_DistanceTransformInner(benchmark::State& state)
{
    auto mask = blobMask();
    DistanceTransformAlgorithm transform(mask.get());
    transform.p_innerDistance = true;
    for (auto _ : state)
    {
        transform.compute();
        benchmark::DoNotOptimize(transform.takeOutput());
    }
    setBytes(state);
}

} // namespace

BENCHMARK(Plain_SeparableMean3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Filters_BoxFilter3d)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Algorithm_DistanceTransformInner)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The transform makes a new image and working buffers on every run, as a host's algorithm does.
    BenchRatios::keepFreedMemoryAsHostsDo();
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Filters_BoxFilter3d", "Plain_SeparableMean3", 1.5},
                                           {"Algorithm_DistanceTransformInner", "Plain_SeparableMean3", 2.5}});
}
