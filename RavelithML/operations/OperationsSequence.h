#pragma once

#include <RavelithML/data/Status.h>
#include <RavelithML/operations/Operation.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// Sets a holder's flag that the steps it holds are about to be replaced, for as long as it lives, and clears it
/// however the scope ends (a strict configuration that refuses a key by throwing keeps its steps).
class StepsBeingReplaced
{
public:
    StepsBeingReplaced(bool& flag, bool replacing) : m_flag(flag) { m_flag = replacing; }
    ~StepsBeingReplaced() { m_flag = false; }
    StepsBeingReplaced(const StepsBeingReplaced&) = delete;
    StepsBeingReplaced& operator=(const StepsBeingReplaced&) = delete;

private:
    bool& m_flag;
};

/// Operations with phase masks, run in order on a data item. Not thread-safe: one caller at a time.
class OperationsSequence
{
public:
    explicit OperationsSequence(bool timing = false);
    /// Adds the operations with their phases (7 for all when the list is empty; extra phases are ignored). A failed
    /// add, or a phase list shorter than the operation list, ends the construction with the failure as status.
    OperationsSequence(const std::vector<std::shared_ptr<Operation>>& operations, const std::vector<Phase>& phases,
                       bool timing = false);
    /// Creates the operations by name; the first failure ends the construction with that status.
    explicit OperationsSequence(const std::vector<Operation::Specs>& specs, bool timing = false);
    /// Reads the operation specs from a block (one operation when the block has a name, else a list of them) and
    /// creates the operations; a bad phase word gives status 1 with the reader's message.
    static std::unique_ptr<OperationsSequence> fromProperties(const Properties& block, bool timing = false);
    /// The sequence of a list of steps nested in an object (the "operations" of an operation, the
    /// "operation_sequence" of a loader): one operation made by name from each block, with the block's phase. A step
    /// that cannot be made (a phase word refused, a name that no factory knows, keys that its operation refuses)
    /// ends the building with status 1, whose message names the step by its place from 1 and its name and gives the
    /// reason of the step's own failure ("step 2 (Clip): Parameter 'max' could not be parsed"); that message is
    /// logged and recorded as the reason of a CreationFailure (in place of the reasons inside the step). The steps
    /// before it stay.
    static std::unique_ptr<OperationsSequence> fromSteps(const std::vector<const Properties*>& blocks,
                                                         bool timing = false);

    /// Adds the operation under its own name.
    Status addOperation(std::shared_ptr<Operation> operation, Phase phase = Phase::Always);
    /// Adds the operation the factories create from the specs, under the specs' name.
    Status addOperation(const Operation::Specs& specs);
    /// Adds the operations of the specs in order up to the first that cannot be created, whose status it returns
    /// (the operations before it stay added); logs nothing itself.
    Status addOperations(const std::vector<Operation::Specs>& specs);
    const Status& status() const { return m_status; }

    /// One step of a run, as process() reports it to its observer.
    struct Step
    {
        enum Outcome
        {
            Ran,
            Skipped,
            Failed,
        };
        /// Its place in the sequence and the name it was added under.
        size_t index;
        std::string_view name;
        /// Its phase mask.
        Phase phase;
        Outcome outcome;
        /// The time it ran (0 when skipped).
        double milliseconds;
        /// The text of its fault when it failed.
        std::string error;
    };
    using StepObserver = std::function<void(const Step&)>;

    /// Runs every operation whose phase mask shares a bit with the phase, telling the observer (when given) of
    /// every step that ran, was skipped or failed. On an error the item is cleared and the status (code 2) names
    /// the failing operation.
    Status process(DataItem& item, Phase phase, const StepObserver& observer = {}) const;
    /// Runs on an image under "image" and an optional label under "label"; (null, null) on failure.
    std::pair<std::shared_ptr<SharedImageSet>, std::shared_ptr<SharedImageSet>>
    process(std::shared_ptr<SharedImageSet> image, std::shared_ptr<SharedImageSet> label, Phase phase) const;
    std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> image, Phase phase) const;

    void setOperationSeeds(uint32_t seed);
    /// Starts the random numbers of each operation that holds a seed again at that seed, and those of the steps that
    /// an operation runs (see restartAtSeed).
    void resetOperationSeeds();
    /// Starts the random numbers of the operation again at the seed (none: where it holds none, they go on). The
    /// steps that it runs (Sequence, RandomChoice) start again at the seeds they hold, those that hold none at this
    /// one: a step's own seed is not replaced by a restart, as it would be by the operation seeded anew.
    static void restartAtSeed(Operation& operation, std::optional<uint32_t> seed);
    void setOperationsComputingDevice(ComputingDevice device);
    void setErrorOnUnexpectedBehaviour(bool enabled);
    /// Whether `process` logs the time of every operation and of the whole run; its owner may change it at any time.
    bool verbose() const { return m_timing; }
    void setVerbose(bool verbose) { m_timing = verbose; }

    bool doesNotModifyInput() const;
    std::vector<std::string> getOperationNames() const;
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::vector<Phase> phases() const;
    size_t size() const { return m_entries.size(); }

private:
    struct Entry
    {
        std::shared_ptr<Operation> operation;
        Phase phase;
        std::string name;
    };
    std::vector<Entry> m_entries;
    Status m_status;
    bool m_timing;
};

/// One Specs per block: its name, a copy of the block, and the block's "phase" (7 without one). An empty value that
/// a block holds under its own name, as a step written `- MakeFloat: []` or `- MakeFloat: ''` reads, is left out: such
/// a step has no keys, as `- MakeFloat: {}` has none. Throws ParamException for a phase word that is not accepted.
std::vector<Operation::Specs> propertyListToProcessingSpecs(const std::vector<const Properties*>& blocks);
/// A named block is one operation (phase 7); an unnamed block is a list of them.
std::vector<Operation::Specs> propertyToProcessingSpecs(const Properties& block);
/// What is wrong with a block that lists steps (operations, loaders, samplers), each as a block of its keys: the keys
/// of the block given one value or a list, which no step reads (a mapping such as "MakeFloat: {}" beside "Clip: 3"),
/// named with the form that a step takes; empty where there are none. `steps` and `step` name them ("operations",
/// "operation").
std::string valuesAmongSteps(const Properties& block, const std::string& steps, const std::string& step);
/// One block per Specs, named by it, with its properties and "phase".
std::vector<std::unique_ptr<Properties>> processingSpecsToPropertyList(const std::vector<Operation::Specs>& specs);

} // namespace Ravelith::ML
