#include <Ravelith/Algorithm/BakeTransformationAlgorithm.h>
#include <Ravelith/Core/Pose.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace Ravelith;

namespace {

std::shared_ptr<TypedImage<float>> volume(int size)
{
    ImageDescriptor d(PixelTypes::FLOAT, Eigen::Vector3i(size, size, size), 1);
    std::shared_ptr<TypedImage<float>> image = TypedImage<float>::create(d);
    for (size_t i = 0; i < d.numElements(); ++i)
        image->setValue(i, static_cast<float>(i % 251));
    return image;
}

/// The peer: a new image of the same size filled by a plain copy.
void BM_PlainCopy(benchmark::State& state)
{
    const auto image = volume(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        auto copy = MemImage::create(image->descriptor());
        std::memcpy(copy->data(), image->data(), image->byteSize());
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_PlainCopy)->Arg(128)->Unit(benchmark::kMillisecond);

/// A quarter turn about x (rows become slices): every voxel moves.
void BM_CreateRotated(benchmark::State& state)
{
    const auto image = volume(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageProcessing::createRotated(*image, ImageProcessing::X, 90));
}
BENCHMARK(BM_CreateRotated)->Arg(128)->Unit(benchmark::kMillisecond);

/// Mirroring in place along x, the axis of adjacent voxels.
void BM_ComputeFlipped(benchmark::State& state)
{
    const auto image = volume(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        ImageProcessing::computeFlipped(*image, ImageProcessing::X);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComputeFlipped)->Arg(128)->Unit(benchmark::kMillisecond);

/// Baking an oblique rotation with linear interpolation onto the enclosing grid.
void BM_BakeOblique(benchmark::State& state)
{
    SharedImageSet set(std::shared_ptr<MemImage>(volume(static_cast<int>(state.range(0)))));
    set.setMatrix(0, Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 30)));
    BakeTransformationAlgorithm algorithm(&set);
    for (auto _ : state)
    {
        algorithm.compute();
        benchmark::DoNotOptimize(algorithm.takeOutput());
    }
}
BENCHMARK(BM_BakeOblique)->Arg(128)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // No pair to compare: the times with and without the load, on all the machine's threads as before.
    return BenchRatios::runAndPrintRatios(argc, argv, omp_get_max_threads(), {});
}
