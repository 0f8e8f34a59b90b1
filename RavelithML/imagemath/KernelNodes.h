#pragma once

#include <RavelithML/imagemath/ExprTraits.h>
#include <RavelithML/imagemath/ImgOps.h>
#include <RavelithML/imagemath/StoreRule.h>

#include <Ravelith/Image/ExprKernels.h>

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

/// The form of a tree that the CPU kernels evaluate. Every expression node has a kernel counterpart holding
/// only what evaluation needs: its operands, its functor and its channel bookkeeping, no descriptor or GPU
/// face and no virtual function. A tree's kernel form is made by its kernel(leafMap) member; image leaves
/// become one of three leaves over memory (see LeafForm). Every kernel node offers eval at a position,
/// checkShape against a destination, forEachLeaf over its leaves, its value_type and `pure` (no custom
/// function below it, so that evaluating a branch that is not taken is harmless) and `byIndex` (its values
/// depend on a position only through the element index p and the channel, not through x, y and z).
namespace Ravelith::ImageMath::internal {

/// A block view: offset and size in block axis order, for each block axis the image axis it runs along
/// (axisMap) and for each image axis the block axis that feeds it (inverseMap).
struct BlockGeometry
{
    std::array<int, 3> offset = {0, 0, 0};
    std::array<int, 3> size = {0, 0, 0};
    std::array<int, 3> axisMap = {0, 1, 2};
    std::array<int, 3> inverseMap = {0, 1, 2};

    /// The view of `size` pixels at `offset`: the axes of size other than 1 come first, so that slabs and
    /// lines become images whose first axes carry their extent.
    static BlockGeometry make(const Eigen::Vector3i& offset, const Eigen::Vector3i& size)
    {
        // Indexed by which axes have size 1 (bit 0: x, bit 1: y, bit 2: z).
        static constexpr std::array<std::array<int, 3>, 8> maps = {{
            {0, 1, 2}, // none
            {1, 2, 0}, // x: a slab in y and z
            {0, 2, 1}, // y: a slab in x and z
            {2, 0, 1}, // x and y: a line along z
            {0, 1, 2}, // z: a slab in x and y
            {1, 2, 0}, // x and z: a line along y
            {0, 1, 2}, // y and z: a line along x
            {0, 1, 2}, // all
        }};
        const int ones = (size[0] == 1 ? 1 : 0) | (size[1] == 1 ? 2 : 0) | (size[2] == 1 ? 4 : 0);
        BlockGeometry g;
        g.axisMap = maps[std::size_t(ones)];
        for (int b = 0; b < 3; ++b)
        {
            g.offset[std::size_t(b)] = offset[g.axisMap[std::size_t(b)]];
            g.size[std::size_t(b)] = size[g.axisMap[std::size_t(b)]];
            g.inverseMap[std::size_t(g.axisMap[std::size_t(b)])] = b;
        }
        return g;
    }
};

template <typename Op, typename V>
using ChannelFoldType = decltype(Op::foldFirst(std::declval<V>()));

template <typename... E>
struct CommonOfAll;
template <typename E>
struct CommonOfAll<E>
{
    using type = ValueType<E>;
};
template <typename E, typename... Rest>
struct CommonOfAll<E, Rest...>
{
    using type = typename CommonValue<ValueType<E>, typename CommonOfAll<Rest...>::type>::type;
};

} // namespace Ravelith::ImageMath::internal

namespace Ravelith::ImageMath::internal::kernel {

/// How a block leaf reads: its geometry, and whether positions outside the image give the border colour
/// (else the nearest edge element).
struct BlockView
{
    BlockGeometry geometry;
    bool border = false;
    std::array<float, 4> borderColor = {0.f, 0.f, 0.f, 0.f};
};

/// True when two kernel trees of one type compute the same value at every position: leaves that read the same
/// elements the same way, bitwise equal constants, the same built-in arithmetic of such operands. False where that
/// is not known (any other node).
template <typename E>
bool sameValues(const E& a, const E& b)
{
    if constexpr (requires { a.sameValues(b); })
        return a.sameValues(b);
    else
        return false;
}

/// The same bits, for constants.
template <typename T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

/// What kernel leaves share: no custom function, and visitors apply to the leaf itself. A leaf reads by
/// index only where it says so.
template <typename Leaf>
class KernelLeaf
{
public:
    static constexpr bool pure = true;
    static constexpr bool byIndex = false;

