/*
 * Checks that operands of different pixel types are combined without losing range, and that
 * operands of unsuitable size, channel count or image count throw ExprError. The destination is
 * read again after the failed assignments, because the check has to come before the first write.
 */
#include "ImageMathTestUtils.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

TEST(Evaluation, LeavesAreReadInTheirOwnPixelTypes)
{
    auto a = makeImage<uint8_t>(3, 2, 1, 1, [](int x, int y, int, int) { return 200 + x + y; });
    auto b = makeImage<int16_t>(3, 2, 1, 1, [](int x, int, int, int) { return -1000 * x; });
    auto c = makeImage<double>(3, 2, 1, 1, [](int x, int, int, int) { return 0.25 * x; });
    auto out = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 3, 2, 1, 1));
    Array<SharedImage> la(*a), lb(*b), lc(*c), lo(*out);
    // At x = 2, y = 1 this is 203 - 2000 + 0.5 = -1796.5, which neither uint8 nor int16 could
    // hold; reading a leaf in another leaf's type would spoil it.
    lo = la + lb + lc;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(at<float>(*out, x, y), 200 + x + y - 1000 * x + 0.25 * x);

    // The same with a destination of the operands' type: still each leaf in its own type.
    auto out8 = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, 3, 2, 1, 1));
    Array<SharedImage> l8(*out8);
    // At x = 2, y = 1 the value is 203 + 200 = 403, beyond uint8, so the result depends on the
    // store rule and not on the arithmetic.
    l8 = la - lb / 10.0;
    EXPECT_EQ(at<uint8_t>(*out8, 2, 1), expectedStore<uint8_t>(203 + 200.0));
}

TEST(Evaluation, OperandsThatDoNotFitRaiseAnError)
{
    auto a = makeImage<float>(4, 3, 1, 1, fa);
    auto wide = makeImage<float>(5, 3, 1, 1, fa);
    auto rgb = makeImage<float>(4, 3, 1, 3, fa);
    auto out = makeImage<float>(4, 3, 1, 1, [](int, int, int, int) { return -1; });
    Array<SharedImage> la(*a), lw(*wide), lr(*rgb), lo(*out);
    EXPECT_THROW(lo = la + lw, ExprError);
    EXPECT_THROW(lo = lr * 2.0, ExprError);
    // Two constants, like the two combined channels below, do not fit a destination of one
    // channel.
    EXPECT_THROW(lo = la - std::vector<double>({1, 2}), ExprError);
    EXPECT_THROW(lo = combineChannels(la, la), ExprError);
    EXPECT_THROW(lo = lr.channels({3}), ExprError);
    EXPECT_EQ(at<float>(*out, 0), -1.f); // nothing written
    lo = lr.channels({2});               // picking channels of a wider image fits
    EXPECT_EQ(at<float>(*out, 1, 0, 0), static_cast<float>(fa(1, 0, 0, 2)));
    lo = channelLength(lr);
    EXPECT_FLOAT_EQ(at<float>(*out, 0), std::sqrt(fa(0, 0, 0, 0) * fa(0, 0, 0, 0) + 1 + 4));

    // Set level: sets of one image or of at least as many as the destination.
    auto s3 = makeSet({makeImage<float>(4, 3, 1, 1, fa), makeImage<float>(4, 3, 1, 1, fa), out});
    auto s2 = makeSet({makeImage<float>(4, 3, 1, 1, fb), makeImage<float>(4, 3, 1, 1, fb)});
    Array<SharedImageSet> d3(*s3), l2(*s2);
    // Image 2 of the destination is out itself, which the assignments above have changed, so its
    // value is taken afresh. Two source images cannot serve three destinations.
    const float before = at<float>(*out, 0);
    EXPECT_THROW(d3 = l2 + 1.0, ExprError);
    EXPECT_EQ(at<float>(*out, 0), before); // nothing written either
    EXPECT_EQ(at<float>(*s3->get(0), 0), static_cast<float>(fa(0, 0, 0, 0)));
}
