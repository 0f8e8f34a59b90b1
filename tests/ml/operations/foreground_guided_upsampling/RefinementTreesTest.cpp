// The refinement's selects (label fill, indicator, candidate label and score), its label-change test and the
// answers of its nodes, over every pixel type of the labels.
#include "ml/operations/foreground_guided_upsampling/UpsamplingTesting.h"

using namespace UpsamplingTesting;

namespace {

std::shared_ptr<SharedImageSet> setOfImages(const std::vector<std::shared_ptr<SharedImage>>& images)
{
    auto set = std::make_shared<SharedImageSet>();
    set->add(images);
    return set;
}

/// Small labels of type T, with negative values for signed types and fractions for floating ones.
template <typename T>
double labelPattern(int x, int y, int z, int)
{
    const int k = (x + 2 * y + 3 * z) % 4;
    if constexpr (std::is_floating_point_v<T>)
        return k * 0.5;
    else if constexpr (std::is_signed_v<T>)
        return k - 1;
    else
        return k;
}

} // namespace

TEST(RefinementTrees, SelectsOfTheLabelStep)
{
    // Label fill: the boundary kept where the add-only map is 0.
    auto mask = imageOf<uint8_t>({1, 1, 0, 1});
    auto addOnly = imageOf<uint8_t>({0, 3, 3, 0});
    Op::ImageLeaf maskLeaf(*mask);
    maskLeaf = Op::labelFillTree(Op::ConstImageLeaf(*mask), Op::ConstImageLeaf(*addOnly));
    EXPECT_EQ(stored(SharedImageSet(mask)), (std::vector<double>{1, 0, 0, 1}));

    // Indicator of label 2 into a float set.
    auto labels = setOf<uint8_t>({0, 2, 3, 2});
    auto indicator = setOf<float>({9, 9, 9, 9});
    Op::SetLeaf indicatorLeaf(*indicator);
    indicatorLeaf = Op::indicatorTree(Op::ConstSetLeaf(*labels), 2);
    EXPECT_EQ(stored(*indicator), (std::vector<double>{0, 1, 0, 1}));

    // Candidates of label 3: the boundary where the indicator is above 0 and above the best score.
    auto boundary = setOf<uint8_t>({1, 1, 1, 0});
    auto scores = setOf<float>({0.5, 0, NAN, 0.9});
    auto best = setOf<float>({0, 0, 0, 0});
    auto result = setOf<uint8_t>({0, 0, 0, 5});
    const Op::ConstSetLeaf b(*boundary), s(*scores), f(*best), r(*result);
    const Op::CandidateExpr candidate = Op::candidateTree(b, s, f);
    Op::SetLeaf resultLeaf(*result), bestLeaf(*best);
    resultLeaf = Op::labelSelectTree(candidate, 3, r);
    bestLeaf = Op::scoreSelectTree(candidate, s, f);
    EXPECT_EQ(stored(*result), (std::vector<double>{3, 0, 0, 5}));
    EXPECT_EQ(stored(*best), (std::vector<double>{0.5, 0, 0, 0}));
}

