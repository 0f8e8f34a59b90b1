#pragma once

#include <RavelithML/operations/intensity/InvertOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

namespace Ravelith::ML {

/// Inverts the intensities with a probability; nothing is drawn besides the gate.
class RandomInvertOperation : public RandomOperation<InvertOperation>
{
public:
    explicit RandomInvertOperation(double probability = 0.5);
    ~RandomInvertOperation() override;

    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<InvertOperation>::randomizeOperation;
};

} // namespace Ravelith::ML
