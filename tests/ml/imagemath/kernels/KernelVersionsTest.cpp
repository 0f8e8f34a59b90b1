// The pixel kernels against plain scalar code. These tests link into one executable with the kernels as the
// library has them (the version the CPU supports, chosen when the library is loaded) and into one per version
// of the kernels compiled alone (ml.imagemath.kernels.<version>), so that every version this CPU can run is
// checked, whichever the library would pick.
#include <RavelithML/imagemath/ImageExpressions.h>

#include <Ravelith/Image/ExprKernels.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

/// The version of the kernels this executable has compiled alone ("default", "avx2" or "x86-64-v4"), empty
/// where it has the library's; written by the build for each executable.
extern const char* const kernelsCompiledAlone;

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace Ravelith::ImageMath::internal;

namespace {

struct KernelVersion
{
    std::string name;
    bool runs;
};

/// The version of the kernels the tests run, and whether this CPU can run it.
KernelVersion kernelVersion()
{
    const std::string alone = kernelsCompiledAlone;
#if defined(__x86_64__) && !defined(__clang__)
    if (alone == "default")
        return {alone, true};
    if (alone == "avx2")
        return {alone, __builtin_cpu_supports("avx2") != 0};
    if (alone == "x86-64-v4")
        return {alone, __builtin_cpu_supports("x86-64-v4") != 0};
    const char* chosen = __builtin_cpu_supports("x86-64-v4") ? "x86-64-v4"
                         : __builtin_cpu_supports("avx2") ? "avx2"
                                                           : "default";
    return {std::string(chosen) + " (the library's choice for this CPU)", true};
#else
    return {"the only version of this platform", true};
#endif
}

class KernelEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const KernelVersion v = kernelVersion();
        std::printf("Kernel version: %s%s\n", v.name.c_str(), v.runs ? "" : ", which this CPU does not have");
    }
};
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

/// Skips the tests of a version this CPU cannot run (with a message, never silently).
class Kernels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const KernelVersion v = kernelVersion();
        if (!v.runs)
            GTEST_SKIP() << "this CPU does not support " << v.name << ": its kernels were not run";
    }
};

template <typename T>
class KernelElements : public Kernels
{
};
using ElementTypes = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(KernelElements, ElementTypes);

/// Equal bit for bit (NaN equals NaN of the same bits, -0 differs from +0).
template <typename T>
bool sameBits(T a, T b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

/// Equal bit for bit, or both NaN (whatever their bits: which NaN a sum keeps depends on its order).
bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || sameBits(a, b);
}

/// Values that take every branch of the store rule: halves, NaN, infinities, signed zeros, values beyond
/// every integer range, and a long ramp (longer than a vector loop, with a tail) of fractional values.
std::vector<double> storeProbes()
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v = {0.5,   -0.5, 1.5,  -1.5,  2.5,   -2.5,   -0.0,  0.0,    127.5, -128.5, 255.5,
                             32767.5, -32768.5, 65535.5, 2147483647.5, -2147483648.5, 4294967295.5, 3e9, -3e9,
                             1e19,  -1e19, inf,  -inf,  std::nan(""), 1e-310, -1e-310, 1e300, -1e300};
    for (int i = 0; i < 4133; ++i)
        v.push_back((i - 2000) * 0.37);
    return v;
}

/// Integral values, as trees of integer values hand them to a raw store.
std::vector<double> integralProbes()
{
    std::vector<double> v = {0, -1, 1, 255, 256, -129, 65536, -65537, 2147483647, -2147483648.0, 4294967296.0,
                             -4294967297.0, 1e15, -1e15};
    for (int i = 0; i < 4133; ++i)
        v.push_back((i - 2000) * 37);
    return v;
}

