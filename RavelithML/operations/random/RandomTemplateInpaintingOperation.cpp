/*
 * Chooses a template and its placement for the wrapped inpainting by filling four of that
 * operation's parameters. Rotation, translation, template path and factor are drawn in that order
 * and each is stored at once, so an error partway leaves the earlier ones updated. The element
 * supplies only its dimension, which decides the axes that are drawn. The order of draws also ties
 * the results to the generator's sequence.
 */
#include <RavelithML/data/DataElement.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/random/RandomTemplateInpaintingOperation.h>

#include <memory>
#include <utility>

namespace Ravelith::ML {

RandomTemplateInpaintingOperation::RandomTemplateInpaintingOperation(std::vector<std::string> templatePaths,
                                                                     const Eigen::Vector3d& rotationRange,
                                                                     const Eigen::Vector3d& translationRange,
                                                                     const Eigen::Vector2d& multFactorRange,
                                                                     bool addValuesToExisting, double probability)
    : RandomOperation<TemplateInpaintingOperation>("TemplateInpaintingOperation",
                                                   std::make_unique<TemplateInpaintingOperation>(), probability)
    , p_templatePaths("template_paths", {}, this, ParamRequired::Yes)
    , p_rotationRange("rotation_range", Eigen::Vector3d::Zero(), this, ParamRequired::Yes)
    , p_translationRange("translation_range", Eigen::Vector3d::Zero(), this, ParamRequired::Yes)
    , p_multFactorRange("template_mult_factor_range", Eigen::Vector2d(1.0, 1.0), this, ParamRequired::Yes)
{
    p_rotationRange.setFiniteOnly();
    p_translationRange.setFiniteOnly();
    p_multFactorRange.setFiniteOnly();
    p_templatePaths.setValue(std::move(templatePaths));
    // This flag goes straight to the wrapped operation and is not among the randomized parameters,
    // so a draw leaves it unchanged.
    m_operation->p_addValuesToExisting.setValue(addValuesToExisting);
    p_rotationRange.setValue(rotationRange);
    p_translationRange.setValue(translationRange);
    p_multFactorRange.setValue(multFactorRange);
    setDrawnFrom(p_rotationRange, m_operation->p_templateRotation);
    setDrawnFrom(p_translationRange, m_operation->p_templateTranslation);
    setDrawnFrom(p_multFactorRange, m_operation->p_templateMultFactor);
    setRandomizedParameters({&m_operation->p_templatePath, &m_operation->p_templateRotation,
                             &m_operation->p_templateTranslation, &m_operation->p_templateMultFactor});
}

RandomTemplateInpaintingOperation::~RandomTemplateInpaintingOperation() = default;

void RandomTemplateInpaintingOperation::randomizeOperation(const DataElement* element)
{
    // With no element the dimension is unknown, so nothing is drawn and the previous placement and
    // template stay.
    if (!element)
        return;
    const bool volume = element->dimension() > 2;
    auto& generator = randomGenerator();
    // Takes half the width of the interval: a bound of 15 draws from -15 to 15, and a bound of 0
    // leaves just 0.
    auto symmetric = [&](double bound) { return generator.getUniformReal<double>(-bound, bound); };

    const Eigen::Vector3d& r = p_rotationRange.value();
    Eigen::Vector3d rotation = Eigen::Vector3d::Zero();
    // Planar data can turn only within its plane, so x and y stay 0 and their random numbers are
    // not consumed.
    if (volume)
    {
        rotation.x() = symmetric(r.x());
        rotation.y() = symmetric(r.y());
    }
    rotation.z() = symmetric(r.z());
    m_operation->p_templateRotation.setValue(rotation);

    const Eigen::Vector3d& t = p_translationRange.value();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
    translation.x() = symmetric(t.x());
    translation.y() = symmetric(t.y());
    // Here z is the axis left out for planar data, the reverse of the rotation above. A volume
    // consumes six numbers for its placement, planar data three.
    if (volume)
        translation.z() = symmetric(t.z());
    m_operation->p_templateTranslation.setValue(translation);

    const std::vector<std::string>& paths = p_templatePaths.value();
    // Tested before indexing, because an empty list has no valid k. The new rotation and
    // translation are already stored by now, while the template path and the factor keep their
    // former values.
    if (paths.empty())
        throwOperationError("Template paths cannot be empty.");
    std::size_t k = 0;
    // A single path is taken without a draw, so going from one template to two shifts the random
    // number used for the factor. With three paths the bounds are 0 and 2, the first and last
    // valid index.
    if (paths.size() > 1)
        k = static_cast<std::size_t>(generator.getUniformInteger<long>(0, static_cast<long>(paths.size()) - 1));
    m_operation->p_templatePath.setValue(paths[k]);

    const Eigen::Vector2d& range = p_multFactorRange.value();
    // The factor is drawn in double precision and narrowed afterwards, so the stored value can
    // differ from the drawn one by float rounding. The default range (1, 1) leaves the factor at
    // 1.
    m_operation->p_templateMultFactor.setValue(static_cast<float>(generator.getUniformReal<double>(range[0],
                                                                                                   range[1])));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomTemplateInpaintingOperation);
