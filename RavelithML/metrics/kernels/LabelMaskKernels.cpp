// The label mask of the metrics, written into a label map's own set.
#include <RavelithML/metrics/MetricTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MetricTrees::SetLeaf, Ravelith::ML::MetricTrees::LabelMaskExpr);