    template <typename F>
    void forEachLeaf(F&& f) const
    {
        f(static_cast<const Leaf&>(*this));
    }
};

/// The pixel grid and the read rules of a leaf over typed memory.
struct Grid
{
    int width = 0;
    int height = 0;
    int slices = 0;
    int channels = 0;
    double readScale = 1.0; ///< real = stored / readScale - readShift
    double readShift = 0.0;

    /// Element index of a block read, or -1 when it falls on the border colour.
    template <typename P>
    std::int64_t blockIndex(const BlockView& view, const P& p) const
    {
        const BlockGeometry& g = view.geometry;
        const std::int64_t u[3] = {std::int64_t(p.x) + g.offset[0], std::int64_t(p.y) + g.offset[1],
                                   std::int64_t(p.z) + g.offset[2]};
        std::int64_t i[3] = {u[g.inverseMap[0]], u[g.inverseMap[1]], u[g.inverseMap[2]]};
        const int n[3] = {width, height, slices};
        for (int a = 0; a < 3; ++a)
        {
            if (i[a] < 0 || i[a] >= n[a])
            {
                if (view.border)
                    return -1;
                i[a] = std::clamp<std::int64_t>(i[a], 0, n[a] - 1);
            }
        }
        return ((i[2] * height + i[1]) * width + i[0]) * channels + p.c;
    }

    /// The value of element p: a plain leaf reads the pixel's own element (at the channel its parent asks
    /// for), a block leaf goes through its view (the border colour is used unmapped). Mapped reads give real
    /// values, the others stored ones.
    template <bool Mapped, bool B, typename T, typename P>
    double read(const T* data, const BlockView& view, const P& p) const
    {
        std::int64_t i;
        if constexpr (B)
        {
            i = blockIndex(view, p);
            if (i < 0)
                return p.c < 4 ? static_cast<double>(view.borderColor[std::size_t(p.c)]) : 0.0;
        }
        else
            i = elementIndex(p, channels);
        if constexpr (Mapped)
            return static_cast<double>(data[i]) / readScale - readShift;
        else
            return static_cast<double>(data[i]);
    }

    bool operator==(const Grid&) const = default;

    template <bool B>
    void checkShape(const BlockView& view, const ShapeRequest& r) const
    {
        if constexpr (B)
            checkSize(r, view.geometry.size[0], view.geometry.size[1], view.geometry.size[2], "a block leaf");
        else
            checkImageSize(r, width, height, slices, "an image leaf");
        checkChannels(r, channels, "an image leaf");
    }
};

/// Leaf over typed memory of element type T: Mapped reads through the intensity mapping (typed leaves), the
/// others read stored values (plain leaves, used when the mapping is the identity or the leaf is raw).
template <typename T, bool B, bool Mapped>
class TypedLeaf : public KernelLeaf<TypedLeaf<T, B, Mapped>>
{
public:
    using value_type = double;
    static constexpr bool byIndex = !B;

    TypedLeaf(const T* data, const Grid& grid, const BlockView& view) : m_data(data), m_grid(grid), m_view(view) {}

    template <typename P>
    double eval(const P& p) const
    {
        return m_grid.template read<Mapped, B>(m_data, m_view, p);
    }
    void checkShape(const ShapeRequest& r) const { m_grid.template checkShape<B>(m_view, r); }
    int channels() const { return m_grid.channels; }
    bool sameValues(const TypedLeaf& other) const
        requires(!B)
    {
        return m_data == other.m_data && m_grid == other.m_grid;
    }

    /// Asks for the elements of the kReductionLanes pixels from pixel on, ahead of their reads (readAhead).
    void readAhead(std::int64_t pixel) const
        requires(!B)
    {
        const std::int64_t C = m_grid.channels;
        internal::readAhead(m_data + pixel * C, std::int64_t(sizeof(T)) * kReductionLanes * C);
    }

    /// The stored element at p itself, of a leaf whose value is the stored element (unmapped, no block view).
    template <typename P>
    T element(const P& p) const
        requires(!B && !Mapped)
    {
        return m_data[elementIndex(p, m_grid.channels)];
    }

private:
    const T* m_data;
    Grid m_grid;
    BlockView m_view;
};

/// Leaf that reads memory of any pixel type and intensity mapping: before a row of the destination is
/// evaluated, the elements the row reads are converted into doubles by one typed loop compiled once in the
/// platform, and the tree reads them from there. One kernel thus serves trees over any mix of pixel types.
/// Each thread evaluates its own copy of the tree, so the row buffer is the thread's own.
template <bool B>
class RowLeaf : public KernelLeaf<RowLeaf<B>>
{
public:
    using value_type = double;

