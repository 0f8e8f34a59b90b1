#include <RavelithML/operations/ImageSizeLimit.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/ResampleOperation.h>
#include <RavelithML/operations/orientation/ResamplingTargets.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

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
    // The grid of every image at that spacing, as the resampling algorithm counts it (whole voxels over the
    // extent, at least one), in 64 bits: a spacing far below the voxels' asks for more than an image holds.
    for (int i = 0; i < images->size(); ++i)
    {
        const ImageDescriptorWorld world = images->get(i)->descriptorWorld();
        const Eigen::Vector3d extent = world.extent();
        GridSize64 grid;
        for (int a = 0; a < 3; ++a)
        {
            // NaN counts as 1 here: the algorithm refuses such a spacing itself.
            const double count = std::max(1.0, std::round(extent[a] / spacing[a]));
            constexpr double kBeyondAnyImage = 1e18;
            grid[a] = static_cast<std::int64_t>(std::min(count, kBeyondAnyImage));
        }
        if (const std::string refusal = imageSizeRefusal("resolution", grid, world.channels()); !refusal.empty())
            throwOperationError(refusal);
    }
    detail::setTargetSpacing(m_resampler, spacing);
    auto [intensity, labels] = m_resampler.algorithms();
    intensity->p_preserveExtent = p_preserveExtent.value();
    labels->p_preserveExtent = p_preserveExtent.value();
    return m_resampler.resample(images.get(), static_cast<const SharedImageSet*>(nullptr), !useGPU(images.get()));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ResampleOperation);
