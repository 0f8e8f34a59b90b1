#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/operations/cropping/CutOutOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Cuts out a random number of boxes: per applied run it draws the count, a fill value per box, a size per box
/// between "cutout_size_lower" and "cutout_size_upper" (in "cutout_size_units") and an offset that keeps each box
/// inside the reference image, and hands the lists to the inner cut-out in millimetres and voxels.
class RandomCutOutOperation : public RandomOperation<CutOutOperation>
{
public:
    explicit RandomCutOutOperation(const Eigen::Vector3d& sizeLower = Eigen::Vector3d::Zero(),
                                   const Eigen::Vector3d& sizeUpper = Eigen::Vector3d::Zero(),
                                   const Eigen::Vector2f& valueRange = Eigen::Vector2f::Zero(),
                                   const Eigen::Vector2i& numberRange = Eigen::Vector2i::Zero(),
                                   ParamUnit sizeUnits = ParamUnit::MM, double probability = 1.0);
    ~RandomCutOutOperation() override;

    /// Draws nothing for an element without images; refuses inconsistent bounds before any draw.
    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<CutOutOperation>::randomizeOperation;

    AdvancedParameter<Eigen::Vector3d, Operation> p_sizeLower;
    AdvancedParameter<Eigen::Vector3d, Operation> p_sizeUpper;
    AdvancedParameter<Eigen::Vector2f, Operation> p_valueRange;
    AdvancedParameter<Eigen::Vector2i, Operation> p_numberRange;
    AdvancedParameter<ParamUnit, Operation> p_sizeUnits;
};

} // namespace Ravelith::ML
