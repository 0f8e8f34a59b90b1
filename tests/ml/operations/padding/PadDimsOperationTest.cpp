/*
 * Checks the two operations that bring frames to a computed size: PadDimsOperation pads or crops
 * to a fixed target, PadDimsToNextMultipleOperation pads up to the next multiple of a divisor. The
 * tests run them on sets with mixed frame sizes, then read the padding record back from the
 * inversion entry to compare the amounts per frame. Others cover rejected parameters, builder
 * defaults, the UndoPadding inverse and how the padding keys reach the PadOperation that does the
 * work.
 */
#include <RavelithML/data/PaddingDoneDataComponent.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/OperationException.h>
#include <RavelithML/operations/padding/PadDimsOperation.h>
#include <RavelithML/operations/padding/PadDimsToNextMultipleOperation.h>

#include <gtest/gtest.h>

#include "PaddingTestUtils.h"

using namespace PaddingTesting;

namespace {

/// The padding record attached under the identifier to the element "img".
PaddingDoneInfo recordOf(const DataItem& item, const std::string& identifier)
{
    const auto* entry = inversionEntry(item, "img", identifier);
    // Non-fatal checks are used because gtest's fatal ones need a function returning void; the
    // guards below therefore keep a missing entry from being dereferenced.
    EXPECT_TRUE(entry && entry->context);
    PaddingDoneDataComponent done;
    if (entry && entry->context)
        done.configure(&*entry->context);
    EXPECT_EQ(done.infos.size(), 1u);
    return done.infos.empty() ? PaddingDoneInfo() : done.infos[0];
}

// Each vector gives a frame's x and y size, and z is one voxel.
std::shared_ptr<SharedImageSet> framesOfWidths(const std::vector<Eigen::Vector2i>& sizes)
{
    auto set = std::make_shared<SharedImageSet>();
    for (const Eigen::Vector2i& s : sizes)
        set->add(placedSet(1, {s.x(), s.y(), 1})->getShared(0));
    return set;
}

// Runs f and compares the whole message of the OperationException it throws. An exception of
// another type is not caught here, and a missing one is a non-fatal failure, so the caller goes
// on.
template <typename Op>
void expectError(const std::string& message, const std::function<void()>& f)
{
    try
    {
        f();
        ADD_FAILURE() << "expected " << message;
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

} // namespace

TEST(PadDimsOperation, AmountsSplitTheDifferenceWithTheOddVoxelAtTheEnd)
{
    struct Case
    {
        int d;
        Eigen::Vector2i amounts;
    };
    // The halves round towards zero and the end takes the rest: 101 lacks 27, split into 13 and
    // 14, and 131 has 3 too many, split into -1 and -2.
    for (const Case& c :
         {Case{101, {13, 14}}, Case{100, {14, 14}}, Case{131, {-1, -2}}, Case{130, {-1, -1}}, Case{128, {0, 0}}})
        EXPECT_EQ(PadDimsOperation::amounts(c.d, 128), c.amounts) << c.d;

    DataItem item;
    // One frame grows, one is cropped on both axes and one already fits.
    item.set("img", framesOfWidths({{101, 80}, {131, 130}, {128, 128}}));
    auto input = imagesOf(item, "img");
    PadDimsOperation op({128, 128, 1}, PaddingMode::Zero);
    op.setRecordIdentifier("dims");
    op.process(item);
    auto out = imagesOf(item, "img");
    ASSERT_EQ(out->size(), 3);
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(out->get(f)->descriptor().dimensions(), Eigen::Vector3i(128, 128, 1));
    EXPECT_EQ(out->getShared(2), input->getShared(2)) << "a frame at the target is passed on as it is";
    // Cropped voxels keep their world positions.
    EXPECT_TRUE(out->get(1)->pixelToWorld({0, 0, 0}).isApprox(input->get(1)->pixelToWorld({1, 1, 0})));

    // One record entry per frame, the unchanged frame with zero amounts.
    const PaddingDoneInfo record = recordOf(item, "dims");
    // Fatal, so that the indexing below stays within the vectors.
    ASSERT_EQ(record.padSizes.size(), 3u);
    ASSERT_EQ(record.originalDescriptors.size(), 3u);
    EXPECT_EQ(record.padSizes[0].x, Eigen::Vector2i(13, 14));
    EXPECT_EQ(record.padSizes[0].y, Eigen::Vector2i(24, 24));
    EXPECT_EQ(record.padSizes[1].x, Eigen::Vector2i(-1, -2));
    EXPECT_EQ(record.padSizes[2].x, Eigen::Vector2i(0, 0));
    EXPECT_TRUE(record.originalDescriptors[2].isApprox(input->get(2)->descriptorWorld()));
}

TEST(PadDimsOperation, TargetsParametersAndInverse)
{
    expectError<PadDimsOperation>("[ML.PadDimsOperation] Target dimensions must be strictly positive.", [] {
        PadDimsOperation({128, 0, 1});
    });
    PadDimsOperation op;
    Properties bad;
    bad.setParam("target_dims", std::string("128 0 1"));
    expectError<PadDimsOperation>("[ML.PadDimsOperation] Target dimensions must be strictly positive.",
                                  [&] { op.configure(bad); });

    auto defaults = makeUniqueOperation<PadDimsOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->p_targetDims.value(), Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(defaults->padding.mode.value(), PaddingMode::Mirror);
    // Each parameter's value() yields an optional, so this tests that none is set, not that a
    // number is zero.
    EXPECT_FALSE(defaults->padding.value.value() || defaults->padding.labelMode.value() ||
                 defaults->padding.labelValue.value());
    EXPECT_TRUE(defaults->padding.allowDimensionChange.value());

    Properties one;
    // A single number fills all three axes.
    one.setParam("target_dims", 64);
    EXPECT_EQ(makeUniqueOperation<PadDimsOperation>(one)->p_targetDims.value(), Eigen::Vector3i(64, 64, 64));
    Properties two;
    two.setParam("target_dims", std::string("64 32"));
    EXPECT_FALSE(makeUniqueOperation<PadDimsOperation>(two)) << "two numbers are no three";
    EXPECT_FALSE(makeUniqueOperation<PadDimsOperation>(Properties())) << "target_dims is required";

    op.setRecordIdentifier("undo me");
    // The target size says nothing about each frame's amounts, so the inverse is UndoPadding,
    // which finds them through the identifier.
    const Operation::Specs inverse = op.inverseSpecs();
    EXPECT_EQ(inverse.name, "UndoPadding");
    EXPECT_EQ(inverse.phase, Phase::Always);
    EXPECT_EQ(inverse.properties.paramText("target_identifier"), std::string("undo me"));
}

TEST(PadDimsOperation, UnitAxesFollowAllowDimensionChange)
{
    auto input = TestImages::set(1, 64, 64);
    EXPECT_EQ(PadDimsOperation({64, 64, 5}).processImages(input)->get(0)->descriptor().slices(), 5);
    // The last argument turns allowDimensionChange off, so the axis of one voxel stays at one
    // although the target is 5.
    PadDimsOperation kept({64, 64, 5}, PaddingMode::Mirror, {}, {}, {}, false);
    EXPECT_EQ(kept.processImages(input)->get(0)->descriptor().slices(), 1);
}

TEST(PadDimsToNextMultipleOperation, TargetsAndAmounts)
{
    PadDimsToNextMultipleOperation op({32, 16, 1});
    // 100 rises to 4 x 32, 127 to 8 x 16, and 37 is already a multiple of 1.
    EXPECT_EQ(op.calculateTargetDims({100, 127, 37}), Eigen::Vector3i(128, 128, 37));
    EXPECT_EQ(PadDimsToNextMultipleOperation({16, 16, 16}).calculateTargetDims({1, 128, 16}),
              Eigen::Vector3i(16, 128, 16));

    DataItem item;
    // With divisor 32 in x and y, the second frame lacks 8 columns and 6 rows, which gives (4, 4)
    // and (3, 3); the third is already at multiples.
    item.set("img", framesOfWidths({{100, 100}, {120, 90}, {128, 96}}));
    auto input = imagesOf(item, "img");
    PadDimsToNextMultipleOperation multiple({32, 32, 1});
    multiple.setRecordIdentifier("next");
    multiple.process(item);
    auto out = imagesOf(item, "img");
    EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(128, 128, 1));
    EXPECT_EQ(out->get(1)->descriptor().dimensions(), Eigen::Vector3i(128, 96, 1));
    EXPECT_EQ(out->getShared(2), input->getShared(2));
    const PaddingDoneInfo record = recordOf(item, "next");
    ASSERT_EQ(record.padSizes.size(), 3u);
    EXPECT_EQ(record.padSizes[0].x, Eigen::Vector2i(14, 14));
    EXPECT_EQ(record.padSizes[1].x, Eigen::Vector2i(4, 4));
    EXPECT_EQ(record.padSizes[1].y, Eigen::Vector2i(3, 3));
    EXPECT_EQ(record.padSizes[2].x, Eigen::Vector2i(0, 0));

    // 127 and 1 with divisor 16: (0, 1) and (7, 8).
    DataItem small;
    // z starts at one voxel and needs 15 more to reach 16, which the default allowDimensionChange
    // permits.
    small.set("img", TestImages::set(1, 127, 128));
    PadDimsToNextMultipleOperation sixteen({16, 16, 16});
    sixteen.setRecordIdentifier("16");
    sixteen.process(small);
    EXPECT_EQ(imagesOf(small, "img")->get(0)->descriptor().dimensions(), Eigen::Vector3i(128, 128, 16));
    const PaddingDoneInfo padded = recordOf(small, "16");
    ASSERT_EQ(padded.padSizes.size(), 1u);
    EXPECT_EQ(padded.padSizes[0].x, Eigen::Vector2i(0, 1));
    EXPECT_EQ(padded.padSizes[0].z, Eigen::Vector2i(7, 8));
}

TEST(PadDimsToNextMultipleOperation, DivisorsParametersAndInverse)
{
    const std::string message = "[ML.PadDimsToNextMultipleOperation] Dimension divisors must be strictly positive.";
    expectError<PadDimsToNextMultipleOperation>(message, [] { PadDimsToNextMultipleOperation({0, 16, 1}); });
    PadDimsToNextMultipleOperation op;
    Properties bad;
    // A negative divisor through the configuration gives the same error as a zero through the
    // constructor.
    bad.setParam("dimension_divisor", std::string("-8 16 1"));
    expectError<PadDimsToNextMultipleOperation>(message, [&] { op.configure(bad); });

    auto defaults = makeUniqueOperation<PadDimsToNextMultipleOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    // Every size is a multiple of 1, so the default divisor leaves the frames as they are; the
    // same frame objects are expected below.
    EXPECT_EQ(defaults->p_dimensionDivisor.value(), Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(defaults->padding.mode.value(), PaddingMode::Mirror);
    EXPECT_TRUE(defaults->padding.allowDimensionChange.value());
    auto set = TestImages::set(2, 5, 3);
    auto out = defaults->processImages(set);
    EXPECT_EQ(out->getShared(0), set->getShared(0));
    EXPECT_EQ(out->getShared(1), set->getShared(1));
    EXPECT_FALSE(makeUniqueOperation<PadDimsToNextMultipleOperation>(Properties()));

    op.setRecordIdentifier("id");
    EXPECT_EQ(op.inverseSpecs().name, "UndoPadding");
    EXPECT_EQ(op.inverseSpecs().properties.paramText("target_identifier"), std::string("id"));
}

TEST(PadDimsOperation, PaddingKeysReachTheOwnedPad)
{
    auto input = TestImages::set(1, 2, 2);
    Properties zero;
    zero.setParam("target_dims", std::string("4 2 1"));
    zero.setParam("padding_mode", std::string("zero"));
    zero.setParam("padding_value", 5.0);
    auto op = makeUniqueOperation<PadDimsOperation>(zero);
    ASSERT_TRUE(op);
    // Two missing columns give (1, 1), so the rows 0 1 and 2 3 each gain a 5 on both sides.
    EXPECT_EQ(elements(*op->processImages(input)), (std::vector<double>{5, 0, 1, 5, 5, 2, 3, 5}));

    // The owned Pad, not the configuration, warns that Mirror ignores the value: once, when it pads.
    Log::CaptureSink log;
    // The copy keeps padding_value, which Mirror has no use for.
    Properties mirror = zero;
    mirror.setParam("padding_mode", std::string("mirror"));
    auto mirrored = makeUniqueOperation<PadDimsOperation>(mirror);
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(log.count("", Log::Warning), 0u);
    // Run twice to show that the warning is given once per object, not once per call.
    mirrored->processImages(input);
    mirrored->processImages(input);
    EXPECT_EQ(log.count("PaddingValue is used only when the specified PaddingMode is 'Zero'", Log::Warning,
                        "ML.PadOperation"),
              1u);
}
