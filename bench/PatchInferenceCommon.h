#pragma once

// What the patch-inference benchmarks share: the model configuration, the input item, the voxel check of an
// identity prediction and the resident memory a prediction adds, measured in a child process.
#include "BenchVolume.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace PatchInference {

constexpr int Patch = 64;
constexpr double Step = 0.75;

/// A version-8 model of the engine on 64^3 patches at a step of 0.75, recombined with weights; the engine gets up
/// to `batchSize` patches at once. `engineKey` is one more line of the engine's block ("Key: value"), if any.
inline std::string configuration(const std::string& engine, const std::string& modelFile, int batchSize = 1,
                                 const std::string& engineKey = "")
{
    return "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nMaxBatchSize: " + std::to_string(batchSize) +
           "\nEngine:\n    Name: " + engine + "\n    ModelFile: " + modelFile +
           "\n    InputFields: [Input]\n    OutputFields: [Prediction]\n" +
           (engineKey.empty() ? "" : "    " + engineKey + "\n") +
           "PreProcessing:\n    - SplitIntoPatches:\n        patch_size: [64, 64, 64]\n"
           "        patch_step_size: 0.75\nPostProcessing:\n    - RecombinePatches:\n        mode: Weighted\n";
}

inline Ravelith::ML::DataItem item(std::shared_ptr<Ravelith::SharedImageSet> images)
{
    Ravelith::ML::DataItem item;
    item.set("Input", std::move(images));
    return item;
}

/// The set of the prediction's field "Prediction", null when there is none.
inline const Ravelith::SharedImageSet* prediction(const Ravelith::ML::DataItem& item)
{
    const auto* element = dynamic_cast<const Ravelith::ML::SISBasedElement*>(item.get("Prediction"));
    return element ? element->sis().get() : nullptr;
}

/// True when the prediction is one float volume equal to the input at every voxel up to the rounding of the
/// weighted average (at most 16 units in the last place: up to 8 patches overlap, each sum adds a rounding); prints how
/// many voxels are bit-equal and the largest difference. A patch missed, misplaced or weighted wrongly is far outside
/// that bound.
inline bool sameVoxels(const Ravelith::ML::DataItem& out, const Ravelith::SharedImageSet& in)
{
    const Ravelith::SharedImageSet* got = prediction(out);
    if (!got || got->size() != 1 || got->mem(0)->type() != Ravelith::PixelTypes::FLOAT ||
        got->mem(0)->numElements() != in.mem(0)->numElements())
    {
        std::fprintf(stderr, "identity check: the prediction is not one float volume of the input's size\n");
        return false;
    }
    const float* a = static_cast<const float*>(in.mem(0)->data());
    const float* b = static_cast<const float*>(got->mem(0)->data());
    const std::int64_t n = std::int64_t(in.mem(0)->numElements());
    std::int64_t differing = 0, outside = 0, first = -1;
    double largest = 0;
    for (std::int64_t i = 0; i < n; ++i)
    {
        if (a[i] == b[i])
            continue;
        ++differing;
        const double ulps = std::abs(double(b[i]) - double(a[i])) /
                            std::max(double(std::nextafter(std::abs(a[i]), INFINITY) - std::abs(a[i])), 1e-30);
        largest = std::max(largest, ulps);
        if (!(ulps <= 16.0) && outside++ == 0)
            first = i;
    }
    std::printf("identity check: %lld of %lld voxels bit-equal to the input, the others within %.1f units in the "
                "last place\n",
                static_cast<long long>(n - differing), static_cast<long long>(n), largest);
    if (outside)
    {
        std::fprintf(stderr, "identity check: %lld voxels are wrong, the first at %lld (%.9g instead of %.9g)\n",
                     static_cast<long long>(outside), static_cast<long long>(first), b[first], a[first]);
        return false;
    }
    return true;
}

/// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), -1 when it cannot be read.
inline long statusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

/// Runs, in a child process, the set-up (which returns the prediction to measure), then the prediction, and prints
/// the resident set after the set-up, the peak during the prediction and what it added, in volumes' bytes.
inline void reportPeakMemory(const std::function<std::function<void()>()>& setUp)
{
    // The child ends with _exit, which runs no destructor: the temporary files and folders it makes go into a
    // folder of the parent's, which removes them.
    const Ravelith::Filesystem::TemporaryDirectory scratch;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
    {
        if (!scratch.path().empty())
            setenv("TMPDIR", scratch.path().string().c_str(), 1);
        const std::function<void()> run = setUp();
        const long before = statusKb("VmRSS"), peakBefore = statusKb("VmHWM");
        run();
        const long peak = statusKb("VmHWM");
        const double volumeKb = double(BenchVolume::Count) * sizeof(float) / 1024.0;
        std::printf("peak memory: resident %.1f MB before the prediction (peak %.1f MB), peak %.1f MB during it; "
                    "added %.1f MB = %.2f x the volume's %.1f MB (target 2.0)\n",
                    before / 1024.0, peakBefore / 1024.0, peak / 1024.0, (peak - before) / 1024.0,
                    (peak - before) / volumeKb, volumeKb / 1024.0);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "peak memory: the measuring process failed\n");
}

} // namespace PatchInference
