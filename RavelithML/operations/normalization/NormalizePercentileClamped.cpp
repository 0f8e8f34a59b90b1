// The kernels of the clamped percentile mapping, apart from the operation to keep each source file within the
// build budget.
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::NormalizePercentileOperation::ImageLeaf,
                                          Ravelith::ML::NormalizePercentileOperation::ClampedExpr);
