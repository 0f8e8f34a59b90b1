/*
 * Chooses the grid to return to from what the set itself carries and passes it to the resampler
 * explicitly. No target spacing or dimensions are set here, so a run has to find a grid in one of
 * the two components or fail.
 */
#include <RavelithML/data/ImageDescriptorDataComponent.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/ResampleToInputOperation.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

ResampleToInputOperation::ResampleToInputOperation() : Operation("ResampleToInputOperation", Everything) {}

ResampleToInputOperation::~ResampleToInputOperation() = default;

std::shared_ptr<SharedImageSet> ResampleToInputOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    // An empty or null set is returned before the components are looked up, so it needs neither of
    // them.
    if (inputIsEmptyOrNull(images.get()))
        return images;
    // Recorded descriptors win over a reference set when both are present.
    if (const auto* recorded = images->components().get<ImageDescriptorDataComponent>())
        return m_resampler.resample(images.get(), recorded->descriptors, !useGPU(images.get()));
    if (const auto* reference = images->components().get<ReferenceImageDataComponent>())
    {
        // Without its set the component names no grid; resampling would fall back to stale target settings.
        if (!reference->image())
            throwOperationError("no valid reference in ReferenceImageDataComponent");
        return m_resampler.resample(images.get(), reference->image(), !useGPU(images.get()));
    }
    // Reached only when neither component is there; the function has no value to return here, so
    // this call must throw.
    throwOperationError("no ImageDescriptorDataComponent or ReferenceImageDataComponent found");
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ResampleToInputOperation);
