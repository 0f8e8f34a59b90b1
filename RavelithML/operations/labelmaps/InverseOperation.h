#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {

class InversionComponent;

/// Undoes the latest step recorded under an identifier: finds the newest record of "target_identifier" in the
/// first selected element that holds one, builds the recorded operation (kept and reused while its name stays the
/// same), runs it on the selected elements whose newest record is that one and removes one record of the identifier
/// from every element it processes; selected elements with another newest record are undone by theirs in turn, and
/// elements without a record are left as they are. Records thus behave as a stack per identifier and element.
class InverseOperation : public Operation
{
public:
    explicit InverseOperation(const std::string& identifier = {});
    ~InverseOperation() override;

    /// Sets up the operation of the identifier's latest record and runs it; OperationException on failure.
    void process(DataItem& item) override;
    /// Runs on the set wrapped into an item under "sis"; null for null.
    std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
    using Operation::process;

    /// The base configuration; an empty "target_identifier" fails.
    bool configure(const Properties& properties) override;
    Properties configuration() const override;
    /// Stores the device and passes it to the operation held at this moment.
    void setComputingDevice(ComputingDevice device) override;
    bool doesNotModifyInput() const override { return true; }

    /// Finds the latest record of the identifier among the selected elements and readies its operation, configured
    /// from the record; false (with a warning when there is no record) when that fails.
    bool setupInverseOperationByIdentifier(DataItem& item, const std::string& identifier);

    /// The operation built from the last record, or null.
    const std::shared_ptr<Operation>& heldOperation() const { return m_heldOperation; }

    AdvancedParameter<std::string, Operation> target_identifier;

private:
    std::shared_ptr<Operation> m_heldOperation;
    /// Rebuilt by every search; the pointers are meaningful only during that search.
    std::vector<InversionComponent*> m_foundComponents;
};

} // namespace Ravelith::ML
