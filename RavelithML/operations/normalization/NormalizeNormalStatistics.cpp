// The kernels of the foreground statistics of the z-score (count, sum and squared deviations), apart from the
// operation to keep each source file within the build budget.
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::NormalizeNormalOperation::CountExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::NormalizeNormalOperation::MaskedExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::NormalizeNormalOperation::MaskedSquaredDeviationExpr);
