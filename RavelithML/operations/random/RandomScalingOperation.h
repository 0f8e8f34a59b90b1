#pragma once

#include <RavelithML/operations/orientation/ScalingOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Eigen/Core>

#include <optional>
#include <string>

namespace Ravelith::ML {

/// The refusal of the active scaling range, if any: with the log parametrisation every component of the log
/// range must be at least 1, otherwise every component of the linear range must lie in [0, 1].
std::optional<std::string> checkScalingFactor(const Eigen::Vector3d& logScalesRange, const Eigen::Vector3d& scalesRange,
                                              bool logParametrization);

/// Scaling by per-axis factors drawn for every applied run: linearly in [1 − r, 1 + r] (at least 0.001), or
/// log-uniformly in [1/L, L]. Planar data keeps the z factor 1 and draws two numbers.
class RandomScalingOperation : public RandomOperation<ScalingOperation>
{
public:
    /// Refuses a range that fails checkScalingFactor with the operation error.
    explicit RandomScalingOperation(const Eigen::Vector3d& scalesRange = Eigen::Vector3d::Constant(0.5),
                                    const Eigen::Vector3d& logScalesRange = Eigen::Vector3d::Constant(2.0),
                                    bool logParametrization = false, bool applyNow = true, double probability = 1.0);
    ~RandomScalingOperation() override;

    /// The wrapper's configuration, then the range check (a refused range raises the operation error).
    bool configure(const Properties& properties) override;

    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<ScalingOperation>::randomizeOperation;

    AdvancedParameter<Eigen::Vector3d, Operation> p_logScalesRange;
    AdvancedParameter<Eigen::Vector3d, Operation> p_scalesRange;
    AdvancedParameter<bool, Operation> p_logParametrization;

private:
    void checkRanges() const;
};

} // namespace Ravelith::ML
