/*
 * Turns a configuration file into a runnable model and supplies its engine predictions, empty
 * output containers and single frames. init() drops what an earlier set-up left, reads the
 * configuration, cuts both step lists at the patch operations, builds the sequences, creates or
 * checks the engine and configures the splitting algorithm; only then does it mark the model as
 * set up. Failures travel as Status values, which the constructor turns into an exception and
 * create() into a log entry. The helpers that build steps open a CreationFailure scope first, so
 * that the reason recorded inside a creation reaches the status.
 */
#include <RavelithML/model/MachineLearningModel.h>

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/ImageDescriptorDataComponent.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/PatchesFromImageDataComponent.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/model/Engine.h>
#include <RavelithML/model/ModelConfiguration.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/patches/RecombinePatchesOperation.h>
#include <RavelithML/patches/SplitIntoPatchesOperation.h>

#include <Ravelith/Algorithm/SplitImagesAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <exception>

namespace Ravelith::ML {

namespace {

constexpr const char* kModelCategory = "ML.MachineLearningModel";
// Stands in when a failed status carries no message, so that the exception or log entry is not
// blank.
constexpr const char* kNoMessage = "Could not instantiate ML model";

// Copies the half-open range from `begin` up to but not including `end`: of four steps, 1 and 3
// give the second and third. Equal bounds give an empty list; the caller keeps begin ≤ end ≤ size,
// which is not checked here.
std::vector<Operation::Specs> slice(const std::vector<Operation::Specs>& specs, size_t begin, size_t end)
{
    return {specs.begin() + static_cast<std::ptrdiff_t>(begin), specs.begin() + static_cast<std::ptrdiff_t>(end)};
}

/// The patch operation configured from the step's properties, or null when it refuses them. A refusal raised
/// as ParamException is logged (and recorded) like the others instead of leaving the set-up.
template <typename X>
std::unique_ptr<X> makePatchOperation(const Properties& properties)
{
    // Only ParamException is turned into a null result here; an exception of another type passes
    // on to the caller.
    try
    {
        return makeUniqueOperation<X>(properties);
    }
    catch (const ParamException& e)
    {
        Log::write(Log::Error, detail::rawTypeName<X>(), "{}", e);
        // Without this record the failure scope opened in makePatchStep() would not learn the
        // exception's text, and the status would fall back to the general message.
        CreationFailure::record(e);
    }
    return nullptr;
}

/// The set-up's failure at a step of the pre- or post-processing list ("pre-processing"), numbered from 1 in the
/// list of the configuration, with the reason its creation gave.
Status stepFailure(const char* list, const std::vector<Operation::Specs>& specs, size_t index,
                   const std::string& reason)
{
    // The index is zero-based and the text counts from 1, so index 1 reads "step 2". An index at
    // or past the end of the list yields an empty name instead of a read out of bounds.
    const std::string name = index < specs.size() ? specs[index].name : std::string();
    return Status(1, fmt::format("Could not create the {} sequence: step {} ({}): {}", list, index + 1, name, reason));
}

/// The sequence of the list's steps from `begin` to `end`, made under a failure scope; when a step cannot be made,
/// the set-up's failure at that step (the sequence holds the steps before it).
std::optional<Status> makeSequence(const char* list, const std::vector<Operation::Specs>& specs, size_t begin,
                                   size_t end, bool verbose, std::unique_ptr<OperationsSequence>& sequence)
{
    // The scope has to exist before the sequence is made, since it collects the reasons recorded
    // while it is alive.
    CreationFailure failure;
    sequence = std::make_unique<OperationsSequence>(slice(specs, begin, end), verbose);
    if (sequence->status().ok())
        return std::nullopt;
    // The number of steps that were made gives the position of the failing one. With `begin` 3 and
    // two steps made the index is 5, reported as step 6 of the configured list, not as step 3 of
    // the slice.
    return stepFailure(list, specs, begin + sequence->size(),
                       failure.reasonOr(sequence->status().message.value_or("cannot be created")));
}

/// The patch operation of the list's step, made under a failure scope; the set-up's failure at that step when it
/// cannot be made.
template <typename X>
std::optional<Status> makePatchStep(const char* list, const std::vector<Operation::Specs>& specs, size_t index,
                                    std::unique_ptr<X>& operation)
{
    CreationFailure failure;
    // `index` must lie inside the list; init() compares it with the list's size before each call.
    operation = makePatchOperation<X>(specs[index].properties);
    if (operation)
        return std::nullopt;
    return stepFailure(list, specs, index,
                       failure.reasonOr("Failed to configure operation with the given properties."));
}

} // namespace

// Defined here and not in the header, because the members are unique pointers to types that the
// header only forward-declares, and creating or destroying them needs the complete types.
MachineLearningModel::MachineLearningModel() = default;

MachineLearningModel::MachineLearningModel(const std::string& configPath, PredictionOutput output,
                                           bool delayEngineCreation)
{
    // Runs the same init() that a default-constructed model gets later, so both ways of setting up
    // share their checks and messages.
    const Status status = init(configPath, output, delayEngineCreation);
    if (!status.ok())
        throw MLModelException(status.message.value_or(kNoMessage));
}

MachineLearningModel::~MachineLearningModel() = default;

// The path is taken by value: a string that belongs to the previous configuration would otherwise
// be destroyed by the resets below before it is read.
Status MachineLearningModel::init(std::string configPath, PredictionOutput output, bool delayEngineCreation)
{
    // A model set up again starts from nothing: no patch operation or sequence of an earlier configuration
    // may run with the new one.
    m_recombineOperation.reset();
    m_splitOperation.reset();
    m_patchPostProcessing.reset();
    m_patchPreProcessing.reset();
    m_splitImagesAlgorithm.reset();
    m_engine.reset();
    m_postProcessing.reset();
    m_preProcessing.reset();
    m_modelConfig.reset();
    // Both notices are given once per configuration, so a new one has to be able to give them
    // again.
    m_namedSkipUnpadding = false;
    m_namedSplitInBatches = false;
    // Stays false on every early return below, so a set-up that stops halfway leaves a model that
    // does not count as set up, whatever members it already holds.
    m_setUp = false;

    // The configuration reports most failures through its status but can also throw from its
    // constructor, for instance for a negative version; both ways end in the same kind of message.
    try
    {
        m_modelConfig = std::make_unique<ModelConfiguration>(configPath, output);
    }
    catch (const std::exception& e)
    {
        return Status(1, "Could not configure the model: " + std::string(e.what()));
    }
    if (!m_modelConfig->status().ok())
        return Status(1, "Could not configure the model: " + m_modelConfig->status().message.value_or(""));

    const bool verbose = m_modelConfig->verbose();

    // The steps are made in the order of their lists; the first that cannot be made ends the set-up with the
    // reason its creation gave (a value it could not read, an unknown name), not with what follows from it.
    const auto& pre = m_modelConfig->getPreProcessingOptions();
    const auto& post = m_modelConfig->getPostProcessingOptions();
    // Each index is the position of the patch step, or the size of its list when there is none.
    // For the pre-processing A, SplitIntoPatches, B, C the split is 1: A runs on the whole item, B
    // and C on every patch. Without a split the first sequence takes the whole list.
    const auto [split, recombine] = m_modelConfig->patchStepCut();
    if (auto failed = makeSequence("pre-processing", pre, 0, split, verbose, m_preProcessing))
        return *failed;
    if (split < pre.size())
    {
        if (auto failed = makePatchStep("pre-processing", pre, split, m_splitOperation))
            return *failed;
        // A split as the last step leaves m_patchPreProcessing null, which stands for no work per
        // patch.
        if (split + 1 < pre.size())
            if (auto failed = makeSequence("pre-processing", pre, split + 1, pre.size(), verbose, m_patchPreProcessing))
                return *failed;
    }

    // The post-processing is cut the other way round: what stands before the recombination runs on
    // patch predictions, what follows it on the whole item. For D, RecombinePatches, E the index
    // is 1, so D goes to the patch sequence and E to m_postProcessing.
    if (recombine < post.size())
    {
        if (recombine > 0)
            if (auto failed = makeSequence("post-processing", post, 0, recombine, verbose, m_patchPostProcessing))
                return *failed;
        if (auto failed = makePatchStep("post-processing", post, recombine, m_recombineOperation))
            return *failed;
    }
    // The whole-item part starts after the recombination, or at 0 without one. With a
    // recombination as the last step the range is empty and the sequence is made without steps.
    const size_t whole = recombine < post.size() ? recombine + 1 : 0;
    if (auto failed = makeSequence("post-processing", post, whole, post.size(), verbose, m_postProcessing))
        return *failed;

    // Checked only after the steps are made, so an unreadable step is reported before this
    // mismatch. The opposite case, a split without a recombination, passes.
    if (m_recombineOperation && !m_splitOperation)
        return Status(1, "Recombination was specified in the post-processing, but no splitting was defined in the "
                         "pre-processing.");

    const std::string& engineName = m_modelConfig->engine();
    // A delayed engine is only looked up by name, so that a missing plugin shows now; runEngine()
    // creates it when the first prediction needs it.
    if (delayEngineCreation)
    {
        if (!Engine::isRegistered(engineName, false, EngineLanguage::Any))
            return Status(1, "Engine '" + engineName +
                                 "' is not a registered type.\nPlease check that your C++ plugins are properly "
                                 "loaded or Python packages are installed in your current environment.");
    }
    else
    {
        // Opened around createEngine(), which returns just true or false, to obtain the reason
        // that the creation recorded.
        CreationFailure failure;
        if (!createEngine())
            return Status(1, failure.reason()
                                 ? fmt::format("Could not create engine '{}': {}", engineName, *failure.reason())
                                 : "Could not create engine '" + engineName + "'.");
    }

    m_splitImagesAlgorithm = std::make_unique<SplitImagesAlgorithm>();
    // Held in a local variable because the algorithm is given a pointer to it. This part is
    // configured for every target version, so invalid sampling parameters end the set-up in each
    // case.
    const Properties samplingParameters = m_modelConfig->getSamplingParameters();
    m_splitImagesAlgorithm->configure(&samplingParameters);
    if (!m_splitImagesAlgorithm->checkConfigurationParameters())
        return Status(1, "Could not create SplitImagesAlgorithm from invalid samplingParameters.");

    // Must remain the last step: predictions rely on this flag to know that everything above has
    // succeeded.
    m_setUp = true;
    return Status();
}

std::unique_ptr<MachineLearningModel> MachineLearningModel::create(const std::string& configPath,
                                                                   PredictionOutput output)
{
    auto [model, status] = createWithStatus(configPath, output);
    if (!model)
        Log::write(Log::Error, kModelCategory, "{}", status.message.value_or(kNoMessage));
    // The explicit move is needed: a structured binding is not moved implicitly on return, and a
    // unique pointer cannot be copied.
    return std::move(model);
}

std::pair<std::unique_ptr<MachineLearningModel>, Status>
MachineLearningModel::createWithStatus(const std::string& configPath, PredictionOutput output)
{
    auto model = std::make_unique<MachineLearningModel>();
    Status status = model->init(configPath, output, false);
    // A partly built model is not handed out; the caller gets a null pointer and the reason in the
    // status.
    if (!status.ok())
        model.reset();
    return {std::move(model), std::move(status)};
}

bool MachineLearningModel::createEngine()
{
    // The configuration stays in place even when a later step of init() failed, so this checks
    // that there is one, not that the whole set-up succeeded.
    if (!m_modelConfig)
    {
        Log::write(Log::Error, kModelCategory, "The model is not set up.");
        return false;
    }
    const std::string& name = m_modelConfig->engine();
    // The new engine is created before the assignment destroys the old one, so both exist for a
    // moment. When the creation gives null the old engine is gone as well.
    m_engine = Engine::create(name, m_modelConfig->getEngineProperties(), EngineLanguage::Any);
    if (!m_engine)
    {
        Log::write(Log::Error, kModelCategory, "Could not create engine '{}'.", name);
        return false;
    }
    return true;
}

DataItem MachineLearningModel::runEngine(const DataItem& item)
{
    // Creates the engine on first use after a delayed set-up. As a failed creation leaves m_engine
    // null, each later call tries again.
    if (!m_engine && !(m_modelConfig && createEngine()))
    {
        Log::write(Log::Error, kModelCategory, "Model cannot be run due to engine not being initialized");
        return DataItem();
    }
    // Exceptions of the engine end here, so callers recognise a failed prediction by the empty
    // item alone.
    try
    {
        return m_engine->predict(item);
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, kModelCategory, "Prediction failed: {}", e);
    }
    catch (...)
    {
        Log::write(Log::Error, kModelCategory, "Prediction failed");
    }
    return DataItem();
}

