// The sums of the complement of a mask and of the product of two complements.
#include <RavelithML/metrics/MetricTrees.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::MetricTrees::ComplementExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(
    Ravelith::ImageMath::ImgOps::add, Ravelith::ML::MetricTrees::PerImage<Ravelith::ML::MetricTrees::ComplementExpr>);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::MetricTrees::ComplementProductExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(
    Ravelith::ImageMath::ImgOps::add,
    Ravelith::ML::MetricTrees::PerImage<Ravelith::ML::MetricTrees::ComplementProductExpr>);
