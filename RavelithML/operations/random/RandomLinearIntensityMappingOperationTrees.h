#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The range reductions of RandomLinearIntensityMappingOperation.
namespace RandomLinearIntensityMappingTrees {

/// The read-only leaf the intensity range is measured on.
using MeasuredLeaf = ImageMath::Array<const SharedImage>;

} // namespace RandomLinearIntensityMappingTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                    Ravelith::ML::RandomLinearIntensityMappingTrees::MeasuredLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                    Ravelith::ML::RandomLinearIntensityMappingTrees::MeasuredLeaf);
/// The per-channel range of the measured image in one pass over it.
extern template Ravelith::ImageMath::MinAndMax
Ravelith::ImageMath::ExprBaseTpl<Ravelith::ML::RandomLinearIntensityMappingTrees::MeasuredLeaf>::minAndMax() const;
