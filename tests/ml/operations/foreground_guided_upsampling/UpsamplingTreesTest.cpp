// The upsampling's fill, copy and masked replace over every pixel type against a plain double reference.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>

#include "ml/operations/foreground_guided_upsampling/UpsamplingTesting.h"

#include <cmath>

using namespace UpsamplingTesting;

namespace {

// Empty fixture that only carries the element type, so that a TYPED_TEST on it runs once for each
// type in ElementTypes.
template <typename T>
class UpsamplingTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(UpsamplingTrees, ElementTypes);

} // namespace

// The fill value is a real value, not a stored one: what lands in memory depends on the shift and
// scale of the image, as stored = (real + shift) * scale.
TYPED_TEST(UpsamplingTrees, FillStoresZeroThroughTheMapping)
{
    using T = TypeParam;
    forSlicesAndTypes<T>([](int slices, PixelType type) {
        // Image level: shift 2, scale 3 stores 6.
        auto image = makeImage<T>(W, H, slices, 2, pattern<T>, type);
        // With this mapping real 0 is stored as (0 + 2) * 3 = 6; a fill that ignored the mapping
        // would leave 0 behind.
        image->setShiftScale(2, 3);
        ForegroundGuidedLabelUpsamplingTrees::ImageLeaf leaf(*image);
        // The assignment evaluates the expression and writes into the image the leaf was built on.
        leaf = ForegroundGuidedLabelUpsamplingTrees::FillExpr(0.f);
        expectElements<T>(*image, 2, [](int, int, int, int) { return T(6); });

        // Set level, only the selected image.
        auto first = makeImage<T>(W, H, slices, 1, pattern<T>, type);
        auto second = makeImage<T>(W, H, slices, 1, pattern<T>, type);
        SharedImageSet set;
        set.add(first);
        set.add(second);
        // Index 1 selects the second image. The first must keep its pattern, which shows that a
        // fill through a set leaf stays within the selection.
        set.setSelection(Selection({1}));
        ForegroundGuidedLabelUpsamplingTrees::SetLeaf setLeaf(set);
        setLeaf = ForegroundGuidedLabelUpsamplingTrees::FillExpr(0.f);
        expectElements<T>(*first, 1, [](int x, int y, int z, int c) { return static_cast<T>(pattern<T>(x, y, z, c)); });
        expectElements<T>(*second, 1, [](int, int, int, int) { return T(0); });
    });
}

TYPED_TEST(UpsamplingTrees, CopyReadsAndWritesThroughEachMapping)
{
    using T = TypeParam;
    forSlicesAndTypes<T>([](int slices, PixelType type) {
        auto source = makeImage<T>(W, H, slices, 2, pattern<T>, type);
        // Scale 2 on the source alone makes the two mappings differ, so copying the stored numbers
        // unchanged would fail the check below.
        source->setShiftScale(0, 2);
        auto destination = makeImage<T>(
            W, H, slices, 2, [](int, int, int, int) { return 1.0; }, type);
        SharedImageSet from(source), to(destination);
        ForegroundGuidedLabelUpsamplingTrees::SetLeaf dst(to);
        dst = ForegroundGuidedLabelUpsamplingTrees::CopyExpr(from);
        // Real value stored / 2, stored again with scale 1: halves round away from zero.
        expectElements<T>(*destination, 2, [](int x, int y, int z, int c) {
            // The cast to T comes before the division because the copy starts from the value held
            // in T, where a fraction may already be gone.
            return expectedStore<T>(static_cast<T>(pattern<T>(x, y, z, c)) / 2.0);
        });
    });

    // The cases spelled out: uint8 5 from scale 2 to scale 1 is 3, int8 −5 is −3.
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t>)
    {
        // The real value is 2.5 or -2.5, a tie. Truncation and rounding half to even would both
        // give 2 or -2, so only rounding away from zero yields the expected 3 or -3.
        const double v = std::is_signed_v<T> ? -5 : 5;
        SharedImageSet from(imageOf<T>({v, v}, 1, 0, 2)), to(imageOf<T>({0, 0}));
        ForegroundGuidedLabelUpsamplingTrees::SetLeaf dst(to);
        dst = ForegroundGuidedLabelUpsamplingTrees::CopyExpr(from);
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
        // The destination's own mapping applies to both outcomes: a cleared pixel stores (0 + 1) *
        // 2 = 2, a copied value 5 stores (5 + 1) * 2 = 12.
        destination->setShiftScale(1, 2);
        SharedImageSet m(mask), s(source), d(destination);
        ForegroundGuidedLabelUpsamplingTrees::SetLeaf dst(d);
        dst = ForegroundGuidedLabelUpsamplingTrees::maskedReplaceTree(ForegroundGuidedLabelUpsamplingTrees::SetLeaf(m), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(s));
        expectElements<T>(*destination, 2, [&](int x, int y, int z, int c) {
            // The reference asks mask channel 0 whatever c is, so channel 1 of a set pixel is
            // expected to be cleared although its own mask value is 0.
            const double v = maskValue(x, y, z, 0) != 0 ? 0.0 : static_cast<T>(pattern<T>(x, y, z, c));
            return expectedStore<T>((v + 1) * 2);
        });
    });

    // All set gives 0, none set the source.
    for (double set : {0.0, 1.0})
    {
        // The destination starts at 7, which is neither the cleared value nor a source value, so a
        // pixel that was not written shows up.
        SharedImageSet m(imageOf<T>({set, set, set})), s(imageOf<T>({3, 4, 5})), d(imageOf<T>({7, 7, 7}));
        ForegroundGuidedLabelUpsamplingTrees::SetLeaf dst(d);
        dst = ForegroundGuidedLabelUpsamplingTrees::maskedReplaceTree(ForegroundGuidedLabelUpsamplingTrees::SetLeaf(m), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(s));
        const std::vector<double> expected = set != 0 ? std::vector<double>{0, 0, 0} : std::vector<double>{3, 4, 5};
        EXPECT_EQ(stored(d), expected);
    }
    if constexpr (std::is_floating_point_v<T>)
    {
        // A fraction and NaN count as set.
        SharedImageSet m(imageOf<T>({0.25, NAN, 0})), s(imageOf<T>({3, 4, 5})), d(imageOf<T>({7, 7, 7}));
        ForegroundGuidedLabelUpsamplingTrees::SetLeaf dst(d);
        dst = ForegroundGuidedLabelUpsamplingTrees::maskedReplaceTree(ForegroundGuidedLabelUpsamplingTrees::SetLeaf(m), ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf(s));
        // NaN compares unequal to 0, so the mask has to be tested as "not 0": with "greater than
        // 0" the second pixel would take the source value 4, and with a conversion to an integer
        // the 0.25 would count as unset.
        EXPECT_EQ(stored(d), (std::vector<double>{0, 0, 5}));
    }
}
