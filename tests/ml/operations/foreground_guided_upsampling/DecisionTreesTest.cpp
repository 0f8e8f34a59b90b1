// The upsampling's decision trees over every pixel type of the class channels, the argmax update and running
// maximum, node answers, and the join and optional-text helpers the operation relies on.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Image/GlImage.h>

#include "ml/operations/foreground_guided_upsampling/UpsamplingTesting.h"

#include <unordered_set>

using namespace UpsamplingTesting;
using ImageMathTest::UnknownTypeImage;

namespace {

// Builds small images, assigns a tree to a leaf over one of them and compares the stored elements
// with the same decision worked out per voxel in plain C++. A leaf refers to its image, so
// assigning to it evaluates the tree and writes the image that the check then reads. The typed
// suite repeats the decision trees per element type, while the fixed tests cover the per-class
// update, whose label step has to run before its score step, and what single nodes report about
// themselves.
template <typename T>
class DecisionTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(DecisionTrees, ElementTypes);

} // namespace

TYPED_TEST(DecisionTrees, DecisionsReadTheClassChannelsInTheirOwnType)
{
    using T = TypeParam;
    // Guidance and background chosen so that the tests pass and fail over the volume.
    auto g = [](int x, int y, int z, int) { return 0.1 * ((x + 2 * y + 3 * z) % 10); };
    // The background must be representable in T: floating-point types get eighths from 0 to 1,
    // integer types only 0 or 1. At (1, 2, 3) that is 0.75 or 0.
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
        // A stored number s now reads as s / 2 − 3, so stored 10 counts as 2. The background gets
        // no such mapping, which is why p0 enters the expected score directly.
        classChannel->setShiftScale(3, 2);
        // Rejected voxels are written as 0, so the start value of −1 tells them from voxels the
        // assignment never reached.
        auto candidate = makeImage<float>(W, H, slices, 1, [](int, int, int, int) { return -1.0; });
        ForegroundGuidedLabelUpsamplingTrees::FloatLeaf dst(*candidate);
        const ForegroundGuidedLabelUpsamplingTrees::FloatLeaf gl(*guidance);
        const ForegroundGuidedLabelUpsamplingTrees::ImageLeaf bl(*background), pl(*classChannel);
        auto pc = [&](int x, int y, int z) { return static_cast<T>(pattern<T>(x, y, z, 0)) / 2.0 - 3; };
        // Rounded to float first, because the guidance image stores floats and the threshold sees
        // the rounded number.
        auto gf = [&](int x, int y, int z) { return double(float(g(x, y, z, 0))); };

        for (float w : {0.0f, 0.3f, 0.5f})
        {
            SCOPED_TRACE(w);
            const float s = 1.0f - w;
            // The tree receives only s, so its guidance weight is 1 − s in float and may differ
            // from w by rounding. The three weights used here come back unchanged.
            const double wp = double(1.0f - s);
            dst = ForegroundGuidedLabelUpsamplingTrees::weightedThresholdTree(gl, bl, pl, s);
            expectElements<float>(*candidate, 1, [&](int x, int y, int z, int) {
                // With w = 0.5, guidance 0.2 and background 0 score 0.1 + 0.5 = 0.6 and pass,
                // while guidance 0.8 and background 1 score 0.4 and give 0.
                const double score = wp * gf(x, y, z) + (1.0 - double(static_cast<T>(p0(x, y, z, 0)))) * s;
                return score >= 0.5 ? float(pc(x, y, z)) : 0.0f;
            });
        }
        dst = ForegroundGuidedLabelUpsamplingTrees::plainThresholdTree(gl, pl);
        expectElements<float>(*candidate, 1,
                              [&](int x, int y, int z, int) { return gf(x, y, z) >= 0.5 ? float(pc(x, y, z)) : 0.0f; });
        dst = ForegroundGuidedLabelUpsamplingTrees::plainCastTree(pl);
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
        // The best score is 0 only where the candidate is −0.5, so that a negative candidate meets
        // the value a search would start from.
        auto b = [](int x, int y, int z, int) { return (x + W * y + z) % 5 == 4 ? 0.0 : 0.4; };
        auto candidate = makeImage<float>(W, H, slices, 1, c);
        auto best = makeImage<float>(W, H, slices, 1, b);
        auto labels = makeImage<uint8_t>(W, H, slices, 1, [](int, int, int, int) { return 2.0; });
        const ForegroundGuidedLabelUpsamplingTrees::FloatLeaf cl(*candidate);
        ForegroundGuidedLabelUpsamplingTrees::FloatLeaf bl(*best);
        ForegroundGuidedLabelUpsamplingTrees::LabelLeaf ll(*labels);
        // The labels must be updated before the maximum. Once the best score has taken over 0.7,
        // the strict comparison 0.7 > 0.7 fails and label 7 would never be written.
        ll = ForegroundGuidedLabelUpsamplingTrees::argmaxTree(cl, bl, 7, ll);
        expectElements<uint8_t>(*labels, 1, [&](int x, int y, int z, int) {
            // Only 0.7 against 0.4 is strictly above, so one voxel in five changes to 7. The tie,
            // the lower value, NaN and the negative candidate keep 2.
            return uint8_t(c(x, y, z, 0) > b(x, y, z, 0) ? 7 : 2);
        });
        bl = ForegroundGuidedLabelUpsamplingTrees::runningMaxTree(cl, bl);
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
    const ForegroundGuidedLabelUpsamplingTrees::FloatLeaf gl(*g);
    // Comparisons record uint8.
    EXPECT_EQ(int((gl >= 0.5f).resultType()), 5121);
    EXPECT_EQ(int((gl > gl).resultType()), 5121);
    EXPECT_EQ(int((0.5f * gl + 0.5f * (1.f - ForegroundGuidedLabelUpsamplingTrees::ImageLeaf(*u16)) >= 0.5f).resultType()), 5121);
    // The float conversion reports its operand's descriptor.
    EXPECT_EQ(int(ForegroundGuidedLabelUpsamplingTrees::plainCastTree(ForegroundGuidedLabelUpsamplingTrees::ImageLeaf(*u16)).imgDesc().pixelType()), 5123);
    // The select takes the value's channel count.
    EXPECT_EQ(ForegroundGuidedLabelUpsamplingTrees::plainThresholdTree(gl, ForegroundGuidedLabelUpsamplingTrees::ImageLeaf(*two)).imgDesc().channels(), 2);

    // A destination of a type without CPU evaluation keeps its values but is marked as written.
    auto mem = std::make_shared<UnknownTypeImage>(ImageDescriptor(PixelType(5128), 2, 2, 1, 1));
    SharedImage image(mem);
    // The GPU copy is made before the byte below changes, so it holds old content until the memory
    // is marked as written.
    image.syncGl();
    mem->m_bytes[0] = 42;
    ForegroundGuidedLabelUpsamplingTrees::ImageLeaf leaf(image);
    // A fill that took effect would leave 0 in both bytes. The 42 read back from the texture shows
    // that the assignment still caused a new upload.
    leaf = ForegroundGuidedLabelUpsamplingTrees::FillExpr(0.f);
    EXPECT_EQ(mem->m_bytes[0], 42);
    EXPECT_EQ(mem->m_bytes[1], 7);
    EXPECT_EQ(static_cast<const uint8_t*>(image.gl()->texture().data())[0], 42);
}

TEST(UpsamplingHelpers, JoinAndOptionalText)
{
    EXPECT_EQ(String::join(std::vector<int>{}, ", "), "");
    EXPECT_EQ(String::join(std::vector<int>{2, 5}, ", "), "2, 5");
    EXPECT_EQ(String::join(std::vector<double>{0.5, 2.0, 0.0000001}, ", "), "0.5, 2, 1e-07");
    // One element only, since the iteration order of an unordered set is unspecified.
    EXPECT_EQ(String::join(std::unordered_set<std::string>{"a"}, ", "), "a");

    Parameter<std::optional<std::string>> p("output_field", std::nullopt);
    int changes = 0;
    p.signalChanged.connect([&] { ++changes; });
    p.setValue(std::nullopt);
    EXPECT_EQ(changes, 0);
    p.setValue(std::string("labels"));
    // Setting an equal value sends no signal, so the two calls count as one change.
    p.setValue(std::string("labels"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(p.value(), std::optional<std::string>("labels"));
}
