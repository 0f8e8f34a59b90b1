/*
 * Exercises the padding records that travel as a list in a data component: their stored form in a
 * Properties tree, reading that form back, and merging, comparing and cloning. The helpers supply
 * two kinds of input: components built through add, which are written and read again, and record
 * blocks filled by hand, which can have gaps or sizes that do not fit their content. Where reading
 * drops something, the tests check both what is left and what was logged. A capture sink collects
 * the messages and is cleared between the cases of a test, so that each count belongs to one case.
 */
#include <RavelithML/data/PaddingDoneDataComponent.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <limits>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

// Counts and the level change below go by this category, so it has to equal the one the component
// logs under; otherwise the error counts would be 0.
constexpr const char* kCategory = "ML.PaddingDoneDataComponent";

// Builds a grid whose spacing differs per axis and whose shift and scale are unusual, so that a
// value lost or swapped in storage shows up. A spacing of 0.5 gives (0.5, 1.0, 0.75).
ImageDescriptorWorld makeDescriptor(int width, int height, int slices, double spacing, double tx)
{
    ImageDescriptor d(PixelTypes::SHORT, width, height, slices, 2);
    d.setSpacing(Eigen::Vector3d(spacing, spacing * 2.0, 0.75));
    d.setShiftScale(-12.5, 0.5);
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // Turning about a tilted axis makes all nine entries nonzero and the matrix unsymmetric, so a
    // transposed matrix would not compare equal.
    m.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    m.block<3, 1>(0, 3) = Eigen::Vector3d(tx, -4.25, 17.0);
    return ImageDescriptorWorld(d, m);
}

// Arguments come in pairs per axis, x then y then z; pad(1, 2) leaves y and z at zero.
PaddingDoneInfo::PadSize pad(int a, int b, int c = 0, int d = 0, int e = 0, int f = 0)
{
    return {Eigen::Vector2i(a, b), Eigen::Vector2i(c, d), Eigen::Vector2i(e, f)};
}

/// Two records: three images, then one.
PaddingDoneDataComponent makeComponent()
{
    PaddingDoneInfo first;
    first.add(makeDescriptor(10, 12, 5, 0.5, 1.0), pad(1, 2, 3, 4, 5, 6));
    first.add(makeDescriptor(8, 8, 1, 1.0, 2.0), pad(0, 0, 7, 7, 0, 0));
    // Unequal pairs and a negative number check that order and sign survive storage.
    first.add(makeDescriptor(3, 4, 6, 2.0, 3.0), pad(-1, 1, 0, 2, 9, 0));
    PaddingDoneInfo second;
    second.add(makeDescriptor(30, 31, 32, 0.25, -8.0), pad(2, 2, 2, 2, 2, 2));
    return PaddingDoneDataComponent({first, second});
}

/// A record block of the stored form, filled by hand.
Properties* addRecord(Properties& target, int number, const std::vector<uint64_t>& descriptors,
                      const std::vector<uint64_t>& pads, std::optional<uint64_t> size)
{
    Properties* record = target.addSubProperties("PaddingDoneInfo " + std::to_string(number));
    // The size is independent of the blocks added below, so a record can claim more positions than
    // it holds, or have no size at all.
    if (size)
        record->setParam("size", *size);
    // Descriptors and pads have separate position lists, so that either half of a position can be
    // left out.
    for (uint64_t position : descriptors)
    {
        // The remainder keeps image sizes small for huge positions while still telling them apart:
        // position 3 gives width 7, and position 1099511627776 gives j = 776 and width 780.
        const int j = int(position % 1000);
        Properties* block = record->addSubProperties("originalDescriptorWorld " + std::to_string(position));
        // The descriptor's parameters go in a nested block of their own and the matrix sits beside
        // that block, the same two-part form that the first test expects of the writer.
        Properties own;
        makeDescriptor(4 + j, 5, 6, 1.0, j).descriptor().configuration(&own);
        block->addSubProperties(own);
        block->setParam("matrixToWorld", makeDescriptor(4 + j, 5, 6, 1.0, j).matrixToWorld());
    }
    for (uint64_t position : pads)
    {
        const int j = int(position % 1000);
        Properties* block = record->addSubProperties("PadSize " + std::to_string(position));
        // Each axis gets its own pattern of j and 0, so that a mix-up of axes is visible for any j
        // other than 0.
        block->setParam("x", Eigen::Vector2i(j, j));
        block->setParam("y", Eigen::Vector2i(0, j));
        block->setParam("z", Eigen::Vector2i(j, 0));
    }
    return record;
}

} // namespace

