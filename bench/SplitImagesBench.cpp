// Recombining the tile predictions of the image-splitting algorithm, against a plain loop that writes the same
// tiles into a frame of the same size.
#include "BenchRatios.h"

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/SplitImagesAlgorithm.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <memory>

using namespace Ravelith;

namespace {

// Times putting 64-voxel tiles back into a 128-voxel cubic float frame in three ways: a plain copy
// loop, and the algorithm's recombination without and with weighting. Each benchmark first builds
// its own Split, which fills a frame and cuts it into tiles, so the splitting stays outside the
// timed loop. The same algorithm object must serve both steps, as it holds the placement of the
// tiles it cut. Main sets both recombinations against the one plain loop.
constexpr int kSize = 128;
constexpr int kTile = 64;

struct Split
{
    Split(bool weighted)
    {
        std::shared_ptr<MemImage> image = MemImage::create(ImageDescriptor(PixelTypes::FLOAT, kSize, kSize, kSize));
        auto* data = static_cast<float*>(image->data());
        for (size_t i = 0; i < image->numElements(); ++i)
            data[i] = static_cast<float>(i % 251);
        frame.add(image);
        // The parameters and the input have to be set before execute, which cuts the tiles with
        // them.
        algorithm.p_maxSize.setValue(Eigen::Vector3i::Constant(kTile));
        algorithm.p_weighted.setValue(weighted);
        algorithm.setInput(&frame);
        tiles = AlgorithmUtils::execute(algorithm).extractFirstImage();
    }
    // Declared before the algorithm, which is given its address, so the frame is destroyed after
    // it.
    SharedImageSet frame;
    SplitImagesAlgorithm algorithm;
    std::unique_ptr<SharedImageSet> tiles;
};

/// The peer: every tile copied row by row into a new frame.
void BM_PlainTilePlacement(benchmark::State& state)
{
    Split split(false);
    for (auto _ : state)
    {
        // Created inside the loop, so the time includes allocating the frame.
        auto canvas = MemImage::create(split.frame.mem(0)->descriptor());
        auto* out = static_cast<float*>(canvas->data());
        for (int t = 0; t < split.tiles->size(); ++t)
        {
            // Entry t of the algorithm's list gives offset and size of tile image t; the two must
            // stay in the same order.
            const auto& tile = split.algorithm.tiles()[static_cast<size_t>(t)];
            const auto* in = static_cast<const float*>(split.tiles->mem(t)->data());
            // Where tiles overlap, the later one overwrites. For a 64-wide tile at offset (64, 0,
            // 0), voxel (1, 2, 0) goes from in[129] to out[321].
            for (int z = 0; z < tile.size.z(); ++z)
                for (int y = 0; y < tile.size.y(); ++y)
                    for (int x = 0; x < tile.size.x(); ++x)
                        out[(static_cast<size_t>(tile.offset.z() + z) * kSize + tile.offset.y() + y) * kSize +
                            tile.offset.x() + x] = in[(static_cast<size_t>(z) * tile.size.y() + y) * tile.size.x() + x];
        }
        benchmark::DoNotOptimize(canvas);
    }
}
BENCHMARK(BM_PlainTilePlacement)->Unit(benchmark::kMillisecond)->UseRealTime();

void recombine(benchmark::State& state, bool weighted)
{
    Split split(weighted);
    const ImageDescriptorWorld frame = split.frame.get(0)->descriptorWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(split.algorithm.recombineImages(*split.tiles, frame));
}
void BM_Recombine(benchmark::State& state)
{
    recombine(state, false);
}
BENCHMARK(BM_Recombine)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RecombineWeighted(benchmark::State& state)
{
    recombine(state, true);
}
BENCHMARK(BM_RecombineWeighted)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Accumulation, averaging and the centred cut-out make three passes over the frame.
    return BenchRatios::runAndPrintRatios(argc, argv, 2,
                                          {{"BM_Recombine", "BM_PlainTilePlacement", 6.0},
                                           {"BM_RecombineWeighted", "BM_PlainTilePlacement", 6.0}});
}
