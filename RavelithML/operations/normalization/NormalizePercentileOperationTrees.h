#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression trees of NormalizePercentileOperation.
namespace NormalizePercentileTrees {

using ImageLeaf = ImageMath::Array<SharedImage>;
/// (x - lower) / range, or 0 everywhere when range is 0.
using MappingExpr = decltype(ImageMath::divideIfNotZero(std::declval<const ImageLeaf&>() - 0.f, 0.f));
/// The mapping clamped to [0, 1].
using ClampedExpr = decltype(std::declval<const MappingExpr&>().clamp(0.0, 1.0));

MappingExpr tree(const ImageLeaf& x, float lower, float range);
ClampedExpr clampedTree(const ImageLeaf& x, float lower, float range);

} // namespace NormalizePercentileTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::NormalizePercentileTrees::ImageLeaf,
                                     Ravelith::ML::NormalizePercentileTrees::MappingExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::NormalizePercentileTrees::ImageLeaf,
                                     Ravelith::ML::NormalizePercentileTrees::ClampedExpr);
