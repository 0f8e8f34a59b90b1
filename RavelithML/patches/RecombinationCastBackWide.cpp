/*
 * Instantiates the assignments for the cast-back to 32-bit integers, which round first, and to
 * float and double, which only convert. assignCastBack relies on them through the extern
 * declarations in the shared header, so a type added there needs an instantiation too.
 */
#include <RavelithML/patches/RecombinationExpressions.h>

#include <Ravelith/Image/SharedImage.h>

#include <cstdint>

// The conversions to 32-bit integers and floating types.
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf,
                                          Ravelith::ML::Recombination::RoundCastExpr<std::int32_t>);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf,
                                          Ravelith::ML::Recombination::RoundCastExpr<std::uint32_t>);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf,
                                          Ravelith::ML::Recombination::CastExpr<float>);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf,
                                          Ravelith::ML::Recombination::CastExpr<double>);
