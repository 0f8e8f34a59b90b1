#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/photometric/ConcatenateNeighboringFramesToChannelsOperation.h>

#include "ml/operations/PointwiseTesting.h"

using namespace PointwiseTesting;

namespace {

using Stack = ConcatenateNeighboringFramesToChannelsOperation;

/// Frames of 2 x 1 float pixels; channel c of frame k holds 10 (k + 1) + 100 c + x at pixel x, so channel 0
/// of frame k (fk) is 10 (k + 1) + x.
std::shared_ptr<SharedImageSet> frames(int n, int channels = 1)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int k = 0; k < n; ++k)
    {
        set->add(makeImage<float>(2, 1, 1, channels,
                                  [k](int x, int, int, int c) { return 10 * (k + 1) + 100 * c + x; }));
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m(0, 3) = k;
        set->get(k)->setMatrix(m);
    }
    return set;
}

/// Pixel 0 of every channel of output frame i.
std::vector<double> pixel0(const SharedImageSet& out, int i)
{
    const std::vector<double> all = stored(out, i);
    const int C = out.get(i)->descriptor().channels();
    return std::vector<double>(all.begin(), all.begin() + C);
}

std::vector<std::vector<double>> layout(const std::shared_ptr<SharedImageSet>& input, int r, const std::string& mode,
                                        bool same)
{
    auto out = Stack(r, mode, same).processImages(input);
    std::vector<std::vector<double>> result;
    for (int i = 0; i < out->size(); ++i)
        result.push_back(pixel0(*out, i));
    return result;
}

using Layout = std::vector<std::vector<double>>;

} // namespace

TEST(ConcatenateNeighboringFrames, NoneStacksChannelZeroOfTheNeighbours)
{
    // f0 = 10, f1 = 20, f2 = 30, f3 = 40 at pixel 0.
    EXPECT_EQ(layout(frames(3), 1, "none", true), Layout({{10, 10, 20}, {10, 20, 30}, {20, 30, 30}}));
    EXPECT_EQ(layout(frames(3), 1, "none", false), Layout({{0, 10, 20}, {10, 20, 30}, {20, 30, 0}}));
    const Layout r2 = layout(frames(4), 2, "none", true);
    EXPECT_EQ(r2[0], std::vector<double>({10, 10, 10, 20, 30}));
    EXPECT_EQ(r2[2], std::vector<double>({10, 20, 30, 40, 40}));
    EXPECT_EQ(r2[3], std::vector<double>({20, 30, 40, 40, 40}));
    EXPECT_EQ(layout(frames(2), 3, "none", true), Layout({{10, 10, 10, 10, 20, 20, 20}, {10, 10, 10, 20, 20, 20, 20}}));
    EXPECT_EQ(layout(frames(1, 2), 2, "none", true), Layout({{10, 10, 10, 10, 10, 110}}));
    // Further channels follow the neighbours.
    EXPECT_EQ(layout(frames(3, 3), 1, "none", true)[1], std::vector<double>({10, 20, 30, 120, 220}));

    // Every output frame has its input frame's matrix and the whole grid.
    auto input = frames(3);
    auto out = Stack(1, "none", true).processImages(input);
    ASSERT_EQ(out->size(), 3);
    EXPECT_EQ(out->get(2)->matrix(), input->get(2)->matrix());
    EXPECT_EQ(stored(*out, 1), std::vector<double>({10, 20, 30, 11, 21, 31}));
    EXPECT_EQ(input->get(0)->descriptor().channels(), 1);
}

TEST(ConcatenateNeighboringFrames, AverageAndMaximumReduceEachSide)
{
    // Average, r = 2, zero padding: frame 0 has 0 before and (f1 + f2) / 2 after; the last frame 0 after.
    const Layout avg = layout(frames(4), 2, "average", false);
    EXPECT_EQ(avg[0], std::vector<double>({0, 10, 25}));
    EXPECT_EQ(avg[2], std::vector<double>({15, 30, 20}));
    EXPECT_EQ(avg[3], std::vector<double>({25, 40, 0}));
    // With same padding the edge frames stand in for the missing ones.
    EXPECT_EQ(layout(frames(3), 2, "average", true)[0], std::vector<double>({10, 10, 25}));

    // Maximum starts from the adjacent frame, so the edge gives max(f0, 0), not 0.
    const Layout mx = layout(frames(3), 1, "maximum", false);
    EXPECT_EQ(mx, Layout({{10, 10, 20}, {10, 20, 30}, {20, 30, 30}}));
    EXPECT_EQ(layout(frames(3, 2), 2, "MAXIMUM", true)[1], std::vector<double>({10, 20, 30, 120}));
    EXPECT_EQ(layout(frames(3, 2), 1, "Average", true)[1], std::vector<double>({10, 20, 30, 120}));

    // Zero padding is stored 0, which under a shift is the real value -shift: the mean keeps the mapping.
    auto shifted = frames(2);
    for (int k = 0; k < 2; ++k)
        shifted->get(k)->setShiftScale(-5, 1);
    EXPECT_EQ(layout(shifted, 1, "average", false)[0], std::vector<double>({0, 10, 20}));
}

