// The execution of version-7 configurations: images are split, padded and recombined by the image-splitting
// algorithm instead of patch operations.
#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>
#include <RavelithML/model/PatchwisePrediction.h>

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/SplitImagesAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>
#include <Ravelith/Image/PlacedGeometry.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace Ravelith::ML {

namespace {

// Runs a model on a data item in one of two ways and fills an output item. Frame by frame, a frame
// is cut into sub-images, the engine predicts them one at a time, and the parts are joined on the
// matching frame of the reference image. In batch mode whole frames are padded to the dimension
// divisor, predicted together or in chunks, and brought back to the reference grid unless
// SkipUnpadding is set. Both ways share m_splitImagesAlgorithm and m_referenceImage, and their
// steps give up by throwing PredictionFailure inside detail::reportFailure, whose result becomes
// the return value.
constexpr const char* kPredictionV7Category = "ML.MachineLearningModel";
/// Sizes and spacing values, whatever pixel type, channels and metric flag.
constexpr int kCompareGrid = 0x71;

// Gives a borrowed pointer: the element keeps the set alive, so the pointer must not outlast it.
// Null means that the element is not based on an image set, or that it holds none.
const SharedImageSet* setOf(const DataElement& element)
{
    const auto* images = dynamic_cast<const SISBasedElement*>(&element);
    return images ? images->sis().get() : nullptr;
}

/// Whether the current images of the sets all describe the same grid.
bool sameGrid(const std::vector<const SharedImageSet*>& sets)
{
    // The first pass compares the front set with itself, so it is known to be non-empty before
    // later passes read its image. An empty list counts as one grid; an empty set among the
    // entries does not. The entries must not be null.
    for (const SharedImageSet* set : sets)
        if (set->empty() || !set->get(-1)->descriptor().isApprox(sets.front()->get(-1)->descriptor(), kCompareGrid))
            return false;
    return true;
}

/// The first image set the algorithm makes of the set; null when it yields none.
std::unique_ptr<SharedImageSet> runSplit(SplitImagesAlgorithm& algorithm, const SharedImageSet& set)
{
    algorithm.setInput(&set);
    OwningDataList result = AlgorithmUtils::execute(algorithm);
    // The algorithm can be a member that outlives this call, so its input is cleared rather than
    // left pointing at a set the caller may soon destroy.
    algorithm.setInput(nullptr);
    return result.extractFirstImage(Data::UNKNOWN, Data::NA);
}

} // namespace

