#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace Ravelith::ImageMath::ImgOps {

/// GLSL face of binary pixel operations (binary nodes and channel reductions).
class BinaryImgOpGl
{
public:
    virtual ~BinaryImgOpGl() = default;
    /// The GLSL text of the operation on the operand texts a and b.
    virtual std::string evalString(const std::string& a, const std::string& b) const = 0;
};

/// GLSL face of unary pixel operations.
class UnaryImgOpGl
{
public:
    virtual ~UnaryImgOpGl() = default;
    virtual std::string evalString(const std::string& a) const = 0;
};

/// a where take, else b, with both computed: written with bit masks for doubles, since a plain choice lets the
/// compiler move the computation of a or b behind a jump (which keeps the loop from being vectorised).
template <typename T>
T blend(bool take, T a, T b)
{
    if constexpr (std::is_same_v<T, double>)
    {
        const std::uint64_t mask = std::uint64_t(0) - std::uint64_t(take);
        return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                                     (std::bit_cast<std::uint64_t>(b) & ~mask));
    }
    else
        return take ? a : b;
}

namespace detail {

template <typename T>
constexpr auto promote(T v)
{
    if constexpr (std::is_integral_v<T>)
        return +v; // bool, char and short become int
    else
        return v;
}

// Comparisons that are exact for mixed signed and unsigned integers and plain for floating values.
template <typename A, typename B>
constexpr bool less(A a, B b)
{
    if constexpr (std::is_integral_v<A> && std::is_integral_v<B>)
        return std::cmp_less(promote(a), promote(b));
    else
        return a < b;
}
template <typename A, typename B>
constexpr bool equal(A a, B b)
{
    if constexpr (std::is_integral_v<A> && std::is_integral_v<B>)
        return std::cmp_equal(promote(a), promote(b));
    else
        return a == b;
}

inline std::string wrap2(const char* open, const std::string& a, const char* middle, const std::string& b,
                         const char* close)
{
    std::string s;
    s.reserve(a.size() + b.size() + 24);
    s.append(open).append(a).append(middle).append(b).append(close);
    return s;
}

} // namespace detail

struct add : BinaryImgOpGl
{
    template <typename A, typename B>
    auto operator()(A a, B b) const
    {
        return a + b;
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("(", a, ")+(", b, ")");
    }
    // Folding over the channels of a pixel (channel reductions).
    template <typename V>
    static auto foldFirst(V v)
    {
        return v + V(0);
    }
    template <typename Acc, typename V>
    static Acc foldNext(Acc acc, V v)
    {
        return static_cast<Acc>(acc + v);
    }
    template <typename Acc>
    static Acc foldFinish(Acc acc)
    {
        return acc;
    }
};

struct minus : BinaryImgOpGl
{
    template <typename A, typename B>
    auto operator()(A a, B b) const
    {
        return a - b;
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("(", a, ")-(", b, ")");
    }
};

struct mult : BinaryImgOpGl
{
    template <typename A, typename B>
    auto operator()(A a, B b) const
    {
        return a * b;
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("(", a, ")*(", b, ")");
    }
};

/// a / b; integer division when both are integers, where a zero divisor gives 0 instead of a trap.
struct divide : BinaryImgOpGl
{
    template <typename A, typename B>
    auto operator()(A a, B b) const
    {
        using R = decltype(a / b);
        if constexpr (std::is_integral_v<R>)
        {
            if (b == B(0))
                return R(0);
            if constexpr (std::is_signed_v<R>)
                if (detail::equal(b, -1))
                    return static_cast<R>(R(0) - static_cast<std::make_unsigned_t<R>>(a)); // no overflow trap
        }
        return a / b;
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("(", a, ")/(", b, ")");
    }
};

/// a / b when b is not 0 (NaN counts as not 0), else 0.
struct divideIfNotZero : BinaryImgOpGl
{
    template <typename A, typename B>
    auto operator()(A a, B b) const
    {
        using R = decltype(a / b);
        if (b == B(0))
            return R(0);
        return divide{}(a, b);
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        std::string s;
        s.reserve(2 * b.size() + a.size() + 80);
        s.append("(float(length(").append(b).append(") != 0.0) * (").append(a).append("))/(").append(b);
        s.append(" + float(length(").append(b).append(") == 0.0))");
        return s;
    }
};

/// b when b < a, else a (a NaN operand on either side gives a).
struct min : BinaryImgOpGl
{
    template <typename A, typename B>
    auto operator()(A a, B b) const
    {
        using R = std::common_type_t<A, B>;
        return detail::less(b, a) ? static_cast<R>(b) : static_cast<R>(a);
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("min((", a, "), (", b, "))");
    }
};

