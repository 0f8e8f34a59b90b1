#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

namespace HighPassTrees {
using SetLeaf = ImageMath::Array<SharedImageSet>;
/// x - s: the image minus its smoothed copy.
using Difference = decltype(std::declval<const SetLeaf&>() - std::declval<const SetLeaf&>());
} // namespace HighPassTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::HighPassTrees::SetLeaf, Ravelith::ML::HighPassTrees::Difference);