TYPED_TEST(KernelElements, LoadAndStoreEveryElementAsTheScalarRuleDoes)
{
    using T = TypeParam;
    const int code = PixelTypeList::codeOf<T>();

    // Loads: every element, read unchanged and through a mapping, from an offset.
    std::vector<T> elements;
    for (int i = 0; i < 4133; ++i)
        elements.push_back(StoreRule::store<T>((i - 2000) * 0.75));
    for (T extreme : {std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max(), T(0)})
        elements.push_back(extreme);
    const std::int64_t first = 3, count = std::int64_t(elements.size()) - first;
    for (const ReadMap& map : {ReadMap{1.0, 0.0, false}, ReadMap{2.5, -3.0, true}, ReadMap{2.5, -3.0, false}})
    {
        std::vector<double> loaded(std::size_t(count), -1.0);
        loadElements(elements.data(), code, first, count, map, loaded.data());
        for (std::int64_t i = 0; i < count; ++i)
        {
            const double v = static_cast<double>(elements[std::size_t(first + i)]);
            const double expected = map.raw ? v : v / map.scale - map.shift;
            ASSERT_TRUE(sameBits(loaded[std::size_t(i)], expected))
                << "element " << first + i << " scale " << map.scale;
        }
    }

    // Stores: raw, mapped with and without a change, and raw integral values.
    struct StoreCase
    {
        StoreMap map;
        std::vector<double> values;
    };
    const StoreCase cases[] = {
        {StoreMap{0.0, 1.0, true, false}, storeProbes()},
        {StoreMap{0.0, 1.0, false, false}, storeProbes()},
        {StoreMap{-1.25, 3.0, false, false}, storeProbes()},
        {StoreMap{0.0, 1.0, true, true}, integralProbes()},
    };
    for (const StoreCase& c : cases)
    {
        const std::int64_t n = std::int64_t(c.values.size());
        std::vector<T> stored(std::size_t(n + first), T(7));
        storeElements(stored.data(), code, first, n, c.values.data(), c.map);
        for (std::int64_t i = 0; i < n; ++i)
        {
            const double v = c.values[std::size_t(i)];
            T expected;
            if (!c.map.raw)
                expected = StoreRule::store<T>((v + c.map.shift) * c.map.scale);
            else if (c.map.integral && std::is_integral_v<T>)
                expected = StoreRule::store<T>(static_cast<std::int64_t>(v));
            else
                expected = StoreRule::store<T>(v);
            ASSERT_TRUE(sameBits(stored[std::size_t(first + i)], expected))
                << "value " << v << " shift " << c.map.shift << " scale " << c.map.scale << " raw " << c.map.raw
                << " integral " << c.map.integral;
        }
        for (std::int64_t i = 0; i < first; ++i)
            EXPECT_EQ(stored[std::size_t(i)], T(7)) << "written before the first element";
    }

    // Gathering whole pixels, a border pixel among them.
    const std::int64_t pixels[] = {0, -1, 3, 4129};
    const float border[4] = {1.5f, -2.f, 3.f, 4.f};
    std::vector<double> gathered(4 * 3);
    gatherPixels(elements.data(), code, pixels, 4, 3, border, ReadMap{}, gathered.data());
    for (int j = 0; j < 4; ++j)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(gathered[std::size_t(j * 3 + c)], pixels[j] < 0 ? double(border[c])
                                                                       : double(elements[std::size_t(pixels[j] + c)]));
}

/// A typed image of w x h x s pixels of c channels filled by f(element index).
template <typename T, typename F>
std::unique_ptr<TypedImage<T>> filled(int w, int h, int s, int c, F&& f)
{
    auto image = TypedImage<T>::zeros(ImageDescriptor(PixelType(PixelTypeList::codeOf<T>()), w, h, s, c));
    for (std::int64_t i = 0; i < std::int64_t(w) * h * s * c; ++i)
        image->pointer()[i] = StoreRule::store<T>(f(i));
    return image;
}

TYPED_TEST(KernelElements, TreesComputeAndStoreEveryPixelAsScalarCodeDoes)
{
    using T = TypeParam;
    const int code = PixelTypeList::codeOf<T>();
    // More than 8 slices (several threads), rows longer than a vector loop with a tail; one and three channels.
    for (int channels : {1, 3})
    {
        const int W = 67, H = 3, S = 10;
        auto a = filled<T>(W, H, S, channels, [](std::int64_t i) { return double(i % 251) - 100.0; });
        auto b = filled<float>(W, H, S, channels, [](std::int64_t i) { return double(i % 17) * 0.25; });
        const auto tree = (Array<TypedImage<T>, T>(*a) * 2.5 - Array<TypedImage<float>, float>(*b))
                              .kernel(KernelLeaves<void, LeafForm::Typed>{});
        using Tree = std::remove_cvref_t<decltype(tree)>;
        const std::size_t n = std::size_t(W) * H * S * channels;
        std::vector<T> expected(n);
        for (std::size_t i = 0; i < n; ++i)
            expected[i] = StoreRule::store<T>(static_cast<double>(a->pointer()[i]) * 2.5 -
                                              static_cast<double>(b->pointer()[i]));

        // Through the values kernel and the platform's store, and straight into the elements.
        std::vector<T> viaValues(n, T(1)), direct(n, T(1));
        assignKernel(AssignTarget{viaValues.data(), code, channels, nullptr, StoreMap{}},
                     TreeSource<Tree>(tree, W, H, S, channels));
        assignKernel(AssignTarget{direct.data(), code, channels, nullptr, StoreMap{}},
                     TreeSource<Tree, T>(tree, W, H, S, channels));
        for (std::size_t i = 0; i < n; ++i)
        {
            ASSERT_TRUE(sameBits(viaValues[i], expected[i])) << "element " << i << " of " << channels << " channels";
            ASSERT_TRUE(sameBits(direct[i], expected[i])) << "element " << i << " of " << channels << " channels";
        }
    }
}

