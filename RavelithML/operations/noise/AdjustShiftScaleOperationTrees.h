/*
 * Names the expression types of the two forms of (x + shift) / scale and declares the functions
 * that build them. The types are derived from the operators themselves, so they follow the shape
 * of the expressions in uniformTree and perChannelTree; changing an expression there means
 * changing its type here.
 */
#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression trees of AdjustShiftScaleOperation.
namespace AdjustShiftScaleTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
using Constant = ImageMath::Scalar<double>;
using PerChannel = ImageMath::ChannelWiseScalar<double, -1>;
/// (x + shift) / scale with one shift and scale.
using UniformExpr = decltype((std::declval<const SetLeaf&>() + std::declval<const Constant&>()) /
                             std::declval<const Constant&>());
/// (x + shift[c]) / scale[c] on channel c.
using PerChannelExpr = decltype((std::declval<const SetLeaf&>() + std::declval<const PerChannel&>()) /
                                std::declval<const PerChannel&>());

UniformExpr uniformTree(const SetLeaf& x, double shift, double scale);
PerChannelExpr perChannelTree(const SetLeaf& x, const std::vector<double>& shift, const std::vector<double>& scale);

} // namespace AdjustShiftScaleTrees

} // namespace Ravelith::ML

// Each extern declaration needs its matching instantiation in AdjustShiftScaleOperation.cpp;
// without it, code that uses the assignment would not link.
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::AdjustShiftScaleTrees::SetLeaf,
                                     Ravelith::ML::AdjustShiftScaleTrees::UniformExpr);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::AdjustShiftScaleTrees::SetLeaf,
                                     Ravelith::ML::AdjustShiftScaleTrees::PerChannelExpr);
