// The z-score and the min-max scaling written with the engine's expressions (the z-score as the mean, the mean of
// squared deviations and the write; the scaling as the minimum, the maximum and the write), their parts alone, and
// the z-score, min-max and percentile normalisations in place on one 256^3 float volume, against the floor of the
// machine: the faster of a plain OpenMP in-place multiply of the same volume (p[i] *= 2) and, where the build has
// libtorch, libtorch's in-place mul_ of it on as many threads of its own. Each runs at 1, 2, 4, 8 and 12 threads, all
// in one run and interleaved by thread count (--benchmark_enable_random_interleaving=true interleaves the repetitions
// as well, which keeps the ratios steady on a machine whose load changes). After the runs the ratios to the floor of
// the same thread count are printed (of the medians with --benchmark_repetitions=N), with the target of 3x beside the
// two expression forms and the z-score and min-max normalisations. Three statements of two read passes and one
// read-write pass come to about 2x the multiply (which also reads and writes every value once); the operations,
// which take their moments or extremes in one read pass, to about 1.5x. The parts show where the time goes.
#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>

#include "BenchRatios.h"
#include "OperationBenchReference.h"

#include <omp.h>

#if RAVELITH_BENCH_WITH_TORCH
#include <ATen/Parallel.h>
#include <torch/torch.h>
#endif

#include <algorithm>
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

#if RAVELITH_BENCH_WITH_TORCH
/// libtorch's in-place multiply of a tensor over the volume's memory, on as many threads of libtorch's own.
void torchMultiplyInPlace(benchmark::State& state, int threads)
{
    const int previous = at::get_num_threads();
    at::set_num_threads(threads);
    auto image = filledVolume();
    torch::Tensor t = torch::from_blob(floats(*image), {Count}, torch::kFloat32);
    double factor = 2.0;
    for (auto _ : state)
    {
        t.mul_(factor);
        factor = 1.0 / factor; // values stay finite over the iterations
        benchmark::ClobberMemory();
    }
    at::set_num_threads(previous);
    setBytes(state);
}
#endif

/// A step written with the engine's expressions, run on the volume once per iteration (in place where it writes).
void engineSteps(benchmark::State& state, int threads, const std::function<void(Array<SharedImage>&)>& step)
{
    const ThreadCount team(threads);
    auto image = filledVolume();
    Array<SharedImage> x(*image);
    for (auto _ : state)
    {
        step(x);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

/// A mean and a deviation that no float holds.
constexpr double kMean = 249.75 + 1e-9, kDeviation = 144.3 + 1e-9;

void engineMean(Array<SharedImage>& x)
{
    benchmark::DoNotOptimize(x.mean()[0]);
}

void engineMeanOfSquaredDeviations(Array<SharedImage>& x)
{
    benchmark::DoNotOptimize(((x - kMean) * (x - kMean)).mean()[0]);
}

/// x = (x - m) / sd in place, and back every second time.
auto engineShiftScaleInPlace()
{
    return [forward = true](Array<SharedImage>& x) mutable {
        if (forward)
            x = (x - kMean) / kDeviation;
        else
            x = x * kDeviation + kMean;
        forward = !forward;
    };
}

/// The z-score as a user writes it with the engine's expressions.
void engineZScoreInPlace(Array<SharedImage>& x)
{
    const double m = x.mean()[0];
    const double sd = std::sqrt(((x - m) * (x - m)).mean()[0]);
    x = (x - m) / sd;
}

void engineMinimum(Array<SharedImage>& x)
{
    benchmark::DoNotOptimize(x.min()[0]);
}

void engineMaximum(Array<SharedImage>& x)
{
    benchmark::DoNotOptimize(x.max()[0]);
}

/// The min-max scaling as a user writes it with the engine's expressions.
void engineMinMaxScalingInPlace(Array<SharedImage>& x)
{
    const double lo = x.min()[0];
    const double hi = x.max()[0];
    x = (x - lo) / (hi - lo);
}

/// The engine's steps as a benchmark of a thread count.
auto engine(std::function<void(Array<SharedImage>&)> step)
{
    return [step = std::move(step)](benchmark::State& state, int threads) { engineSteps(state, threads, step); };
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

/// A benchmark of the table: its name and what it runs with a thread count, and the ratio to the floor it should
/// stay below (0: none, it shows where the time goes).
struct Entry
{
    const char* name;
    std::function<void(benchmark::State&, int)> run;
    double target;
};

/// The floor: the faster of these in-place multiplies.
const char* const kHand = "Hand_MultiplyInPlace";
#if RAVELITH_BENCH_WITH_TORCH
const char* const kTorch = "Torch_MulInPlace";
const std::vector<const char*> kFloor = {kHand, kTorch};
#else
const std::vector<const char*> kFloor = {kHand};
#endif

bool isFloor(const char* name)
{
    return std::find(kFloor.begin(), kFloor.end(), name) != kFloor.end();
}

std::vector<Entry> entries()
{
    std::vector<Entry> table = {
        {kHand, handMultiplyInPlace, 0},
        {"Engine_Mean", engine(engineMean), 0},
        {"Engine_MeanOfSquaredDeviations", engine(engineMeanOfSquaredDeviations), 0},
        {"Engine_ShiftScaleInPlace",
         [](benchmark::State& s, int t) { engineSteps(s, t, engineShiftScaleInPlace()); }, 0},
        {"Engine_ZScoreInPlace", engine(engineZScoreInPlace), 3.0},
        {"Engine_Min", engine(engineMinimum), 0},
        {"Engine_Max", engine(engineMaximum), 0},
        {"Engine_MinMaxScalingInPlace", engine(engineMinMaxScalingInPlace), 3.0},
        {"Operation_NormalizeNormal",
         [](benchmark::State& s, int t) { operationInPlace(s, t, NormalizeNormalOperation()); }, 3.0},
        {"Operation_NormalizeUniform",
         [](benchmark::State& s, int t) { operationInPlace(s, t, NormalizeUniformOperation()); }, 3.0},
        {"Operation_NormalizePercentile",
         [](benchmark::State& s, int t) { operationInPlace(s, t, NormalizePercentileOperation(0.01f, 0.99f)); }, 0},
    };
#if RAVELITH_BENCH_WITH_TORCH
    table.insert(table.begin() + 1, Entry{kTorch, torchMultiplyInPlace, 0});
#endif
    return table;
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
        std::string floor;
        for (const char* name : kFloor)
        {
            if (!floor.empty())
                floor += '|';
            floor += named(name, threads);
        }
        names.push_back(floor);
        const char* reference = names.back().c_str();
        for (const Entry& entry : table)
        {
            names.push_back(named(entry.name, threads));
            benchmark::RegisterBenchmark(names.back().c_str(),
                                         [run = entry.run, threads](benchmark::State& s) { run(s, threads); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            if (!isFloor(entry.name) || kFloor.size() > 1)
                ratios.push_back({names.back().c_str(), reference, entry.target});
        }
    }
    return BenchRatios::runAndPrintRatios(argc, argv, BenchVolume::Threads, ratios);
}
