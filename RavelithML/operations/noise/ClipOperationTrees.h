#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression tree of ClipOperation.
namespace ClipTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
/// min(max(x, lower), upper) with single-precision bounds.
using ClipExpr = decltype(std::declval<const SetLeaf&>().clamp(0.f, 0.f));

ClipExpr tree(const SetLeaf& x, float min, float max);

} // namespace ClipTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ClipTrees::SetLeaf, Ravelith::ML::ClipTrees::ClipExpr);
