/*
 * Configures an operation and runs it over the selected elements of a data item. configure reads
 * the common keys, then the registered parameters, and last names the settings without effect.
 * process selects elements by apply_to, or else by policy, and takes each through the pre hooks,
 * the handler for its kind, setContent and the post hooks. The forms that take a single set wrap
 * it in an item and go the same way. A refused configuration is logged and also recorded with
 * CreationFailure, and warnings turn into exceptions when the operation is set to raise them.
 */
#include <RavelithML/data/DeviceChoice.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/operations/Operation.h>

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/InvertibleOperation.h>
#include <RavelithML/operations/ProcessingRecordComponent.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>

#include <charconv>
#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace Ravelith::ML {

namespace {

constexpr const char* operationCategory = "ML.Operation";

/// What the base does for an element kind that an operation does not handle: a trace line, the input back.
template <typename T>
std::shared_ptr<T> notImplemented(std::shared_ptr<T> input, const char* kind)
{
    Log::write(Log::Trace, operationCategory, "Not implemented for {} data elements", kind);
    return input;
}

/// A device text that begins with a number must be a whole integer.
bool deviceTextIsWellFormed(const std::string& text)
{
    const std::string trimmed = String::trimCopy(text);
    // An empty text and a text that does not begin with a number pass here; whether they name a
    // device is left to stringToDevice.
    if (trimmed.empty())
        return true;
    const char first = trimmed.front();
    // A sign counts as the start of a number just when a digit follows, so "-1" is numeric and "-"
    // alone is not.
    const bool numeric = (first >= '0' && first <= '9') || ((first == '-' || first == '+') && trimmed.size() > 1 &&
                                                            trimmed[1] >= '0' && trimmed[1] <= '9');
    if (!numeric)
        return true;
    long long value = 0;
    // std::from_chars reads a minus sign but no plus sign, so a leading plus is stepped over.
    const char* begin = trimmed.data() + (first == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, trimmed.data() + trimmed.size(), value);
    // The number must reach the end of the text: "2" passes, while "2x" and "2.5" stop early and
    // fail, as does a number too large for long long.
    return ec == std::errc() && end == trimmed.data() + trimmed.size();
}

/// A per-kind function that gave nothing: in place of the element's refusal of empty content (a DataElementException
/// all the same, which callers of a data-item run catch as they always did), the step's own reason, naming the
/// operation; the single-set forms answer null for it.
class NothingFromStep : public DataElementException
{
public:
    NothingFromStep(const std::string& operation, const std::string& element)
        : DataElementException(fmt::format("{}: gave no result for the element '{}'", operation, element))
    {
    }
};

/// Whether the thread runs an operation on a single set, whose wrapping item the selection names (no user's).
thread_local bool t_singleSetRun = false;

/// A set may hold one image under several frames (a frame subset that repeats an index). An operation that
/// changes its input changes a set frame by frame, and so would change such an image once for each of its
/// frames: every further frame of it is given a copy of its own first, so that each frame comes out as a
/// distinct copy of the image would.
void separateRepeatedFrames(const std::shared_ptr<SharedImageSet>& images)
{
    if (!images || images->size() < 2)
        return;
    std::unordered_set<const SharedImage*> seen;
    for (int i = 0; i < images->size(); ++i)
    {
        // Frames are compared by the address of their image, not by its pixels. In a set of frames
        // A, B, A the third gets a clone and the first two stay; a null frame is passed over.
        const SharedImage* image = images->get(i);
        if (image && !seen.insert(image).second)
            images->replace(i, std::shared_ptr<SharedImage>(image->clone()));
    }
}

/// Runs the operation on the one element of a wrapping item, with the selection forced onto that element and put
/// back however the run ends; false when the operation gave nothing for it.
bool runOnSingleElement(Operation& operation, DataItem& item, const std::string& name)
{
    // The destructor puts back both the selection and the flag, also when process throws. The
    // earlier flag is kept rather than simply cleared, so a single-set run inside another one
    // leaves the outer run marked.
    struct RestoreSelection
    {
        Operation& operation;
        std::optional<std::unordered_set<std::string>> kept;
        bool wasSingleSetRun = t_singleSetRun;
        ~RestoreSelection()
        {
            operation.setApplyTo(std::move(kept));
            t_singleSetRun = wasSingleSetRun;
        }
    } restore{operation, operation.applyTo()};
    // Set for the length of the run so that process does not warn about a field of apply_to that
    // the user never named.
    t_singleSetRun = true;
    operation.setApplyTo(std::unordered_set<std::string>{name});
    try
    {
        operation.process(item);
    }
    catch (const NothingFromStep&)
    {
        // Just the missing result becomes false; other exceptions go on to the caller, after the
        // selection has been put back.
        return false;
    }
    return true;
}

/// What an element of the kind holds, as a message says it.
const char* elementKindWords(ElementType type)
{
    switch (type)
    {
        case ElementType::Image: return "images";
        case ElementType::Vector: return "vectors";
        case ElementType::BoundingBox: return "bounding boxes";
        case ElementType::Keypoint: return "keypoints";
        case ElementType::Tensor: return "tensors";
        default: return "data of another kind";
    }
}

/// Keeps the records of an element, and its mark as a target, with the content that stays in the item when an
/// operation replaced it: a label stays a label whatever kind of set the operation made (a keypoint or box set made
/// anew holds no data components).
void carryRecords(Data& from, Data& to)
{
    if (TargetTag::isIn(from.components()))
        TargetTag::addTo(to.components());
    // A record that the new content already carries takes precedence. Otherwise a clone is added,
    // so that the old and the new content do not share one component.
    if (const auto* inversion = from.components().get<InversionComponent>();
        inversion && !to.components().get<InversionComponent>())
        to.components().add(inversion->clone());
    if (const auto* record = from.components().get<ProcessingRecordComponent>();
        record && !to.components().get<ProcessingRecordComponent>())
        to.components().add(record->clone());
}

} // namespace

Operation::Operation(std::string name, ProcessingPolicy policy) : m_name(std::move(name)), m_processingPolicy(policy)
{
    // The processing record is a post hook like others. As the constructor registers it, it stands
    // first in the list, and hooks added later can already see the record.
    m_postProcessHooks.push_back([](Operation& op, DataElement* element) {
        element->components().getOrCreate<ProcessingRecordComponent>().recordProcessing(op);
    });
}

