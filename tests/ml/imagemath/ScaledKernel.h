#pragma once

// How an operation keeps its kernels in its own source file: the tree type has an alias, the header
// declares the assignment (and the reduction) extern, one source file instantiates them.
#include <RavelithML/imagemath/ImageExpressions.h>

namespace ImageMathTest {
using SetLeaf = Ravelith::ImageMath::Array<Ravelith::SharedImageSet>;
using ScaledExpr = decltype(std::declval<const SetLeaf&>() * 2.0 + 1);
using ScaledImageExpr = decltype(std::declval<const ScaledExpr&>().convertToSharedImgExpr(0));
} // namespace ImageMathTest

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(ImageMathTest::SetLeaf, ImageMathTest::ScaledExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max, ImageMathTest::ScaledExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max, ImageMathTest::ScaledImageExpr);
