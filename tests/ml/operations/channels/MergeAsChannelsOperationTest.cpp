/*
 * The tests merge several fields of a DataItem into one output field, joining image channels per
 * pixel and keypoint channels per frame. They check that all validation and the merge itself come
 * before the item is touched, and that source fields are removed only after success and only on
 * request. mergedOrder() serves as the witness for both: an unchanged list after an error means
 * that nothing was stored or removed. The last test covers construction through the factory, where
 * one property feeds two settings.
 */
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/channels/MergeAsChannelsOperation.h>
#include <RavelithML/registration/Families.h>

#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/data/Tensor.h>

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace OperationTesting;

namespace {

using Names = std::vector<std::string>;

// Returns the names in iteration order, so that comparisons also notice an element that moved.
Names mergedOrder(const DataItem& item)
{
    Names names;
    for (const auto& [name, element] : item.elements())
        names.push_back(name);
    return names;
}

/// a: 1 channel starting at 0, b: 2 channels starting at 50, both 2 × 2.
DataItem twoImages()
{
    DataItem item;
    item.set("a", TestImages::set(1, 2, 2, 1, 1));
    auto b = std::make_shared<SharedImageSet>();
    // With two interleaved channels counting up from 50, pixel k holds 50 + 2k and 51 + 2k.
    b->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 2), 50.0));
    item.set("b", b);
    return item;
}

// The cast is unchecked; the field must exist and hold an image-based element.
std::shared_ptr<SharedImageSet> imagesOfField(DataItem& item, const std::string& name)
{
    return static_cast<SISBasedElement*>(item.get(name))->sis();
}

} // namespace

TEST(MergeAsChannels, ChecksInOrderBeforeTheItemChanges)
{
    const std::string prefix = "[ML.MergeAsChannelsOperation] ";
    struct Case
    {
        Names fields;
        std::string output;
        std::string error;
    };
    // The rows follow the order of the checks. The first leaves both settings empty and gets the
    // message about fields. The third has a type mismatch as well as a missing field, and the
    // missing field is reported. The last passes the same-type check and is refused for being
    // tensors.
    const std::vector<Case> cases = {
        {{}, "", "No active fields have been specified."},
        {{"a"}, "", "No name for adding the merged image to the item has been specified."},
        {{"a", "points", "x"}, "c", "One or more of the specified merge fields do not exist in the item."},
        {{"a", "points"}, "c", "All fields must contain elements of the same type."},
        {{"t", "u"}, "c", "Tensor fields cannot be merged as channels."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        DataItem item = twoImages();
        item.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}}));
        const float values[] = {1.f, 2.f};
        item.set("t", Tensor({2}, values));
        item.set("u", Tensor({2}, values));
        // Removal is switched on in every row, so a source dropped too early would show up in the
        // order check.
        MergeAsChannelsOperation op(c.fields, c.output, true);
        EXPECT_EQ(processError(op, item), prefix + c.error);
        EXPECT_EQ(mergedOrder(item), (Names{"a", "b", "points", "t", "u"}));
    }

    // Grids that do not fit: the algorithm fails, nothing is stored or removed.
    DataItem unfit = twoImages();
    // A 3 × 3 image cannot be joined with a 2 × 2 one. This shows only once the merge algorithm
    // runs, after the field checks have passed.
    unfit.set("big", TestImages::set(1, 3, 3));
    MergeAsChannelsOperation op({"a", "big"}, "c", true);
    EXPECT_EQ(processError(op, unfit), prefix + "MergeChannelsAlgorithm failed.");
    EXPECT_EQ(mergedOrder(unfit), (Names{"a", "b", "big"}));
}

TEST(MergeAsChannels, MergesImagesChannelWise)
{
    DataItem item = twoImages();
    MergeAsChannelsOperation({"a", "b"}, "c", true).process(item);
    EXPECT_EQ(mergedOrder(item), (Names{"c"}));
    auto merged = imagesOfField(item, "c");
    // One channel from a and two from b, in the order the fields are listed. The merged pixel 1
    // therefore starts at index 3.
    ASSERT_EQ(merged->get(0)->descriptor().channels(), 3);
    // Pixel 1: a holds 1, b holds 52 and 53.
    EXPECT_FLOAT_EQ(valueAt(*merged, 0, 3), 1.f);
    EXPECT_FLOAT_EQ(valueAt(*merged, 0, 4), 52.f);
    EXPECT_FLOAT_EQ(valueAt(*merged, 0, 5), 53.f);

    DataItem kept = twoImages();
    // With removal off, the sources stay and the output is added at the end.
    MergeAsChannelsOperation({"a", "b"}, "c", false).process(kept);
    EXPECT_EQ(mergedOrder(kept), (Names{"a", "b", "c"}));

    // The output replaces a source in place; only the other source goes.
    DataItem inPlace = twoImages();
    inPlace.set("z", TestImages::set(1, 2, 2));
    // "a" is both source and output. It must be spared by the removal, or the result would be
    // deleted with the sources; z shows that it also keeps its position.
    MergeAsChannelsOperation({"a", "b"}, "a", true).process(inPlace);
    EXPECT_EQ(mergedOrder(inPlace), (Names{"a", "z"}));
    EXPECT_EQ(imagesOfField(inPlace, "a")->get(0)->descriptor().channels(), 3);

    // A field listed twice is merged twice and removed once.
    DataItem twice = twoImages();
    MergeAsChannelsOperation({"a", "a", "b"}, "c", true).process(twice);
    EXPECT_EQ(mergedOrder(twice), (Names{"c"}));
    // The channels add up to 1 + 1 + 2 = 4. Removing "a" a second time must not fail on the name
    // that is already gone.
    EXPECT_EQ(imagesOfField(twice, "c")->get(0)->descriptor().channels(), 4);

    // 1 × 1 × 1 sets give a vector element.
    DataItem vectors;
    vectors.set("v", TestImages::set(1, 1));
    vectors.set("w", TestImages::set(1, 1));
    MergeAsChannelsOperation({"v", "w"}, "vw", true).process(vectors);
    EXPECT_EQ(mergedOrder(vectors), (Names{"vw"}));
    EXPECT_EQ(vectors.get("vw")->type(), ElementType::Vector);
}