/// A quotient by constants stored into floats unchanged is the product with the reciprocals rounded to float;
/// into doubles, through a store map, or by a divisor whose reciprocal is not a normal double, it is the quotient.
/// The numerators 49 m, with m halfway between two floats below 2 whose lower one is odd, make the difference:
/// m rounds up to the even float, and 49 m * (1 / 49), one unit in the last place of a double below m, rounds down.
/// Among them NaN, infinities, signed zeros, values beyond the floats and below them; sizes with tails after every
/// vector width and one stored by several threads.
TEST_F(Kernels, QuotientsByConstantsStoredIntoFloatsAreProductsWithTheReciprocals)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {std::nan(""), inf, -inf, -0.0, 0.0, 1e300, -1e-300, 49.0 * 3.4e38};
    for (auto [W, H, S] : {std::array<int, 3>{1, 1, 1}, std::array<int, 3>{7, 1, 1}, std::array<int, 3>{67, 3, 10},
                           std::array<int, 3>{41, 29, 29}})
    {
        const int pixels = W * H * S;
        SCOPED_TRACE(std::to_string(pixels) + " pixels");
        const int channels = 3;
        auto numerators = TypedImage<double>::zeros(
            ImageDescriptor(PixelType(PixelTypeList::codeOf<double>()), W, H, S, channels));
        for (std::int64_t i = 0; i < std::int64_t(pixels) * channels; ++i)
        {
            const double halfway = double(2.0f - float(2 * (i % 4000) + 1) * 0x1p-23f) + 0x1p-24;
            numerators->pointer()[i] = i % 97 == 13 ? specials[i / 97 % 8]
                                       : i % 5 == 4 ? (double(i) - 900.0) * 0.37
                                                    : 49.0 * halfway;
        }
        const Array<TypedImage<double>, double> a(*numerators);
        const auto product = [](double v, double c) { return static_cast<float>(v * (1.0 / c)); };
        const auto quotient = [](double v, double c) { return static_cast<float>(v / c); };

        // Runs a tree into float elements (raw, or through a store map) or double elements, element by element
        // against expected(element, channel).
        const auto check = [&](const auto& expr, auto element, const StoreMap& map, auto&& expected,
                               const char* what) {
            SCOPED_TRACE(what);
            using T = typename decltype(element)::type;
            const auto tree = expr.kernel(KernelLeaves<void, LeafForm::Typed>{});
            using Tree = std::remove_cvref_t<decltype(tree)>;
            const std::size_t n = std::size_t(pixels) * channels;
            std::vector<T> stored(n, T(7));
            assignKernel(AssignTarget{stored.data(), PixelTypeList::codeOf<T>(), channels, nullptr, map},
                         TreeSource<Tree, T>(tree, W, H, S, channels));
            std::size_t apart = 0, wrong = 0;
            for (std::size_t i = 0; i < n; ++i)
            {
                const double v = numerators->pointer()[i];
                const T want = expected(v, int(i % channels));
                const bool bothNan = std::isnan(stored[i]) && std::isnan(want);
                if (!sameBits(stored[i], want) && !bothNan && wrong++ == 0)
                    ADD_FAILURE() << "element " << i << ": " << stored[i] << " for " << want;
                apart += std::is_same_v<T, float> && !sameBits(product(v, 49.0), quotient(v, 49.0));
            }
            EXPECT_EQ(wrong, 0u) << "elements stored otherwise";
            return apart;
        };
        const StoreMap raw{0.0, 1.0, true, false}, unchanged{0.0, 1.0, false, false}, mapped{1.0, 2.0, false, false};
        const auto asFloats = std::type_identity<float>{};
        const auto asDoubles = std::type_identity<double>{};

        // Every 49 m differs between the product and the quotient; both are within the float's rounding.
        EXPECT_GT(check(a / 49.0, asFloats, raw, [&](double v, int) { return product(v, 49.0); }, "by 49, raw"),
                  0u);
        // A store map of shift 0 and scale 1 stores (v + 0) * 1, which makes -0 +0.
        check(a / 49.0, asFloats, unchanged,
              [&](double v, int) { return static_cast<float>((v * (1.0 / 49.0) + 0.0) * 1.0); }, "by 49, unchanged");
        check(a / 49.0f, asFloats, raw, [&](double v, int) { return product(v, 49.0); }, "by a float constant");
        check(a / 49.0, asDoubles, raw, [&](double v, int) { return v / 49.0; }, "into doubles");
        check(a / 49.0, asFloats, mapped, [&](double v, int) { return static_cast<float>((v / 49.0 + 1.0) * 2.0); },
              "through a store map");
        for (double c : {0.0, -0.0, 1e-310, 1e308, -1e308, inf, -inf, std::nan("")})
            check(a / c, asFloats, raw, [&](double v, int) { return quotient(v, c); },
                  "by a divisor without reciprocal");

        // Per channel: the reciprocal of each, or the quotients where one divisor has none (divideIfNotZero's 0
        // too).
        const Eigen::Vector3d divisors(49.0, -3.5, 144.3), withZero(49.0, 0.0, 144.3);
        check(ImageMath::divideIfNotZero(a, ChannelWiseScalar<double, -1>(divisors)), asFloats, raw,
              [&](double v, int c) { return product(v, divisors[c]); }, "per channel");
        check(a / ChannelWiseScalar<double, 3>(divisors), asFloats, raw,
              [&](double v, int c) { return product(v, divisors[c]); }, "per channel, of a fixed count");
        check(ImageMath::divideIfNotZero(a, ChannelWiseScalar<double, -1>(withZero)), asFloats, raw,
              [&](double v, int c) { return withZero[c] == 0 ? 0.0f : quotient(v, withZero[c]); },
              "per channel, one of them 0");
    }
}

