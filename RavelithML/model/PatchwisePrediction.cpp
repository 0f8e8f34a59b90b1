#include <RavelithML/model/PatchwisePrediction.h>

#include <RavelithML/data/DeviceChoice.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/operations/padding/PadDimsOperation.h>
#include <RavelithML/patches/RecombinePatchesOperation.h>
#include <RavelithML/patches/SplitIntoPatchesOperation.h>
#include <RavelithML/patches/SplitROISampler.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <omp.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace Ravelith::ML {

namespace {

/// Runs the steps (when there are any) on the item with every phase; a failure ends the prediction with the text
/// after `failure`.
void runPatchSteps(const OperationsSequence* steps, DataItem& item, const char* failure)
{
    if (!steps)
        return;
    if (const Status status = steps->process(item, Phase::Always); !status.ok())
        throw PredictionFailure{failure + status.message.value_or("")};
}

/// How many patches are cut at once, and their predictions added at once: two for each thread, but so many
/// only while a group's patches and predictions together take at most a quarter of the frame's voxels; one where
/// the threads would not cut on the CPU (the sampler on the GPU) or there is no second thread.
size_t patchGroupSize(const DataItem& frame, const SplitIntoPatchesOperation& split, const Eigen::Vector3i& frameSize,
                      const std::vector<RegionOfInterest>& regions)
{
    const int threads = omp_get_max_threads();
    if (regions.size() < 2 || threads < 2)
        return 1;
    for (const auto& [name, element] : frame.elements())
        if (const auto* images = dynamic_cast<const ImageElement*>(element.get()))
            if (shouldRunOnGPU(split.sampler().computingDevice(), images->sis().get(), false, {}))
                return 1;
    const double patchVoxels = regions.front().extent.cast<double>().prod();
    const double byMemory = frameSize.cast<double>().prod() / (8.0 * patchVoxels);
    return std::clamp<size_t>(static_cast<size_t>(byMemory), 1, std::min(regions.size(), size_t(2 * threads)));
}

/// The patches of a group of regions [first, first + count), each cut by one thread, several threads at once; a
/// patch that cannot be cut holds its fault, raised when its turn comes.
struct PatchGroup
{
    size_t first = 0;
    std::vector<DataItem> patches;
    std::vector<std::exception_ptr> faults;

    void start(size_t begin, size_t count)
    {
        first = begin;
        patches = std::vector<DataItem>(count);
        faults.assign(count, nullptr);
    }
    void cut(const DataItem& frame, const SplitIntoPatchesOperation& split,
             const std::vector<RegionOfInterest>& regions, size_t k) noexcept
    {
        try
        {
            patches[k] = split.sampleFromROI(frame, regions[first + k]);
        }
        catch (...)
        {
            faults[k] = std::current_exception();
        }
    }
};

} // namespace

void cropToFrame(DataItem& prediction, RegionOfInterest& region, const Eigen::Vector3i& frameDims)
{
    if (!(region.extent.array() > frameDims.array()).any())
        return;
    const Eigen::Vector3i target = frameDims.cwiseMin(region.extent);
    // Padding to smaller dimensions crops, keeping the part of the patch that lies in the frame.
    PadDimsOperation(target).process(prediction);
    region.extent = target;
}

DataItem predictPatchwise(const DataItem& frame, const SharedImageSet& referenceFrame, int frameIndex,
                          const PatchwiseSteps& steps, const PatchPredictor& predictor, Progress* progress)
{
    const std::vector<RegionOfInterest> regions = steps.split->computeROIs(&referenceFrame);
    if (regions.empty())
        throw PredictionFailure{fmt::format("Frame {} gave no region to predict.", frameIndex)};
    // Without recombination only one region can stand for the frame.
    if (regions.size() > 1 && !steps.recombine)
        throw PredictionFailure{fmt::format("Frame {} was split into {} regions, but the model has no RecombinePatches "
                                            "step to put their predictions together.",
                                            frameIndex, regions.size())};
    const bool recombine = regions.size() > 1;
    Progress::Task patches(recombine ? progress : nullptr, static_cast<int>(regions.size()),
                           "Predicting image parts...");
    const Eigen::Vector3i dims = referenceFrame.get(0)->descriptor().dimensions();
    // Patches are cut a group at a time, each by one thread, and the group's predictions are added in one pass,
    // which also cuts the next group: per patch, the threads would be woken more often than they have work. Every
    // patch is still predicted, reported and recombined in its order. A group of one is cut by all threads.
    const size_t group = patchGroupSize(frame, *steps.split, dims, regions);
    const auto cutNext = [&](PatchGroup& next, size_t first) {
        next.start(first, std::min(group, regions.size() - first));
        if (group == 1)
            next.patches[0] = steps.split->sampleFromROI(frame, regions[first]);
    };
    PatchGroup next;
    cutNext(next, 0);
    if (group > 1)
    {
#pragma omp parallel for schedule(dynamic, 1)
        for (long k = 0; k < long(next.patches.size()); ++k)
            next.cut(frame, *steps.split, regions, size_t(k));
    }
    std::vector<DataItem> predictions;
    std::vector<RegionOfInterest> predicted;
    for (size_t first = 0; first < regions.size(); first += group)
    {
        PatchGroup current = std::move(next);
        predictions.clear();
        predicted.clear();
        for (size_t k = 0; k < current.patches.size(); ++k)
        {
            if (current.faults[k])
                std::rethrow_exception(current.faults[k]);
            DataItem patch = std::move(current.patches[k]);
            if (!patches.incrementStep())
                throw PredictionFailure{};
            runPatchSteps(steps.patchPreProcessing, patch, "Error during pre-processing of a patch: ");
            DataItem prediction = predictor(patch);
            if (prediction.empty())
                throw PredictionFailure{};
            RegionOfInterest region = regions[first + k];
            cropToFrame(prediction, region, dims);
            runPatchSteps(steps.patchPostProcessing, prediction,
                          "Error during post-processing of a patch prediction: ");
            if (!recombine)
                return prediction;
            if (first + k == 0)
                steps.recombine->setupRecombinationOutput(prediction, &referenceFrame);
            predictions.push_back(std::move(prediction));
            predicted.push_back(region);
        }
        const size_t following = first + current.patches.size();
        if (following == regions.size())
            steps.recombine->recombinePatches(predictions, predicted);
        else if (group == 1)
        {
            steps.recombine->recombinePatches(predictions, predicted);
            cutNext(next, following);
        }
        else
        {
            cutNext(next, following);
            steps.recombine->recombinePatches(
                predictions, predicted, [&](size_t k) { next.cut(frame, *steps.split, regions, k); },
                next.patches.size());
        }
    }
    return steps.recombine->finalizeRecombinationOutput();
}

} // namespace Ravelith::ML
