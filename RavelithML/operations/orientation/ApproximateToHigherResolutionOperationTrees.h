#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression trees of the ratio-guided upsampling, over image-set leaves and the constant epsilon.
namespace ApproximateToHigherResolutionTrees {
using SetLeaf = ImageMath::Array<SharedImageSet>;
using Epsilon = ImageMath::Scalar<double>;
/// X / max(D, epsilon)
using Ratio = decltype(std::declval<const SetLeaf&>() /
                       ImageMath::max(std::declval<const SetLeaf&>(), std::declval<const Epsilon&>()));
/// B * int(D >= epsilon)
using Mask = decltype(std::declval<const SetLeaf&>() *
                      ImageMath::cast<int>(std::declval<const SetLeaf&>() >= std::declval<const Epsilon&>()));
/// C * U
using Product = decltype(std::declval<const SetLeaf&>() * std::declval<const SetLeaf&>());
} // namespace ApproximateToHigherResolutionTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ApproximateToHigherResolutionTrees::SetLeaf,
                                     Ravelith::ML::ApproximateToHigherResolutionTrees::Ratio);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ApproximateToHigherResolutionTrees::SetLeaf,
                                     Ravelith::ML::ApproximateToHigherResolutionTrees::Mask);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ApproximateToHigherResolutionTrees::SetLeaf,
                                     Ravelith::ML::ApproximateToHigherResolutionTrees::Product);