TEST(PaddingRecord, StoredFormHasTheBlockNamesAndRoundTrips)
{
    const PaddingDoneDataComponent written = makeComponent();
    Properties target;
    target.setParam("kept", 3);
    written.configuration(&target);

    // What was there stays; the records follow in order, counted from 1.
    EXPECT_EQ(target.paramOr("kept", 0), 3);
    const auto records = target.subProperties();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->name(), "PaddingDoneInfo 1");
    EXPECT_EQ(records[1]->name(), "PaddingDoneInfo 2");
    EXPECT_EQ(records[0]->paramOr<uint64_t>("size", 0), 3u);
    std::vector<std::string> names;
    for (const Properties* sub : records[0]->subProperties())
        names.push_back(sub->name());
    EXPECT_EQ(names, (std::vector<std::string>{"originalDescriptorWorld 1", "PadSize 1", "originalDescriptorWorld 2",
                                               "PadSize 2", "originalDescriptorWorld 3", "PadSize 3"}));
    // The number in the block name counts from 1, whereas the lists count from 0: block 1 holds
    // entry 0.
    const Properties* world = records[0]->subProperties("originalDescriptorWorld 1");
    ASSERT_EQ(world->numSubProperties(), 1u);
    EXPECT_EQ(world->subProperties()[0]->name(), "");
    EXPECT_TRUE(world->contains("matrixToWorld"));
    // In pad(1, 2, 3, 4, 5, 6) the third and fourth numbers are the y pair.
    EXPECT_EQ(records[0]->subProperties("PadSize 1")->paramOr("y", Eigen::Vector2i(0, 0)), Eigen::Vector2i(3, 4));

    PaddingDoneDataComponent read;
    // Five empty records are put in first; configure has to replace them, not append to them.
    read.infos.resize(5);
    read.configure(&target);
    EXPECT_EQ(read, written);
    ASSERT_EQ(read.infos.size(), 2u);
    // Equality of records allows a small tolerance in the descriptors, so single fields are also
    // checked against their literal values.
    EXPECT_EQ(read.infos[0].originalDescriptors[2].dimensions(), Eigen::Vector3i(3, 4, 6));
    EXPECT_EQ(read.infos[0].originalDescriptors[0].pixelType(), PixelTypes::SHORT);
    EXPECT_DOUBLE_EQ(read.infos[0].originalDescriptors[0].shift(), -12.5);
    EXPECT_EQ(read.infos[0].padSizes[2].x, Eigen::Vector2i(-1, 1));
    EXPECT_EQ(read.infos[0].padSizes[2].z, Eigen::Vector2i(9, 0));
}

TEST(PaddingRecord, EmptyAndNullForms)
{
    // An empty list writes nothing.
    Properties target;
    PaddingDoneDataComponent().configuration(&target);
    EXPECT_TRUE(target.isEmpty());
    // There is no result to look at here; the call only has to return.
    PaddingDoneDataComponent().configuration(nullptr);

    // A null source changes nothing, a source without blocks empties the list.
    PaddingDoneDataComponent component = makeComponent();
    component.configure(nullptr);
    EXPECT_EQ(component.infos.size(), 2u);
    Properties plain;
    // A parameter called "size" at the top level is no record. Reading goes by blocks, finds none,
    // and so ends with an empty list.
    plain.setParam("size", 4);
    component.configure(&plain);
    EXPECT_TRUE(component.infos.empty());

    // A record of size 0 is a block holding only "size" and reads back as a record without entries.
    PaddingDoneDataComponent withEmpty({PaddingDoneInfo{}});
    Properties stored;
    withEmpty.configuration(&stored);
    ASSERT_EQ(stored.numSubProperties(), 1u);
    const Properties* record = stored.subProperties("PaddingDoneInfo 1");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->numParams(), 1u);
    EXPECT_EQ(record->numSubProperties(), 0u);
    PaddingDoneDataComponent read;
    read.configure(&stored);
    // The empty record keeps its place in the list instead of vanishing on the way through
    // storage.
    ASSERT_EQ(read.infos.size(), 1u);
    EXPECT_TRUE(read.infos[0].originalDescriptors.empty());
    EXPECT_TRUE(read.infos[0].padSizes.empty());
}

