/*
 * Loses detail by resampling twice with one resampler: first to the coarse target spacing, then
 * onto the frames recorded from the input. The recording has to precede both passes, because the
 * coarse set no longer has the original dimensions.
 */
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/ResamplingTargets.h>
#include <RavelithML/operations/orientation/ResolutionReductionOperation.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <vector>

namespace Ravelith::ML {

ResolutionReductionOperation::ResolutionReductionOperation(const Eigen::Vector3d& targetSpacing)
    : Operation("ResolutionReductionOperation", EverythingButLabels)
{
    p_targetSpacing.setFiniteOnly();
    p_targetSpacing = targetSpacing;
}

ResolutionReductionOperation::~ResolutionReductionOperation() = default;

std::shared_ptr<SharedImageSet>
ResolutionReductionOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    if (p_targetSpacing.value().minCoeff() <= 0)
        throwOperationError("'target_spacing' must be positive");
    // The input's own grid, where the set places each frame, taken before anything changes.
    std::vector<ImageDescriptorWorld> grid;
    // The placement is taken from the set by index, so a matrix that the set holds for a frame is
    // part of the recorded grid.
    for (int i = 0; i < images->size(); ++i)
        grid.emplace_back(images->get(i)->descriptor(), images->matrixToWorld(i));
    // Decided once from the input, so both passes get the same device choice.
    const bool forceCPU = !useGPU(images.get());
    detail::setTargetSpacing(m_resampler, p_targetSpacing.value());
    // With a null reference the target spacing applies: 200 voxels of size 1 become 50 at spacing
    // 4.
    const std::unique_ptr<SharedImageSet> coarse =
        m_resampler.resample(images.get(), static_cast<const SharedImageSet*>(nullptr), forceCPU);
    // The explicit descriptors take the place of the target spacing, bringing those 50 voxels back
    // to 200.
    return m_resampler.resample(coarse.get(), grid, forceCPU);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ResolutionReductionOperation);