bool MachineLearningModel::executeFrameByFrame(const DataItem& input, DataItem& output, Progress::Task& task)
{
    // The lambda returns nothing: a failure leaves it as an exception, so code added here should
    // throw PredictionFailure to stop the run.
    return detail::reportFailure([&] {
        task.incrementStep(2);
        task.setDescription("Running prediction...");
        const int frames = detail::frameCount(input);
        if (std::any_of(input.elements().begin(), input.elements().end(),
                        [](const auto& entry) { return !entry.second || entry.second->type() != ElementType::Image; }))
            Log::write(Log::Debug, kPredictionV7Category,
                       "Not all elements are image elements, splitting will be performed only on image elements.");
        // Unless every sub-image stands alone, the predictions are put on the reference frames: there must be one
        // for every input frame.
        if (frames > 0 && !m_modelConfig->skipUnpadding() && m_referenceImage && m_referenceImage->size() < frames)
            throw PredictionFailure{fmt::format("The reference image has {} frames, fewer than the {} of the input.",
                                                m_referenceImage->size(), frames)};
        // A frame cut into several parts is put back together on its grid whatever "SkipUnpadding" says.
        bool everyFrameInParts = frames > 0;
        predictFrames(frames, [&](int i) {
            Timer timer;
            const DataItem frame = detail::getSingleFrameInCustomContainer(input, i);
            // splitFrame returns one item with the parts stacked along the batch, and
            // DataItem::split takes it apart again. A frame cut into 4 parts thus becomes 4 items
            // and 4 engine runs.
            std::vector<DataItem> subImages = DataItem::split(splitFrame(frame, timer));
            // One uncut frame is enough to clear the flag, which only decides on the warning after
            // the loop; recombineFrame judges the frame by itself.
            if (subImages.size() <= 1)
                everyFrameInParts = false;
            // With a single sub-image the task gets no parent progress, as there are no parts to
            // count.
            Progress::Task partsTask(subImages.size() > 1 ? m_progress : nullptr, static_cast<int>(subImages.size()),
                                     "Predicting image parts...");
            std::vector<DataItem> predictions;
            for (const DataItem& subImage : subImages)
            {
                // A refused step ends the whole run, not just this frame. The failure carries no
                // message, and the same holds for an empty prediction below.
                if (!partsTask.incrementStep())
                    throw PredictionFailure{};
                DataItem prediction = runEngine(subImage);
                if (prediction.empty())
                    throw PredictionFailure{};
                predictions.push_back(std::move(prediction));
            }
            // Reached only when the split gave no items, since a pass of the loop above either
            // adds a prediction or throws.
            if (predictions.empty())
                throw PredictionFailure{fmt::format("Frame {} gave no sub-image to predict.", i)};
            if (m_modelConfig->verbose())
                Log::write(Log::Info, kPredictionV7Category, "Time spent in executeFrameByFrame::executeModel {}",
                           timer.formatPassed());
            // The predictions are moved away here. The index i picks the reference frame and also
            // goes along with the result into the output.
            detail::appendFramePrediction(output, recombineFrame(std::move(predictions), i, timer), i);
        });
        // The warning is given at most once per model object: the member flag outlasts this call.
        // An empty text means there is nothing to warn about and leaves the flag unset.
        if (everyFrameInParts && !m_namedSkipUnpadding)
            if (const std::string warning = m_modelConfig->skipUnpaddingOfFramesInParts(); !warning.empty())
            {
                Log::write(Log::Warning, kPredictionV7Category, "{}", warning);
                m_namedSkipUnpadding = true;
            }
    });
}

// Works in two passes whose order matters: the images are split first, because the number of parts
// they yield decides how often the other elements are copied.
DataItem MachineLearningModel::splitFrame(const DataItem& frame, const Timer& timer) const
{
    std::vector<const SharedImageSet*> imageSets;
    for (const auto& [field, element] : frame.elements())
        if (element && element->type() == ElementType::Image)
            imageSets.push_back(setOf(*element));
    // The image elements are split separately by the same algorithm, so part n of one field
    // matches part n of another only if they start from the same grid. A single image element has
    // nothing to match.
    if (imageSets.size() > 1 && !sameGrid(imageSets))
        throw PredictionFailure{"Image elements in input are not compatible, can neither pad them nor split them into "
                                "sub images simultaneously."};

    DataItem split = frame.clone(DataElement::EmptyImagesCopy);
    try
    {
        for (const auto& [field, element] : frame.elements())
            if (element && element->type() == ElementType::Image)
            {
                std::unique_ptr<SharedImageSet> parts = runSplit(*m_splitImagesAlgorithm, *setOf(*element));
                if (!parts)
                    throw PredictionFailure{"Error while splitting images"};
                split.set(field, std::shared_ptr<SharedImageSet>(std::move(parts)));
            }
        // Read after the image fields are filled in. A missing batch size or one of 0 counts as 1,
        // so the other elements are still copied once.
        const int parts = static_cast<int>(std::max<uint64_t>(split.batchSize().value_or(1), 1));
        for (const auto& [field, element] : frame.elements())
            if (element && element->type() != ElementType::Image)
            {
                // With 4 parts, a non-image element is cloned 4 times and stacked, so that taking
                // the item apart later gives every sub-image its own copy.
                std::vector<std::shared_ptr<DataElement>> copies;
                for (int n = 0; n < parts; ++n)
                    copies.push_back(element->clone(DataElement::DeepCopy));
                split.set(field, std::shared_ptr<DataElement>(DataElement::stack(copies)));
            }
    }
    catch (const std::exception& e)
    {
        throw PredictionFailure{fmt::format("Error while splitting images: {}", e)};
    }
    if (m_modelConfig->verbose())
        Log::write(Log::Info, kPredictionV7Category, "Time spent in executeFrameByFrame::split {}",
                   timer.formatPassed());
    return split;
}