    RowLeaf(const void* data, int code, const Grid& grid, const ReadMap& map, const BlockView& view)
        : m_data(data)
        , m_code(code)
        , m_grid(grid)
        , m_map(map)
        , m_view(view)
    {
    }

    /// The code of the element type the memory holds, and how it is read.
    int elementCode() const { return m_code; }
    int channels() const { return m_grid.channels; }
    const ReadMap& readMap() const { return m_map; }

    /// Converts the elements the segment reads.
    void loadRow(const RowSegment& r) const
    {
        const int C = m_grid.channels;
        const std::int64_t pixels = r.x1 - r.x0;
        m_x0 = r.x0;
        m_row.resize(static_cast<std::size_t>(pixels * C));
        if constexpr (!B)
            loadElements(m_data, m_code, (r.p0 + r.x0) * C, pixels * C, m_map, m_row.data());
        else
        {
            m_index.resize(static_cast<std::size_t>(pixels));
            for (int x = r.x0; x < r.x1; ++x)
                m_index[std::size_t(x - r.x0)] = m_grid.blockIndex(m_view, Pos{x, r.y, r.z, r.p0 + x, 0});
            gatherPixels(m_data, m_code, m_index.data(), pixels, C, m_view.borderColor.data(), m_map, m_row.data());
        }
    }

    template <typename P>
    double eval(const P& p) const
    {
        if constexpr (std::is_same_v<P, UnitPos>)
            return m_row[std::size_t(p.x - m_x0)];
        else
            return m_row[std::size_t(std::int64_t(p.x - m_x0) * m_grid.channels + p.c)];
    }
    void checkShape(const ShapeRequest& r) const { m_grid.template checkShape<B>(m_view, r); }
    bool sameValues(const RowLeaf& other) const
        requires(!B)
    {
        return m_data == other.m_data && m_code == other.m_code && m_grid == other.m_grid &&
               sameBits(m_map.scale, other.m_map.scale) && sameBits(m_map.shift, other.m_map.shift) &&
               m_map.raw == other.m_map.raw;
    }

private:
    const void* m_data;
    int m_code;
    Grid m_grid;
    ReadMap m_map;
    BlockView m_view;
    mutable int m_x0 = 0;
    mutable std::vector<double> m_row;
    mutable std::vector<std::int64_t> m_index;
};

/// A constant.
template <typename T>
class Constant : public KernelLeaf<Constant<T>>
{
public:
    using value_type = T;
    static constexpr bool byIndex = true;

    explicit Constant(T value) : m_value(value) {}

    template <typename P>
    T eval(const P&) const
    {
        return m_value;
    }
    void checkShape(const ShapeRequest&) const {}
    T value() const { return m_value; }
    bool sameValues(const Constant& other) const { return sameBits(m_value, other.m_value); }

private:
    T m_value;
};

/// One constant per channel.
template <typename T, int N>
class ChannelConstants : public KernelLeaf<ChannelConstants<T, N>>
{
public:
    using value_type = T;
    static constexpr bool byIndex = true;

    explicit ChannelConstants(const Eigen::Matrix<T, N, 1>& values) : m_values(values) {}

    template <typename P>
    T eval(const P& p) const
    {
        return m_values[p.c];
    }
    void checkShape(const ShapeRequest& r) const
    {
        checkChannels(r, static_cast<int>(m_values.size()), "a channel-wise constant");
    }
    const Eigen::Matrix<T, N, 1>& values() const { return m_values; }
    bool sameValues(const ChannelConstants& other) const
    {
        return m_values.size() == other.m_values.size() &&
               std::memcmp(m_values.data(), other.m_values.data(), std::size_t(m_values.size()) * sizeof(T)) == 0;
    }

private:
    Eigen::Matrix<T, N, 1> m_values;
};

/// Pixel coordinates: an affine map of the pixel index per channel (channels above 2 read 1).
class CoordinateLeaf : public KernelLeaf<CoordinateLeaf>
{
public:
    using value_type = double;

