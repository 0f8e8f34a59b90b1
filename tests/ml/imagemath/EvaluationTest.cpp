#include "ImageMathTestUtils.h"

#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/GlImage.h>

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstring>
#include <limits>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

namespace {

template <typename T>
class TypedEvaluation : public ::testing::Test
{
};
using ElementTypes = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(TypedEvaluation, ElementTypes);

/// Evaluates a fixed formula over images of pixel type code `type` (memory type T) and compares every
/// element with a plain double computation followed by the store rule. With mapped, operand b reads through
/// shift 1 and scale 2 (the kernels that convert rows); without, every operand reads its stored values (the
/// plain kernels of the element type).
template <typename T>
void checkAgainstReference(PixelType type, bool mapped, int C)
{
    const int W = 5, H = 4, S = 10; // more than 8 slices: the parallel split is used
    auto a = makeImage<T>(W, H, S, C, fa, type);
    auto b = makeImage<T>(W, H, S, C, fb, type);
    const double bShift = mapped ? 1.0 : 0.0, bScale = mapped ? 2.0 : 1.0;
    b->setShiftScale(bShift, bScale);
    auto out = std::make_shared<SharedImage>(ImageDescriptor(type, W, H, S, C));
    out->setShiftScale(0.25, 2.0); // stored = (v + 0.25) * 2: halves to round
    auto sa = makeSet({a}), sb = makeSet({b}), so = makeSet({out});
    Array<SharedImageSet> la(*sa), lb(*sb), lo(*so);
    lo = max((la * 3.0 - lb) / 2.0 + 30, lb).clamp(0, 100.5);

    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < C; ++c)
                {
                    const double ra = static_cast<T>(fa(x, y, z, c));
                    const double rb = static_cast<T>(fb(x, y, z, c)) / bScale - bShift;
                    double v = (ra * 3.0 - rb) / 2.0 + 30;
                    v = rb > v ? rb : v;
                    v = std::min(std::max(v, 0.0), 100.5);
                    const T expected = expectedStore<T>((v + 0.25) * 2.0);
                    ASSERT_EQ(at<T>(*out, x, y, z, c), expected) << x << " " << y << " " << z << " " << c;
                }
}

} // namespace

TYPED_TEST(TypedEvaluation, MatchesDoubleReference)
{
    for (bool mapped : {true, false})
        for (int channels : {1, 2})
        {
            SCOPED_TRACE(::testing::Message() << (mapped ? "mapped" : "plain") << ", " << channels << " channels");
            checkAgainstReference<TypeParam>(PixelType(Utils::pixelTypeId<TypeParam>()), mapped, channels);
        }
}

// Trees of integer values stored with shift 0 and scale 1 into leaves of their own element type skip the
// floating store; they store what their values as doubles store: low bits, and the intermediate's minimum for
// values beyond it (int32 -1 as uint32 is 2^32 - 1, beyond a 32-bit intermediate). Two channels, more than 8
// slices (the parallel split).
TYPED_TEST(TypedEvaluation, IntegerValuesStoreAsTheirDoubles)
{
    using T = TypeParam;
    using I = StoreRule::Intermediate<T>;
    const std::vector<double> values = {0,     1,      -1,    127,        128,         255,           256,
                                        -129,  32767,  40000, -40000,     65535,       2147483647,    -2147483648.0,
                                        3e9,   -3e9,   4294967295.0,      4294967296.0 + 7, 2.5, -2.5};
    const int W = static_cast<int>(values.size()), S = 9, C = 2;
    // Values of T: what the store rule makes of the list, negated in channel 1, plus 1 in odd slices.
    auto x = makeImage<T>(W, 1, S, C, [&](int i, int, int z, int c) {
        return static_cast<double>(StoreRule::store<T>(values[std::size_t(i)] * (c ? -1 : 1) + (z % 2)));
    });
    for (bool wide : {false, true})
    {
        SCOPED_TRACE(wide ? "unsigned int values" : "int values");
        auto out = std::make_shared<SharedImage>(ImageDescriptor(PixelType(Utils::pixelTypeId<T>()), W, 1, S, C));
        auto sx = makeSet({x}), so = makeSet({out});
        Array<SharedImageSet> lx(*sx), lo(*so);
        if (wide)
            lo = cast<unsigned int>(lx);
        else
            lo = cast<int>(lx);
        for (int z = 0; z < S; ++z)
            for (int i = 0; i < W; ++i)
                for (int c = 0; c < C; ++c)
                {
                    // Leaves read their elements as doubles, which the casts convert.
                    const double v = static_cast<double>(at<T>(*x, i, 0, z, c));
                    const double whole =
                        wide ? double(StoreRule::cast<unsigned int>(v)) : double(StoreRule::cast<int>(v));
                    const double bottom = static_cast<double>(std::numeric_limits<I>::min());
                    T expected;
                    if constexpr (std::is_floating_point_v<T>)
                        expected = static_cast<T>(whole);
                    else
                        expected = static_cast<T>(whole >= bottom && whole < -bottom ? static_cast<I>(whole)
                                                                                     : std::numeric_limits<I>::min());
                    ASSERT_EQ(at<T>(*out, i, 0, z, c), expected) << v << " at " << i << " " << z << " " << c;
                }
    }
}

