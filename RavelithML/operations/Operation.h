#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/KeysText.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/operations/OperationException.h>

#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Random.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {

class BoundingBoxSet;
class DataElement;
class DataItem;
class KeypointSet;
class TensorSet;

/// The base of every named processing step and of the region samplers.
///
/// An operation is configured from a Properties tree (the common keys "device", "seed", "apply_to",
/// "processing_policy", "error_on_unexpected_behaviour" and "record_identifier", then its registered parameters),
/// selects the elements of a data item it works on, and hands each element's content to the processing function
/// of its kind, with hooks around every element. Derived operations override the per-kind functions, or
/// process() itself when they need the whole item.
///
/// One operation object serves one caller at a time.
class Operation
{
public:
    /// Which elements are touched when no explicit "apply_to" selection is set.
    enum ProcessingPolicy : int32_t
    {
        EverythingButLabels = 0,
        Everything = 1,
        OnlyLabels = 2,
    };

    /// An operation to be created by name.
    struct Specs
    {
        std::string name;
        Properties properties;
        Phase phase = Phase::Always;

        Specs() = default;
        Specs(std::string n, Properties p = {}, Phase ph = Phase::Always)
            : name(std::move(n))
            , properties(std::move(p))
            , phase(ph)
        {
        }
    };

    /// Called with the operation and the element around each processed element.
    using Hook = std::function<void(Operation&, DataElement*)>;