    CoordinateLeaf(const Eigen::Matrix<double, 3, 4>& affine, int width, int height, int slices)
        : m_affine(affine)
        , m_width(width)
        , m_height(height)
        , m_slices(slices)
    {
    }

    template <typename P>
    double eval(const P& p) const
    {
        if (p.c > 2 || p.c < 0)
            return 1.0;
        return m_affine(p.c, 0) * p.x + m_affine(p.c, 1) * p.y + m_affine(p.c, 2) * p.z + m_affine(p.c, 3);
    }
    void checkShape(const ShapeRequest& r) const
    {
        checkSize(r, m_width, m_height, m_slices, "a coordinates leaf");
        if (r.exactChannels)
            checkChannels(r, 3, "a coordinates leaf");
    }

private:
    Eigen::Matrix<double, 3, 4> m_affine;
    int m_width;
    int m_height;
    int m_slices;
};

/// What nodes of one operand share: the operand, and visitors pass through to its leaves.
template <typename E>
class OneOperand
{
public:
    static constexpr bool byIndex = E::byIndex;

    explicit OneOperand(const E& operand) : m_operand(operand) {}

    template <typename F>
    void forEachLeaf(F&& f) const
    {
        m_operand.forEachLeaf(f);
    }
    const E& operand() const { return m_operand; }

protected:
    E m_operand;
};

/// What nodes of two operands share: the operands, checked against the same shape, and visitors pass
/// through to the leaves of both.
template <typename L, typename R>
class TwoOperands
{
public:
    static constexpr bool pure = L::pure && R::pure;
    static constexpr bool byIndex = L::byIndex && R::byIndex;

    TwoOperands(const L& lhs, const R& rhs) : m_lhs(lhs), m_rhs(rhs) {}

    void checkShape(const ShapeRequest& r) const
    {
        m_lhs.checkShape(r);
        m_rhs.checkShape(r);
    }
    template <typename F>
    void forEachLeaf(F&& f) const
    {
        m_lhs.forEachLeaf(f);
        m_rhs.forEachLeaf(f);
    }
    const L& lhs() const { return m_lhs; }
    const R& rhs() const { return m_rhs; }

protected:
    L m_lhs;
    R m_rhs;
};

/// The built-in arithmetic of two operands, whose functors hold nothing.
template <typename Op>
inline constexpr bool isArithmetic = std::is_same_v<Op, ImgOps::add> || std::is_same_v<Op, ImgOps::minus> ||
                                     std::is_same_v<Op, ImgOps::mult> || std::is_same_v<Op, ImgOps::divide> ||
                                     std::is_same_v<Op, ImgOps::divideIfNotZero> || std::is_same_v<Op, ImgOps::min> ||
                                     std::is_same_v<Op, ImgOps::max>;

template <typename Op, typename L, typename R>
class Binary : public TwoOperands<L, R>
{
public:
    using value_type = BinaryValueType<Op, L, R>;

    Binary(const L& lhs, const R& rhs, const Op& op) : TwoOperands<L, R>(lhs, rhs), m_op(op) {}

    template <typename P>
    auto eval(const P& p) const
    {
        return m_op(this->m_lhs.eval(p), this->m_rhs.eval(p));
    }
    bool sameValues(const Binary& other) const
        requires isArithmetic<Op>
    {
        return kernel::sameValues(this->m_lhs, other.m_lhs) && kernel::sameValues(this->m_rhs, other.m_rhs);
    }

private:
    Op m_op;
};

/// The square of the operand, evaluated once: the form of a product of two operands of the same values
/// ((x - m) * (x - m)), with its bits.
template <typename E>
class Square : public OneOperand<E>
{
public:
    using value_type = BinaryValueType<ImgOps::mult, E, E>;
    static constexpr bool pure = E::pure;

    explicit Square(const E& operand) : OneOperand<E>(operand) {}

    template <typename P>
    auto eval(const P& p) const
    {
        const auto a = this->m_operand.eval(p);
        return a * a;
    }
    void checkShape(const ShapeRequest& r) const { this->m_operand.checkShape(r); }
};

template <typename Op, typename E>
class Unary : public OneOperand<E>
{
public:
    using value_type = UnaryValueType<Op, E>;
    static constexpr bool pure = E::pure && ImgOps::isBuiltIn<Op>;

    Unary(const E& operand, const Op& op) : OneOperand<E>(operand), m_op(op) {}

