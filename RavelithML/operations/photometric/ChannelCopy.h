#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// An image receiving listed channels of another (image = view), shared by the grey-scale conversion and the
/// frame stacking; its kernels are compiled once, in ChannelCopy.cpp.
using ChannelCopyLeaf = ImageMath::Array<SharedImage>;
using ChannelCopyView = decltype(std::declval<const ChannelCopyLeaf&>().channels({}));

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ChannelCopyLeaf, Ravelith::ML::ChannelCopyView);
