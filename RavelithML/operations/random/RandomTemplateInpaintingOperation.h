#pragma once

#include <RavelithML/operations/random/RandomOperation.h>
#include <RavelithML/operations/templateinpainting/TemplateInpaintingOperation.h>

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// Template inpainting with a drawn template and placement: per run that passes the gate, one of
/// "template_paths" is chosen, the rotation is drawn per axis in [−R, R] of "rotation_range" (planar data: the
/// third axis only), the translation in [−T, T] of "translation_range" (planar data: no third component), and
/// the factor in "template_mult_factor_range", held in single precision.
class RandomTemplateInpaintingOperation : public RandomOperation<TemplateInpaintingOperation>
{
public:
    RandomTemplateInpaintingOperation(std::vector<std::string> templatePaths = {},
                                      const Eigen::Vector3d& rotationRange = Eigen::Vector3d::Zero(),
                                      const Eigen::Vector3d& translationRange = Eigen::Vector3d::Zero(),
                                      const Eigen::Vector2d& multFactorRange = Eigen::Vector2d(1.0, 1.0),
                                      bool addValuesToExisting = false, double probability = 1.0);
    ~RandomTemplateInpaintingOperation() override;

    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<TemplateInpaintingOperation>::randomizeOperation;

    AdvancedParameter<std::vector<std::string>, Operation> p_templatePaths;
    AdvancedParameter<Eigen::Vector3d, Operation> p_rotationRange;
    AdvancedParameter<Eigen::Vector3d, Operation> p_translationRange;
    AdvancedParameter<Eigen::Vector2d, Operation> p_multFactorRange;
};

} // namespace Ravelith::ML
