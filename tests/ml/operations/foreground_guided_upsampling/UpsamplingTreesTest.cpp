// The upsampling's trees over every pixel type against a plain double reference: fill, copy, masked replace,
// the three decisions, the argmax update and the running maximum; node answers; the join and optional-text
// helpers the operation relies on.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>

#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Image/GlImage.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>
#include <unordered_set>

using namespace PointwiseTesting;
using ImageMathTest::UnknownTypeImage;
using Op = ForegroundGuidedLabelUpsamplingOperation;

namespace {

constexpr int W = 3, H = 2;

/// The pixel types of element type T: its own, and half float stored as float.
template <typename T>
std::vector<PixelType> typesOf()
{
    if constexpr (std::is_same_v<T, float>)
        return {PixelType(PixelTypes::FLOAT), PixelType(PixelTypes::HFLOAT)};
    else
        return {PixelType(Utils::pixelTypeId<T>())};
}

/// Runs check(slices, type) for 8 slices (one thread) and 9 (the parallel split) and every pixel type of T.
template <typename T, typename F>
void forSlicesAndTypes(F check)
{
    for (PixelType type : typesOf<T>())
        for (int slices : {8, 9})
        {
            SCOPED_TRACE(::testing::Message() << "type " << int(type) << ", " << slices << " slices");
            check(slices, type);
        }
}

/// Every element (x, y, z, c) of the image checked against expected(x, y, z, c) (NaN matches NaN).
template <typename T>
void expectElements(SharedImage& image, int channels, const std::function<T(int, int, int, int)>& expected)
{
    const int slices = image.descriptor().slices();
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    const T e = expected(x, y, z, c);
                    const T a = at<T>(image, x, y, z, c);
                    if constexpr (std::is_floating_point_v<T>)
                        if (std::isnan(e))
                        {
                            ASSERT_TRUE(std::isnan(a)) << x << " " << y << " " << z << " " << c;
                            continue;
                        }
                    ASSERT_EQ(a, e) << x << " " << y << " " << z << " " << c;
                }
}

template <typename T>
class UpsamplingTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(UpsamplingTrees, ElementTypes);

} // namespace

TYPED_TEST(UpsamplingTrees, FillStoresZeroThroughTheMapping)
{
    using T = TypeParam;
    forSlicesAndTypes<T>([](int slices, PixelType type) {
        // Image level: shift 2, scale 3 stores 6.
        auto image = makeImage<T>(W, H, slices, 2, pattern<T>, type);
        image->setShiftScale(2, 3);
        Op::ImageLeaf leaf(*image);
        leaf = Op::FillExpr(0.f);
        expectElements<T>(*image, 2, [](int, int, int, int) { return T(6); });

        // Set level, only the selected image.
        auto first = makeImage<T>(W, H, slices, 1, pattern<T>, type);
        auto second = makeImage<T>(W, H, slices, 1, pattern<T>, type);
        SharedImageSet set;
        set.add(first);
        set.add(second);
        set.setSelection(Selection({1}));
        Op::SetLeaf setLeaf(set);
        setLeaf = Op::FillExpr(0.f);
        expectElements<T>(*first, 1, [](int x, int y, int z, int c) { return static_cast<T>(pattern<T>(x, y, z, c)); });
        expectElements<T>(*second, 1, [](int, int, int, int) { return T(0); });
    });
}

TYPED_TEST(UpsamplingTrees, CopyReadsAndWritesThroughEachMapping)
{
    using T = TypeParam;
    forSlicesAndTypes<T>([](int slices, PixelType type) {
        auto source = makeImage<T>(W, H, slices, 2, pattern<T>, type);
        source->setShiftScale(0, 2);
        auto destination = makeImage<T>(
            W, H, slices, 2, [](int, int, int, int) { return 1.0; }, type);
        SharedImageSet from(source), to(destination);
        Op::SetLeaf dst(to);
        dst = Op::CopyExpr(from);
        // Real value stored / 2, stored again with scale 1: halves round away from zero.
        expectElements<T>(*destination, 2, [](int x, int y, int z, int c) {
            return expectedStore<T>(static_cast<T>(pattern<T>(x, y, z, c)) / 2.0);
        });
    });

    // The cases spelled out: uint8 5 from scale 2 to scale 1 is 3, int8 −5 is −3.
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t>)
    {
        const double v = std::is_signed_v<T> ? -5 : 5;
        SharedImageSet from(imageOf<T>({v, v}, 1, 0, 2)), to(imageOf<T>({0, 0}));
        Op::SetLeaf dst(to);
        dst = Op::CopyExpr(from);
        EXPECT_EQ(stored(to), (std::vector<double>{v < 0 ? -3.0 : 3.0, v < 0 ? -3.0 : 3.0}));
    }
}

