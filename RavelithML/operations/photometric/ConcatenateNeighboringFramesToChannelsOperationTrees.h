/*
 * Names the types of the expressions that the frame stacking writes into channel views and
 * declares their kernels as compiled elsewhere. The aliases spell the types with decltype, so they
 * have to mirror the expressions in the operation's fill methods term by term; a different operand
 * type or grouping there makes another type, which these declarations do not cover. The lists are
 * macros taking a macro X, so that the same list can serve a declaration here and an instantiation
 * in a kernel file.
 */
#pragma once

#include <RavelithML/operations/photometric/ChannelCopy.h>

namespace Ravelith::ML {

/// The expression trees of ConcatenateNeighboringFramesToChannelsOperation, written into channel views of the output
/// frames.
namespace ConcatenateNeighboringFramesTrees {

using ImageLeaf = ChannelCopyLeaf;
using View = ChannelCopyView;
using Zero = ImageMath::Scalar<int>;
using SumViews = decltype(std::declval<const View&>() + std::declval<const View&>());
using SumImage = decltype(std::declval<const View&>() + std::declval<const ImageLeaf&>());
using DivideCount = decltype(std::declval<const View&>() / 1);
using MaxViews = decltype((std::declval<const View&>() > std::declval<const View&>())
                              .select(std::declval<const View&>(), std::declval<const View&>()));
using MaxImage = decltype((std::declval<const View&>() > std::declval<const ImageLeaf&>())
                              .select(std::declval<const View&>(), std::declval<const ImageLeaf&>()));

} // namespace ConcatenateNeighboringFramesTrees

} // namespace Ravelith::ML

// The trees written into channel views of the output frames, by the file that compiles their kernels.
// Writes of copies and fills (kernels/FrameCopyKernels.cpp).
#define RAVELITH_FRAME_STACKING_COPY_TREES(X)                                                                          \
    X(Ravelith::ML::ConcatenateNeighboringFramesTrees::ImageLeaf,                                                      \
      Ravelith::ML::ConcatenateNeighboringFramesTrees::View);                                                          \
    X(Ravelith::ML::ConcatenateNeighboringFramesTrees::ImageLeaf,                                                      \
      Ravelith::ML::ConcatenateNeighboringFramesTrees::ImageLeaf);                                                     \
    X(Ravelith::ML::ConcatenateNeighboringFramesTrees::ImageLeaf, Ravelith::ML::ConcatenateNeighboringFramesTrees::Zero)

// Writes of the average mode (kernels/FrameAverageKernels.cpp).
#define RAVELITH_FRAME_STACKING_AVERAGE_TREES(X)                                                                       \
    X(Ravelith::ML::ConcatenateNeighboringFramesTrees::ImageLeaf,                                                      \
      Ravelith::ML::ConcatenateNeighboringFramesTrees::SumViews);                                                      \
    X(Ravelith::ML::ConcatenateNeighboringFramesTrees::ImageLeaf,                                                      \
      Ravelith::ML::ConcatenateNeighboringFramesTrees::SumImage);                                                      \
    X(Ravelith::ML::ConcatenateNeighboringFramesTrees::ImageLeaf,                                                      \
      Ravelith::ML::ConcatenateNeighboringFramesTrees::DivideCount)

// Writes of the maximum mode (kernels/FrameMaximumKernels.cpp).
#define RAVELITH_FRAME_STACKING_MAXIMUM_TREES(X)                                                                       \
    X(Ravelith::ML::ConcatenateNeighboringFramesTrees::ImageLeaf,                                                      \
      Ravelith::ML::ConcatenateNeighboringFramesTrees::MaxViews);                                                      \
    X(Ravelith::ML::ConcatenateNeighboringFramesTrees::ImageLeaf,                                                      \
      Ravelith::ML::ConcatenateNeighboringFramesTrees::MaxImage)

// The three right-hand sides are a channel of another frame, a whole one-channel padding image and
// the fill with 0. Each list leaves out its last semicolon, which the line that expands it
// supplies.
RAVELITH_FRAME_STACKING_COPY_TREES(RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT);
// DivideCount is built from an int literal, which matches the division by the int m_r; a float
// divisor would be a different tree.
RAVELITH_FRAME_STACKING_AVERAGE_TREES(RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT);
// MaxViews serves neighbours inside the sequence and MaxImage the padding images, whose one
// channel needs no view.
RAVELITH_FRAME_STACKING_MAXIMUM_TREES(RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT);
