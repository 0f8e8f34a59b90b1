// The noise leaf on one 256^3 float volume with 8 threads, against a plain OpenMP loop computing the same
// values (the same hash and Box-Muller step) into the same memory, in the same run; and the label-to-image
// synthesis of a four-label uint8 volume against four such plain passes.
// After the runs the ratios are printed (of the medians with --benchmark_repetitions=N).
#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/imagemath/Noise.h>
#include <RavelithML/operations/synthesis/RandomImageFromLabelOperation.h>

#include <Ravelith/Image/SharedImageSet.h>

#include "BenchRatios.h"
#include "OperationBenchReference.h"

#include <cstdint>
#include <memory>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace Ravelith::ML;

using namespace BenchVolume;

namespace {

/// Gaussian noise of the volume's counters written by a plain loop over the slices.
void plainGaussian(float* p, std::uint32_t seedHash)
{
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
            {
                const std::int64_t i = (std::int64_t(z) * N + y) * N + x;
                const std::uint32_t g = 2u * std::uint32_t(i);
                p[i] = internal::NoiseImpl::value(NoiseType::Gaussian, 0.f, 1.f, seedHash, g);
            }
}

void Plain_GaussianLoop(benchmark::State& state)
{
    auto image = filledVolume();
    float* p = TypedImage<float>::cast(image->mem())->pointer();
    int seed = 0;
    for (auto _ : state)
    {
        plainGaussian(p, internal::pcgHash(std::uint32_t(seed++)));
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Engine_GaussianNoise(benchmark::State& state)
{
    auto set = volumeSet();
    Array<SharedImageSet> x(*set);
    int seed = 0;
    for (auto _ : state)
    {
        x = makeNoise(*set, NoiseType::Gaussian, 0.f, 1.f, seed++);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

std::shared_ptr<SharedImageSet> labelVolume()
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, N, N, N, 1));
    unsigned char* p = TypedImage<unsigned char>::cast(image->mem())->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (std::int64_t i = 0; i < Count; ++i)
        p[i] = static_cast<unsigned char>((i / N) % 4);
    return std::make_shared<SharedImageSet>(image);
}

void Plain_FourGaussianPasses(benchmark::State& state)
{
    auto image = filledVolume();
    float* p = TypedImage<float>::cast(image->mem())->pointer();
    int seed = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < 4; ++k)
            plainGaussian(p, internal::pcgHash(std::uint32_t(seed++)));
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Operation_RandomImageFromLabelFourLabels(benchmark::State& state)
{
    auto labels = labelVolume();
    RandomImageFromLabelOperation op;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(op.processImages(labels));
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

} // namespace

BENCHMARK(Plain_GaussianLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_GaussianNoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Plain_FourGaussianPasses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_RandomImageFromLabelFourLabels)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Engine_GaussianNoise", "Plain_GaussianLoop", 1.5},
                                           {"Operation_RandomImageFromLabelFourLabels", "Plain_FourGaussianPasses",
                                            2.0}});
}