Operation::~Operation() = default;

// ------------------------------------------------------------------------------------------------------------
// Configuration

bool Operation::configure(const Properties& properties)
{
    // With warnings raised as errors, a deprecated or unused key throws out of the common keys; it
    // ends here as a refused configuration instead of reaching the caller.
    try
    {
        if (!configureCommonKeys(properties))
            return false;
    }
    catch (const OperationException& e)
    {
        Log::write(Log::Error, operationCategory, "Could not configure operation:{}", e.what());
        CreationFailure::record(e);
        return false;
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, operationCategory, "Unexpected error:{}", e.what());
        CreationFailure::record(e);
        return false;
    }
    // A parameter that fails does not end the call yet: the settings without effect are still
    // reported before false is returned.
    const bool configured = configureOnly(properties, m_parameters);
    // Once every key is read, each setting given that the operation's state leaves without effect is named.
    reportSettingsWithoutEffect(&properties);
    return configured;
}

std::vector<SettingWithoutEffect> Operation::settingsWithoutEffect(const Properties* properties) const
{
    // Without properties there are no keys to look at, so the shapes stay empty and keysReadByCode
    // is not asked.
    return ML::settingsWithoutEffect(properties, m_parameters, properties ? keysReadByCode(*properties) : KeyShapes{});
}

Properties Operation::withoutKeysJudgedByTheOuterStep(const Properties& properties)
{
    // Works on a copy, so the block of the outer step keeps its keys.
    Properties inner = properties;
    inner.removeParam("record_identifier");
    inner.removeParam("apply_to_label");
    // The policy keys are removed just beside apply_to, where they select nothing. Without
    // apply_to they still choose the elements and stay in the copy.
    if (inner.contains("apply_to"))
    {
        inner.removeParam("processing_policy");
        inner.removeParam("process_label");
    }
    return inner;
}

void Operation::reportSettingsWithoutEffect(const Properties* properties) const
{
    // When warnings are raised as errors, the first such setting throws and the ones after it are
    // not reported.
    for (const SettingWithoutEffect& setting : settingsWithoutEffect(properties))
        warnOperationUnexpectedBehaviour(withoutEffectMessage(setting, "operation"));
}

std::vector<EffectCondition> Operation::effectConditions() const
{
    // Asked with an empty block, so the conditions describe the operation in its present state and
    // not one given configuration.
    return ML::effectConditions(m_parameters, keysReadByCode(Properties()));
}

Properties Operation::configurationToGiveBack(const Properties& block) const
{
    Properties keys = withKeysGiven(configuration(), block, keyNames(keysReadByCode(block)));
    const std::vector<std::shared_ptr<Operation>> steps = nestedOperations();
    Properties* listed = keys.subProperties("operations");
    // Steps and written blocks are paired by position, which needs equal counts. If they differ,
    // or there is no list, the configuration goes back with its nested part as it was written.
    if (steps.empty() || !listed || listed->numSubProperties() != steps.size())
        return keys;
    // The steps were made one from each block of the list, in its order.
    const std::vector<const Properties*> given = nestedSteps(block);
    const std::vector<Properties*> written = listed->subProperties();
    std::vector<Properties> again;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        // Under the name that the block made it by (one of the names that its class is registered under), which its
        // configuration may not write.
        Properties step = steps[i]->configurationToGiveBack(i < given.size() ? *given[i] : Properties());
        step.setName(i < given.size() && !given[i]->name().empty() ? given[i]->name() : written[i]->name());
        // The phase belongs to the sequence that runs the step, and the step's own configuration
        // may lack it, so it is taken over from the written list unless the step already has one.
        if (const std::optional<std::string> phase = written[i]->paramText("phase"); phase && !step.contains("phase"))
            step.setParam("phase", *phase);
        again.push_back(std::move(step));
    }
    // Cleared only after the loop: written points at the blocks of this list, and the loop still
    // reads names and phases through those pointers.
    listed->clearSubProperties();
    for (const Properties& step : again)
        listed->addSubProperties(step);
    return keys;
}

KeyNotes Operation::keyNotes(const Properties& block) const
{
    // The list of settings without effect is worked out on the configuration to give back,
    // compared with the keys that the block really gave.
    KeyNotes notes{effectConditions(),
                   keysWithoutEffectUnlessGiven(
                       configurationToGiveBack(block), block,
                       [this](const Properties& alone) { return settingsWithoutEffect(&alone); }, m_parameters)};
    const std::vector<const Properties*> given = nestedSteps(block);
    const std::vector<std::shared_ptr<Operation>> steps = nestedOperations();
    // The notes of the steps are collected by recursion and stay in step order, one for each step,
    // even where the block gives fewer steps.
    for (size_t i = 0; i < steps.size(); ++i)
        notes.steps.push_back(steps[i]->keyNotes(i < given.size() ? *given[i] : Properties()));
    return notes;
}

