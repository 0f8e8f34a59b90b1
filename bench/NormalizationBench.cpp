// The z-score, min-max and percentile normalisations in place on one 256^3 float volume with 8 threads,
// against the engine's plain in-place multiply of the same volume (x = x * 2 on its image-set leaf) in the same
// run. Then the percentile normalisation of a real scan: the sample's brain MRI (181x217x181 uint8, from
// /usr/share/mricron/templates/ch2.nii.gz, which scripts/install-deps installs), 1 % and 99 % clamped, which
// makes a new float image per run, against one in-place multiply of the same volume as float. Without the
// file the real-scan benchmarks are skipped, and say so. After the runs the ratios operation / plain multiply
// are printed (of the medians with --benchmark_repetitions=N).
#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>

#include <Ravelith/IO/NiftiIoAlgorithm.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "BenchRatios.h"
#include "OperationBenchReference.h"

#include <cstdio>
#include <filesystem>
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

constexpr const char* kScanPath = "/usr/share/mricron/templates/ch2.nii.gz";

/// The sample scan as it is stored (uint8), read once; null when the file is not there.
std::shared_ptr<const SharedImageSet> scan()
{
    static const std::shared_ptr<const SharedImageSet> set = []() -> std::shared_ptr<const SharedImageSet> {
        if (!std::filesystem::exists(kScanPath))
            return nullptr;
        return NiftiIoAlgorithm::load(kScanPath);
    }();
    return set;
}

bool skipWithoutScan(benchmark::State& state)
{
    if (scan() && scan()->size() == 1)
        return false;
    state.SkipWithError((std::string("the sample scan is not installed (") + kScanPath + ")").c_str());
    return true;
}

void setScanBytes(benchmark::State& state)
{
    const ImageDescriptor& d = scan()->get(0)->descriptor();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.numElements()) *
                            std::int64_t(sizeof(float)));
}

/// The reference: x = x * 2 in place on the scan converted to float once.
void Scan_MultiplyInPlace(benchmark::State& state)
{
    if (skipWithoutScan(state))
        return;
    auto input = std::const_pointer_cast<SharedImageSet>(scan());
    std::shared_ptr<SharedImageSet> set = Array<SharedImageSet>(*input).evaluateIntoImage<float>(true);
    Array<SharedImageSet> x(*set);
    double factor = 2.0;
    for (auto _ : state)
    {
        x = x * factor;
        factor = 1.0 / factor;
        benchmark::ClobberMemory();
    }
    setScanBytes(state);
}

/// NormalizePercentile (1 %, 99 %, clamped) of the uint8 scan: a new float image per run.
void Scan_Percentile(benchmark::State& state)
{
    if (skipWithoutScan(state))
        return;
    const NormalizePercentileOperation op(0.01f, 0.99f, true);
    auto input = std::const_pointer_cast<SharedImageSet>(scan());
    for (auto _ : state)
    {
        auto out = op.processImages(input);
        benchmark::DoNotOptimize(out.get());
    }
    setScanBytes(state);
}

} // namespace

BENCHMARK(Scan_MultiplyInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Scan_Percentile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_MultiplyInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_ZScoreInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_MinMaxInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_PercentileInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Operation_ZScoreInPlace", "Engine_MultiplyInPlace", 3.0},
                                           {"Operation_MinMaxInPlace", "Engine_MultiplyInPlace", 3.0},
                                           {"Operation_PercentileInPlace", "Engine_MultiplyInPlace", 6.0},
                                           {"Scan_Percentile", "Scan_MultiplyInPlace", 3.0}});
}
