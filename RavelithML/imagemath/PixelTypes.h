#pragma once

#include <Ravelith/Image/PixelType.h>

#include <cstdint>
#include <type_traits>

namespace Ravelith::ImageMath {

/// Calls f(std::type_identity<T>{}) with the element type T that holds pixels of the code in memory (half
/// floats are held as float) and returns true; returns false without calling f for codes the CPU does not
/// evaluate. The platform's dispatcher, which takes the pixel types from PixelTypeList, is the one place that goes
/// over them.
template <typename F>
bool dispatchPixelType(int code, F&& f)
{
    return Utils::dispatchPixelType(
        code,
        [&](auto tag) {
            f(tag);
            return true;
        },
        [] { return false; });
}

/// The pixel type code of a value type of an expression: the element types by their codes, bool as
/// unsigned 8-bit, plain char as signed 8-bit, wider integers as 32-bit ones.
template <typename T>
constexpr int pixelCodeOf()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        return PixelTypes::UBYTE;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 1)
        return std::is_signed_v<U> ? PixelTypes::BYTE : PixelTypes::UBYTE;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 2)
        return std::is_signed_v<U> ? PixelTypes::SHORT : PixelTypes::USHORT;
    else if constexpr (std::is_integral_v<U>)
        return std::is_signed_v<U> ? PixelTypes::INT : PixelTypes::UINT;
    else if constexpr (std::is_same_v<U, float>)
        return PixelTypes::FLOAT;
    else
        return PixelTypes::DOUBLE;
}

} // namespace Ravelith::ImageMath