KeyShapes Operation::keysReadByCode(const Properties& /*properties*/) const
{
    // The keys of every operation take effect only where the operation does what they set: those that take effect at
    // no time in it say so beside the key.
    const bool draws = drawsRandomNumbers();
    const SettingEffect seed{draws ? "" : "not used: the operation draws no random numbers",
                             [this](const Properties&, const std::string&) {
                                 return drawsRandomNumbers()
                                            ? std::string()
                                            : fmt::format("it seeds the random numbers that an operation draws, and "
                                                          "{} draws none",
                                                          m_name);
                             },
                             false, !draws};
    static constexpr const char* recordText = "it names the record that an operation which can be undone leaves for "
                                              "Inverse or UndoPadding";
    // Follows the pattern of the seed: a fixed text for the present state, and a lambda that asks
    // anew.
    const bool records = keepsRecords();
    const SettingEffect record{records ? "" : fmt::format("not used: {}", recordText),
                               [this](const Properties&, const std::string&) {
                                   return keepsRecords() ? std::string()
                                                         : fmt::format("{}, and {} leaves none", recordText, m_name);
                               },
                               false, !records};
    // An older key of the policy that is given beside "processing_policy", which is read in its place: named where
    // it asks for another policy (the text that `keys` gives back holds both, with the same policy).
    static constexpr const char* policyGivenToo =
        "it is an older key of 'processing_policy', which is given too and whose value is used";
    // Whether the block gives a policy under `key` other than `asked`, the policy that an older key asks for (-1
    // where it does not read).
    const auto policyOtherThan = [](const Properties& block, int asked, const char* key = "processing_policy") {
        int given = -1;
        return block.contains(key) && !(asked >= 0 && block.param(key, given) && given == asked);
    };
    static constexpr const char* ownFields = "takes its fields from keys of its own";
    const bool byPolicy = selectsByPolicy() && selectsByApplyTo();
    const SettingEffect policy{byPolicy ? "used only without apply_to"
                                        : (selectsByApplyTo() ? std::string("not used: the operation works on the "
                                                                            "elements that apply_to names, or on all "
                                                                            "without it")
                                                              : fmt::format("not used: the operation {}", ownFields)),
                               [this](const Properties& block, const std::string&) {
                                   // The broader reason comes first: an operation that does not
                                   // use apply_to takes its fields from its own keys, so neither
                                   // of the later explanations would fit it.
                                   if (!selectsByApplyTo())
                                       return fmt::format("{} {}", m_name, ownFields);
                                   if (!selectsByPolicy())
                                       return fmt::format("{} works on the elements that 'apply_to' names, or on "
                                                          "all without it",
                                                          m_name);
                                   // For an operation that can select by policy, the key loses its
                                   // effect exactly where apply_to is present. An empty text means
                                   // that the setting counts.
                                   return block.contains("apply_to")
                                              ? std::string("the elements are those that 'apply_to' names")
                                              : std::string();
                               },
                               false, !byPolicy};
    // The older "apply_to_label", which the operations that read it read before the policy's keys: named where
    // "apply_to" selects the elements, and where a policy key read after it asks for another policy
    // ("processing_policy", else "process_label").
    const SettingEffect applyToLabel{
        {}, [this, policyOtherThan, asPolicy = policy.withoutEffect](const Properties& block, const std::string& key) {
            // The reasons are tried from the general to the particular and the first that applies
            // is returned: key not read at all, selection not by policy, then another policy key
            // that overrules this one.
            if (!readsApplyToLabel())
                return std::string("it is an older key that this operation does not read: 'processing_policy' "
                                   "selects its elements");
            if (std::string why = asPolicy(block, key); !why.empty())
                return why;
            bool everything = false;
            // Translated into the policy that configureApplyToLabel would set, so that it can be
            // compared with the newer keys: true asks for Everything (1), false for
            // EverythingButLabels (0), and an unreadable value gives -1.
            const int asked = !block.param("apply_to_label", everything) ? -1
                              : everything                               ? Everything
                                                                         : EverythingButLabels;
            if (policyOtherThan(block, asked))
                return std::string(policyGivenToo);
            // process_label is compared just where processing_policy is absent, because
            // configureCommonKeys reads it in that case alone.
            if (!block.contains("processing_policy") && policyOtherThan(block, asked, "process_label"))
                return std::string("it is an older key of 'processing_policy', and the older key 'process_label' is "
                                   "given too, whose value is used");
            return std::string();
        }};
    // Shares the texts of the policy and replaces the test. The lambda captures the function of
    // policy, not that of labelPolicy, so it does not call itself.
    SettingEffect labelPolicy = policy;
    labelPolicy.withoutEffect = [asPolicy = policy.withoutEffect, policyOtherThan](const Properties& block,
                                                                                  const std::string& key) {
        std::string why = asPolicy(block, key);
        int asked = -1;
        // Two equal values are no conflict: process_label 2 beside processing_policy 2 is not
        // reported, while 2 beside 0 is.
        if (why.empty() && policyOtherThan(block, block.param(key, asked) ? asked : -1))
            why = policyGivenToo;
        return why;
    };
    const SettingEffect fields{selectsByApplyTo() ? "" : fmt::format("not used: the operation {}", ownFields),
                               [this](const Properties&, const std::string&) {
                                   return selectsByApplyTo() ? std::string() : fmt::format("{} {}", m_name, ownFields);
                               },
                               false, !selectsByApplyTo()};
    // This list serves two checks: shapesTaken refuses a value of another shape, and
    // configureCommonKeys takes the names as known when it looks for unused keys. A key that code
    // reads but that is missing here would be reported as unused unless it belongs to a parameter.
    return {
        {"device", ValueShape::One, "one word"},
        {"seed", ValueShape::One, "one whole number", std::nullopt, seed},
        {"apply_to", ValueShape::List, "a list of words", std::nullopt, fields},
        // An older key that some operations still read, and report as deprecated, themselves.
        {"apply_to_label", ValueShape::One, "true or false", std::nullopt, applyToLabel},
        {"processing_policy", ValueShape::One, "one whole number", std::nullopt, policy},
        {"process_label", ValueShape::One, "one whole number", std::nullopt, labelPolicy},
        {"error_on_unexpected_behaviour", ValueShape::One, "true or false"},
        // Read by the sequence that runs the operation.
        {"phase", ValueShape::List, "phase words"},
        {"record_identifier", ValueShape::Text, "one text", std::nullopt, record},
    };
}

KeyShapes Operation::keysWithNestedOperations(const Properties& properties) const
{
    // Calls the base version by its qualified name. An override of keysReadByCode can therefore
    // use this helper without calling itself again.
    KeyShapes keys = Operation::keysReadByCode(properties);
    // The block may hold a list named "operations" or be that list itself. In the second case its
    // children are the steps, and their names have to be accepted as keys.
    if (properties.name() != "operations")
        keys.push_back({"operations", ValueShape::Blocks, "a list of operations"});
    else
        for (const Properties* block : properties.subProperties())
            keys.push_back({block->name(), ValueShape::Blocks, "an operation"});
    return keys;
}

