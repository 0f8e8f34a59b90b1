/*
 * Runs one of several operations on an item, picked at random in proportion to its weight.
 * m_operations and p_operationWeights are parallel lists, and the constructors, addOperation and
 * configure extend or check them together. process asks selectedIndex for a position, which
 * validates the weights before drawing, and passes the item to that step alone. Seeds and the
 * computing device are passed on to all steps, since any of them may be picked later.
 */
#include <RavelithML/operations/random/RandomChoiceOperation.h>

#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Log.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace Ravelith::ML {

namespace {

/// Why the weights do not fit the operations, or nothing when they do.
std::optional<std::string> checkWeights(const std::vector<float>& weights, size_t count, bool allowEmpty)
{
    // Empty weights are accepted where the caller fills in equal ones, and refused when a step is
    // about to be drawn.
    if (weights.empty())
    {
        if (allowEmpty)
            return std::nullopt;
        return std::string("No weights provided for operations.");
    }
    if (weights.size() != count)
        return fmt::format("Got {} operations, but got {} weights.", count, weights.size());
    if (std::any_of(weights.begin(), weights.end(), [](float w) { return w < 0.f; }))
        return std::string("Operation weight must be non-negative.");
    // The list is not empty and holds no negative value at this point, so a maximum of 0 means
    // that all weights are 0.
    if (*std::max_element(weights.begin(), weights.end()) == 0.f)
        return std::string("Weights are all zero");
    return std::nullopt;
}

void logError(const std::string& message)
{
    Log::write(Log::Error, "", "{}", message);
}

/// Why the weights held do not fit the steps, named by their key as a refused value is named: their count against the
/// count of steps, a weight outside the range, or none above 0. The value is the text given under the key, else the
/// weights held (from an earlier configuration).
std::string weightsRefusal(const Properties& properties,
                           const AdvancedParameter<std::vector<float>, Operation>& weights, size_t steps)
{
    const std::string& key = weights.name();
    // A temporary set of properties turns the held weights into text in the same form as a
    // configured value; the text given under the key, if there is one, then replaces it.
    Properties given;
    given.setParam(key, weights.value());
    if (properties.contains(key))
        given.setParam(key, properties.paramText(key).value_or(std::string()));
    const std::string value = given.paramText(key).value_or(std::string());
    const size_t count = weights.value().size();
    // Tested in order of precedence: count, range, then all zero. Three steps with two weights
    // read "3 for 3 steps, 2 were given".
    if (count != steps)
        return fmt::format("Parameter '{}' takes one weight per step, {} for {} step{}, {} {} given ({}={})", key,
                           steps, steps, steps == 1 ? "" : "s", count, count == 1 ? "was" : "were", key, value);
    if (std::string range = weights.outsideRange(given, key); !range.empty())
        return range;
    return fmt::format("Parameter '{}' takes at least one weight above 0 ({}={})", key, key, value);
}

} // namespace

RandomChoiceOperation::RandomChoiceOperation(std::vector<std::shared_ptr<Operation>> operations,
                                             std::vector<float> weights)
    : Operation("RandomChoiceOperation", Everything)
    , p_operationWeights("operation_weights", {}, this)
    , m_operations(std::move(operations))
{
    p_operationWeights.setFiniteOnly();
    p_operationWeights.setRange(0.0, std::numeric_limits<double>::infinity());
    // Checked before the defaults are filled in, so that an explicit list of the wrong length is
    // not mistaken for a missing one.
    if (const auto message = checkWeights(weights, m_operations.size(), true))
        throwOperationError(*message);
    if (weights.empty())
        weights.assign(m_operations.size(), 1.f);
    p_operationWeights.setValue(weights);
}

RandomChoiceOperation::RandomChoiceOperation(const std::vector<Operation::Specs>& specs, std::vector<float> weights)
    : RandomChoiceOperation()
{
    // The length is checked before the loop, which makes indexing weights by i valid.
    if (const auto message = checkWeights(weights, specs.size(), true))
        throwOperationError(*message);
    std::vector<float> held;
    for (size_t i = 0; i < specs.size(); ++i)
    {
        std::shared_ptr<Operation> operation = Operation::createFromFactories(specs[i]);
        if (!operation)
            throwOperationError("Could not create operation " + specs[i].name);
        m_operations.push_back(std::move(operation));
        held.push_back(weights.empty() ? 1.f : weights[i]);
    }
    p_operationWeights.setValue(held);
}

RandomChoiceOperation::~RandomChoiceOperation() = default;

void RandomChoiceOperation::addOperation(std::shared_ptr<Operation> operation, float weight)
{
    // A null operation is ignored together with its weight, which keeps both lists the same
    // length.
    if (!operation)
        return;
    m_operations.push_back(std::move(operation));
    std::vector<float> weights = p_operationWeights.value();
    weights.push_back(weight);
    p_operationWeights.setValue(weights);
}

