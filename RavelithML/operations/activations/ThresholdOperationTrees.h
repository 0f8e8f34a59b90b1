/*
 * Names the leaf and tree types of the threshold comparison and declares their assignment kernels
 * extern for eight element types. The source type T is part of the tree's type, so processImages
 * selects a kernel by pixel type, while one destination leaf type serves them all.
 */
#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression trees of ThresholdOperation.
namespace ThresholdTrees {

using DestinationLeaf = ImageMath::Array<SharedImage>;
template <typename T>
using SourceLeaf = ImageMath::Array<SharedImage, T>;
/// source > threshold, with the source read in its own element type T.
template <typename T>
using ThresholdExpr = decltype(std::declval<const SourceLeaf<T>&>() > 0.0);

} // namespace ThresholdTrees

} // namespace Ravelith::ML

#define RAVELITH_THRESHOLD_ASSIGNMENT(MACRO, T)                                                                        \
    MACRO(Ravelith::ML::ThresholdTrees::DestinationLeaf, Ravelith::ML::ThresholdTrees::ThresholdExpr<T>)
// Each type listed here needs a matching instantiation in one source file: the 8-bit and 16-bit
// integers in ThresholdOperation.cpp, the others in ThresholdKernels.cpp.
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, int8_t);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, uint8_t);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, int16_t);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, uint16_t);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, int32_t);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, uint32_t);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, float);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, double);