TEST(PaddingRecord, MissingBlocksAreSkippedWithTheirMessages)
{
    Log::CaptureSink capture;

    // Record blocks 1 and 3 only: two names, so 2 is looked for and 3 never read.
    {
        Properties source;
        addRecord(source, 1, {1}, {1}, 1);
        addRecord(source, 3, {1, 2}, {1, 2}, 2);
        PaddingDoneDataComponent read;
        read.configure(&source);
        ASSERT_EQ(read.infos.size(), 1u);
        EXPECT_EQ(read.infos[0].originalDescriptors.size(), 1u);
        EXPECT_EQ(capture.count("No info for PaddingInfo 2 found. Skipping.", Log::Error, kCategory), 1u);
        // This shorter text matches the message for any number, so a count of 1 shows that number
        // 3 was not reported.
        EXPECT_EQ(capture.count("No info for PaddingInfo"), 1u);
    }
    capture.clear();

    // Size 3 without PadSize 2: positions 1 and 3 are read. Without descriptor 3: position 3 skipped.
    {
        Properties source;
        addRecord(source, 1, {1, 2, 3}, {1, 3}, 3);
        addRecord(source, 2, {1, 2}, {1, 2, 3}, 3);
        PaddingDoneDataComponent read;
        read.configure(&source);
        ASSERT_EQ(read.infos.size(), 2u);
        // A position that lacks one half is dropped whole, which keeps both lists equally long and
        // entry k of one belonging to entry k of the other.
        ASSERT_EQ(read.infos[0].originalDescriptors.size(), 2u);
        ASSERT_EQ(read.infos[0].padSizes.size(), 2u);
        // Width 7 is 4 + 3, so the second entry came from position 3; position 2 would have given
        // 6.
        EXPECT_EQ(read.infos[0].originalDescriptors[1].width(), 7);
        EXPECT_EQ(read.infos[0].padSizes[1].x, Eigen::Vector2i(3, 3));
        EXPECT_EQ(read.infos[1].originalDescriptors.size(), 2u);
        EXPECT_EQ(capture.count("No PadSize 2 found for PaddingDoneInfo 1", Log::Error, kCategory), 1u);
        EXPECT_EQ(capture.count("No originalDescriptorWorld 3 found for PaddingDoneInfo 2", Log::Error, kCategory), 1u);
        EXPECT_EQ(capture.entries().size(), 2u);
    }
    capture.clear();

    // A record without "size" is skipped; extra blocks of other names raise the count of numbers tried.
    {
        Properties source;
        addRecord(source, 1, {1}, {1}, std::nullopt);
        addRecord(source, 2, {1}, {1}, 1);
        source.addSubProperties("other");
        source.addSubProperties("another");
        PaddingDoneDataComponent read;
        read.configure(&source);
        // Four blocks make the numbers 1 to 4 be tried: 1 has no size, 2 is read, 3 and 4 do not
        // exist. That leaves one record and three messages.
        ASSERT_EQ(read.infos.size(), 1u);
        EXPECT_EQ(read.infos[0].padSizes[0].y, Eigen::Vector2i(0, 1));
        EXPECT_TRUE(capture.contains("No size info for PaddingInfo 1 found. Skipping.", Log::Error, kCategory));
        EXPECT_TRUE(capture.contains("No info for PaddingInfo 3 found. Skipping."));
        EXPECT_TRUE(capture.contains("No info for PaddingInfo 4 found. Skipping."));
        EXPECT_EQ(capture.entries().size(), 3u);
    }
    capture.clear();

    // Messages are built only when the logger takes them.
    {
        Log::setCategoryLevel(kCategory, Log::Fatal);
        Properties source;
        // The only block is number 2, so number 1 is looked for and missed, which would log an
        // error at the usual level.
        addRecord(source, 2, {}, {}, 1);
        PaddingDoneDataComponent read;
        read.configure(&source);
        // The level is set for the whole process, so it is reset before the check; left in place
        // it would silence this category in later tests.
        Log::clearCategoryLevels();
        EXPECT_TRUE(capture.entries().empty());
    }
}