TYPED_TEST(UpsamplingTrees, MaskedReplaceClearsWhereTheFirstMaskChannelIsSet)
{
    using T = TypeParam;
    forSlicesAndTypes<T>([](int slices, PixelType type) {
        // Two-channel mask: channel 0 is set on every other pixel, channel 1 never: channel 0 decides both.
        auto maskValue = [](int x, int y, int z, int c) { return c == 0 ? double((x + y + z) % 2) : 0.0; };
        auto mask = makeImage<T>(W, H, slices, 2, maskValue, type);
        auto source = makeImage<T>(W, H, slices, 2, pattern<T>, type);
        auto destination = makeImage<T>(
            W, H, slices, 2, [](int, int, int, int) { return 9.0; }, type);
        destination->setShiftScale(1, 2);
        SharedImageSet m(mask), s(source), d(destination);
        Op::SetLeaf dst(d);
        dst = Op::maskedReplaceTree(Op::SetLeaf(m), Op::ConstSetLeaf(s));
        expectElements<T>(*destination, 2, [&](int x, int y, int z, int c) {
            const double v = maskValue(x, y, z, 0) != 0 ? 0.0 : static_cast<T>(pattern<T>(x, y, z, c));
            return expectedStore<T>((v + 1) * 2);
        });
    });

    // All set gives 0, none set the source.
    for (double set : {0.0, 1.0})
    {
        SharedImageSet m(imageOf<T>({set, set, set})), s(imageOf<T>({3, 4, 5})), d(imageOf<T>({7, 7, 7}));
        Op::SetLeaf dst(d);
        dst = Op::maskedReplaceTree(Op::SetLeaf(m), Op::ConstSetLeaf(s));
        const std::vector<double> expected = set != 0 ? std::vector<double>{0, 0, 0} : std::vector<double>{3, 4, 5};
        EXPECT_EQ(stored(d), expected);
    }
    if constexpr (std::is_floating_point_v<T>)
    {
        // A fraction and NaN count as set.
        SharedImageSet m(imageOf<T>({0.25, NAN, 0})), s(imageOf<T>({3, 4, 5})), d(imageOf<T>({7, 7, 7}));
        Op::SetLeaf dst(d);
        dst = Op::maskedReplaceTree(Op::SetLeaf(m), Op::ConstSetLeaf(s));
        EXPECT_EQ(stored(d), (std::vector<double>{0, 0, 5}));
    }
}

TYPED_TEST(UpsamplingTrees, DecisionsReadTheClassChannelsInTheirOwnType)
{
    using T = TypeParam;
    // Guidance and background chosen so that the tests pass and fail over the volume.
    auto g = [](int x, int y, int z, int) { return 0.1 * ((x + 2 * y + 3 * z) % 10); };
    auto p0 = [](int x, int y, int z, int) {
        if constexpr (std::is_floating_point_v<T>)
            return 0.125 * ((x + y + z) % 9);
        else
            return double((x + y + z) % 2);
    };
    forSlicesAndTypes<T>([&](int slices, PixelType type) {
        auto guidance = makeImage<float>(W, H, slices, 1, g);
        auto background = makeImage<T>(W, H, slices, 1, p0, type);
        auto classChannel = makeImage<T>(W, H, slices, 1, pattern<T>, type);
        classChannel->setShiftScale(3, 2);
        auto candidate = makeImage<float>(W, H, slices, 1, [](int, int, int, int) { return -1.0; });
        Op::FloatLeaf dst(*candidate);
        const Op::FloatLeaf gl(*guidance);
        const Op::ImageLeaf bl(*background), pl(*classChannel);
        auto pc = [&](int x, int y, int z) { return static_cast<T>(pattern<T>(x, y, z, 0)) / 2.0 - 3; };
        auto gf = [&](int x, int y, int z) { return double(float(g(x, y, z, 0))); };

        for (float w : {0.0f, 0.3f, 0.5f})
        {
            SCOPED_TRACE(w);
            const float s = 1.0f - w;
            const double wp = double(1.0f - s);
            dst = Op::weightedThresholdTree(gl, bl, pl, s);
            expectElements<float>(*candidate, 1, [&](int x, int y, int z, int) {
                const double score = wp * gf(x, y, z) + (1.0 - double(static_cast<T>(p0(x, y, z, 0)))) * s;
                return score >= 0.5 ? float(pc(x, y, z)) : 0.0f;
            });
        }
        dst = Op::plainThresholdTree(gl, pl);
        expectElements<float>(*candidate, 1,
                              [&](int x, int y, int z, int) { return gf(x, y, z) >= 0.5 ? float(pc(x, y, z)) : 0.0f; });
        dst = Op::plainCastTree(pl);
        expectElements<float>(*candidate, 1, [&](int x, int y, int z, int) { return float(pc(x, y, z)); });
    });
}

