// The kernels of the per-channel range of the uniform normalisation.
#include <RavelithML/operations/normalization/NormalizeUniformOperationTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::NormalizeUniformTrees::ImageLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::NormalizeUniformTrees::ImageLeaf);
template Ravelith::ImageMath::MinAndMax
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::NormalizeUniformTrees::ImageLeaf>::minAndMax() const;
