/*
 * Runs a list of operations one after the other on a data item, each entry holding the operation,
 * the phase it belongs to and a name for observers. The list is filled from ready operations, from
 * specs or from configuration blocks, and the free functions at the end turn blocks into specs and
 * back. Building does not throw for a refused step: the first refusal ends it, keeps the entries
 * added before and is stored in m_status, which process() does not consult. A run takes the
 * entries in the order they were added and stops at the first one that throws. The seed, device
 * and strictness setters forward to the operations held, which are shared and not copied.
 */
#include <RavelithML/operations/OperationsSequence.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/CreationFailure.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Image/ImageSize.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <new>
#include <optional>
#include <string>

namespace Ravelith::ML {

namespace {
constexpr const char* sequenceCategory = "ML.OperationsSequence";

Status invalidOperation()
{
    return Status::configurationError("Cannot add invalid Operation instance");
}

/// The reason of a step that found no memory: the operation's name, and what could not be had where the
/// allocation tells (an image's size), else the allocation's own text.
std::string noMemoryReason(const Operation& operation, const std::bad_alloc& failure)
{
    // OutOfMemory has to be caught as a std::bad_alloc for this cast to find it; its own text
    // already says what could not be had, so nothing is put around it.
    if (dynamic_cast<const OutOfMemory*>(&failure))
        return fmt::format("{}: {}", operation.name(), failure.what());
    return fmt::format("{}: no memory ({})", operation.name(), failure.what());
}
} // namespace

OperationsSequence::OperationsSequence(bool timing) : m_timing(timing) {}

// An empty phase list means Phase::Always for every operation. A list that is too short is refused
// before anything is added, so 2 phases for 3 operations leave the sequence empty; surplus phases
// are ignored. A null operation at index 1 leaves operation 0 in the list and the error in
// m_status.
OperationsSequence::OperationsSequence(const std::vector<std::shared_ptr<Operation>>& operations,
                                       const std::vector<Phase>& phases, bool timing)
    : m_timing(timing)
{
    if (!phases.empty() && phases.size() < operations.size())
    {
        m_status = Status::configurationError(fmt::format("The phase list holds {} entries for {} operations.",
                                                          phases.size(), operations.size()));
        Log::write(Log::Error, sequenceCategory, "{}", *m_status.message);
        return;
    }
    for (size_t i = 0; i < operations.size(); ++i)
    {
        Status result = addOperation(operations[i], phases.empty() ? Phase::Always : phases[i]);
        if (!result.ok())
        {
            Log::write(Log::Error, sequenceCategory, "{}", result.message.value_or(""));
            m_status = std::move(result);
            return;
        }
    }
}

OperationsSequence::OperationsSequence(const std::vector<Operation::Specs>& specs, bool timing) : m_timing(timing)
{
    Status result = addOperations(specs);
    if (!result.ok())
    {
        Log::write(Log::Error, sequenceCategory, "{}", result.message.value_or(""));
        m_status = std::move(result);
    }
}

// The result is never null. Blocks that cannot be read as specs give an empty sequence whose
// status holds the reason, so the caller has to look at the status and not at the pointer.
std::unique_ptr<OperationsSequence> OperationsSequence::fromProperties(const Properties& block, bool timing)
{
    std::vector<Operation::Specs> specs;
    try
    {
        specs = propertyToProcessingSpecs(block);
    }
    catch (const std::exception& e)
    {
        auto sequence = std::make_unique<OperationsSequence>(timing);
        sequence->m_status = Status::configurationError(e.what());
        Log::write(Log::Error, sequenceCategory, "{}", e.what());
        return sequence;
    }
    return std::make_unique<OperationsSequence>(specs, timing);
}

std::unique_ptr<OperationsSequence> OperationsSequence::fromSteps(const std::vector<const Properties*>& blocks,
                                                                  bool timing)
{
    auto sequence = std::make_unique<OperationsSequence>(timing);
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        // Declared outside the inner scope because the reason must outlive the shielding object:
        // the message is recorded only after that object is gone, which lets it reach the scopes
        // of the callers.
        std::optional<std::string> failure;
        {
            // The step's own reason is named with its place here, and reaches the callers' scopes only so.
            CreationFailure step(CreationFailure::Shielding);
            try
            {
                // One block is converted at a time, so that an error in it can be given its place.
                // The list then holds exactly one spec, which makes front() valid.
                const auto specs = propertyListToProcessingSpecs({blocks[i]});
                if (!sequence->addOperation(specs.front()).ok())
                    failure = step.reasonOr("cannot be created");
            }
            catch (const std::exception& e)
            {
                failure = e.what();
            }
        }
        if (failure)
        {
            // Steps are counted from 1 here: a failure at index 0 in a block named Foo reads "step
            // 1 (Foo): ...". The error reports of process() count from 0.
            std::string message = fmt::format("step {} ({}): {}", i + 1, blocks[i]->name(), *failure);
            Log::write(Log::Error, sequenceCategory, "{}", message);
            CreationFailure::record(message);
            sequence->m_status = Status::configurationError(std::move(message));
            break;
        }
    }
    return sequence;
}

