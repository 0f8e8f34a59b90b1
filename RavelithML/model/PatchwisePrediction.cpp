#include <RavelithML/model/PatchwisePrediction.h>

#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/operations/padding/PadDimsOperation.h>
#include <RavelithML/patches/RecombinePatchesOperation.h>
#include <RavelithML/patches/SplitIntoPatchesOperation.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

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
    for (size_t r = 0; r < regions.size(); ++r)
    {
        DataItem patch = steps.split->sampleFromROI(frame, regions[r]);
        if (!patches.incrementStep())
            throw PredictionFailure{};
        runPatchSteps(steps.patchPreProcessing, patch, "Error during pre-processing of a patch: ");
        DataItem prediction = predictor(patch);
        if (prediction.empty())
            throw PredictionFailure{};
        RegionOfInterest region = regions[r];
        cropToFrame(prediction, region, dims);
        runPatchSteps(steps.patchPostProcessing, prediction, "Error during post-processing of a patch prediction: ");
        if (!recombine)
            return prediction;
        if (r == 0)
            steps.recombine->setupRecombinationOutput(prediction, &referenceFrame);
        steps.recombine->recombineSinglePatch(prediction, region);
    }
    return steps.recombine->finalizeRecombinationOutput();
}

} // namespace Ravelith::ML