    Operation(std::string name, ProcessingPolicy policy);
    virtual ~Operation();
    // Registered parameters are members of the derived class: copies would point into the original.
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // --- processing ---------------------------------------------------------------------------------------
    /// Processes the selected elements of the item in place; failures are thrown.
    virtual void process(DataItem& item);
    /// Runs the operation on a single set (wrapped in a one-element item); the processed set, or null.
    virtual std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images);
    virtual std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> keypoints);
    virtual std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes);
    /// As the shared form; the result is a copy owned by the caller alone.
    virtual std::unique_ptr<SharedImageSet> process(std::unique_ptr<SharedImageSet> images);

    /// Whether the item holds every required element with its kind (the reason is logged otherwise).
    virtual bool checkRequiredItemsTypes(const DataItem& item) const;

    // --- configuration ------------------------------------------------------------------------------------
    virtual bool configure(const Properties& properties);
    virtual Properties configuration() const;
    /// The keys that the operation reads by its own code rather than through a parameter, with the shapes of the
    /// values that they take: those that every operation reads ("device", "seed", "apply_to", "apply_to_label",
    /// "processing_policy", "process_label", "error_on_unexpected_behaviour", "phase", "record_identifier"), and an
    /// operation's own, such as the "operations" of a nested sequence. configure() refuses a value of another shape
    /// under one of them and names every key and block that neither they nor the parameters are as unused. Those of
    /// every operation declare when they take effect: "seed" where the operation draws random numbers,
    /// "record_identifier" where it keeps records, "apply_to_label" where it reads it, and the policy
    /// ("processing_policy", "process_label") without an "apply_to", whose names select the elements in its place.
    virtual KeyShapes keysReadByCode(const Properties& properties) const;
    /// keysReadByCode() of an operation that runs nested operations: the common keys and the block "operations", or,
    /// for a configuration that is that block itself (named "operations"), every block of it.
    KeyShapes keysWithNestedOperations(const Properties& properties) const;
    /// The steps of an operation that runs nested operations: the blocks of the configuration when it is the block
    /// "operations" itself, else those of its block "operations" (none without it).
    static std::vector<const Properties*> nestedSteps(const Properties& properties);
    /// The settings without effect of every operation (Operation::settingsWithoutEffect), then the phases of the
    /// nested steps that name fewer than all phases (stepPhasesWithoutEffect), for an operation that runs them whenever
    /// it runs itself, as `runs` says ("the steps of a Sequence run whenever it runs"); the reason ends with the phases
    /// of its own step, which run them.
    std::vector<SettingWithoutEffect> withPhasesOfNestedSteps(const Properties* properties,
                                                              const std::string& runs) const;
    /// Whether the keys that the operation reads by its own code (keysReadByCode(), and the parameters that it
    /// configures manually, by their names and deprecated names) have values of a shape that they take: false, with
    /// the reason logged and recorded, for a block of keys where a value is read, a list where one value is, a list
    /// of lists where a flat one is, or a value where a block is. configure() asks it first, and an operation that
    /// reads a key by its own code asks it before; the other parameters refuse such values as they read them.
    bool shapesTaken(const Properties& properties) const;
    /// Configures the listed parameters (skipping the manually configured ones); false when one failed.
    bool configureOnly(const Properties& properties, const std::vector<ParameterBase*>& parameters) noexcept;

    /// The settings that the properties give and that have no effect in the operation as it is configured, as the
    /// declarations beside them tell (SettingEffect): its parameters' and those of the keys that it reads by its own
    /// code (keysReadByCode); Sequence and RandomChoice add the phases of their steps. A null block gives the optional
    /// values held alone.
    virtual std::vector<SettingWithoutEffect> settingsWithoutEffect(const Properties* properties) const;
    /// The properties for an operation that this one configures with its own keys and runs in its place (a sampler
    /// of the split, the fallback of a sampler): without the keys of every operation that this one has judged already
    /// and that the inner one does not use apart from it ("record_identifier", "apply_to_label", the policy beside an
    /// "apply_to"), so that each is named once.
    static Properties withoutKeysJudgedByTheOuterStep(const Properties& properties);
    /// Names each of them in one warning (warnOperationUnexpectedBehaviour, so that error_on_unexpected_behaviour
    /// raises it): "Parameter '<key>' was specified but not used during the configuration of the operation (<why>).".
    /// configure() calls it once it has read the keys.
    void reportSettingsWithoutEffect(const Properties* properties) const;
    /// When each setting that declares it takes effect, as `keys` shows it beside the key.
    virtual std::vector<EffectCondition> effectConditions() const;
    /// The operations that this one runs as its steps, in their order (those of Sequence and RandomChoice); none for
    /// another.
    virtual std::vector<std::shared_ptr<Operation>> nestedOperations() const { return {}; }
    /// The operation that this one configures with the keys of its own step and runs in its place, which reads them
    /// beside it (the operation that a random operation wraps); null for another.
    virtual const Operation* wrappedOperation() const { return nullptr; }
    /// The keys that make the operation again as the block made it, which `keys` prints: its configuration, with each
    /// key that it reads by its own code and that the block gave, as the block gave it (withKeysGiven), and the steps
    /// that it runs under "operations", each so with the block of its own step.
    Properties configurationToGiveBack(const Properties& block) const;
    /// When its keys take effect (effectConditions()), those of configurationToGiveBack() that take no effect in its
    /// state and that the block did not give, which `keys` prints as comments, and the notes of each of its steps with
    /// the block of its own step.
    KeyNotes keyNotes(const Properties& block) const;
    /// Whether the operation draws random numbers, which "seed" seeds: false for one that draws none, whose "seed"
    /// is named as without effect.
    virtual bool drawsRandomNumbers() const { return false; }
    /// Whether a run leaves a record under "record_identifier" that a later step finds (the undo of an invertible
    /// operation, which Inverse and UndoPadding run); another operation's "record_identifier" is named as without
    /// effect.
    virtual bool keepsRecords() const { return supportsInversion(); }
    /// Whether the operation reads the older key "apply_to_label" itself; another operation's is named as without
    /// effect.
    virtual bool readsApplyToLabel() const { return false; }
    /// Whether the processing policy selects the elements that the operation works on where "apply_to" names none:
    /// false for one that works on those "apply_to" names alone (or on its own fields), whose policy is named as
    /// without effect.
    virtual bool selectsByPolicy() const { return true; }
    /// Whether "apply_to" selects the elements that the operation works on: false for one that takes its fields from
    /// keys of its own (a source and a target, a formula), whose "apply_to" is named as without effect.
    virtual bool selectsByApplyTo() const { return true; }

    virtual void setProcessingPolicy(ProcessingPolicy policy);
    virtual void seedRandomEngine(uint32_t seed);
    virtual void setComputingDevice(ComputingDevice device);
    virtual void setErrorOnUnexpectedBehaviour(bool enabled);
    /// Whether the operation leaves its input untouched (lets callers skip copying).
    virtual bool doesNotModifyInput() const { return false; }
    virtual bool supportsInversion() const;
    virtual void setRecordIdentifier(const std::string& identifier);

    void registerParameter(ParameterBase* parameter);
    void setManuallyConfiguredParameters(const std::vector<ParameterBase*>& parameters);

    static std::string processingPolicyToString(ProcessingPolicy policy);
    /// Accepts "everything"/"1", "everything_but_labels"/"everythingbutlabels"/"0", "only_labels"/"onlylabels".
    static ProcessingPolicy stringToProcessingPolicy(const std::string& text);

    /// Creates the operation the Specs name from the registered operation factories (the library's own
    /// first); null when no factory knows the name or the configuration failed.
    static std::unique_ptr<Operation> createFromFactories(const Specs& specs);

    // --- diagnostics --------------------------------------------------------------------------------------
    /// Throws OperationException "[ML.<name>] <message>".
    [[noreturn]] void throwOperationError(const std::string& message) const;
    /// The guard of processing that runs on the CPU only: a ForceGPU device is refused with the message. With
    /// `reportFallback` the devices that would prefer the GPU are reported as unexpected behaviour ("not implemented
    /// on GPU, downloading image to CPU."); ForceCPU passes silently.
    void requireCpu(const std::string& message, bool reportFallback = false) const;
    /// The error of processing that sets each frame's matrix on its own, raised for a tracked set whose frames share
    /// the tracking's entries (one frame's placement cannot change without moving the others).
    void requireOneToOneMatrixMapping(const SharedImageSet& images) const;
    /// The error of operations that work on whole items only, raised by their per-element overrides.
    static constexpr const char* kOnlyTopLevelProcess = "Only top level `void process(DataItem&)` is supported";
    /// Logs each distinct text once as a warning; raises it as an error when errorOnUnexpectedBehaviour is set.
    void warnOperationUnexpectedBehaviour(const std::string& message) const;
    void configFailed(const std::string& parameter) const;
    /// Logs and records (as the reason of a CreationFailure) that the value of the key, which the operation reads
    /// by code for a parameter of finite numbers only, holds one that is not finite.
    void nonFiniteValue(const Properties& properties, const std::string& key) const;
    /// Logs and records (as the reason of a CreationFailure) the error of a value that the operation refuses by
    /// code, which names the key and the value (wordOutsideChoiceMessage, outOfTypeRangeMessage).
    void valueRefused(const std::string& message) const;
    void logDeprecatedParam(const std::string& oldKey, const std::string& newKey) const;

    // --- state --------------------------------------------------------------------------------------------
    const std::string& name() const { return m_name; }
    /// "ML." followed by the name: the category of the operation's messages.
    std::string logCategory() const { return "ML." + m_name; }
    ProcessingPolicy processingPolicy() const { return m_processingPolicy; }
    const std::optional<std::unordered_set<std::string>>& applyTo() const { return m_applyTo; }
    void setApplyTo(std::optional<std::unordered_set<std::string>> names) { m_applyTo = std::move(names); }
    std::optional<uint32_t> seed() const { return m_seed; }
    /// Whether the seed held is the one that the operation's own "seed" gave, not one that a sequence, a choice or a
    /// loader seeded it with since.
    bool seedIsItsOwn() const { return m_seedIsItsOwn; }
    ComputingDevice computingDevice() const { return m_computingDevice; }
    bool errorOnUnexpectedBehaviour() const { return m_errorOnUnexpectedBehaviour; }
    const std::string& recordIdentifier() const { return m_recordIdentifier; }
    const std::vector<ParameterBase*>& parameters() const { return m_parameters; }
    const std::vector<ParameterBase*>& manuallyConfiguredParameters() const { return m_manuallyConfigured; }
    std::unordered_map<std::string, ElementType>& requiredItems() { return m_requiredItems; }
    const std::unordered_map<std::string, ElementType>& requiredItems() const { return m_requiredItems; }
    Random::Generator& randomGenerator() const { return m_randomEngine; }

    void addPreProcessHook(Hook hook) { m_preProcessHooks.push_back(std::move(hook)); }
    void addPostProcessHook(Hook hook) { m_postProcessHooks.push_back(std::move(hook)); }
    void addOneShotPreProcessHook(Hook hook) { m_oneShotPreProcessHooks.push_back(std::move(hook)); }
    void addOneShotPostProcessHook(Hook hook) { m_oneShotPostProcessHooks.push_back(std::move(hook)); }
    size_t numOneShotHooks() const { return m_oneShotPreProcessHooks.size() + m_oneShotPostProcessHooks.size(); }

    // --- helpers for derived operations -------------------------------------------------------------------
    /// The names of the elements a run processes: the "apply_to" set when set, else by policy and target tag.
    std::unordered_set<std::string> selectedFields(const DataItem& item) const;
    /// The frame of a run on a data item: reports a selection that is empty or names elements the item does not
    /// hold, traces the selected fields, hands the selection and the selected names the item holds (in its order)
    /// to `body`, and clears the one-shot hooks however the run ends.
    void runOnSelection(DataItem& item,
                        const std::function<void(const std::unordered_set<std::string>& selection,
                                                 const std::vector<std::string>& selectedPresent)>& body);
    /// The report of runOnSelection for an operation that selects its elements by "apply_to" in a run of its own:
    /// the names that "apply_to" gives and the item does not hold and, with `emptySelectsNothing` (where a list of no
    /// names selects no element), an "apply_to" of no names. Nothing without an "apply_to".
    void reportApplyTo(const DataItem& item, bool emptySelectsNothing) const;
    void applyPreProcessHooks(DataElement* element);
    void applyPostProcessHooks(DataElement* element);
    /// Whether the set is processed on the GPU; fallbacks are reported as unexpected behaviour.
    virtual bool useGPU(const SharedImageSet* images) const;
    virtual bool allowChannelBatchOnGPU() const { return false; }
    /// Makes the copies current that the chosen device works on.
    void prepareInputForDevice(SharedImageSet& images) const;
    /// True (with a report) for a null set or a set without images.
    bool inputIsEmptyOrNull(const SharedImageSet* images) const;

    virtual std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const;
    virtual std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const;
    virtual std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> keypoints) const;
    virtual std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const;
    virtual std::shared_ptr<TensorSet> processTensors(std::shared_ptr<TensorSet> tensors) const;

