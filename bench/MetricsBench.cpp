// The expression trees of the label metrics on a 256^3 uint8 label map with 8 threads, each against a plain
// OpenMP loop doing the same work in the same run: the label mask written over a copy of the map (the loop
// writes (int) v == label into its own copy), and the sums of the product of two masks and of the product of
// their complements (the loop sums the same term in double).
// The Dice and pixel-wise metrics on a 256^3 uint8 pair with 4 labels on one grid, each against a plain OpenMP
// loop that gathers the labels and counts each label's overlap, sizes and negatives in one pass per label.
// The signed distance map of a 128^3 sphere mask against a plain OpenMP pass writing one float per voxel of the
// same grid, and the symmetric surface-distance metric on one label of two 128^3 spheres against its two distance
// transforms run alone (so the meshes, masks and sampling are what the metric adds).
// After the runs the ratios tree / plain loop are printed (of the medians with --benchmark_repetitions=N).
#include <RavelithML/metrics/MetricTrees.h>
#include <RavelithML/metrics/Metrics.h>

#include <Ravelith/Algorithm/DistanceTransformAlgorithm.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "BenchRatios.h"
#include "BenchVolume.h"
#include "support/SegAlgorithms.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace BenchVolume;

namespace {

constexpr int Label = 2;

/// A label map of the values 0 to 3 in runs of `run` voxels.
std::unique_ptr<SharedImageSet> labelMap(int run)
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, N, N, N, 1));
    std::uint8_t* p = TypedImage<std::uint8_t>::cast(image->mem())->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (std::int64_t i = 0; i < Count; ++i)
        p[i] = static_cast<std::uint8_t>((i / run) % 4);
    return std::make_unique<SharedImageSet>(image);
}

/// The mask of the label of such a map.
std::unique_ptr<SharedImageSet> mask(int run)
{
    auto set = labelMap(run);
    MetricTrees::SetLeaf out = MetricTrees::leaf(*set);
    out = MetricTrees::labelMaskTree(MetricTrees::leaf(*set), Label);
    return set;
}

const std::uint8_t* voxels(const SharedImageSet& set)
{
    return TypedImage<std::uint8_t>::cast(set.mem(0))->pointer();
}

void setLabelBytes(benchmark::State& state, int volumes)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Count * volumes);
}

void Plain_LabelMask(benchmark::State& state)
{
    auto set = labelMap(7);
    std::uint8_t* p = TypedImage<std::uint8_t>::cast(set->mem(0))->pointer();
    for (auto _ : state)
    {
#pragma omp parallel for schedule(static)
        for (int z = 0; z < N; ++z)
            for (std::int64_t i = std::int64_t(z) * N * N, end = i + std::int64_t(N) * N; i < end; ++i)
                p[i] = static_cast<int>(p[i]) == Label ? 1 : 0;
        benchmark::ClobberMemory();
    }
    setLabelBytes(state, 1);
}

void Tree_LabelMask(benchmark::State& state)
{
    auto set = labelMap(7);
    MetricTrees::SetLeaf out = MetricTrees::leaf(*set);
    const auto tree = MetricTrees::labelMaskTree(MetricTrees::leaf(*set), Label);
    for (auto _ : state)
    {
        out = tree;
        benchmark::ClobberMemory();
    }
    setLabelBytes(state, 1);
}

/// The sum over the voxels of term(p, t) of two masks.
template <typename F>
void plainSum(benchmark::State& state, F term)
{
    auto p = mask(7), t = mask(5);
    const std::uint8_t* a = voxels(*p);
    const std::uint8_t* b = voxels(*t);
    for (auto _ : state)
    {
        double sum = 0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
        for (int z = 0; z < N; ++z)
            for (std::int64_t i = std::int64_t(z) * N * N, end = i + std::int64_t(N) * N; i < end; ++i)
                sum += term(double(a[i]), double(b[i]));
        benchmark::DoNotOptimize(sum);
    }
    setLabelBytes(state, 2);
}

void Plain_ProductSum(benchmark::State& state)
{
    plainSum(state, [](double p, double t) { return p * t; });
}

void Tree_ProductSum(benchmark::State& state)
{
    auto p = mask(7), t = mask(5);
    const auto tree = MetricTrees::productTree(MetricTrees::leaf(*p), MetricTrees::leaf(*t));
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.sum());
    setLabelBytes(state, 2);
}

void Plain_ComplementProductSum(benchmark::State& state)
{
    plainSum(state, [](double p, double t) { return (1.0 - p) * (1.0 - t); });
}

void Tree_ComplementProductSum(benchmark::State& state)
{
    auto p = mask(7), t = mask(5);
    const auto tree = MetricTrees::complementProductTree(1.0f, MetricTrees::leaf(*p), 1.0f, MetricTrees::leaf(*t));
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.sum());
    setLabelBytes(state, 2);
}

/// A label map of the background and the labels 1 to 4 in runs of `run` voxels.
std::unique_ptr<SharedImageSet> fourLabels(int run)
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, N, N, N, 1));
    std::uint8_t* p = TypedImage<std::uint8_t>::cast(image->mem())->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (std::int64_t i = 0; i < Count; ++i)
        p[i] = static_cast<std::uint8_t>((i / run) % 5);
    auto set = std::make_unique<SharedImageSet>(image);
    set->setModality(Data::LABEL);
    return set;
}

