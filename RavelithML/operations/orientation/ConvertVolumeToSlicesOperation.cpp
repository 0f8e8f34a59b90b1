/*
 * Splits one volume into a set of slices through an extraction algorithm created for each call. An
 * empty or null set is returned before the axis word is read, and a set with several images is
 * refused. The point and box handlers have no result to give and end in a refusal.
 */
#include <RavelithML/operations/orientation/ConvertVolumeToSlicesOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/SliceVolumeConversion.h>

#include <Ravelith/Algorithm/ExtractImagesFromVolumeAlgorithm.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

ConvertVolumeToSlicesOperation::ConvertVolumeToSlicesOperation(const std::string& axis)
    : Operation("ConvertVolumeToSlicesOperation", Everything)
{
    setComputingDevice(ComputingDevice::ForceCPU);
    p_axis = axis;
}

ConvertVolumeToSlicesOperation::~ConvertVolumeToSlicesOperation() = default;

std::shared_ptr<SharedImageSet>
ConvertVolumeToSlicesOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    // This counts images, not slices, so a set holding a single plane still goes on to the
    // extraction.
    if (images->size() > 1)
        throwOperationError("Cannot process image set with multiple images");
    const int axis = conversionAxis(*this, p_axis.value());
    requireCpu(" was forced to run on GPU but is not implemented for that yet.", true);
    ExtractImagesFromVolumeAlgorithm extract(images.get());
    extract.p_axis = axis;
    extract.compute();
    std::vector<std::unique_ptr<SharedImageSet>> slices = extract.takeOutput().extractAllImages();
    // All slices are expected as the frames of one set; no set, or more than one, is an error.
    if (slices.size() != 1)
        throwOperationError("Error in slice extraction");
    return std::move(slices.front());
}

std::shared_ptr<BoundingBoxSet> ConvertVolumeToSlicesOperation::processBoxes(std::shared_ptr<BoundingBoxSet>) const
{
    // No return follows, so this helper must not come back to the caller.
    refuseConversionOfBoxes(*this);
}

std::shared_ptr<KeypointSet> ConvertVolumeToSlicesOperation::processPoints(std::shared_ptr<KeypointSet>) const
{
    refuseConversionOfPoints(*this);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ConvertVolumeToSlicesOperation);
