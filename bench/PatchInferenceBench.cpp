// Patch-wise prediction of a 256^3 float volume with the identity test engine: 64^3 patches at a step of 0.75,
// weighted recombination. Measured against the affine engine's in-place multiply of the whole volume, the
// cheapest pass an engine makes over it. Before the runs the prediction is checked voxel by voxel (the identity
// must give the input back), and a child process measures the resident memory the prediction adds.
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


#include <cstdio>
#include <cstdlib>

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

} // namespace

BENCHMARK(Predict_IdentityPatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine_InPlaceMultiply)->Unit(benchmark::kMillisecond)->UseRealTime();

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
                                          {{"Predict_IdentityPatches", "Engine_InPlaceMultiply", 5.0}});
}
