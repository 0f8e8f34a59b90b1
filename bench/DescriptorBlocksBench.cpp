// Block-wise descriptors of a 256^3 float volume: padding 16, inner sizes in steps of 32, blocks of up to 128
// voxels (27 blocks of 128^3, whose 96^3 inner parts tile a 288^3 result). The network is a pass-through engine
// that hands the blocks back without touching them, so the run measures preparing the copy, cutting the clamped
// blocks and copying the inner boxes into the result. Measured against a hand-written OpenMP loop making the same
// block copies and box copies.
#include "BenchRatios.h"
#include "BenchVolume.h"

#include <RavelithML/modelalgorithms/DISAFeaturesAlgorithm.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/model/Engine.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <support/TestEngines.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

constexpr int Padding = 16;
constexpr int Block = 128;
constexpr int Inner = Block - 2 * Padding;
constexpr int Blocks = (BenchVolume::N + Inner - 1) / Inner;
constexpr int Result = Blocks * Inner;
constexpr int HalfExcess = (Result + 2 * Padding - BenchVolume::N) / 2;

/// Gives its input field back under its output field, sharing the blocks.
class PassThroughEngine : public Engine
{
public:
    PassThroughEngine() : Engine("passthrough") {}
    DataItem predict(const DataItem& item) override
    {
        DataItem result;
        result.set(engineConfiguration().p_outputFields.value().front(),
                   std::shared_ptr<DataElement>(
                       item.get(engineConfiguration().p_inputFields.value().front())->clone(DataElement::ShallowCopy)));
        return result;
    }
};

struct Descriptors
{
    Descriptors() : input(BenchVolume::filledVolume()), algorithm(input)
    {
        test::registerEngine<PassThroughEngine>("passthrough");
        const std::string path = (folder.path() / "blocks.yaml").string();
        Filesystem::File(path).writeText(
            "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n"
            "    Name: passthrough\n    ModelFile: blocks.bin\nSampling:\n"
            "    padding: 16\n    DimensionDivisor: 32\n    maxPatchSize: 128\n    batchSize: 27\n");
        algorithm.setCustomModel(path);
    }
    ~Descriptors() { getCppEngineFactory()->unregisterType("passthrough"); }

    /// The descriptors of one run; the run must give a 288^3 image.
    std::unique_ptr<SharedImageSet> run()
    {
        algorithm.compute();
        OwningDataList output = algorithm.takeOutput();
        std::unique_ptr<SharedImageSet> result = output.extractFirstImage();
        if (algorithm.status() != Algorithm::Success || !result ||
            result->get(0)->descriptor().dimensions() != Eigen::Vector3i::Constant(Result))
        {
            std::fprintf(stderr, "the block-wise run failed\n");
            std::exit(1);
        }
        return result;
    }

    Filesystem::TemporaryDirectory folder;
    SharedImageSet input;
    DISAFeaturesAlgorithm algorithm;
};

void Descriptors_BlocksAndRecombination(benchmark::State& state)
{
    Descriptors d;
    for (auto _ : state)
        benchmark::DoNotOptimize(d.run());
    BenchVolume::setBytes(state);
}

/// The same copies written out: each block voxel from the clamped source voxel, then each block's inner box into
/// the result.
void HandWritten_BlockCopies(benchmark::State& state)
{
    const auto image = BenchVolume::filledVolume();
    const float* source = TypedImage<float>::cast(image->mem())->pointer();
    constexpr int N = BenchVolume::N;
    // The buffers are made and touched once: the loop measures the copies alone.
    std::vector<std::unique_ptr<float[]>> blocks;
    for (int b = 0; b < Blocks * Blocks * Blocks; ++b)
        blocks.push_back(std::make_unique<float[]>(std::size_t(Block) * Block * Block));
    auto result = std::make_unique<float[]>(std::size_t(Result) * Result * Result);
    for (auto _ : state)
    {
        for (int b = 0; b < Blocks * Blocks * Blocks; ++b)
        {
            const int ox = (b % Blocks) * Inner - HalfExcess, oy = (b / Blocks % Blocks) * Inner - HalfExcess,
                      oz = (b / Blocks / Blocks) * Inner - HalfExcess;
            float* block = blocks[std::size_t(b)].get();
#pragma omp parallel for schedule(static)
            for (int z = 0; z < Block; ++z)
            {
                const std::int64_t iz = std::clamp(oz + z, 0, N - 1);
                float* q = block + std::int64_t(z) * Block * Block;
                for (int y = 0; y < Block; ++y)
                {
                    const float* row = source + (iz * N + std::clamp(oy + y, 0, N - 1)) * N;
                    for (int x = 0; x < Block; ++x)
                        *q++ = row[std::clamp(ox + x, 0, N - 1)];
                }
            }
        }
        for (int b = 0; b < Blocks * Blocks * Blocks; ++b)
        {
            const int dx = (b % Blocks) * Inner, dy = (b / Blocks % Blocks) * Inner, dz = (b / Blocks / Blocks) * Inner;
            const float* block = blocks[std::size_t(b)].get();
#pragma omp parallel for schedule(static)
            for (int z = 0; z < Inner; ++z)
                for (int y = 0; y < Inner; ++y)
                    std::copy_n(block + ((std::int64_t(z) + Padding) * Block + y + Padding) * Block + Padding, Inner,
                                result.get() + ((std::int64_t(dz) + z) * Result + dy + y) * Result + dx);
        }
        benchmark::DoNotOptimize(result.get());
        benchmark::DoNotOptimize(blocks.data());
    }
    BenchVolume::setBytes(state);
}

} // namespace

BENCHMARK(Descriptors_BlocksAndRecombination)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HandWritten_BlockCopies)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, BenchVolume::Threads,
                                          {{"Descriptors_BlocksAndRecombination", "HandWritten_BlockCopies", 1.5}});
}
