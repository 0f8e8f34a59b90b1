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
#include <optional>
#include <string>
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

/// Whether the patches can go to the predictor as the frames of one item: each holds only image elements of one
/// frame, of the same names, pixel types and sizes in every patch.
bool stackable(const std::vector<DataItem>& patches)
{
    const DataItem& first = patches.front();
    for (const DataItem& patch : patches)
    {
        if (patch.elements().size() != first.elements().size())
            return false;
        for (const auto& [name, element] : patch.elements())
        {
            const auto* images = dynamic_cast<const ImageElement*>(element.get());
            const auto* reference = dynamic_cast<const ImageElement*>(first.get(name));
            if (!images || !reference || images->sis()->size() != 1 || reference->sis()->size() != 1)
                return false;
            const ImageDescriptor& a = images->sis()->get(0)->descriptor();
            const ImageDescriptor& b = reference->sis()->get(0)->descriptor();
            if (a.pixelType() != b.pixelType() || a.channels() != b.channels() || a.dimensions() != b.dimensions())
                return false;
        }
    }
    return true;
}

/// The predictions of the patches, in their order: one call of the predictor for all when they can be stacked,
/// else one per patch.
std::vector<DataItem> predictBatch(std::vector<DataItem>&& patches, const PatchPredictor& predictor)
{
    std::vector<DataItem> predictions;
    if (patches.size() == 1 || !stackable(patches))
    {
        for (const DataItem& patch : patches)
        {
            predictions.push_back(predictor(patch));
            if (predictions.back().empty())
                throw PredictionFailure{};
        }
        return predictions;
    }
    const size_t count = patches.size();
    DataItem prediction = predictor(DataItem::stack(std::move(patches)));
    if (prediction.empty())
        throw PredictionFailure{};
    const std::optional<uint64_t> frames = prediction.batchSize();
    if (!frames || *frames != count)
        throw PredictionFailure{fmt::format("The prediction of a batch of {} patches holds {} frames instead of one "
                                            "per patch.",
                                            count,
                                            frames ? std::to_string(*frames) : std::string("differing numbers of"))};
    return DataItem::split(std::move(prediction));
}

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
    // patch is still predicted, reported and recombined in its order. A group holds at least a batch of patches.
    // Where the threads would not cut (one thread, or the sampler on the GPU), the calling thread cuts a group's
    // patches one after the other, each cut with all threads.
    const size_t byThreads = patchGroupSize(frame, *steps.split, dims, regions);
    const size_t batch = steps.batchSize > 0 ? static_cast<size_t>(steps.batchSize) : byThreads;
    const bool cutAlone = byThreads == 1;
    const size_t group = std::max(byThreads, std::min(batch, regions.size()));
    const auto cutNext = [&](PatchGroup& next, size_t first) {
        next.start(first, std::min(group, regions.size() - first));
        if (cutAlone)
            for (size_t k = 0; k < next.patches.size(); ++k)
                next.cut(frame, *steps.split, regions, k);
    };
    PatchGroup next;
    cutNext(next, 0);
    if (!cutAlone)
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
        for (size_t k = 0; k < current.patches.size();)
        {
            // A batch of the next patches, pre-processed; it ends before a patch that could not be cut, whose
            // fault comes once the patches before it are predicted.
            std::vector<DataItem> batchPatches;
            const size_t begin = k;
            if (current.faults[k])
                std::rethrow_exception(current.faults[k]);
            for (; k < current.patches.size() && batchPatches.size() < batch && !current.faults[k]; ++k)
            {
                DataItem patch = std::move(current.patches[k]);
                if (!patches.incrementStep())
                    throw PredictionFailure{};
                runPatchSteps(steps.patchPreProcessing, patch, "Error during pre-processing of a patch: ");
                batchPatches.push_back(std::move(patch));
            }
            std::vector<DataItem> batchPredictions = predictBatch(std::move(batchPatches), predictor);
            for (size_t b = 0; b < batchPredictions.size(); ++b)
            {
                DataItem prediction = std::move(batchPredictions[b]);
                RegionOfInterest region = regions[first + begin + b];
                cropToFrame(prediction, region, dims);
                runPatchSteps(steps.patchPostProcessing, prediction,
                              "Error during post-processing of a patch prediction: ");
                if (!recombine)
                    return prediction;
                if (first + begin + b == 0)
                    steps.recombine->setupRecombinationOutput(prediction, &referenceFrame);
                predictions.push_back(std::move(prediction));
                predicted.push_back(region);
            }
        }
        const size_t following = first + current.patches.size();
        if (following == regions.size())
            steps.recombine->recombinePatches(predictions, predicted);
        else if (cutAlone)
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