TEST(PaddingRecord, StoredSizeIsNotTrustedForAllocation)
{
    Log::CaptureSink capture;
    // Reserving room for the stored size would throw for the first two values, which exceed what a
    // vector can hold, and ask for many gigabytes for the third. Reading must depend on the blocks
    // present instead.
    for (uint64_t size : {std::numeric_limits<uint64_t>::max(), uint64_t(1) << 62, uint64_t(100000000)})
    {
        Properties source;
        addRecord(source, 1, {1}, {1}, size);
        PaddingDoneDataComponent read;
        EXPECT_NO_THROW(read.configure(&source));
        ASSERT_EQ(read.infos.size(), 1u);
        EXPECT_EQ(read.infos[0].originalDescriptors.size(), 1u);
        EXPECT_EQ(read.infos[0].padSizes.size(), 1u);
    }
    EXPECT_EQ(capture.count("exceeds its stored positions", Log::Error, kCategory), 3u);

    // A size a few positions beyond the stored ones reports each missing position.
    capture.clear();
    Properties source;
    addRecord(source, 1, {1}, {1}, 4);
    PaddingDoneDataComponent read;
    read.configure(&source);
    // Position 1 is stored and the size is 4, so positions 2, 3 and 4 are missing.
    EXPECT_EQ(capture.count("No originalDescriptorWorld", Log::Error, kCategory), 3u);
    EXPECT_TRUE(capture.contains("No originalDescriptorWorld 4 found for PaddingDoneInfo 1"));

    // Nor are the block numbers walked one by one: 64 positions without blocks are reported, then the reading
    // goes from block to block, up to the largest number there is.
    capture.clear();
    const uint64_t largest = std::numeric_limits<uint64_t>::max();
    // With the largest value as the size, a counter tested with position <= size would wrap to 0
    // and never stop.
    for (uint64_t size : {largest, largest - 1})
    {
        Properties far;
        addRecord(far, 1, {1, uint64_t(1) << 40, largest - 1}, {1, uint64_t(1) << 40, largest - 1, largest}, size);
        // The same component is read into each time; every reading replaces the record of the one
        // before.
        read.configure(&far);
        ASSERT_EQ(read.infos.size(), 1u);
        // Positions 1, 2^40 and the largest but one have both halves. The largest has only a pad,
        // so it adds no entry.
        ASSERT_EQ(read.infos[0].padSizes.size(), 3u);
        EXPECT_EQ(read.infos[0].padSizes[1].x, Eigen::Vector2i(1099511627776 % 1000, 1099511627776 % 1000));
    }
    EXPECT_EQ(capture.count("No originalDescriptorWorld 2 found for PaddingDoneInfo 1"), 2u);
    EXPECT_EQ(capture.count("No originalDescriptorWorld 65 found"), 2u);
    // Positions 2 to 65 use up the 64 reports for gaps. The largest position is still reported
    // because a PadSize block stands there, but only in the round whose size includes it.
    EXPECT_EQ(capture.count("No originalDescriptorWorld 18446744073709551615 found"), 1u);
    EXPECT_EQ(capture.count("No originalDescriptorWorld", Log::Error, kCategory), 2 * 64u + 1);
    // The total equals the count of descriptor messages, so a position without either half is
    // reported once, for its descriptor.
    EXPECT_EQ(capture.entries().size(), 2 * 64u + 1);
}

