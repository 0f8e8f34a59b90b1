// Patch-wise prediction of a 256^3 float volume with the TorchScript engine and a 3x3x3 convolution module:
// 64^3 patches at a step of 0.75, weighted recombination. Measured against the module's forward passes alone, run
// directly on a tensor of each of the same patches, so the ratio is what the model adds around the network.
#include "BenchRatios.h"
#include "BenchVolume.h"
#include "PatchInferenceCommon.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/model/MachineLearningModel.h>

#include <engines/torch/TorchEngine.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <c10/core/InferenceMode.h>
#include <torch/script.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

constexpr const char* kModule = R"(def forward(self, x):
    channels = x.size(1)
    weights = torch.arange(27, dtype=x.dtype).reshape(1, 1, 3, 3, 3).repeat(channels, 1, 1, 1, 1) / 351.0
    return torch.conv3d(x, weights, None, [1, 1, 1], [1, 1, 1], [1, 1, 1], channels)
)";

std::shared_ptr<SharedImageSet> volume()
{
    static const auto images = std::make_shared<SharedImageSet>(BenchVolume::filledVolume());
    return images;
}

const std::string& moduleBytes()
{
    static const std::string bytes = saveTorchScriptModule(kModule);
    return bytes;
}

/// The convolution's patch model, written into its own folder.
struct Model
{
    Model()
    {
        registerTorchEngine();
        std::ofstream((folder.path() / "conv.pt").string(), std::ios::binary) << moduleBytes();
        const std::string path = (folder.path() / "conv.yaml").string();
        Filesystem::File(path).writeText(PatchInference::configuration("torch", "conv.pt"));
        model = MachineLearningModel::create(path, PredictionOutput::Unknown);
        if (!model)
        {
            std::fprintf(stderr, "the convolution model could not be set up\n");
            std::exit(1);
        }
    }
    DataItem predict() { return model->predict(PatchInference::item(volume())); }

    Filesystem::TemporaryDirectory folder;
    std::unique_ptr<MachineLearningModel> model;
};

/// The patch origins along one axis: a step of 0.75 of the patch, the last patch ending at the border.
std::vector<int> origins()
{
    std::vector<int> o;
    const int step = int(PatchInference::Patch * PatchInference::Step);
    for (int p = 0;; p += step)
    {
        if (p + PatchInference::Patch >= BenchVolume::N)
        {
            o.push_back(BenchVolume::N - PatchInference::Patch);
            return o;
        }
        o.push_back(p);
    }
}

void Predict_TorchConvPatches(benchmark::State& state)
{
    Model m;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.predict());
    BenchVolume::setBytes(state);
}

void Module_ForwardPerPatch(benchmark::State& state)
{
    std::istringstream stream(moduleBytes());
    torch::jit::Module module = torch::jit::load(stream);
    module.eval();
    // The engine's own mode for its forward passes, so that both sides pay the same per-pass bookkeeping.
    c10::InferenceMode inferenceMode;
    const auto whole = torch::from_blob(volume()->mem(0)->data(),
                                        {1, 1, BenchVolume::N, BenchVolume::N, BenchVolume::N}, torch::kFloat);
    const std::vector<int> o = origins();
    const int n = PatchInference::Patch;
    for (auto _ : state)
        for (int z : o)
            for (int y : o)
                for (int x : o)
                {
                    const auto patch = whole.slice(2, z, z + n).slice(3, y, y + n).slice(4, x, x + n).contiguous();
                    benchmark::DoNotOptimize(module.forward({patch}).toTensor().data_ptr());
                }
    state.counters["patches"] = double(o.size() * o.size() * o.size());
    BenchVolume::setBytes(state);
}

} // namespace

BENCHMARK(Predict_TorchConvPatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Module_ForwardPerPatch)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    PatchInference::reportPeakMemory([] {
        volume();
        auto m = std::make_shared<Model>();
        // The network library sets itself up on its first forward pass (thread pools, code pages): a first
        // prediction of a one-patch volume keeps that out of what the prediction of the volume adds.
        auto small = std::make_shared<SharedImageSet>();
        const int n = PatchInference::Patch;
        small->add(std::make_shared<SharedImage>(
            std::shared_ptr<MemImage>(TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, n, n, n, 1)))));
        benchmark::DoNotOptimize(m->model->predict(PatchInference::item(small)));
        return std::function<void()>([m] { benchmark::DoNotOptimize(m->predict()); });
    });
    {
        Model m;
        const DataItem out = m.predict();
        const SharedImageSet* got = PatchInference::prediction(out);
        if (!got || got->size() != 1 || got->mem(0)->numElements() != volume()->mem(0)->numElements())
        {
            std::fprintf(stderr, "the convolution model's prediction is not one volume of the input's size\n");
            return 1;
        }
    }
    // Every forward pass allocates its output afresh; with glibc's defaults those blocks are mapped and unmapped
    // each time, and on some machines the page faults that follow vary the time of the very same passes by a
    // factor of four, on both sides alike. Keeping freed memory in the process makes the two sides comparable.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return BenchRatios::runAndPrintRatios(argc, argv, BenchVolume::Threads,
                                          {{"Predict_TorchConvPatches", "Module_ForwardPerPatch", 1.2}});
}