TEST(ConcatenateNeighboringFrames, RadiusZeroIsTheIdentity)
{
    for (const char* mode : {"none", "average", "maximum"})
    {
        auto input = frames(2, 3);
        auto out = Stack(0, mode, true).processImages(input);
        ASSERT_EQ(out->size(), 2);
        EXPECT_NE(out, input);
        EXPECT_EQ(stored(*out, 1), stored(*input, 1)) << mode;
    }
}

TEST(ConcatenateNeighboringFrames, RefusesWhatItCannotStack)
{
    EXPECT_EQ(errorOf([] { Stack(1, "avg", true).processImages(frames(2)); }), "Invalid reduction mode: avg");
    EXPECT_EQ(errorOf([] { Stack(1, " none", true).processImages(frames(2)); }), "Invalid reduction mode:  none");
    // An empty set passes before the mode is looked at.
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(Stack(1, "avg", true).processImages(empty), empty);

    const std::string notFloat =
        "[ML.ConcatenateNeighboringFramesToChannelsOperation] Input image must be of type float.";
    auto bytes = std::make_shared<SharedImageSet>(imageOf<uint8_t>({1, 2}));
    EXPECT_EQ(errorOf([&] { Stack(1, "none", true).processImages(bytes); }), notFloat);
    auto laterBytes = frames(2);
    laterBytes->add(imageOf<uint8_t>({1, 2}));
    laterBytes->add(imageOf<float>({1, 2}));
    EXPECT_EQ(errorOf([&] { Stack(1, "none", true).processImages(laterBytes); }), notFloat);

    // A frame of another extent, or with fewer channels than the reference, is refused, not read out of range.
    auto wider = frames(2);
    wider->add(makeImage<float>(3, 1, 1, 1, [](int, int, int, int) { return 1; }));
    wider->add(imageOf<float>({1, 2}));
    EXPECT_THROW(Stack(1, "none", false).processImages(wider), ImageMath::ExprError);
    auto fewer = frames(1, 2);
    fewer->add(makeImage<float>(2, 1, 1, 1, [](int, int, int, int) { return 1; }));
    EXPECT_THROW(Stack(1, "none", false).processImages(fewer), ImageMath::ExprError);

    // A radius of more channels than an image can have is refused by its key, counted where no int overflows.
    EXPECT_EQ(errorOf([] { Stack(2147483647, "none", true).processImages(frames(2)); }),
              "[ML.ConcatenateNeighboringFramesToChannelsOperation] Parameter 'radius' asks for an image of "
              "4294967295 channels, more than an image can hold");
}

TEST(ConcatenateNeighboringFrames, BuiltByNameWithARequiredNonNegativeRadius)
{
    auto plain = makeUniqueOperation<Stack>(std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->p_radius.value(), 0);
    EXPECT_EQ(plain->p_reductionMode.value(), "none");
    EXPECT_TRUE(plain->p_samePadding.value());

    Properties none;
    EXPECT_FALSE(makeUniqueOperation<Stack>(none));
    Properties negative;
    negative.setParam("radius", -1);
    EXPECT_FALSE(Stack().configure(negative));
    EXPECT_FALSE(makeUniqueOperation<Stack>(negative));
    Properties good;
    good.setParam("radius", 2);
    good.setParam("reduction_mode", std::string("Maximum"));
    good.setParam("same_padding", false);
    auto op = makeUniqueOperation<Stack>(good);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_radius.value(), 2);
    EXPECT_FALSE(op->p_samePadding.value());
    EXPECT_TRUE(op->doesNotModifyInput());
}