DataItem MachineLearningModel::recombineFrame(std::vector<DataItem> predictions, int i, const Timer& timer) const
{
    // The empty copy must be taken before the next line, which moves the predictions away.
    DataItem frameResult = predictions.front().clone(DataElement::EmptyCopy);
    DataItem stacked = DataItem::stack(std::move(predictions));
    const std::optional<uint64_t> stackSize = stacked.batchSize();
    // An uncut frame with SkipUnpadding is returned as predicted and needs no reference image. A
    // stack of 4 goes on to be recombined even with SkipUnpadding, and an unknown batch size is
    // treated like a single part.
    if ((!stackSize || *stackSize <= 1) && m_modelConfig->skipUnpadding())
        return stacked;
    if (!m_referenceImage)
        throw PredictionFailure{"A reference image is needed to recombine/unpad predictions."};
    // Frame i needs at least i + 1 reference frames: with 3 of them, i = 2 passes and i = 3 fails.
    // The check at the start of executeFrameByFrame is left out under SkipUnpadding, so cut frames
    // are caught here.
    if (m_referenceImage->size() <= i)
        throw PredictionFailure{fmt::format("The reference image has no frame {} to recombine on.", i)};
    // Where the reference set places frame i (a tracked set by its tracking in use).
    const ImageDescriptorWorld referenceFrame = placedGeometry(*m_referenceImage, i);
    try
    {
        for (auto& [field, element] : stacked.elements())
        {
            const SharedImageSet* set = element->type() == ElementType::Image ? setOf(*element) : nullptr;
            if (!set)
            {
                // There is no grid to join non-image predictions on, so the first part's value
                // stands for the frame and those of the other parts are dropped. If the split
                // gives nothing, the field stays as the empty copy left it.
                std::vector<std::shared_ptr<DataElement>> parts = element->split();
                if (!parts.empty())
                    frameResult.set(field, parts.front());
                continue;
            }
            // The set holds the parts of one frame only; they come back as a single image placed
            // by referenceFrame.
            std::unique_ptr<SharedImage> recombined = m_splitImagesAlgorithm->recombineImages(*set, referenceFrame);
            if (!recombined)
                throw PredictionFailure{fmt::format("The predictions of frame {} could not be recombined.", i)};
            std::shared_ptr<SharedImageSet> result = set->clone(SharedImageSet::NoImages);
            result->add(std::shared_ptr<SharedImage>(std::move(recombined)));
            frameResult.set(field, std::move(result));
        }
    }
    catch (const std::exception& e)
    {
        throw PredictionFailure{fmt::format("The predictions of frame {} could not be recombined: {}", i, e)};
    }
    if (m_modelConfig->verbose())
        Log::write(Log::Info, kPredictionV7Category, "Time spent in executeFrameByFrame::recombine {}",
                   timer.formatPassed());
    return frameResult;
}

