// The refinement's selects (label fill, indicator, candidate label and score), its label-change test and the
// answers of its nodes, over every pixel type of the labels.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>
#include "ml/operations/foreground_guided_upsampling/UpsamplingTesting.h"

using namespace UpsamplingTesting;

namespace {

// Checks the building blocks of the boundary refinement one at a time on hand-written label and
// score sets. For each label, an indicator is formed and its score compared with the best so far;
// where it wins on the boundary, first the label and then the score is written, and finally old
// and new labels are compared to see whether anything changed. Trees refer to their images and
// read them when they are assigned or reduced, so the order of the assignments decides the result.
// The last test looks at the types and device choices that the nodes report.
std::shared_ptr<SharedImageSet> refinementSetOf(const std::vector<std::shared_ptr<SharedImage>>& images)
{
    auto set = std::make_shared<SharedImageSet>();
    set->add(images);
    return set;
}

} // namespace

TEST(RefinementTrees, SelectsOfTheLabelStep)
{
    // Label fill: the boundary kept where the add-only map is 0.
    auto mask = imageOf<uint8_t>({1, 1, 0, 1});
    auto addOnly = imageOf<uint8_t>({0, 3, 3, 0});
    ForegroundGuidedLabelUpsamplingTrees::ImageLeaf maskLeaf(*mask);
    // The mask is source and destination at once. Voxel 1 is on the boundary but has add-only
    // label 3 and is cleared, voxels 0 and 3 stay, and voxel 2 was 0 already.
    maskLeaf = ForegroundGuidedLabelUpsamplingTrees::labelFillTree(ForegroundGuidedLabelUpsamplingTrees::ConstImageLeaf(*mask), ForegroundGuidedLabelUpsamplingTrees::ConstImageLeaf(*addOnly));
    EXPECT_EQ(stored(SharedImageSet(mask)), (std::vector<double>{1, 0, 0, 1}));

    // Indicator of label 2 into a float set.
    auto labels = setOf<uint8_t>({0, 2, 3, 2});
    // Starts at 9, a value the indicator cannot produce, so an element left unwritten would show.
    auto indicator = setOf<float>({9, 9, 9, 9});
    ForegroundGuidedLabelUpsamplingTrees::SetLeaf indicatorLeaf(*indicator);
    indicatorLeaf = ForegroundGuidedLabelUpsamplingTrees::indicatorTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*labels), 2);
    EXPECT_EQ(stored(*indicator), (std::vector<double>{0, 1, 0, 1}));

    // Candidates of label 3: the boundary where the indicator is above 0 and above the best score.
    auto boundary = setOf<uint8_t>({1, 1, 1, 0});
    // Voxel 0 qualifies with 0.5. Voxel 1 has score 0 and voxel 2 NaN, neither of which is above
    // 0, and voxel 3 has a high score but lies off the boundary, so it keeps its 5.
    auto scores = setOf<float>({0.5, 0, NAN, 0.9});
    auto best = setOf<float>({0, 0, 0, 0});
    auto result = setOf<uint8_t>({0, 0, 0, 5});
    const ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf b(*boundary), s(*scores), f(*best), r(*result);
    const ForegroundGuidedLabelUpsamplingTrees::CandidateExpr candidate = ForegroundGuidedLabelUpsamplingTrees::candidateTree(b, s, f);
    ForegroundGuidedLabelUpsamplingTrees::SetLeaf resultLeaf(*result), bestLeaf(*best);
    // The label must be written before the score. The candidate tree reads the best scores at each
    // assignment, so after the score step 0.5 > 0.5 would be false and label 3 would be lost.
    resultLeaf = ForegroundGuidedLabelUpsamplingTrees::labelSelectTree(candidate, 3, r);
    bestLeaf = ForegroundGuidedLabelUpsamplingTrees::scoreSelectTree(candidate, s, f);
    EXPECT_EQ(stored(*result), (std::vector<double>{3, 0, 0, 5}));
    EXPECT_EQ(stored(*best), (std::vector<double>{0.5, 0, 0, 0}));

    // Equal scores: the label applied first keeps the voxel (ascending order in even iterations, descending in
    // odd ones).
    for (int first : {2, 4})
    {
        auto equalScores = setOf<float>({0.5, 0.5});
        auto equalBest = setOf<float>({0, 0});
        auto equalResult = setOf<uint8_t>({0, 0});
        auto both = setOf<uint8_t>({1, 1});
        const ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf eb(*both), es(*equalScores), ef(*equalBest), er(*equalResult);
        ForegroundGuidedLabelUpsamplingTrees::SetLeaf erLeaf(*equalResult), efLeaf(*equalBest);
        // Visits 2 then 4, or 4 then 2. The first label raises the best score from 0 to 0.5; the
        // second has 0.5 as well, is not strictly above it and changes nothing.
        for (int label : {first, 6 - first})
        {
            const ForegroundGuidedLabelUpsamplingTrees::CandidateExpr c = ForegroundGuidedLabelUpsamplingTrees::candidateTree(eb, es, ef);
            erLeaf = ForegroundGuidedLabelUpsamplingTrees::labelSelectTree(c, label, er);
            efLeaf = ForegroundGuidedLabelUpsamplingTrees::scoreSelectTree(c, es, ef);
        }
        EXPECT_EQ(stored(*equalResult), std::vector<double>(2, first));
    }
}

