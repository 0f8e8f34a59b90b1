/*
 * Picks a target spacing for the wrapped resolution reduction that is never finer than the
 * coarsest frame of the set. One pass over the frames gathers the largest spacing per axis and
 * whether a planar frame occurs; these become the lower bounds and the choice of axes to draw. The
 * configured maximum only raises the upper bounds.
 */
#include <RavelithML/operations/random/RandomResolutionReductionOperation.h>

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <memory>

namespace Ravelith::ML {

RandomResolutionReductionOperation::RandomResolutionReductionOperation(const Eigen::Vector3d& maxSpacing,
                                                                       double probability)
    : RandomOperation<ResolutionReductionOperation>("RandomResolutionReductionOperation",
                                                    std::make_unique<ResolutionReductionOperation>(), probability)
    , p_maxSpacing("max_spacing", Eigen::Vector3d::Zero(), this, ParamRequired::Yes)
{
    p_maxSpacing.setFiniteOnly();
    p_maxSpacing.setValue(maxSpacing);
    // The spacings are drawn in single precision.
    setDrawnFrom<float>(p_maxSpacing, m_operation->p_targetSpacing);
    setRandomizedParameters({&m_operation->p_targetSpacing});
}

RandomResolutionReductionOperation::~RandomResolutionReductionOperation() = default;

void RandomResolutionReductionOperation::randomizeOperation(const DataElement* element)
{
    const auto* imageElement = dynamic_cast<const ImageElement*>(element);
    const std::shared_ptr<SharedImageSet> images = imageElement ? imageElement->sis() : nullptr;
    // Without a frame there is no lower bound, so the target spacing set earlier stays.
    if (!images || images->empty())
        return;
    Eigen::Vector3d current = images->get(0)->descriptor().spacing();
    bool flat = false;
    for (const auto& frame : images->images())
    {
        // The maximum is taken per axis, not per frame: spacings (1, 1, 2) and (0.5, 2, 1) give
        // (1, 2, 2), which neither frame has itself.
        current = current.cwiseMax(frame->descriptor().spacing());
        // A single planar frame is enough to exclude z from the draw for the whole set.
        flat = flat || frame->descriptor().dimension() <= 2;
    }
    // Keeps the bounds in order when the maximum is finer than the images. With a current spacing
    // of 2 and a maximum of 1 the range is [2, 2]; the default maximum of zero collapses every
    // axis this way.
    const Eigen::Vector3d upper = current.cwiseMax(p_maxSpacing.value());
    auto& generator = randomGenerator();
    auto draw = [&](int axis) {
        return static_cast<double>(generator.getUniformReal<float>(static_cast<float>(current[axis]),
                                                                   static_cast<float>(upper[axis])));
    };
    Eigen::Vector3d target;
    target.x() = draw(0);
    target.y() = draw(1);
    target.z() = flat ? current.z() : draw(2);
    m_operation->p_targetSpacing.setValue(target);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomResolutionReductionOperation);