DataItem MachineLearningModel::setupOutputItemContainers() const
{
    DataItem item;
    if (!m_modelConfig)
        return item;
    const auto& fields = m_modelConfig->engineOutputFields();
    const auto& ignored = m_modelConfig->engineOutputFieldsToIgnore();
    const auto& kinds = m_modelConfig->predictionOutputTypes();
    // Field p belongs to kind p, and skipping an ignored field does not shift the pairs: with the
    // fields Prediction and Aux, the kinds Image and Tensor and Aux ignored, the item holds one
    // image container under Prediction.
    for (size_t p = 0; p < fields.size() && p < kinds.size(); ++p)
    {
        const std::string& field = fields[p];
        if (std::find(ignored.begin(), ignored.end(), field) != ignored.end())
            continue;
        switch (kinds[p])
        {
            case PredictionOutput::Vector:
                item.set(field, std::make_shared<VectorElement>(std::make_shared<SharedImageSet>()));
                break;
            case PredictionOutput::Image:
            {
                std::shared_ptr<SharedImageSet> container;
                // With a reference image the output starts from a clone that has no images but
                // receives the reference's components, so that predicted frames can be added to
                // it.
                if (m_referenceImage)
                {
                    container = m_referenceImage->clone(SharedImageSet::NoImages);
                    container->components().add(m_referenceImage->components());
                }
                else
                    container = std::make_shared<SharedImageSet>();
                item.set(field, std::make_shared<ImageElement>(std::move(container)));
                break;
            }
            case PredictionOutput::Keypoints: item.set(field, std::make_shared<KeypointSet>()); break;
            case PredictionOutput::BoundingBoxes: item.set(field, std::make_shared<BoundingBoxSet>()); break;
            case PredictionOutput::Tensor: item.set(field, std::make_shared<TensorSet>()); break;
            // A kind without a case gets no container, and its field is missing from the item.
            default: break;
        }
    }
    return item;
}

