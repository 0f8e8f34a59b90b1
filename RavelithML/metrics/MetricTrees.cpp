/*
 * Builds expression trees over image sets without evaluating them, for the metrics to sum or
 * assign.
 */
#include <RavelithML/metrics/MetricTrees.h>

namespace Ravelith::ML::MetricTrees {

SetLeaf leaf(SharedImageSet& set)
{
    return SetLeaf(set, false, ImageMath::MagFilter::Nearest, ImageMath::Wrap::ClampToEdge, {0.f, 0.f, 0.f, 0.f});
}

LabelMaskExpr labelMaskTree(const SetLeaf& x, int label)
{
    // The inner cast comes first so that the comparison is between integers: a real value of 2.7
    // matches label 2.
    return ImageMath::cast<unsigned char>(ImageMath::equal(Label(label), ImageMath::cast<int>(x)));
}

SumExpr sumTree(const SetLeaf& x, const SetLeaf& y)
{
    return x + y;
}

ProductExpr productTree(const SetLeaf& x, const SetLeaf& y)
{
    return x * y;
}

ComplementExpr complementTree(float a, const SetLeaf& x)
{
    return Constant(a) - x;
}

ComplementProductExpr complementProductTree(float a, const SetLeaf& x, float b, const SetLeaf& y)
{
    return complementTree(a, x) * complementTree(b, y);
}

} // namespace Ravelith::ML::MetricTrees
