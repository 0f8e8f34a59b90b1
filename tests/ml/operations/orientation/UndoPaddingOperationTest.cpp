/*
 * Checks that UndoPaddingOperation brings padded or cropped frames back to their earlier sizes,
 * values and world placement. A padding operation run on a DataItem leaves an inversion entry
 * under its record identifier, and the undo looks that entry up by the same identifier and reads
 * the padding records in its context. Some tests run such a round trip, while others write entries
 * by hand to get records that do not match the image or follow one another. Creation by name needs
 * the operation family registered first.
 */
#include <RavelithML/data/PaddingDoneDataComponent.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/OperationException.h>
#include <RavelithML/operations/orientation/UndoPaddingOperation.h>
#include <RavelithML/operations/padding/PadDimsOperation.h>
#include <RavelithML/operations/padding/PadDimsToNextMultipleOperation.h>
#include <RavelithML/operations/padding/PadOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "ml/operations/padding/PaddingTestUtils.h"

using namespace PaddingTesting;

namespace {

/// Frames of the given sizes (x, y), each placed in the world.
std::shared_ptr<SharedImageSet> frames(const std::vector<Eigen::Vector2i>& sizes)
{
    // One placed set has a single size for its frames, so each size gets a one-frame set of its
    // own.
    auto set = std::make_shared<SharedImageSet>();
    for (const Eigen::Vector2i& s : sizes)
        set->add(placedSet(1, {s.x(), s.y(), 1})->getShared(0));
    return set;
}

/// Runs the operation with the record identifier "rec" on the element "img", then UndoPadding of "rec", and
/// expects the frames from before.
void expectUndone(Operation& op, const std::shared_ptr<SharedImageSet>& input)
{
    DataItem item;
    item.set("img", input);
    // The identifier has to be set before process, since it names the entry that the undo and the
    // last check look up.
    op.setRecordIdentifier("rec");
    op.process(item);
    UndoPaddingOperation undo("rec");
    undo.process(item);
    auto out = imagesOf(item, "img");
    // Fatal, because the loop below indexes both sets by the same frame number.
    ASSERT_EQ(out->size(), input->size());
    for (int f = 0; f < input->size(); ++f)
    {
        EXPECT_EQ(out->get(f)->descriptor().dimensions(), input->get(f)->descriptor().dimensions()) << op.name();
        EXPECT_EQ(elements(*out, f), elements(*input, f)) << op.name() << " frame " << f;
        // Compared approximately, because padding shifts the origin and undoing shifts it back in
        // floating-point steps.
        EXPECT_TRUE(out->get(f)->matrixToWorld().isApprox(input->get(f)->matrixToWorld())) << op.name();
    }
    EXPECT_TRUE(inversionEntry(item, "img", "rec")) << "the entry stays";
}

/// A set of the frames with an inversion entry under "rec" whose context holds the records.
std::shared_ptr<SharedImageSet> withRecords(std::shared_ptr<SharedImageSet> set,
                                            const std::vector<PaddingDoneInfo>& records)
{
    Properties context;
    PaddingDoneDataComponent(records).configuration(&context);
    set->components().getOrCreate<InversionComponent>().recordInversion("rec", Operation::Specs("UndoPadding"),
                                                                        context);
    return set;
}

// Builds a record as if every frame of the set had been padded by x, with y and z left at the
// PadSize defaults. The set stands for the image before padding, so its descriptors become the
// original ones and its size the recorded frame count.
PaddingDoneInfo recordOf(const SharedImageSet& set, const Eigen::Vector2i& x)
{
    PaddingDoneInfo info;
    for (int f = 0; f < set.size(); ++f)
    {
        PaddingDoneInfo::PadSize size;
        size.x = x;
        info.add(set.get(f)->descriptorWorld(), size);
    }
    return info;
}

} // namespace

