/*
 * Both copies come down to one edge-clamped block assignment. The public functions only choose the
 * block's offset and size, and the choice between the CPU and the default device is made in a
 * single place.
 */
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionKernels.h>

#include <Ravelith/Image/SharedImage.h>

namespace Ravelith::ML::BiasFieldCorrection {

namespace {

/// destination ← the block of `size` voxels of source at `offset` (edge-clamped), on the CPU with forceCPU.
void copyBlock(SharedImage& source, const Eigen::Vector3i& offset, const Eigen::Vector3i& size,
               SharedImage& destination, bool forceCPU)
{
    const ImageMath::SharedBlockLeaf block = ImageMath::SharedImageLeaf(source).block(offset, size);
    ImageMath::SharedImageLeaf out(destination);
    if (forceCPU)
        out = block.withDeviceStrategy(ImageMath::DeviceStrategy::CPU);
    else
        out = block;
}

} // namespace

void copyToFieldExtent(SharedImage& source, SharedImage& destination, const Eigen::Vector3i& fieldDims, bool forceCPU)
{
    copyBlock(source, Eigen::Vector3i::Zero(), fieldDims, destination, forceCPU);
}

void copyMiddleSlice(SharedImage& field, SharedImage& destination, bool forceCPU)
{
    const ImageDescriptor& d = destination.descriptor();
    // Integer division picks the slice: 3 / 2 = 1, the middle of a three-slice field. Width and
    // height come from the destination, so a wider field is cropped from its origin.
    copyBlock(field, Eigen::Vector3i(0, 0, field.descriptor().slices() / 2), Eigen::Vector3i(d.width(), d.height(), 1),
              destination, forceCPU);
}

} // namespace Ravelith::ML::BiasFieldCorrection
