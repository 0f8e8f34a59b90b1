/*
 * Answers questions about pixel type codes by dispatching a code to its memory element type and
 * asking the type. Unknown codes give false, 0 or "unknown" rather than an exception.
 */
#include <Ravelith/Image/PixelType.h>

namespace Ravelith {

namespace {

/// The result of a predicate on the memory element type of the code; false for an unknown code.
template <typename Predicate>
bool elementTypeIs(int code, Predicate predicate)
{
    return Utils::dispatchPixelType(code, predicate, [] { return false; });
}

} // namespace

bool isValidPixelType(int code)
{
    return elementTypeIs(code, [](auto) { return true; });
}

size_t pixelTypeSize(int code)
{
    return Utils::dispatchPixelType(
        code, [](auto tag) { return sizeof(typename decltype(tag)::type); }, [] { return size_t(0); });
}

std::string pixelTypeString(int code)
{
    // Tested first, because a half is held as float in memory and the dispatch would name it
    // "float".
    if (code == PixelTypes::HFLOAT)
        return "half";
    return Utils::dispatchPixelType(
        code,
        [](auto tag) -> std::string {
            using T = typename decltype(tag)::type;
            // The width comes from the type: a uint8_t has 1 byte and gives "uint8".
            if constexpr (std::is_integral_v<T>)
                return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
            else
                return std::is_same_v<T, float> ? "float" : "double";
        },
        [] { return std::string("unknown"); });
}

bool isIntegerPixelType(int code)
{
    return elementTypeIs(code, [](auto tag) { return std::is_integral_v<typename decltype(tag)::type>; });
}

// std::is_signed is also true for floating-point types, so float codes count as signed.
bool isSignedPixelType(int code)
{
    return elementTypeIs(code, [](auto tag) { return std::is_signed_v<typename decltype(tag)::type>; });
}

} // namespace Ravelith