    template <typename P>
    auto eval(const P& p) const
    {
        return m_op(this->m_operand.eval(p));
    }
    void checkShape(const ShapeRequest& r) const { this->m_operand.checkShape(r); }

private:
    Op m_op;
};

/// lhs where the condition, taken at channel 0 of the pixel, is not 0; else rhs. Branches without custom
/// functions are both evaluated and one is picked, which lets the compiler vectorise the loop; a custom
/// function is only called for the branch that is taken.
template <typename C, typename L, typename R>
class Select
{
public:
    using value_type = typename CommonValue<ValueType<L>, ValueType<R>>::type;
    static constexpr bool pure = C::pure && L::pure && R::pure;
    static constexpr bool byIndex = C::byIndex && L::byIndex && R::byIndex;

    Select(const C& condition, const L& lhs, const R& rhs) : m_condition(condition), m_lhs(lhs), m_rhs(rhs)
    {
        m_condition.forEachLeaf([this](const auto& leaf) {
            if constexpr (requires { leaf.channels(); })
                m_oneChannelCondition = m_oneChannelCondition && leaf.channels() == 1;
        });
    }

    template <typename P>
    value_type eval(const P& p) const
    {
        // The condition is taken at channel 0. In a loop over one-value positions a condition over one-channel
        // images reads the position's own element, which keeps the reads contiguous.
        const auto c = evalCondition(p);
        if constexpr (L::pure && R::pure)
            return ImgOps::blend(c != decltype(c)(0), static_cast<value_type>(m_lhs.eval(p)),
                                 static_cast<value_type>(m_rhs.eval(p)));
        else
            return c != decltype(c)(0) ? static_cast<value_type>(m_lhs.eval(p))
                                       : static_cast<value_type>(m_rhs.eval(p));
    }
    void checkShape(const ShapeRequest& r) const
    {
        m_condition.checkShape(r.withChannels(1, false));
        m_lhs.checkShape(r);
        m_rhs.checkShape(r);
    }
    template <typename F>
    void forEachLeaf(F&& f) const
    {
        m_condition.forEachLeaf(f);
        m_lhs.forEachLeaf(f);
        m_rhs.forEachLeaf(f);
    }

private:
    template <typename P>
    auto evalCondition(const P& p) const
    {
        if constexpr (std::is_same_v<P, UnitPos>)
            if (m_oneChannelCondition)
                return m_condition.eval(p);
        return m_condition.eval(p.withChannel(0));
    }

    C m_condition;
    L m_lhs;
    R m_rhs;
    bool m_oneChannelCondition = true;
};

/// The operand converted to T by the cast rule.
template <typename E, typename T>
class Cast : public OneOperand<E>
{
public:
    using value_type = T;
    static constexpr bool pure = E::pure;

    explicit Cast(const E& operand) : OneOperand<E>(operand) {}

    template <typename P>
    T eval(const P& p) const
    {
        return StoreRule::cast<T>(this->m_operand.eval(p));
    }
    void checkShape(const ShapeRequest& r) const { this->m_operand.checkShape(r); }

private:
};

/// True when the cast rule converts every value of the integer element type T to the integer type I unchanged
/// (through I's intermediate integer too), so that an element cast to I compares like the element itself.
template <typename T, typename I>
constexpr bool castKeepsEveryValue()
{
    if constexpr (!std::is_integral_v<T> || std::is_same_v<T, bool> || !std::is_integral_v<I> ||
                  std::is_same_v<I, bool>)
        return false;
    else
    {
        using ImgOps::detail::promote;
        using M = StoreRule::Intermediate<I>;
        using T_ = std::numeric_limits<T>;
        return std::cmp_greater_equal(promote(T_::min()), promote(std::numeric_limits<I>::min())) &&
               std::cmp_less_equal(promote(T_::max()), promote(std::numeric_limits<I>::max())) &&
               std::cmp_greater_equal(promote(T_::min()), std::numeric_limits<M>::min()) &&
               std::cmp_less_equal(promote(T_::max()), std::numeric_limits<M>::max());
    }
}

/// An equality test (equal or notEqual) of an integer constant with an element of an image read as it is
/// stored and cast to an integer type that holds every value of the element type: this is the same test as
/// the constant against the element itself.
template <typename Op, typename A, typename T, typename I>
inline constexpr bool isElementEquality = (std::is_same_v<Op, ImgOps::equal> || std::is_same_v<Op, ImgOps::notEqual>) &&
                                          std::is_integral_v<A> && !std::is_same_v<A, bool> &&
                                          castKeepsEveryValue<T, I>();

/// Op of an integer constant and an element cast to a type that keeps its value, compared at the element's
/// own width: the constant is converted to the element type once, and a constant that no element can hold
/// matches no element. A byte label map is thus compared byte by byte, without widening every element.
/// ConstantFirst tells the operands' order (L is the constant then, else R).
template <typename Op, typename L, typename R, bool ConstantFirst>
class ElementEquality : public TwoOperands<L, R>
{
    using ConstantNode = std::conditional_t<ConstantFirst, L, R>;
    using CastNode = std::conditional_t<ConstantFirst, R, L>;
    using Element = std::remove_cvref_t<decltype(std::declval<const CastNode&>().operand().element(UnitPos{}))>;

public:
    using value_type = BinaryValueType<Op, L, R>;

