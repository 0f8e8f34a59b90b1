#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionKernels.h>

#include "ml/operations/PointwiseTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace PointwiseTesting;
namespace BFC = Ravelith::ML::BiasFieldCorrection;
using BFC::SetLeaf;
using ImageMath::Scalar;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

/// A one-row image of the pixel type holding the stored values (channels interleaved).
std::shared_ptr<SharedImage> row(PixelType type, const std::vector<double>& values, int channels = 1, double shift = 0,
                                 double scale = 1)
{
    return Utils::dispatchPixelType(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            return imageOf<T>(values, channels, shift, scale, type);
        },
        [] { return std::shared_ptr<SharedImage>(); });
}

/// The real value of element k (stored / scale − shift).
double realOf(SharedImage& image, std::size_t k)
{
    const ImageDescriptor& d = image.descriptor();
    return image.mem()->valueAsDouble(k) / d.scale() - d.shift();
}

double guarded(double a, double b)
{
    return b == 0.0 ? 0.0 : a / b;
}

/// Equal stored values, NaN matching NaN.
void expectSame(double actual, double expected, const std::string& where)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << where;
    else
        EXPECT_EQ(actual, expected) << where;
}

/// The quotient, product, scaling and float quotient of images of element type T (pixel type `type`, shift 3,
/// scale 2) by fields of the same type and of float (shift 0.5, scale 2: stored 1 reads 0), over 8 and 9 slices
/// (one thread and the parallel split), and the means of a set and of a quotient, against a plain double
/// reference with the store rule.
template <typename T>
void checkCorrectionTrees(PixelType type)
{
    const int W = 5, H = 3, C = 2;
    for (int slices : {8, 9})
        for (bool floatField : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << slices << " slices, " << (floatField ? "float" : "own") << " field");
            const auto input = [&] {
                auto img = makeImage<T>(W, H, slices, C, pattern<T>, type);
                img->setShiftScale(3, 2);
                return img;
            };
            auto field = floatField ? makeImage<float>(W, H, slices, C, ImageMathTest::fb)
                                    : makeImage<T>(W, H, slices, C, ImageMathTest::fb, type);
            field->setShiftScale(0.5, 2);
            SharedImageSet f(field);
            auto x = input(), xq = input(), xp = input(), xs = input();
            SharedImageSet in(x), q(xq), p(xp), s(xs);
            {
                SetLeaf l(q);
                l = BFC::quotient(l, SetLeaf(f));
            }
            SetLeaf(p) *= SetLeaf(f);
            SetLeaf(s) *= Scalar<double>(-1.5);
            const std::unique_ptr<SharedImageSet> out =
                BFC::quotient(SetLeaf(in), SetLeaf(f)).template evaluateIntoImage<float>(false);
            ASSERT_EQ(out->size(), 1);
            SharedImage& o = *out->get(0);
            EXPECT_EQ(o.descriptor().pixelType(), PixelTypes::FLOAT);
            EXPECT_EQ(o.descriptor().shift(), 3.0);
            EXPECT_EQ(o.descriptor().scale(), 2.0);

            const std::size_t n = x->mem()->numElements();
            std::vector<double> quotientSum(C, 0.0), inputSum(C, 0.0);
            bool zeroDivisor = false;
            for (std::size_t k = 0; k < n; ++k)
            {
                const double a = realOf(*x, k), b = realOf(*field, k);
                zeroDivisor = zeroDivisor || b == 0.0;
                quotientSum[k % C] += guarded(a, b);
                inputSum[k % C] += a;
                const std::string where = "element " + std::to_string(k);
                expectSame(xq->mem()->valueAsDouble(k), expectedStore<T>((guarded(a, b) + 3) * 2), where);
                expectSame(xp->mem()->valueAsDouble(k), expectedStore<T>((a * b + 3) * 2), where);
                expectSame(xs->mem()->valueAsDouble(k), expectedStore<T>((a * -1.5 + 3) * 2), where);
                expectSame(o.mem()->valueAsDouble(k), expectedStore<float>((guarded(a, b) + 3) * 2), where);
            }
            EXPECT_TRUE(zeroDivisor);
            const Eigen::VectorXd quotientMean = BFC::quotient(SetLeaf(in), SetLeaf(f)).mean();
            const Eigen::VectorXd inputMean = SetLeaf(in).mean();
            ASSERT_EQ(quotientMean.size(), C);
            ASSERT_EQ(inputMean.size(), C);
            const double voxels = double(W * H * slices);
            for (int c = 0; c < C; ++c)
            {
                EXPECT_NEAR(quotientMean[c], quotientSum[c] / voxels, 1e-9 * (1 + std::abs(quotientSum[c])));
                EXPECT_NEAR(inputMean[c], inputSum[c] / voxels, 1e-9 * (1 + std::abs(inputSum[c])));
            }
        }
}

