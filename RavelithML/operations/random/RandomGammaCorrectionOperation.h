#pragma once

#include <RavelithML/operations/intensity/GammaCorrectionOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

namespace Ravelith::ML {

/// Gamma correction with a gamma drawn for every applied run uniformly from [1 − r, 1 + r] (single precision),
/// r being "random_range".
class RandomGammaCorrectionOperation : public RandomOperation<GammaCorrectionOperation>
{
public:
    explicit RandomGammaCorrectionOperation(double randomRange = 0.0, double probability = 1.0);
    ~RandomGammaCorrectionOperation() override;

    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<GammaCorrectionOperation>::randomizeOperation;

    AdvancedParameter<double, Operation> p_randomRange;
};

} // namespace Ravelith::ML