std::vector<const Properties*> Operation::nestedSteps(const Properties& properties)
{
    // Accepts the same two forms: a block that is itself the list, or one that holds it. Where
    // there is neither, no steps are returned. The pointers lead into the given properties, which
    // have to outlive them.
    if (properties.name() == "operations")
        return properties.subProperties();
    if (const Properties* block = properties.subProperties("operations"))
        return block->subProperties();
    return {};
}

std::vector<SettingWithoutEffect> Operation::withPhasesOfNestedSteps(const Properties* properties,
                                                                     const std::string& runs) const
{
    // Qualified for the same reason as in keysWithNestedOperations: an override of
    // settingsWithoutEffect can call this without endless recursion.
    std::vector<SettingWithoutEffect> settings = Operation::settingsWithoutEffect(properties);
    if (!properties)
        return settings;
    // The phases of this operation's own step are those of a sequence that runs it; a phase that does not read is
    // that sequence's to refuse.
    Phase own = Phase::Always;
    if (std::string text; properties->param("phase", text))
        try
        {
            own = stringToPhase(text);
        }
        catch (const std::exception&)
        {
        }
    for (SettingWithoutEffect& phase :
         stepPhasesWithoutEffect(nestedSteps(*properties),
                                 fmt::format("{}, in the phases of its own step: {}", runs, phaseToString(own)), {},
                                 own))
        settings.push_back(std::move(phase));
    return settings;
}

bool Operation::shapesTaken(const Properties& properties) const
{
    // A block of keys under a key that takes a value, a list where one value is read, or a value where a block is, is
    // refused rather than taken for an absent key or for the words of the list.
    std::string message = wrongShapeOfAny(properties, keysReadByCode(properties));
    // Parameters configured by hand are checked here because configureOnly passes them over. Their
    // deprecated names are tried too, and the first message found is the one reported.
    for (const ParameterBase* parameter : m_manuallyConfigured)
    {
        if (!message.empty())
            break;
        message = parameter->wrongShape(properties, parameter->name());
        for (const std::string& old : parameter->deprecatedNames())
            if (message.empty())
                message = parameter->wrongShape(properties, old);
    }
    if (message.empty())
        return true;
    Log::write(Log::Error, logCategory(), "{}", message);
    CreationFailure::record(message);
    return false;
}

// Reads the keys in a fixed order and stops at the first one refused. Settings made before that
// point stay in the operation, so an operation whose configuration failed may be partly changed.
bool Operation::configureCommonKeys(const Properties& properties)
{
    // Returns false so that a failed key can be logged, recorded and refused in one return
    // statement.
    auto unparsable = [&](const std::string& key) {
        const std::string message = unparsableMessage(properties, key);
        Log::write(Log::Error, logCategory(), "{}", message);
        CreationFailure::record(message);
        return false;
    };

    // Checked ahead of the setters, so a value of the wrong shape is refused before any common key
    // has changed the operation.
    if (!shapesTaken(properties))
        return false;

    if (std::string device; properties.param("device", device))
    {
        try
        {
            // Tested before the conversion, so a text such as "3x" is refused as unreadable
            // whatever stringToDevice would make of it.
            if (!deviceTextIsWellFormed(device))
                return unparsable("device");
            const ComputingDevice value = stringToDevice(device);
            // The known devices have the values 0 to 3. A value outside them is thrown as an error
            // that the handler below logs and records, like a failure of the conversion itself.
            const int number = static_cast<int>(value);
            if (number < 0 || number > 3)
                throw ParamException("Unknown computing device '" + device +
                                     "', supported are ['gpu_if_opengl', 'gpu_if_glimage', 'force_gpu', 'force_cpu']");
            setComputingDevice(value);
        }
        catch (const std::exception& e)
        {
            Log::write(Log::Error, operationCategory, "{}", e.what());
            CreationFailure::record(e);
            return false;
        }
    }

    if (properties.contains("seed"))
    {
        // Written back unsigned, read signed as well: both forms of a 32-bit seed are accepted.
        long long seed = 0;
        const bool read = properties.param("seed", seed);
        // A failed read has two causes. A number too large even for long long goes on to the range
        // message below, and anything else is reported as unreadable.
        if (!read && !PropertiesDetail::numbersOutsideType<long long>(properties.paramText("seed").value()))
            return unparsable("seed");
        // The accepted range joins the signed and unsigned 32-bit ranges, from -2147483648 to
        // 4294967295. The failed read is tested first, since seed then holds no usable value.
        if (!read || seed < std::numeric_limits<int32_t>::min() || seed > std::numeric_limits<uint32_t>::max())
        {
            valueRefused(outOfTypeRangeMessage(properties, "seed",
                                               fmt::format("whole numbers from {} to {}",
                                                           std::numeric_limits<int32_t>::min(),
                                                           std::numeric_limits<uint32_t>::max())));
            return false;
        }
        // A negative seed wraps modulo 2^32: -1 seeds the engine like 4294967295, which is also
        // the form that configuration writes.
        seedRandomEngine(static_cast<uint32_t>(seed));
        // Set after the call, because seedRandomEngine clears the mark when the seed differs from
        // the one before.
        m_seedIsItsOwn = true;
    }

    // Without the key an earlier selection stays in force. Names given twice collapse into one,
    // and their order is not kept.
    if (std::vector<std::string> names; properties.param("apply_to", names))
        m_applyTo = std::unordered_set<std::string>(names.begin(), names.end());

    // Shared by the current key and the older one. The reason has been logged and recorded when it
    // returns no value, so the callers just return false.
    auto readPolicy = [&](const std::string& key) -> std::optional<int> {
        int number = 0;
        if (!properties.param(key, number))
        {
            unparsable(key);
            return std::nullopt;
        }
        // Relies on the policies being numbered without gaps from EverythingButLabels (0) to
        // OnlyLabels (2): 3 and -1 are refused, and the numbers between can be cast without a
        // further check.
        if (number < EverythingButLabels || number > OnlyLabels)
        {
            const std::string message = fmt::format("Unknown processing_policy '{}', supported are ['EVERYTHING', "
                                                    "'EVERYTHING_BUT_LABELS', 'ONLY_LABELS'], given by number: 0 "
                                                    "(EVERYTHING_BUT_LABELS), 1 (EVERYTHING) or 2 (ONLY_LABELS)",
                                                    number);
            Log::write(Log::Error, operationCategory, "{}", message);
            CreationFailure::record(message);
            return std::nullopt;
        }
        return number;
    };
    // The current key wins: when it is present, process_label is not even read, so a bad value
    // there does not fail the configuration.
    if (properties.contains("processing_policy"))
    {
        const auto policy = readPolicy("processing_policy");
        if (!policy)
            return false;
        setProcessingPolicy(static_cast<ProcessingPolicy>(*policy));
    }
    else if (properties.contains("process_label"))
    {
        const auto policy = readPolicy("process_label");
        if (!policy)
            return false;
        warnOperationUnexpectedBehaviour("'process_label' is deprecated. Please use 'processing_policy'");
        setProcessingPolicy(static_cast<ProcessingPolicy>(*policy));
    }

    // Read before the search for unused keys, so that the flag given in this block already decides
    // whether an unused key is a warning or an error.
    if (properties.contains("error_on_unexpected_behaviour"))
    {
        bool flag = false;
        if (!properties.param("error_on_unexpected_behaviour", flag))
            return unparsable("error_on_unexpected_behaviour");
        setErrorOnUnexpectedBehaviour(flag);
    }

    if (std::string identifier; properties.param("record_identifier", identifier))
        m_recordIdentifier = identifier;

    // The known names are those read by code, those of the parameters configured by hand and,
    // through m_parameters, the registered ones. What remains in the block is probably a misspelt
    // key and is warned about by name.
    std::vector<std::string> common = keyNames(keysReadByCode(properties));
    for (const ParameterBase* p : m_manuallyConfigured)
        common.push_back(p->name());
    for (const auto& key : unusedKeys(properties, m_parameters, common))
        warnOperationUnexpectedBehaviour("Parameter '" + key +
                                         "' was specified but not used during the configuration of the operation.");
    return true;
}

