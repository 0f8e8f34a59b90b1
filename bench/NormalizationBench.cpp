// The z-score, min-max and percentile normalisations in place on one 256^3 float volume with 8 threads,
// against the engine's plain in-place multiply of the same volume (x = x * 2 on its image-set leaf) in the same
// run. After the runs the ratios operation / plain multiply are printed (of the medians with
// --benchmark_repetitions=N).
#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>

#include "BenchRatios.h"
#include "OperationBenchReference.h"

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

/// Runs the operation in place on the volume per iteration (each normalisation keeps the values finite).
void runInPlace(benchmark::State& state, const Operation& op)
{
    auto set = volumeSet();
    for (auto _ : state)
    {
        op.processImages(set);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Operation_ZScoreInPlace(benchmark::State& state)
{
    runInPlace(state, NormalizeNormalOperation());
}

void Operation_MinMaxInPlace(benchmark::State& state)
{
    runInPlace(state, NormalizeUniformOperation());
}

void Operation_PercentileInPlace(benchmark::State& state)
{
    runInPlace(state, NormalizePercentileOperation(0.01f, 0.99f));
}

} // namespace

BENCHMARK(Engine_MultiplyInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_ZScoreInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_MinMaxInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_PercentileInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Operation_ZScoreInPlace", "Engine_MultiplyInPlace", 3.0},
                                           {"Operation_MinMaxInPlace", "Engine_MultiplyInPlace", 3.0},
                                           {"Operation_PercentileInPlace", "Engine_MultiplyInPlace", 6.0}});
}
