// A point-wise expression over a 256^3 float volume against a plain copy of the same bytes.
#include <RavelithML/imagemath/ImageExpressions.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ImageMath;

namespace {

constexpr int N = 256;

struct Volumes
{
    Volumes()
        : in(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, N, N, N, 1)))
        , out(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, N, N, N, 1)))
    {
        auto* p = TypedImage<float>::cast(in->mem())->pointer();
        for (size_t i = 0; i < size_t(N) * N * N; ++i)
            p[i] = float(i % 1000) * 0.5f;
        std::memset(out->mem()->data(), 0, out->mem()->byteSize());
    }
    std::shared_ptr<SharedImage> in;
    std::shared_ptr<SharedImage> out;
};

Volumes& volumes()
{
    static Volumes v;
    return v;
}

void BM_Memcpy(benchmark::State& state)
{
    auto& v = volumes();
    const void* src = v.in->mem()->data();
    void* dst = v.out->mem()->data();
    const size_t bytes = v.in->mem()->byteSize();
    for (auto _ : state)
    {
        std::memcpy(dst, src, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_PointwiseExpression(benchmark::State& state)
{
    auto& v = volumes();
    Array<SharedImage> in(*v.in), out(*v.out);
    for (auto _ : state)
    {
        out = (in * 2.0 - 3.0).clamp(0, 500.0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(v.in->mem()->byteSize()));
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointwiseExpression)->Unit(benchmark::kMillisecond)->UseRealTime();
