// The expression trees of the label metrics (the label mask and the five sums) against plain double loops.
#include <RavelithML/metrics/MetricTrees.h>

#include "ml/imagemath/ImageMathTestUtils.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::MetricTrees;
using ImageMathTest::at;
using ImageMathTest::expectedStore;
using ImageMathTest::makeImage;
using ImageMathTest::makeSet;
using ImageMathTest::typed;

namespace {

using ElementTypes = PixelTypeList::apply<::testing::Types>;

struct Mapping
{
    double shift;
    double scale;
};
// The identity, and one whose real values and stored masks need rounding (a 1 stores as round(4.5) = 5).
const Mapping mappings[] = {{0, 1}, {0.5, 3}};

struct Size
{
    int w, h, s, c;
};
// Odd sizes: more than 8 slices (the parallel split of an assignment), a 2-D image and a 1-D image.
const Size sizes[] = {{7, 5, 9, 1}, {9, 7, 1, 3}, {13, 1, 1, 2}};

/// Random stored values whose real values lie around the labels -1 … 6 (integer types round and clamp).
template <typename T>
std::vector<double> randomStored(std::mt19937& rng, std::size_t count, const Mapping& m)
{
    std::uniform_real_distribution<double> real(-1.7, 6.7);
    std::vector<double> values(count);
    for (double& v : values)
    {
        const double s = (real(rng) + m.shift) * m.scale;
        if constexpr (std::is_floating_point_v<T>)
            v = static_cast<T>(s);
        else
            v = std::clamp(std::round(s), double(std::numeric_limits<T>::lowest()),
                           double(std::numeric_limits<T>::max()));
    }
    return values;
}

template <typename T>
std::shared_ptr<SharedImage> imageOf(const Size& sz, const std::vector<double>& stored, const Mapping& m,
                                     PixelType type)
{
    auto img = makeImage<T>(
        sz.w, sz.h, sz.s, sz.c,
        [&](int x, int y, int z, int c) { return stored[std::size_t(((z * sz.h + y) * sz.w + x) * sz.c + c)]; }, type);
    img->setShiftScale(m.shift, m.scale);
    return img;
}

/// The real value of element k of the stored values.
double realOf(const std::vector<double>& stored, std::size_t k, const Mapping& m)
{
    return stored[k] / m.scale - m.shift;
}

/// Per channel, the sum of f over the elements, and the sum of |f| (the scale of the rounding errors).
struct Reference
{
    Eigen::VectorXd sum;
    double magnitude = 0;
};
Reference referenceSum(int channels, std::size_t count, const std::function<double(std::size_t)>& f)
{
    Reference r{Eigen::VectorXd::Zero(channels)};
    for (std::size_t k = 0; k < count; ++k)
    {
        const double v = f(k);
        r.sum[Eigen::Index(k % std::size_t(channels))] += v;
        r.magnitude += std::abs(v);
    }
    return r;
}

void expectSum(const Eigen::VectorXd& actual, const Reference& expected, bool exact, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(actual.size(), expected.sum.size());
    for (Eigen::Index c = 0; c < actual.size(); ++c)
        if (exact)
            EXPECT_EQ(actual[c], expected.sum[c]) << "channel " << c;
        else
            EXPECT_NEAR(actual[c], expected.sum[c], 1e-12 * std::max(1.0, expected.magnitude)) << "channel " << c;
}

template <typename T>
void checkTrees(PixelType type)
{
    std::mt19937 rng(20240617);
    const int maxThreads = omp_get_max_threads();
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        for (std::size_t j = 0; j < std::size(mappings); ++j)
        {
            // Each size and each mapping with one thread and with several.
            const Size& sz = sizes[i];
            const Mapping& m = mappings[j];
            const int threads = (i + j) % 2 == 0 ? 1 : 3;
            SCOPED_TRACE(::testing::Message()
                         << sz.w << "x" << sz.h << "x" << sz.s << " with " << sz.c << " channels, shift " << m.shift
                         << ", scale " << m.scale << ", " << threads << " threads");
            omp_set_num_threads(threads);
            const std::size_t count = std::size_t(sz.w) * sz.h * sz.s * sz.c;
            const std::vector<double> xs = randomStored<T>(rng, count, m), ys = randomStored<T>(rng, count, m);

            // The sums, exact for integer data read as it is stored.
            SharedImageSet x(imageOf<T>(sz, xs, m, type)), y(imageOf<T>(sz, ys, m, type));
            const bool exact = std::is_integral_v<T> && m.shift == 0 && m.scale == 1;
            auto rx = [&](std::size_t k) { return realOf(xs, k, m); };
            auto ry = [&](std::size_t k) { return realOf(ys, k, m); };
            expectSum(leaf(x).sum(), referenceSum(sz.c, count, rx), exact, "x");
            expectSum(sumTree(leaf(x), leaf(y)).sum(),
                      referenceSum(sz.c, count, [&](std::size_t k) { return rx(k) + ry(k); }), exact, "x + y");
            expectSum(productTree(leaf(x), leaf(y)).sum(),
                      referenceSum(sz.c, count, [&](std::size_t k) { return rx(k) * ry(k); }), exact, "x * y");
            expectSum(complementTree(1.0f, leaf(x)).sum(),
                      referenceSum(sz.c, count, [&](std::size_t k) { return 1.0 - rx(k); }), exact, "1 - x");
            // The first constant goes with x, the second with y.
            expectSum(complementProductTree(1.0f, leaf(x), 2.5f, leaf(y)).sum(),
                      referenceSum(sz.c, count, [&](std::size_t k) { return (1.0 - rx(k)) * (2.5 - ry(k)); }), exact,
                      "(1 - x) * (2.5 - y)");

            // The mask, written over the map itself: (int) real == label, stored through shift and scale. 258 and
            // -254 have the low byte of 2, which no 8-bit map may take for 2.
            for (int label : {-1, 2, 258, -254})
            {
                SCOPED_TRACE(::testing::Message() << "label " << label);
                auto img = imageOf<T>(sz, xs, m, type);
                SharedImageSet map(img);
                SetLeaf out = leaf(map);
                out = labelMaskTree(leaf(map), label);
                ASSERT_EQ(img->descriptor().pixelType(), type);
                const T one = expectedStore<T>((1 + m.shift) * m.scale);
                const T zero = expectedStore<T>(m.shift * m.scale);
                const TypedImage<T>& t = typed<T>(*img);
                for (std::size_t k = 0; k < count; ++k)
                    ASSERT_EQ(t.value(k), static_cast<int>(rx(k)) == label ? one : zero)
                        << "element " << k << ", real value " << rx(k);
            }
        }
    omp_set_num_threads(maxThreads);
}

template <typename T>
class MetricTreesTyped : public ::testing::Test
{
};
TYPED_TEST_SUITE(MetricTreesTyped, ElementTypes);

/// A one-channel set of one image holding the values along x.
template <typename T>
std::unique_ptr<SharedImageSet> row(const std::vector<double>& values, double shift = 0, double scale = 1)
{
    auto img = makeImage<T>(int(values.size()), 1, 1, 1, [&](int x, int, int, int) { return values[std::size_t(x)]; });
    img->setShiftScale(shift, scale);
    return makeSet({img});
}

/// A 3-D set of one image of the given size with every element holding v.
template <typename T>
std::unique_ptr<SharedImageSet> filled(int w, int h, int s, int c, double v)
{
    return makeSet({makeImage<T>(w, h, s, c, [v](int, int, int, int) { return v; })});
}

} // namespace

