/*
 * Names the leaf and expression types of the channel-selecting assignment once, so that the
 * declaration below and the instantiation in SelectChannelsOperation.cpp agree.
 */
#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression tree of SelectChannelsOperation.
namespace SelectChannelsTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
using SelectExpr = decltype(std::declval<const SetLeaf&>().channels({}));

} // namespace SelectChannelsTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::SelectChannelsTrees::SetLeaf,
                                     Ravelith::ML::SelectChannelsTrees::SelectExpr);
