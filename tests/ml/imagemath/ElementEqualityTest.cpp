// Equality tests of an integer constant with the cast of an image's elements, written into an image of the
// map's own type (the plain kernels): exact for every pixel type, also for constants that no element can
// hold, for element values at the ends of their types and for casts that do not keep every value.
#include "ImageMathTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

namespace {

template <typename T>
class ElementEquality : public ::testing::Test
{
};
using ElementTypes = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(ElementEquality, ElementTypes);

/// What the cast of a value read as a double to I compares like, as an integer.
template <typename I>
long long castOf(double v)
{
    return static_cast<long long>(StoreRule::cast<I>(v));
}

} // namespace

TYPED_TEST(ElementEquality, MatchesTheCastOfEveryElement)
{
    using T = TypeParam;
    using L = std::numeric_limits<T>;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Element values: both ends of the type and their neighbours, small values, and what the store rule makes
    // of values beyond the 8-, 16- and 32-bit types (floating maps keep fractions, NaN and infinities).
    const std::vector<double> wanted = {0,      1,          2,          -1,     -2,    2.7,          -0.5,
                                        255,    254,        -128,       -254,   258,   40000,        -25536,
                                        65538,  2147483647, -2147483648.0, 3e9, nan,   inf,          -inf,
                                        double(L::lowest()), double(L::lowest()) + 1, double(L::max()) - 1,
                                        double(L::max())};
    std::vector<double> values;
    for (double v : wanted)
        values.push_back(std::is_floating_point_v<T> ? double(static_cast<T>(v))
                                                     : double(std::isfinite(v) ? StoreRule::store<T>(v) : T(0)));
    // Labels inside and outside every type: a label that no element holds matches nothing, whatever its low
    // bits (258 and -254 are 2 in 8 bits, 65538 is 2 in 16 bits).
    const std::vector<long long> labels = {0,     1,      2,     -1,    255,        -128,         258,
                                           -254,  65538,  40000, -25536, 2147483647, -2147483648LL, 3000000000LL};
    const int W = static_cast<int>(values.size()), S = 9, C = 2;
    // Channel 1 holds the values of the following pixel, odd slices those of the pixel after that.
    auto x = makeImage<T>(W, 1, S, C, [&](int i, int, int z, int c) {
        return values[std::size_t((i + c + 2 * (z % 2)) % W)];
    });
    const auto type = PixelType(Utils::pixelTypeId<T>());
    for (long long label : labels)
    {
        // The constant is an int (its low 32 bits for the largest label), and a long long in the third tree.
        const int small = static_cast<int>(label);
        SCOPED_TRACE(::testing::Message() << "label " << label);
        for (int tree = 0; tree < 3; ++tree)
        {
            SCOPED_TRACE(::testing::Message() << "tree " << tree);
            auto out = std::make_shared<SharedImage>(ImageDescriptor(type, W, 1, S, C));
            auto sx = makeSet({x}), so = makeSet({out});
            Array<SharedImageSet> lx(*sx), lo(*so);
            if (tree == 0)
                lo = equal(Scalar<int>(small), cast<int>(lx));
            else if (tree == 1)
                lo = notEqual(cast<int>(lx), Scalar<int>(small));
            else // a cast that does not keep every value of the wider types: 40000 as short is -25536
                lo = equal(Scalar<long long>(label), cast<short>(lx));
            for (int z = 0; z < S; ++z)
                for (int i = 0; i < W; ++i)
                    for (int c = 0; c < C; ++c)
                    {
                        const double v = static_cast<double>(at<T>(*x, i, 0, z, c));
                        bool match = tree == 2 ? castOf<short>(v) == label : castOf<int>(v) == small;
                        if (tree == 1)
                            match = !match;
                        ASSERT_EQ(at<T>(*out, i, 0, z, c), match ? T(1) : T(0)) << v << " at " << i << " " << z;
                    }
        }
    }
}