namespace detail {

std::unique_ptr<SharedImageSet> customContainerClone(const SharedImageSet& source)
{
    // Starts from an empty plain set and picks components one by one, because a clone of the
    // source would bring along its kind of set and components that do not belong to single frames.
    auto copy = std::make_unique<SharedImageSet>();
    copy->properties().copyFrom(source.properties());
    const DataComponentList& components = source.components();
    if (const auto* reference = components.get<ReferenceImageDataComponent>())
        copy->components().add(reference->clone());
    if (const auto* patches = components.get<PatchesFromImageDataComponent>())
        copy->components().add(patches->clone());
    if (const auto* inversion = components.get<InversionComponent>())
        copy->components().add(inversion->clone());
    return copy;
}

DataItem getSingleFrameInCustomContainer(const DataItem& item, int index, bool shareImages)
{
    const std::optional<uint64_t> batchSize = item.batchSize();
    // Accepts 0 up to the batch size minus 1: for four frames 0 to 3 pass. The negative test comes
    // before the cast to an unsigned type, where a negative index would turn into a huge number.
    if (!batchSize || index < 0 || static_cast<uint64_t>(index) >= *batchSize)
        return DataItem();

    // The clone provides the name and components; the loop then replaces the fields one by one. It
    // walks the source item, so setting fields on the clone does not disturb the iteration.
    DataItem frame = item.clone(DataElement::EmptyImagesCopy);
    for (const auto& [field, element] : item.elements())
    {
        // An element whose payload is null fails its branch and ends up at the warning, like an
        // element of an unknown type.
        if (const auto* images = dynamic_cast<const SISBasedElement*>(element.get()); images && images->sis())
        {
            std::shared_ptr<SharedImageSet> container = customContainerClone(*images->sis());
            // The plain container holds no tracking: a tracked frame comes as a copy placed where its set places it.
            std::shared_ptr<SharedImage> image = placedFrame(*images->sis(), index);
            // Copies only when placedFrame() handed back the set's own image; a placed frame is
            // already a new image, and a second copy would be wasted.
            if (!shareImages && image == images->sis()->getShared(index))
                image = image->clone();
            container->add(std::move(image));
            frame.set(field, std::move(container));
        }
        else if (const auto* keypoints = dynamic_cast<const KeypointsElement*>(element.get());
                 keypoints && keypoints->keypoints())
            frame.set(field,
                      KeypointSet(KeypointSet::Table{keypoints->keypoints()->frames()[static_cast<size_t>(index)]}));
        else if (const auto* boxes = dynamic_cast<const BoundingBoxElement*>(element.get()); boxes && boxes->boxes())
            frame.set(field,
                      BoundingBoxSet(BoundingBoxSet::Table{boxes->boxes()->frames()[static_cast<size_t>(index)]}));
        else if (const auto* tensors = dynamic_cast<const TensorSetElement*>(element.get());
                 tensors && tensors->tensorSet())
            frame.set(field, tensors->tensorSet()->getShared(static_cast<size_t>(index)));
        else
            Log::write(Log::Warning, kModelCategory, "Skipping Unimplemented DataElement");
    }
    return frame;
}

} // namespace detail

} // namespace Ravelith::ML
