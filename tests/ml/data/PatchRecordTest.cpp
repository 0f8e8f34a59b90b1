/*
 * Checks the component that lists the patches taken from images: its stored form with one numbered
 * block per patch, how reading deals with absent or incomplete blocks, and equality, copying and
 * appending. Patches are generated from a number, so a test can tell from the values which patch
 * it holds and rebuild the expected one for comparison. Log messages are captured where reading is
 * expected to skip or stop.
 */
#include <RavelithML/data/PatchesFromImageDataComponent.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

constexpr const char* kPatchCategory = "ML.PatchesFromImageDataComponent";

// Nearly every field depends on n. Patch 2 has width 22, 3 channels, translation 20, offset (2, 4,
// -2) and size (8, 8, 2). Use n from 1 up, since 0 would give a spacing and a patch size of zero.
PatchInfo makePatch(int n)
{
    ImageDescriptor d(PixelTypes::FLOAT, 20 + n, 30, 40, 1 + n % 3);
    d.setSpacing(Eigen::Vector3d(0.5 * n, 1.0, 2.5));
    d.setShiftScale(n, 2.0);
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = 10.0 * n;
    // A mirrored y axis makes the determinant negative, which storage has to preserve.
    m(1, 1) = -1.0;
    PatchInfo p;
    p.originalDescriptorWorld = ImageDescriptorWorld(d, m);
    p.offset = Eigen::Vector3i(n, 2 * n, -n);
    p.size = Eigen::Vector3i(8, 8, n);
    return p;
}

PatchesFromImageDataComponent makeComponent(int count)
{
    std::vector<PatchInfo> patches;
    // Numbers start at 1 like the block names, so list entry k holds makePatch(k + 1).
    for (int n = 1; n <= count; ++n)
        patches.push_back(makePatch(n));
    return PatchesFromImageDataComponent(patches);
}

} // namespace

TEST(PatchRecord, StoredFormHasTheBlockNamesAndRoundTrips)
{
    const PatchesFromImageDataComponent written = makeComponent(3);
    Properties target;
    target.addSubProperties("existing");
    written.configuration(&target);

    const auto blocks = target.subProperties();
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0]->name(), "existing");
    EXPECT_EQ(blocks[1]->name(), "Patch 1");
    EXPECT_EQ(blocks[3]->name(), "Patch 3");
    // The foreign block takes index 0, so index 2 is "Patch 2" and the values below are those for
    // n = 2.
    const Properties* world = blocks[2]->subProperties("originalDescriptorWorld");
    ASSERT_NE(world, nullptr);
    ASSERT_EQ(world->numSubProperties(), 1u);
    EXPECT_EQ(world->subProperties()[0]->name(), "");
    // The fallback is a zero matrix, so an absent parameter would give 0 here and fail. The eval()
    // turns Eigen's Zero expression into a real matrix for the template argument.
    EXPECT_EQ(world->paramOr("matrixToWorld", Eigen::Matrix4d::Zero().eval())(0, 3), 20.0);
    const Properties* roi = blocks[2]->subProperties("ROI");
    ASSERT_NE(roi, nullptr);
    EXPECT_EQ(roi->paramOr("offset", Eigen::Vector3i(0, 0, 0)), Eigen::Vector3i(2, 4, -2));
    EXPECT_EQ(roi->paramOr("size", Eigen::Vector3i(0, 0, 0)), Eigen::Vector3i(8, 8, 2));

    // Reading ignores the foreign block (it only raises the count: one skip message for number 4).
    Log::CaptureSink capture;
    // The component starts with an unrelated patch to show that reading replaces the list.
    PatchesFromImageDataComponent read({makePatch(9)});
    read.configure(&target);
    EXPECT_EQ(read, written);
    ASSERT_EQ(read.patches().size(), 3u);
    const ImageDescriptorWorld& d = read.patches()[1].originalDescriptorWorld;
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(22, 30, 40));
    EXPECT_EQ(d.channels(), 3);
    EXPECT_EQ(d.pixelType(), PixelTypes::FLOAT);
    EXPECT_DOUBLE_EQ(d.shift(), 2.0);
    EXPECT_DOUBLE_EQ(d.matrixToWorld()(1, 1), -1.0);
    EXPECT_EQ(capture.count("No info for Patch 4 found. Skipping.", Log::Error, kPatchCategory), 1u);
    EXPECT_EQ(capture.entries().size(), 1u);
}