/// Gathers the labels of both maps, then counts per label (but 0) in one pass its overlap, both sizes and the
/// true and target negatives, and forms Dice and the four rates.
void Plain_LabelCounts(benchmark::State& state)
{
    auto prediction = fourLabels(7), target = fourLabels(5);
    const std::uint8_t* p = voxels(*prediction);
    const std::uint8_t* t = voxels(*target);
    for (auto _ : state)
    {
        std::array<unsigned char, 256> labels{};
        unsigned char* marks = labels.data();
#pragma omp parallel for schedule(static) reduction(| : marks[:256])
        for (std::int64_t i = 0; i < Count; ++i)
            marks[p[i]] = marks[t[i]] = 1;
        double results = 0;
        for (int l = 1; l < 256; ++l)
        {
            if (!labels[std::size_t(l)])
                continue;
            std::int64_t tp = 0, pp = 0, tt = 0, tn = 0, nt = 0;
#pragma omp parallel for schedule(static) reduction(+ : tp, pp, tt, tn, nt)
            for (std::int64_t i = 0; i < Count; ++i)
            {
                const bool inP = p[i] == l, inT = t[i] == l;
                tp += inP && inT;
                pp += inP;
                tt += inT;
                tn += !inP && !inT;
                nt += !inT;
            }
            results += 2.0 * double(tp) / double(pp + tt) + double(tn) / double(nt);
        }
        benchmark::DoNotOptimize(results);
    }
    setLabelBytes(state, 2);
}

void Metric_Dice(benchmark::State& state)
{
    auto prediction = fourLabels(7), target = fourLabels(5);
    DiceMetric metric;
    for (auto _ : state)
        benchmark::DoNotOptimize(metric.computeDice(*prediction, *target));
    setLabelBytes(state, 2);
}

void Metric_Pixelwise(benchmark::State& state)
{
    auto prediction = fourLabels(7), target = fourLabels(5);
    PixelwiseClassificationMetrics metric;
    for (auto _ : state)
        benchmark::DoNotOptimize(metric.computePerLabel(*prediction, *target));
    setLabelBytes(state, 2);
}

constexpr int SphereN = 128;
constexpr std::int64_t SphereCount = std::int64_t(SphereN) * SphereN * SphereN;

/// A 128^3 label map holding label 1 on a ball of the radius around the centre, shifted along x.
std::shared_ptr<SharedImageSet> sphereMap(double radius, double shift)
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, SphereN, SphereN, SphereN, 1));
    std::uint8_t* p = TypedImage<std::uint8_t>::cast(image->mem())->pointer();
    const double c = SphereN / 2.0;
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (int z = 0; z < SphereN; ++z)
        for (int y = 0; y < SphereN; ++y)
            for (int x = 0; x < SphereN; ++x)
            {
                const double dx = x - c - shift, dy = y - c, dz = z - c;
                p[(std::int64_t(z) * SphereN + y) * SphereN + x] = dx * dx + dy * dy + dz * dz <= radius * radius;
            }
    auto set = std::make_shared<SharedImageSet>(image);
    set->setModality(Data::LABEL);
    return set;
}

void setSphereBytes(benchmark::State& state, int volumes)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * SphereCount * volumes);
}

void Plain_FloatPass128(benchmark::State& state)
{
    auto mask = sphereMap(40, 0);
    const std::uint8_t* m = voxels(*mask);
    std::vector<float> out(static_cast<std::size_t>(SphereCount));
    float* o = out.data();
    for (auto _ : state)
    {
#pragma omp parallel for schedule(static)
        for (int z = 0; z < SphereN; ++z)
            for (std::int64_t i = std::int64_t(z) * SphereN * SphereN, end = i + std::int64_t(SphereN) * SphereN;
                 i < end; ++i)
                o[i] = m[i] ? -0.5f : 0.5f;
        benchmark::ClobberMemory();
    }
    setSphereBytes(state, 1);
}

/// The signed distance map of the mask, as the surface-distance metric asks for it.
std::unique_ptr<SharedImageSet> signedDistances(SharedImageSet& mask)
{
    DistanceTransformAlgorithm transform(&mask);
    transform.p_distanceMode = DistanceTransformAlgorithm::SignedDistance;
    transform.compute();
    return transform.takeOutput().extractFirstImage();
}

void Transform_SignedSphere128(benchmark::State& state)
{
    auto mask = sphereMap(40, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(signedDistances(*mask));
    setSphereBytes(state, 1);
}

void Transforms_TwoSpheres128(benchmark::State& state)
{
    auto a = sphereMap(40, 0), b = sphereMap(36, 3);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(signedDistances(*a));
        benchmark::DoNotOptimize(signedDistances(*b));
    }
    setSphereBytes(state, 2);
}

void Metric_SurfaceDistances128(benchmark::State& state)
{
    TestSupport::SegPluginGuard seg;
    auto prediction = sphereMap(40, 0), target = sphereMap(36, 3);
    SurfaceDistancesMetric metric(true, -1);
    for (auto _ : state)
        benchmark::DoNotOptimize(metric.computeDistances(*prediction, *target));
    setSphereBytes(state, 2);
}

} // namespace

BENCHMARK(Plain_FloatPass128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Transform_SignedSphere128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Transforms_TwoSpheres128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Metric_SurfaceDistances128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Plain_LabelMask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Tree_LabelMask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Plain_ProductSum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Tree_ProductSum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Plain_ComplementProductSum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Tree_ComplementProductSum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Plain_LabelCounts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Metric_Dice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Metric_Pixelwise)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Tree_LabelMask", "Plain_LabelMask", 1.5},
                                           {"Tree_ProductSum", "Plain_ProductSum", 1.5},
                                           {"Tree_ComplementProductSum", "Plain_ComplementProductSum", 1.5},
                                           {"Metric_Dice", "Plain_LabelCounts", 10},
                                           {"Metric_Pixelwise", "Plain_LabelCounts", 10},
                                           {"Transform_SignedSphere128", "Plain_FloatPass128", 15},
                                           {"Metric_SurfaceDistances128", "Transforms_TwoSpheres128", 2}});
}
