#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression tree of InvertOperation.
namespace InvertTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
using InvertExpr = decltype(-std::declval<const SetLeaf&>());

InvertExpr tree(const SetLeaf& x);

} // namespace InvertTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::InvertTrees::SetLeaf, Ravelith::ML::InvertTrees::InvertExpr);
