#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression tree of MakeFloatOperation: a set copied into float images of the same real values.
namespace MakeFloatTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
using FloatSetLeaf = ImageMath::Array<SharedImageSet, float>;

} // namespace MakeFloatTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::MakeFloatTrees::FloatSetLeaf, Ravelith::ML::MakeFloatTrees::SetLeaf);
