#include "ImageMathTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <typeinfo>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

TEST(ImgOps, GlslTexts)
{
    const std::string a = "A", b = "B";
    EXPECT_EQ(ImgOps::add().evalString(a, b), "(A)+(B)");
    EXPECT_EQ(ImgOps::minus().evalString(a, b), "(A)-(B)");
    EXPECT_EQ(ImgOps::mult().evalString(a, b), "(A)*(B)");
    EXPECT_EQ(ImgOps::divide().evalString(a, b), "(A)/(B)");
    EXPECT_EQ(ImgOps::divideIfNotZero().evalString("a", "b"),
              "(float(length(b) != 0.0) * (a))/(b + float(length(b) == 0.0))");
    EXPECT_EQ(ImgOps::min().evalString(a, b), "min((A), (B))");
    EXPECT_EQ(ImgOps::max().evalString(a, b), "max((A), (B))");
    EXPECT_EQ(ImgOps::equal().evalString(a, b), "equal((A), (B))");
    EXPECT_EQ(ImgOps::notEqual().evalString("a", "b"), "not(equal((a), (b)))");
    EXPECT_EQ(ImgOps::greater().evalString(a, b), "greaterThan((A), (B))");
    EXPECT_EQ(ImgOps::greaterEqual().evalString(a, b), "greaterThanEqual((A), (B))");
    EXPECT_EQ(ImgOps::less().evalString(a, b), "lessThan((A), (B))");
    EXPECT_EQ(ImgOps::binaryAnd().evalString(a, b), "(A) && (B)");
    EXPECT_EQ(ImgOps::length().evalString(a, b), "length( A)");
    EXPECT_EQ(ImgOps::abs().evalString(a), "abs(A)");
    EXPECT_EQ(ImgOps::exp().evalString(a), "exp(A)");
    EXPECT_EQ(ImgOps::pow2().evalString(a), "(A)*(A)");
    EXPECT_EQ(ImgOps::unaryMinus().evalString(a), "-(A)");
    auto lambda = ImgOps::unaryLambdaWrapper([](double v) { return v + 1; },
                                             [](const std::string& s) { return "f(" + s + ")"; });
    EXPECT_EQ(lambda.evalString(a), "f(A)");
    EXPECT_EQ(lambda(2), 3.0);

    // Composition wraps every operand, so precedence never depends on the operand's text.
    EXPECT_EQ(ImgOps::min().evalString(ImgOps::max().evalString("X", "S0"), "S1"), "min((max((X), (S0))), (S1))");
}

TEST(ImgOps, NanAndZeroRules)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(ImgOps::min()(nan, 1.0)));
    EXPECT_TRUE(std::isnan(ImgOps::max()(nan, 1.0)));
    EXPECT_EQ(ImgOps::min()(1.0, nan), 1.0);
    EXPECT_EQ(ImgOps::max()(1.0, nan), 1.0);
    EXPECT_EQ(ImgOps::min()(3, 2.5), 2.5);
    EXPECT_EQ(ImgOps::max()(-1, 2u), 2u); // mixed signs compare by value

    EXPECT_EQ(ImgOps::divideIfNotZero()(5.0, 0.0), 0.0);
    EXPECT_EQ(ImgOps::divideIfNotZero()(nan, 0.0), 0.0);
    EXPECT_TRUE(std::isnan(ImgOps::divideIfNotZero()(1.0, nan)));
    EXPECT_EQ(ImgOps::divideIfNotZero()(5.0, 2.0), 2.5);
    // Integer division: truncating, and a zero divisor gives 0 instead of a trap.
    EXPECT_EQ(ImgOps::divide()(7, 2), 3);
    EXPECT_EQ(ImgOps::divide()(7, 0), 0);
    EXPECT_EQ(ImgOps::divide()(std::numeric_limits<int>::min(), -1), std::numeric_limits<int>::min());

    EXPECT_TRUE(ImgOps::equal()(3.0, 3));
    EXPECT_TRUE(ImgOps::notEqual()(3.0, 3.5));
    EXPECT_TRUE(ImgOps::greater()(1u, -1)); // no signed/unsigned surprise
    EXPECT_TRUE(ImgOps::greaterEqual()(2.0, 2.0));
    EXPECT_FALSE(ImgOps::less()(nan, 1.0));
    EXPECT_TRUE(ImgOps::binaryAnd()(2.0, -1));
    EXPECT_FALSE(ImgOps::binaryAnd()(2.0, 0));
    EXPECT_EQ(ImgOps::abs()(-2.5), 2.5);
    EXPECT_EQ(ImgOps::pow2()(3), 9);
    EXPECT_EQ(ImgOps::unaryMinus()(2.0), -2.0);
    static_assert(std::is_same_v<decltype(ImgOps::exp()(1)), double>);
    static_assert(std::is_same_v<decltype(ImgOps::add()(1, 2)), int>);
}

