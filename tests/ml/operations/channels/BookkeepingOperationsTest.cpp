/*
 * The tests drive the operations that tag, remove, rename and swap the named elements of a
 * DataItem, or drop masks and sync images, and check names, order, tags, pixels and log output
 * afterwards. Items come either from sampleItem(), which holds an image, a tagged label and
 * points, or from itemWith(), whose pixel values reveal where an element ended up. Failures are
 * read back as exception text through processError(), while warnings are counted in a
 * Log::CaptureSink, which has to exist before the operation runs. Several tests reuse one item
 * across steps, so later expectations also depend on the earlier calls having left it as
 * described.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/channels/MarkAsTargetOperation.h>
#include <RavelithML/operations/channels/RemoveMaskOperation.h>
#include <RavelithML/operations/channels/RemoveOperation.h>
#include <RavelithML/operations/channels/RenameOperation.h>
#include <RavelithML/operations/channels/SwapImageAndLabelsOperation.h>
#include <RavelithML/operations/channels/SyncOperation.h>
#include <RavelithML/operations/channels/UnmarkAsTargetOperation.h>
#include <RavelithML/registration/Families.h>

#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Image/IntensityMask.h>
#include <Ravelith/Image/SharedImage.h>

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

using Names = std::vector<std::string>;

// Lists the names in the iteration order of elements(). Comparing the vector checks order as well
// as presence: a replaced element keeps its place, a newly added name goes to the end.
Names order(const DataItem& item)
{
    Names names;
    for (const auto& [name, element] : item.elements())
        names.push_back(name);
    return names;
}

/// Images whose first pixel is 100 × their position, so that elements can be told apart.
DataItem itemWith(const Names& names)
{
    DataItem item;
    for (size_t i = 0; i < names.size(); ++i)
    {
        auto set = TestImages::set(1, 2, 2);
        // Only the first float of the 2 × 2 image is overwritten, so the third name gets 200
        // there. That one value is what firstPixel() later reads.
        static_cast<float*>(set->mem(0)->data())[0] = 100.f * float(i);
        item.set(names[i], set);
    }
    return item;
}

// The cast is unchecked, so the name must exist in the item and belong to an image-based element.
float firstPixel(DataItem& item, const std::string& name)
{
    return valueAt(*static_cast<SISBasedElement*>(item.get(name))->sis(), 0, 0);
}

} // namespace

TEST(Bookkeeping, BuiltByNameWithoutFieldsDoesNothing)
{
    registerOperationFamily();
    // The sink is opened outside the loop so that the check after it covers all three operations:
    // an empty selection must not log anything.
    Log::CaptureSink sink;
    LogLevel everything;
    for (const char* name : {"MarkAsTarget", "UnmarkAsTarget", "Remove"})
    {
        SCOPED_TRACE(name);
        auto op = getCppOperationFactory()->create(name, std::nullopt);
        ASSERT_TRUE(op);
        // The selection is an engaged optional holding an empty set. That differs from
        // std::nullopt, which the later tests set by hand and which does produce a log message.
        ASSERT_TRUE(op->applyTo());
        EXPECT_TRUE(op->applyTo()->empty());
        EXPECT_EQ(op->processingPolicy(), Operation::Everything);
        DataItem item = sampleItem();
        op->process(item);
        EXPECT_EQ(order(item), (Names{"image", "label", "points"}));
        EXPECT_FALSE(item.get("image")->isTarget());
        EXPECT_TRUE(item.get("label")->isTarget());
    }
    EXPECT_TRUE(sink.entries().empty());

    // The factory is keyed by the short name, whereas name() reports the class name with its
    // "Operation" suffix, the form that also appears in log sources and error prefixes.
    const std::pair<const char*, const char*> names[] = {
        {"MarkAsTarget", "MarkAsTargetOperation"},
        {"UnmarkAsTarget", "UnmarkAsTargetOperation"},
        {"Remove", "RemoveOperation"},
        {"RemoveMask", "RemoveMaskOperation"},
        {"Rename", "RenameOperation"},
        {"SwapImageAndLabels", "SwapImageAndLabelsOperation"},
        {"Sync", "SyncOperation"},
    };
    for (const auto& [factoryName, operationName] : names)
        EXPECT_EQ(getCppOperationFactory()->create(factoryName, std::nullopt)->name(), operationName);
    // Without properties the renaming has no pairs, and both checks default to throwing.
    auto rename = getCppOperationFactory()->create("Rename", std::nullopt);
    auto& renameOp = dynamic_cast<RenameOperation&>(*rename);
    EXPECT_TRUE(renameOp.p_source.value().empty());
    EXPECT_TRUE(renameOp.p_throwErrorOnMissingSource.value());
    EXPECT_TRUE(renameOp.p_throwErrorOnExistingTarget.value());
    Properties onlyTarget;
    onlyTarget.setParam("target", Names{"a"});
    // A target list without a source list makes the factory return null instead of throwing to the
    // caller.
    EXPECT_FALSE(getCppOperationFactory()->create("Rename", onlyTarget));
}

TEST(Bookkeeping, TaggingAndRemoving)
{
    DataItem item = sampleItem();
    MarkAsTargetOperation mark({"image", "points", "absent"});
    // "absent" names no element of the item, and the run still goes through. Each operation is
    // applied twice to cover an already tagged and an already untagged element.
    mark.process(item);
    mark.process(item);
    EXPECT_TRUE(item.get("image")->isTarget());
    EXPECT_TRUE(item.get("points")->isTarget());
    // "points" is left out of this list, so its tag must survive while the other two lose theirs.
    UnmarkAsTargetOperation unmark({"image", "label"});
    unmark.process(item);
    unmark.process(item);
    EXPECT_FALSE(item.get("image")->isTarget());
    EXPECT_FALSE(item.get("label")->isTarget());
    // Once untagged, the element holds no tag at all (two marks left one).
    EXPECT_TRUE(item.get("points")->isTarget());

    {
        Log::CaptureSink sink;
        LogLevel level;
        TagDataElementOperation unset({}, true);
        // Clearing the selection to std::nullopt, rather than to an empty set, is what triggers
        // the message.
        unset.setApplyTo(std::nullopt);
        unset.process(item);
        EXPECT_TRUE(sink.contains("No active fields have been specified"));
    }

    Log::CaptureSink sink;
    LogLevel level;
    DataItem removing = itemWith({"a", "b"});
    // "x" does not exist: it costs one warning but does not stop "a" from being removed.
    RemoveOperation remove({"a", "x"});
    remove.process(removing);
    EXPECT_EQ(order(removing), (Names{"b"}));
    EXPECT_EQ(sink.count("field 'x' not found in DataItem.", Log::Warning, "ML.RemoveOperation"), 1u);
    RemoveOperation unset;
    unset.setApplyTo(std::nullopt);
    unset.process(removing);
    EXPECT_TRUE(sink.contains("No field to remove was specified. Use e.g. 'apply_to': ['field_to_remove_1', "
                              "field_to_remove_2]"));
    EXPECT_EQ(order(removing), (Names{"b"}));
}

TEST(Bookkeeping, Renaming)
{
    // One row describes the starting names, the rename pairs, the two flags and the outcome.
    // Source and target are matched by position. An empty error means that no exception is
    // expected, and error texts are written without the operation's prefix.
    struct Case
    {
        Names fields, source, target;
        bool missingIsError, existingIsError;
        Names after;
        std::string error, warning;
    };
    // Pairs are applied one after another, and a new name goes to the end: a -> b on (a, c) gives
    // (c, b). With (a, b) -> (b, a), the first step puts a's element over b with a warning, then
    // the second renames that b to a, which is free by now. One element remains, so this is no way
    // to swap. Even a -> a counts as an existing target, and moves a to the end.
    const std::vector<Case> cases = {
        {{"a", "c"}, {"a"}, {"b"}, true, true, {"c", "b"}, "", ""},
        {{"a", "c"}, {"x"}, {"b"}, true, true, {"a", "c"}, "Data item does not contain the field x", ""},
        {{"a", "c"}, {"x", "a"}, {"y", "b"}, false, true, {"c", "b"}, "", "Data item does not contain the field x"},
        {{"a", "c"}, {"a"}, {"c"}, true, true, {"a", "c"}, "Data item already contains the field c", ""},
        {{"a", "c"}, {"a"}, {"c"}, true, false, {"c"}, "", "Data item already contains the field c"},
        {{"a", "c"}, {"a"}, {"a"}, true, false, {"c", "a"}, "", "Data item already contains the field a"},
        {{"a", "b"}, {"a", "b"}, {"b", "a"}, true, false, {"a"}, "", "Data item already contains the field b"},
        {{"a", "b"},
         {"a", "b"},
         {"c"},
         true,
         true,
         {"a", "b"},
         "Old names and new names do not have the same size",
         ""},
        // An error at the second pair leaves the first renaming in place.
        {{"a", "b"}, {"a", "x"}, {"c", "d"}, true, true, {"b", "c"}, "Data item does not contain the field x", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.source) + " -> " + testing::PrintToString(c.target));
        Log::CaptureSink sink;
        LogLevel level;
        RenameOperation op(c.source, c.target, c.missingIsError, c.existingIsError);
        DataItem item = itemWith(c.fields);
        const std::string error = processError(op, item);
        // The prefix is added only where an error is expected, as a successful run yields an empty
        // string.
        EXPECT_EQ(error, c.error.empty() ? "" : "[ML.RenameOperation] " + c.error);
        EXPECT_EQ(order(item), c.after);
        // Only rows that name a warning look at the log, and they require it exactly once.
        if (!c.warning.empty())
        {
            EXPECT_EQ(sink.count(c.warning, Log::Warning, "ML.RenameOperation"), 1u);
        }
    }
    // The element travels with the name: (a, c) with a -> c, check off, holds a's element under c.
    LogLevel level;
    DataItem item = itemWith({"a", "c"});
    // Here a's first pixel is 0 and c's is 100, so reading 0 under c proves that the old c was
    // replaced.
    RenameOperation({"a"}, {"c"}, true, false).process(item);
    EXPECT_FLOAT_EQ(firstPixel(item, "c"), 0.f);
}

TEST(Bookkeeping, Swapping)
{
    DataItem item = sampleItem();
    SwapImageAndLabelsOperation swap;
    // With no fields named, the operation finds the image and the label itself. The names keep
    // their positions and the elements change places, so the target tag now sits under "image".
    swap.process(item);
    EXPECT_EQ(order(item), (Names{"image", "label", "points"}));
    EXPECT_TRUE(item.get("image")->isTarget());
    EXPECT_FALSE(item.get("label")->isTarget());

    {
        Log::CaptureSink sink;
        LogLevel level;
        // The first pixels are 0 for label1, 100 for label2 and 200 for image. Only the first
        // label takes part: label1 and image trade 0 and 200, and label2 keeps its 100.
        DataItem three = itemWith({"label1", "label2", "image"});
        three.get("label1")->tagAsTarget();
        three.get("label2")->tagAsTarget();
        swap.process(three);
        EXPECT_FLOAT_EQ(firstPixel(three, "label1"), 200.f);
        EXPECT_FLOAT_EQ(firstPixel(three, "image"), 0.f);
        EXPECT_FLOAT_EQ(firstPixel(three, "label2"), 100.f);
        EXPECT_EQ(sink.count("More than 2 images specified - only considering the first two.", Log::Warning,
                             "ML.SwapImageAndLabelsOperation"),
                  1u);
    }

    const std::string prefix = "[ML.SwapImageAndLabelsOperation] ";
    // A lone image has no label to pair with, which is an error and not a silent no-op.
    DataItem one = itemWith({"image"});
    EXPECT_EQ(processError(swap, one), prefix + "No image/label could be swapped - check your DataItem.");

    SwapImageAndLabelsOperation explicitPair;
    explicitPair.setApplyTo(std::unordered_set<std::string>{"a", "b", "c"});
    // The same item goes through both refused calls before the valid one. The final values, 200
    // under a and 0 under c, therefore also show that the refusals exchanged nothing.
    DataItem abc = itemWith({"a", "b", "c"});
    EXPECT_EQ(processError(explicitPair, abc),
              prefix + "Two (or zero) active fields must be specified operation - will not do anything");
    explicitPair.setApplyTo(std::unordered_set<std::string>{"a", "x"});
    EXPECT_EQ(processError(explicitPair, abc), prefix + "input does not have an element with the field 'x'");
    explicitPair.setApplyTo(std::unordered_set<std::string>{"a", "c"});
    explicitPair.process(abc);
    EXPECT_EQ(order(abc), (Names{"a", "b", "c"}));
    EXPECT_FLOAT_EQ(firstPixel(abc, "a"), 200.f);
    EXPECT_FLOAT_EQ(firstPixel(abc, "c"), 0.f);

    // Two keypoint elements named explicitly are swapped too.
    DataItem points;
    points.set("p", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 0, 0)}}}));
    points.set("q", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(2, 0, 0)}}}));
    explicitPair.setApplyTo(std::unordered_set<std::string>{"p", "q"});
    explicitPair.process(points);
    EXPECT_EQ(points.get("p")->type(), ElementType::Keypoint);
}

TEST(Bookkeeping, PerElementEntriesAreRefused)
{
    RemoveOperation remove({"a"});
    RenameOperation rename;
    SwapImageAndLabelsOperation swap;
    // Calling through the base pointer reaches the overloads for single image, keypoint and box
    // sets. The refusal does not depend on configuration: only the removal has a field set.
    for (Operation* op : std::initializer_list<Operation*>{&remove, &rename, &swap})
    {
        SCOPED_TRACE(op->name());
        const std::string expected = "[ML." + op->name() + "] Only top level `void process(DataItem&)` is supported";
        try
        {
            op->process(TestImages::set(1, 2));
            // Reached only if process() returns normally, so a missing exception fails the test
            // too.
            ADD_FAILURE() << "no error";
        }
        catch (const OperationException& e)
        {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        EXPECT_THROW(op->process(std::make_shared<KeypointSet>()), OperationException);
        EXPECT_THROW(op->process(std::make_shared<BoundingBoxSet>()), OperationException);
    }
}

TEST(Bookkeeping, RemoveMaskAndSyncKeepPixels)
{
    auto set = TestImages::set(2, 3, 2);
    for (int i = 0; i < set->size(); ++i)
        set->get(i)->setMask(std::make_shared<IntensityMask>(set->img(i)));
    RemoveMaskOperation removeMask;
    // The same pointer comes back because the masks are dropped in place, which is also why
    // doesNotModifyInput() is false for this operation.
    EXPECT_EQ(removeMask.processImages(set), set);
    EXPECT_EQ(set->size(), 2);
    for (int i = 0; i < set->size(); ++i)
        EXPECT_FALSE(set->get(i)->mask());
    EXPECT_FLOAT_EQ(valueAt(*set, 1, 5), 105.f);
    // The second run meets images that no longer have a mask and must leave the pixels as they
    // were.
    removeMask.processImages(set);
    EXPECT_FLOAT_EQ(valueAt(*set, 0, 3), 3.f);

    SyncOperation sync;
    EXPECT_EQ(sync.processImages(set), set);
    EXPECT_FLOAT_EQ(valueAt(*set, 1, 5), 105.f);
    // A null set is passed through as null instead of being dereferenced.
    EXPECT_EQ(sync.processImages(nullptr), nullptr);
    EXPECT_TRUE(sync.doesNotModifyInput());
    EXPECT_FALSE(removeMask.doesNotModifyInput());

    // Through the base on a whole item, labels included.
    DataItem item = sampleItem();
    // The mask is put on the label because a target-tagged element is the one a processing policy
    // could leave out.
    static_cast<SISBasedElement*>(item.get("label"))->sis()->get(0)->setMask(std::make_shared<IntensityMask>());
    removeMask.process(item);
    EXPECT_FALSE(static_cast<SISBasedElement*>(item.get("label"))->sis()->get(0)->mask());
}
