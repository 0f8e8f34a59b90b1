/*
 * Instantiates the assignment and the two maximum reductions that the header declares extern, once
 * for the program.
 */
#include "ScaledKernel.h"

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(ImageMathTest::SetLeaf, ImageMathTest::ScaledExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max, ImageMathTest::ScaledExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max, ImageMathTest::ScaledImageExpr);