Status OperationsSequence::addOperation(std::shared_ptr<Operation> operation, Phase phase)
{
    if (!operation)
        return invalidOperation();
    // The name is copied before the pointer is moved into the entry; afterwards the pointer is
    // null and could not be asked.
    std::string name = operation->name();
    m_entries.push_back({std::move(operation), phase, std::move(name)});
    return Status::success();
}

Status OperationsSequence::addOperation(const Operation::Specs& specs)
{
    std::shared_ptr<Operation> operation = Operation::createFromFactories(specs);
    if (!operation)
        return invalidOperation();
    // The entry keeps the name the spec asked for, which is what observers are given, while logs,
    // error reports and getOperationNames() ask the operation for its own name.
    m_entries.push_back({std::move(operation), specs.phase, specs.name});
    return Status::success();
}

Status OperationsSequence::addOperations(const std::vector<Operation::Specs>& specs)
{
    for (const auto& spec : specs)
        if (Status result = addOperation(spec); !result.ok())
            return result;
    return Status::success();
}

// Entries whose phase does not overlap the given one are skipped, but still reported to the
// observer with their index, so indices match the positions in the list. Exceptions derived from
// std::exception that an operation throws become a runError status; one thrown by the observer
// itself passes to the caller, since it is called outside the try block.
Status OperationsSequence::process(DataItem& item, Phase phase, const StepObserver& observer) const
{
    Timer whole;
    for (size_t i = 0; i < m_entries.size(); ++i)
    {
        Timer timer;
        const Entry& entry = m_entries[i];
        if (!phasesOverlap(phase, entry.phase))
        {
            if (observer)
                observer({i, entry.name, entry.phase, Step::Skipped, 0.0, {}});
            continue;
        }
        std::optional<std::string> fault;
        try
        {
            // The std::bad_alloc handler has to come before the one for std::exception, its base
            // class, which would otherwise take the error and lose the operation's name.
            entry.operation->process(item);
        }
        catch (const std::bad_alloc& e)
        {
            fault = noMemoryReason(*entry.operation, e);
        }
        catch (const std::exception& e)
        {
            fault = e.what();
        }
        if (fault)
        {
            // The operation works in place and may have stopped halfway, so the item is emptied
            // before anyone is told. The observer and the caller find no partly processed
            // elements; the text in fault is a copy and stays valid.
            item.clear();
            if (observer)
                observer({i, entry.name, entry.phase, Step::Failed, timer.getPassedMs(), *fault});
            // With operations A and B and a failure in B, the report reads "In OperationsSequence:
            // [(0: A), (1: B), ]", then on a new line "Error at operation 1: " and the reason.
            // Skipped entries are listed too, which keeps the index meaningful.
            std::string report = "In OperationsSequence: [";
            for (size_t j = 0; j < m_entries.size(); ++j)
                report += fmt::format("({}: {}), ", j, m_entries[j].operation->name());
            report += "]\n";
            report += fmt::format("Error at operation {}: {}", i, *fault);
            return Status::runError(std::move(report));
        }
        if (m_timing)
            Log::write(Log::Info, sequenceCategory, "{} executed in {}", entry.operation->name(), timer.formatPassed());
        if (observer)
            observer({i, entry.name, entry.phase, Step::Ran, timer.getPassedMs(), {}});
    }
    if (m_timing)
        Log::write(Log::Info, sequenceCategory, "OperationsSequence executed in {}", whole.formatPassed());
    return Status::success();
}

