// The clipping, shift-and-scale, gamma, threshold, cut-out and polygon-crop operations on one 256^3 float volume
// with 8 threads, against the engine's plain in-place multiply of the same volume (x = x * 2 on its image-set
// leaf) in the same run.
// After the runs the ratios operation / plain multiply are printed (of the medians with
// --benchmark_repetitions=N).
#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/activations/ThresholdOperation.h>
#include <RavelithML/operations/cropping/CutOutOperation.h>
#include <RavelithML/operations/intensity/GammaCorrectionOperation.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperation.h>
#include <RavelithML/operations/noise/ClipOperation.h>
#include <RavelithML/operations/padding/PolyCropOperation.h>

#include "BenchRatios.h"
#include "OperationBenchReference.h"

#include <cstdint>
#include <memory>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace Ravelith::ML;

using namespace BenchVolume;

namespace {

void Engine_MultiplyInPlace(benchmark::State& state)
{
    engineMultiplyInPlace(state);
}

void Operation_ClipInPlace(benchmark::State& state)
{
    auto set = volumeSet();
    ClipOperation op(10.f, 400.f);
    for (auto _ : state)
    {
        op.processImages(set);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Operation_AdjustShiftScaleInPlace(benchmark::State& state)
{
    auto set = volumeSet();
    AdjustShiftScaleOperation forth({1.0}, {2.0}), back({-0.5}, {0.5});
    bool there = false;
    for (auto _ : state)
    {
        (there ? back : forth).processImages(set); // (x + 1) / 2 and back: values stay finite
        there = !there;
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Operation_GammaCorrectionInPlace(benchmark::State& state)
{
    auto set = volumeSet();
    // Bound by the double-precision power of every value.
    GammaCorrectionOperation forth(2.0), back(0.5);
    bool there = false;
    for (auto _ : state)
    {
        (there ? back : forth).processImages(set); // the range stays, values go there and back
        there = !there;
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Operation_ThresholdInPlace(benchmark::State& state)
{
    auto set = volumeSet();
    ThresholdOperation op(250.0, false);
    for (auto _ : state)
    {
        op.processImages(set); // 0 and 1 after the first pass, compared again
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Operation_CutOutWholeVolume(benchmark::State& state)
{
    auto set = volumeSet();
    CutOutOperation op({Eigen::Vector3d(1, 1, 1)}, {Eigen::Vector3d(0, 0, 0)}, {3.f}, ParamUnit::Fraction);
    for (auto _ : state)
    {
        op.processImages(set);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

/// A copy of the volume and one masking pass for each of 4 points (each pass computes the voxel's three
/// frame coordinates and their weighted sum).
void Operation_PolyCropFourPoints(benchmark::State& state)
{
    auto set = volumeSet();
    PolyCropOperation op({{0.5, 0, 0}, {-0.5, 0, 0}, {0, 0.5, 0}, {0, 0, -0.5}});
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(op.processImages(set));
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

} // namespace

BENCHMARK(Engine_MultiplyInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_ClipInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_AdjustShiftScaleInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_GammaCorrectionInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_ThresholdInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_CutOutWholeVolume)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_PolyCropFourPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Operation_ClipInPlace", "Engine_MultiplyInPlace", 1.5},
                                           {"Operation_AdjustShiftScaleInPlace", "Engine_MultiplyInPlace", 1.5},
                                           {"Operation_GammaCorrectionInPlace", "Engine_MultiplyInPlace", 15.0},
                                           {"Operation_ThresholdInPlace", "Engine_MultiplyInPlace", 1.5},
                                           {"Operation_CutOutWholeVolume", "Engine_MultiplyInPlace", 2.0},
                                           {"Operation_PolyCropFourPoints", "Engine_MultiplyInPlace", 35.0}});
}
