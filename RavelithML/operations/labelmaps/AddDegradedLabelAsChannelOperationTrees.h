#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression trees of AddDegradedLabelAsChannelOperation.
namespace AddDegradedLabelAsChannelTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
/// 1 where the label equals 1, 0 elsewhere, in the label's own pixel type.
using MaskExpr = decltype(ImageMath::equal(std::declval<const SetLeaf&>(), 1.0));
using FrameLeaf = ImageMath::Array<const SharedImage>;
/// The frame's channels followed by a channel of 0, with the device strategy of the operation's device.
using AppendExpr = decltype(ImageMath::combineChannels(std::declval<const FrameLeaf&>(), ImageMath::Scalar<double>(0.0))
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
using ThresholdExpr = decltype(ImageMath::select(std::declval<const BlobLeaf&>() > 0.0, ImageMath::Scalar<double>(0.0),
                                                 std::declval<const MatchExpr&>()));

/// The channel-append tree of a frame for a computing device.
AppendExpr appendTree(const SharedImage& frame, ComputingDevice device);
/// Writes the degraded label of frame j of the labels, restricted by the blob image, into the view: one pass over
/// the label frame (read in its own pixel type) and the blob image, straight into channel C. Outside the value-1
/// region the label is -1, or 0 with `onlyPositive`; `invert` keeps it outside the blobs instead of inside.
void writeDegradedLabelChannel(const SharedImageSet& labels, int j, OutputView& view, const BlobLeaf& blob, bool invert,
                               bool onlyPositive);

} // namespace AddDegradedLabelAsChannelTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelTrees::SetLeaf,
                                     Ravelith::ML::AddDegradedLabelAsChannelTrees::MaskExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelTrees::OutputLeaf,
                                     Ravelith::ML::AddDegradedLabelAsChannelTrees::AppendExpr);
// The fills, written straight into channel C of the output image.
RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelTrees::OutputLeaf,
                                             Ravelith::ML::AddDegradedLabelAsChannelTrees::ProductExpr);
RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT(Ravelith::ML::AddDegradedLabelAsChannelTrees::OutputLeaf,
                                             Ravelith::ML::AddDegradedLabelAsChannelTrees::ThresholdExpr);
