#pragma once

#include <RavelithML/operations/padding/PolyCropOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Polygon crop with random edges: per applied run it draws a count in "number_range" and as many points of the
/// normalised image frame [−1, 1]^D no closer to the centre than "min_radius" (the feet of the polygon's edges).
class RandomPolyCropOperation : public RandomOperation<PolyCropOperation>
{
public:
    explicit RandomPolyCropOperation(const Eigen::Vector2i& numberRange = Eigen::Vector2i(5, 10),
                                     double minRadius = 1.0, double probability = 1.0);
    ~RandomPolyCropOperation() override;

    /// Refuses a radius of √D or more and a reversed count range before any draw; a point is redrawn until it
    /// lies outside the radius, at most 10 000 times.
    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<PolyCropOperation>::randomizeOperation;

    /// The number of tries per point before the draw gives up.
    static constexpr int kMaxTriesPerPoint = 10000;

    AdvancedParameter<Eigen::Vector2i, Operation> p_numberRange;
    AdvancedParameter<double, Operation> p_minRadius;
};

} // namespace Ravelith::ML
