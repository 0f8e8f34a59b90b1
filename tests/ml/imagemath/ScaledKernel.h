#pragma once

// How an operation keeps its kernels in its own source file: the tree type has an alias, the header
// declares the assignment extern, one source file instantiates it.
#include <RavelithML/imagemath/ImageExpressions.h>

namespace ImageMathTest {
using SetLeaf = Ravelith::ImageMath::Array<Ravelith::SharedImageSet>;
using ScaledExpr = decltype(std::declval<const SetLeaf&>() * 2.0 + 1);
} // namespace ImageMathTest

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(ImageMathTest::SetLeaf, ImageMathTest::ScaledExpr);
