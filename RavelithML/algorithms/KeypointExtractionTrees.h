#pragma once

// The expression tree of the keypoint extraction's weighted mean; its sum's kernels are compiled once, in
// KeypointExtractionMean.cpp.
#include <RavelithML/imagemath/ImageExpressions.h>

#include <Ravelith/Image/SharedImage.h>

namespace Ravelith::ML::KeypointExtractionTrees {

using ImageLeaf = ImageMath::Array<const SharedImage>;
using ChannelLeaf = decltype(std::declval<const ImageLeaf&>().channels({}));
using CoordinateLeaf = decltype(ImageMath::makeCoordinates(std::declval<const SharedImage&>(),
                                                           ImageMath::CoordinateType::World));
/// Per voxel: the value of one channel, then the value times the voxel centre's world position. Its sums are
/// the weight and the weighted position, in one pass.
using WeightedPositionExpr = decltype(ImageMath::combineChannels(std::declval<const ChannelLeaf&>(),
                                                                 std::declval<const ChannelLeaf&>().broadcast(3) *
                                                                     std::declval<const CoordinateLeaf&>()));

inline WeightedPositionExpr weightedPosition(const ChannelLeaf& value, const CoordinateLeaf& coordinates)
{
    return ImageMath::combineChannels(value, value.broadcast(3) * coordinates);
}

} // namespace Ravelith::ML::KeypointExtractionTrees

RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::KeypointExtractionTrees::WeightedPositionExpr);