// A missing label is allowed and gives a null second value unless an operation adds one. A null
// image or a failed run is logged and gives two null pointers, so the status is not passed on.
std::pair<std::shared_ptr<SharedImageSet>, std::shared_ptr<SharedImageSet>>
OperationsSequence::process(std::shared_ptr<SharedImageSet> image, std::shared_ptr<SharedImageSet> label,
                            Phase phase) const
{
    if (!image)
    {
        Log::write(Log::Error, sequenceCategory, "Invalid input");
        return {};
    }
    DataItem item;
    item.set("image", image);
    if (label)
        item.set("label", label);
    const Status status = process(item, phase);
    if (!status.ok())
    {
        Log::write(Log::Error, sequenceCategory, "{}", status.message.value_or(""));
        return {};
    }
    // The sets are fetched from the item again because an operation may have replaced or removed
    // the element; one that is not based on an image set gives null.
    auto setOf = [&](const std::string& name) -> std::shared_ptr<SharedImageSet> {
        auto* element = dynamic_cast<SISBasedElement*>(item.get(name));
        return element ? element->sis() : nullptr;
    };
    return {setOf("image"), setOf("label")};
}

std::shared_ptr<SharedImageSet> OperationsSequence::process(std::shared_ptr<SharedImageSet> image, Phase phase) const
{
    return process(std::move(image), nullptr, phase).first;
}

// Every operation gets the same seed. A differing seed held before is warned about, and a strict
// operation whose seed came from its own configuration throws: if that is the third entry, the
// first two are already reseeded and the rest are untouched.
void OperationsSequence::setOperationSeeds(uint32_t seed)
{
    bool anySeeded = false;
    for (const auto& [operation, phase, name] : m_entries)
    {
        if (const auto stored = operation->seed())
        {
            anySeeded = true;
            if (*stored != seed)
            {
                const std::string message = seedOverriddenMessage("setOperationSeeds", operation->name());
                Log::write(Log::Warning, sequenceCategory, "{}", message);
                // A strict operation takes its own seed given no effect as any other unexpected behaviour.
                if (operation->errorOnUnexpectedBehaviour() && operation->seedIsItsOwn())
                    operation->throwOperationError(message);
            }
        }
        operation->seedRandomEngine(seed);
    }
    if (anySeeded)
        Log::write(Log::Info, sequenceCategory, "Operations seeds were reset.");
}

void OperationsSequence::resetOperationSeeds()
{
    for (const auto& [operation, phase, name] : m_entries)
        restartAtSeed(*operation, operation->seed());
}

// Seeds pass down the tree, and a step's own seed goes before the inherited one: with 7 on the
// outer operation and steps holding 3 and none, the steps restart at 3 and 7. Without any seed the
// descent still goes on, as a deeper step may hold one, and operations that neither hold nor
// inherit one keep their random state.
void OperationsSequence::restartAtSeed(Operation& operation, std::optional<uint32_t> seed)
{
    const std::vector<std::shared_ptr<Operation>> steps = operation.nestedOperations();
    if (steps.empty())
    {
        if (seed)
            operation.seedRandomEngine(*seed);
        return;
    }
    // Its own random numbers alone: seeded as a whole, it would seed its steps with its seed.
    if (seed)
        operation.Operation::seedRandomEngine(*seed);
    for (const auto& step : steps)
        restartAtSeed(*step, step->seed() ? step->seed() : seed);
}

