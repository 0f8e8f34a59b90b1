// The kernels of the per-channel range of the uniform normalisation, apart from the operation to keep each
// source file within the build budget.
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::NormalizeUniformOperation::ImageLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::NormalizeUniformOperation::ImageLeaf);
template Ravelith::ImageMath::MinAndMax
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::NormalizeUniformOperation::ImageLeaf>::minAndMax() const;
