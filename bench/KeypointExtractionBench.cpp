// Keypoints from heat maps, with 8 threads, each against a hand-written loop over the same data in the same run:
// - Max on a 256^3 four-channel float heat map against an OpenMP arg-max of the four channels (the first
//   strictly greatest voxel of each channel);
// - vote counting on a 128^3 six-channel vote image (two landmarks, every voxel voting near one of two points)
//   against a plain loop that computes every vote's target and counts it.
// After the runs the ratios are printed (of the medians with --benchmark_repetitions=N).
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>
#include <RavelithML/modelalgorithms/LandmarkPredictionAlgorithm.h>

#include <Ravelith/Image/SharedImageSet.h>

#include "BenchRatios.h"
#include "BenchVolume.h"

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace BenchVolume;

namespace {

// Values are interleaved: channel c of voxel v sits at v * HeatChannels + c, so neighbouring
// floats belong to one voxel.
constexpr int HeatChannels = 4;
constexpr int VoteSize = 128;
// Three offset components for each landmark, so 6 channels hold two. voteImage fills exactly two
// targets, so changing this count means changing its targets array and its loop over k as well.
constexpr int VoteChannels = 6;

std::shared_ptr<SharedImage> heatMap()
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, N, N, N, HeatChannels));
    float* p = TypedImage<float>::cast(image->mem())->pointer();
    // Each value depends on its index alone, so the data are the same for any number of threads.
    // Index 1 gives 2654435761 % 100003 = 56132, stored as about 0.56132. The pattern repeats
    // every 100003 values, so each channel reaches its maximum at many voxels and the rule that
    // the first one wins decides the result.
    const std::int64_t n = Count * HeatChannels;
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (std::int64_t i = 0; i < n; ++i)
        p[i] = float((std::uint64_t(i) * 2654435761u) % 100003u) * 1e-5f;
    return image;
}

// Every voxel stores, for each landmark, the offset from itself to a point near that landmark, in
// world units rather than voxels.
std::shared_ptr<SharedImage> voteImage()
{
    const int n = VoteSize;
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, n, n, n, VoteChannels));
    image->setSpacing(Eigen::Vector3d(0.8, 0.8, 1.5));
    float* p = TypedImage<float>::cast(image->mem())->pointer();
    // Targets are voxel indices, not world positions; the spacing is applied only when an offset
    // is stored.
    const Eigen::Vector3d targets[2] = {Eigen::Vector3d(40, 70, 30), Eigen::Vector3d(90, 50, 100)};
    // Must equal the spacing set on the image above: Plain_VoteCounting divides by the image's
    // spacing to get back to voxels, and a mismatch would scatter the votes.
    const Eigen::Vector3d spacing(0.8, 0.8, 1.5);
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                float* v = p + ((std::int64_t(z) * n + y) * n + x) * VoteChannels;
                const std::uint64_t hash = (std::uint64_t(x) * 73856093u) ^ (std::uint64_t(y) * 19349663u) ^
                                           (std::uint64_t(z) * 83492791u);
                for (int k = 0; k < 2; ++k)
                    for (int a = 0; a < 3; ++a)
                    {
                        // Within a few voxels of the landmark.
                        const double noise = double((hash >> (8 * (3 * k + a))) % 9) - 4.0;
                        // The noise is a whole number from -4 to 4 taken from the hash. At voxel
                        // (0, 0, 0) the hash is 0, so the noise is -4 and the first x offset is 40
                        // - 4 - 0 = 36 voxels, stored as 36 * 0.8 = 28.8.
                        const double voxel = targets[k][a] + noise - Eigen::Vector3d(x, y, z)[a];
                        v[3 * k + a] = float(voxel * spacing[a]);
                    }
            }
    return image;
}

void setHeatBytes(benchmark::State& state)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Count * HeatChannels * std::int64_t(sizeof(float)));
}

// One pass reads 128^3 * 6 floats, which is 50331648 bytes.
void setVoteBytes(benchmark::State& state)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(VoteSize) * VoteSize * VoteSize *
                            VoteChannels * std::int64_t(sizeof(float)));
}

