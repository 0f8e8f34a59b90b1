#pragma once

#include <RavelithML/operations/orientation/AxisFlipOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// Flips along a random subset of the candidate "axes": each candidate is taken with chance one half, in list order.
class RandomAxisFlipOperation : public RandomOperation<AxisFlipOperation>
{
public:
    explicit RandomAxisFlipOperation(std::vector<std::string> axes = {}, double probability = 1.0);
    ~RandomAxisFlipOperation() override;

    /// The split configuration, then every candidate must be x, y or z (any letter case); false otherwise.
    bool configure(const Properties& properties) override;
    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<AxisFlipOperation>::randomizeOperation;

    AdvancedParameter<std::vector<std::string>, Operation> p_axes;
};

} // namespace Ravelith::ML