bool Operation::configureOnly(const Properties& properties, const std::vector<ParameterBase*>& parameters) noexcept
{
    // A failed parameter is remembered but does not end the loop, so one call brings up the
    // problems of all parameters and not just the first.
    bool ok = true;
    for (ParameterBase* p : parameters)
    {
        // These are read by the operation's own code; configuring them here as well would read
        // them a second time.
        if (std::find(m_manuallyConfigured.begin(), m_manuallyConfigured.end(), p) != m_manuallyConfigured.end())
            continue;
        try
        {
            if (!p->configure(&properties))
                ok = false;
        }
        catch (const std::exception& e)
        {
            // The parameter logged the reason; its text is also the cause of a refused creation.
            CreationFailure::record(e);
            ok = false;
        }
    }
    return ok;
}

// Writes the common keys first and the registered parameters after them, in the order of
// registration. Parameters configured by hand are written too if they are registered, although
// configureOnly does not read them.
Properties Operation::configuration() const
{
    Properties p;
    p.setParam("device", deviceToString(m_computingDevice));
    p.setParamType("device", PropertiesDetail::Choice);
    p.setParamAttributes("device", "values: 'ForceCPU, GPUIfGlImage, GPUIfOpenGl, ForceGPU'");
    p.setParam("processing_policy", static_cast<int>(m_processingPolicy));
    p.setParamType("processing_policy", PropertiesDetail::Enumeration);
    p.setParamAttributes("processing_policy", "values: 'EverythingButLabels, Everything, OnlyLabels'");
    // Left out while no seed was set, so that reading the configuration back does not fix the
    // random numbers of an operation that had none.
    if (m_seed)
        p.setParam("seed", *m_seed);
    // The names come from an unordered set, so their order in the list is unspecified and need not
    // match the order given. An engaged but empty selection is still written, since it differs
    // from having no selection.
    if (m_applyTo)
        p.setParam("apply_to", std::vector<std::string>(m_applyTo->begin(), m_applyTo->end()));
    p.setParam("error_on_unexpected_behaviour", m_errorOnUnexpectedBehaviour);
    p.setParam("record_identifier", m_recordIdentifier);
    p.setParamAttributes("record_identifier", m_recordIdentifier.empty() ? "hidden: 1" : "hidden: 0");
    for (const ParameterBase* parameter : m_parameters)
        parameter->configuration(&p);
    return p;
}

void Operation::setProcessingPolicy(ProcessingPolicy policy)
{
    m_processingPolicy = policy;
}

// Restarts the random sequence even when the seed is the same as before. The mark that the seed
// came from the operation's own configuration survives just in that case; a different seed clears
// it.
void Operation::seedRandomEngine(uint32_t seed)
{
    // Compared before m_seed is overwritten. While no seed is set, the comparison counts as
    // different.
    if (m_seed != seed)
        m_seedIsItsOwn = false;
    m_seed = seed;
    m_randomEngine.reseed(static_cast<uint64_t>(seed));
}

void Operation::setComputingDevice(ComputingDevice device)
{
    m_computingDevice = device;
}
void Operation::setErrorOnUnexpectedBehaviour(bool enabled)
{
    m_errorOnUnexpectedBehaviour = enabled;
}
void Operation::setRecordIdentifier(const std::string& identifier)
{
    m_recordIdentifier = identifier;
}

bool Operation::supportsInversion() const
{
    return dynamic_cast<const InvertibleOperation*>(this) != nullptr;
}

void Operation::registerParameter(ParameterBase* parameter)
{
    // Just the pointer is stored, so the parameter has to live as long as the operation uses its
    // list. The order of the calls is the order in which parameters are configured and written.
    m_parameters.push_back(parameter);
}

void Operation::setManuallyConfiguredParameters(const std::vector<ParameterBase*>& parameters)
{
    // Replaces the earlier list. A class that adds parameters to those of its base has to pass the
    // base's along, or configureOnly will configure them again.
    m_manuallyConfigured = parameters;
}

std::string Operation::processingPolicyToString(ProcessingPolicy policy)
{
    switch (policy)
    {
        case EverythingButLabels: return "EVERYTHING_BUT_LABELS";
        case Everything: return "EVERYTHING";
        case OnlyLabels: return "ONLY_LABELS";
    }
    // Reached for a number cast to the type that is none of the policies; the result is then an
    // empty text.
    return {};
}

