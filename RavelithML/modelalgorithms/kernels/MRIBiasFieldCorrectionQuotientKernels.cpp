// The kernels of the bias-field correction's guarded quotients: in place and into new float images.
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionKernels.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::BiasFieldCorrection::SetLeaf,
                                          Ravelith::ML::BiasFieldCorrection::QuotientExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::BiasFieldCorrection::FloatSetLeaf,
                                          Ravelith::ML::BiasFieldCorrection::QuotientExpr);
