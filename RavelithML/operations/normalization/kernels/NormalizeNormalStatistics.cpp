// The kernels of the foreground statistics of the z-score (count, sum and squared deviations).
#include <RavelithML/operations/normalization/NormalizeNormalOperationTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::NormalizeNormalTrees::CountExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::NormalizeNormalTrees::MaskedExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::NormalizeNormalTrees::MaskedSquaredDeviationExpr);
