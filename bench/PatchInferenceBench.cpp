// Patch-wise prediction of a 256^3 float volume with the identity test engine: 64^3 patches at a step of 0.75,
// weighted recombination. Measured against the affine engine's in-place multiply of the whole volume, the
// cheapest pass an engine makes over it, and against plain loops doing the same arithmetic: patch by patch, as a
// user would, and the least it costs with no patch held whole (a floor for any patch-wise prediction). Before the
// runs the prediction is checked voxel by voxel (the identity must give the input back), and a child process
// measures the resident memory the prediction adds.
#include "BenchRatios.h"
#include "BenchVolume.h"
#include "PatchInferenceCommon.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperation.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperationTrees.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <support/TestEngines.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

std::shared_ptr<SharedImageSet> volume()
{
    static const auto images = std::make_shared<SharedImageSet>(BenchVolume::filledVolume());
    return images;
}

/// The identity engine's patch model, written into its own folder.
struct Model
{
    Model()
    {
        const std::string path = (folder.path() / "identity.yaml").string();
        Filesystem::File(path).writeText(PatchInference::configuration("identity", "identity.bin"));
        model = MachineLearningModel::create(path, PredictionOutput::Unknown);
        if (!model)
        {
            std::fprintf(stderr, "the identity model could not be set up\n");
            std::exit(1);
        }
    }
    DataItem predict() { return model->predict(PatchInference::item(volume())); }

    test::RegisteredTestEngines engines;
    Filesystem::TemporaryDirectory folder;
    std::unique_ptr<MachineLearningModel> model;
};

void Predict_IdentityPatches(benchmark::State& state)
{
    Model m;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.predict());
    BenchVolume::setBytes(state);
}

void Engine_InPlaceMultiply(benchmark::State& state)
{
    // The affine engine's pass: x·a as the tree (x + 0) / (1/a), on a volume of its own.
    auto images = std::make_shared<SharedImageSet>(BenchVolume::filledVolume());
    for (auto _ : state)
    {
        AdjustShiftScaleTrees::SetLeaf x(*images), out(*images);
        out = AdjustShiftScaleTrees::uniformTree(x, 0.0, 1.0);
        benchmark::DoNotOptimize(images->mem(0)->data());
    }
    BenchVolume::setBytes(state);
}

/// Plain loops doing the prediction's arithmetic on the same grid (125 patches of 64^3 at a step of 48 voxels), with
/// a separable bell-shaped weight.
namespace Hand {

constexpr int N = BenchVolume::N, P = PatchInference::Patch, S = int(P * PatchInference::Step);
constexpr std::int64_t Count = BenchVolume::Count;

struct Weights
{
    Weights()
    {
        for (int i = 0; i < P; ++i)
            w[i] = float(std::exp(-0.5 * std::pow((i - (P - 1) / 2.0) / (P / 4.0), 2.0))) + 1e-3f;
    }
    float w[P];
};

/// One row of a patch: cut from the volume into the patch buffer, copied into the prediction buffer (the identity),
/// then the prediction times its weight added into the sum and the weight into the weight sum.
inline void addRow(const float* source, float* cut, float* predicted, float* sum, float* weights, float rowWeight,
                   const float* weight)
{
    std::memcpy(cut, source, P * sizeof(float));
    std::memcpy(predicted, cut, P * sizeof(float));
#pragma omp simd
    for (int x = 0; x < P; ++x)
    {
        sum[x] += predicted[x] * (rowWeight * weight[x]);
        weights[x] += rowWeight * weight[x];
    }
}

inline const float* input()
{
    return TypedImage<float>::cast(volume()->get(0)->mem())->pointer();
}

inline std::int64_t rowStart(int z, int y, int x)
{
    return (std::int64_t(z) * N + y) * N + x;
}

/// The sum, the weight sum and the result of one prediction, allocated per prediction as the model does.
struct Recombination
{
    std::unique_ptr<float[]> sum{new float[Count]}, weights{new float[Count]}, out{new float[Count]};

    /// The weighted mean of the values [first, last).
    void divide(std::int64_t first, std::int64_t last)
    {
        for (std::int64_t i = first; i < last; ++i)
            out[i] = weights[i] > 0 ? sum[i] / weights[i] : 0.0f;
    }
};

} // namespace Hand

