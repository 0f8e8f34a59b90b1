/*
 * Fixes the types of the averaging expressions so that their assignments are compiled once, in the
 * operation's source file, and merely declared to whoever includes this header. assignMean must
 * build its expressions with the same grouping from the left and the same float divisor, or they
 * will not be of these types.
 */
#pragma once

#include <RavelithML/operations/photometric/ChannelCopy.h>

namespace Ravelith::ML {

/// The expression trees of ConvertToGrayOperation.
namespace ConvertToGrayTrees {

using ImageLeaf = ChannelCopyLeaf;
using View = ChannelCopyView;
using Divisor = ImageMath::Scalar<float>;
using Mean2 = decltype((std::declval<const View&>() + std::declval<const View&>()) / std::declval<Divisor>());
using Mean3 = decltype(((std::declval<const View&>() + std::declval<const View&>()) + std::declval<const View&>()) /
                       std::declval<Divisor>());
using Mean4 = decltype((((std::declval<const View&>() + std::declval<const View&>()) + std::declval<const View&>()) +
                        std::declval<const View&>()) /
                       std::declval<Divisor>());
/// The mean of any number of channels: their sum in double, divided once.
using MeanN = decltype(ImageMath::channelSum(std::declval<const ImageLeaf&>()) / std::declval<Divisor>());

} // namespace ConvertToGrayTrees

} // namespace Ravelith::ML

// A mean written out for another channel count needs its own alias, a declaration here and a
// matching instantiation in the source file.
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ConvertToGrayTrees::ImageLeaf,
                                     Ravelith::ML::ConvertToGrayTrees::Mean2);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ConvertToGrayTrees::ImageLeaf,
                                     Ravelith::ML::ConvertToGrayTrees::Mean3);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ConvertToGrayTrees::ImageLeaf,
                                     Ravelith::ML::ConvertToGrayTrees::Mean4);
// MeanN takes the whole image leaf rather than views, so one type covers the counts above four.
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ConvertToGrayTrees::ImageLeaf,
                                     Ravelith::ML::ConvertToGrayTrees::MeanN);