TEST(Evaluation, HalfFloatImagesEvaluateAsFloat)
{
    checkAgainstReference<float>(PixelTypes::HFLOAT, true, 2);
    checkAgainstReference<float>(PixelTypes::HFLOAT, false, 1);
}

TEST(Evaluation, StoreTableThroughAssignment)
{
    auto store = [](PixelType type, double v, bool raw, double shift = 0, double scale = 1) {
        auto img = std::make_shared<SharedImage>(ImageDescriptor(type, 1, 1, 1, 1));
        img->setShiftScale(shift, scale);
        Array<SharedImage> dst(*img, raw);
        dst = Scalar<double>(v);
        double result = 0;
        dispatchPixelType(type, [&](auto tag) { result = at<typename decltype(tag)::type>(*img, 0); });
        return result;
    };
    EXPECT_EQ(store(PixelTypes::UBYTE, 2.5, true), 3);
    EXPECT_EQ(store(PixelTypes::UBYTE, -2.5, true), 253);
    EXPECT_EQ(store(PixelTypes::UBYTE, 255.5, true), 0);
    EXPECT_EQ(store(PixelTypes::UBYTE, 300, true), 44);
    EXPECT_EQ(store(PixelTypes::SHORT, 40000, true), -25536);
    EXPECT_EQ(store(PixelTypes::UINT, -1, true), 4294967295.0);
    EXPECT_EQ(store(PixelTypes::INT, std::nan(""), true), std::numeric_limits<int>::min());
    EXPECT_EQ(store(PixelTypes::UBYTE, 1, false, 10, 2), 22);
    EXPECT_EQ(store(PixelTypes::UBYTE, 1, true, 10, 2), 1);
    EXPECT_EQ(store(PixelTypes::FLOAT, 1, false, 10, 2), 22);

    // Integer values are stored raw by their low bits as integers: -1 cast to unsigned is 2^32 - 1, whose low
    // 8 bits are all set (as a floating value it would be outside the 32-bit intermediate).
    auto small = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::BYTE, 1, 1, 1, 1));
    Array<SharedImage>(*small, true) = cast<unsigned int>(Scalar<double>(-1));
    EXPECT_EQ(at<int8_t>(*small, 0), -1);

    // A non-raw source of stored value 22 under shift 10 and scale 2 reads 1.
    auto src = makeImage<uint8_t>(1, 1, 1, 1, [](int, int, int, int) { return 22; });
    src->setShiftScale(10, 2);
    auto dst = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::DOUBLE, 1, 1, 1, 1));
    Array<SharedImage> ld(*dst, true);
    ld = Array<SharedImage>(*src);
    EXPECT_EQ(at<double>(*dst, 0), 1.0);
    ld = Array<SharedImage>(*src, true);
    EXPECT_EQ(at<double>(*dst, 0), 22.0);

    // clamp(x, 0, 1.5): -3 -> 0, 0.7 -> 0.7, 9 -> 1.5; into 8 bits 0.7 -> 1 and 1.5 -> 2.
    const double in[3] = {-3, 0.7, 9};
    auto x = makeImage<double>(3, 1, 1, 1, [&](int i, int, int, int) { return in[i]; });
    auto f = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 3, 1, 1, 1));
    auto u = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, 3, 1, 1, 1));
    Array<SharedImage> lf(*f), lu(*u), lx(*x);
    lf = lx.clamp(0, 1.5);
    lu = lx.clamp(0, 1.5);
    EXPECT_EQ(at<float>(*f, 0), 0.f);
    EXPECT_EQ(at<float>(*f, 1), 0.7f);
    EXPECT_EQ(at<float>(*f, 2), 1.5f);
    EXPECT_EQ(at<uint8_t>(*u, 0), 0);
    EXPECT_EQ(at<uint8_t>(*u, 1), 1);
    EXPECT_EQ(at<uint8_t>(*u, 2), 2);
}

TEST(Evaluation, UnknownPixelTypeKeepsValuesButMarksMemory)
{
    auto mem = std::make_shared<UnknownTypeImage>(ImageDescriptor(PixelType(5127), 2, 2, 1, 1));
    SharedImage img(mem);
    img.syncGl();         // a GPU copy, up to date
    mem->m_bytes[0] = 42; // changed behind the image's back
    Array<SharedImage> dst(img);
    dst = Scalar<double>(1.0);
    EXPECT_EQ(mem->m_bytes[0], 42); // nothing evaluated
    EXPECT_EQ(mem->m_bytes[1], 7);
    // The memory copy was marked modified: bringing the GPU copy up to date uploads it.
    const auto& texture = img.gl()->texture();
    EXPECT_EQ(static_cast<const uint8_t*>(texture.data())[0], 42);
}

TEST(Evaluation, DestinationWithoutMemoryIsLeftAlone)
{
    auto gl = std::make_shared<GlImage>(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 1));
    SharedImage img(gl);
    Array<SharedImage> dst(img);
    dst = Scalar<double>(3.0);
    EXPECT_FALSE(img.hasMem());
}