// Each thread searches its own range of voxels and keeps its own best per channel, so the search
// needs no locking; a serial merge then picks the winner of each channel.
void Plain_ArgMax(benchmark::State& state)
{
    auto image = heatMap();
    const float* p = TypedImage<float>::cast(image->mem())->pointer();
    // Upper bound for the team size of the parallel region below, which sets no count of its own.
    // It sizes the tables, so every thread number has its slots.
    const int threads = omp_get_max_threads();
    for (auto _ : state)
    {
        // Starting at 0 with a strict comparison means that a channel without a positive value
        // reports voxel 0. The tables are rebuilt in every pass, so their allocation is timed too.
        std::vector<float> best(std::size_t(threads) * HeatChannels, 0.f);
        std::vector<std::int64_t> at(best.size(), 0);
#pragma omp parallel
        {
            const int t = omp_get_thread_num(), nt = omp_get_num_threads();
            // The ranges join without gaps or overlap even when nt does not divide Count, because
            // each end is computed like the next thread's begin.
            const std::int64_t begin = Count * t / nt, end = Count * (t + 1) / nt;
            float* b = &best[std::size_t(t) * HeatChannels];
            std::int64_t* i = &at[std::size_t(t) * HeatChannels];
            for (std::int64_t v = begin; v < end; ++v)
                for (int c = 0; c < HeatChannels; ++c)
                    if (p[v * HeatChannels + c] > b[c])
                    {
                        b[c] = p[v * HeatChannels + c];
                        i[c] = v;
                    }
        }
        for (int c = 0; c < HeatChannels; ++c)
        {
            float value = 0.f;
            std::int64_t index = 0;
            // Ranges rise with the thread number, so going through them in order with a strict
            // comparison keeps the lowest voxel index among equal maxima.
            for (int t = 0; t < threads; ++t)
                if (best[std::size_t(t) * HeatChannels + c] > value)
                {
                    value = best[std::size_t(t) * HeatChannels + c];
                    index = at[std::size_t(t) * HeatChannels + c];
                }
            // Splits the linear index into x, y and z: with N = 256, index 65793 = 65536 + 256 + 1
            // becomes (1, 1, 1).
            benchmark::DoNotOptimize(image->pixelToWorld(Eigen::Vector3d(double(index % N), double(index / N % N),
                                                                         double(index / (std::int64_t(N) * N)))));
        }
    }
    setHeatBytes(state);
}

void Algorithm_KeypointsMax(benchmark::State& state)
{
    auto image = heatMap();
    KeypointExtractionAlgorithm algorithm;
    for (auto _ : state)
        benchmark::DoNotOptimize(algorithm.extractKeypoints(*image));
    setHeatBytes(state);
}

// Runs on one thread: several voxels vote for the same cell, so a parallel version would need
// atomic increments or separate tables.
void Plain_VoteCounting(benchmark::State& state)
{
    auto image = voteImage();
    const int n = VoteSize, L = VoteChannels / 3;
    const float* p = TypedImage<float>::cast(image->mem())->pointer();
    const Eigen::Vector3d s = image->descriptor().spacing();
    for (auto _ : state)
    {
        // One counter per voxel and landmark, allocated and cleared in every timed pass.
        std::vector<float> counts(std::size_t(n) * n * n * L, 0.f);
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                {
                    const float* v = p + ((std::int64_t(z) * n + y) * n + x) * VoteChannels;
                    for (int k = 0; k < L; ++k, v += 3)
                    {
                        // A vote whose three components are all practically zero counts as no
                        // vote. The continue still advances v, since that step is in the loop
                        // header.
                        if (std::abs(double(v[0])) <= 1e-12 && std::abs(double(v[1])) <= 1e-12 &&
                            std::abs(double(v[2])) <= 1e-12)
                            continue;
                        // Undoes the scaling of voteImage; adding 0.5 makes the later truncation
                        // round to the nearest voxel. The stored 28.8 at voxel 0 gives about 36.5,
                        // hence cell 36.
                        const double tx = v[0] / s.x() + x + 0.5, ty = v[1] / s.y() + y + 0.5,
                                     tz = v[2] / s.z() + z + 0.5;
                        // The cast truncates towards zero, so values between -1 and 0 land in cell
                        // 0 and values just below n in cell n - 1. These limits therefore keep the
                        // index inside counts.
                        if (tx > -1 && tx < n && ty > -1 && ty < n && tz > -1 && tz < n)
                            counts[((std::int64_t(tz) * n + std::int64_t(ty)) * n + std::int64_t(tx)) * L + k] += 1.f;
                    }
                }
        benchmark::DoNotOptimize(counts.data());
    }
    setVoteBytes(state);
}

void Algorithm_VoteCounting(benchmark::State& state)
{
    auto image = voteImage();
    const LandmarkPredictionAlgorithm algorithm;
    for (auto _ : state)
        benchmark::DoNotOptimize(algorithm.aggregateVotesIntoBlobs(*image));
    setVoteBytes(state);
}

} // namespace

// Real time is used because the work of parallel loops is spread over threads, which the main
// thread's CPU time would not show.
BENCHMARK(Plain_ArgMax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Algorithm_KeypointsMax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Plain_VoteCounting)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Algorithm_VoteCounting)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The strings must match the names registered above, so renaming a benchmark function means
    // changing them here too.
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Algorithm_KeypointsMax", "Plain_ArgMax", 2.0},
                                           {"Algorithm_VoteCounting", "Plain_VoteCounting", 1.5}});
}
