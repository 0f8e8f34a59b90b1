#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The field arithmetic of the diffeomorphic warp, instantiated once in the operation's source file.
namespace DiffeomorphismTrees {
using SetLeaf = ImageMath::Array<SharedImageSet>;
/// u / s: the field divided by 2 to the power of the step count.
using Scaling = decltype(std::declval<const SetLeaf&>() / std::declval<const ImageMath::Scalar<double>&>());
/// w + c: the field warped by itself plus the field.
using SquaringSum = decltype(std::declval<const SetLeaf&>() + std::declval<const SetLeaf&>());
/// -x: the inverse velocity field.
using Negation = decltype(-std::declval<const SetLeaf&>());
} // namespace DiffeomorphismTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::DiffeomorphismTrees::SetLeaf,
                                     Ravelith::ML::DiffeomorphismTrees::Scaling);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::DiffeomorphismTrees::SetLeaf,
                                     Ravelith::ML::DiffeomorphismTrees::SquaringSum);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::DiffeomorphismTrees::SetLeaf,
                                     Ravelith::ML::DiffeomorphismTrees::Negation);
