// The kernels of the squared deviations of the z-score statistics (all pixels and foreground only), apart
// from the operation to keep each source file within the build budget.
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::NormalizeNormalOperation::SquaredDeviationExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::NormalizeNormalOperation::MaskedSquaredDeviationExpr);
