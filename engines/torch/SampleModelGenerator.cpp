// Writes the sample TorchScript model and its model configuration into a folder: a 3×3×3 box filter (every
// voxel becomes the mean of its neighbourhood, zero outside the image) with fixed weights, run patch by patch.
// Nothing is trained; the weights are part of the module's code.
#include "TorchEngine.h"

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/SharedFolders.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

constexpr const char* kModule = R"(def forward(self, x):
    channels = x.size(1)
    weights = torch.ones(channels, 1, 3, 3, 3, dtype=x.dtype) / 27.0
    return torch.conv3d(x, weights, None, [1, 1, 1], [1, 1, 1], [1, 1, 1], channels)
)";

constexpr const char* kConfiguration =
    R"(# The sample model: a 3x3x3 box filter (fixed weights, not trained) run by the TorchScript engine on
# patches of 4x4x4 voxels that overlap by half, recombined with weights.
Version: 8
Type: NeuralNetwork
PredictionOutput: [Image]
Engine:
  Name: torch
  ModelFile: box-filter.pt
  InputFields: [Input]
  OutputFields: [Prediction]
PreProcessing:
  - MakeFloat: {}
  - SplitIntoPatches:
      patch_size: [4, 4, 4]
      patch_step_size: 0.5
PostProcessing:
  - RecombinePatches:
      mode: Weighted
)";

bool writeFile(const std::string& path, const std::string& content)
{
    std::string reason;
    if (Ravelith::Filesystem::File(path).writeText(content, &reason))
        return true;
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), reason.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n  writes box-filter.pt and box-filter.yaml into the folder\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // Both files go into the folder, or neither where a live run holds it as its own.
    const Ravelith::Filesystem::SharedFolders folders(Ravelith::Filesystem::Path(folder + "/box-filter.pt"));
    if (folders.refused())
    {
        std::fprintf(stderr, "%s\n", folders.error().c_str());
        return 1;
    }
    try
    {
        if (!writeFile(folder + "/box-filter.pt", Ravelith::ML::saveTorchScriptModule(kModule)) ||
            !writeFile(folder + "/box-filter.yaml", kConfiguration))
            return 1;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