/// b when b > a, else a (a NaN operand on either side gives a).
struct max : BinaryImgOpGl
{
    template <typename A, typename B>
    auto operator()(A a, B b) const
    {
        using R = std::common_type_t<A, B>;
        return detail::less(a, b) ? static_cast<R>(b) : static_cast<R>(a);
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("max((", a, "), (", b, "))");
    }
};

/// Comparison functors: bool results, nodes report pixel type 5121 for them.
struct ComparisonTag
{
};

struct equal : BinaryImgOpGl, ComparisonTag
{
    template <typename A, typename B>
    bool operator()(A a, B b) const
    {
        return detail::equal(a, b);
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("equal((", a, "), (", b, "))");
    }
};

struct notEqual : BinaryImgOpGl, ComparisonTag
{
    template <typename A, typename B>
    bool operator()(A a, B b) const
    {
        return !detail::equal(a, b);
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("not(equal((", a, "), (", b, ")))");
    }
};

struct greater : BinaryImgOpGl, ComparisonTag
{
    template <typename A, typename B>
    bool operator()(A a, B b) const
    {
        return detail::less(b, a);
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("greaterThan((", a, "), (", b, "))");
    }
};

struct greaterEqual : BinaryImgOpGl, ComparisonTag
{
    template <typename A, typename B>
    bool operator()(A a, B b) const
    {
        if constexpr (std::is_integral_v<A> && std::is_integral_v<B>)
            return !detail::less(a, b);
        else
            return a >= b;
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("greaterThanEqual((", a, "), (", b, "))");
    }
};

struct less : BinaryImgOpGl, ComparisonTag
{
    template <typename A, typename B>
    bool operator()(A a, B b) const
    {
        return detail::less(a, b);
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("lessThan((", a, "), (", b, "))");
    }
};

/// a and b, each true when not 0.
struct binaryAnd : BinaryImgOpGl, ComparisonTag
{
    template <typename A, typename B>
    bool operator()(A a, B b) const
    {
        return a != A(0) && b != B(0);
    }
    std::string evalString(const std::string& a, const std::string& b) const override
    {
        return detail::wrap2("(", a, ") && (", b, ")");
    }
};

/// The Euclidean norm over the channels of a pixel (channel reductions only).
struct length : BinaryImgOpGl
{
    // Each square is added with one rounding (fused multiply-add), starting from 0.
    template <typename V>
    static double foldFirst(V v)
    {
        return std::fma(static_cast<double>(v), static_cast<double>(v), 0.0);
    }
    template <typename V>
    static double foldNext(double acc, V v)
    {
        return std::fma(static_cast<double>(v), static_cast<double>(v), acc);
    }
    static double foldFinish(double acc) { return std::sqrt(acc); }
    std::string evalString(const std::string& a, const std::string&) const override { return "length( " + a + ")"; }
};

template <typename Op>
inline constexpr bool isComparison = std::is_base_of_v<ComparisonTag, Op>;

struct abs : UnaryImgOpGl
{
    template <typename A>
    A operator()(A a) const
    {
        if constexpr (std::is_floating_point_v<A>)
            return std::fabs(a);
        else if constexpr (std::is_unsigned_v<A>)
            return a;
        else
            return static_cast<A>(a < A(0) ? A(0) - a : a);
    }
    std::string evalString(const std::string& a) const override { return "abs(" + a + ")"; }
};

struct exp : UnaryImgOpGl
{
    template <typename A>
    auto operator()(A a) const
    {
        if constexpr (std::is_same_v<A, float>)
            return std::exp(a);
        else
            return std::exp(static_cast<double>(a));
    }
    std::string evalString(const std::string& a) const override { return "exp(" + a + ")"; }
};

struct pow2 : UnaryImgOpGl
{
    template <typename A>
    auto operator()(A a) const
    {
        return a * a;
    }
    std::string evalString(const std::string& a) const override { return "(" + a + ")*(" + a + ")"; }
};

struct unaryMinus : UnaryImgOpGl
{
    template <typename A>
    auto operator()(A a) const
    {
        return -a;
    }
    std::string evalString(const std::string& a) const override { return "-(" + a + ")"; }
};

/// A custom unary function: F computes the value (taking a double), G builds the GLSL text from the
/// operand's text. It may throw or be costly, so it is only called where its value is used.
template <typename F, typename G>
struct unaryLambdaWrapper : UnaryImgOpGl
{
    unaryLambdaWrapper(F f, G g) : m_f(std::move(f)), m_g(std::move(g)) {}

    template <typename A>
    auto operator()(A a) const
    {
        return m_f(static_cast<double>(a));
    }
    std::string evalString(const std::string& a) const override { return m_g(a); }

    F m_f;
    G m_g;
};

template <typename Op>
inline constexpr bool isBuiltIn = true;
template <typename F, typename G>
inline constexpr bool isBuiltIn<unaryLambdaWrapper<F, G>> = false;

} // namespace Ravelith::ImageMath::ImgOps
