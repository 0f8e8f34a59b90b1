#pragma once

#include <RavelithML/operations/labelmaps/ExtractSubsetOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

namespace Ravelith::ML {

/// Keeps a random selection of "subset_size" distinct frames of every processed element, the same frames for all
/// of them, drawn from the frame count of the reference element (in drawn order, or ascending with "keep_order").
class ExtractRandomSubsetOperation : public RandomOperation<ExtractSubsetOperation>
{
public:
    explicit ExtractRandomSubsetOperation(int subsetSize = 1, bool keepOrder = false, float probability = 1.0f);
    ~ExtractRandomSubsetOperation() override;

    /// Shuffles the frame indices of the element and keeps the first "subset_size"; nothing without an element.
    /// A negative "subset_size" is an operation error, raised before anything changes.
    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<ExtractSubsetOperation>::randomizeOperation;

    AdvancedParameter<int, Operation> p_subsetSize;
    AdvancedParameter<bool, Operation> p_keepOrder;
};

} // namespace Ravelith::ML