TEST(UndoPaddingOperation, RestoresWhatThePaddingOperationsDid)
{
    for (bool gpu : {false, true})
    {
        GpuPath path(gpu);
        PadOperation pad({2, 3}, {1, 0}, {0, 0}, PaddingMode::Clamp);
        expectUndone(pad, frames({{5, 4}, {6, 3}}));
        // The amounts differ per frame: 10 x 7 takes (3, 3) and (0, 1), 16 x 8 takes none and 13 x
        // 8 takes (1, 2) in x.
        PadDimsOperation dims({16, 8, 1});
        expectUndone(dims, frames({{10, 7}, {16, 8}, {13, 8}}));
        // Even with no frame changed there must be an entry to find, or the final check of the
        // round trip would fail.
        PadDimsOperation unchanged({16, 8, 1});
        expectUndone(unchanged, frames({{16, 8}}));
        PadDimsToNextMultipleOperation multiple({8, 4, 1});
        expectUndone(multiple, frames({{5, 4}, {8, 4}, {9, 3}}));
    }
}

TEST(UndoPaddingOperation, WarningsReturnTheInputUnchanged)
{
    auto input = TestImages::set(1, 4, 4);
    struct Case
    {
        std::string identifier;
        std::shared_ptr<SharedImageSet> set;
        std::string warning;
    };
    auto entryWithoutContext = TestImages::set(1, 4, 4);
    entryWithoutContext->components().getOrCreate<InversionComponent>().recordInversion("rec", Operation::Specs("Pad"));
    // The rows follow four separate reasons to skip: no identifier, no component, no entry of that
    // name, and an entry without context. "Rec" does not find "rec", so the lookup depends on
    // case.
    const Case cases[] = {
        {"", input, "No target identifier specified. Skipping UndoPadding."},
        {"rec", input, "Input has no Inversion data component. No padding was performed on this image."},
        {"Rec", entryWithoutContext, "InversionComponent has no info associated with the identifier `Rec`"},
        {"rec", entryWithoutContext, "InversionComponent has an associated info with no context properties"},
    };
    for (const Case& c : cases)
    {
        Log::CaptureSink log;
        UndoPaddingOperation undo(c.identifier);
        // Pointers are compared: skipping hands back the very same set, not a copy.
        EXPECT_EQ(undo.processImages(c.set), c.set);
        EXPECT_TRUE(log.contains(c.warning, Log::Warning, "ML.UndoPaddingOperation")) << c.warning;
    }
}

TEST(UndoPaddingOperation, RefusesRecordsOfOtherFrameCounts)
{
    auto three = TestImages::set(3, 4, 4);
    auto two = withRecords(TestImages::set(2, 6, 4), {recordOf(*three, {1, 1})});
    UndoPaddingOperation undo("rec");
    try
    {
        undo.processImages(two);
        FAIL() << "expected an error";
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), "[ML.UndoPaddingOperation] Padding was performed on an image with 3 frames. "
                                         "Cannot undo it on image with 2 frames.");
    }

    // A record missing the amounts of its second frame counts as a record of one frame.
    auto set = TestImages::set(2, 6, 4);
    Properties context;
    PaddingDoneDataComponent({recordOf(*set, {1, 1})}).configuration(&context);
    // Sub-properties are numbered from 1, so this leaves two original descriptors but one amount.
    context.subProperties("PaddingDoneInfo 1")->removeSubProperties("PadSize 2");
    set->components().getOrCreate<InversionComponent>().recordInversion("rec", Operation::Specs("UndoPadding"),
                                                                        context);
    try
    {
        undo.processImages(set);
        FAIL() << "expected an error";
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), "[ML.UndoPaddingOperation] Padding was performed on an image with 1 frames. "
                                         "Cannot undo it on image with 2 frames.");
    }
}

