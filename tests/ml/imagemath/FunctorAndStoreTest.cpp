#include "ImageMathTestUtils.h"

#include <gtest/gtest.h>

#include <limits>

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
