#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression trees of LinearIntensityMappingOperation.
namespace LinearIntensityMappingTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
using Constant = ImageMath::Scalar<double>;
using PerChannel = ImageMath::ChannelWiseScalar<double, -1>;
/// factor · x + bias with one factor and bias.
using UniformExpr = decltype(std::declval<const Constant&>() * std::declval<const SetLeaf&>() +
                             std::declval<const Constant&>());
/// factor[c] · x + bias[c] on channel c.
using PerChannelExpr = decltype(std::declval<const PerChannel&>() * std::declval<const SetLeaf&>() +
                                std::declval<const PerChannel&>());

UniformExpr uniformTree(const SetLeaf& x, double factor, double bias);
/// factor and bias hold one value per channel.
PerChannelExpr perChannelTree(const SetLeaf& x, const Eigen::VectorXd& factor, const Eigen::VectorXd& bias);

} // namespace LinearIntensityMappingTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::LinearIntensityMappingTrees::SetLeaf,
                                     Ravelith::ML::LinearIntensityMappingTrees::UniformExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::LinearIntensityMappingTrees::SetLeaf,
                                     Ravelith::ML::LinearIntensityMappingTrees::PerChannelExpr);
