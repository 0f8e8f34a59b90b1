#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <utility>

/// The expression trees of the label metrics: the mask of one label cut from a label map, and the per-channel
/// sums of masks, of their sums, products and complements. Each is instantiated once, in metrics/kernels/.
namespace Ravelith::ML::MetricTrees {

/// A label map or mask as the metrics read it: real values, nearest sampling, clamped to the edge, zero border.
using SetLeaf = ImageMath::Array<SharedImageSet>;
/// The tree that a set-level tree E becomes for one image of its sets.
template <typename E>
using PerImage = decltype(std::declval<const E&>().convertToSharedImgExpr(0));
using Label = ImageMath::Scalar<int>;
using Constant = ImageMath::Scalar<float>;

/// 1 where the label map's real value, truncated toward zero, equals the label, else 0.
using LabelMaskExpr = decltype(ImageMath::cast<unsigned char>(
    ImageMath::equal(std::declval<const Label&>(), ImageMath::cast<int>(std::declval<const SetLeaf&>()))));
/// x + y.
using SumExpr = decltype(std::declval<const SetLeaf&>() + std::declval<const SetLeaf&>());
/// x * y.
using ProductExpr = decltype(std::declval<const SetLeaf&>() * std::declval<const SetLeaf&>());
/// a - x.
using ComplementExpr = decltype(std::declval<const Constant&>() - std::declval<const SetLeaf&>());
/// (a - x) * (b - y).
using ComplementProductExpr = decltype(std::declval<const ComplementExpr&>() * std::declval<const ComplementExpr&>());

/// The leaf over a set, with the settings above.
SetLeaf leaf(SharedImageSet& set);

/// The mask tree of a label over x; assigned to a leaf of x's own set it overwrites the map with its mask, in
/// the map's pixel type (stored through the map's shift and scale).
LabelMaskExpr labelMaskTree(const SetLeaf& x, int label);
SumExpr sumTree(const SetLeaf& x, const SetLeaf& y);
ProductExpr productTree(const SetLeaf& x, const SetLeaf& y);
/// The constants stay floats: 0.1f enters as the float value.
ComplementExpr complementTree(float a, const SetLeaf& x);
ComplementProductExpr complementProductTree(float a, const SetLeaf& x, float b, const SetLeaf& y);

} // namespace Ravelith::ML::MetricTrees

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MetricTrees::SetLeaf, Ravelith::ML::MetricTrees::LabelMaskExpr);

// The sums; a set-level sum adds up the sums of its per-image trees.
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::MetricTrees::SetLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::MetricTrees::PerImage<Ravelith::ML::MetricTrees::SetLeaf>);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::MetricTrees::SumExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::MetricTrees::PerImage<Ravelith::ML::MetricTrees::SumExpr>);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::MetricTrees::ProductExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::MetricTrees::PerImage<Ravelith::ML::MetricTrees::ProductExpr>);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::MetricTrees::ComplementExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                    Ravelith::ML::MetricTrees::PerImage<Ravelith::ML::MetricTrees::ComplementExpr>);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::add, Ravelith::ML::MetricTrees::ComplementProductExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(
    Ravelith::ImageMath::ImgOps::add,
    Ravelith::ML::MetricTrees::PerImage<Ravelith::ML::MetricTrees::ComplementProductExpr>);
