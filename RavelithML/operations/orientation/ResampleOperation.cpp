/*
 * Turns a target spacing into a resampling run over a whole image set. The spacing is first
 * adapted to two-dimensional input, then checked against what an image can hold, and only then
 * handed to the shared resampler, whose two algorithms keep it after the run. The grid check is
 * static and needs only a set and a spacing, so it can be asked without an operation object.
 */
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
    p_resolution.setFiniteOnly();
    p_resolution = resolution;
    p_preserveExtent = preserveExtent;
}

// A single number is spread over the axes: 2.0 becomes (2, 2, 2).
ResampleOperation::ResampleOperation(double resolution, bool preserveExtent)
    : ResampleOperation(Eigen::Vector3d::Constant(resolution), preserveExtent)
{
}

ResampleOperation::~ResampleOperation() = default;

namespace {

// One frame of another dimension makes this false, so a mixed set keeps its z spacing. An empty
// set counts as two-dimensional.
bool allTwoDimensional(const SharedImageSet& images)
{
    for (int i = 0; i < images.size(); ++i)
        if (images.get(i)->descriptor().dimension() != 2)
            return false;
    return true;
}

} // namespace

std::string ResampleOperation::gridRefusal(const SharedImageSet& images, Eigen::Vector3d spacing,
                                           std::string_view setting)
{
    // The spacing is a by-value copy, so the caller's vector keeps its z.
    if (allTwoDimensional(images))
        spacing.z() = 1.0;
    // A spacing that is not above 0 (or not a number) resamples nothing here, and is refused by no grid.
    if (!(spacing.array() > 0.0).all())
        return {};
    // The grid of every image at that spacing as the resampling algorithm counts it (whole voxels over the extent,
    // at least one), in 64 bits: a spacing far below the voxels' asks for more than an image holds.
    for (int i = 0; i < images.size(); ++i)
    {
        const ImageDescriptorWorld world = images.get(i)->descriptorWorld();
        const Eigen::Vector3d extent = world.extent();
        GridSize64 grid;
        for (int a = 0; a < 3; ++a)
        {
            // An extent of 100 at spacing 0.3 gives 333.33, counted as 333; an extent of 0.4 at
            // spacing 1 rounds to 0 and is raised to 1.
            const double count = std::max(1.0, std::round(extent[a] / spacing[a]));
            constexpr double kBeyondAnyImage = 1e18;
            // Converting a double beyond the 64-bit range to an integer is undefined, so the
            // count, which may even be infinite, is capped before the cast.
            grid[a] = static_cast<std::int64_t>(std::min(count, kBeyondAnyImage));
        }
        // The first image that does not fit decides the message; later ones are not looked at.
        if (std::string refusal = imageSizeRefusal(setting, grid, world.channels()); !refusal.empty())
            return refusal;
    }
    return {};
}

std::shared_ptr<SharedImageSet> ResampleOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    Eigen::Vector3d spacing = p_resolution.value();
    if (allTwoDimensional(*images))
        spacing.z() = 1.0;
    // Must come before the grid check, which lets such a spacing pass with an empty refusal.
    if (spacing.minCoeff() <= 0)
    {
        warnOperationUnexpectedBehaviour(
            "Target resolution is 0 in one dimensions. Returning image without resampling.");
        return images;
    }
    if (const std::string refusal = gridRefusal(*images, spacing, "resolution"); !refusal.empty())
        throwOperationError(refusal);
    detail::setTargetSpacing(m_resampler, spacing);
    auto [intensity, labels] = m_resampler.algorithms();
    // The resampler outlives the call, so the setting is written on each run to replace that of
    // the previous one.
    intensity->p_preserveExtent = p_preserveExtent.value();
    labels->p_preserveExtent = p_preserveExtent.value();
    // The typed null picks the overload that takes a reference set; without a reference, the
    // target spacing set above determines the grid.
    return m_resampler.resample(images.get(), static_cast<const SharedImageSet*>(nullptr), !useGPU(images.get()));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ResampleOperation);
