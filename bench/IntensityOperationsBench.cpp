// The clipping and shift-and-scale operations in place on one 256^3 float volume with 8 threads, against the
// engine's plain in-place multiply of the same volume (x = x * 2 on its image-set leaf) in the same run.
// After the runs the ratios operation / plain multiply are printed (of the medians with
// --benchmark_repetitions=N).
#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperation.h>
#include <RavelithML/operations/noise/ClipOperation.h>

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

} // namespace

BENCHMARK(Engine_MultiplyInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_ClipInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_AdjustShiftScaleInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Operation_ClipInPlace", "Engine_MultiplyInPlace", 1.5},
                                           {"Operation_AdjustShiftScaleInPlace", "Engine_MultiplyInPlace", 1.5}});
}
