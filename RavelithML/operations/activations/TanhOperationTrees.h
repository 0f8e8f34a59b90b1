#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

#include <string>

namespace Ravelith::ML {

struct TanhFunction
{
    double operator()(double x) const;
};

struct TanhGlsl
{
    std::string operator()(const std::string& operand) const;
};

/// The expression tree of TanhOperation.
namespace TanhTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
using TanhExpr = decltype(ImageMath::unaryFunction(std::declval<const SetLeaf&>(), TanhFunction{}, TanhGlsl{}));

TanhExpr tree(const SetLeaf& x);

} // namespace TanhTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::TanhTrees::SetLeaf, Ravelith::ML::TanhTrees::TanhExpr);
