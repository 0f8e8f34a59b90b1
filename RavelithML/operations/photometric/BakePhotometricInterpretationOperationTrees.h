#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression tree of BakePhotometricInterpretationOperation and the range reduction it runs on.
namespace BakePhotometricInterpretationTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
using Bound = ImageMath::ChannelWiseScalar<double, -1>;
/// (a - x) + b, per channel.
using BakeExpr = decltype((std::declval<const Bound&>() - std::declval<const SetLeaf&>()) +
                          std::declval<const Bound&>());

/// (a - x) + b over the set leaf x.
BakeExpr bakeTree(const Eigen::VectorXd& a, const SetLeaf& x, const Eigen::VectorXd& b);

} // namespace BakePhotometricInterpretationTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::BakePhotometricInterpretationTrees::SetLeaf,
                                     Ravelith::ML::BakePhotometricInterpretationTrees::BakeExpr);
/// The per-channel range of the set in one pass over each image.
extern template Ravelith::ImageMath::MinAndMax
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::BakePhotometricInterpretationTrees::SetLeaf>::minAndMax() const;
