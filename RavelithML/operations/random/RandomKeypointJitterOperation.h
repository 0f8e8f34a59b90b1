#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>

namespace Ravelith::ML {

/// Moves every keypoint by an independent normal offset of standard deviation "offset_std_dev" per coordinate,
/// on every run. A set whose points all lie on z = 0 stays planar.
class RandomKeypointJitterOperation : public Operation
{
public:
    explicit RandomKeypointJitterOperation(double offsetStdDev = 1.0);
    ~RandomKeypointJitterOperation() override;
    bool drawsRandomNumbers() const override { return true; }

    bool doesNotModifyInput() const override { return false; }
    /// Jitters the set in place and returns it: two draws per point (x, y) for a planar set, else three.
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> keypoints) const override;

    AdvancedParameter<double, Operation> p_offsetStdDev;
};

} // namespace Ravelith::ML