template <typename T>
class CorrectionTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(CorrectionTrees, ElementTypes);

} // namespace

TYPED_TEST(CorrectionTrees, QuotientsProductsScalingAndMeansFollowTheReference)
{
    checkCorrectionTrees<TypeParam>(PixelType(Utils::pixelTypeId<TypeParam>()));
}

TEST(CorrectionTrees, HalfFloatImagesAreEvaluatedAsFloat)
{
    checkCorrectionTrees<float>(PixelTypes::HFLOAT);
}

// Single values of the division in place (x ← x / y), the products in place (x ← x · y, x ← x · s) and the float
// quotient: rounding, wrapping, zero and NaN divisors, intensity mappings.
TEST(CorrectionTrees, StoredValues)
{
    const double big = 4294967295.0;
    struct Division
    {
        PixelType type;
        std::vector<double> x, y;
        double shift;
        std::vector<double> expected;
    };
    for (const Division& c : {
             Division{PixelTypes::UBYTE, {7}, {2}, 0, {4}}, Division{PixelTypes::BYTE, {-7}, {2}, 0, {-4}},
             Division{PixelTypes::SHORT, {5}, {0}, 0, {0}},
             Division{PixelTypes::FLOAT, {0, NaN, 1, 1}, {0, 0, NaN, -0.0}, 0, {0, 0, NaN, 0}},
             Division{PixelTypes::INT, {5}, {0}, 10, {10}}, // the dividend reads −5; 0 stores (0 + 10) · 1
         })
    {
        SCOPED_TRACE(::testing::Message() << c.type);
        SharedImageSet x(row(c.type, c.x, 1, c.shift)), y(row(c.type, c.y));
        SetLeaf l(x);
        l = BFC::quotient(l, SetLeaf(y));
        const std::vector<double> values = stored(x);
        for (std::size_t k = 0; k < values.size(); ++k)
            expectSame(values[k], c.expected[k], "element " + std::to_string(k));
    }

    struct Product
    {
        PixelType type;
        std::vector<double> x, y; // y empty: x · s
        double s;
        std::vector<double> expected;
    };
    for (const Product& c : {
             Product{PixelTypes::UBYTE, {16}, {20}, 0, {64}},
             Product{PixelTypes::BYTE, {15}, {20}, 0, {44}},
             Product{PixelTypes::SHORT, {1000}, {}, 40.0, {-25536}},
             Product{PixelTypes::UINT, {big}, {}, 1.0, {big}},
             Product{PixelTypes::SHORT, {3, -3}, {}, 0.5, {2, -2}},
         })
    {
        SCOPED_TRACE(::testing::Message() << c.type << (c.y.empty() ? " by a number" : " by an image"));
        SharedImageSet x(row(c.type, c.x));
        if (c.y.empty())
            SetLeaf(x) *= Scalar<double>(c.s);
        else
        {
            SharedImageSet y(row(c.type, c.y));
            SetLeaf(x) *= SetLeaf(y);
        }
        EXPECT_EQ(stored(x), c.expected);
    }

    // Float quotients: the combined descriptor is the dividend's, its shift and scale kept.
    SharedImageSet mapped(row(PixelTypes::FLOAT, {8}, 1, 1, 2)), two(row(PixelTypes::FLOAT, {2}));
    auto q = BFC::quotient(SetLeaf(mapped), SetLeaf(two)).evaluateIntoImage<float>(false);
    EXPECT_EQ(stored(*q), std::vector<double>({5})); // 8 reads 3; 3 / 2 stores (1.5 + 1) · 2
    EXPECT_EQ(q->get(0)->descriptor().shift(), 1.0);
    EXPECT_EQ(q->get(0)->descriptor().scale(), 2.0);

    SharedImageSet counts(row(PixelTypes::USHORT, {1000, 30}, 1, 0, 1)), halves(row(PixelTypes::FLOAT, {2.0, 4.0}));
    q = BFC::quotient(SetLeaf(counts), SetLeaf(halves)).evaluateIntoImage<float>(false);
    EXPECT_EQ(q->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(stored(*q), std::vector<double>({500, 7.5}));

    // Unmapped floats: the quotient taken in double and stored as float is the float quotient, in place and into
    // new images alike.
    const std::vector<double> dividends = {1, 2, 10, 1e-3, 7, 16777215, -3.3, 1e30};
    const std::vector<double> divisors = {3, 7, 3, 9e-7, 1e-7, 3, 0.7, 3e-9};
    auto rawX = setOf<float>(dividends), rawY = setOf<float>(divisors);
    const std::vector<double> intoNew =
        stored(*BFC::quotient(SetLeaf(*rawX), SetLeaf(*rawY)).evaluateIntoImage<float>(false));
    SetLeaf rawLeaf(*rawX);
    rawLeaf = BFC::quotient(rawLeaf, SetLeaf(*rawY));
    const std::vector<double> inPlace = stored(*rawX);
    for (std::size_t k = 0; k < dividends.size(); ++k)
    {
        const double expected = float(dividends[k]) / float(divisors[k]);
        EXPECT_EQ(intoNew[k], expected) << k;
        EXPECT_EQ(inPlace[k], expected) << k;
    }

    // A divisor that is zero in one channel zeroes that channel only.
    SharedImageSet pair(row(PixelTypes::FLOAT, {6, 8, 6, 8}, 2)), divisor(row(PixelTypes::FLOAT, {2, 0, 3, 4}, 2));
    SetLeaf l(pair);
    l = BFC::quotient(l, SetLeaf(divisor));
    EXPECT_EQ(stored(pair), std::vector<double>({3, 0, 2, 2}));
}

TEST(CorrectionTrees, SumsAndMeansOfQuotients)
{
    const auto sumAndMean = [](const std::shared_ptr<SharedImageSet>& x, const std::shared_ptr<SharedImageSet>& y) {
        const auto e = BFC::quotient(SetLeaf(*x), SetLeaf(*y));
        return std::make_pair(e.sum()[0], e.mean()[0]);
    };
    // The zero divisors add nothing but count as voxels.
    auto [sum, mean] = sumAndMean(setOf<float>({4, 6}), setOf<float>({2, 0}));
    EXPECT_NEAR(sum, 2.0, 1e-12);
    EXPECT_NEAR(mean, 1.0, 1e-12);
    std::tie(sum, mean) = sumAndMean(setOf<int16_t>({2, 2, 2, 2}), setOf<float>({1, 1, 0, 0}));
    EXPECT_NEAR(sum, 4.0, 1e-12);
    EXPECT_NEAR(mean, 1.0, 1e-12);
    // Stored 10 and 4 under shift 1, scale 2 read 4 and 1.
    std::tie(sum, mean) = sumAndMean(setOf<uint8_t>({10, 4}, 1, 1, 2), setOf<float>({1, 1}));
    EXPECT_NEAR(sum, 5.0, 1e-12);
    std::tie(sum, mean) = sumAndMean(setOf<float>({1, 2}), setOf<float>({1, NaN}));
    EXPECT_TRUE(std::isnan(sum));
    EXPECT_TRUE(std::isnan(mean));

    // A one-image field serves every image: summed over the three, averaged over 3 · 2 voxels.
    SharedImageSet three;
    for (double v : {2.0, 4.0, 6.0})
        three.add(imageOf<uint16_t>({v, v}));
    auto field = setOf<float>({2, 2});
    const auto e = BFC::quotient(SetLeaf(three), SetLeaf(*field));
    EXPECT_EQ(e.numImgs(), 3);
    EXPECT_NEAR(e.sum()[0], 12.0, 1e-12);
    EXPECT_NEAR(e.mean()[0], 2.0, 1e-12);
    EXPECT_NEAR(SetLeaf(three).mean()[0], 4.0, 1e-12);
    // The quotient in place divides every image by the one field.
    SetLeaf l(three);
    l = BFC::quotient(l, SetLeaf(*field));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stored(three, i), std::vector<double>(2, i + 1.0));
}

