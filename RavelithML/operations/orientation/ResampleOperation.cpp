#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/ResampleOperation.h>
#include <RavelithML/operations/orientation/ResamplingTargets.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

ResampleOperation::ResampleOperation(const Eigen::Vector3d& resolution, bool preserveExtent)
    : Operation("ResampleOperation", Everything)
{
    p_resolution = resolution;
    p_preserveExtent = preserveExtent;
}

ResampleOperation::ResampleOperation(double resolution, bool preserveExtent)
    : ResampleOperation(Eigen::Vector3d::Constant(resolution), preserveExtent)
{
}

ResampleOperation::~ResampleOperation() = default;

std::shared_ptr<SharedImageSet> ResampleOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    Eigen::Vector3d spacing = p_resolution.value();
    bool allTwoDimensional = true;
    for (int i = 0; i < images->size(); ++i)
        allTwoDimensional = allTwoDimensional && images->get(i)->descriptor().dimension() == 2;
    if (allTwoDimensional)
        spacing.z() = 1.0;
    if (spacing.minCoeff() <= 0)
    {
        warnOperationUnexpectedBehaviour(
            "Target resolution is 0 in one dimensions. Returning image without resampling.");
        return images;
    }
    detail::setTargetSpacing(m_resampler, spacing);
    auto [intensity, labels] = m_resampler.algorithms();
    intensity->p_preserveExtent = p_preserveExtent.value();
    labels->p_preserveExtent = p_preserveExtent.value();
    return m_resampler.resample(images.get(), static_cast<const SharedImageSet*>(nullptr), !useGPU(images.get()));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ResampleOperation);