TEST(UpsamplingTreesFixed, ArgmaxUpdateAndRunningMaximum)
{
    for (int slices : {8, 9})
    {
        SCOPED_TRACE(slices);
        // Candidates against the best so far: above, equal, below, NaN, negative against 0.
        auto c = [](int x, int y, int z, int) {
            const double values[] = {0.7, 0.4, 0.1, NAN, -0.5};
            return values[(x + W * y + z) % 5];
        };
        auto b = [](int x, int y, int z, int) { return (x + W * y + z) % 5 == 4 ? 0.0 : 0.4; };
        auto candidate = makeImage<float>(W, H, slices, 1, c);
        auto best = makeImage<float>(W, H, slices, 1, b);
        auto labels = makeImage<uint8_t>(W, H, slices, 1, [](int, int, int, int) { return 2.0; });
        const Op::FloatLeaf cl(*candidate);
        Op::FloatLeaf bl(*best);
        Op::LabelLeaf ll(*labels);
        ll = Op::argmaxTree(cl, bl, 7, ll);
        expectElements<uint8_t>(*labels, 1, [&](int x, int y, int z, int) {
            return uint8_t(c(x, y, z, 0) > b(x, y, z, 0) ? 7 : 2);
        });
        bl = Op::runningMaxTree(cl, bl);
        // A NaN candidate is written into the maximum.
        expectElements<float>(*best, 1, [&](int x, int y, int z, int) {
            const double cv = c(x, y, z, 0), bv = b(x, y, z, 0);
            return std::isnan(cv) ? NAN : float(std::max(cv, bv));
        });
    }
}

TEST(UpsamplingTreesFixed, NodeAnswers)
{
    auto g = imageOf<float>({0.5, 0.5});
    auto u16 = imageOf<uint16_t>({1, 2});
    auto two = imageOf<float>({1, 2, 3, 4}, 2);
    const Op::FloatLeaf gl(*g);
    // Comparisons record uint8.
    EXPECT_EQ(int((gl >= 0.5f).resultType()), 5121);
    EXPECT_EQ(int((gl > gl).resultType()), 5121);
    EXPECT_EQ(int((0.5f * gl + 0.5f * (1.f - Op::ImageLeaf(*u16)) >= 0.5f).resultType()), 5121);
    // The float conversion reports its operand's descriptor.
    EXPECT_EQ(int(Op::plainCastTree(Op::ImageLeaf(*u16)).imgDesc().pixelType()), 5123);
    // The select takes the value's channel count.
    EXPECT_EQ(Op::plainThresholdTree(gl, Op::ImageLeaf(*two)).imgDesc().channels(), 2);

    // A destination of a type without CPU evaluation keeps its values but is marked as written.
    auto mem = std::make_shared<UnknownTypeImage>(ImageDescriptor(PixelType(5128), 2, 2, 1, 1));
    SharedImage image(mem);
    image.syncGl();
    mem->m_bytes[0] = 42;
    Op::ImageLeaf leaf(image);
    leaf = Op::FillExpr(0.f);
    EXPECT_EQ(mem->m_bytes[0], 42);
    EXPECT_EQ(mem->m_bytes[1], 7);
    EXPECT_EQ(static_cast<const uint8_t*>(image.gl()->texture().data())[0], 42);
}

TEST(UpsamplingHelpers, JoinAndOptionalText)
{
    EXPECT_EQ(String::join(std::vector<int>{}, ", "), "");
    EXPECT_EQ(String::join(std::vector<int>{2, 5}, ", "), "2, 5");
    EXPECT_EQ(String::join(std::vector<double>{0.5, 2.0, 0.0000001}, ", "), "0.5, 2, 1e-07");
    EXPECT_EQ(String::join(std::unordered_set<std::string>{"a"}, ", "), "a");

    Parameter<std::optional<std::string>> p("output_field", std::nullopt);
    int changes = 0;
    p.signalChanged.connect([&] { ++changes; });
    p.setValue(std::nullopt);
    EXPECT_EQ(changes, 0);
    p.setValue(std::string("labels"));
    p.setValue(std::string("labels"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(p.value(), std::optional<std::string>("labels"));
}
