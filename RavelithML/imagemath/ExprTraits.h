#pragma once

#include <Ravelith/Image/ExprInterface.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace Ravelith {
class SharedImage;
class SharedImageSet;
template <typename T>
class TypedImage;
} // namespace Ravelith

namespace Ravelith::ImageMath {

/// Raised when an expression does not fit its destination (size, channels, image count) or cannot read its
/// images; nothing is read or written past a buffer.
class ExprError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

template <typename D>
class ExprBaseTpl;
template <typename T>
class Scalar;
template <typename T, int N>
class ChannelWiseScalar;
template <typename S, typename T = void, bool B = false>
class Array;
template <typename S>
class Coordinates;

namespace internal {

template <typename Op, typename L, typename R>
class BinaryOpTpl;
template <typename Op, typename E>
class UnaryOpTpl;
template <typename C, typename L, typename R>
class SelectTpl;
template <typename E, typename T>
class CastWrapperTpl;
template <typename E>
class ChannelSwizzleViewTpl;
template <typename E>
class BroadcastChannelsTpl;
template <typename... E>
class CombineChannelsTpl;
template <typename Op, typename E>
class ChannelReductionTpl;
template <typename E>
class DeviceStrategyWrapperTpl;

/// Where one element is evaluated: pixel (x, y, z), its linear index p = (z * H + y) * W + x, and the channel
/// the parent asks for.
struct Pos
{
    int x;
    int y;
    int z;
    std::int64_t p;
    int c;

    Pos withChannel(int channel) const { return {x, y, z, p, channel}; }
};

/// A position in a one-channel destination, where every plain leaf has one channel (the shape check makes
/// sure): leaves read element p itself, which lets the compiler vectorise the loop.
struct UnitPos
{
    int x;
    int y;
    int z;
    std::int64_t p;
    static constexpr int c = 0;

    Pos withChannel(int channel) const { return {x, y, z, p, channel}; }
};

/// The pixels x0 <= x < x1 of row y of slice z, whose row starts at the linear pixel index p0.
struct RowSegment
{
    int y;
    int z;
    int x0;
    int x1;
    std::int64_t p0;
};

/// The forms of the kernel leaf over an image (see KernelLeaves):
/// - Typed: typed memory read through the image's intensity mapping;
/// - Plain: the same without mapping, for leaves whose mapping is the identity (the fast path, one kernel per
///   element type);
/// - Rows: memory of any pixel type and mapping, each row converted into doubles once before the row is
///   evaluated (one kernel for every combination of pixel types).
enum class LeafForm
{
    Typed,
    Plain,
    Rows,
};

template <typename P>
inline std::int64_t elementIndex(const P& pos, int channels)
{
    if constexpr (std::is_same_v<P, UnitPos>)
        return pos.p;
    else
        return pos.p * channels + pos.c;
}

/// What a destination asks of a node: its pixel grid and a number of channels, either exactly (the channel
/// of an element is the channel the node produces) or at least (channels are picked by index).
struct ShapeRequest
{
    int width;
    int height;
    int slices;
    int channels;
    bool exactChannels;
    /// The grid is a block view's, whose axes of extent 1 come last: an image leaf, read pixel by pixel in
    /// storage order, fits when its extents are the same once its axes of extent 1 are moved last.
    bool blockOrder = false;

    ShapeRequest withChannels(int n, bool exact) const { return {width, height, slices, n, exact, blockOrder}; }
};

/// Throws unless a node that produces `have` channels satisfies the request.
inline void checkChannels(const ShapeRequest& r, int have, const char* what)
{
    if (r.exactChannels ? have != r.channels : have < r.channels)
        throw ExprError(std::string("Image expression: ") + what + " has " + std::to_string(have) + " channels where " +
                        std::to_string(r.channels) + " are needed");
}

/// Throws unless a grid of w x h x s pixels is the requested one.
inline void checkSize(const ShapeRequest& r, int w, int h, int s, const char* what)
{
    if (w != r.width || h != r.height || s != r.slices)
        throw ExprError(std::string("Image expression: ") + what + " of " + std::to_string(w) + "x" +
                        std::to_string(h) + "x" + std::to_string(s) + " pixels does not fit a destination of " +
                        std::to_string(r.width) + "x" + std::to_string(r.height) + "x" + std::to_string(r.slices));
}

/// Throws unless an image read in storage order, w x h x s pixels, fits the request: the same extents, or
/// for a block grid the same extents once axes of extent 1 are moved last.
inline void checkImageSize(const ShapeRequest& r, int w, int h, int s, const char* what)
{
    if (r.blockOrder)
    {
        int e[3] = {w, h, s};
        std::stable_partition(e, e + 3, [](int v) { return v != 1; });
        if (e[0] == r.width && e[1] == r.height && e[2] == r.slices)
            return;
    }
    checkSize(r, w, h, s, what);
}

/// Level of a tree: constants only, single images (or typed images), image sets.
enum class Level : int
{
    Constant = 0,
    Image = 1,
    Set = 2,
};

constexpr Level maxLevel(std::initializer_list<Level> levels)
{
    Level m = Level::Constant;
    for (Level l : levels)
        m = static_cast<int>(l) > static_cast<int>(m) ? l : m;
    return m;
}

inline DeviceStrategy minStrategy(DeviceStrategy a, DeviceStrategy b)
{
    return static_cast<int>(a) < static_cast<int>(b) ? a : b;
}

/// Value type of a node: void when it is only known at run time ("open").
template <typename E>
using ValueType = typename std::remove_cvref_t<E>::value_type;

template <typename E>
inline constexpr bool isOpen = std::is_void_v<ValueType<E>>;

template <typename Op, typename A, typename B>
struct BinaryValue
{
    using type = decltype(std::declval<const Op&>()(std::declval<A>(), std::declval<B>()));
};

template <typename Op, typename L, typename R>
using BinaryValueType =
    typename std::conditional_t<isOpen<L> || isOpen<R>, std::type_identity<void>,
                                BinaryValue<Op, std::conditional_t<isOpen<L>, int, ValueType<L>>,
                                            std::conditional_t<isOpen<R>, int, ValueType<R>>>>::type;

template <typename Op, typename A>
struct UnaryValue
{
    using type = decltype(std::declval<const Op&>()(std::declval<A>()));
};

template <typename Op, typename E>
using UnaryValueType =
    typename std::conditional_t<isOpen<E>, std::type_identity<void>,
                                UnaryValue<Op, std::conditional_t<isOpen<E>, int, ValueType<E>>>>::type;

/// Common value type of two branches; one open branch gives the other's type.
template <typename A, typename B>
struct CommonValue
{
    using type = std::common_type_t<A, B>;
};
template <typename A>
struct CommonValue<A, void>
{
    using type = A;
};
template <typename B>
struct CommonValue<void, B>
{
    using type = B;
};
template <>
struct CommonValue<void, void>
{
    using type = void;
};

} // namespace internal

/// True for expression node types.
template <typename E>
concept Expression = std::is_base_of_v<ExprBaseTpl<std::remove_cvref_t<E>>, std::remove_cvref_t<E>>;

/// An operand of a builder: an expression or an arithmetic value (made into a Scalar).
template <typename X>
concept Operand = Expression<X> || std::is_arithmetic_v<std::remove_cvref_t<X>>;

} // namespace Ravelith::ImageMath
