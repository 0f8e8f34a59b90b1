#pragma once

#include <RavelithML/data/DataItem.h>
#include <RavelithML/patches/RegionOfInterest.h>

#include <Ravelith/Algorithm/Progress.h>

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <string>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {

class OperationsSequence;
class RecombinePatchesOperation;
class SplitIntoPatchesOperation;

/// A failed step of a prediction, with the text that reports it, or without text when the step has reported it
/// already (or the run was cancelled). The steps of a prediction throw it and each execution path of the model
/// turns it into its result once. It is no std::exception, so that the handlers of faults raised by the data do
/// not take it.
struct PredictionFailure
{
    std::string message;
};

/// The steps of a patch-wise prediction, borrowed: where the patches are cut, what runs on every patch and on its
/// prediction (no steps when null) and how the predictions are put together (only one region per frame when null).
struct PatchwiseSteps
{
    const SplitIntoPatchesOperation* split = nullptr;
    const OperationsSequence* patchPreProcessing = nullptr;
    const OperationsSequence* patchPostProcessing = nullptr;
    RecombinePatchesOperation* recombine = nullptr;
    /// At most this many patches go to the predictor at once, as the frames of one item, when they are images of
    /// one size; the prediction then holds a frame per patch, in their order. None (0 or less): as many as are cut
    /// at once.
    int batchSize = 1;
};

/// The prediction of one patch; an empty item when there is none (the predictor reports why).
using PatchPredictor = std::function<DataItem(const DataItem& patch)>;

/// The prediction of frame `frameIndex`, patch by patch: the regions of the reference frame (the frame's own
/// image in the reference set), and for each the patch cut from the frame, its pre-processing, the predictor, the
/// prediction cropped back to the frame where its region reaches past it, and its post-processing; the patch
/// predictions are recombined on the reference frame, or a single region's prediction stands for the frame.
/// The patches report to a sub-task of `progress` when there are several. Throws PredictionFailure when there is no
/// region, several regions but no recombination, a failed step, an empty prediction or one of a batch without a
/// frame per patch, or on cancellation; a fault of the data passes as it is.
DataItem predictPatchwise(const DataItem& frame, const SharedImageSet& referenceFrame, int frameIndex,
                          const PatchwiseSteps& steps, const PatchPredictor& predictor, Progress* progress);

/// Cuts the prediction of a patch whose region reaches past the frame (of dimensions `frameDims`) back to the frame,
/// and the region with it; a region inside the frame leaves both as they are.
void cropToFrame(DataItem& prediction, RegionOfInterest& region, const Eigen::Vector3i& frameDims);

namespace detail {

// Shared by the execution paths of the model.

/// Runs one execution path: true when it ends, false when it fails, with the failure's text logged as an error
/// (category "ML.MachineLearningModel") when it has one.
bool reportFailure(const std::function<void()>& execution);
/// The number of frames of the item; fails when its elements hold different numbers.
int frameCount(const DataItem& input);
/// Throws PredictionFailure when an image or vector field of the engine's prediction for `frames` input frames
/// (first to first + frames - 1) holds another number of frames: its frames would no longer stand for the input's,
/// and the output would lose frames or gain some. Tensor fields are left as the engine shapes them.
void requireFramePerInputFrame(const DataItem& prediction, uint64_t first, uint64_t frames);
/// Gives each image container of the output the modality that the engine gave the prediction of its field, where it
/// gave one (a label map): a container is made as the reference set is.
void takeModalityOfPrediction(DataItem& output, const DataItem& prediction);
/// Appends the prediction of frame `frame` to the output, with its modality; fails when it does not fit.
void appendFramePrediction(DataItem& output, const DataItem& prediction, int frame);

} // namespace detail

} // namespace Ravelith::ML
