#pragma once

#include <RavelithML/operations/orientation/RotationOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Rotation by Euler angles drawn for every applied run within ±"angles_range" degrees per axis (volumes draw
/// x, y and z; planar data only z).
class RandomRotationOperation : public RandomOperation<RotationOperation>
{
public:
    explicit RandomRotationOperation(const Eigen::Vector3d& anglesRange = Eigen::Vector3d::Zero(),
                                     bool adjustSize = false, bool applyNow = true, double probability = 1.0);
    ~RandomRotationOperation() override;

    /// The wrapper's configuration, then "angles_range" as three numbers, or one number v meaning (0, 0, v).
    bool configure(const Properties& properties) override;
    Properties configuration() const override;

    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<RotationOperation>::randomizeOperation;

    AdvancedParameter<Eigen::Vector3d, Operation> p_anglesRange;
};

} // namespace Ravelith::ML
