#pragma once

#include <RavelithML/operations/orientation/SmoothOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Eigen/Core>

#include <optional>

namespace Ravelith::ML {

/// Gaussian smoothing with a half kernel size drawn for every applied run within "half_kernel_bounds" (one value
/// for all axes when "isotropic", else one per axis); in voxel units the upper bound is raised by one.
class RandomSmoothOperation : public RandomOperation<SmoothOperation>
{
public:
    explicit RandomSmoothOperation(const std::optional<Eigen::Vector2d>& halfKernelBounds = Eigen::Vector2d(1.0, 1.0),
                                   bool kernelSizeInMm = false, bool isotropic = true, double probability = 1.0);
    ~RandomSmoothOperation() override;

    /// Raises the operation error when "half_kernel_bounds" holds no value (nothing is set then).
    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<SmoothOperation>::randomizeOperation;

    AdvancedParameter<std::optional<Eigen::Vector2d>, Operation> p_halfKernelBounds;
    AdvancedParameter<bool, Operation> p_isotropic;
};

} // namespace Ravelith::ML
