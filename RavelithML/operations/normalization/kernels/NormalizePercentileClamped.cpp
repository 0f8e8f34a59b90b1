// The kernels of the clamped percentile mapping.
#include <RavelithML/operations/normalization/NormalizePercentileOperationTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::NormalizePercentileTrees::ImageLeaf,
                                          Ravelith::ML::NormalizePercentileTrees::ClampedExpr);