TEST(RefinementTrees, LabelChangeTest)
{
    auto a = setOf<uint8_t>({1, 2, 0, 3});
    auto same = setOf<uint8_t>({1, 2, 0, 3});
    auto changed = setOf<uint8_t>({1, 2, 0, 4});
    EXPECT_EQ(Op::labelChangeTree(Op::ConstSetLeaf(*a), Op::ConstSetLeaf(*same)).min(), Eigen::VectorXd::Ones(1));
    EXPECT_TRUE(Op::unchanged(Op::labelChangeTree(Op::ConstSetLeaf(*a), Op::ConstSetLeaf(*same)).min()));
    EXPECT_EQ(Op::labelChangeTree(Op::ConstSetLeaf(*a), Op::ConstSetLeaf(*changed)).min(), Eigen::VectorXd::Zero(1));
    EXPECT_FALSE(Op::unchanged(Op::labelChangeTree(Op::ConstSetLeaf(*a), Op::ConstSetLeaf(*changed)).min()));

    // NaN never equals itself.
    auto nan = setOf<float>({1, NAN});
    EXPECT_EQ(Op::labelChangeTree(Op::ConstSetLeaf(*nan), Op::ConstSetLeaf(*nan)).min()[0], 0.0);

    // Values, not stored numbers: stored 4 at scale 2 is 2; raw leaves compare the stored numbers.
    auto scaled = setOf<uint8_t>({4}, 1, 0, 2);
    auto plain = setOf<uint8_t>({2});
    EXPECT_EQ(Op::labelChangeTree(Op::ConstSetLeaf(*scaled), Op::ConstSetLeaf(*plain)).min()[0], 1.0);
    EXPECT_EQ(Op::labelChangeTree(Op::ConstSetLeaf(*scaled, true), Op::ConstSetLeaf(*plain, true)).min()[0], 0.0);

    // Where the first change lies: (x, y, z, image index), also for one image against three.
    auto ones = [](int, int, int, int) { return 1.0; };
    auto grid = std::make_shared<SharedImageSet>(makeImage<uint8_t>(4, 2, 1, 1, ones));
    auto moved = std::make_shared<SharedImageSet>(makeImage<uint8_t>(4, 2, 1, 1, ones));
    TypedImage<uint8_t>::cast(moved->mem(0))->setValue(3, 1, 0, 0, 2);
    ImageMath::ReductionPositions positions;
    EXPECT_EQ(Op::labelChangeTree(Op::ConstSetLeaf(*grid), Op::ConstSetLeaf(*moved)).min(&positions)[0], 0.0);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0], Eigen::Vector4i(3, 1, 0, 0));

    auto three = setOfImages({makeImage<uint8_t>(4, 2, 1, 1, ones), makeImage<uint8_t>(4, 2, 1, 1, ones),
                              makeImage<uint8_t>(4, 2, 1, 1, ones)});
    const auto tree = Op::labelChangeTree(Op::ConstSetLeaf(*grid), Op::ConstSetLeaf(*three));
    EXPECT_EQ(tree.numImgs(), 3);
    EXPECT_TRUE(Op::unchanged(tree.min()));
    TypedImage<uint8_t>::cast(three->mem(2))->setValue(3, 1, 0, 0, 0);
    three->get(2)->setDirtyMem();
    positions.clear();
    EXPECT_EQ(tree.min(&positions)[0], 0.0);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0], Eigen::Vector4i(3, 1, 0, 2));
}

TEST(RefinementTrees, UnchangedOnlyForAMinimumOfOne)
{
    EXPECT_TRUE(Op::unchanged(Eigen::VectorXd::Ones(2)));
    EXPECT_FALSE(Op::unchanged(Eigen::VectorXd())); // nothing evaluated
    EXPECT_FALSE(Op::unchanged(Eigen::VectorXd::Constant(1, NAN)));
    EXPECT_FALSE(Op::unchanged(Eigen::Vector2d(1, NAN)));
    EXPECT_FALSE(Op::unchanged(Eigen::Vector2d(1, 0)));
}

TEST(RefinementTrees, NodeAnswers)
{
    auto labels = imageOf<uint8_t>({1, 2, 0});
    const auto term = Op::neighbourTerm(Op::borderLeaf(*labels), Eigen::Vector3i(1, 0, 0));
    const auto four = Op::fourNeighbourTree(*labels);
    EXPECT_EQ(int(term.resultType()), 5124);
    EXPECT_EQ(int(four.resultType()), 5121);
    EXPECT_EQ(int(four.convertToMemImgExpr<uint8_t>().resultType()), 5121);
    EXPECT_EQ(int(term.convertToMemImgExpr<uint8_t>().resultType()), 5130);
    EXPECT_EQ(int(Op::sixNeighbourTree(*labels).resultType()), 5121);

    // Labels the GPU cannot hold keep the trees on the CPU.
    for (auto image : {imageOf<uint8_t>({1, 2, 3, 4, 5}, 5), imageOf<int32_t>({1, 2}), imageOf<uint32_t>({1, 2}),
                       imageOf<double>({1, 2})})
    {
        EXPECT_EQ(int(Op::fourNeighbourTree(*image).deviceStrategy()), 0);
        EXPECT_EQ(int(Op::sixNeighbourTree(*image).deviceStrategy()), 0);
    }
}

