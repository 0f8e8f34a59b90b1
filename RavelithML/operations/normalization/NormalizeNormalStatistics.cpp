// The kernels of the sums of the z-score statistics (plain sum, foreground count and foreground sum), apart
// from the operation to keep each source file within the build budget.
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::NormalizeNormalOperation::ImageLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::NormalizeNormalOperation::CountExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::NormalizeNormalOperation::MaskedExpr);
