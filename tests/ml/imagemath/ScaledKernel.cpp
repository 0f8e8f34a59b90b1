#include "ScaledKernel.h"

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(ImageMathTest::SetLeaf, ImageMathTest::ScaledExpr);
