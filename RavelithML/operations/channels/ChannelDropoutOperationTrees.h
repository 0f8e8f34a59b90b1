#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression tree of ChannelDropoutOperation: zero into channel views.
namespace ChannelDropoutTrees {

using ImageLeaf = ImageMath::Array<SharedImage>;
using Zero = ImageMath::Scalar<int>;
using ImageView = decltype(std::declval<const ImageLeaf&>().channels({}));

} // namespace ChannelDropoutTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT(Ravelith::ML::ChannelDropoutTrees::ImageLeaf,
                                             Ravelith::ML::ChannelDropoutTrees::Zero);
