#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/padding/PolyCropOperation.h>

#include "ml/operations/PointwiseTesting.h"

using namespace PointwiseTesting;

namespace {

template <typename T>
class PolyCropTyped : public ::testing::Test
{
};
TYPED_TEST_SUITE(PolyCropTyped, ElementTypes);

/// An image 8 columns wide and 2 rows high holding 1 + column + 10 · channel, under shift and scale.
template <typename T>
std::shared_ptr<SharedImageSet> columns(int channels = 1, double shift = 0, double scale = 1)
{
    auto img = makeImage<T>(8, 2, 1, channels, [](int x, int, int, int c) { return 1 + x + 10 * c; });
    img->setShiftScale(shift, scale);
    return std::make_shared<SharedImageSet>(img);
}

/// The columns of row 0, channel 0 that keep a value other than 0.
std::vector<int> keptColumns(const SharedImageSet& set)
{
    std::vector<int> kept;
    const auto values = stored(set);
    const int channels = set.get(0)->descriptor().channels();
    for (int x = 0; x < 8; ++x)
        if (values[size_t(x * channels)] != 0)
            kept.push_back(x);
    return kept;
}

std::vector<int> keptFor(const std::vector<Eigen::Vector3d>& points)
{
    PolyCropOperation op(points);
    return keptColumns(*op.processImages(columns<float>()));
}

} // namespace

TYPED_TEST(PolyCropTyped, OutsideGetsTheStoredValueOfZero)
{
    using T = TypeParam;
    // Column positions -0.875, -0.625, ..., 0.875: the point (0.5, 0, 0) keeps columns 0 to 5.
    auto input = columns<T>(2, 3, 2);
    const auto before = stored(*input);
    PolyCropOperation op({{0.5, 0, 0}});
    auto result = op.processImages(input);
    ASSERT_TRUE(result);
    EXPECT_NE(result, input);
    EXPECT_EQ(stored(*input), before);
    const auto after = stored(*result);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 2; ++c)
            {
                const size_t k = size_t((y * 8 + x) * 2 + c);
                // Outside: intensity 0 is stored as shift · scale.
                EXPECT_EQ(after[k], x < 6 ? before[k] : double(expectedStore<T>(3 * 2))) << x << " " << c;
            }
}

TEST(PolyCrop, HalfSpacesOfThePoints)
{
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(keptFor({{0.625, 0, 0}}), std::vector<int>({0, 1, 2, 3, 4, 5})); // on the edge: outside
    EXPECT_EQ(keptFor({{-0.5, 0, 0}}), std::vector<int>({2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(keptFor({{0, 0, 1}}), all);                                         // u_z is 0 in 2-D images
    EXPECT_EQ(keptFor({{1, 0, 0}}), all);                                         // no voxel centre reaches the border
    EXPECT_EQ(keptFor({{0.3, 0, 0.4}}), std::vector<int>({0, 1, 2, 3, 4, 5, 6})); // 0.6 u_x < 0.5
    EXPECT_EQ(keptFor({{0, 0, 0}, {1e-7, 0, 0}}), all);
    EXPECT_EQ(keptFor({{0.5, 0, 0}, {-0.5, 0, 0}}), std::vector<int>({2, 3, 4, 5}));

    // Along z in a volume: slice positions -0.75, -0.25, 0.25, 0.75.
    auto volume = makeImage<float>(2, 2, 4, 1, [](int, int, int z, int) { return 1 + z; });
    PolyCropOperation op({{0, 0, 0.5}});
    auto result = op.processImages(std::make_shared<SharedImageSet>(volume));
    const auto values = stored(*result);
    for (size_t k = 0; k < values.size(); ++k)
        EXPECT_EQ(values[k], k / 4 == 3 ? 0.0 : double(1 + k / 4)) << k;
}

TEST(PolyCrop, TriangleInAnyPointOrder)
{
    auto square = makeImage<float>(16, 16, 1, 1, [](int x, int y, int, int) { return 1 + x + 16 * y; });
    const double r = 0.5;
    const std::vector<Eigen::Vector3d> points = {{r, 0, 0},
                                                 {-r / 2, r * std::sqrt(3.0) / 2, 0},
                                                 {-r / 2, -r * std::sqrt(3.0) / 2, 0}};
    auto cut = [&](std::vector<Eigen::Vector3d> order) {
        return stored(*PolyCropOperation(order).processImages(std::make_shared<SharedImageSet>(square)));
    };
    const auto a = cut(points);
    EXPECT_EQ(a, cut({points[2], points[0], points[1]}));
    EXPECT_EQ(a[size_t(8 * 16 + 8)], 1 + 8 + 16 * 8); // near the centre: kept
    EXPECT_EQ(a[0], 0.0);                             // a corner: cut
    EXPECT_EQ(stored(SharedImageSet(square))[0], 1.0);
}

TEST(PolyCrop, EmptyListLabelsAndConfiguration)
{
    auto defaults = makeUniqueOperation<PolyCropOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->p_points.value().empty());
    EXPECT_EQ(defaults->name(), "PolyCrop");
    EXPECT_TRUE(defaults->doesNotModifyInput());
    auto input = columns<uint8_t>(3);
    auto same = defaults->processImages(input);
    EXPECT_NE(same, input);
    EXPECT_EQ(stored(*same), stored(*input));

    {
        Log::CaptureSink log;
        EXPECT_FALSE(makeUniqueOperation<PolyCropOperation>(Properties()));
        EXPECT_TRUE(log.contains("Missing required configure parameter 'points'", Log::Error, "ML.PolyCrop"));
    }
    Properties p;
    p.setParam("points", std::vector<Eigen::Vector3d>{{0.5, 0, 0}});
    auto op = makeUniqueOperation<PolyCropOperation>(p);
    ASSERT_TRUE(op);
    ASSERT_EQ(op->p_points.value().size(), 1u);

    // Labels are cut like images.
    DataItem item;
    item.set("label", columns<uint8_t>());
    item.get("label")->tagAsTarget();
    op->process(item);
    EXPECT_EQ(keptColumns(*std::dynamic_pointer_cast<SharedImageSet>(item.get("label")->content())),
              std::vector<int>({0, 1, 2, 3, 4, 5}));

    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op->processImages(empty), empty);
    op->setErrorOnUnexpectedBehaviour(true);
    EXPECT_EQ(errorOf([&] { op->processImages(empty); }), "[ML.PolyCrop] Input SharedImageSet is empty.");
}
