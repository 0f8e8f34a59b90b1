// The kernels of the bias-field correction's means: of an image set and of the quotient of two sets.
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionKernels.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::BiasFieldCorrection::SetLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ImageMath::SharedImageLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::BiasFieldCorrection::QuotientExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::BiasFieldCorrection::ImageQuotientExpr);