/// True when two moments hold the same bits (NaN as NaN).
bool sameMoments(const Moments& a, const Moments& b)
{
    if (a.count.size() != b.count.size())
        return false;
    for (Eigen::Index c = 0; c < a.count.size(); ++c)
        if (!same(a.count[c], b.count[c]) || !same(a.mean[c], b.mean[c]) || !same(a.m2[c], b.m2[c]))
            return false;
    return true;
}

TEST_F(Kernels, TreesReduceTheirRunsStraightFromTheTreeWithTheBitsOfTheirValues)
{
    const double nan = std::nan("");
    // One thread and several; one and three channels; values with a large mean, signed zeros (the sign of a zero
    // extreme depends on the order) and NaN now and then.
    for (auto [W, H, S] : {std::array<int, 3>{37, 5, 3}, std::array<int, 3>{101, 20, 17}})
        for (int channels : {1, 3})
            for (bool withNan : {false, true})
            {
                SCOPED_TRACE(std::to_string(W * H * S) + " pixels of " + std::to_string(channels) + " channels" +
                             (withNan ? ", with NaN" : ""));
                auto x = filled<float>(W, H, S, channels, [&](std::int64_t i) {
                    if (withNan && i % 37 == 11)
                        return nan;
                    return i % 29 == 3 ? 0.0 : i % 31 == 5 ? -0.0 : 1e4 + double((i * 7919) % 1001) * 0.37;
                });
                ImageDescriptor mapped(PixelType(PixelTypeList::codeOf<unsigned char>()), W, H, S, channels);
                mapped.setShiftScale(-3.5, 2.0);
                auto y = TypedImage<unsigned char>::zeros(mapped);
                for (std::int64_t i = 0; i < std::int64_t(W) * H * S * channels; ++i)
                    y->pointer()[i] = static_cast<unsigned char>(i % 251);
                // The values of x in reverse order.
                auto reversed = filled<float>(W, H, S, channels, [&](std::int64_t i) {
                    return double(x->pointer()[std::int64_t(W) * H * S * channels - 1 - i]);
                });
                const Array<TypedImage<float>, float> a(*x), r(*reversed);
                const Array<TypedImage<unsigned char>, unsigned char> b(*y);
                const double m = 1e4 + 185.0;
                const auto check = [&](const auto& expr, bool reducedFromItsTree, const char* what) {
                    SCOPED_TRACE(what);
                    const auto tree = expr.kernel(KernelLeaves<void, LeafForm::Typed>{});
                    using Tree = std::remove_cvref_t<decltype(tree)>;
                    const TreeSource<Tree> values(tree, W, H, S, channels);
                    const TreeSource<Tree, void, Reduction::Sum> sums(tree, W, H, S, channels);
                    const TreeSource<Tree, void, Reduction::Moments> moments(tree, W, H, S, channels);
                    const TreeSource<Tree, void, Reduction::Extremes> extremes(tree, W, H, S, channels);
                    std::vector<double> out(std::size_t(3 * channels));
                    EXPECT_EQ(sums.evaluator()->sum(0, 40, out.data()), reducedFromItsTree);
                    EXPECT_EQ(moments.evaluator()->moments(0, 40, nullptr, out.data(), out.data() + channels,
                                                           out.data() + 2 * channels),
                              reducedFromItsTree);
                    EXPECT_EQ(extremes.evaluator()->extremes(0, 40, out.data(), out.data() + channels),
                              reducedFromItsTree);
                    EXPECT_FALSE(values.evaluator()->sum(0, 40, out.data()));

                    const Eigen::VectorXd sum = reduceKernel(ReductionOp::Sum, values, nullptr);
                    const Eigen::VectorXd reducedSum = reduceKernel(ReductionOp::Sum, sums, nullptr);
                    const Extrema extrema = extremaKernel(values), reducedExtrema = extremaKernel(extremes);
                    ReductionPositions minAt, maxAt, reducedMinAt, reducedMaxAt;
                    const Eigen::VectorXd min = reduceKernel(ReductionOp::Min, values, &minAt);
                    const Eigen::VectorXd max = reduceKernel(ReductionOp::Max, values, &maxAt);
                    const Eigen::VectorXd reducedMin = reduceKernel(ReductionOp::Min, extremes, &reducedMinAt);
                    const Eigen::VectorXd reducedMax = reduceKernel(ReductionOp::Max, extremes, &reducedMaxAt);
                    EXPECT_EQ(reducedMinAt, minAt);
                    EXPECT_EQ(reducedMaxAt, maxAt);
                    for (int c = 0; c < channels; ++c)
                    {
                        EXPECT_TRUE(sameBits(reducedMin[c], min[c]) && sameBits(reducedMax[c], max[c]))
                            << reducedMin[c] << " and " << reducedMax[c] << " for " << min[c] << " and " << max[c];
                        EXPECT_TRUE(same(reducedSum[c], sum[c])) << reducedSum[c] << " for " << sum[c];
                        EXPECT_TRUE(sameBits(reducedExtrema.min[c], extrema.min[c]))
                            << reducedExtrema.min[c] << " for " << extrema.min[c];
                        EXPECT_TRUE(sameBits(reducedExtrema.max[c], extrema.max[c]))
                            << reducedExtrema.max[c] << " for " << extrema.max[c];
                    }
                    EXPECT_TRUE(sameMoments(momentsKernel(moments), momentsKernel(values)));
                    for (double excluded : {0.0, -0.0, nan, 1e4 + 185.0 * 0.37})
                        EXPECT_TRUE(sameMoments(momentsKernel(moments, excluded), momentsKernel(values, excluded)))
                            << "without " << excluded;
                };
                check(a, true, "an image");
                check((a - m) * (a - m), true, "squared deviations");
                // Products of operands that are not the same are no squares: the extremes of the second keep the
                // sign of its zeros, -0 * +0.
                check((a - m) * (a - (m + 1.0)), true, "a product of different operands");
                check((a - 0.0) * (a - -0.0), true, "a product of operands apart by the sign of a zero");
                check((a - m) * (r - m), true, "a product of operands over different images");
                check(a * 2.5 - b, true, "two images, one of them mapped");
                // A custom function is called once per value: its tree's values are evaluated, then reduced.
                check(unaryFunction(a, [](double v) { return v * 0.5; }, [](const std::string& t) { return t; }), false,
                      "a custom function");
            }
}

