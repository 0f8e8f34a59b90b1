#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/cropping/DiffeomorphismOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Ravelith/Image/PaddingMode.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Deforms an item by a random smooth, invertible warp: before each run a stationary velocity field is built
/// over the reference image, one three-channel float image per frame covering the frame's region with spacing
/// "velocity_field_resolution", filled with uniform noise in [−"max_abs_displacement", +"max_abs_displacement"]
/// and smoothed unless "smooth_velocity_field" is off; the wrapped DiffeomorphismOperation integrates and applies
/// it to every selected element.
class RandomDiffeomorphismOperation : public RandomOperation<DiffeomorphismOperation>
{
public:
    explicit RandomDiffeomorphismOperation(const Eigen::Vector3d& velocityFieldResolution = Eigen::Vector3d(20, 20, 20),
                                           float maxAbsDisplacement = 20.0f,
                                           const Eigen::Vector3d& smoothingKernelHalfSize = Eigen::Vector3d::Ones(),
                                           bool kernelSizeInMm = true, bool smoothVelocityField = true,
                                           PaddingMode paddingMode = PaddingMode::Clamp, float probability = 1.0f,
                                           bool adjustSize = false, bool scaleAndSquare = true,
                                           int numIntegrationSteps = 5);
    ~RandomDiffeomorphismOperation() override;

    using RandomOperation<DiffeomorphismOperation>::randomizeOperation;
    /// Builds a new field from an image element and installs it; other elements leave the field as it is.
    void randomizeOperation(const DataElement* element) override;

    AdvancedParameter<float, Operation> p_maxAbsDisplacement;
    AdvancedParameter<Eigen::Vector3d, Operation> p_velocityFieldResolution;
    AdvancedParameter<Eigen::Vector3d, Operation> p_smoothingKernelHalfSize;
    AdvancedParameter<bool, Operation> p_kernelSizeInMm;
    AdvancedParameter<bool, Operation> p_smoothVelocityField;
};

} // namespace Ravelith::ML