protected:
    std::string m_name;
    ProcessingPolicy m_processingPolicy;
    std::optional<std::unordered_set<std::string>> m_applyTo;
    mutable std::unordered_set<std::string> m_reportedWarnings;
    /// Set by the base's per-kind functions, which leave an element of a kind that the operation does not process.
    mutable bool m_elementLeft = false;
    bool m_errorOnUnexpectedBehaviour = false;
    std::optional<uint32_t> m_seed;
    bool m_seedIsItsOwn = false;
    mutable Random::Generator m_randomEngine;
    ComputingDevice m_computingDevice = ComputingDevice::GPUIfOpenGl;
    std::vector<ParameterBase*> m_parameters;
    std::vector<ParameterBase*> m_manuallyConfigured;
    std::unordered_map<std::string, ElementType> m_requiredItems;
    std::string m_recordIdentifier;
    std::vector<Hook> m_preProcessHooks;
    std::vector<Hook> m_postProcessHooks;
    std::vector<Hook> m_oneShotPreProcessHooks;
    std::vector<Hook> m_oneShotPostProcessHooks;

private:
    bool configureCommonKeys(const Properties& properties);
    template <typename T>
    std::shared_ptr<T> processSingle(std::shared_ptr<T> input, const char* elementName);
};

/// The operation error raised by the region samplers.
class ImageSamplersException : public OperationException
{
public:
    using OperationException::OperationException;
};

} // namespace Ravelith::ML
