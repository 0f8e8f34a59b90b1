/*
 * Smooths the whole set through the platform filter set, then subtracts the smoothed copy from the
 * input pixel by pixel and returns the same set. The refusals in processImages come before the
 * filter runs, so a refused set still holds its old intensities. The only write to the input is
 * the assignment at the end, once a smoothed set exists.
 */
#include <RavelithML/operations/intensity/HighPassOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/intensity/HighPassOperationTrees.h>

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/GlFilterSet.h>
#include <Ravelith/Image/SharedImageSet.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::HighPassTrees::SetLeaf,
                                          Ravelith::ML::HighPassTrees::Difference);

namespace Ravelith::ML {

HighPassOperation::HighPassOperation(int halfKernelSize) : Operation("HighPassOperation", EverythingButLabels)
{
    p_halfKernelSize = halfKernelSize;
}

HighPassOperation::~HighPassOperation() = default;

std::shared_ptr<SharedImageSet> HighPassOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    // Has to come first: the channel check below reads the current image, which an empty set does
    // not have.
    if (inputIsEmptyOrNull(images.get()))
        return images;
    if (computingDevice() == ComputingDevice::ForceCPU)
        throwOperationError(" was forced to run on CPU but is not implemented for that yet.");
    if (images->get(-1)->descriptor().channels() > 4)
        throwOperationError("HighPassOperation doesn't apply on images with more than 4 channels");

    Properties properties;
    properties.setParam("mode", static_cast<int>(GlFilterSet::Smoothing));
    properties.setParam("halfKernelSize", p_halfKernelSize.value());
    std::optional<OwningDataList> output = runFilter(*images, properties);
    // A run may succeed without producing an image set: there is nothing to subtract then.
    std::unique_ptr<SharedImageSet> smoothed = output ? output->extractFirstImage() : nullptr;
    if (!smoothed)
        throwOperationError("Failed to execute algorithm");

    // x is both operand and destination, and s refers to the set owned by smoothed, which must
    // live until the assignment is done.
    HighPassTrees::SetLeaf x(*images), s(*smoothed);
    x = x - s;
    return images;
}

// An override must leave the input intensities as they are, since processImages still subtracts
// from them.
std::optional<OwningDataList> HighPassOperation::runFilter(SharedImageSet& images, const Properties& properties) const
{
    return AlgorithmUtils::execute<GlFilterSet>(DataList{&images}, properties, nullptr);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(HighPassOperation);
