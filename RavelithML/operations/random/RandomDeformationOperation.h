#pragma once

#include <RavelithML/operations/cropping/DeformationOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Free-form deformation with control-point displacements drawn for every applied run uniformly within
/// ±"max_abs_displacement" per component (z, y, x per point; z stays 0 for planar data, whose grid is then made
/// flat in z).
class RandomDeformationOperation : public RandomOperation<DeformationOperation>
{
public:
    explicit RandomDeformationOperation(const Eigen::Vector3i& subdivisions = Eigen::Vector3i::Ones(),
                                        float maxAbsDisplacement = 1.0f, PaddingMode paddingMode = PaddingMode::Zero,
                                        float probability = 1.0f, bool adjustSize = false);
    ~RandomDeformationOperation() override;

    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<DeformationOperation>::randomizeOperation;

    AdvancedParameter<float, Operation> p_maxAbsDisplacement;
};

} // namespace Ravelith::ML
