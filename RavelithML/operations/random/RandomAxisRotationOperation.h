#pragma once

#include <RavelithML/operations/orientation/AxisRotationOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// Rotates by random quarter-turn multiples about a random subset of the candidate "axes": each candidate is taken
/// with chance one half, and a taken one gets an angle of -90, 90, -180, 180, -270 or 270 degrees.
class RandomAxisRotationOperation : public RandomOperation<AxisRotationOperation>
{
public:
    explicit RandomAxisRotationOperation(std::vector<std::string> axes = {}, double probability = 1.0);
    ~RandomAxisRotationOperation() override;

    bool configure(const Properties& properties) override;
    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<AxisRotationOperation>::randomizeOperation;

    /// The angles a taken axis is rotated by, in degrees, indexed by the draw.
    static const std::vector<int>& angles();

    AdvancedParameter<std::vector<std::string>, Operation> p_axes;
};

} // namespace Ravelith::ML