void OperationsSequence::setOperationsComputingDevice(ComputingDevice device)
{
    for (const auto& [operation, phase, name] : m_entries)
        operation->setComputingDevice(device);
}

void OperationsSequence::setErrorOnUnexpectedBehaviour(bool enabled)
{
    for (const auto& [operation, phase, name] : m_entries)
        operation->setErrorOnUnexpectedBehaviour(enabled);
}

// A single modifying operation is enough for false, whatever its phase; an empty sequence gives
// true.
bool OperationsSequence::doesNotModifyInput() const
{
    for (const auto& [operation, phase, name] : m_entries)
        if (!operation->doesNotModifyInput())
            return false;
    return true;
}

std::vector<std::string> OperationsSequence::getOperationNames() const
{
    std::vector<std::string> names;
    for (const auto& [operation, phase, name] : m_entries)
        names.push_back(operation->name());
    return names;
}

std::vector<std::shared_ptr<Operation>> OperationsSequence::operations() const
{
    std::vector<std::shared_ptr<Operation>> list;
    for (const auto& [operation, phase, name] : m_entries)
        list.push_back(operation);
    return list;
}

std::vector<Phase> OperationsSequence::phases() const
{
    std::vector<Phase> list;
    for (const auto& [operation, phase, name] : m_entries)
        list.push_back(phase);
    return list;
}

std::vector<Operation::Specs> propertyListToProcessingSpecs(const std::vector<const Properties*>& blocks)
{
    std::vector<Operation::Specs> specs;
    for (const Properties* block : blocks)
    {
        Phase phase = Phase::Always;
        // Without a "phase" key the step keeps Phase::Always.
        if (std::string text; block->param("phase", text))
            phase = stringToPhase(text);
        Operation::Specs& spec = specs.emplace_back(block->name(), *block, phase);
        if (spec.properties.paramText(spec.name) == std::string())
            spec.properties.removeParam(spec.name);
    }
    return specs;
}

std::vector<Operation::Specs> propertyToProcessingSpecs(const Properties& block)
{
    // A named block is itself the single step, so the plain values in it are its parameters and
    // are not checked as misplaced steps. It gets Phase::Always without its "phase" key being read
    // here; an unnamed block is a list, whose steps each have theirs read.
    if (!block.name().empty())
        return {Operation::Specs(block.name(), block, Phase::Always)};
    // A key of the list given one value is no step: it would be left out of the sequence without a word.
    if (std::string wrong = valuesAmongSteps(block, "operations", "operation"); !wrong.empty())
        throw ParamException(std::move(wrong));
    return propertyListToProcessingSpecs(block.subProperties());
}

std::string valuesAmongSteps(const Properties& block, const std::string& steps, const std::string& step)
{
    const std::vector<std::string> values = block.paramNames();
    if (values.empty())
        return {};
    // The first name serves as the example: for the values Foo and Bar the text starts with
    // "'Foo', 'Bar' is given one value" and ends with "('- Foo: {}')", the doubled braces being
    // the escape for single ones.
    return fmt::format("'{}' is given one value where a list of {} is read, which takes each {} as a block of its "
                       "keys, one a line after a dash ('- {}: {{}}')",
                       fmt::join(values, "', '"), steps, step, values.front());
}

std::vector<std::unique_ptr<Properties>> processingSpecsToPropertyList(const std::vector<Operation::Specs>& specs)
{
    std::vector<std::unique_ptr<Properties>> blocks;
    for (const auto& spec : specs)
    {
        auto block = std::make_unique<Properties>(spec.name);
        block->copyFrom(spec.properties);
        // Written after the copy, so that the phase of the spec stands over a "phase" among the
        // copied properties. It is written for Phase::Always as well.
        block->setParam("phase", phaseToString(spec.phase));
        blocks.push_back(std::move(block));
    }
    return blocks;
}

} // namespace Ravelith::ML