/// A product is reduced as a square only where its operands give the same values at every position: the same
/// elements read the same way, constants of the same bits, the same arithmetic of such operands.
TEST_F(Kernels, OperandsAreTheSameValuesOnlyWhereEveryPositionGivesTheSame)
{
    auto x = filled<float>(5, 4, 3, 3, [](std::int64_t i) { return double(i); });
    auto y = filled<float>(5, 4, 3, 3, [](std::int64_t i) { return double(i); });
    const Array<TypedImage<float>, float> a(*x), alsoA(*x), b(*y);
    const auto tree = [](const auto& expr) { return expr.kernel(KernelLeaves<void, LeafForm::Typed>{}); };
    const auto alike = [&](const auto& e, const auto& f) { return kernel::sameValues(tree(e), tree(f)); };
    const Eigen::Vector3d v(1.0, 2.0, 3.0), w(1.0, 2.0, 3.5);
    const double nan = std::nan("");
    EXPECT_TRUE(alike(a - 3.0, a - 3.0));
    EXPECT_TRUE(alike(a - 3.0, alsoA - 3.0)) << "two expressions of one image";
    EXPECT_TRUE(alike(a - nan, a - nan)) << "NaN constants of the same bits";
    EXPECT_TRUE(alike((a - 3.0) / 2.0 + a, (alsoA - 3.0) / 2.0 + a));
    EXPECT_TRUE(alike(a - ChannelWiseScalar<double, -1>(v), a - ChannelWiseScalar<double, -1>(v)));
    EXPECT_FALSE(alike(a - 3.0, a - 3.5)) << "other constants";
    EXPECT_FALSE(alike(a - 0.0, a - -0.0)) << "zeros of other signs";
    EXPECT_FALSE(alike(a - 3.0, b - 3.0)) << "images of the same values";
    EXPECT_FALSE(alike((a - 3.0) / 2.0 + a, (a - 3.0) / 2.0 + b)) << "a leaf deep in the tree";
    EXPECT_FALSE(alike(a - ChannelWiseScalar<double, -1>(v), a - ChannelWiseScalar<double, -1>(w)))
        << "other constants of a channel";
    EXPECT_FALSE(alike(a - ChannelWiseScalar<double, -1>(v), a - ChannelWiseScalar<double, -1>(Eigen::Vector2d(1, 2))))
        << "fewer constants of the channels";
    const auto half = [](double t) { return t * 0.5; };
    const auto name = [](const std::string& t) { return t; };
    EXPECT_FALSE(alike(unaryFunction(a, half, name), unaryFunction(a, half, name))) << "a custom function";
}