void RandomChoiceOperation::addOperation(const Operation::Specs& specs, float weight)
{
    std::shared_ptr<Operation> operation = Operation::createFromFactories(specs);
    if (!operation)
        throwOperationError("Wrong configuration for sub-operation " + specs.name);
    addOperation(std::move(operation), weight);
}

int RandomChoiceOperation::selectedIndex(std::optional<int> index) const
{
    const size_t n = m_operations.size();
    if (n == 0)
        throwOperationError("No operations were provided");
    // A given index bypasses the weights and draws nothing from the generator.
    if (index)
    {
        if (*index >= 0 && static_cast<size_t>(*index) < n)
            return *index;
        throwOperationError(fmt::format("Selected index {} out of bounds for number of operations ({})", *index, n));
    }
    const std::vector<float>& weights = p_operationWeights.value();
    if (const auto message = checkWeights(weights, n, false))
        throwOperationError(*message);

    // Summed in double, so that adding many float weights loses little precision.
    double total = 0.0;
    for (float w : weights)
        total += static_cast<double>(w);
    // Running sums of the normalized weights: weights 1 and 3 give bounds 0.25 and 1. A draw of
    // 0.2 then picks step 0, and one of 0.6 picks step 1.
    std::vector<double> bounds(n);
    double cumulative = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        cumulative += static_cast<double>(weights[i]) / total;
        bounds[i] = cumulative;
    }
    // Rounding can leave the last sum slightly below 1, and a draw above it would match no bound.
    bounds.back() = 1.0;
    const double u = randomGenerator().getUniformReal<double>(0.0, 1.0);
    for (size_t i = 0; i < n; ++i)
        if (bounds[i] >= u)
            return static_cast<int>(i);
    // Not reached for a draw of at most 1, because the last bound is 1.
    return 0;
}

void RandomChoiceOperation::process(DataItem& item)
{
    // When m_selectedIndex is set, that step runs on every call and no draw is made.
    const int index = selectedIndex(m_selectedIndex);
    m_operations[static_cast<size_t>(index)]->process(item);
}

bool RandomChoiceOperation::configure(const Properties& properties)
{
    bool configured = false;
    {
        // Limited to this block so that m_replacingSteps covers the base configuration only.
        // seedRandomEngine reads it and does not complain about the seeds of steps that are about
        // to go.
        const StepsBeingReplaced replacing(m_replacingSteps, properties.name() == "operations" ||
                                                                 properties.subProperties(std::string("operations")));
        configured = Operation::configure(properties);
    }
    if (!configured)
        return false;
    // Read before the steps are added, because the loop below appends to the same parameter. A
    // count of 0 means that no weights were given and each step gets 1.
    const size_t w = p_operationWeights.value().size();
    // The weights that do not fit the steps are logged as they always were, and the reason of the refusal names
    // them by their key.
    const auto refuseWeights = [&](const std::string& message, size_t steps) {
        logError(message);
        CreationFailure::record(weightsRefusal(properties, p_operationWeights, steps));
        return false;
    };

    // The properties may be the list of steps itself or contain it as a block.
    const Properties* block = properties.name() == "operations" ? &properties
                                                                : properties.subProperties(std::string("operations"));
    // A key of the list given one value is no step, which the choice would draw from without.
    if (const std::string wrong = block ? valuesAmongSteps(*block, "operations", "operation") : std::string();
        !wrong.empty())
    {
        logError(wrong);
        CreationFailure::record(wrong);
        return false;
    }
    const auto children = block ? block->subProperties() : std::vector<const Properties*>{};
    // No list, an empty one and a block of no steps alike configure no operations; without a list the operations
    // held stay.
    if (children.empty())
    {
        // The warning can throw when unexpected behaviour is treated as an error; the exception is
        // turned into a failed configuration here.
        try
        {
            warnOperationUnexpectedBehaviour("No operations were configured");
        }
        catch (const OperationException& e)
        {
            logError(e.what());
            return false;
        }
    }
    // Without a list, weights have no steps to belong to, so only their absence is accepted.
    if (!block)
    {
        if (w == 0)
            return true;
        return refuseWeights("Operation weights are provided but no operations were configured.", 0);
    }

    // A step that cannot be made fails the configuration, its reason naming it; the operations held stay.
    const std::unique_ptr<OperationsSequence> made = OperationsSequence::fromSteps(children);
    // Tested before m_operations is cleared, which is what lets the held operations survive a
    // failure.
    if (!made->status().ok())
    {
        // The number of steps made serves as the index of the one that failed: after two successes
        // it is children[2].
        logError("Could not create operation " + children[made->size()]->name());
        return false;
    }
    m_operations.clear();
    const auto operations = made->operations();
    for (size_t k = 0; k < operations.size(); ++k)
    {
        m_operations.push_back(operations[k]);
        // Without weights, one of 1 is appended per step. With them, a shortage is refused early
        // unless only the last step lacks one: two weights for four steps stop at k = 2, while two
        // for three steps pass on to the check after the loop.
        if (w == 0)
        {
            std::vector<float> weights = p_operationWeights.value();
            weights.push_back(1.f);
            p_operationWeights.setValue(weights);
        }
        else if (k >= w && k + 1 < children.size())
            return refuseWeights("Weights are only provided for a subset of operations, if operation weights are "
                                 "specified, one operation weight per operation is needed.",
                                 children.size());
    }
    // Catches what the loop lets through: more weights than steps, one too few, a negative weight
    // or all zeros. No steps and no weights pass.
    if (const auto message = checkWeights(p_operationWeights.value(), m_operations.size(), true))
        return refuseWeights(*message, m_operations.size());
    return true;
}

