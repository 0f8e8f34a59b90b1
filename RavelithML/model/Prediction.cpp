// The prediction driver of MachineLearningModel and the execution of version-8 configurations.
#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/ImageDescriptorDataComponent.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/model/Engine.h>
#include <RavelithML/model/EngineConfiguration.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>
#include <RavelithML/model/PatchwisePrediction.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/LabelDataComponent.h>
#include <Ravelith/Image/Image.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <typeinfo>

namespace Ravelith::ML {

namespace {

// Takes a data item or an image set through the whole prediction: pre-processing, the engine,
// post-processing. The image-set overloads wrap their set in an item, and every overload ends in
// the one that takes an rvalue item. That one picks batch or frame-by-frame execution and fills
// containers made beforehand, which post-processing then changes in place. The reference image and
// its descriptors are members set for one run, so the order of steps matters and two runs on the
// same model must not overlap. Inside the execution paths a failed step throws PredictionFailure,
// which reportFailure turns into false; callers of predict see an empty item or a null pointer.
constexpr const char* kPredictionCategory = "ML.MachineLearningModel";

/// The image sets of the item's image elements (vector, keypoint, box and tensor elements are left out).
std::vector<SharedImageSet*> imageElementSets(const DataItem& item)
{
    // The pointers are borrowed: they stay valid only while the item keeps its elements, so a list
    // must not outlive a change to the item's fields.
    std::vector<SharedImageSet*> sets;
    for (const auto& [field, element] : item.elements())
        if (element && element->type() == ElementType::Image)
            if (auto sis = static_cast<const SISBasedElement*>(element.get())->sis())
                sets.push_back(sis.get());
    return sets;
}

/// Batch mode: every image element's frames stand in one batch with its first frame, nothing is split, and
/// either several frames may go to the engine at once or no image element is three-dimensional.
bool decideBatchMode(const DataItem& item, bool mustSplit, int maxBatchSize)
{
    // Frames are compared within each set only, never between sets. A set with no frame or a
    // single one passes, since the loop starts at frame 1.
    const std::vector<SharedImageSet*> sets = imageElementSets(item);
    for (const SharedImageSet* set : sets)
        for (int i = 1; i < set->size(); ++i)
            if (!set->img(i)->compatible(*set->img(0), false, false, false))
                return false;
    if (mustSplit)
        return false;
    // A maximum of 1, 0 or -1 falls through to the dimension test: with -1, a set of 2D slices
    // still runs as a batch, while a set of volumes goes frame by frame.
    if (maxBatchSize > 1)
        return true;
    // The emptiness test comes first because img(0) is read only for a set that has a frame; an
    // empty set does not stand in the way of batch mode.
    return std::none_of(sets.begin(), sets.end(),
                        [](const SharedImageSet* set) { return !set->empty() && set->img(0)->dimension() > 2; });
}

/// A plain image set sharing the images of a set of a derived class, with its frames' matrices and its label
/// component.
std::shared_ptr<SharedImageSet> plainSetSharingImages(const SharedImageSet& source)
{
    auto plain = std::make_shared<SharedImageSet>();
    for (int i = 0; i < source.size(); ++i)
        plain->add(source.getShared(i));
    // Matrices are set by frame index, so this runs once all the frames have been added.
    for (int i = 0; i < source.size(); ++i)
        plain->setMatrix(i, source.matrix(i));
    // Of the data components only the labels are carried over; others of the source do not reach
    // the plain set. The clone leaves the source's own component where it is.
    if (const auto* labels = source.components().get<LabelDataComponent>())
        plain->components().add(labels->clone());
    return plain;
}

} // namespace

// Pre-processing works in place on the item it gets, so the caller's item is deep-copied first.
// Callers that no longer need their input save this copy by moving it in.
DataItem MachineLearningModel::predict(const DataItem& item)
{
    return predict(item.clone(DataElement::DeepCopy));
}

// Copies the voxels for the same reason as the overload for a const item, then hands the copy
// over.
std::unique_ptr<SharedImageSet> MachineLearningModel::predict(const SharedImageSet& images)
{
    return predict(images.clone(SharedImageSet::DeepCopy));
}

// A null set leaves the item empty, which the item overload reports as empty input, so the result
// is null as well. Null is also returned when the first output field is not based on an image set,
// for example a tensor.
std::unique_ptr<SharedImageSet> MachineLearningModel::predict(std::unique_ptr<SharedImageSet> images)
{
    DataItem item;
    if (images)
        item.set(EngineConfiguration::p_defaultInputName, std::shared_ptr<SharedImageSet>(std::move(images)));
    const DataItem result = predict(std::move(item));
    if (result.empty())
        return nullptr;
    if (result.elements().size() > 1)
        Log::write(Log::Warning, kPredictionCategory,
                   "The model has multiple output but the ::predict overload that uses SharedImageSet only supports "
                   "one output - will only return one of the output images.");
    // With several outputs, this is the field that comes first in the order of the element
    // container.
    const auto& first = result.elements().begin()->second;
    const auto* element = dynamic_cast<const SISBasedElement*>(first.get());
    if (!element || !element->sis())
        return nullptr;
    // The element shares ownership of its set, which cannot be released into a unique_ptr; a
    // shallow clone gives the caller a set of its own without copying the voxels.
    return element->sis()->clone(SharedImageSet::ShallowCopy);
}

// Failure is signalled by clearing the item, so callers have to test it for emptiness afterwards
// instead of using a return value.
void MachineLearningModel::applyPreProcessing(DataItem& item) const
{
    // Checked here as well as in predict, because m_preProcessing may not exist before the set-up
    // has succeeded.
    if (!m_setUp)
    {
        Log::write(Log::Error, kPredictionCategory, "The model is not set up.");
        item.clear();
        return;
    }
    Timer timer;
    const Status status = m_preProcessing->process(item, Phase::Always);
    if (!status.ok())
    {
        Log::write(Log::Error, kPredictionCategory, "Error during pre-processing of the input: {}",
                   status.message.value_or(""));
        item.clear();
        return;
    }
    if (m_modelConfig->verbose())
        Log::write(Log::Info, kPredictionCategory, "Time spent in applyPreProcessing:{}", timer.formatPassed());
}

// Used to rule out batch mode. Only models with an image output can split, and then either a split
// operation or a complete maximum size is enough. All three components must be positive: (128,
// 128, 1) counts, (128, 128, 0) does not.
bool MachineLearningModel::mustSplitImage() const
{
    if (!m_modelConfig)
        return false;
    const auto& kinds = m_modelConfig->predictionOutputTypes();
    if (std::find(kinds.begin(), kinds.end(), PredictionOutput::Image) == kinds.end())
        return false;
    const Eigen::Vector3i maxSize = m_modelConfig->samplingConfiguration().p_maxSizeSubdivision.value();
    return m_splitOperation != nullptr || (maxSize.array() > 0).all();
}

DataItem MachineLearningModel::predict(DataItem&& input)
{
    // A model whose set-up failed lacks the steps that the set-up had not made yet.
    if (!m_setUp)
    {
        Log::write(Log::Error, kPredictionCategory, "The model is not set up.");
        return DataItem();
    }
    DataItem item(std::move(input));
    if (item.empty())
    {
        Log::write(Log::Error, kPredictionCategory, "Empty input.");
        return DataItem();
    }

    // The whole prediction, its steps and the engine's passes, runs on the engine's thread count.
    const EngineThreadCountScope threads(m_engine.get());
    // The six steps cover the whole run; the execution path advances the task in between, and the
    // count is set again once it returns.
    Progress::Task task(m_progress, 6, "Pre-processing input...");
    task.incrementStep();

    // The reference of this prediction lives only while it runs.
    struct ClearReference
    {
        // Being declared after the item, this object is destroyed before it on every return and on
        // exceptions, so m_referenceImage is reset before the item it was looked up in goes away.
        MachineLearningModel& model;
        ~ClearReference()
        {
            model.m_referenceDescriptors.reset();
            model.m_referenceImage = nullptr;
        }
    } clearReference{*this};

    // Taken before pre-processing, so the descriptors record the input as it arrived, whatever
    // resampling or padding follows.
    if (const SharedImageSet* reference = maybeGetReferenceImage(item))
        m_referenceDescriptors = std::make_unique<ImageDescriptorDataComponent>(reference);

    applyPreProcessing(item);
    if (item.empty())
    {
        Log::write(Log::Error, kPredictionCategory, "Empty preprocessed input.");
        return DataItem();
    }
    // Looked up again because pre-processing may have changed or replaced the images; from here
    // on, splitting and selection refer to the pre-processed frames.
    m_referenceImage = maybeGetReferenceImage(item);

    const ModelConfiguration& config = *m_modelConfig;
    if (config.skipUnpadding() && config.verbose())
        Log::write(Log::Info, kPredictionCategory, "Unpadding will be skipped");

    const bool batch = decideBatchMode(item, mustSplitImage(), config.maxBatchSize());
    Log::write(Log::Debug, kPredictionCategory, "Batch mode: {}", batch ? "true" : "false");

    DataItem output = setupOutputItemContainers();
    bool executed = false;
    if (config.targetVersion() > 7)
        executed = batch ? executeBatchV2(item, output, task) : executeFrameByFrameV2(item, output, task);
    else
        executed = batch ? executeBatch(item, output, task) : executeFrameByFrame(item, output, task);
    // The paths advance the task by different amounts, one step in executeBatchV2 and two in
    // executeFrameByFrameV2. Setting count and position here gives the remaining steps the same
    // start after each path.
    task.setNumSteps(6);
    task.setCurrentStep(4);
    // This general line follows the specific text that reportFailure has logged, and it is the
    // only one when the failure carried no text, as on cancellation.
    if (!executed)
    {
        Log::write(Log::Error, kPredictionCategory, "No prediction was returned.");
        return DataItem();
    }

    // Descriptors are attached before post-processing, so that its steps can read the input's
    // original geometry from the item or from each image set. Every holder gets its own clone.
    if (m_referenceDescriptors)
    {
        output.components().add(m_referenceDescriptors->clone());
        const std::vector<SharedImageSet*> sets = imageElementSets(output);
        // A selection refers to frames by index, so it is passed on only to sets with as many
        // frames as the reference.
        if (m_referenceImage)
            for (SharedImageSet* set : sets)
                if (set->size() == m_referenceImage->size())
                    set->setSelection(m_referenceImage->selection());
        for (SharedImageSet* set : sets)
            set->components().add(m_referenceDescriptors->clone());
    }

    task.incrementStep();
    task.setDescription("Post-processing prediction...");
    const Status post = m_postProcessing->process(output, Phase::Always);
    if (!post.ok())
    {
        Log::write(Log::Error, kPredictionCategory, "Error during post-processing of the output: {}",
                   post.message.value_or(""));
        return DataItem();
    }

    // Runs after post-processing, which therefore still sees the containers in their original
    // class. With mustCloneInputContainer the derived class is kept for the caller.
    if (!config.mustCloneInputContainer())
        for (auto& [field, element] : output.elements())
            if (element && element->type() == ElementType::Image)
            {
                // The shared pointer keeps the old set alive while its element is given new
                // content.
                const auto set = static_cast<const SISBasedElement*>(element.get())->sis();
                if (!set)
                    continue;
                // The comparison needs a reference to the set: typeid then yields the dynamic
                // class, so a plain SharedImageSet is left alone and only derived ones are
                // replaced.
                if (const SharedImageSet& images = *set; typeid(images) != typeid(SharedImageSet))
                    element->setContent(plainSetSharingImages(images));
            }

    task.incrementStep();
    // A cancellation noticed this late still discards the finished output, so a cancelled run
    // never returns a result.
    if (task.wasCanceled())
    {
        Log::write(Log::Error, kPredictionCategory, "Prediction was cancelled.");
        return DataItem();
    }
    return output;
}

// Feeds the engine at most maxBatch frames per call and stacks the results in input order. With 10
// frames and a maximum of 4, the chunks are 0 to 3, 4 to 7 and 8 to 9.
DataItem MachineLearningModel::runEngineInChunks(const DataItem& input, int frames, int maxBatch, bool showProgress)
{
    const bool verbose = m_modelConfig->verbose();
    Progress::Task batches(showProgress ? m_progress : nullptr, frames, "Processing batches ...");
    std::vector<DataItem> collected;
    for (int start = 0, end = 0; start < frames; start = end)
    {
        // maxBatch must be positive, or start would not advance; executeBatchV2 deals with zero
        // and negative values before calling.
        end = std::min(start + maxBatch, frames);
        // The task counts frames, hence a step of maxBatch. A false return means cancellation,
        // which needs no text.
        if (!batches.incrementStep(maxBatch))
            throw PredictionFailure{};
        if (verbose)
            Log::write(Log::Info, kPredictionCategory, "Processing batch with frames {} to {}", start, end - 1);
        std::vector<DataItem> chunk;
        for (int i = start; i < end; ++i)
            chunk.push_back(detail::getSingleFrameInCustomContainer(input, i));
        DataItem result = runEngine(DataItem::stack(std::move(chunk)));
        // A chunk without result would leave the frames after it out of line with the input's.
        if (result.empty())
            throw PredictionFailure{fmt::format("The engine gave no prediction for frames {} to {}.", start, end - 1)};
        // Checked per chunk, because a surplus in one chunk could hide a shortage in another once
        // all are stacked.
        detail::requireFramePerInputFrame(result, static_cast<uint64_t>(start), static_cast<uint64_t>(end - start));
        for (DataItem& frame : DataItem::split(std::move(result)))
            collected.push_back(std::move(frame));
    }
    return DataItem::stack(std::move(collected));
}

// Calls predictFrame for each frame in order and reports progress in at most about twenty strides.
// For 100 frames the stride is 5, so the task advances before frames 5, 10 and so on up to 95; a
// single frame reports nothing.
void MachineLearningModel::predictFrames(int frames, const std::function<void(int)>& predictFrame)
{
    const int steps = std::min(frames, 20);
    Progress::Task framesTask(frames > 1 ? m_progress : nullptr, steps, "Processing input frames...");
    // With no frames there are no steps, and the fallback of 1 avoids a division by zero.
    const int stride = steps > 0 ? frames / steps : 1;
    int nextStep = stride;
    for (int i = 0; i < frames; ++i)
    {
        if (i >= nextStep)
        {
            nextStep += stride;
            if (!framesTask.incrementStep())
                throw PredictionFailure{};
        }
        predictFrame(i);
    }
}

bool MachineLearningModel::executeBatchV2(const DataItem& input, DataItem& output, Progress::Task& task)
{
    return detail::reportFailure([&] {
        task.incrementStep();
        task.setDescription("Running prediction...");
        Timer timer;
        const int maxBatch = m_modelConfig->maxBatchSize();
        const std::optional<uint64_t> batchSize = input.batchSize();
        DataItem prediction;
        // One engine call suffices when there is no limit, when the fields disagree on their frame
        // count, or when the limit exceeds the count, such as 16 for 5 frames. A limit of 0 is
        // never greater than a count, so it reaches the error below.
        if (maxBatch < 0 || !batchSize || static_cast<uint64_t>(maxBatch) > *batchSize)
        {
            prediction = runEngine(input);
            if (batchSize && !prediction.empty())
                detail::requireFramePerInputFrame(prediction, 0, *batchSize);
        }
        else if (maxBatch == 0)
            throw PredictionFailure{"Max batch size must be positive or -1 (no maximum batch size)."};
        else
        {
            const int frames = static_cast<int>(*batchSize);
            // Batch progress is shown from two full chunks on: 8 frames with a maximum of 4 show
            // it, 7 frames do not.
            prediction = runEngineInChunks(input, frames, maxBatch, frames / maxBatch > 1);
        }
        if (prediction.empty())
            throw PredictionFailure{};

        // The frames go into the containers as frame-by-frame prediction puts them there: each container keeps
        // what it was made with, the reference's properties and data components (the records of the pre-processing
        // that the post-processing reads back among them), whatever the engine's own sets carry.
        DataItem containers;
        // Both items get the same fields, limited to those present in prediction and output; a
        // predicted field without a container is dropped. The containers are the output's own
        // elements, so appending to them fills the output.
        DataItem frames;
        for (const auto& [field, element] : prediction.elements())
            if (const auto container = output.elements().find(field);
                container != output.elements().end() && container->second && element)
            {
                containers.set(field, container->second);
                frames.set(field, element);
            }
        if (!containers.append(frames))
            throw PredictionFailure{"The prediction does not fit the output."};
        detail::takeModalityOfPrediction(output, prediction);
        if (m_modelConfig->verbose())
            Log::write(Log::Info, kPredictionCategory, "Time spent in executeBatchV2: {}", timer.formatPassed());
    });
}

bool MachineLearningModel::executeFrameByFrameV2(const DataItem& input, DataItem& output, Progress::Task& task)
{
    return detail::reportFailure([&] {
        task.incrementStep(2);
        task.setDescription("Running prediction...");
        const int frames = detail::frameCount(input);
        if (m_splitOperation && frames > 0)
        {
            // Regions are computed on the reference image, frame by frame, so splitting needs one
            // that covers each input frame; surplus reference frames are ignored.
            if (!m_referenceImage)
                throw PredictionFailure{"No reference image found for splitting image elements."};
            if (m_referenceImage->size() < frames)
                throw PredictionFailure{
                    fmt::format("The reference image has {} frames, fewer than the {} of the input.",
                                m_referenceImage->size(), frames)};
        }
        Timer timer;
        // The steps only borrow the model's operations. The engine's maximum batch size here
        // limits patches, not frames, and 0 or less stands for as many patches as are cut at once.
        const PatchwiseSteps steps{m_splitOperation.get(), m_patchPreProcessing.get(), m_patchPostProcessing.get(),
                                   m_recombineOperation.get(), m_modelConfig->maxBatchSize()};
        const PatchPredictor engine = [this](const DataItem& patch) { return runEngine(patch); };
        predictFrames(frames, [&](int i) {
            // Patches are cut from the frame and never change it: it shares the input's voxels.
            const DataItem frame = detail::getSingleFrameInCustomContainer(input, i, m_splitOperation != nullptr);
            DataItem prediction;
            try
            {
                if (m_splitOperation)
                {
                    // The regions need only the frame's geometry: share the frame rather than copy its voxels (a
                    // tracked frame is copied, to hold where its set places it, since the copy of the set has no
                    // tracking).
                    std::shared_ptr<SharedImageSet> reference = m_referenceImage->clone(SharedImageSet::NoImages);
                    reference->add(placedFrame(*m_referenceImage, i));
                    prediction = predictPatchwise(frame, *reference, i, steps, engine, m_progress);
                }
                else
                {
                    prediction = runEngine(frame);
                    if (prediction.empty())
                        throw PredictionFailure{};
                }
            }
            catch (const std::exception& e)
            {
                throw PredictionFailure{fmt::format("Prediction of frame {} failed: {}", i, e)};
            }
            // Frames are predicted one after the other, so appending keeps the output in input
            // order; a failure at any frame abandons the whole run.
            detail::appendFramePrediction(output, prediction, i);
        });
        if (m_modelConfig->verbose())
            Log::write(Log::Info, kPredictionCategory, "Time spent in executeFrameByFrameV2: {}", timer.formatPassed());
    });
}

namespace detail {

// Catches PredictionFailure alone; any other exception passes through to the caller.
bool reportFailure(const std::function<void()>& execution)
{
    try
    {
        execution();
        return true;
    }
    catch (const PredictionFailure& failure)
    {
        if (!failure.message.empty())
            Log::write(Log::Error, kPredictionCategory, "{}", failure.message);
        return false;
    }
}

int frameCount(const DataItem& input)
{
    const std::optional<uint64_t> batchSize = input.batchSize();
    if (!batchSize)
        throw PredictionFailure{
            "Input batch size is inconsistent: elements in Input data item have different batch sizes."};
    return static_cast<int>(*batchSize);
}

void requireFramePerInputFrame(const DataItem& prediction, uint64_t first, uint64_t frames)
{
    for (const auto& [field, element] : prediction.elements())
    {
        // Null elements are skipped along with other kinds such as tensors, whose first dimension
        // need not stand for frames.
        if (!element || (element->type() != ElementType::Image && element->type() != ElementType::Vector))
            continue;
        const uint64_t held = element->batchSize();
        if (held != frames)
            throw PredictionFailure{fmt::format("The prediction of frames {} to {} holds {} frame(s) in field '{}' "
                                                "instead of one per input frame.",
                                                first, first + frames - 1, held, field)};
    }
}

void takeModalityOfPrediction(DataItem& output, const DataItem& prediction)
{
    // A container is made as the reference set is; the modality that the engine gives its prediction (a label map)
    // is the prediction's own.
    for (const auto& [field, element] : prediction.elements())
    {
        const auto* predicted = dynamic_cast<const SISBasedElement*>(element.get());
        auto* container = dynamic_cast<SISBasedElement*>(output.get(field));
        // Data::NA means that the engine gave no modality, and the container then keeps its own.
        if (predicted && container && predicted->sis() && container->sis() && predicted->sis()->modality() != Data::NA)
            container->sis()->setModality(predicted->sis()->modality());
    }
}

void appendFramePrediction(DataItem& output, const DataItem& prediction, int frame)
{
    // Index 0 is used because each prediction stands for a single input frame; the frame number
    // serves only the message.
    if (!output.appendFrame(prediction, 0))
        throw PredictionFailure{fmt::format("The prediction of frame {} does not fit the output.", frame)};
    // Repeated for each frame, so when the engine's modalities differ, the last one given stays.
    takeModalityOfPrediction(output, prediction);
}

} // namespace detail

} // namespace Ravelith::ML
