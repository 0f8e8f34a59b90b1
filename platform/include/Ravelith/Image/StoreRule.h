#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Ravelith {

/// How values become elements of an image of element type T, and how the casts of expressions convert.
///
/// Integer elements: a floating value is rounded half away from zero and converted to a 32-bit signed
/// integer (64-bit for unsigned 32-bit elements); the low bits of that integer are stored, there is no
/// saturation. NaN and values outside the range of the intermediate integer become its minimum (what the
/// x86 conversion instructions give), without undefined behaviour. Float elements are narrowed once;
/// double elements take the value unchanged.
namespace StoreRule {

/// The intermediate integer type of an integer element type.
template <typename T>
using Intermediate = std::conditional_t<std::is_same_v<T, unsigned int>, std::int64_t, std::int32_t>;

/// Converts an integral-valued (already rounded or truncated) floating value to the integer I; NaN and
/// values outside I's range give I's minimum.
template <typename I, typename V>
inline I toIntegerChecked(V r)
{
    static_assert(std::is_floating_point_v<V> && std::is_integral_v<I> && std::is_signed_v<I>);
    // -min is exactly 2^(bits-1), representable in every floating type used here.
    constexpr V lo = static_cast<V>(std::numeric_limits<I>::min());
    if (!(r >= lo && r < -lo))
        return std::numeric_limits<I>::min();
    return static_cast<I>(r);
}

/// v rounded to the nearest integer, halfway cases away from zero: exactly std::round (also for -0, NaN, the
/// infinities and values of 2^52 and more, which are whole already), without a call into the maths library.
/// v - trunc(v) is exact, so comparing it with one half decides exactly; trunc is an instruction on the CPUs
/// the kernels are compiled for and an inline sequence on the others.
template <typename V>
inline V roundHalfAway(V v)
{
    static_assert(std::is_floating_point_v<V>);
    const V t = std::trunc(v);
    return std::fabs(v - t) >= V(0.5) ? t + std::copysign(V(1), v) : t;
}

/// Keeps the low bits of an integer (modular conversion).
template <typename T, typename I>
inline T lowBits(I i)
{
    return static_cast<T>(i);
}

/// Stores value v as an element of type T (T one of the eight element types).
template <typename T, typename V>
inline T store(V v)
{
    if constexpr (std::is_same_v<T, double>)
        return static_cast<double>(v);
    else if constexpr (std::is_same_v<T, float>)
        return static_cast<float>(v);
    else if constexpr (std::is_floating_point_v<V>)
    {
        using I = Intermediate<T>;
        if constexpr (std::is_same_v<V, float>)
            return lowBits<T>(toIntegerChecked<I>(roundHalfAway(v)));
        else
            return lowBits<T>(toIntegerChecked<I>(roundHalfAway(static_cast<double>(v))));
    }
    else
    {
        // Integral values: through the intermediate integer, then the low bits.
        using I = Intermediate<T>;
        return lowBits<T>(static_cast<I>(v));
    }
}

/// What store<T>(static_cast<double>(v)) gives for an integral value v, without the floating value where that
/// changes nothing: when every value of V is exact as a double and a value of the intermediate integer, storing
/// v is keeping its low bits.
template <typename T, typename V>
inline T storeWhole(V v)
{
    static_assert(std::is_integral_v<V>);
    if constexpr (std::is_floating_point_v<T>)
        return store<T>(static_cast<double>(v));
    else if constexpr (std::numeric_limits<V>::digits <= std::numeric_limits<Intermediate<T>>::digits &&
                       std::numeric_limits<V>::digits <= std::numeric_limits<double>::digits)
        return lowBits<T>(static_cast<Intermediate<T>>(v));
    else
        return store<T>(static_cast<double>(v));
}

/// Plain type conversion of an expression cast to T: floating values truncate toward zero (NaN and values
/// outside the intermediate's range give its minimum, then the low bits, as the store), bool is "not 0".
template <typename T, typename V>
inline T cast(V v)
{
    if constexpr (std::is_same_v<T, bool>)
        return v != V(0);
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(v);
    else if constexpr (std::is_floating_point_v<V>)
    {
        using I = Intermediate<T>;
        if constexpr (std::is_same_v<V, float>)
            return lowBits<T>(toIntegerChecked<I>(std::truncf(v)));
        else
            return lowBits<T>(toIntegerChecked<I>(std::trunc(static_cast<double>(v))));
    }
    else
        return static_cast<T>(v);
}

} // namespace StoreRule
} // namespace Ravelith