Operation::ProcessingPolicy Operation::stringToProcessingPolicy(const std::string& text)
{
    const std::string lower = String::toLowerCopy(text);
    if (lower == "everything" || lower == "1")
        return Everything;
    if (lower == "everythingbutlabels" || lower == "everything_but_labels" || lower == "0")
        return EverythingButLabels;
    if (lower == "onlylabels" || lower == "only_labels")
        return OnlyLabels;
    throw std::runtime_error("Unknown processing_policy '" + text +
                             "', supported are ['EVERYTHING', 'EVERYTHING_BUT_LABELS', 'ONLY_LABELS']");
}

// Looks up the factory by the name in the Specs and lets it create the operation from their
// properties. An unknown name gives null, with the reason logged and recorded, so callers have to
// test the result.
std::unique_ptr<Operation> Operation::createFromFactories(const Specs& specs)
{
    if (auto* factory = findOperationFactory(specs.name))
        return factory->create(specs.name, std::optional<const Properties>(specs.properties));
    const std::string message = specs.name + " is not a registered operation";
    Log::write(Log::Error, operationCategory, "{}", message);
    CreationFailure::record(message);
    return nullptr;
}

// ------------------------------------------------------------------------------------------------------------
// Diagnostics

void Operation::throwOperationError(const std::string& message) const
{
    throw OperationException("[ML." + m_name + "] " + message);
}

void Operation::requireOneToOneMatrixMapping(const SharedImageSet& images) const
{
    // Just a tracked set can fail this test; a set of another type passes. Without one matrix per
    // image, writing the matrix of one image could change that of another.
    if (const auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(&images);
        tracked && !tracked->hasOneToOneMatrixMapping())
        throwOperationError("Cannot set matrices individually to this image set (the input set does not have a "
                            "one-to-one image/matrix mapping - please check your data or execute the operation "
                            "EnsureOneToOneMatrixMappingOperation before.");
}

void Operation::requireCpu(const std::string& message, bool reportFallback) const
{
    // Three cases: ForceGPU is an error because the demand cannot be met, ForceCPU passes silently
    // because it asks for what happens anyway, and the other choices pass with a warning if
    // reportFallback is set.
    if (m_computingDevice == ComputingDevice::ForceGPU)
        throwOperationError(message);
    if (reportFallback && m_computingDevice != ComputingDevice::ForceCPU)
        warnOperationUnexpectedBehaviour("not implemented on GPU, downloading image to CPU.");
}

void Operation::warnOperationUnexpectedBehaviour(const std::string& message) const
{
    // The text is the key: the same message is logged once per operation, however many elements or
    // runs bring it up. The throw below does not depend on this, so with errors enabled a repeated
    // message still throws.
    if (m_reportedWarnings.insert(message).second)
        Log::write(Log::Warning, logCategory(), "{}", message);
    if (m_errorOnUnexpectedBehaviour)
        throwOperationError(message);
}

// Logs and records the failure but does not stop anything: the caller has to return false itself,
// as configureApplyToLabel does.
void Operation::configFailed(const std::string& parameter) const
{
    const std::string message = fmt::format("Wrong value for parameter '{}' - either it was missing while required, "
                                            "or it was present but wrongly formatted.",
                                            parameter);
    Log::write(Log::Error, logCategory(), "{}", message);
    CreationFailure::record(message);
}

void Operation::nonFiniteValue(const Properties& properties, const std::string& key) const
{
    const std::string message = nonFiniteMessage(properties, key);
    Log::write(Log::Error, logCategory(), "{}", message);
    CreationFailure::record(message);
}

void Operation::valueRefused(const std::string& message) const
{
    Log::write(Log::Error, logCategory(), "{}", message);
    CreationFailure::record(message);
}

void Operation::logDeprecatedParam(const std::string& oldKey, const std::string& newKey) const
{
    Log::write(Log::Warning, logCategory(), "Using deprecated parameter '{}'. Please use: '{}' instead.", oldKey,
               newKey);
}

// ------------------------------------------------------------------------------------------------------------
// Processing a data item

bool Operation::checkRequiredItemsTypes(const DataItem& item) const
{
    // Stops at the first field that is missing or of another kind. With no required fields the
    // item passes, and process turns a false into an exception.
    for (const auto& [name, kind] : m_requiredItems)
    {
        const DataElement* element = item.get(name);
        if (!element)
        {
            Log::write(Log::Error, logCategory(), "Required field '{}' missing.", name);
            return false;
        }
        if (element->type() != kind)
        {
            Log::write(Log::Error, logCategory(), "Required field '{}' must be of type '{}', but found '{}' instead.",
                       name, static_cast<int>(kind), static_cast<int>(element->type()));
            return false;
        }
    }
    return true;
}

std::unordered_set<std::string> Operation::selectedFields(const DataItem& item) const
{
    // An engaged selection wins over the policy even when it is empty, and then selects nothing.
    // It is returned unchecked, so it may hold names that the item lacks; reportSelection warns of
    // those.
    if (m_applyTo)
        return *m_applyTo;
    if (m_processingPolicy == Everything)
        return item.fields(ElementType::Any);
    std::unordered_set<std::string> selection;
    // With OnlyLabels the elements marked as targets are taken, with EverythingButLabels the
    // others. In an item of an image and a label map marked as target, the first policy selects
    // the label map and the second the image.
    const bool wantTargets = m_processingPolicy == OnlyLabels;
    for (const auto& [name, element] : item.elements())
        if (element && element->isTarget() == wantTargets)
            selection.insert(name);
    return selection;
}

// Permanent hooks run before the one-shot ones. The one-shot hooks are not used up by an element:
// they run for each element processed and are cleared by runOnSelection at the end of the run.
void Operation::applyPreProcessHooks(DataElement* element)
{
    for (auto& hook : m_preProcessHooks)
        hook(*this, element);
    for (auto& hook : m_oneShotPreProcessHooks)
        hook(*this, element);
}

void Operation::applyPostProcessHooks(DataElement* element)
{
    for (auto& hook : m_postProcessHooks)
        hook(*this, element);
    for (auto& hook : m_oneShotPostProcessHooks)
        hook(*this, element);
}

