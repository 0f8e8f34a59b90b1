// The appended zero channel of the degraded-label channel, apart from the operation to keep each source file
// within the build budget.
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

// Builds the expression without evaluating it. The scalar 0 becomes one extra channel behind those
// of the frame.
AddDegradedLabelAsChannelOperation::AppendExpr AddDegradedLabelAsChannelOperation::appendTree(const SharedImage& frame,
                                                                                              ComputingDevice device)
{
    // Any device setting other than the two forced ones keeps this default.
    ImageMath::DeviceStrategy strategy = ImageMath::DeviceStrategy::GPUIfAvailable;
    if (device == ComputingDevice::ForceCPU)
        strategy = ImageMath::DeviceStrategy::CPU;
    else if (device == ComputingDevice::ForceGPU)
        strategy = ImageMath::DeviceStrategy::GPU;
    return ImageMath::combineChannels(FrameLeaf(frame), ImageMath::Scalar<double>(0.0)).withDeviceStrategy(strategy);
}

// Evaluates the tree into a new float image, whose ownership passes from the released pointer to
// the set. Since add() appends, the calls must come in ascending j on an initially empty set for
// output frame j to match input frame j.
void AddDegradedLabelAsChannelOperation::appendZeroChannel(SharedImageSet& output, const SharedImageSet& images,
                                                           int j) const
{
    output.add(std::shared_ptr<SharedImage>(
        appendTree(*images.get(j), m_computingDevice).evaluateIntoImage<float>(true).release()));
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelOperation::OutputLeaf,
                                          Ravelith::ML::AddDegradedLabelAsChannelOperation::AppendExpr);
