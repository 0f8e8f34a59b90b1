// The kernels of the largest-component selection's label masks and their accumulation, apart from the operation to keep
// each source file within the build budget.
#include <RavelithML/operations/labelmaps/KeepLargestComponentOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::KeepLargestComponentOperation::SetLeaf,
                                          Ravelith::ML::KeepLargestComponentOperation::AccumulateExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::KeepLargestComponentOperation::SetLeaf,
                                          Ravelith::ML::KeepLargestComponentOperation::MaskExpr);