/// min() and max() of an image and of squared deviations, whose runs are reduced straight from their trees, with
/// the first pixel holding each extreme, against a plain scan of the values: extremes at the first and the last
/// pixel, ties (the first one counts), infinities, NaN beside the extremes and a value that is NaN everywhere, on
/// sizes with tails after every vector width and one reduced by several threads.
TEST_F(Kernels, MinAndMaxOfTreesAreThoseOfAPlainScanAtTheirFirstPixels)
{
    const double nan = std::nan("");
    // The value of pixel p of n pixels in channel 0; channel c takes that of pixel p + 5 c (mod pixels), which moves
    // its extremes.
    struct Pattern
    {
        const char* what;
        double (*value)(std::int64_t p, std::int64_t pixels);
    };
    static constexpr auto base = [](std::int64_t p) { return double((p * 7919) % 1001) - 500.0; };
    const Pattern patterns[] = {
        {"extremes at the ends",
         [](std::int64_t p, std::int64_t n) { return p == 0 ? -7000.0 : p == n - 1 ? 7000.0 : base(p); }},
        {"each extreme twice, the first one counts",
         [](std::int64_t p, std::int64_t n) {
             return p == 0 || p == n - 1 ? 7000.0 : p == n / 2 || p == n - 2 ? -7000.0 : base(p);
         }},
        {"infinities",
         [](std::int64_t p, std::int64_t n) {
             return p == n / 3   ? -std::numeric_limits<double>::infinity()
                    : p == n - 1 ? std::numeric_limits<double>::infinity()
                                 : base(p);
         }},
        {"NaN at the ends, the extremes beside them",
         [](std::int64_t p, std::int64_t n) {
             return p == 0 || p == n - 1 || p % 17 == 9 ? std::nan("")
                    : p == 1                            ? 7000.0
                    : p == n - 2                        ? -7000.0
                                                        : base(p);
         }},
        {"NaN everywhere", [](std::int64_t, std::int64_t) { return std::nan(""); }},
    };
    const double m = 0.5;
    for (auto [W, H, S] : {std::array<int, 3>{1, 1, 1}, std::array<int, 3>{7, 1, 1}, std::array<int, 3>{11, 3, 1},
                           std::array<int, 3>{17, 7, 9}, std::array<int, 3>{41, 29, 29}})
        for (int channels : {1, 3})
            for (const Pattern& pattern : patterns)
            {
                const std::int64_t pixels = std::int64_t(W) * H * S;
                SCOPED_TRACE(std::to_string(pixels) + " pixels of " + std::to_string(channels) + " channels, " +
                             pattern.what);
                auto x = filled<float>(W, H, S, channels, [&](std::int64_t i) {
                    return pattern.value((i / channels + 5 * (i % channels)) % pixels, pixels);
                });
                const Array<TypedImage<float>, float> a(*x);
                const auto position = [&](std::int64_t p) {
                    return p < 0 ? Eigen::Vector4i(-1, -1, -1, 0)
                                 : Eigen::Vector4i(int(p % W), int(p / W % H), int(p / (std::int64_t(W) * H)), 0);
                };
                // valueOf(v): the tree's value of a stored value v.
                const auto check = [&](const auto& expr, auto&& valueOf, const char* tree) {
                    SCOPED_TRACE(tree);
                    ReductionPositions minAt, maxAt;
                    const Eigen::VectorXd min = expr.min(&minAt), max = expr.max(&maxAt);
                    const Eigen::VectorXd minAlone = expr.min(), maxAlone = expr.max();
                    ASSERT_EQ(min.size(), channels);
                    ASSERT_EQ(max.size(), channels);
                    ASSERT_EQ(minAt.size(), std::size_t(channels));
                    ASSERT_EQ(maxAt.size(), std::size_t(channels));
                    for (int c = 0; c < channels; ++c)
                    {
                        double lo = nan, hi = nan;
                        std::int64_t loAt = -1, hiAt = -1;
                        for (std::int64_t p = 0; p < pixels; ++p)
                        {
                            const double v = valueOf(double(x->pointer()[p * channels + c]));
                            if (!std::isnan(v) && (loAt < 0 || v < lo))
                                lo = v, loAt = p;
                            if (!std::isnan(v) && (hiAt < 0 || v > hi))
                                hi = v, hiAt = p;
                        }
                        EXPECT_TRUE(same(min[c], lo) && same(minAlone[c], lo))
                            << "channel " << c << ": " << min[c] << " and " << minAlone[c] << " for " << lo;
                        EXPECT_TRUE(same(max[c], hi) && same(maxAlone[c], hi))
                            << "channel " << c << ": " << max[c] << " and " << maxAlone[c] << " for " << hi;
                        EXPECT_EQ(minAt[std::size_t(c)], position(loAt)) << "channel " << c;
                        EXPECT_EQ(maxAt[std::size_t(c)], position(hiAt)) << "channel " << c;
                    }
                };
                check(
                    a, [](double v) { return v; }, "an image");
                check((a - m) * (a - m), [&](double v) { return (v - m) * (v - m); }, "squared deviations");
                check(
                    a * 0.5 - m, [&](double v) { return v * 0.5 - m; }, "a scaled and shifted image");
            }
}

