/*
 * Turns the float result of recombination into the pixel type of a target image, as an image
 * expression chosen at run time from that type. The integer assignments up to 16 bits are
 * instantiated here, the remaining ones in a second source file.
 */
#include <RavelithML/patches/RecombinationExpressions.h>

#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>

#include <cstdint>
#include <type_traits>

// The conversions to the narrow integer types (the wide ones in RecombinationCastBackWide.cpp).
#define RAVELITH_RECOMBINATION_ROUND_CAST(T)                                                                           \
    RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf,                                    \
                                              Ravelith::ML::Recombination::RoundCastExpr<T>)
RAVELITH_RECOMBINATION_ROUND_CAST(std::int8_t);
RAVELITH_RECOMBINATION_ROUND_CAST(std::uint8_t);
RAVELITH_RECOMBINATION_ROUND_CAST(std::int16_t);
RAVELITH_RECOMBINATION_ROUND_CAST(std::uint16_t);
#undef RAVELITH_RECOMBINATION_ROUND_CAST

namespace Ravelith::ML::Recombination {

void assignCastBack(SharedImage& target, const SharedImage& sum)
{
    SharedImageLeaf out(target, true);
    // The leaf takes a non-const image, hence the cast; sum is only read.
    SharedImageLeaf in(const_cast<SharedImage&>(sum));
    Utils::dispatchPixelType(
        static_cast<int>(target.descriptor().pixelType()),
        [&](auto type) {
            using T = typename decltype(type)::type;
            // Integers round before the cast because a plain conversion drops the fraction: 2.7
            // would be stored as 2, while rounding gives 3, and -2.5 gives -3.
            if constexpr (std::is_floating_point_v<T>)
                out = in.cast<T>();
            else
                out = ImageMath::unaryFunction(in, RoundHalfAway{}, RoundGlsl{}).template cast<T>();
        },
        [] {});
}

} // namespace Ravelith::ML::Recombination
