// The plain sum of a mask and the sum of two masks.
#include <RavelithML/metrics/MetricTrees.h>

// Names the add reduction for SetLeaf and SumExpr, each once bare and once wrapped in PerImage.
// The two forms are separate types, so an expression summed both ways needs a line for each.
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::MetricTrees::SetLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::MetricTrees::PerImage<Ravelith::ML::MetricTrees::SetLeaf>);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::MetricTrees::SumExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::MetricTrees::PerImage<Ravelith::ML::MetricTrees::SumExpr>);