/// Given values (n per pixel) of a grid, as an expression; a reducing source reduces its runs itself, by the lane
/// templates over its values, as an expression's evaluator may.
class ValuesSource final : public ChunkSource
{
public:
    ValuesSource(const std::vector<double>& values, int width, int height, int slices, int n, bool reducing = false)
        : ChunkSource(width, height, slices, n)
        , m_values(values)
        , m_reducing(reducing)
    {
    }
    std::unique_ptr<ChunkEvaluator> evaluator() const override { return std::make_unique<Evaluator>(*this); }

private:
    class Evaluator final : public ChunkEvaluator
    {
    public:
        explicit Evaluator(const ValuesSource& source) : m_source(source) {}
        void evaluate(std::int64_t first, std::int64_t count, double* out) override
        {
            const int n = m_source.values();
            std::memcpy(out, m_source.m_values.data() + first * n, std::size_t(count * n) * sizeof(double));
            m_source.evaluated += count;
        }
        bool sum(std::int64_t first, std::int64_t count, double* sums) override
        {
            return reduce(first, [&](int c, const auto& value) { sums[c] = laneSum(count, value); });
        }
        bool moments(std::int64_t first, std::int64_t count, const double* excluded, double* counts, double* means,
                     double* m2s) override
        {
            return reduce(first, [&](int c, const auto& value) {
                laneMoments(count, value, excluded, counts[c], means[c], m2s[c]);
            });
        }
        bool extremes(std::int64_t first, std::int64_t count, double* lows, double* highs) override
        {
            return reduce(first, [&](int c, const auto& value) { laneExtremes(count, value, lows[c], highs[c]); });
        }

    private:
        /// f(c, value) per value c of a pixel, value(j) that of pixel first + j; false for a source that does not
        /// reduce.
        template <typename F>
        bool reduce(std::int64_t first, F&& f) const
        {
            if (!m_source.m_reducing)
                return false;
            const int n = m_source.values();
            const double* v = m_source.m_values.data() + first * n;
            for (int c = 0; c < n; ++c)
                f(c, [v, n, c](std::int64_t j) { return v[j * n + c]; });
            return true;
        }

        const ValuesSource& m_source;
    };
    const std::vector<double>& m_values;
    bool m_reducing;

public:
    /// The pixels evaluated so far, by all evaluators.
    mutable std::atomic<std::int64_t> evaluated = 0;
};