TEST(StoreRule, ElementConversionTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(StoreRule::store<uint8_t>(2.5), 3);
    EXPECT_EQ(StoreRule::store<uint8_t>(-2.5), 253);
    EXPECT_EQ(StoreRule::store<uint8_t>(255.5), 0);
    EXPECT_EQ(StoreRule::store<uint8_t>(300.0), 44);
    EXPECT_EQ(StoreRule::store<int8_t>(-2.5), -3);
    EXPECT_EQ(StoreRule::store<int16_t>(40000.0), -25536);
    EXPECT_EQ(StoreRule::store<uint16_t>(-1.0), 65535);
    EXPECT_EQ(StoreRule::store<uint32_t>(-1.0), 4294967295u);
    EXPECT_EQ(StoreRule::store<uint32_t>(4294967296.0 + 5), 5u);
    EXPECT_EQ(StoreRule::store<int32_t>(2.5f), 3);
    EXPECT_EQ(StoreRule::store<float>(0.1), 0.1f);
    EXPECT_EQ(StoreRule::store<double>(0.1), 0.1);
    // NaN and values beyond the intermediate integer: its minimum, then the low bits.
    EXPECT_EQ(StoreRule::store<int32_t>(nan), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(StoreRule::store<int32_t>(3e9), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(StoreRule::store<uint8_t>(nan), 0);
    EXPECT_EQ(StoreRule::store<uint8_t>(-std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(StoreRule::store<uint32_t>(1e30), 0u);
    EXPECT_EQ(StoreRule::store<uint32_t>(3e9), 3000000000u);
    // Integral values keep their low bits.
    EXPECT_EQ(StoreRule::store<uint8_t>(300), 44);
    EXPECT_EQ(StoreRule::store<uint8_t>(true), 1);
    // Casts truncate toward zero.
    EXPECT_EQ(StoreRule::cast<int>(-2.7), -2);
    EXPECT_EQ(StoreRule::cast<unsigned char>(258.9), 2);
    EXPECT_EQ(StoreRule::cast<int>(nan), std::numeric_limits<int>::min());
    EXPECT_TRUE(StoreRule::cast<bool>(0.1));
    EXPECT_FALSE(StoreRule::cast<bool>(0.0));
}

namespace {

/// The store rule written on std::round: round half away from zero, NaN and values outside the intermediate
/// integer give its minimum, then the low bits.
template <typename T, typename V>
T storeByStdRound(V v)
{
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(v);
    else
    {
        using I = StoreRule::Intermediate<T>;
        const V r = std::round(v);
        const V lo = static_cast<V>(std::numeric_limits<I>::min());
        if (!(r >= lo && r < -lo))
            return static_cast<T>(std::numeric_limits<I>::min());
        return static_cast<T>(static_cast<I>(r));
    }
}

/// Equal bit for bit (NaN payloads aside): the same NaN-ness, the same sign of zero, the same value.
template <typename T>
bool sameElement(T a, T b)
{
    if constexpr (std::is_floating_point_v<T>)
        return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
    else
        return a == b;
}

/// Values where rounding half away from zero goes wrong easily, for a floating type V: halves, the neighbours
/// of one half, the ends of the 32- and 64-bit intermediates, where the type's values stop having fractions,
/// signed zeros, the smallest subnormal, NaN and the infinities; each with both signs.
template <typename V>
std::vector<V> trickyValues()
{
    const V inf = std::numeric_limits<V>::infinity();
    const V whole = std::ldexp(V(1), std::numeric_limits<V>::digits - 1); // 2^52 (2^23 for float)
    std::vector<V> base = {0, 0.5, 1.5, 2.5, 3.5, 0.25, 0.75, 1, 254.5, 255.5, 32767.5, 65535.5,
                           std::nextafter(V(0.5), V(0)), std::nextafter(V(0.5), V(1)),
                           std::nextafter(V(1.5), V(0)), std::nextafter(V(2.5), V(3)),
                           std::numeric_limits<V>::denorm_min(), std::numeric_limits<V>::min(),
                           V(2147483647.5), V(2147483648.0), V(2147483648.5), V(2147483646.5), V(2147483647.0),
                           std::nextafter(V(2147483648.0), V(0)), V(4294967295.5), V(4294967296.0),
                           std::ldexp(V(1), 63), std::nextafter(std::ldexp(V(1), 63), V(0)),
                           whole, whole - V(0.5), std::nextafter(whole, inf), whole + V(1), 2 * whole,
                           std::nextafter(2 * whole, V(0)), std::numeric_limits<V>::max(), inf,
                           std::numeric_limits<V>::quiet_NaN()};
    std::vector<V> values;
    for (V v : base)
    {
        values.push_back(v);
        values.push_back(-v);
    }
    return values;
}

template <typename V>
void checkStoresOf()
{
    for (V v : trickyValues<V>())
    {
        SCOPED_TRACE(::testing::Message() << std::setprecision(20) << v);
        EXPECT_TRUE(sameElement(StoreRule::roundHalfAway(v), std::round(v)));
        PixelTypeList::forEach([&](auto tag) {
            using T = typename decltype(tag)::type;
            EXPECT_TRUE(sameElement(StoreRule::store<T>(v), storeByStdRound<T>(v))) << typeid(T).name();
        });
    }
}

} // namespace

// The inline rounding of the store against std::round, over the values where a rounding trick goes wrong, for
// every element type.
TEST(StoreRule, InlineRoundingMatchesStdRound)
{
    checkStoresOf<double>();
    checkStoresOf<float>();
}

// Integral values stored without a floating value store what their double stores, for every value type the
// trees give and every element type (wide values beyond the intermediate or beyond a double's precision too).
TEST(StoreRule, WholeValuesStoreAsTheirDoubles)
{
    auto check = [](auto sample) {
        using V = decltype(sample);
        using L = std::numeric_limits<V>;
        const std::vector<V> values = {L::min(), L::max(), V(0), V(1), static_cast<V>(L::max() - 1),
                                       static_cast<V>(-1), static_cast<V>(128), static_cast<V>(255),
                                       static_cast<V>(256), static_cast<V>(40000), static_cast<V>(2147483648u),
                                       static_cast<V>(9007199254740993ll), static_cast<V>(-2147483649ll)};
        for (V v : values)
            PixelTypeList::forEach([&](auto tag) {
                using T = typename decltype(tag)::type;
                EXPECT_TRUE(sameElement(StoreRule::storeWhole<T>(v), storeByStdRound<T>(static_cast<double>(v))))
                    << typeid(V).name() << " " << +v << " into " << typeid(T).name();
            });
    };
    check(true);
    check(std::int8_t());
    check(std::uint8_t());
    check(std::int16_t());
    check(std::uint16_t());
    check(std::int32_t());
    check(std::uint32_t());
    check(std::int64_t());
    check(std::uint64_t());
}
