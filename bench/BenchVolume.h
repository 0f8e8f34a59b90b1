#pragma once

// The volume the benchmarks work on: 256^3 float values, filled with 8 threads, and the bytes one pass over it
// processes.
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/TypedImage.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace BenchVolume {

constexpr int N = 256;
constexpr int Threads = 8;
constexpr std::int64_t Count = std::int64_t(N) * N * N;

inline std::shared_ptr<Ravelith::SharedImage> filledVolume()
{
    using namespace Ravelith;
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, N, N, N, 1));
    float* p = TypedImage<float>::cast(image->mem())->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (std::int64_t i = 0; i < Count; ++i)
        p[i] = float(i % 1000) * 0.5f;
    return image;
}

/// One pass over the volume per iteration.
inline void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Count * std::int64_t(sizeof(float)));
}

} // namespace BenchVolume
