/*
 * Goes through the frames of a set on the CPU, swaps each mask that is not yet an ExplicitMask for
 * a converted one, and hands back the same set.
 */
#include <RavelithML/operations/labelmaps/EnsureExplicitMaskOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/ExplicitMask.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

namespace Ravelith::ML {

EnsureExplicitMaskOperation::EnsureExplicitMaskOperation() : Operation("EnsureExplicitMaskOperation", Everything)
{
    setComputingDevice(ComputingDevice::ForceCPU);
}

EnsureExplicitMaskOperation::~EnsureExplicitMaskOperation() = default;

std::shared_ptr<SharedImageSet> EnsureExplicitMaskOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (!images)
        return images;
    requireCpu("was forced to run on GPU but is not implemented for that yet.");
    for (int i = 0; i < images->size(); ++i)
    {
        SharedImage* image = images->get(i);
        if (!image)
            continue;
        std::shared_ptr<Mask> mask = image->mask();
        // The cast also accepts classes derived from ExplicitMask, and a converted mask passes it
        // too, so a second run over the same set changes nothing.
        if (!mask || dynamic_cast<const ExplicitMask*>(mask.get()))
            continue;
        // The rendered mask lies on the frame's own grid, so it follows the frame's matrix.
        std::shared_ptr<ExplicitMask> explicitMask = ExplicitMask::convert(*mask, *image->mem());
        // When this throws, frame i still has its old mask, while the frames before it already
        // carry their new ones.
        if (!explicitMask)
            throwOperationError(fmt::format("The mask of image {} could not be made explicit", i));
        image->setMask(std::move(explicitMask));
    }
    return images;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(EnsureExplicitMaskOperation);
