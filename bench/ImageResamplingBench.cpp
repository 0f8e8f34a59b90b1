#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "BenchRatios.h"

#include <benchmark/benchmark.h>

using namespace Ravelith;

namespace {

std::unique_ptr<SharedImageSet> volume(int size, int channels)
{
    ImageDescriptor d(PixelTypes::FLOAT, Eigen::Vector3i(size, size, size), channels);
    std::shared_ptr<TypedImage<float>> image = TypedImage<float>::create(d);
    for (size_t i = 0; i < d.numElements(); ++i)
        image->setValue(i, static_cast<float>(i % 251));
    return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(image));
}

/// Upsamples a volume by 1.5 along each axis (args: input edge length, interpolation mode).
void BM_ResampleToSpacing(benchmark::State& state)
{
    const auto set = volume(static_cast<int>(state.range(0)), 1);
    ImageResamplingAlgorithm algorithm(set.get());
    algorithm.p_interpolationMode = static_cast<int>(state.range(1));
    algorithm.p_preserveExtent = true;
    algorithm.setTargetSpacing(Eigen::Vector3d::Constant(1.0 / 1.5));
    for (auto _ : state)
    {
        algorithm.compute();
        benchmark::DoNotOptimize(algorithm.takeOutput());
    }
}
BENCHMARK(BM_ResampleToSpacing)->Args({64, 0})->Args({64, 1})->Args({128, 1})->Unit(benchmark::kMillisecond);

/// Halves a volume with averaging over the covered pixels.
void BM_ReduceAveraging(benchmark::State& state)
{
    const auto set = volume(static_cast<int>(state.range(0)), 3);
    ImageResamplingAlgorithm algorithm(set.get());
    algorithm.p_reductionMode = ImageResamplingAlgorithm::Average;
    const int half = static_cast<int>(state.range(0) / 2);
    algorithm.setTargetDimensions(Eigen::Vector3i(half, half, half));
    for (auto _ : state)
    {
        algorithm.compute();
        benchmark::DoNotOptimize(algorithm.takeOutput());
    }
}
BENCHMARK(BM_ReduceAveraging)->Arg(128)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // No pair to compare: the times with and without the load, on all the machine's threads as before.
    return BenchRatios::runAndPrintRatios(argc, argv, omp_get_max_threads(), {});
}