namespace {

/// A memory image of the pixel type whose stored values are f(x, y, z, c).
std::shared_ptr<SharedImage> volume(PixelType type, int w, int h, int s, int c,
                                    const std::function<double(int, int, int, int)>& f)
{
    return Utils::dispatchPixelType(
        type, [&](auto tag) { return makeImage<typename decltype(tag)::type>(w, h, s, c, f, type); },
        [] { return std::shared_ptr<SharedImage>(); });
}

/// A memory image of the pixel type holding a pattern of values that fits it.
std::shared_ptr<SharedImage> patterned(PixelType type, int w, int h, int s, int c)
{
    return Utils::dispatchPixelType(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            return makeImage<T>(w, h, s, c, pattern<T>, type);
        },
        [] { return std::shared_ptr<SharedImage>(); });
}

std::vector<unsigned char> bytesOf(SharedImage& image)
{
    const MemImage& m = *image.mem();
    const auto* data = static_cast<const unsigned char*>(m.data());
    return std::vector<unsigned char>(data, data + m.descriptor().byteSize());
}

/// copyToFieldExtent into a new image of the pixel type of the given extent, plain and kept on the CPU; both
/// must write the same bytes.
std::shared_ptr<SharedImage> copied(SharedImage& source, PixelType type, const Eigen::Vector3i& dims, int channels,
                                    double shift = 0, double scale = 1)
{
    std::shared_ptr<SharedImage> results[2];
    for (bool forceCPU : {false, true})
    {
        auto& out = results[forceCPU];
        out = std::make_shared<SharedImage>(ImageDescriptor(type, dims[0], dims[1], dims[2], channels));
        out->setShiftScale(shift, scale);
        BFC::copyToFieldExtent(source, *out, dims, forceCPU);
    }
    EXPECT_EQ(bytesOf(*results[0]), bytesOf(*results[1]));
    return results[0];
}

} // namespace