KeyShapes RandomChoiceOperation::keysReadByCode(const Properties& properties) const
{
    KeyShapes keys = keysWithNestedOperations(properties);
    // process hands the item straight to the chosen step and does not consult these three settings
    // of the choice.
    for (const char* key : {"apply_to", "processing_policy", "process_label"})
        keys = withEffect(std::move(keys), key,
                          {"not used: the step chosen selects its elements by its own apply_to and processing_policy",
                           [](const Properties&, const std::string&) {
                               return std::string("the step that the choice takes selects its elements by its own "
                                                  "'apply_to' and 'processing_policy': give them to its steps");
                           },
                           false, true});
    return keys;
}

std::vector<SettingWithoutEffect> RandomChoiceOperation::settingsWithoutEffect(const Properties* properties) const
{
    return withPhasesOfNestedSteps(properties, "the step that the choice takes runs whenever the choice runs");
}

Properties RandomChoiceOperation::configuration() const
{
    Properties result = Operation::configuration();
    Properties* block = result.subProperties("operations", true);
    for (const auto& operation : m_operations)
    {
        std::string name = operation->name();
        const std::string suffix = "Operation";
        // "AxisFlipOperation" is written as "AxisFlip". The length test comes first because the
        // subtraction is unsigned and would wrap for a shorter name.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.erase(name.size() - suffix.size());
        Properties child = operation->configuration();
        child.setName(name);
        block->addSubProperties(child);
    }
    // Drops the "operations" block again when there are no steps to list.
    result.removeEmptySubProperties();
    return result;
}

void RandomChoiceOperation::seedOperationSelection(uint32_t seed)
{
    // Calls the base version explicitly: the override would seed the steps as well, and this
    // method is for the draw alone.
    Operation::seedRandomEngine(seed);
}

void RandomChoiceOperation::seedRandomEngine(uint32_t seed)
{
    seedOperationSelection(seed);
    for (const auto& operation : m_operations)
    {
        // A step seeded otherwise (its own "seed", an earlier seed) is seeded anew, as a sequence names its own; the
        // steps that the configuration is about to replace are none of them.
        if (const auto held = operation->seed(); held && *held != seed && !m_replacingSteps)
        {
            const std::string message = seedOverriddenMessage("seedRandomEngine", operation->name());
            Log::write(Log::Warning, logCategory(), "{}", message);
            // Thrown in the step's own name and before it is reseeded, so that step and the ones
            // after it keep their seeds.
            if (operation->errorOnUnexpectedBehaviour() && operation->seedIsItsOwn())
                operation->throwOperationError(message);
        }
        operation->seedRandomEngine(seed);
    }
}

void RandomChoiceOperation::resetOperationsSeeds()
{
    // Each step returns to its own seed; the generator that draws the choice is not restarted
    // here.
    for (const auto& operation : m_operations)
        OperationsSequence::restartAtSeed(*operation, operation->seed());
}

void RandomChoiceOperation::setComputingDevice(ComputingDevice device)
{
    Operation::setComputingDevice(device);
    for (const auto& operation : m_operations)
        operation->setComputingDevice(device);
}

bool RandomChoiceOperation::doesNotModifyInput() const
{
    // The step is not known in advance, so one that modifies its input is enough for false. With
    // no steps the result is true.
    return std::all_of(m_operations.begin(), m_operations.end(),
                       [](const auto& operation) { return operation->doesNotModifyInput(); });
}

std::vector<std::string> RandomChoiceOperation::operationNames() const
{
    // Same order as m_operations, so a position here matches the one selectedIndex returns.
    std::vector<std::string> names;
    for (const auto& operation : m_operations)
        names.push_back(operation->name());
    return names;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomChoiceOperation);
