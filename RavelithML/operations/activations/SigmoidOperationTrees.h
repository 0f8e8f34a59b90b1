#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

#include <string>

namespace Ravelith::ML {

/// The value on the CPU, in double precision: exactly 0 or 1 where e^(-scale · x) overflows or vanishes.
struct SigmoidFunction
{
    double scale = 1.0;
    double operator()(double x) const;
};

/// The GLSL text over the operand's text; the scale is written in its shortest form, in parentheses when
/// negative.
struct SigmoidGlsl
{
    float scale = 1.f;
    std::string operator()(const std::string& operand) const;
};

/// The expression tree of SigmoidOperation.
namespace SigmoidTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
using SigmoidExpr = decltype(ImageMath::unaryFunction(std::declval<const SetLeaf&>(), SigmoidFunction{},
                                                      SigmoidGlsl{}));

SigmoidExpr tree(const SetLeaf& x, float scale);

} // namespace SigmoidTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::SigmoidTrees::SetLeaf, Ravelith::ML::SigmoidTrees::SigmoidExpr);