TEST(FieldExtentCopy, RepeatsTheEdgeAndCutsTheRest)
{
    // A single slice fills every slice of the field extent.
    auto flat = volume(PixelTypes::USHORT, 96, 96, 1, 1, [](int x, int y, int, int) { return x + 100 * y; });
    auto full = copied(*flat, PixelTypes::USHORT, {96, 96, 8}, 1);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 96; y += 5)
            for (int x = 0; x < 96; x += 7)
                ASSERT_EQ(at<uint16_t>(*full, x, y, z), x + 100 * y) << x << " " << y << " " << z;

    // A larger source is cut at the extent; a narrower one repeats its last column.
    const auto f = [](int x, int y, int z, int c) { return x + 20 * y + 400 * z + 0.5 * c; };
    auto large = volume(PixelTypes::FLOAT, 12, 10, 9, 2, f);
    auto cut = copied(*large, PixelTypes::FLOAT, {9, 8, 8}, 2);
    auto narrow = volume(PixelTypes::FLOAT, 6, 10, 9, 2, f);
    auto repeated = copied(*narrow, PixelTypes::FLOAT, {9, 8, 8}, 2);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 9; ++x)
                for (int c = 0; c < 2; ++c)
                {
                    ASSERT_EQ(at<float>(*cut, x, y, z, c), float(f(x, y, z, c)));
                    ASSERT_EQ(at<float>(*repeated, x, y, z, c), float(f(std::min(x, 5), y, z, c)));
                }

    // A destination of another channel count is refused before anything is read.
    ImageDescriptor three(PixelTypes::FLOAT, 9, 8, 8, 3);
    SharedImage wrong(three);
    EXPECT_THROW(BFC::copyToFieldExtent(*large, wrong, {9, 8, 8}, false), ImageMath::ExprError);
    EXPECT_THROW(BFC::copyToFieldExtent(*large, wrong, {9, 8, 8}, true), ImageMath::ExprError);
}

// Every source type into its own type keeps the stored values (double up to the rounding of the mapping).
TEST(FieldExtentCopy, OwnTypeKeepsStoredValues)
{
    std::vector<PixelType> types(PixelTypeList::codes.begin(), PixelTypeList::codes.end());
    types.push_back(PixelTypes::HFLOAT);
    for (PixelType type : types)
    {
        SCOPED_TRACE(::testing::Message() << type);
        auto source = patterned(type, 9, 8, 8, 2);
        source->setShiftScale(3, 0.7);
        auto copy = copied(*source, type, {9, 8, 8}, 2, 3, 0.7);
        EXPECT_EQ(copy->descriptor().pixelType(), type);
        const std::size_t n = source->mem()->numElements();
        for (std::size_t k = 0; k < n; ++k)
        {
            const double a = source->mem()->valueAsDouble(k), b = copy->mem()->valueAsDouble(k);
            if (type == PixelTypes::DOUBLE)
                ASSERT_NEAR(b, a, 1e-12 * (1 + std::abs(a))) << k;
            else
                ASSERT_EQ(b, a) << k;
        }
    }
}