TEST(PaddingRecord, MergingAndEquality)
{
    const ImageDescriptorWorld a = makeDescriptor(4, 4, 4, 1.0, 0.0);
    const ImageDescriptorWorld b = makeDescriptor(5, 5, 5, 1.0, 1.0);
    const ImageDescriptorWorld c = makeDescriptor(6, 6, 6, 1.0, 2.0);

    PaddingDoneInfo one;
    one.add(a, pad(1, 1));
    PaddingDoneInfo two;
    two.add(b, pad(2, 2));
    two.add(c, pad(3, 3));
    one.add(two);
    ASSERT_EQ(one.originalDescriptors.size(), 3u);
    EXPECT_EQ(one.originalDescriptors[0].width(), 4);
    EXPECT_EQ(one.originalDescriptors[2].width(), 6);
    EXPECT_EQ(one.padSizes[1].x, Eigen::Vector2i(2, 2));
    const PaddingDoneInfo before = one;
    one.add(PaddingDoneInfo{});
    EXPECT_EQ(one, before);
    // Source and target are the same record here. The lists grow while they are being copied, so
    // an implementation that held iterators into them would read freed memory. The result is 1, 2,
    // 3, 1, 2, 3, which puts pad 3 at index 5.
    one.add(one);
    ASSERT_EQ(one.originalDescriptors.size(), 6u);
    EXPECT_EQ(one.padSizes[5].x, Eigen::Vector2i(3, 3));

    // Pad sizes swapped along x differ; descriptors within the tolerance of isApprox do not.
    PaddingDoneInfo left;
    left.add(a, pad(1, 2));
    PaddingDoneInfo right;
    right.add(a, pad(2, 1));
    EXPECT_NE(left, right);
    ImageDescriptorWorld close = a;
    Eigen::Matrix4d m = a.matrixToWorld();
    // The translation along x is 0 in a, so a relative comparison entry by entry would reject this
    // change however small it is.
    m(0, 3) += 1e-12;
    close.setMatrixToWorld(m);
    close.setSpacing(a.spacing() * (1.0 + 1e-12));
    PaddingDoneInfo near;
    near.add(close, pad(1, 2));
    EXPECT_EQ(left, near);
    ImageDescriptorWorld far = a;
    // One more slice is a different grid; the tolerance does not extend to dimensions.
    far.setDimensions(Eigen::Vector3i(4, 4, 5));
    PaddingDoneInfo other;
    other.add(far, pad(1, 2));
    EXPECT_NE(left, other);
    EXPECT_EQ(PaddingDoneInfo{}, PaddingDoneInfo{});
    EXPECT_NE(PaddingDoneInfo{}, left);
}

TEST(PaddingRecord, ComponentListOperations)
{
    PaddingDoneDataComponent component = makeComponent();
    // Again the argument is the list being extended; the two records must come out doubled, in
    // order.
    component.add(component.infos);
    ASSERT_EQ(component.infos.size(), 4u);
    EXPECT_EQ(component.infos[2], component.infos[0]);
    EXPECT_EQ(component.infos[3], component.infos[1]);
    // An empty record counts as an entry of the component, whereas merging one into another record
    // adds nothing.
    component.add(PaddingDoneInfo{});
    EXPECT_EQ(component.infos.size(), 5u);
    EXPECT_EQ(component.id(), "PaddingDoneDataComponent");

    // Clone, assign and equals through the platform interface; order counts.
    const DataComponentBase& base = component;
    // Cloning through the base reference has to yield the derived type, which the id and equals
    // confirm.
    std::unique_ptr<DataComponentBase> copy = base.clone();
    EXPECT_EQ(copy->id(), "PaddingDoneDataComponent");
    EXPECT_TRUE(copy->equals(component));
    PaddingDoneDataComponent target;
    EXPECT_TRUE(target.assign(*copy));
    EXPECT_EQ(target, component);
    // The first record has three images and the second has one, so swapping them gives a different
    // list.
    PaddingDoneDataComponent reversed({component.infos[1], component.infos[0]});
    PaddingDoneDataComponent inOrder({component.infos[0], component.infos[1]});
    EXPECT_FALSE(reversed.equals(inOrder));
    EXPECT_NE(reversed, inOrder);
}
