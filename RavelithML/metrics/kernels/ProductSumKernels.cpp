// The sum of the product of two masks.
#include <RavelithML/metrics/MetricTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::MetricTrees::ProductExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::MetricTrees::PerImage<Ravelith::ML::MetricTrees::ProductExpr>);