/// What a user writes patch by patch: for each patch one parallel pass over its slices (cut, identity, weighted
/// add, row by row, into whole-patch buffers), then a pass that divides.
void Hand_PatchwiseIdentity(benchmark::State& state)
{
    using namespace Hand;
    const Weights weight;
    const float* in = input();
    std::vector<float> patch(std::size_t(P) * P * P), prediction(patch.size());
    for (auto _ : state)
    {
        Recombination r;
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < Count; ++i)
            r.sum[i] = r.weights[i] = 0;
        for (int pz = 0; pz + P <= N; pz += S)
            for (int py = 0; py + P <= N; py += S)
                for (int px = 0; px + P <= N; px += S)
                {
#pragma omp parallel for schedule(static)
                    for (int z = 0; z < P; ++z)
                        for (int y = 0; y < P; ++y)
                        {
                            const std::int64_t row = rowStart(pz + z, py + y, px);
                            const std::size_t local = (std::size_t(z) * P + std::size_t(y)) * P;
                            addRow(in + row, &patch[local], &prediction[local], &r.sum[row], &r.weights[row],
                                   weight.w[z] * weight.w[y], weight.w);
                        }
                }
#pragma omp parallel for schedule(static)
        for (int z = 0; z < N; ++z)
            r.divide(rowStart(z, 0, 0), rowStart(z + 1, 0, 0));
        benchmark::DoNotOptimize(r.out.get());
        benchmark::ClobberMemory();
    }
    BenchVolume::setBytes(state);
}

/// The least this arithmetic costs on this machine: one parallel pass in which each thread owns whole slices of the
/// result, zeroes their sums, adds every patch row that falls in them (through buffers of one row, which stay in
/// the core's first-level cache) and divides them. No patch is ever held whole, so no engine could be called.
void Hand_RecombinationFloor(benchmark::State& state)
{
    using namespace Hand;
    const Weights weight;
    const float* in = input();
    for (auto _ : state)
    {
        Recombination r;
#pragma omp parallel
        {
            float cut[P], predicted[P];
#pragma omp for schedule(static)
            for (int z = 0; z < N; ++z)
            {
                const std::int64_t slice = rowStart(z, 0, 0);
                std::fill(&r.sum[slice], &r.sum[slice] + N * N, 0.0f);
                std::fill(&r.weights[slice], &r.weights[slice] + N * N, 0.0f);
                for (int pz = 0; pz + P <= N; pz += S)
                {
                    if (z < pz || z >= pz + P)
                        continue;
                    for (int py = 0; py + P <= N; py += S)
                        for (int px = 0; px + P <= N; px += S)
                            for (int y = 0; y < P; ++y)
                            {
                                const std::int64_t row = rowStart(z, py + y, px);
                                addRow(in + row, cut, predicted, &r.sum[row], &r.weights[row],
                                       weight.w[z - pz] * weight.w[y], weight.w);
                            }
                }
                r.divide(slice, slice + std::int64_t(N) * N);
            }
        }
        benchmark::DoNotOptimize(r.out.get());
        benchmark::ClobberMemory();
    }
    BenchVolume::setBytes(state);
}

} // namespace

BENCHMARK(Predict_IdentityPatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_InPlaceMultiply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Hand_PatchwiseIdentity)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Hand_RecombinationFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    BenchRatios::keepFreedMemoryAsHostsDo();
    // Memory first, in a child process of its own, before this one starts any thread.
    PatchInference::reportPeakMemory([] {
        volume();
        auto m = std::make_shared<Model>();
        return std::function<void()>([m] { benchmark::DoNotOptimize(m->predict()); });
    });
    {
        Model m;
        if (!PatchInference::sameVoxels(m.predict(), *volume()))
            return 1;
    }
    return BenchRatios::runAndPrintRatios(argc, argv, BenchVolume::Threads,
                                          {{"Predict_IdentityPatches", "Engine_InPlaceMultiply", 5.0},
                                           {"Hand_RecombinationFloor", "Engine_InPlaceMultiply", 0.0},
                                           {"Predict_IdentityPatches", "Hand_PatchwiseIdentity", 0.0}});
}
