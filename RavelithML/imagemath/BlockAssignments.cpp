/*
 * Provides the single instances of the block and whole-image assignments that the header declares
 * extern; the two lists must name the same pairs.
 */
#include <RavelithML/imagemath/BlockAssignments.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf, Ravelith::ImageMath::Scalar<double>);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf, Ravelith::ImageMath::Scalar<double>);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf, Ravelith::ImageMath::SharedImageLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf, Ravelith::ImageMath::SharedBlockLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf, Ravelith::ImageMath::SharedBlockLeaf);
// The CPU-kept block is a distinct source type, so the plain block instance above does not cover
// it.
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf,
                                          Ravelith::ImageMath::CpuSharedBlockLeaf);