TEST(MergeAsChannels, MergesKeypointsFrameByFrame)
{
    const Eigen::Vector3d p0(1, 0, 0), p1(2, 0, 0), q0(3, 0, 0);
    DataItem item;
    // p has two frames of two channels, q has three frames of one. The first field sets the frame
    // count, so the third frame of q is left out and each merged frame holds p's channels followed
    // by q's.
    item.set("p", KeypointSet(KeypointSet::Table{{{p0}, {p1}}, {{p0}, {p1}}}));
    item.set("q", KeypointSet(KeypointSet::Table{{{q0}}, {{q0}}, {{q0}}}));
    MergeAsChannelsOperation({"p", "q"}, "pq", true).process(item);
    auto merged = static_cast<KeypointsElement*>(item.get("pq"))->keypoints();
    const KeypointSet::Table expected = {{{p0}, {p1}, {q0}}, {{p0}, {p1}, {q0}}};
    EXPECT_EQ(merged->keypoints, expected);
    EXPECT_EQ(mergedOrder(item), (Names{"pq"}));

    // A later set with fewer frames: the standard out-of-range error, the item unchanged.
    DataItem shorter;
    // Here p asks for two frames and q has one, so the lookup of the second frame fails. The
    // exception is std::out_of_range and not an OperationException, which matters to callers that
    // catch only the latter.
    shorter.set("p", KeypointSet(KeypointSet::Table{{{p0}}, {{p1}}}));
    shorter.set("q", KeypointSet(KeypointSet::Table{{{q0}}}));
    MergeAsChannelsOperation op({"p", "q"}, "pq", true);
    EXPECT_THROW(op.process(shorter), std::out_of_range);
    EXPECT_EQ(mergedOrder(shorter), (Names{"p", "q"}));
}

TEST(MergeAsChannels, PerSetEntriesAndBuilder)
{
    MergeAsChannelsOperation op({"a"}, "b", true);
    const std::string expected = "[ML.MergeAsChannelsOperation] Only top level `void process(DataItem&)` is supported";
    try
    {
        op.process(TestImages::set(1, 2));
        // Fails the test if process() returns without throwing.
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_THROW(op.process(std::make_shared<KeypointSet>()), OperationException);
    EXPECT_THROW(op.process(std::make_shared<BoundingBoxSet>()), OperationException);

    registerOperationFamily();
    // Without properties the empty field list and output name are accepted, and a later run would
    // report them. Removal of the sources is on by default.
    auto created = getCppOperationFactory()->create("MergeAsChannels", std::nullopt);
    auto* merge = dynamic_cast<MergeAsChannelsOperation*>(created.get());
    ASSERT_TRUE(merge);
    EXPECT_EQ(merge->processingPolicy(), Operation::EverythingButLabels);
    EXPECT_TRUE(merge->p_applyTo.value().empty());
    EXPECT_TRUE(merge->p_outputField.value().empty());
    EXPECT_TRUE(merge->p_removeFields.value());

    // One "apply_to" sets both the operation's list and the base's selection.
    Properties p;
    p.setParam("apply_to", Names{"x", "y"});
    p.setParam("output_field", std::string("xy"));
    auto configured = getCppOperationFactory()->create("MergeAsChannels", p);
    ASSERT_TRUE(configured);
    // The operation's own list keeps the given order, which decides the channel order; applyTo()
    // is checked only for its size.
    EXPECT_EQ(dynamic_cast<MergeAsChannelsOperation&>(*configured).p_applyTo.value(), (Names{"x", "y"}));
    ASSERT_TRUE(configured->applyTo());
    EXPECT_EQ(configured->applyTo()->size(), 2u);

    LogLevel level;
    Properties noOutput;
    noOutput.setParam("apply_to", Names{"x"});
    // Once properties are given, they have to be complete: fields without an output name yield
    // null.
    EXPECT_FALSE(getCppOperationFactory()->create("MergeAsChannels", noOutput));
}