bool MachineLearningModel::executeBatch(const DataItem& input, DataItem& output, Progress::Task& task)
{
    return detail::reportFailure([&] {
        task.incrementStep();
        task.setDescription("Preparing network input...");
        const bool skipUnpadding = m_modelConfig->skipUnpadding();

        std::vector<const SharedImageSet*> imageSets;
        for (const auto& [field, element] : input.elements())
            if (const SharedImageSet* set = element ? setOf(*element) : nullptr)
                imageSets.push_back(set);
        // The grids matter only when results go back onto the reference, so SkipUnpadding lets
        // mixed ones through. The test comes before it is known whether padding is needed, and so
        // applies even if it is not.
        if (!skipUnpadding && imageSets.size() > 1 && !sameGrid(imageSets))
            throw PredictionFailure{"Image elements in input are not compatible, cannot unpad the network results. "
                                    "Please set SkipUnpadding to true in your model configuration."};

        // The remainders below need divisors other than 0; SamplingConfiguration::configure
        // refuses values of 0 or less.
        const Eigen::Vector3i divisor = m_modelConfig->samplingConfiguration().p_dimensionDivisor.value();
        bool padding = false;
        if (divisor != Eigen::Vector3i::Ones())
            for (const auto& [field, element] : input.elements())
            {
                if (!element || element->type() != ElementType::Image)
                    continue;
                const SharedImageSet* set = setOf(*element);
                if (!set || set->empty())
                    continue;
                // Only the first frame is measured; padInput then insists that the others are
                // compatible with it. For a divisor of 16, a width of 250 leaves 10 and asks for
                // padding, while 256 leaves 0. One such element makes the whole input go through
                // padInput.
                const ImageDescriptor& d = set->get(0)->descriptor();
                // Volumes are tested on their slices too; a single slice is never padded along z.
                if (d.width() % divisor.x() != 0 || d.height() % divisor.y() != 0 ||
                    (d.slices() > 1 && d.slices() % divisor.z() != 0))
                    padding = true;
            }

        const std::optional<uint64_t> inputBatch = input.batchSize();
        // Without padding the prediction has nothing to strip, so it is appended directly even
        // when SkipUnpadding is off.
        const bool unpad = padding && !skipUnpadding;
        if (unpad && m_referenceImage && inputBatch && static_cast<uint64_t>(m_referenceImage->size()) < *inputBatch)
            throw PredictionFailure{fmt::format("The reference image has {} frames, fewer than the {} of the input.",
                                                m_referenceImage->size(), *inputBatch)};

        // Batch mode pads the frames to the divisor and cuts none of them into parts.
        if (!m_namedSplitInBatches)
            if (const std::string warning = m_modelConfig->splitOfFramesInBatches(); !warning.empty())
            {
                Log::write(Log::Warning, kPredictionV7Category, "{}", warning);
                m_namedSplitInBatches = true;
            }
        const DataItem padded = padding ? padInput(input) : DataItem();
        task.incrementStep();
        // Bound by reference, so an input that needs no padding reaches the engine without a copy.
        const DataItem& network = padding ? padded : input;

        task.setDescription("Running prediction...");
        const int maxBatch = m_modelConfig->maxBatchSize();
        DataItem prediction;
        // A negative maximum means no limit, and an unknown batch size also leads to a single run.
        // A maximum of 0 enters this branch for any known batch size, so that it is refused before
        // the division below.
        if (maxBatch >= 0 && inputBatch && *inputBatch >= static_cast<uint64_t>(maxBatch))
        {
            if (maxBatch == 0)
                throw PredictionFailure{"Max batch size must be positive or -1 (no maximum batch size)."};
            const std::optional<uint64_t> networkBatch = network.batchSize();
            if (!networkBatch)
                throw PredictionFailure{"Input has an inconsistent batch size."};
            const int frames = static_cast<int>(*networkBatch);
            // Rounds up: 10 frames with a maximum of 4 give (10 + 3) / 4 = 3 chunks. A batch
            // exactly as large as the maximum gives 1, and the last argument below is then false.
            const int chunks = (frames + maxBatch - 1) / maxBatch;
            prediction = runEngineInChunks(network, frames, maxBatch, chunks > 1);
        }
        else
        {
            prediction = runEngine(network);
            if (inputBatch && !prediction.empty())
                detail::requireFramePerInputFrame(prediction, 0, *inputBatch);
        }
        if (prediction.empty())
            throw PredictionFailure{};

        task.incrementStep();
        task.setDescription("Finalizing prediction...");
        if (!unpad)
        {
            if (!output.append(prediction))
                throw PredictionFailure{"The prediction does not fit the output."};
            detail::takeModalityOfPrediction(output, prediction);
            return;
        }
        unpadPrediction(prediction, output);
    });
}

