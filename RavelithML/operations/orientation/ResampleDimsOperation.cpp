/*
 * Resamples a set to fixed dimensions with a resampler kept as a member. The target is validated
 * first, even for empty input, then the resulting size is checked for every frame before the
 * resampler is set up. The last step picks the device: the GPU is used only if it is available for
 * this set and the dimensionality stays the same.
 */
#include <RavelithML/operations/ImageSizeLimit.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/ResampleDimsOperation.h>
#include <RavelithML/operations/orientation/ResamplingTargets.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <cstdint>
#include <string>

namespace Ravelith::ML {

ResampleDimsOperation::ResampleDimsOperation(const Eigen::Vector3i& targetDims)
    : Operation("ResampleDimsOperation", Everything)
{
    p_targetDims = targetDims;
}

ResampleDimsOperation::~ResampleDimsOperation() = default;

std::shared_ptr<SharedImageSet> ResampleDimsOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    const Eigen::Vector3i target = p_targetDims.value();
    if (target.minCoeff() <= 0)
        throwOperationError("Incorrect 'target_dims' parameter");
    if (inputIsEmptyOrNull(images.get()))
        return images;
    // The channel count enters the size check and is read from each frame, so one frame is not
    // taken to stand for the others.
    for (int i = 0; i < images->size(); ++i)
        requireImageSize(*this, "target_dims", target.cast<std::int64_t>(), images->get(i)->descriptor().channels());
    detail::setTargetDimensions(m_resampler, target);
    const bool gpu = useGPU(images.get());

    const int targetDimension = target.z() > 1 ? 3 : 2;
    const ImageDescriptor& current = images->get(-1)->descriptor();
    // Only the current image is examined. A 64x64x32 volume with target 64x64x1 compares 3 with 2
    // and goes to the CPU; a single-row image counts as 1, which matches neither target value, so
    // it goes there too.
    const int imageDimension = current.slices() > 1 ? 3 : current.height() > 1 ? 2 : 1;
    bool forceCPU = !gpu;
    if (targetDimension != imageDimension)
    {
        if (gpu)
            warnOperationUnexpectedBehaviour("Changing the image dimensionality (resampling a 3D image to a single "
                                             "slice) is not supported on the GPU - falling back to the CPU");
        forceCPU = true;
    }
    return m_resampler.resample(images.get(), static_cast<const SharedImageSet*>(nullptr), forceCPU);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ResampleDimsOperation);
