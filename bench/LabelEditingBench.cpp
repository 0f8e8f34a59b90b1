// Label-map editing algorithms on a 256^3 unsigned 8-bit label map, against a plain parallel pass over it.
#include <Ravelith/Algorithm/CropLabelMapAlgorithm.h>
#include <Ravelith/Algorithm/MorphologicalOperationsAlgorithm.h>
#include <Ravelith/Algorithm/ReplaceValuesAlgorithm.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "BenchRatios.h"

#include <cstdint>

using namespace Ravelith;

namespace {

constexpr int N = 256;
constexpr int Threads = 8;
// 256^3 = 16777216 voxels. With one byte per voxel this is also the size in bytes, which is why
// setBytes has no sizeof factor.
constexpr std::int64_t Count = std::int64_t(N) * N * N;

/// A label map with a ball of label 1 and a slab of label 2.
std::shared_ptr<SharedImageSet> labelSet()
{
    std::shared_ptr<TypedImage<uint8_t>> image = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelTypes::UBYTE, N, N,
                                                                                            N));
    uint8_t* p = static_cast<uint8_t*>(image->data());
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
            {
                const int dx = x - N / 2, dy = y - N / 2, dz = z - N / 2;
                // The ball has radius 64 around voxel 128 and the comparison is strict, so along
                // each axis through the centre it covers 65 to 191.
                uint8_t v = dx * dx + dy * dy + dz * dz < (N / 4) * (N / 4) ? 1 : 0;
                // Strict limits give the slab slices 33 to 63. The ball begins at slice 65, so the
                // slab overwrites none of it and slice 64 stays background.
                if (z > N / 8 && z < N / 4)
                    v = 2;
                p[(std::int64_t(z) * N + y) * N + x] = v;
            }
    auto set = std::make_shared<SharedImageSet>(std::shared_ptr<MemImage>(image));
    set->setModality(Data::LABEL);
    return set;
}

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Count);
}

/// The peer: one parallel pass that swaps two values in place.
void Plain_SwapValuesInPlace(benchmark::State& state)
{
    auto set = labelSet();
    uint8_t* p = static_cast<uint8_t*>(set->mem(0)->data());
    // Two passes restore the original labels, so repeated in-place passes keep meeting the same
    // mix of values and each does the same amount of work.
    for (auto _ : state)
    {
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < Count; ++i)
            p[i] = p[i] == 1 ? 2 : p[i] == 2 ? 1 : p[i];
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

// Swaps the same two labels as Plain_SwapValuesInPlace, so the two benchmarks can be compared
// directly.
void Algorithm_ReplaceValuesInPlace(benchmark::State& state)
{
    auto set = labelSet();
    ReplaceValuesAlgorithm algorithm(set.get());
    algorithm.setReplaceValues({1, 2}, {2, 1});
    for (auto _ : state)
    {
        algorithm.compute();
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

// Shared body of the dilation and closing benchmarks. Both distance and mode are plain ints, so
// passing them in the wrong order would still compile.
void morphology(benchmark::State& state, int distance, int mode)
{
    // The algorithm receives a raw pointer, so the set is declared first and thereby destroyed
    // after it.
    auto set = labelSet();
    MorphologicalOperationsAlgorithm algorithm(set.get());
    algorithm.setDistance(distance);
    algorithm.setOperationMode(mode);
    algorithm.setOpSize(1);
    for (auto _ : state)
    {
        algorithm.compute();
        // Taking the output belongs to the timed pass, and every pass starts from the same
        // unchanged label set handed to the algorithm.
        benchmark::DoNotOptimize(algorithm.takeOutput());
    }
    setBytes(state);
}

void Algorithm_DilationL1(benchmark::State& state)
{
    morphology(state, MorphologicalOperationsAlgorithm::L1, MorphologicalOperationsAlgorithm::Dilation);
}

void Algorithm_DilationLInf(benchmark::State& state)
{
    morphology(state, MorphologicalOperationsAlgorithm::LInf, MorphologicalOperationsAlgorithm::Dilation);
}

// A closing is a dilation followed by an erosion, so it has more to do than Algorithm_DilationL1
// at the same distance and size.
void Algorithm_ClosingL1(benchmark::State& state)
{
    morphology(state, MorphologicalOperationsAlgorithm::L1, MorphologicalOperationsAlgorithm::Closing);
}

void Algorithm_CropLabelMap(benchmark::State& state)
{
    auto set = labelSet();
    CropLabelMapAlgorithm algorithm(set.get());
    // Only the ball is listed, not the slab. It leaves at least 64 voxels free on every side, so a
    // small margin does not meet the volume's border.
    algorithm.p_labelValues.setValue({1});
    algorithm.p_margin.setValue(2);
    for (auto _ : state)
    {
        algorithm.compute();
        benchmark::DoNotOptimize(algorithm.takeOutput());
    }
    // Throughput counts the whole input volume, whatever the size of the cropped result.
    setBytes(state);
}

} // namespace

// These names are repeated as strings in main and have to stay in step with them.
BENCHMARK(Plain_SwapValuesInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Algorithm_ReplaceValuesInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Algorithm_DilationL1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Algorithm_DilationLInf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Algorithm_ClosingL1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Algorithm_CropLabelMap)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // All the ratios share the plain swap as their denominator, so it has to be part of the run
    // for them to be formed.
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Algorithm_ReplaceValuesInPlace", "Plain_SwapValuesInPlace", 2.0},
                                           {"Algorithm_DilationL1", "Plain_SwapValuesInPlace", 10.0},
                                           {"Algorithm_DilationLInf", "Plain_SwapValuesInPlace", 15.0},
                                           {"Algorithm_ClosingL1", "Plain_SwapValuesInPlace", 20.0},
                                           {"Algorithm_CropLabelMap", "Plain_SwapValuesInPlace", 3.0}});
}