DataItem MachineLearningModel::padInput(const DataItem& input) const
{
    DataItem padded = input.clone(DataElement::EmptyCopy);
    // The split's padding alone: every frame stays whole.
    SplitImagesAlgorithm padding;
    // unpadPrediction undoes this padding with m_splitImagesAlgorithm, so both must agree on
    // divisor and mode. The other settings of the local algorithm keep their defaults.
    padding.p_dimensionDivisor = m_splitImagesAlgorithm->p_dimensionDivisor.value();
    padding.p_paddingMode = m_splitImagesAlgorithm->p_paddingMode.value();
    try
    {
        for (const auto& [field, element] : input.elements())
        {
            if (!element || element->type() != ElementType::Image)
            {
                if (element)
                    padded.set(field, std::shared_ptr<DataElement>(element->clone(DataElement::DeepCopy)));
                continue;
            }
            const SharedImageSet* set = setOf(*element);
            // Frame 0 is the yardstick, so the loop starts at 1 and a set of one frame passes.
            for (int i = 1; i < set->size(); ++i)
                if (!set->get(i)->descriptor().isPixelBufferCompatible(set->get(0)->descriptor()))
                    throw PredictionFailure{"All network inputs (after preprocessing) must be compatible to run in "
                                            "batch mode - please deactivate the batch mode."};
            std::unique_ptr<SharedImageSet> copy = detail::customContainerClone(*set);
            // The plain copy holds no tracking: each frame is placed where the set places it.
            for (int i = 0; i < set->size(); ++i)
            {
                std::shared_ptr<SharedImage> frame = placedFrame(*set, i);
                // When placedFrame hands back the set's own image, it is cloned so that the copy
                // does not share it with the input. A different image is used as it is.
                copy->add(frame == set->getShared(i) ? std::shared_ptr<SharedImage>(frame->clone()) : frame);
            }
            std::unique_ptr<SharedImageSet> result = runSplit(padding, *copy);
            if (!result)
                throw PredictionFailure{"Could not pad input image elements"};
            padded.set(field, std::shared_ptr<SharedImageSet>(std::move(result)));
        }
    }
    catch (const std::exception& e)
    {
        throw PredictionFailure{fmt::format("Could not pad input image elements: {}", e)};
    }
    return padded;
}

void MachineLearningModel::unpadPrediction(const DataItem& prediction, DataItem& output) const
{
    if (!m_referenceImage)
        throw PredictionFailure{"A reference image is needed to unpad the predictions."};
    try
    {
        for (const auto& [field, element] : prediction.elements())
        {
            // The output decides which fields are wanted: a predicted field it does not have is
            // skipped without an error.
            DataElement* container = output.get(field);
            if (!container)
                continue;
            if (element->type() != ElementType::Image)
            {
                // A non-image value replaces what the output held, whereas images are added to the
                // set already there.
                output.set(field, std::shared_ptr<DataElement>(element->clone(DataElement::DeepCopy)));
                continue;
            }
            const SharedImageSet* predicted = setOf(*element);
            auto* target = dynamic_cast<SISBasedElement*>(container);
            if (!predicted || !target || !target->sis())
                throw PredictionFailure{fmt::format("The prediction '{}' does not fit its output.", field)};
            for (int k = 0; k < predicted->size(); ++k)
            {
                // Checked for each predicted image, because the earlier check in executeBatch
                // compares the reference with the input's batch size, and only when that is known.
                if (k >= m_referenceImage->size())
                    throw PredictionFailure{fmt::format("The reference image has no frame {} to unpad on.", k)};
                // recombineImages joins a set into one image, as recombineFrame uses it for parts.
                // Here the images are separate frames, so each goes in alone, in a set of its own,
                // with reference frame k.
                std::unique_ptr<SharedImageSet> single = detail::customContainerClone(*predicted);
                single->add(predicted->getShared(k));
                const ImageDescriptorWorld referenceFrame = placedGeometry(*m_referenceImage, k);
                std::unique_ptr<SharedImage> image = m_splitImagesAlgorithm->recombineImages(*single, referenceFrame);
                if (!image)
                    throw PredictionFailure{fmt::format("The prediction of frame {} could not be unpadded.", k)};
                target->sis()->add(std::shared_ptr<SharedImage>(std::move(image)));
            }
        }
        detail::takeModalityOfPrediction(output, prediction);
    }
    catch (const std::exception& e)
    {
        throw PredictionFailure{fmt::format("The predictions could not be unpadded: {}", e)};
    }
}

} // namespace Ravelith::ML