TEST(UndoPaddingOperation, RecordsAreUndoneInOrderAndTheLatestEntryWins)
{
    // Two records in one entry: x (1, 1), then x (2, 0) from 6 voxels to 2.
    auto set = withRecords(TestImages::set(1, 6, 3),
                           {recordOf(*TestImages::set(1, 4, 3), {1, 1}), recordOf(*TestImages::set(1, 2, 3), {2, 0})});
    UndoPaddingOperation undo("rec");
    // Six columns 0 to 5 lose one at each end, leaving 1 to 4, then two at the start, leaving 3
    // and 4.
    auto out = undo.processImages(set);
    EXPECT_EQ(out->get(0)->descriptor().width(), 2);
    TypedImage<float>* typed = TypedImage<float>::cast(out->get(0)->mem());
    EXPECT_EQ(typed->value(0, 0), 3.f) << "first (1, 1) off, then (2, 0)";

    // A later entry under the same identifier is the one undone.
    auto later = withRecords(TestImages::set(1, 6, 3), {recordOf(*TestImages::set(1, 4, 3), {1, 1})});
    Properties context;
    PaddingDoneDataComponent({recordOf(*TestImages::set(1, 5, 3), {0, 1})}).configuration(&context);
    later->components().get<InversionComponent>()->recordInversion("rec", Operation::Specs("UndoPadding"), context);
    // The earlier entry with (1, 1) would give width 4; the later one with (0, 1) gives 5.
    EXPECT_EQ(undo.processImages(later)->get(0)->descriptor().width(), 5);

    // An empty list gives a copy of the input.
    auto empty = TestImages::set(1, 6, 3);
    // An empty context differs from a missing one: the result is a new set, though its frame is
    // shared with the input.
    empty->components().getOrCreate<InversionComponent>().recordInversion("rec", Operation::Specs("UndoPadding"),
                                                                          Properties());
    auto copy = undo.processImages(empty);
    EXPECT_NE(copy, empty);
    EXPECT_EQ(copy->getShared(0), empty->getShared(0));
}

TEST(UndoPaddingOperation, BuilderDefaults)
{
    // No properties at all means building with defaults, whereas empty properties are a
    // configuration that lacks a required key.
    auto undo = makeUniqueOperation<UndoPaddingOperation>(std::nullopt);
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->name(), "UndoPaddingOperation");
    EXPECT_EQ(undo->p_targetIdentifier.value(), "");
    EXPECT_TRUE(undo->doesNotModifyInput());
    EXPECT_FALSE(makeUniqueOperation<UndoPaddingOperation>(Properties())) << "target_identifier is required";
}

TEST(UndoPaddingOperation, RecordedInversesAreCreatedByName)
{
    // Creation by name further down depends on the names entered here.
    registerOperationFamily();
    const std::vector<std::string> known = getCppOperationFactory()->availableTypes();
    for (const char* name : {"Pad", "PadDims", "PadDimsToNextMultiple", "Crop", "UndoPadding"})
        EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name;

    // The inverse that PadDims records ("UndoPadding" of its identifier), and Pad's own ("Pad" with the
    // amounts negated), created by name from the inversion entry, restore the frames.
    auto input = frames({{10, 7}, {16, 8}});
    Properties dims;
    dims.setParam("target_dims", std::string("16 8 1"));
    dims.setParam("record_identifier", std::string("dims"));
    Properties pad;
    pad.setParam("pad_size_y", std::string("2 1"));
    pad.setParam("record_identifier", std::string("pad"));
    DataItem item;
    item.set("img", input);
    Operation::createFromFactories(Operation::Specs("PadDims", dims))->process(item);
    Operation::createFromFactories(Operation::Specs("Pad", pad))->process(item);
    // PadDims gives 16 x 8, then Pad adds 2 + 1 rows, which makes 11.
    EXPECT_EQ(imagesOf(item, "img")->get(0)->descriptor().dimensions(), Eigen::Vector3i(16, 11, 1));
    // Undone in reverse order, since Pad's rows lie outside those of PadDims and its amounts fit
    // the current size.
    for (const std::string identifier : {"pad", "dims"})
    {
        const Operation::Specs inverse = inversionEntry(item, "img", identifier)->toSpecs();
        auto undo = Operation::createFromFactories(inverse);
        ASSERT_TRUE(undo) << inverse.name;
        undo->process(item);
    }
    auto out = imagesOf(item, "img");
    for (int f = 0; f < 2; ++f)
    {
        EXPECT_EQ(elements(*out, f), elements(*input, f));
        EXPECT_TRUE(out->get(f)->matrixToWorld().isApprox(input->get(f)->matrixToWorld()));
    }
}
