/*
 * Stacks the frames of a set into one volume through a combine algorithm created for each call.
 * Sets with fewer than two frames leave before the axis word is read or the device is checked. The
 * point and box handlers refuse their input, since only images are converted.
 */
#include <RavelithML/operations/orientation/ConvertSlicesToVolumeOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/SliceVolumeConversion.h>

#include <Ravelith/Algorithm/CombineImagesAsVolumeAlgorithm.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

ConvertSlicesToVolumeOperation::ConvertSlicesToVolumeOperation(const std::string& axis)
    : Operation("ConvertSlicesToVolumeOperation", Everything)
{
    // Chosen at construction so that the CPU check in processImages() passes unless the device is
    // changed later.
    setComputingDevice(ComputingDevice::ForceCPU);
    p_axis = axis;
}

ConvertSlicesToVolumeOperation::~ConvertSlicesToVolumeOperation() = default;

std::shared_ptr<SharedImageSet>
ConvertSlicesToVolumeOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (!images || images->size() <= 1)
        return images;
    const int axis = conversionAxis(*this, p_axis.value());
    requireCpu("was forced to run on GPU but is not implemented for that yet.", true);
    // The z spacing of the first frame is used for the whole stack; the spacings of later frames
    // are not looked at.
    CombineImagesAsVolumeAlgorithm combine(images.get(), images->get(0)->descriptor().spacing().z());
    combine.p_axis = axis;
    combine.compute();
    OwningDataList output = combine.takeOutput();
    if (output.size() != 1)
        throwOperationError("Error in volume recombination");
    std::vector<std::unique_ptr<SharedImageSet>> volumes = output.extractAllImages();
    // One output entry need not be an image set, so this is tested before front() is used.
    if (volumes.empty())
        throwOperationError("Error in volume recombination");
    return std::move(volumes.front());
}

std::shared_ptr<BoundingBoxSet> ConvertSlicesToVolumeOperation::processBoxes(std::shared_ptr<BoundingBoxSet>) const
{
    refuseConversionOfBoxes(*this);
}

std::shared_ptr<KeypointSet> ConvertSlicesToVolumeOperation::processPoints(std::shared_ptr<KeypointSet>) const
{
    refuseConversionOfPoints(*this);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ConvertSlicesToVolumeOperation);