TYPED_TEST(MetricTreesTyped, MatchDoubleReferences)
{
    checkTrees<TypeParam>(PixelType(Utils::pixelTypeId<TypeParam>()));
}

TEST(MetricTrees, HalfFloatMapsEvaluateAsFloat)
{
    checkTrees<float>(PixelTypes::HFLOAT);
}

TEST(MetricTrees, SumsOfTheMetrics)
{
    // A mask of V = 5 * 4 * 3 voxels with k = 7 ones.
    const int V = 60, k = 7;
    auto mask = makeSet({makeImage<uint8_t>(5, 4, 3, 1, [](int x, int y, int z, int) {
        return (z * 4 + y) * 5 + x < 7 ? 1.0 : 0.0;
    })});
    EXPECT_EQ(leaf(*mask).sum()[0], k);
    EXPECT_EQ(complementTree(1.0f, leaf(*mask)).sum()[0], V - k);
    EXPECT_EQ(complementProductTree(1.0f, leaf(*mask), 1.0f, leaf(*mask)).sum()[0], V - k);
    EXPECT_EQ(productTree(leaf(*mask), leaf(*mask)).sum()[0], k);
    EXPECT_EQ(sumTree(leaf(*mask), leaf(*mask)).sum()[0], 2 * k);

    // One image of X against three of Y: the sum of X0 * Yi over i.
    auto x = makeSet({makeImage<float>(3, 2, 2, 2, ImageMathTest::fa)});
    std::vector<std::shared_ptr<SharedImage>> ys;
    Eigen::Vector2d expected = Eigen::Vector2d::Zero();
    for (int i = 0; i < 3; ++i)
    {
        auto f = [i](int xx, int y, int z, int c) { return ImageMathTest::fb(xx, y, z, c) + i; };
        ys.push_back(makeImage<float>(3, 2, 2, 2, f));
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 2; ++y)
                for (int xx = 0; xx < 3; ++xx)
                    for (int c = 0; c < 2; ++c)
                        expected[c] += ImageMathTest::fa(xx, y, z, c) * f(xx, y, z, c);
    }
    auto y = makeSet(ys);
    EXPECT_EQ(productTree(leaf(*x), leaf(*y)).sum(), Eigen::VectorXd(expected));

    // Values at the ends of their types are read as they are stored.
    EXPECT_EQ(productTree(leaf(*filled<uint8_t>(4, 3, 2, 1, 255)), leaf(*filled<uint8_t>(4, 3, 2, 1, 255))).sum()[0],
              24.0 * 255 * 255);
    auto big = filled<uint32_t>(4, 3, 2, 1, 4294967295.0);
    EXPECT_EQ(leaf(*big).sum()[0], 24.0 * 4294967295.0);
    EXPECT_EQ(complementTree(1.0f, leaf(*big)).sum()[0], 24.0 * (1.0 - 4294967295.0));

    // Shift 10 and scale 2 read a stored 30 as 5.
    auto mapped = row<uint8_t>({30, 30, 30}, 10, 2);
    EXPECT_EQ(leaf(*mapped).sum()[0], 15.0);
    EXPECT_EQ(productTree(leaf(*mapped), leaf(*mapped)).sum()[0], 75.0);

    // The constant enters as the float value.
    auto zeros = filled<uint8_t>(3, 3, 3, 1, 0);
    const double sum = complementTree(0.1f, leaf(*zeros)).sum()[0];
    EXPECT_EQ(sum, 27.0 * double(0.1f));
    EXPECT_NE(sum, 27.0 * 0.1);

    // A set without images sums to nothing and is not assigned; a tree that needs its descriptor is refused.
    SharedImageSet empty;
    EXPECT_EQ(leaf(empty).sum().size(), 0);
    EXPECT_THROW(productTree(leaf(empty), leaf(*zeros)), ImageMath::ExprError);
    SetLeaf out = leaf(empty);
    out = labelMaskTree(leaf(empty), 1);
    EXPECT_EQ(empty.size(), 0);
}