TEST(PatchRecord, EmptyAndNullForms)
{
    Properties target;
    PatchesFromImageDataComponent().configuration(&target);
    EXPECT_TRUE(target.isEmpty());
    makeComponent(2).configuration(nullptr);

    PatchesFromImageDataComponent component = makeComponent(2);
    component.configure(nullptr);
    EXPECT_EQ(component.patches().size(), 2u);
    Properties noBlocks;
    // A parameter with the name of a patch block is not a block, so it yields no patch.
    noBlocks.setParam("Patch 1", 1);
    component.configure(&noBlocks);
    EXPECT_TRUE(component.patches().empty());
}

TEST(PatchRecord, MissingBlocks)
{
    Log::CaptureSink capture;
    Properties stored;
    makeComponent(3).configuration(&stored);

    // Blocks 1 and 3 only: two names, so number 2 is missing and 3 is never read.
    {
        // Each case changes its own copy, so the next one starts again from all three patches.
        Properties source = stored;
        source.removeSubProperties(source.subProperties("Patch 2"));
        PatchesFromImageDataComponent read;
        read.configure(&source);
        ASSERT_EQ(read.patches().size(), 1u);
        EXPECT_EQ(read.patches()[0], makePatch(1));
        EXPECT_EQ(capture.count("No info for Patch 2 found. Skipping.", Log::Error, kPatchCategory), 1u);
        EXPECT_EQ(capture.entries().size(), 1u);
    }
    capture.clear();

    // Block 2 without ROI or without its descriptor ends the reading; the message names position 1.
    for (const char* missing : {"ROI", "originalDescriptorWorld"})
    {
        Properties source = stored;
        Properties* second = source.subProperties("Patch 2");
        second->removeSubProperties(std::string(missing));
        PatchesFromImageDataComponent read;
        read.configure(&source);
        // Patch 3 is complete and within the count, yet it is not read: an incomplete block ends
        // the reading, whereas an absent number is only skipped.
        ASSERT_EQ(read.patches().size(), 1u);
        EXPECT_EQ(read.patches()[0], makePatch(1));
        // The message counts from 0, so block "Patch 2" is called patch 1.
        EXPECT_EQ(capture.count(std::string("No ") + missing + " found for patch 1", Log::Error, kPatchCategory), 1u);
        EXPECT_EQ(capture.entries().size(), 1u);
        capture.clear();
    }
}

TEST(PatchRecord, EqualityOrderAndCopies)
{
    const PatchInfo a = makePatch(1);
    PatchInfo close = a;
    Eigen::Matrix4d m = a.originalDescriptorWorld.matrixToWorld();
    // The translation is 10, so this shifts it by about 1e-11, which equality has to tolerate.
    m(0, 3) *= 1.0 + 1e-12;
    close.originalDescriptorWorld.setMatrixToWorld(m);
    EXPECT_EQ(a, close);
    PatchInfo moved = a;
    // Offset and size are whole numbers, and a difference of one in a single component makes
    // patches unequal.
    moved.offset.z() += 1;
    EXPECT_NE(a, moved);
    PatchInfo resized = a;
    resized.size.x() -= 1;
    EXPECT_NE(a, resized);
    PatchInfo otherGrid = a;
    otherGrid.originalDescriptorWorld.setDimensions(Eigen::Vector3i(1, 30, 40));
    EXPECT_NE(a, otherGrid);

    const PatchesFromImageDataComponent inOrder = makeComponent(2);
    const PatchesFromImageDataComponent reversed({makePatch(2), makePatch(1)});
    EXPECT_NE(inOrder, reversed);
    EXPECT_FALSE(inOrder.equals(reversed));

    std::unique_ptr<DataComponentBase> copy = reversed.clone();
    EXPECT_EQ(copy->id(), "PatchesFromImageDataComponent");
    EXPECT_TRUE(copy->equals(reversed));
    // The target starts with three patches, so a leftover from before the assignment would show in
    // the size.
    PatchesFromImageDataComponent target = makeComponent(3);
    EXPECT_TRUE(target.assign(*copy));
    ASSERT_EQ(target.patches().size(), 2u);
    EXPECT_EQ(target.patches()[0], makePatch(2));
    EXPECT_EQ(target.patches()[1], makePatch(1));
}

TEST(PatchRecord, AddKeepsOrderAndTakesItsOwnList)
{
    PatchesFromImageDataComponent component;
    component.add(makePatch(1));
    component.add(std::vector<PatchInfo>{makePatch(2), makePatch(3)});
    component.add(std::vector<PatchInfo>{});
    ASSERT_EQ(component.patches().size(), 3u);
    EXPECT_EQ(component.patches()[2], makePatch(3));

    // The argument comes from the component itself, so copying must stop at the three original
    // patches and not run on into those being appended.
    component.add(component.patches());
    ASSERT_EQ(component.patches().size(), 6u);
    // The index wraps after three: k = 4 expects makePatch(2).
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(component.patches()[k], makePatch(k % 3 + 1)) << k;
}
