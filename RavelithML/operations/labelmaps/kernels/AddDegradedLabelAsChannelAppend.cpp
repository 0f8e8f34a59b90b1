// The appended zero channel of the degraded-label channel.
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperationTrees.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

// Builds the expression for one frame with a constant 0 channel after its own channels; a
// 3-channel frame gives 4 channels, with zeros at index 3. Nothing is computed here: the caller's
// evaluateIntoImage runs the tree.
AddDegradedLabelAsChannelTrees::AppendExpr AddDegradedLabelAsChannelTrees::appendTree(const SharedImage& frame,
                                                                                      ComputingDevice device)
{
    // Settings other than the two forced ones keep this default.
    ImageMath::DeviceStrategy strategy = ImageMath::DeviceStrategy::GPUIfAvailable;
    if (device == ComputingDevice::ForceCPU)
        strategy = ImageMath::DeviceStrategy::CPU;
    else if (device == ComputingDevice::ForceGPU)
        strategy = ImageMath::DeviceStrategy::GPU;
    return ImageMath::combineChannels(FrameLeaf(frame), ImageMath::Scalar<double>(0.0)).withDeviceStrategy(strategy);
}

void AddDegradedLabelAsChannelOperation::appendZeroChannel(SharedImageSet& output, const SharedImageSet& images,
                                                           int j) const
{
    // Evaluated as float whatever the pixel type of the input frame, and added as a new image, so
    // `images` stays unchanged. release() passes ownership to the shared_ptr.
    output.add(std::shared_ptr<SharedImage>(AddDegradedLabelAsChannelTrees::appendTree(*images.get(j),
                                                                                       m_computingDevice)
                                                .evaluateIntoImage<float>(true)
                                                .release()));
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelTrees::OutputLeaf,
                                          Ravelith::ML::AddDegradedLabelAsChannelTrees::AppendExpr);
