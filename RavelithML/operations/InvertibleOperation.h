#pragma once

#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// An operation that can be undone: run with a record identifier, it leaves on every element it processes the
/// Specs (name and configuration) of the operation that reverses it (recorded before the element changes).
class InvertibleOperation : public Operation
{
public:
    InvertibleOperation(std::string name, ProcessingPolicy policy);

    /// The Specs of the operation that undoes this one in its current configuration.
    Specs inverseSpecs() const { return getInverseSpecsImpl(); }
    bool supportsInversion() const override { return true; }

protected:
    virtual Specs getInverseSpecsImpl() const = 0;
};

/// Files the inverse of the operation in the element's inversion records.
void recordOperationForInversion(Operation& operation, DataElement* element);

} // namespace Ravelith::ML
