#include <RavelithML/operations/SequenceOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/OperationsSequence.h>

namespace Ravelith::ML {

namespace {

const std::string kOperationSuffix = "Operation";

/// The item's element names in its own order.
std::vector<std::string> elementNames(const DataItem& item)
{
    std::vector<std::string> names;
    for (const auto& [name, element] : item.elements())
        names.push_back(name);
    return names;
}

} // namespace

SequenceOperation::SequenceOperation()
    : Operation("SequenceOperation", Everything)
    , m_sequence(std::make_unique<OperationsSequence>())
{
}

SequenceOperation::SequenceOperation(const std::vector<std::shared_ptr<Operation>>& operations)
    : Operation("SequenceOperation", Everything)
    , m_sequence(std::make_unique<OperationsSequence>(operations, std::vector<Phase>{}))
{
}

SequenceOperation::SequenceOperation(const std::vector<Specs>& specs)
    : Operation("SequenceOperation", Everything)
    , m_sequence(std::make_unique<OperationsSequence>(specs))
{
}

SequenceOperation::~SequenceOperation() = default;

void SequenceOperation::process(DataItem& item)
{
    runOnSelection(item, [this, &item](const std::unordered_set<std::string>&,
                                       const std::vector<std::string>& selectedPresent) {
        DataItem nested;
        for (const auto& name : selectedPresent)
        {
            std::shared_ptr<DataElement> element = item.pop(name);
            if (!element)
                continue;
            applyPreProcessHooks(element.get());
            nested.set(name, std::move(element));
        }

        const Status status = m_sequence->process(nested, Phase::Always);
        if (!status.ok())
            throwOperationError(status.message.value_or("The nested operations failed."));

        for (const auto& name : elementNames(nested))
        {
            std::shared_ptr<DataElement> element = nested.pop(name);
            if (!element)
                continue;
            applyPostProcessHooks(element.get());
            item.set(name, std::move(element));
        }
    });
}

bool SequenceOperation::configure(const Properties& properties)
{
    // Every configuration replaces the steps held (by none where it gives none); a strict one that refuses a key by
    // throwing keeps them, to be seeded as before.
    bool configured = false;
    {
        const StepsBeingReplaced replacing(m_replacingSteps, true);
        configured = Operation::configure(properties);
    }
    if (!configured)
        return false;

    std::vector<const Properties*> steps;
    const Properties* block = properties.name() == "operations" ? &properties
                                                                : properties.subProperties(std::string("operations"));
    if (block)
    {
        // A key of the list given one value is no step, which the sequence would run without.
        if (const std::string wrong = valuesAmongSteps(*block, "operations", "operation"); !wrong.empty())
        {
            Log::write(Log::Error, logCategory(), "{}", wrong);
            CreationFailure::record(wrong);
            return false;
        }
        steps = block->subProperties();
    }
    // No list, an empty one and a block of no steps alike configure no operations.
    if (steps.empty())
    {
        m_sequence = std::make_unique<OperationsSequence>();
        warnOperationUnexpectedBehaviour("No operations were configured.");
        return true;
    }

    // A step that cannot be made fails the whole configuration (its reason names it): a sequence that ran only the
    // steps before it would give another result as if it were this one. The operation keeps what it had.
    std::unique_ptr<OperationsSequence> sequence = OperationsSequence::fromSteps(steps);
    if (!sequence->status().ok())
        return false;
    m_sequence = std::move(sequence);
    return true;
}

std::vector<SettingWithoutEffect> SequenceOperation::settingsWithoutEffect(const Properties* properties) const
{
    return withPhasesOfNestedSteps(properties, "the steps of a Sequence run whenever it runs");
}

Properties SequenceOperation::configuration() const
{
    Properties p = Operation::configuration();
    const auto operations = m_sequence->operations();
    const auto phases = m_sequence->phases();
    std::vector<Specs> specs;
    for (size_t i = 0; i < operations.size(); ++i)
    {
        std::string name = operations[i]->name();
        if (name.size() >= kOperationSuffix.size() &&
            name.compare(name.size() - kOperationSuffix.size(), kOperationSuffix.size(), kOperationSuffix) == 0)
            name.resize(name.size() - kOperationSuffix.size());
        specs.emplace_back(std::move(name), operations[i]->configuration(), phases[i]);
    }
    Properties* block = p.addSubProperties("operations");
    for (auto& entry : processingSpecsToPropertyList(specs))
        block->addSubProperties(std::move(entry));
    return p;
}

KeyShapes SequenceOperation::keysReadByCode(const Properties& properties) const
{
    // The seed of the configuration reaches the steps held when it is read; those that the configuration makes come
    // after it, and are seeded by the sequence or the pipeline that runs this one.
    return withEffect(keysWithNestedOperations(properties), "seed",
                      {"not used: the steps, made after the seed is read, keep their own",
                       [](const Properties&, const std::string&) {
                           return std::string("the steps of a Sequence, which it makes after it reads its seed, keep "
                                              "their own seeds; the sequence or the pipeline that runs it seeds them");
                       },
                       false, true});
}

void SequenceOperation::seedRandomEngine(uint32_t seed)
{
    Operation::seedRandomEngine(seed);
    // The steps that the configuration is about to replace are not seeded (nor named, nor refused by a strict one).
    if (!m_replacingSteps)
        m_sequence->setOperationSeeds(seed);
}

void SequenceOperation::setComputingDevice(ComputingDevice device)
{
    Operation::setComputingDevice(device);
    m_sequence->setOperationsComputingDevice(device);
}

bool SequenceOperation::doesNotModifyInput() const
{
    return m_sequence->doesNotModifyInput();
}

std::vector<std::shared_ptr<Operation>> SequenceOperation::operations() const
{
    return m_sequence->operations();
}

std::vector<std::string> SequenceOperation::operationNames() const
{
    return m_sequence->getOperationNames();
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(SequenceOperation);