namespace {

/// The names of the selection that the item does not hold, in order.
std::vector<std::string> missingFields(const DataItem& item, const std::unordered_set<std::string>& selection)
{
    std::vector<std::string> missing;
    for (const auto& name : selection)
        if (!item.contains(name))
            missing.push_back(name);
    // The set has no fixed order. Sorting gives the same selection the same message text, which
    // lets warnOperationUnexpectedBehaviour recognise a repeated warning.
    std::sort(missing.begin(), missing.end());
    return missing;
}

/// Warns of a selection of no element (where one of no names selects none) and of the names of the selection that the
/// item does not hold.
void reportSelection(const Operation& operation, const DataItem& item, const std::unordered_set<std::string>& selection,
                     bool emptySelectsNothing)
{
    // An empty selection is reported just where the caller says that it selects nothing. The two
    // warnings are independent, but with warnings raised as errors the first one ends the call.
    if (selection.empty() && emptySelectsNothing)
        operation.warnOperationUnexpectedBehaviour(
            "Operation will not be applied to any field. Probably the operation expects a field to be tagged as Label "
            "but it's not. If that's the case, please use MarkAsLabelOperation on the field of interest.");
    const std::vector<std::string> missing = missingFields(item, selection);
    if (missing.empty())
        return;
    std::vector<std::string> present;
    for (const auto& [name, element] : item.elements())
        present.push_back(name);
    operation.warnOperationUnexpectedBehaviour(
        fmt::format("Cannot execute operation on fields '{}' because they do not exist in input data item. Input "
                    "fields are [{}].",
                    String::join(missing, ","), String::join(present, ",")));
}

} // namespace

void Operation::reportApplyTo(const DataItem& item, bool emptySelectsNothing) const
{
    // Looks at apply_to alone; a selection made by the policy is not reported here.
    if (m_applyTo)
        reportSelection(*this, item, *m_applyTo, emptySelectsNothing);
}

// Frames a run: works out and reports the selection, hands it to body, and clears the one-shot
// hooks on the way out. It processes no element itself; that is the task of body.
void Operation::runOnSelection(DataItem& item,
                               const std::function<void(const std::unordered_set<std::string>& selection,
                                                        const std::vector<std::string>& selectedPresent)>& body)
{
    // The one-shot hooks belong to this run whatever way it ends.
    struct ClearOneShotHooks
    {
        Operation& op;
        ~ClearOneShotHooks()
        {
            op.m_oneShotPreProcessHooks.clear();
            op.m_oneShotPostProcessHooks.clear();
        }
    } clearHooks{*this};

    // A copy, so that a hook or a step that changes apply_to during the run does not change which
    // elements this run covers.
    const auto selection = selectedFields(item);
    reportSelection(*this, item, selection, true);

    // Built by walking the item rather than the selection, so the names come in the item's order
    // and those that it lacks are left out.
    std::vector<std::string> selectedPresent;
    for (const auto& [name, element] : item.elements())
        if (selection.count(name))
            selectedPresent.push_back(name);
    // Tested first, because the joined list is needed for the trace line alone.
    if (Log::isAccepted(Log::Trace, logCategory()))
    {
        std::vector<std::string> listed = selectedPresent;
        const std::vector<std::string> missing = missingFields(item, selection);
        listed.insert(listed.end(), missing.begin(), missing.end());
        Log::write(Log::Trace, logCategory(), "Selected fields: [{}]", String::join(listed, ", "));
    }

    body(selection, selectedPresent);
}

void Operation::process(DataItem& item)
{
    // Checked before runOnSelection, so an item that is refused reaches no hook and no element.
    if (!checkRequiredItemsTypes(item))
        throw OperationException("Input data item does not have the required types");

    runOnSelection(item,
                   [this, &item](const std::unordered_set<std::string>& selection, const std::vector<std::string>&) {
                       // Shared references keep the elements alive even if a hook changes the item.
                       const auto elements = item.elements();
                       for (const auto& [name, element] : elements)
                       {
                           if (!element || !selection.count(name))
                               continue;
                           // Runs before the content is fetched, so a hook that exchanges the
                           // content is respected, and the inverse that an InvertibleOperation
                           // records describes the element as it was before the change.
                           applyPreProcessHooks(element.get());
                           // This reference keeps the old content alive after setContent has
                           // replaced it, as carryRecords still has to read from it.
                           const std::shared_ptr<Data> before = element->content();
                           std::shared_ptr<Data> after;
                           // Cleared for each element. The default handlers set it, which is how
                           // the run learns that the operation does not process this kind.
                           m_elementLeft = false;
                           if (auto* image = dynamic_cast<ImageElement*>(element.get()))
                           {
                               // Needed just where the operation writes into its input; otherwise
                               // an image that appears in several frames can stay shared and no
                               // clone is made.
                               if (!doesNotModifyInput())
                                   separateRepeatedFrames(image->sis());
                               after = processImages(image->sis());
                           }
                           else if (auto* vector = dynamic_cast<VectorElement*>(element.get()))
                           {
                               // Vector elements hold image sets as well, so the same rule about
                               // repeated frames applies to them.
                               if (!doesNotModifyInput())
                                   separateRepeatedFrames(vector->sis());
                               after = processVectors(vector->sis());
                           }
                           else if (auto* boxes = dynamic_cast<BoundingBoxElement*>(element.get()))
                               after = processBoxes(boxes->boxes());
                           else if (auto* points = dynamic_cast<KeypointsElement*>(element.get()))
                               after = processPoints(points->keypoints());
                           else if (auto* tensors = dynamic_cast<TensorSetElement*>(element.get()))
                               after = processTensors(tensors->tensorSet());
                           else
                               throw OperationException("Element Type not supported");
                           // A field that the selection names (but the wrapping one of a single set) and that the
                           // operation leaves as it is, for its kind.
                           if (m_elementLeft && m_applyTo && m_applyTo->count(name) && !t_singleSetRun)
                               warnOperationUnexpectedBehaviour(fmt::format(
                                   "Field '{}' of 'apply_to' was specified but not used during the processing of the "
                                   "operation (it holds {}, which the operation does not process; it is left as it "
                                   "is).",
                                   name, elementKindWords(element->type())));
                           try
                           {
                               // Hands over the result of the handler. When that is null and
                               // setContent refuses it, the exception is replaced by
                               // NothingFromStep, which names the operation and the element; a
                               // refusal of a result that is not null is passed on unchanged.
                               element->setContent(after);
                           }
                           catch (const DataElementException&)
                           {
                               // The element keeps its content.
                               if (!after)
                                   throw NothingFromStep(m_name, name);
                               throw;
                           }
                           // Needed just when the handler returned another object. An operation
                           // that works in place returns its input, which still has its records.
                           if (before && after && before != after)
                               carryRecords(*before, *after);
                           // Runs after carryRecords, which copies a processing record just where
                           // the new content has none. Recording this step earlier would create
                           // one there and so keep the record of the earlier steps from being
                           // carried over.
                           applyPostProcessHooks(element.get());
                       }
                   });
}