TEST(RefinementTrees, LabelChangeTest)
{
    auto a = setOf<uint8_t>({1, 2, 0, 3});
    auto same = setOf<uint8_t>({1, 2, 0, 3});
    auto changed = setOf<uint8_t>({1, 2, 0, 4});
    // The tree is 1 where two labels agree and 0 where they differ, so its minimum is 1 only if no
    // voxel changed. The result has one entry for the single channel.
    EXPECT_EQ(ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*a), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*same)).min(), Eigen::VectorXd::Ones(1));
    EXPECT_TRUE(Op::unchanged(ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*a), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*same)).min()));
    EXPECT_EQ(ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*a), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*changed)).min(), Eigen::VectorXd::Zero(1));
    EXPECT_FALSE(Op::unchanged(ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*a), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*changed)).min()));

    // NaN never equals itself.
    auto nan = setOf<float>({1, NAN});
    EXPECT_EQ(ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*nan), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*nan)).min()[0], 0.0);

    // Values, not stored numbers: stored 4 at scale 2 is 2; raw leaves compare the stored numbers.
    auto scaled = setOf<uint8_t>({4}, 1, 0, 2);
    auto plain = setOf<uint8_t>({2});
    EXPECT_EQ(ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*scaled), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*plain)).min()[0], 1.0);
    EXPECT_EQ(ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*scaled, true), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*plain, true)).min()[0], 0.0);

    // Where the first change lies: (x, y, z, image index), also for one image against three.
    auto ones = [](int, int, int, int) { return 1.0; };
    auto grid = std::make_shared<SharedImageSet>(makeImage<uint8_t>(4, 2, 1, 1, ones));
    auto moved = std::make_shared<SharedImageSet>(makeImage<uint8_t>(4, 2, 1, 1, ones));
    // Changes the last voxel of the 4 x 2 grid from 1 to 2, so that the reported position has x
    // and y that are both nonzero.
    TypedImage<uint8_t>::cast(moved->mem(0))->setValue(3, 1, 0, 0, 2);
    ImageMath::ReductionPositions positions;
    EXPECT_EQ(ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*grid), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*moved)).min(&positions)[0], 0.0);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0], Eigen::Vector4i(3, 1, 0, 0));

    auto three = refinementSetOf({makeImage<uint8_t>(4, 2, 1, 1, ones), makeImage<uint8_t>(4, 2, 1, 1, ones),
                                  makeImage<uint8_t>(4, 2, 1, 1, ones)});
    const auto tree = ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*grid), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*three));
    // The single image is compared with each of the three, so the tree spans three images.
    EXPECT_EQ(tree.numImgs(), 3);
    EXPECT_TRUE(Op::unchanged(tree.min()));
    TypedImage<uint8_t>::cast(three->mem(2))->setValue(3, 1, 0, 0, 0);
    // The value was written straight into the memory image, which the SharedImage cannot notice.
    // Marking it keeps an older representation from being taken as current.
    three->get(2)->setDirtyMem();
    // Emptied so that the position checked below can only come from this reduction.
    positions.clear();
    // The same tree object now finds the difference, because every call of min evaluates the
    // images anew.
    EXPECT_EQ(tree.min(&positions)[0], 0.0);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0], Eigen::Vector4i(3, 1, 0, 2));
}