template <typename T>
class RefinementTypedTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(RefinementTypedTrees, ElementTypes);

TYPED_TEST(RefinementTypedTrees, EveryTreeAgainstADoubleReference)
{
    using T = TypeParam;
    forSlicesAndTypes<T>([&](int slices, PixelType type) {
        auto labelsImage = makeImage<T>(W, H, slices, 1, labelPattern<T>, type);
        auto shifted = [](int x, int y, int z, int c) { return labelPattern<T>(x + 1, y, z, c); };
        auto otherImage = makeImage<T>(W, H, slices, 1, shifted, type);
        auto l = [&](int x, int y, int z) { return double(at<T>(*labelsImage, x, y, z, 0)); };
        auto o = [&](int x, int y, int z) { return double(at<T>(*otherImage, x, y, z, 0)); };

        // Label fill over labels as boundary and the other labels as add-only map, into a copy.
        auto fill = makeImage<T>(
            W, H, slices, 1, [](int, int, int, int) { return 7.0; }, type);
        Op::ImageLeaf fillLeaf(*fill);
        fillLeaf = Op::labelFillTree(Op::ConstImageLeaf(*labelsImage), Op::ConstImageLeaf(*otherImage));
        expectElements<T>(*fill, 1, [&](int x, int y, int z, int) { return T(l(x, y, z) > 0 && o(x, y, z) == 0); });

        // Indicator of the label 1 into float.
        auto labels = std::make_shared<SharedImageSet>(labelsImage);
        auto indicator = std::make_shared<SharedImageSet>(makeImage<float>(W, H, slices, 1,
                                                                           [](int, int, int, int) { return 9.0; }));
        Op::SetLeaf indicatorLeaf(*indicator);
        indicatorLeaf = Op::indicatorTree(Op::ConstSetLeaf(*labels), 1);
        expectElements<float>(*indicator->get(0), 1,
                              [&](int x, int y, int z, int) { return float(l(x, y, z) == 1.0); });

        // Candidates with the labels as boundary, a float score pattern and best 0.25: label 3 into the other
        // labels, the scores into the best.
        auto score = [](int x, int y, int z) { return 0.125 * ((x + y + z) % 4); };
        auto scores = std::make_shared<SharedImageSet>(makeImage<float>(W, H, slices, 1, [&](int x, int y, int z, int) {
            return score(x, y, z);
        }));
        auto best = std::make_shared<SharedImageSet>(makeImage<float>(W, H, slices, 1,
                                                                      [](int, int, int, int) { return 0.25; }));
        auto result = std::make_shared<SharedImageSet>(std::shared_ptr<SharedImage>(otherImage->clone()));
        const Op::ConstSetLeaf b(*labels), s(*scores), f(*best), r(*result);
        const Op::CandidateExpr candidate = Op::candidateTree(b, s, f);
        Op::SetLeaf resultLeaf(*result), bestLeaf(*best);
        resultLeaf = Op::labelSelectTree(candidate, 3, r);
        bestLeaf = Op::scoreSelectTree(candidate, s, f);
        auto chosen = [&](int x, int y, int z) { return l(x, y, z) != 0 && score(x, y, z) > 0.25; };
        expectElements<T>(*result->get(0), 1,
                          [&](int x, int y, int z, int) { return chosen(x, y, z) ? T(3) : T(o(x, y, z)); });
        expectElements<float>(*best->get(0), 1, [&](int x, int y, int z, int) {
            return chosen(x, y, z) ? float(score(x, y, z)) : 0.25f;
        });

        // The change test: the labels against themselves and against the other labels.
        auto other = std::make_shared<SharedImageSet>(otherImage);
        EXPECT_TRUE(Op::unchanged(Op::labelChangeTree(Op::ConstSetLeaf(*labels), Op::ConstSetLeaf(*labels)).min()));
        double expected = 1.0;
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    expected = std::min(expected, l(x, y, z) == o(x, y, z) ? 1.0 : 0.0);
        EXPECT_EQ(Op::labelChangeTree(Op::ConstSetLeaf(*labels), Op::ConstSetLeaf(*other)).min()[0], expected);
    });
}
