#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

#include <string>

namespace Ravelith::ML {

/// The value on the CPU, in double precision: tanh(scale · x).
struct TanhFunction
{
    double scale = 1.0;
    double operator()(double x) const;
};

/// The GLSL text over the operand's text: "tanh(x)" for the scale 1, else the scale (in its shortest form, in
/// parentheses when negative) times the operand in parentheses.
struct TanhGlsl
{
    float scale = 1.f;
    std::string operator()(const std::string& operand) const;
};

/// The expression tree of TanhOperation.
namespace TanhTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
using TanhExpr = decltype(ImageMath::unaryFunction(std::declval<const SetLeaf&>(), TanhFunction{}, TanhGlsl{}));

TanhExpr tree(const SetLeaf& x, float scale);

} // namespace TanhTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::TanhTrees::SetLeaf, Ravelith::ML::TanhTrees::TanhExpr);