TEST(RefinementTrees, UnchangedOnlyForAMinimumOfOne)
{
    EXPECT_TRUE(Op::unchanged(Eigen::VectorXd::Ones(2)));
    // An empty result must not count as agreement, although "all entries are 1" would hold for it
    // trivially.
    EXPECT_FALSE(Op::unchanged(Eigen::VectorXd())); // nothing evaluated
    EXPECT_FALSE(Op::unchanged(Eigen::VectorXd::Constant(1, NAN)));
    // A single NaN or 0 next to a 1 is enough to refuse, so each channel has to be exactly 1.
    EXPECT_FALSE(Op::unchanged(Eigen::Vector2d(1, NAN)));
    EXPECT_FALSE(Op::unchanged(Eigen::Vector2d(1, 0)));
}

TEST(RefinementTrees, NodeAnswers)
{
    auto labels = imageOf<uint8_t>({1, 2, 0});
    const auto term = ForegroundGuidedLabelUpsamplingTrees::neighbourTerm(ForegroundGuidedLabelUpsamplingTrees::borderLeaf(*labels), Eigen::Vector3i(1, 0, 0));
    const auto four = ForegroundGuidedLabelUpsamplingTrees::fourNeighbourTree(*labels);
    const ForegroundGuidedLabelUpsamplingTrees::ConstImageLeaf a = ForegroundGuidedLabelUpsamplingTrees::borderLeaf(*labels);
    // The neighbour leaf takes over sampling and device strategy from the centre leaf, so both
    // sides of the difference are read in the same way.
    const ForegroundGuidedLabelUpsamplingTrees::NeighbourLeaf n(*labels, a.sampling(), a.deviceStrategy());
    // Labels are uint8, but a difference of labels can be negative, such as 1 − 2 = −1. The node
    // therefore reports another type than the 5121 of the labels, and so do the term and the sum
    // of terms.
    EXPECT_EQ(int(ImageMath::abs(ImageMath::select((a > 0) && (n > 0), a - n, 0)).resultType()), 5124);
    EXPECT_EQ(int(term.resultType()), 5124);
    EXPECT_EQ(int((term + term).resultType()), 5124);
    EXPECT_EQ(int(four.resultType()), 5121);
    EXPECT_EQ(int(four.convertToMemImgExpr<uint8_t>().resultType()), 5121);
    // The CPU form of the term reports a different type from the term itself, while the complete
    // four-neighbour tree reports 5121 in both forms.
    EXPECT_EQ(int(term.convertToMemImgExpr<uint8_t>().resultType()), 5130);
    EXPECT_EQ(int(ForegroundGuidedLabelUpsamplingTrees::sixNeighbourTree(*labels).resultType()), 5121);

    // Labels the GPU cannot hold keep the trees on the CPU.
    for (auto image : {imageOf<uint8_t>({1, 2, 3, 4, 5}, 5), imageOf<int32_t>({1, 2}), imageOf<uint32_t>({1, 2}),
                       imageOf<double>({1, 2})})
    {
        // Strategy 0 is the CPU. The first image fails by its five channels, one more than a texel
        // can hold, the others by their element type.
        EXPECT_EQ(int(ForegroundGuidedLabelUpsamplingTrees::fourNeighbourTree(*image).deviceStrategy()), 0);
        EXPECT_EQ(int(ForegroundGuidedLabelUpsamplingTrees::sixNeighbourTree(*image).deviceStrategy()), 0);
    }
}