TEST(MetricTrees, LabelMaskCases)
{
    // Floating maps are truncated toward zero; NaN matches no label.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> values = {2.7, 3.7, -0.5, nan, 0.0};
    const std::vector<std::vector<float>> expected = {
        {0, 0, 1, 0, 1}, // label 0
        {0, 0, 0, 0, 0}, // label 1
        {1, 0, 0, 0, 0}, // label 2
        {0, 1, 0, 0, 0}, // label 3
    };
    for (int label = 0; label < 4; ++label)
    {
        auto map = row<float>(values);
        SetLeaf out = leaf(*map);
        out = labelMaskTree(leaf(*map), label);
        const float* p = typed<float>(*map->get(0)).pointer();
        EXPECT_EQ(std::vector<float>(p, p + 5), expected[std::size_t(label)]) << "label " << label;
    }

    // An int16 map gives an int16 mask of 0 and 1.
    auto shorts = row<int16_t>({300, -2, 3, 3});
    SetLeaf outShorts = leaf(*shorts);
    outShorts = labelMaskTree(leaf(*shorts), 3);
    EXPECT_EQ(shorts->get(0)->descriptor().pixelType(), PixelTypes::SHORT);
    const int16_t* s = typed<int16_t>(*shorts->get(0)).pointer();
    EXPECT_EQ(std::vector<int16_t>(s, s + 4), (std::vector<int16_t>{0, 0, 1, 1}));

    // With shift 0.5 and scale 3 the stored 1 is round(4.5) = 5 and the 0 round(1.5) = 2.
    auto mapped = row<uint8_t>({4, 7, 8}, 0.5, 3); // real 0.83, 1.83, 2.17
    SetLeaf outMapped = leaf(*mapped);
    outMapped = labelMaskTree(leaf(*mapped), 1);
    const uint8_t* u = typed<uint8_t>(*mapped->get(0)).pointer();
    EXPECT_EQ(std::vector<uint8_t>(u, u + 3), (std::vector<uint8_t>{2, 5, 2}));

    // Several channels are masked each on its own.
    auto channels = makeSet({makeImage<uint8_t>(2, 1, 1, 3, [](int x, int, int, int c) { return x + c; })});
    SetLeaf outChannels = leaf(*channels);
    outChannels = labelMaskTree(leaf(*channels), 1);
    const uint8_t* ch = typed<uint8_t>(*channels->get(0)).pointer();
    EXPECT_EQ(std::vector<uint8_t>(ch, ch + 6), (std::vector<uint8_t>{0, 1, 0, 1, 0, 0}));

    // A one-image source set is compared with every destination image; unselected images keep their values.
    auto source = row<uint8_t>({1, 2, 2, 0});
    std::vector<std::shared_ptr<SharedImage>> images;
    for (int i = 0; i < 3; ++i)
        images.push_back(makeImage<uint8_t>(4, 1, 1, 1, [](int, int, int, int) { return 9; }));
    auto destination = makeSet(images);
    destination->setSelection(Selection({0, 2}));
    SetLeaf outDestination = leaf(*destination);
    outDestination = labelMaskTree(leaf(*source), 2);
    for (int i = 0; i < 3; ++i)
    {
        const uint8_t* d = typed<uint8_t>(*images[std::size_t(i)]).pointer();
        const std::vector<uint8_t> kept = {9, 9, 9, 9}, masked = {0, 1, 1, 0};
        EXPECT_EQ(std::vector<uint8_t>(d, d + 4), i == 1 ? kept : masked) << "image " << i;
    }
}
