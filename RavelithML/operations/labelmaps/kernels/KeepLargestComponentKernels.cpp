// The kernels of the largest-component selection's label masks and their accumulation.
#include <RavelithML/operations/labelmaps/KeepLargestComponentOperationTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::KeepLargestComponentTrees::SetLeaf,
                                          Ravelith::ML::KeepLargestComponentTrees::AccumulateExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::KeepLargestComponentTrees::SetLeaf,
                                          Ravelith::ML::KeepLargestComponentTrees::MaskExpr);