    ElementEquality(const L& lhs, const R& rhs, const Op& op) : TwoOperands<L, R>(lhs, rhs), m_op(op)
    {
        using ImgOps::detail::promote;
        const auto c = promote(constant().value());
        m_possible = std::cmp_greater_equal(c, promote(std::numeric_limits<Element>::min())) &&
                     std::cmp_less_equal(c, promote(std::numeric_limits<Element>::max()));
        m_element = m_possible ? static_cast<Element>(c) : Element{};
    }

    template <typename P>
    bool eval(const P& p) const
    {
        const bool same = m_possible & (cast().operand().element(p) == m_element);
        return m_op(same, true);
    }

private:
    const ConstantNode& constant() const
    {
        if constexpr (ConstantFirst)
            return this->m_lhs;
        else
            return this->m_rhs;
    }
    const CastNode& cast() const
    {
        if constexpr (ConstantFirst)
            return this->m_rhs;
        else
            return this->m_lhs;
    }

    Op m_op;
    Element m_element{};
    bool m_possible = false;
};

template <typename Op, typename A, typename T, typename I>
    requires isElementEquality<Op, A, T, I>
class Binary<Op, Constant<A>, Cast<TypedLeaf<T, false, false>, I>>
    : public ElementEquality<Op, Constant<A>, Cast<TypedLeaf<T, false, false>, I>, true>
{
public:
    using ElementEquality<Op, Constant<A>, Cast<TypedLeaf<T, false, false>, I>, true>::ElementEquality;
};

template <typename Op, typename A, typename T, typename I>
    requires isElementEquality<Op, A, T, I>
class Binary<Op, Cast<TypedLeaf<T, false, false>, I>, Constant<A>>
    : public ElementEquality<Op, Cast<TypedLeaf<T, false, false>, I>, Constant<A>, false>
{
public:
    using ElementEquality<Op, Cast<TypedLeaf<T, false, false>, I>, Constant<A>, false>::ElementEquality;
};

/// Output channel k is channel list[k] of the operand (a broadcast lists channel 0 n times).
template <typename E>
class Swizzle : public OneOperand<E>
{
public:
    using value_type = ValueType<E>;
    static constexpr bool pure = E::pure;

    /// what names the node in shape errors; needed is the operand's channel count asked for (at least).
    Swizzle(const E& operand, std::vector<unsigned long> list, int needed, const char* what)
        : OneOperand<E>(operand)
        , m_list(std::move(list))
        , m_needed(needed)
        , m_what(what)
    {
    }

    template <typename P>
    auto eval(const P& p) const
    {
        return this->m_operand.eval(p.withChannel(static_cast<int>(m_list[std::size_t(p.c)])));
    }
    void checkShape(const ShapeRequest& r) const
    {
        checkChannels(r, static_cast<int>(m_list.size()), m_what);
        this->m_operand.checkShape(r.withChannels(m_needed, false));
    }

private:
    std::vector<unsigned long> m_list;
    int m_needed;
    const char* m_what;
};

/// Channel 0 of the operand repeated to n channels, the operand evaluated once per pixel: its value is kept
/// for the pixel last asked for and handed to the pixel's other channels. Each thread evaluates its own copy
/// of the tree, so the kept value is the thread's own; a copy starts with nothing kept.
template <typename E>
class Broadcast : public OneOperand<E>
{
public:
    using value_type = ValueType<E>;
    static constexpr bool pure = E::pure;

