// The expression engine against plain hand-written OpenMP loops of the same formulas, on one 256^3 float
// volume with 8 threads. After the runs the ratios engine / hand-written loop are printed (of the medians
// with --benchmark_repetitions=N), and the point-wise writes against the in-cache floor, the hand-written
// in-place multiply: clamp(x * 2 - 3) and the shift-scale (x - m) / sd at most 2x, the z-score written in three
// calls (mean, mean of squared deviations, write) at most 4x, NormalizeNormal on the float volume at most 3x.
// The z-score in place, by the engine's moments and by NormalizeNormal (of all voxels and with the background
// kept), is one read pass and one point-wise pass: at most 1.25x the sum and the in-place clamp together.
#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>

#include <Ravelith/Image/SharedImageSet.h>

#include "BenchRatios.h"
#include "BenchVolume.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ImageMath;

using namespace BenchVolume;

namespace {

/// A fresh volume per benchmark, so that one benchmark's in-place writes do not change another's input.
struct Volume
{
    std::shared_ptr<SharedImage> image = filledVolume();
    float* data() { return TypedImage<float>::cast(image->mem())->pointer(); }
};

// Hand-written loops.

void Hand_Sum(benchmark::State& state)
{
    Volume v;
    const float* p = v.data();
    for (auto _ : state)
    {
        double sum = 0;
#pragma omp parallel for schedule(static) num_threads(Threads) reduction(+ : sum)
        for (std::int64_t i = 0; i < Count; ++i)
            sum += p[i];
        benchmark::DoNotOptimize(sum);
    }
    setBytes(state);
}

void Hand_MultiplyInPlace(benchmark::State& state)
{
    Volume v;
    float* p = v.data();
    float factor = 2.0f;
    for (auto _ : state)
    {
#pragma omp parallel for schedule(static) num_threads(Threads)
        for (std::int64_t i = 0; i < Count; ++i)
            p[i] *= factor;
        factor = 1.0f / factor; // values stay finite over the iterations
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Hand_ClampInPlace(benchmark::State& state)
{
    Volume v;
    float* p = v.data();
    for (auto _ : state)
    {
#pragma omp parallel for schedule(static) num_threads(Threads)
        for (std::int64_t i = 0; i < Count; ++i)
            p[i] = float(std::min(std::max(double(p[i]) * 2.0 - 3.0, 0.0), 500.0));
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Hand_ThresholdInPlace(benchmark::State& state)
{
    Volume v;
    float* p = v.data();
    for (auto _ : state)
    {
#pragma omp parallel for schedule(static) num_threads(Threads)
        for (std::int64_t i = 0; i < Count; ++i)
            p[i] = p[i] > 250.0 ? p[i] : 0.0f;
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Memcpy(benchmark::State& state)
{
    Volume a, b;
    for (auto _ : state)
    {
        std::memcpy(b.data(), a.data(), std::size_t(Count) * sizeof(float));
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

// The engine.

void Engine_Sum(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    for (auto _ : state)
        benchmark::DoNotOptimize(x.sum());
    setBytes(state);
}

void Engine_Mean(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    for (auto _ : state)
        benchmark::DoNotOptimize(x.mean());
    setBytes(state);
}

void Engine_MinWithPosition(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    for (auto _ : state)
    {
        ReductionPositions where;
        benchmark::DoNotOptimize(x.min(&where));
    }
    setBytes(state);
}

void Engine_MaxWithPosition(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    for (auto _ : state)
    {
        ReductionPositions where;
        benchmark::DoNotOptimize(x.max(&where));
    }
    setBytes(state);
}

void Engine_MeanOfSquaredDeviations(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    const double m = x.mean()[0];
    for (auto _ : state)
        benchmark::DoNotOptimize(pow2(x - m).mean());
    setBytes(state);
}

void Engine_MeanAndVariance(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    for (auto _ : state)
        benchmark::DoNotOptimize(x.meanAndVariance());
    setBytes(state);
}

void Engine_ClampInPlace(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    for (auto _ : state)
    {
        x = (x * 2.0 - 3.0).clamp(0, 500.0);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Engine_ThresholdInPlace(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    for (auto _ : state)
    {
        x = (x > 250.0).select(x, 0.0);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Engine_ClampIntoNewImage(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    for (auto _ : state)
    {
        std::unique_ptr<SharedImage> out = (x * 2.0 - 3.0).clamp(0, 500.0).evaluateIntoImage<float>(false);
        benchmark::DoNotOptimize(out.get());
    }
    setBytes(state);
}

void Engine_ZScoreInPlace(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    for (auto _ : state)
    {
        const MeanAndVariance mv = x.meanAndVariance();
        const double m = mv.mean[0], sd = std::sqrt(mv.variance[0]);
        x = (x - m) / sd;
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

/// The write of a z-score with given statistics: x = (x - m) / sd in place, m and sd doubles that no float holds.
void Engine_ShiftScaleInPlace(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    const double m = 249.75 + 1e-9, sd = 144.3 + 1e-9;
    bool forward = true;
    for (auto _ : state)
    {
        // Forth and back, so that the values stay in their range over the iterations.
        if (forward)
            x = (x - m) / sd;
        else
            x = x * sd + m;
        forward = !forward;
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

/// A z-score written as a user would: the mean, the mean of squared deviations, then the write.
void Engine_ZScoreThreeCalls(benchmark::State& state)
{
    Volume v;
    Array<SharedImage> x(*v.image);
    for (auto _ : state)
    {
        const double m = x.mean()[0];
        const double variance = ((x - m) * (x - m)).mean()[0];
        x = (x - m) / std::sqrt(variance);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

/// NormalizeNormal in place on a one-image set of the float volume.
void runNormalizeNormal(benchmark::State& state, const ML::NormalizeNormalOperation& op)
{
    Volume v;
    auto set = std::make_shared<SharedImageSet>(v.image);
    for (auto _ : state)
    {
        op.processImages(set);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void Operation_NormalizeNormal(benchmark::State& state)
{
    runNormalizeNormal(state, ML::NormalizeNormalOperation());
}

/// With the background kept: the voxels of value 0 (one in 1000) take no part and stay 0.
void Operation_NormalizeNormalKeepBackground(benchmark::State& state)
{
    runNormalizeNormal(state, ML::NormalizeNormalOperation(true, 0.f));
}

const std::vector<BenchRatios::Ratio> kRatios = {
    {"Engine_Sum", "Hand_Sum", 2},
    {"Engine_Mean", "Hand_Sum", 2},
    {"Engine_MinWithPosition", "Hand_Sum", 2},
    {"Engine_MaxWithPosition", "Hand_Sum", 2},
    {"Engine_MeanOfSquaredDeviations", "Hand_Sum", 2},
    {"Engine_MeanAndVariance", "Hand_Sum", 2},
    {"Engine_ClampInPlace", "Hand_ClampInPlace", 2},
    {"Engine_ThresholdInPlace", "Hand_ThresholdInPlace", 2},
    {"Engine_ClampIntoNewImage", "Engine_ClampInPlace", 2},
    {"Engine_ZScoreInPlace", "Hand_MultiplyInPlace", 4},
    // The point-wise writes against the in-cache floor, the hand-written multiply.
    {"Engine_ClampInPlace", "Hand_MultiplyInPlace", 2},
    {"Engine_ShiftScaleInPlace", "Hand_MultiplyInPlace", 2},
    {"Engine_ZScoreThreeCalls", "Hand_MultiplyInPlace", 4},
    {"Operation_NormalizeNormal", "Hand_MultiplyInPlace", 3},
    // The z-score: one read pass and one point-wise pass over the volume.
    {"Engine_ZScoreInPlace", "Engine_Sum+Engine_ClampInPlace", 1.25},
    {"Operation_NormalizeNormal", "Engine_Sum+Engine_ClampInPlace", 1.25},
    {"Operation_NormalizeNormalKeepBackground", "Engine_Sum+Engine_ClampInPlace", 1.25},
    {"Engine_MeanAndVariance", "Engine_Sum", 0},
};

} // namespace

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Hand_Sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Hand_MultiplyInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Hand_ClampInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Hand_ThresholdInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_Sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_Mean)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_MinWithPosition)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_MaxWithPosition)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_MeanOfSquaredDeviations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_MeanAndVariance)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_ClampInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_ThresholdInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_ClampIntoNewImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_ZScoreInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_ShiftScaleInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_ZScoreThreeCalls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_NormalizeNormal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Operation_NormalizeNormalKeepBackground)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, Threads, kRatios);
}
