#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression tree of NormalizeUniformOperation and the range reductions it runs on.
namespace NormalizeUniformTrees {

using ImageLeaf = ImageMath::Array<SharedImage>;
using PerChannel = ImageMath::ChannelWiseScalar<double, -1>;
/// (x - m) * f + t with per-channel m and f.
using MappingExpr = decltype((std::declval<const ImageLeaf&>() - std::declval<const PerChannel&>()) *
                                 std::declval<const PerChannel&>() +
                             0.f);

MappingExpr tree(const ImageLeaf& x, const Eigen::VectorXd& subtract, const Eigen::VectorXd& factor, float add);

} // namespace NormalizeUniformTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::NormalizeUniformTrees::ImageLeaf,
                                     Ravelith::ML::NormalizeUniformTrees::MappingExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::min, Ravelith::ML::NormalizeUniformTrees::ImageLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max, Ravelith::ML::NormalizeUniformTrees::ImageLeaf);
/// The per-channel range of an image in one pass over it.
extern template Ravelith::ImageMath::MinAndMax
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::NormalizeUniformTrees::ImageLeaf>::minAndMax() const;
