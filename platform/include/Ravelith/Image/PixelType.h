#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace Ravelith {

/// Pixel types, by their OpenGL codes. HFLOAT (half precision) is held as float in memory. The codes are
/// reached as PixelTypes::FLOAT, Image::FLOAT or ImageDescriptor::FLOAT; PixelType is the enumeration.
struct PixelTypes
{
    enum Type : int
    {
        BYTE = 5120,   ///< int8
        UBYTE = 5121,  ///< uint8
        SHORT = 5122,  ///< int16
        USHORT = 5123, ///< uint16
        INT = 5124,    ///< int32
        UINT = 5125,   ///< uint32
        FLOAT = 5126,
        DOUBLE = 5130,
        HFLOAT = 5131, ///< half precision; memory images store it as float
    };
};
using PixelType = PixelTypes::Type;

/// Whether the code is one of the pixel types above.
bool isValidPixelType(int code);
/// Bytes of one element in memory (4 for HFLOAT, which memory holds as float); 0 for an unknown code.
size_t pixelTypeSize(int code);
/// "int8", "uint8", ..., "float", "double", "half"; "unknown" otherwise.
std::string pixelTypeString(int code);
bool isIntegerPixelType(int code);
bool isSignedPixelType(int code);

namespace Utils {

/// The pixel type of a C++ element type.
template <typename T>
constexpr PixelType imageTypeId()
{
    if constexpr (std::is_same_v<T, int8_t>)
        return PixelTypes::BYTE;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return PixelTypes::UBYTE;
    else if constexpr (std::is_same_v<T, int16_t>)
        return PixelTypes::SHORT;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return PixelTypes::USHORT;
    else if constexpr (std::is_same_v<T, int32_t>)
        return PixelTypes::INT;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return PixelTypes::UINT;
    else if constexpr (std::is_same_v<T, float>)
        return PixelTypes::FLOAT;
    else if constexpr (std::is_same_v<T, double>)
        return PixelTypes::DOUBLE;
    else
        static_assert(sizeof(T) == 0, "not a pixel type");
}

/// The OpenGL code of a C++ element type, as an integer.
template <typename T>
constexpr int pixelTypeId()
{
    return static_cast<int>(imageTypeId<T>());
}

/// Calls f with a std::type_identity<T> of the memory element type of the pixel type (float for HFLOAT)
/// and returns its result. An unknown code calls onUnknown() instead.
template <typename F, typename G>
decltype(auto) dispatchPixelType(int code, F&& f, G&& onUnknown)
{
    switch (code)
    {
        using enum PixelTypes::Type;
    case BYTE: return f(std::type_identity<int8_t>{});
    case UBYTE: return f(std::type_identity<uint8_t>{});
    case SHORT: return f(std::type_identity<int16_t>{});
    case USHORT: return f(std::type_identity<uint16_t>{});
    case INT: return f(std::type_identity<int32_t>{});
    case UINT: return f(std::type_identity<uint32_t>{});
    case FLOAT:
    case HFLOAT: return f(std::type_identity<float>{});
    case DOUBLE: return f(std::type_identity<double>{});
    default: return onUnknown();
    }
}

} // namespace Utils
} // namespace Ravelith