    Broadcast(const E& operand, int n) : OneOperand<E>(operand), m_n(n) {}
    Broadcast(const Broadcast& other) : OneOperand<E>(other), m_n(other.m_n) {}
    Broadcast& operator=(const Broadcast& other)
    {
        OneOperand<E>::operator=(other);
        m_n = other.m_n;
        m_pixel = -1;
        return *this;
    }

    template <typename P>
    value_type eval(const P& p) const
    {
        if constexpr (std::is_same_v<P, UnitPos>)
            return this->m_operand.eval(p.withChannel(0));
        else
        {
            if (p.p != m_pixel)
            {
                m_value = this->m_operand.eval(p.withChannel(0));
                m_pixel = p.p;
            }
            return m_value;
        }
    }
    void checkShape(const ShapeRequest& r) const
    {
        checkChannels(r, m_n, "a channel broadcast");
        this->m_operand.checkShape(r.withChannels(1, false));
    }

private:
    int m_n;
    mutable std::int64_t m_pixel = -1;
    mutable value_type m_value{};
};

/// The operands stacked as channels, in order.
template <typename... E>
class Combine
{
public:
    using value_type = typename CommonOfAll<E...>::type;
    static constexpr bool pure = (E::pure && ...);
    static constexpr bool byIndex = (E::byIndex && ...);

    Combine(const std::tuple<E...>& operands, const std::vector<int>& counts) : m_operands(operands), m_counts(counts)
    {
        for (int j = 0; j < static_cast<int>(m_counts.size()); ++j)
            for (int c = 0; c < m_counts[std::size_t(j)]; ++c)
            {
                m_operandOf.push_back(j);
                m_channelIn.push_back(c);
            }
    }

    template <typename P>
    value_type eval(const P& p) const
    {
        return evalIn(p.withChannel(m_channelIn[std::size_t(p.c)]), m_operandOf[std::size_t(p.c)],
                      std::index_sequence_for<E...>{});
    }
    void checkShape(const ShapeRequest& r) const
    {
        checkChannels(r, static_cast<int>(m_operandOf.size()), "a channel stacking");
        checkAll(r, std::index_sequence_for<E...>{});
    }
    template <typename F>
    void forEachLeaf(F&& f) const
    {
        std::apply([&](const auto&... op) { (op.forEachLeaf(f), ...); }, m_operands);
    }

private:
    template <std::size_t... I>
    value_type evalIn(const Pos& q, int j, std::index_sequence<I...>) const
    {
        value_type result{};
        (void)((j == static_cast<int>(I) ? (result = static_cast<value_type>(std::get<I>(m_operands).eval(q)), true)
                                         : false) ||
               ...);
        return result;
    }
    template <std::size_t... I>
    void checkAll(const ShapeRequest& r, std::index_sequence<I...>) const
    {
        (std::get<I>(m_operands).checkShape(r.withChannels(m_counts[I], true)), ...);
    }

    std::tuple<E...> m_operands;
    std::vector<int> m_counts;
    std::vector<int> m_operandOf;
    std::vector<int> m_channelIn;
};

/// Op folded over the operand's channels at the pixel, the same value in every channel.
template <typename Op, typename E>
class ChannelFold : public OneOperand<E>
{
public:
    using value_type = ChannelFoldType<Op, ValueType<E>>;
    static constexpr bool pure = E::pure;

    ChannelFold(const E& operand, int channels) : OneOperand<E>(operand), m_channels(channels) {}

    template <typename P>
    value_type eval(const P& p) const
    {
        value_type acc = Op::foldFirst(this->m_operand.eval(p.withChannel(0)));
        for (int c = 1; c < m_channels; ++c)
            acc = Op::foldNext(acc, this->m_operand.eval(p.withChannel(c)));
        return Op::foldFinish(acc);
    }
    /// The fold does not depend on the channel asked for: it serves any number of channels, like a constant
    /// (a mask from a channel reduction applies alike to every channel of an image).
    void checkShape(const ShapeRequest& r) const { this->m_operand.checkShape(r.withChannels(m_channels, true)); }

private:
    int m_channels;
};

template <typename L>
inline constexpr bool isRowLeaf = false;
template <bool B>
inline constexpr bool isRowLeaf<RowLeaf<B>> = true;

} // namespace Ravelith::ImageMath::internal::kernel