bool Operation::useGPU(const SharedImageSet* images) const
{
    // The reasons that shouldRunOnGPU reports pass through the operation's own warnings, so they
    // are logged once and throw when warnings are raised as errors.
    return shouldRunOnGPU(m_computingDevice, images, allowChannelBatchOnGPU(),
                          [this](std::string&& text) { warnOperationUnexpectedBehaviour(text); });
}

void Operation::prepareInputForDevice(SharedImageSet& images) const
{
    // Decided once for the whole set, so its images are all prepared for the same side.
    const bool gpu = useGPU(&images);
    for (int i = 0; i < images.size(); ++i)
    {
        SharedImage* image = images.get(i);
        if (!image)
            continue;
        if (gpu)
            image->syncGl();
        else
        {
            // The order matters: main memory is brought up to date first and marked as changed
            // afterwards, so that the mark applies to current pixels.
            image->syncMem();
            image->setDirtyMem();
        }
    }
}

// Tells callers to leave early. Both cases also warn, so with warnings raised as errors this
// throws instead of returning true.
bool Operation::inputIsEmptyOrNull(const SharedImageSet* images) const
{
    if (!images)
    {
        warnOperationUnexpectedBehaviour("Input SharedImageSet is nullptr.");
        return true;
    }
    if (images->size() == 0)
    {
        warnOperationUnexpectedBehaviour("Input SharedImageSet is empty.");
        return true;
    }
    return false;
}

std::shared_ptr<SharedImageSet> Operation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    // Tells process that the element was left alone. An override that falls back on this version
    // for some inputs sets the mark as well, so a field named in apply_to is then reported.
    m_elementLeft = true;
    return notImplemented(std::move(images), "image");
}

std::shared_ptr<SharedImageSet> Operation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
{
    m_elementLeft = true;
    return notImplemented(std::move(vectors), "vector");
}

std::shared_ptr<BoundingBoxSet> Operation::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
{
    m_elementLeft = true;
    return notImplemented(std::move(boxes), "boxes");
}

std::shared_ptr<KeypointSet> Operation::processPoints(std::shared_ptr<KeypointSet> keypoints) const
{
    m_elementLeft = true;
    return notImplemented(std::move(keypoints), "points");
}

std::shared_ptr<TensorSet> Operation::processTensors(std::shared_ptr<TensorSet> tensors) const
{
    m_elementLeft = true;
    return notImplemented(std::move(tensors), "tensor");
}

// ------------------------------------------------------------------------------------------------------------
// Single sets

std::shared_ptr<SharedImageSet> Operation::process(std::shared_ptr<SharedImageSet> images)
{
    // An empty set comes back as it is, so a null result for a set that was not empty means that
    // the operation gave nothing.
    if (!images || images->size() == 0)
    {
        Log::write(Log::Error, operationCategory, "Invalid or empty input");
        return images;
    }
    DataItem item;
    item.set("sis", images);
    if (!runOnSingleElement(*this, item, "sis"))
        return nullptr;
    // The operation may have removed the element from the item; then there is nothing to return.
    if (item.empty())
        return nullptr;
    auto element = item.pop("sis");
    // Cast to the common base, because the operation may have left an image element or a vector
    // element under this name. An element of another kind gives null.
    auto* sisElement = dynamic_cast<SISBasedElement*>(element.get());
    return sisElement ? sisElement->sis() : nullptr;
}

template <typename T>
std::shared_ptr<T> Operation::processSingle(std::shared_ptr<T> input, const char* elementName)
{
    // Null is the one input refused here; a set without boxes or points still goes through the
    // operation.
    if (!input)
    {
        Log::write(Log::Error, operationCategory, "Invalid input");
        return nullptr;
    }
    DataItem item;
    item.set(elementName, *input);
    if (!runOnSingleElement(*this, item, elementName))
        return nullptr;
    if (item.empty())
        return nullptr;
    auto element = item.pop(elementName);
    // The template serves two types, and one that is not KeypointSet is taken for a box set. A
    // further type would need a branch of its own.
    if constexpr (std::is_same_v<T, KeypointSet>)
    {
        auto* e = dynamic_cast<KeypointsElement*>(element.get());
        return e ? e->keypoints() : nullptr;
    }
    else
    {
        auto* e = dynamic_cast<BoundingBoxElement*>(element.get());
        return e ? e->boxes() : nullptr;
    }
}

std::shared_ptr<KeypointSet> Operation::process(std::shared_ptr<KeypointSet> keypoints)
{
    return processSingle(std::move(keypoints), "kpts");
}

std::shared_ptr<BoundingBoxSet> Operation::process(std::shared_ptr<BoundingBoxSet> boxes)
{
    return processSingle(std::move(boxes), "boxes");
}

// Runs the shared form, so the same rules hold for empty input and missing results. The given set
// is consumed in any case, since its ownership moves into the call.
std::unique_ptr<SharedImageSet> Operation::process(std::unique_ptr<SharedImageSet> images)
{
    if (!images)
        return nullptr;
    std::shared_ptr<SharedImageSet> result = process(std::shared_ptr<SharedImageSet>(std::move(images)));
    if (!result)
        return nullptr;
    // A shared pointer cannot give up its ownership to a unique one, so the caller receives a
    // clone of the result.
    return result->clone(4);
}

} // namespace Ravelith::ML
