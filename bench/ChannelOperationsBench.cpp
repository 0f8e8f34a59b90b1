// The arg-max, softmax, one-hot and centre-box operations on a 128^3 volume with 8 threads, against a plain
// OpenMP loop that scales every value of the same 4-channel float volume in place, in the same run.
// After the runs the ratios operation / plain loop are printed (of the medians with --benchmark_repetitions=N).
#include <RavelithML/operations/activations/SoftmaxOperation.h>
#include <RavelithML/operations/channels/AddCenterBoxOperation.h>
#include <RavelithML/operations/channels/ArgMaxOperation.h>
#include <RavelithML/operations/channels/OneHotOperation.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "BenchRatios.h"

#include <cstdint>
#include <memory>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

constexpr int N = 128;
constexpr int Threads = 8;
constexpr std::int64_t Pixels = std::int64_t(N) * N * N;

template <typename T>
std::shared_ptr<SharedImageSet> volume(int channels, int modulo)
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType(Utils::pixelTypeId<T>()), N, N, N, channels));
    T* p = TypedImage<T>::cast(image->mem())->pointer();
    const std::int64_t count = Pixels * channels;
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i)
        p[i] = T((i * 7) % modulo);
    return std::make_shared<SharedImageSet>(image);
}

void setBytes(benchmark::State& state, int channels)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Pixels * channels * std::int64_t(sizeof(float)));
}

void Plain_ScaleFourChannels(benchmark::State& state)
{
    auto set = volume<float>(4, 1000);
    float* p = TypedImage<float>::cast(set->mem(0))->pointer();
    const std::int64_t count = Pixels * 4;
    bool up = true;
    for (auto _ : state)
    {
        const float factor = up ? 2.f : 0.5f;
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < count; ++i)
            p[i] *= factor;
        up = !up;
        benchmark::ClobberMemory();
    }
    setBytes(state, 4);
}

void Operation_ArgMaxFourChannels(benchmark::State& state)
{
    auto set = volume<float>(4, 1000);
    ArgMaxOperation op;
    for (auto _ : state)
        benchmark::DoNotOptimize(op.processImages(set));
    setBytes(state, 4);
}

void Operation_SoftmaxFourChannels(benchmark::State& state)
{
    auto set = volume<float>(4, 10);
    SoftmaxOperation op;
    op.setComputingDevice(ComputingDevice::ForceCPU);
    for (auto _ : state)
    {
        op.processImages(set);
        benchmark::ClobberMemory();
    }
    setBytes(state, 4);
}

void Operation_OneHotFourChannels(benchmark::State& state)
{
    auto set = volume<std::uint8_t>(1, 4);
    set->setModality(Data::LABEL);
    OneHotOperation op(4, true, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(op.processImages(set));
    setBytes(state, 4);
}

void Operation_AddCenterBoxOneChannel(benchmark::State& state)
{
    auto set = volume<float>(1, 1000);
    AddCenterBoxOperation op;
    op.p_boxHalfWidth = N / 4;
    for (auto _ : state)
        benchmark::DoNotOptimize(op.processImages(set));
    setBytes(state, 2);
}

} // namespace

BENCHMARK(Plain_ScaleFourChannels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_ArgMaxFourChannels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_SoftmaxFourChannels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_OneHotFourChannels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_AddCenterBoxOneChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {
                                              {"Operation_ArgMaxFourChannels", "Plain_ScaleFourChannels", 3.0},
                                              {"Operation_SoftmaxFourChannels", "Plain_ScaleFourChannels", 6.0},
                                              {"Operation_OneHotFourChannels", "Plain_ScaleFourChannels", 4.0},
                                              {"Operation_AddCenterBoxOneChannel", "Plain_ScaleFourChannels", 4.0},
                                          });
}
