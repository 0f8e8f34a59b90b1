// The refinement's label fill, indicator, candidate selects and change test over every pixel type of the
// labels, against a double reference.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>
#include "ml/operations/foreground_guided_upsampling/UpsamplingTesting.h"

using namespace UpsamplingTesting;

namespace {

/// Small labels of type T, with negative values for signed types and fractions for floating ones.
template <typename T>
double refinementLabelPattern(int x, int y, int z, int)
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

template <typename T>
class RefinementTypedTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(RefinementTypedTrees, ElementTypes);

TYPED_TEST(RefinementTypedTrees, EveryTreeAgainstADoubleReference)
{
    using T = TypeParam;
    forSlicesAndTypes<T>([&](int slices, PixelType type) {
        auto labelsImage = makeImage<T>(W, H, slices, 1, refinementLabelPattern<T>, type);
        auto shifted = [](int x, int y, int z, int c) { return refinementLabelPattern<T>(x + 1, y, z, c); };
        auto otherImage = makeImage<T>(W, H, slices, 1, shifted, type);
        auto l = [&](int x, int y, int z) { return double(at<T>(*labelsImage, x, y, z, 0)); };
        auto o = [&](int x, int y, int z) { return double(at<T>(*otherImage, x, y, z, 0)); };

        // Label fill over labels as boundary and the other labels as add-only map, into a copy.
        auto fill = makeImage<T>(
            W, H, slices, 1, [](int, int, int, int) { return 7.0; }, type);
        ForegroundGuidedLabelUpsamplingTrees::ImageLeaf fillLeaf(*fill);
        fillLeaf = ForegroundGuidedLabelUpsamplingTrees::labelFillTree(ForegroundGuidedLabelUpsamplingTrees::ConstImageLeaf(*labelsImage), ForegroundGuidedLabelUpsamplingTrees::ConstImageLeaf(*otherImage));
        expectElements<T>(*fill, 1, [&](int x, int y, int z, int) { return T(l(x, y, z) > 0 && o(x, y, z) == 0); });

        // Indicator of the label 1 into float.
        auto labels = std::make_shared<SharedImageSet>(labelsImage);
        auto indicator = std::make_shared<SharedImageSet>(makeImage<float>(W, H, slices, 1,
                                                                           [](int, int, int, int) { return 9.0; }));
        ForegroundGuidedLabelUpsamplingTrees::SetLeaf indicatorLeaf(*indicator);
        indicatorLeaf = ForegroundGuidedLabelUpsamplingTrees::indicatorTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*labels), 1);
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
        const ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf b(*labels), s(*scores), f(*best), r(*result);
        const ForegroundGuidedLabelUpsamplingTrees::CandidateExpr candidate = ForegroundGuidedLabelUpsamplingTrees::candidateTree(b, s, f);
        ForegroundGuidedLabelUpsamplingTrees::SetLeaf resultLeaf(*result), bestLeaf(*best);
        resultLeaf = ForegroundGuidedLabelUpsamplingTrees::labelSelectTree(candidate, 3, r);
        bestLeaf = ForegroundGuidedLabelUpsamplingTrees::scoreSelectTree(candidate, s, f);
        auto chosen = [&](int x, int y, int z) { return l(x, y, z) != 0 && score(x, y, z) > 0.25; };
        expectElements<T>(*result->get(0), 1,
                          [&](int x, int y, int z, int) { return chosen(x, y, z) ? T(3) : T(o(x, y, z)); });
        expectElements<float>(*best->get(0), 1, [&](int x, int y, int z, int) {
            return chosen(x, y, z) ? float(score(x, y, z)) : 0.25f;
        });

        // The change test: the labels against themselves and against the other labels.
        auto other = std::make_shared<SharedImageSet>(otherImage);
        EXPECT_TRUE(Op::unchanged(ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*labels), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*labels)).min()));
        double expected = 1.0;
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    expected = std::min(expected, l(x, y, z) == o(x, y, z) ? 1.0 : 0.0);
        EXPECT_EQ(ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*labels), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(*other)).min()[0], expected);
    });
}
