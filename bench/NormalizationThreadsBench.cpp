// The z-score written with the engine's expressions (the mean, the mean of squared deviations, the write), its three
// parts alone, and the z-score, min-max and percentile normalisations in place on one 256^3 float volume, against a
// plain OpenMP in-place multiply of the same volume (p[i] *= 2), at 1, 2, 4, 8 and 12 OpenMP threads, all in one
// run and interleaved by thread count (--benchmark_enable_random_interleaving=true interleaves the repetitions as
// well, which keeps the ratios steady on a machine whose load changes). After the runs the ratios to the multiply of
// the same thread count are printed (of the medians with --benchmark_repetitions=N), with the target of 3x beside
// those of the z-score and min-max normalisations, which are one read pass and one read-write pass over the volume.
// The parts show where the time goes: a read pass costs nearly as much as the in-place multiply (which also reads
// every value once), and a write that divides in doubles about 1.6 times as much, the division's throughput bounding
// it; the z-score written in three calls, two read passes and one such write, stays near 4x, and the operation's,
// one read pass and one such write, just above 3x (min-max, which multiplies, stays near 2x).
#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>

#include "BenchRatios.h"
#include "OperationBenchReference.h"

#include <omp.h>

#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace Ravelith::ML;

using namespace BenchVolume;

namespace {

constexpr int kThreadCounts[] = {1, 2, 4, 8, 12};

/// The OpenMP threads of a benchmark, the previous count back when it ends.
class ThreadCount
{
public:
    explicit ThreadCount(int threads) : m_previous(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~ThreadCount() { omp_set_num_threads(m_previous); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int m_previous;
};

float* floats(SharedImage& image)
{
    return TypedImage<float>::cast(image.mem())->pointer();
}

void handMultiplyInPlace(benchmark::State& state, int threads)
{
    auto image = filledVolume();
    float* p = floats(*image);
    float factor = 2.0f;
    for (auto _ : state)
    {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (std::int64_t i = 0; i < Count; ++i)
            p[i] *= factor;
        factor = 1.0f / factor; // values stay finite over the iterations
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void engineMean(benchmark::State& state, int threads)
{
    const ThreadCount team(threads);
    auto image = filledVolume();
    Array<SharedImage> x(*image);
    for (auto _ : state)
        benchmark::DoNotOptimize(x.mean()[0]);
    setBytes(state);
}

void engineMeanOfSquaredDeviations(benchmark::State& state, int threads)
{
    const ThreadCount team(threads);
    auto image = filledVolume();
    Array<SharedImage> x(*image);
    const double m = x.mean()[0];
    for (auto _ : state)
        benchmark::DoNotOptimize(((x - m) * (x - m)).mean()[0]);
    setBytes(state);
}

/// x = (x - m) / sd in place and back, with m and sd doubles that no float holds.
void engineShiftScaleInPlace(benchmark::State& state, int threads)
{
    const ThreadCount team(threads);
    auto image = filledVolume();
    Array<SharedImage> x(*image);
    const double m = 249.75 + 1e-9, sd = 144.3 + 1e-9;
    bool forward = true;
    for (auto _ : state)
    {
        if (forward)
            x = (x - m) / sd;
        else
            x = x * sd + m;
        forward = !forward;
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

/// The z-score as a user writes it with the engine's expressions.
void engineZScoreInPlace(benchmark::State& state, int threads)
{
    const ThreadCount team(threads);
    auto image = filledVolume();
    Array<SharedImage> x(*image);
    for (auto _ : state)
    {
        const double m = x.mean()[0];
        const double sd = std::sqrt(((x - m) * (x - m)).mean()[0]);
        x = (x - m) / sd;
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

/// The operation in place on a one-image set of the volume per iteration (each keeps the values finite).
void operationInPlace(benchmark::State& state, int threads, const Operation& op)
{
    const ThreadCount team(threads);
    auto set = volumeSet();
    for (auto _ : state)
    {
        op.processImages(set);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

/// A benchmark of the table: its name and what it runs with a thread count, and the ratio to the multiply it
/// should stay below (0: none, it shows where the time goes).
struct Entry
{
    const char* name;
    std::function<void(benchmark::State&, int)> run;
    double target;
};

const char* const kReference = "Hand_MultiplyInPlace";

std::vector<Entry> entries()
{
    return {
        {kReference, handMultiplyInPlace, 0},
        {"Engine_Mean", engineMean, 0},
        {"Engine_MeanOfSquaredDeviations", engineMeanOfSquaredDeviations, 0},
        {"Engine_ShiftScaleInPlace", engineShiftScaleInPlace, 0},
        {"Engine_ZScoreInPlace", engineZScoreInPlace, 3.0},
        {"Operation_NormalizeNormal",
         [](benchmark::State& s, int t) { operationInPlace(s, t, NormalizeNormalOperation()); }, 3.0},
        {"Operation_NormalizeUniform",
         [](benchmark::State& s, int t) { operationInPlace(s, t, NormalizeUniformOperation()); }, 3.0},
        {"Operation_NormalizePercentile",
         [](benchmark::State& s, int t) { operationInPlace(s, t, NormalizePercentileOperation(0.01f, 0.99f)); }, 0},
    };
}

std::string named(const char* name, int threads)
{
    return std::string(name) + "/threads:" + std::to_string(threads);
}

} // namespace

int main(int argc, char** argv)
{
    // The names the ratios point at live as long as the program.
    static std::deque<std::string> names;
    std::vector<BenchRatios::Ratio> ratios;
    const std::vector<Entry> table = entries();
    for (const int threads : kThreadCounts)
    {
        names.push_back(named(kReference, threads));
        const char* reference = names.back().c_str();
        for (const Entry& entry : table)
        {
            names.push_back(named(entry.name, threads));
            benchmark::RegisterBenchmark(names.back().c_str(),
                                         [run = entry.run, threads](benchmark::State& s) { run(s, threads); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            if (entry.name != kReference)
                ratios.push_back({names.back().c_str(), reference, entry.target});
        }
    }
    return BenchRatios::runAndPrintRatios(argc, argv, BenchVolume::Threads, ratios);
}
