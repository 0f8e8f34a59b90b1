#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/imagemath/Noise.h>

namespace Ravelith::ML {

/// The noise tree of RandomDiffeomorphismOperation: the velocity field filled with uniform noise.
namespace RandomDiffeomorphismTrees {

using FieldLeaf = ImageMath::Array<SharedImageSet>;
using FieldNoise = ImageMath::Noise<const SharedImageSet>;

} // namespace RandomDiffeomorphismTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::RandomDiffeomorphismTrees::FieldLeaf,
                                     Ravelith::ML::RandomDiffeomorphismTrees::FieldNoise);
