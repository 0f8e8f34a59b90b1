// One class channel of the foreground-guided upsampling on a 256^3 float volume with 8 threads: the weighted
// threshold into the candidate, the argmax update of the uint8 labels and the running maximum, as the
// operation's trees, against the same three passes as plain OpenMP loops over the same images, in the same run.
// After the runs the ratio trees / plain loops is printed (of the medians with --benchmark_repetitions=N).
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/TypedImage.h>

#include "BenchRatios.h"
#include "BenchVolume.h"

#include <algorithm>
#include <cstdint>
#include <memory>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace BenchVolume;
using Op = ForegroundGuidedLabelUpsamplingOperation;

namespace {

// Makes a one-channel N x N x N image and fills voxel i with f(i), where i is the linear index
// with x fastest. Several threads call f at once, so it must not depend on shared mutable state;
// being a plain function pointer, it takes only lambdas without captures.
std::shared_ptr<SharedImage> volume(PixelType type, double (*f)(std::int64_t))
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(type, N, N, N, 1));
    MemImage* mem = image->mem();
    if (type == PixelType(PixelTypes::FLOAT))
    {
        float* p = TypedImage<float>::cast(mem)->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
        for (std::int64_t i = 0; i < Count; ++i)
            p[i] = static_cast<float>(f(i));
    }
    else
    {
        // Every type other than FLOAT is written as unsigned char, so callers may pass only FLOAT
        // or UBYTE.
        unsigned char* p = TypedImage<unsigned char>::cast(mem)->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
        for (std::int64_t i = 0; i < Count; ++i)
            p[i] = static_cast<unsigned char>(f(i));
    }
    return image;
}

// The images of one benchmark, built anew in each so that neither starts from the other's labels
// or maximum. The three inputs lie in [0, 1) and repeat every 100, 37 and 53 voxels; these periods
// share no factor, so their combination repeats only after 196100 voxels.
struct Images
{
    std::shared_ptr<SharedImage> guidance = volume(PixelType(PixelTypes::FLOAT),
                                                   [](std::int64_t i) { return double(i % 100) / 100.0; });
    std::shared_ptr<SharedImage> background = volume(PixelType(PixelTypes::FLOAT),
                                                     [](std::int64_t i) { return double(i % 37) / 37.0; });
    std::shared_ptr<SharedImage> classChannel = volume(PixelType(PixelTypes::FLOAT),
                                                       [](std::int64_t i) { return double(i % 53) / 53.0; });
    std::shared_ptr<SharedImage> candidate = volume(PixelType(PixelTypes::FLOAT), [](std::int64_t) { return 0.0; });
    std::shared_ptr<SharedImage> best = volume(PixelType(PixelTypes::FLOAT), [](std::int64_t) { return 0.0; });
    std::shared_ptr<SharedImage> labels = volume(PixelType(PixelTypes::UBYTE), [](std::int64_t) { return 0.0; });
};

// Weight of the inverted background; the guidance gets 1 - kS. At 0.5 both count equally.
constexpr float kS = 0.5f;

void Plain_ChannelDecisionLoops(benchmark::State& state)
{
    Images im;
    const float* g = TypedImage<float>::cast(im.guidance->mem())->pointer();
    const float* p0 = TypedImage<float>::cast(im.background->mem())->pointer();
    const float* pc = TypedImage<float>::cast(im.classChannel->mem())->pointer();
    float* c = TypedImage<float>::cast(im.candidate->mem())->pointer();
    float* b = TypedImage<float>::cast(im.best->mem())->pointer();
    unsigned char* l = TypedImage<unsigned char>::cast(im.labels->mem())->pointer();
    const double w = double(1.0f - kS), s = double(kS);
    for (auto _ : state)
    {
#pragma omp parallel for schedule(static)
        // Keeps the class value where the weighted sum reaches 0.5, else writes 0. Voxel 50 has g
        // = 0.5 and p0 = 13/37, giving 0.25 + 0.324 = 0.574, so it takes 50/53; voxel 36 has g =
        // 0.36 and p0 = 36/37, giving 0.194, so it becomes 0.
        for (int z = 0; z < N; ++z)
            for (std::int64_t i = std::int64_t(z) * N * N, end = i + std::int64_t(N) * N; i < end; ++i)
                c[i] = w * double(g[i]) + s * (1.0 - double(p0[i])) >= 0.5 ? pc[i] : 0.0f;
#pragma omp parallel for schedule(static)
        // Must run before the maximum is updated: afterwards b is at least c everywhere and no
        // voxel could take label 3. The comparison is strict, so a tie keeps the earlier label.
        for (int z = 0; z < N; ++z)
            for (std::int64_t i = std::int64_t(z) * N * N, end = i + std::int64_t(N) * N; i < end; ++i)
                l[i] = double(c[i]) > double(b[i]) ? 3 : l[i];
#pragma omp parallel for schedule(static)
        // The maximum carries over between iterations. The candidate is the same each time, so
        // from the second iteration on c equals b and the labels stay as they are, while every
        // voxel is still written.
        for (int z = 0; z < N; ++z)
            for (std::int64_t i = std::int64_t(z) * N * N, end = i + std::int64_t(N) * N; i < end; ++i)
                b[i] = std::max(c[i], b[i]);
        benchmark::DoNotOptimize(l);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Operation_ChannelDecisionTrees(benchmark::State& state)
{
    // Declared before the leaves built on its images, so it is destroyed after them.
    Images im;
    const ForegroundGuidedLabelUpsamplingTrees::FloatLeaf g(*im.guidance);
    const ForegroundGuidedLabelUpsamplingTrees::ImageLeaf p0(*im.background), pc(*im.classChannel);
    ForegroundGuidedLabelUpsamplingTrees::FloatLeaf c(*im.candidate), b(*im.best);
    ForegroundGuidedLabelUpsamplingTrees::LabelLeaf l(*im.labels);
    for (auto _ : state)
    {
        c = ForegroundGuidedLabelUpsamplingTrees::weightedThresholdTree(g, p0, pc, kS);
        // Same order as in the plain loops: b still holds the previous maximum here. Passing l as
        // the last argument supplies the label for voxels where the candidate does not win.
        l = ForegroundGuidedLabelUpsamplingTrees::argmaxTree(c, b, 3, l);
        b = ForegroundGuidedLabelUpsamplingTrees::runningMaxTree(c, b);
    }
    setBytes(state);
}

} // namespace

// Wall time is used because the work is spread over OpenMP threads, which the main thread's CPU
// time would not cover.
BENCHMARK(Plain_ChannelDecisionLoops)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_ChannelDecisionTrees)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The strings must equal the function names registered above; the first is divided by the
    // second.
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Operation_ChannelDecisionTrees", "Plain_ChannelDecisionLoops", 1.5}});
}