TEST_F(Kernels, ReductionsAgreeWithAPlainScan)
{
    const double nan = std::nan("");
    // Below and above the size that is reduced by several threads; one and three values per pixel; integers
    // (the sums are exact) with the extremes twice (the first one counts), without and with NaN now and then
    // (three values: the last one all NaN).
    for (auto [W, H, S] : {std::array<int, 3>{37, 5, 3}, std::array<int, 3>{101, 20, 17}})
        for (int n : {1, 3})
            for (bool withNan : {false, true})
            {
                const std::int64_t pixels = std::int64_t(W) * H * S;
                std::vector<double> values(std::size_t(pixels * n));
                for (std::int64_t i = 0; i < pixels * n; ++i)
                    values[std::size_t(i)] = withNan && i % 13 == 5 ? nan : double((i * 7919) % 1001) - 500.0;
                values[std::size_t(pixels / 3 * n)] = 9000;
                values[std::size_t(pixels / 2 * n)] = 9000;
                values[std::size_t((pixels - 2) * n)] = -9000;
                if (withNan && n > 1)
                    for (std::int64_t p = 0; p < pixels; ++p)
                        values[std::size_t(p * n + n - 1)] = nan;
                const ValuesSource source(values, W, H, S, n);

                ReductionPositions minAt, maxAt;
                const Eigen::VectorXd sum = reduceKernel(ReductionOp::Sum, source, nullptr);
                const Eigen::VectorXd min = reduceKernel(ReductionOp::Min, source, &minAt);
                const Eigen::VectorXd max = reduceKernel(ReductionOp::Max, source, &maxAt);
                const Moments moments = momentsKernel(source);
                // Without the values 0 and 9000 (NaN leaves nothing out): every pixel is evaluated once.
                source.evaluated = 0;
                const Moments without0 = momentsKernel(source, 0.0);
                EXPECT_EQ(source.evaluated.load(), pixels);
                const Moments without9000 = momentsKernel(source, 9000.0);
                const Moments withoutNan = momentsKernel(source, nan);
                const Extrema extrema = extremaKernel(source);

                // A source that reduces its runs itself is never asked for its values, and gives the same bits.
                const ValuesSource reducing(values, W, H, S, n, true);
                const Eigen::VectorXd reducedSum = reduceKernel(ReductionOp::Sum, reducing, nullptr);
                const Extrema reducedExtrema = extremaKernel(reducing);
                const Eigen::VectorXd reducedMin = reduceKernel(ReductionOp::Min, reducing, nullptr);
                const Eigen::VectorXd reducedMax = reduceKernel(ReductionOp::Max, reducing, nullptr);
                for (int c = 0; c < n; ++c)
                {
                    EXPECT_TRUE(same(reducedSum[c], sum[c])) << reducedSum[c] << " for " << sum[c];
                    EXPECT_TRUE(sameBits(reducedExtrema.min[c], extrema.min[c]) &&
                                sameBits(reducedExtrema.max[c], extrema.max[c]));
                    EXPECT_TRUE(sameBits(reducedMin[c], min[c]) && sameBits(reducedMax[c], max[c]))
                        << reducedMin[c] << " and " << reducedMax[c] << " for " << min[c] << " and " << max[c];
                }
                EXPECT_TRUE(sameMoments(momentsKernel(reducing), moments));
                EXPECT_TRUE(sameMoments(momentsKernel(reducing, 0.0), without0));
                EXPECT_TRUE(sameMoments(momentsKernel(reducing, 9000.0), without9000));
                EXPECT_TRUE(sameMoments(momentsKernel(reducing, nan), withoutNan));
                EXPECT_EQ(reducing.evaluated.load(), 0) << "values evaluated for a source that reduces its runs";
                // Where the extremes lie: a run that holds a better value is evaluated to find where it first does.
                ReductionPositions reducedMinAt, reducedMaxAt;
                const Eigen::VectorXd minWithPosition = reduceKernel(ReductionOp::Min, reducing, &reducedMinAt);
                const Eigen::VectorXd maxWithPosition = reduceKernel(ReductionOp::Max, reducing, &reducedMaxAt);
                EXPECT_EQ(reducedMinAt, minAt);
                EXPECT_EQ(reducedMaxAt, maxAt);
                for (int c = 0; c < n; ++c)
                    EXPECT_TRUE(sameBits(minWithPosition[c], min[c]) && sameBits(maxWithPosition[c], max[c]));
                ASSERT_EQ(minAt.size(), std::size_t(n));
                ASSERT_EQ(maxAt.size(), std::size_t(n));
                EXPECT_EQ(moments.count, Eigen::VectorXd::Constant(n, double(pixels)));
                for (int c = 0; c < n; ++c)
                {
                    SCOPED_TRACE(std::to_string(pixels) + " pixels, value " + std::to_string(c) + " of " +
                                 std::to_string(n) + (withNan ? ", with NaN" : ""));
                    double s = 0, lo = nan, hi = nan;
                    std::int64_t loAt = -1, hiAt = -1;
                    for (std::int64_t p = 0; p < pixels; ++p)
                    {
                        const double v = values[std::size_t(p * n + c)];
                        s += v;
                        if (!std::isnan(v) && (loAt < 0 || v < lo))
                            lo = v, loAt = p;
                        if (!std::isnan(v) && (hiAt < 0 || v > hi))
                            hi = v, hiAt = p;
                    }
                    const auto position = [&](std::int64_t p) {
                        return p < 0 ? Eigen::Vector4i(-1, -1, -1, 0)
                                     : Eigen::Vector4i(int(p % W), int(p / W % H), int(p / (std::int64_t(W) * H)), 0);
                    };
                    EXPECT_TRUE(same(sum[c], s)) << sum[c] << " for " << s;
                    EXPECT_TRUE(same(min[c], lo)) << min[c] << " for " << lo;
                    EXPECT_TRUE(same(max[c], hi)) << max[c] << " for " << hi;
                    EXPECT_EQ(minAt[std::size_t(c)], position(loAt));
                    EXPECT_EQ(maxAt[std::size_t(c)], position(hiAt));
                    EXPECT_TRUE(same(extrema.min[c], lo)) << extrema.min[c] << " for " << lo;
                    EXPECT_TRUE(same(extrema.max[c], hi)) << extrema.max[c] << " for " << hi;

                    // Moments take every value other than the excluded one (NaN spreads into them); excluding
                    // NaN gives what all values give.
                    EXPECT_TRUE(same(withoutNan.count[c], moments.count[c]) &&
                                same(withoutNan.mean[c], moments.mean[c]) && same(withoutNan.m2[c], moments.m2[c]));
                    for (const auto& [m, excluded] :
                         {std::pair<const Moments&, double>{moments, nan}, {without0, 0.0}, {without9000, 9000.0}})
                    {
                        SCOPED_TRACE("without " + std::to_string(excluded));
                        double k = 0, sk = 0;
                        for (std::int64_t p = 0; p < pixels; ++p)
                            if (const double v = values[std::size_t(p * n + c)]; v != excluded)
                                ++k, sk += v;
                        EXPECT_EQ(m.count[c], k);
                        if (std::isnan(sk))
                        {
                            EXPECT_TRUE(std::isnan(m.mean[c]) && std::isnan(m.m2[c]));
                            continue;
                        }
                        const double mean = k > 0 ? sk / k : 0.0;
                        double m2 = 0;
                        for (std::int64_t p = 0; p < pixels; ++p)
                            if (const double v = values[std::size_t(p * n + c)]; v != excluded)
                                m2 += (v - mean) * (v - mean);
                        EXPECT_NEAR(m.mean[c], mean, 1e-12 * std::abs(mean) + 1e-12);
                        EXPECT_NEAR(m.m2[c], m2, 1e-12 * m2);
                    }
                }
            }
}

} // namespace
