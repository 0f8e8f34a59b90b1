#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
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

/// A pixel type code with its element type in memory, as an entry of a PixelTypeTable.
template <PixelType Code, typename T>
struct PixelTypeEntry
{
    static constexpr PixelType code = Code;
    using type = T;
};

/// A list of pixel types, each a code with the element type that holds it in memory. The element types are applied to
/// a template as a whole (apply<::testing::Types>), visited one by one (forEach) or taken by position (At<i>); a code
/// is found by element type (codeOf<T>) and a code is dispatched to its element type (dispatch).
template <typename... Entries>
struct PixelTypeTable
{
    static constexpr size_t size = sizeof...(Entries);

    /// The template instantiated with the element types.
    template <template <typename...> class Template>
    using apply = Template<typename Entries::type...>;

    /// The element type at a position.
    template <size_t I>
    using At = std::tuple_element_t<I, std::tuple<typename Entries::type...>>;

    /// The codes in list order.
    static constexpr std::array<PixelType, size> codes{Entries::code...};

    template <typename T>
    static constexpr bool contains = (std::is_same_v<T, typename Entries::type> || ...);

    /// Calls f(std::type_identity<T>{}) for every element type T in list order.
    template <typename F>
    static constexpr void forEach(F&& f)
    {
        (f(std::type_identity<typename Entries::type>{}), ...);
    }

    template <typename T>
    static constexpr PixelType codeOf()
    {
        static_assert(contains<T>, "not a pixel type");
        PixelType code{};
        (void)((std::is_same_v<T, typename Entries::type> ? (code = Entries::code, true) : false) || ...);
        return code;
    }

    /// Returns f(std::type_identity<T>{}) for the element type T of the code; onUnknown() for a code not in the list.
    template <typename F, typename G>
    static decltype(auto) dispatch(int code, F&& f, G&& onUnknown)
    {
        return dispatchFrom<Entries...>(code, f, onUnknown);
    }

private:
    template <typename First, typename... Rest, typename F, typename G>
    static decltype(auto) dispatchFrom(int code, F& f, G& onUnknown)
    {
        if (code == First::code)
            return f(std::type_identity<typename First::type>{});
        if constexpr (sizeof...(Rest) == 0)
            return onUnknown();
        else
            return dispatchFrom<Rest...>(code, f, onUnknown);
    }
};

/// The pixel types of memory images in the order of their codes: the one list that everything going over pixel types
/// takes its own from. HFLOAT has no entry: memory holds it as float.
using PixelTypeList =
    PixelTypeTable<PixelTypeEntry<PixelTypes::BYTE, int8_t>, PixelTypeEntry<PixelTypes::UBYTE, uint8_t>,
                   PixelTypeEntry<PixelTypes::SHORT, int16_t>, PixelTypeEntry<PixelTypes::USHORT, uint16_t>,
                   PixelTypeEntry<PixelTypes::INT, int32_t>, PixelTypeEntry<PixelTypes::UINT, uint32_t>,
                   PixelTypeEntry<PixelTypes::FLOAT, float>, PixelTypeEntry<PixelTypes::DOUBLE, double>>;

/// Explicit instantiations of a class template for every element type of PixelTypeList: declarations with
/// `extern template class`, definitions with `template class` as the first argument.
#define RAVELITH_INSTANTIATE_FOR_PIXEL_TYPES(kind, Template)                                                           \
    static_assert(::Ravelith::PixelTypeList::size == 8, "every pixel type is instantiated below");                     \
    kind Template<::Ravelith::PixelTypeList::At<0>>;                                                                   \
    kind Template<::Ravelith::PixelTypeList::At<1>>;                                                                   \
    kind Template<::Ravelith::PixelTypeList::At<2>>;                                                                   \
    kind Template<::Ravelith::PixelTypeList::At<3>>;                                                                   \
    kind Template<::Ravelith::PixelTypeList::At<4>>;                                                                   \
    kind Template<::Ravelith::PixelTypeList::At<5>>;                                                                   \
    kind Template<::Ravelith::PixelTypeList::At<6>>;                                                                   \
    kind Template<::Ravelith::PixelTypeList::At<7>>

namespace Utils {

/// The pixel type of a C++ element type.
template <typename T>
constexpr PixelType imageTypeId()
{
    return PixelTypeList::codeOf<T>();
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
    return PixelTypeList::dispatch(code == PixelTypes::HFLOAT ? PixelTypes::FLOAT : code, f, onUnknown);
}

} // namespace Utils
} // namespace Ravelith
