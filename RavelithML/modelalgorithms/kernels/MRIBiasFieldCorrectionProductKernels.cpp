// The kernels of the bias-field correction's products of fields and their scaling, in place.
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionKernels.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::BiasFieldCorrection::SetLeaf,
                                          Ravelith::ML::BiasFieldCorrection::ProductExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::BiasFieldCorrection::SetLeaf,
                                          Ravelith::ML::BiasFieldCorrection::ScaledExpr);