// Every pair of destination and source pixel types, against the reference: the source read through its mapping,
// the destination written through its own and stored by the store rule.
TEST(FieldExtentCopy, EveryPairOfPixelTypesStoresByTheRule)
{
    for (PixelType d : PixelTypeList::codes)
        for (PixelType s : PixelTypeList::codes)
        {
            SCOPED_TRACE(::testing::Message() << s << " into " << d);
            auto source = patterned(s, 4, 3, 8, 2);
            source->setShiftScale(1, 0.5);
            auto copy = copied(*source, d, {4, 3, 8}, 2, -2, 4);
            const std::size_t n = source->mem()->numElements();
            for (std::size_t k = 0; k < n; ++k)
            {
                const double v = (source->mem()->valueAsDouble(k) / 0.5 - 1 + -2) * 4;
                const double expected = Utils::dispatchPixelType(
                    d, [&](auto tag) { return double(expectedStore<typename decltype(tag)::type>(v)); },
                    [] { return 0.0; });
                ASSERT_EQ(copy->mem()->valueAsDouble(k), expected) << k;
            }
        }

    struct Store
    {
        PixelType source;
        double value;
        double sourceScale;
        PixelType destination;
        double destinationScale;
        double expected;
    };
    const double uintMax = 4294967295.0, aboveIntMax = 2147483648.0 + 5;
    for (const Store& c : {
             Store{PixelTypes::SHORT, 300, 1, PixelTypes::UBYTE, 1, 44},
             Store{PixelTypes::FLOAT, 127.5, 1, PixelTypes::BYTE, 1, -128},
             Store{PixelTypes::BYTE, -1, 1, PixelTypes::UBYTE, 1, 255},
             Store{PixelTypes::INT, 70000, 1, PixelTypes::USHORT, 1, 4464},
             Store{PixelTypes::FLOAT, -1, 1, PixelTypes::UINT, 1, uintMax},
             Store{PixelTypes::UINT, aboveIntMax, 1, PixelTypes::UINT, 1, aboveIntMax},
             Store{PixelTypes::FLOAT, 2.5, 1, PixelTypes::SHORT, 1, 3},
             Store{PixelTypes::FLOAT, -2.5, 1, PixelTypes::SHORT, 1, -3},
             Store{PixelTypes::DOUBLE, 0.5, 1, PixelTypes::INT, 1, 1},
             Store{PixelTypes::DOUBLE, -0.4, 1, PixelTypes::BYTE, 1, 0},
             Store{PixelTypes::USHORT, 1000, 0.5, PixelTypes::FLOAT, 1, 2000},
             Store{PixelTypes::USHORT, 1000, 0.5, PixelTypes::UBYTE, 0.1, 200},
         })
    {
        SCOPED_TRACE(::testing::Message() << c.value << " of " << c.source << " into " << c.destination);
        auto source = row(c.source, {c.value}, 1, 0, c.sourceScale);
        auto copy = copied(*source, c.destination, {1, 1, 1}, 1, 0, c.destinationScale);
        EXPECT_EQ(copy->mem()->valueAsDouble(0), c.expected);
    }
}

TEST(FieldExtentCopy, MiddleSliceOfTheField)
{
    const auto f = [](int x, int y, int z, int) { return 100 * z + 10 * y + x; };
    for (auto [depth, slice] : {std::pair{3, 1}, std::pair{2, 1}, std::pair{1, 0}})
        for (PixelType type : {PixelTypes::FLOAT, PixelTypes::USHORT})
            for (bool forceCPU : {false, true})
            {
                SCOPED_TRACE(::testing::Message() << "depth " << depth << ", " << type << (forceCPU ? ", CPU" : ""));
                auto field = volume(type, 7, 5, depth, 1, f);
                SharedImage out(ImageDescriptor(type, 7, 5, 1, 1));
                BFC::copyMiddleSlice(*field, out, forceCPU);
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 7; ++x)
                        ASSERT_EQ(out.mem()->valueAsDouble(std::size_t(y * 7 + x)), f(x, y, slice, 0)) << x << " " << y;
            }
}
