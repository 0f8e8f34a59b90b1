#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ravelith::ML {

/// Gives every non-label image element of a data item one more channel computed from the item's single label
/// map (the one target image element): the region where channel 0 of the label equals 1, revealed only inside
/// blobs of "blob_radius" around "blob_coordinates" (or, with "invert", everywhere but inside them). Voxels whose
/// label is not 1 take -1, or 0 with "only_positive". A non-zero "label_dilation" first dilates (positive) or
/// erodes (negative) the value-1 region of a copy of the label by its rounded absolute value.
///
/// The images become float images with the input channels as real values followed by the new channel C; the
/// label map is never changed. The blob coordinates are spread over the frames: with K points and n frames,
/// frame f gets the points [f·K/n, (f+1)·K/n). Elements are replaced one after the other.
class AddDegradedLabelAsChannelOperation : public Operation
{
public:
    using SetLeaf = ImageMath::Array<SharedImageSet>;
    /// 1 where the label equals 1, 0 elsewhere, in the label's own pixel type.
    using MaskExpr = decltype(ImageMath::equal(std::declval<const SetLeaf&>(), 1.0));

    using FrameLeaf = ImageMath::Array<const SharedImage>;
    /// The frame's channels followed by a channel of 0, with the device strategy of the operation's device.
    using AppendExpr = decltype(ImageMath::combineChannels(std::declval<const FrameLeaf&>(),
                                                           ImageMath::Scalar<double>(0.0))
                                    .withDeviceStrategy(ImageMath::DeviceStrategy::CPU));

    using OutputLeaf = ImageMath::Array<SharedImage, float, false>;
    /// Channel C of an output image.
    using OutputView = decltype(std::declval<const OutputLeaf&>().channels({}));
    using BlobLeaf = ImageMath::Array<const SharedImage, unsigned char, false>;
    using LabelView = decltype(std::declval<const FrameLeaf&>().channels({}));
    /// (label == 1) ? 1 : outside.
    using MatchExpr = decltype(ImageMath::select(ImageMath::equal(std::declval<const LabelView&>(), 1.0),
                                                 ImageMath::Scalar<double>(1.0), ImageMath::Scalar<float>(0.f)));
    /// min(blob, 1) * match: the label inside the blobs.
    using ProductExpr = decltype(std::declval<const BlobLeaf&>().min(1.0) * std::declval<const MatchExpr&>());
    /// (blob > 0) ? 0 : match: the label outside the blobs.
    using ThresholdExpr = decltype(ImageMath::select(std::declval<const BlobLeaf&>() > 0.0,
                                                     ImageMath::Scalar<double>(0.0), std::declval<const MatchExpr&>()));

    AddDegradedLabelAsChannelOperation(float blobRadius = 5.f, bool invert = false,
                                       const std::vector<Eigen::Vector3d>& blobCoordinates = {},
                                       bool onlyPositive = false, float labelDilation = 0.f);
    ~AddDegradedLabelAsChannelOperation() override;

    void process(DataItem& item) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }

    /// Sets every voxel and channel of the set to 1 where it equals 1 and to 0 elsewhere, in place.
    static void maskLabelValueOne(SharedImageSet& labels);
    /// The channel-append tree of a frame for a computing device.
    static AppendExpr appendTree(const SharedImage& frame, ComputingDevice device);
    /// Appends to the output set a float image of frame j of the images with one more channel, of value 0.
    void appendZeroChannel(SharedImageSet& output, const SharedImageSet& images, int j) const;
    /// Writes the degraded label of frame j of the labels, restricted by the blob image, into the view: one
    /// pass over the label frame (read in its own pixel type) and the blob image, straight into channel C.
    void writeDegradedLabelChannel(const SharedImageSet& labels, int j, OutputView& view, const BlobLeaf& blob) const;

    AdvancedParameter<std::vector<Eigen::Vector3d>, Operation> p_blobCoordinates;
    AdvancedParameter<float, Operation> p_blobRadius;
    AdvancedParameter<bool, Operation> p_invert;
    AdvancedParameter<bool, Operation> p_onlyPositive;
    AdvancedParameter<float, Operation> p_labelDilation;

private:
    /// The label the channel is computed from: the label itself, or its filtered value-1 region.
    std::shared_ptr<SharedImageSet> degradedLabel(const std::shared_ptr<SharedImageSet>& labels) const;
    /// The image element's new set.
    std::shared_ptr<SharedImageSet> addChannel(SharedImageSet& images, const SharedImageSet& labels) const;
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelOperation::SetLeaf,
                                     Ravelith::ML::AddDegradedLabelAsChannelOperation::MaskExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelOperation::OutputLeaf,
                                     Ravelith::ML::AddDegradedLabelAsChannelOperation::AppendExpr);
// The fills, written straight into channel C of the output image.
RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelOperation::OutputLeaf,
                                             Ravelith::ML::AddDegradedLabelAsChannelOperation::ProductExpr);
RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelOperation::OutputLeaf,
                                             Ravelith::ML::AddDegradedLabelAsChannelOperation::ThresholdExpr);
