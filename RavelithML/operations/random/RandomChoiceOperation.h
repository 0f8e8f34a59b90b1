#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Core/Utils.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// Runs one of its sub-operations on every data item: the one at the selected index when one is set, otherwise
/// one drawn with probability proportional to its weight in "operation_weights".
///
/// Seeding seeds the selection and every sub-operation with the same value; a sub-operation seeded otherwise (by its
/// own "seed") is named in a warning, as a sequence names those of its operations. The "seed" of its own configuration
/// seeds the selection: the sub-operations that the configuration makes keep their own. Sub-operations are shared and
/// select their elements by their own settings.
class RandomChoiceOperation : public Operation, private Utils::NotCopyable
{
public:
    /// From ready operations; an empty weight list gives every operation the weight 1.
    explicit RandomChoiceOperation(std::vector<std::shared_ptr<Operation>> operations = {},
                                   std::vector<float> weights = {});
    /// Creates the operations from their specs through the operation factories.
    RandomChoiceOperation(const std::vector<Operation::Specs>& specs, std::vector<float> weights);
    ~RandomChoiceOperation() override;

    /// Appends the operation and its weight; a null operation is ignored. The weight is checked at selection.
    void addOperation(std::shared_ptr<Operation> operation, float weight);
    /// Creates the operation from its spec, then appends it; an operation error when it cannot be created.
    void addOperation(const Operation::Specs& specs, float weight);

    /// The index of the sub-operation to run: the given one when in range, else a weighted draw.
    int selectedIndex(std::optional<int> index) const;

    void process(DataItem& item) override;
    using Operation::process;
    /// Reads the common keys and "operation_weights", then rebuilds the sub-operations from the "operations"
    /// block; errors are logged and give false.
    bool configure(const Properties& properties) override;
    /// Those of operations that run nested operations; the choice's own "apply_to" and "processing_policy" (or
    /// "process_label") have no effect: the step chosen selects its elements by its own.
    KeyShapes keysReadByCode(const Properties& properties) const override;
    /// Those of every operation, and the "phase" of every step that names fewer than all phases: the step chosen runs
    /// whenever the choice runs.
    std::vector<SettingWithoutEffect> settingsWithoutEffect(const Properties* properties) const override;
    Properties configuration() const override;
    void seedRandomEngine(uint32_t seed) override;
    bool drawsRandomNumbers() const override { return true; }
    void setComputingDevice(ComputingDevice device) override;
    bool doesNotModifyInput() const override;

    /// Seeds only the selection.
    void seedOperationSelection(uint32_t seed);
    /// Restarts the random sequence of every sub-operation that holds a seed.
    void resetOperationsSeeds();
    std::vector<std::string> operationNames() const;
    const std::vector<std::shared_ptr<Operation>>& operations() const { return m_operations; }
    std::vector<std::shared_ptr<Operation>> nestedOperations() const override { return m_operations; }

    AdvancedParameter<std::vector<float>, Operation> p_operationWeights;

private:
    std::vector<std::shared_ptr<Operation>> m_operations;
    std::optional<int> m_selectedIndex;
    /// Set while the common keys of a configuration that lists steps are read: the steps held then are replaced.
    bool m_replacingSteps = false;
};

} // namespace Ravelith::ML
