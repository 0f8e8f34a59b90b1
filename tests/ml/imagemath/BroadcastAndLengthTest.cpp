#include "ImageMathTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

namespace {

std::atomic<long> g_calls{0};

/// Counts its evaluations.
struct Counted
{
    double operator()(double v) const
    {
        ++g_calls;
        return v * 2.0;
    }
};

struct CountedGlsl
{
    std::string operator()(const std::string& operand) const { return "(" + operand + ")*2.0"; }
};

} // namespace

// A broadcast operand is evaluated once per pixel, on one thread (few slices) and on several, and every
// channel receives its value.
TEST(Broadcast, OperandIsEvaluatedOncePerPixel)
{
    for (const int slices : {2, 11})
    {
        auto src = makeImage<float>(5, 3, slices, 1, fa);
        auto dst = makeImage<float>(5, 3, slices, 4, [](int, int, int, int) { return 0.0; });
        Array<SharedImage> out(*dst);
        g_calls = 0;
        out = unaryFunction(Array<SharedImage>(*src), Counted{}, CountedGlsl{}).broadcast(4);
        EXPECT_EQ(g_calls.load(), 5L * 3 * slices);
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x)
                    for (int c = 0; c < 4; ++c)
                        EXPECT_EQ(at<float>(*dst, x, y, z, c), float(2.0 * fa(x, y, z, 0)));
    }
}

// A broadcast of a channel of the destination itself gives every channel the value read before the pixel
// was written.
TEST(Broadcast, InPlaceBroadcastReadsThePixelOnce)
{
    auto img = makeImage<float>(3, 2, 1, 3, [](int x, int y, int, int c) { return 10.0 * c + x + y; });
    Array<SharedImage> out(*img);
    out = (Array<SharedImage>(*img).channels({1}) + Scalar<double>(1.0)).broadcast(3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(at<float>(*img, x, y, 0, c), float(11 + x + y));
}

// The norm adds each square with one rounding, from 0, in channel order.
TEST(ChannelLength, SquaresAreFusedIntoTheSum)
{
    const double v[3] = {-0.1754872050586056, -2.5534497595729997, 0.41908289221257977}; // fused and plain differ
    auto img = makeImage<double>(1, 1, 1, 3, [&](int, int, int, int c) { return v[c]; });
    auto dst = makeImage<double>(1, 1, 1, 1, [](int, int, int, int) { return 0.0; });
    Array<SharedImage> out(*dst);
    out = channelLength(Array<SharedImage>(*img));
    double a = 0;
    for (double x : v)
        a = std::fma(x, x, a);
    EXPECT_EQ(at<double>(*dst, 0), std::sqrt(a));
}
