#pragma once

#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {

class OperationsSequence;

/// Runs a nested operation sequence as one operation on the selected elements of a data item.
///
/// The selected elements are moved into an item of their own, the nested sequence runs on it with all phases, and
/// everything that item holds afterwards is put back: unselected elements keep their places, the processed and
/// added elements follow them (an element named like an unselected one replaces it in place). A failed nested
/// run is raised as the operation error with the sequence's report.
///
/// Keys: "operations", one sub-block per nested operation named by its factory name, with its own keys and an
/// optional "phase"; the block given to configure may also be the list itself (named "operations"). A nested step
/// that cannot be made refuses the configuration, naming the step; no steps at all is reported as unexpected
/// behaviour.
/// "seed" and "device" of the operation reach the nested operations held when they are read, and later calls of
/// seedRandomEngine and setComputingDevice reach the current ones.
class SequenceOperation : public Operation
{
public:
    /// An empty nested sequence.
    SequenceOperation();
    /// The operations in this order, each run in every phase.
    explicit SequenceOperation(const std::vector<std::shared_ptr<Operation>>& operations);
    /// The operations created by name from the specs, with their phases.
    explicit SequenceOperation(const std::vector<Specs>& specs);
    ~SequenceOperation() override;

    void process(DataItem& item) override;
    using Operation::process;

    bool configure(const Properties& properties) override;
    /// Those of an operation that runs nested operations; "seed" is read before the steps are made, which keep their
    /// own.
    KeyShapes keysReadByCode(const Properties& properties) const override;
    /// Those of every operation, and the "phase" of every nested step that names fewer than all phases: the nested
    /// sequence runs its steps in every phase, whenever the operation runs.
    std::vector<SettingWithoutEffect> settingsWithoutEffect(const Properties* properties) const override;
    Properties configuration() const override;
    void seedRandomEngine(uint32_t seed) override;
    void setComputingDevice(ComputingDevice device) override;
    bool doesNotModifyInput() const override;

    /// The nested operations in order (shared with the nested sequence).
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::vector<std::shared_ptr<Operation>> nestedOperations() const override { return operations(); }
    /// Their names as they carry them ("PadOperation").
    std::vector<std::string> operationNames() const;

private:
    std::unique_ptr<OperationsSequence> m_sequence;
    /// Set while a configuration reads its seed: the steps held then are about to go.
    bool m_replacingSteps = false;
};

} // namespace Ravelith::ML
