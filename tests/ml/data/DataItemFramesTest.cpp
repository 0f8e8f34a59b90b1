/*
 * Tests how items made of several named elements are taken apart into frames and put together
 * again by split, stack, merge, append and clone. Helpers build items with one element per kind
 * and write the frame number plus an offset into most of them, so a test can tell where a frame
 * came from. Many tests pass an item with std::move, let the call fail and then look into the same
 * item, because a refused operation must leave its input whole. Failures come in two forms:
 * exceptions whose text is compared, and null or false results with a log entry caught by a sink
 * that is set up first.
 */
#include "TestImages.h"

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/data/VectorElement.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataSourceComponent.h>
#include <Ravelith/Image/MemImage.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using V = Eigen::Vector3d;

namespace {

// Each frame has two lists of one point, at y = 1 and y = 2, with x = offset + frame. With 0
// frames the set is empty, which the tests for empty batches use.
KeypointSet keypoints(int frames, double offset = 0)
{
    KeypointSet::Table table;
    for (int f = 0; f < frames; ++f)
        table.push_back({{V(offset + f, 1, 0)}, {V(offset + f, 2, 0)}});
    return KeypointSet(std::move(table));
}

// One flat box per frame, centered at x = offset + frame, so frame 2 of a set with offset 100 lies
// at x = 102.
BoundingBoxSet boxes(int frames, double offset = 0)
{
    BoundingBoxSet::Table table;
    for (int f = 0; f < frames; ++f)
        table.push_back({{Box{V(offset + f, 0, 0), V(1, 1, 0)}}});
    return BoundingBoxSet(std::move(table));
}

// One tensor per frame with two values, the first being offset + frame. All tensors have the same
// shape.
TensorSet tensors(int frames, float offset = 0)
{
    std::vector<std::shared_ptr<Tensor>> list;
    for (int f = 0; f < frames; ++f)
    {
        const float values[] = {offset + f, 0};
        list.push_back(std::make_shared<Tensor>(std::vector<uint64_t>{2}, values));
    }
    return TensorSet(std::move(list));
}

/// An item of every kind with the given number of frames, in the order image, vector, kpts, boxes, tensor.
DataItem allKinds(int frames, double offset = 0)
{
    DataItem item;
    auto images = TestImages::set(frames, 4, 4);
    // Marks the first pixel of each image with offset + frame, so that image frames can be told
    // apart by value.
    for (int f = 0; f < frames; ++f)
        static_cast<float*>(images->mem(f)->data())[0] = static_cast<float>(offset + f);
    item.set("image", images);
    // One pixel with two channels makes this a vector element instead of an image. Its values do
    // not depend on the offset, so it cannot show where a frame came from.
    item.set("vector", TestImages::set(frames, 1, 1, 1, 2));
    item.set("kpts", keypoints(frames, offset));
    item.set("boxes", boxes(frames, offset));
    item.set("tensor", tensors(frames, static_cast<float>(offset)));
    return item;
}

// Lists the names in the order in which the item holds them, so comparing the result checks order
// as well as presence.
std::vector<std::string> elementNames(const DataItem& item)
{
    std::vector<std::string> result;
    for (const auto& [name, element] : item.elements())
        result.push_back(name);
    return result;
}

// Must match the order of the set calls in allKinds, because split, stack and clone are expected
// to preserve it.
const std::vector<std::string> kindOrder = {"image", "vector", "kpts", "boxes", "tensor"};

/// An element reporting any type, for the stacking rules.
class OddElement : public DataElement
{
public:
    // Takes a plain int so that tests can use type numbers that stacking does not support. The
    // content is a real object, so the element is not turned away for having none.
    explicit OddElement(int type) : m_type(type) { m_content = std::make_shared<Data>(); }
    ElementType type() const override { return static_cast<ElementType>(m_type); }
    void setContent(std::shared_ptr<Data> content) override { m_content = std::move(content); }
    int dimension() const override { return 0; }
    uint64_t batchSize() const override { return 1; }
    std::vector<std::shared_ptr<DataElement>> split() override { return {}; }
    std::unique_ptr<DataElement> clone(CloneOptions) const override { return std::make_unique<OddElement>(m_type); }

private:
    int m_type;
};

// Returns the message of a DataItemException, or a marker text if nothing was thrown, so a call
// that wrongly succeeds fails the comparison. Exceptions of unrelated types are not caught and
// fail the test by themselves.
template <typename F>
std::string itemError(F&& f)
{
    try
    {
        f();
    }
    catch (const DataItemException& e)
    {
        return e.what();
    }
    return "no exception";
}

} // namespace

// The fields come back as an unordered set, so names are compared without regard to order.
TEST(DataItemFrames, Fields)
{
    const DataItem item = allKinds(1);
    EXPECT_EQ(item.fields(ElementType::Any).size(), 5u);
    EXPECT_EQ(item.fields(ElementType::Image), std::unordered_set<std::string>{"image"});
    EXPECT_EQ(item.fields(ElementType::Tensor), std::unordered_set<std::string>{"tensor"});
    EXPECT_TRUE(DataItem().fields(ElementType::Any).empty());
}

TEST(DataItemFrames, ElementStackRules)
{
    Log::CaptureSink sink;
    EXPECT_EQ(DataElement::stack({}), nullptr);
    // Stacking nothing gives null but is no error, so the log stays empty.
    EXPECT_TRUE(sink.entries().empty());

    auto image = std::make_shared<ImageElement>(TestImages::set(1, 4, 4));
    auto vector = std::make_shared<VectorElement>(TestImages::set(1, 1, 1, 1, 2));
    // A mix of types is reported through the log and a null result, whereas a type that cannot be
    // stacked at all throws, as checked further down.
    EXPECT_EQ(DataElement::stack({image, vector}), nullptr);
    EXPECT_EQ(sink.count("Cannot stack elements of different types", Log::Error, "ML.DataElement"), 1u);

    const auto one = DataElement::stack({image});
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->type(), ElementType::Image);
    // Stacking a single element shares its image with the result instead of copying the pixels.
    EXPECT_EQ(dynamic_cast<ImageElement&>(*one).sis()->getShared(0), image->sis()->getShared(0));

    // Even a list of one is checked for its type. The pair of type 9 below agrees in type and so
    // passes the comparison, but is still refused.
    EXPECT_EQ(itemError([] { DataElement::stack({std::make_shared<OddElement>(5)}); }),
              "Elements of type 5 cannot be stacked!");
    EXPECT_EQ(itemError([] {
                  DataElement::stack({std::make_shared<OddElement>(9), std::make_shared<OddElement>(9)});
              }),
              "Elements of type 9 cannot be stacked!");

    // a spent element is refused with an error
    sink.clear();
    auto spent = std::make_shared<ImageElement>(TestImages::set(2, 4, 4));
    // The returned pieces are dropped on purpose. The call is made to leave the element without
    // content.
    spent->split();
    EXPECT_EQ(DataElement::stack({image, spent}), nullptr);
    EXPECT_EQ(sink.count("Cannot stack elements without content", Log::Error, "ML.DataElement"), 1u);
}

TEST(DataItemFrames, SplitThenStackGivesAnEqualItem)
{
    DataItem item = allKinds(3);
    // Sets a tag on one element and a component on the item. The comparisons below use items with
    // neither, so they also show that equality ignores both.
    item.get("kpts")->tagAsTarget();
    item.components().add(std::make_unique<TargetTag>());
    // Built separately, since splitting takes the frames out of the item.
    DataItem reference = allKinds(3);

    std::vector<DataItem> frames = DataItem::split(std::move(item));
    ASSERT_EQ(frames.size(), 3u);
    for (size_t f = 0; f < frames.size(); ++f)
    {
        EXPECT_EQ(elementNames(frames[f]), kindOrder) << f;
        EXPECT_EQ(frames[f].batchSize(), std::optional<uint64_t>(1));
        EXPECT_NE(frames[f].components().get<TargetTag>(), nullptr);
        // The lambda is called at once and picks frame f from a freshly split item, which serves
        // as the expected value.
        EXPECT_TRUE(frames[f] == [&] {
            std::vector<DataItem> one = DataItem::split(allKinds(3));
            return std::move(one[f]);
        }());
    }

    // Stacking consumes the frames. All of them carry the component, and the result has it too.
    DataItem stacked = DataItem::stack(std::move(frames));
    EXPECT_EQ(elementNames(stacked), kindOrder);
    EXPECT_EQ(stacked.batchSize(), std::optional<uint64_t>(3));
    EXPECT_TRUE(stacked == reference);
    EXPECT_NE(stacked.components().get<TargetTag>(), nullptr);
}

TEST(DataItemFrames, SplitRules)
{
    EXPECT_TRUE(DataItem::split(DataItem()).empty());

    DataItem single = allKinds(1);
    single.setName("single");
    // Remembers the address before the move. An item with one frame is passed on whole, so the
    // result must hold this very element and keep the item's name.
    DataElement* image = single.get("image");
    std::vector<DataItem> one = DataItem::split(std::move(single));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].name(), "single");
    EXPECT_EQ(one[0].get("image"), image);

    Log::CaptureSink sink;
    DataItem inconsistent;
    inconsistent.set("a", TestImages::set(2, 4, 4));
    inconsistent.set("b", TestImages::set(3, 4, 4));
    // std::move by itself moves nothing. Because the sizes are checked before any element is
    // taken, the item still has its two frames after the exception.
    EXPECT_EQ(itemError([&] { DataItem::split(std::move(inconsistent)); }),
              "Cannot split data item whose elements have an inconsistent batch size.");
    EXPECT_EQ(inconsistent.get("a")->batchSize(), 2u);

    // an element of no frames beside elements of n frames would be read out of range
    DataItem leadingEmpty;
    leadingEmpty.set("empty", keypoints(0));
    leadingEmpty.set("b", TestImages::set(3, 4, 4));
    // A leading size of 0 is passed over when the batch size is worked out, so this item reports 3
    // although one element has no frames. Split therefore cannot rely on the batch size alone and
    // has to compare each element.
    ASSERT_EQ(leadingEmpty.batchSize(), std::optional<uint64_t>(3));
    EXPECT_EQ(itemError([&] { DataItem::split(std::move(leadingEmpty)); }),
              "Cannot split data item whose elements have an inconsistent batch size.");
    EXPECT_EQ(leadingEmpty.get("b")->batchSize(), 3u);

    // Here the elements agree on 0 frames, so the result is an empty list and not an error.
    DataItem none;
    none.set("kpts", keypoints(0));
    EXPECT_TRUE(DataItem::split(std::move(none)).empty());
}

TEST(DataItemFrames, StackRules)
{
    std::vector<DataItem> frames;
    frames.push_back(allKinds(1, 0));
    frames.push_back(allKinds(1, 10));
    frames.push_back(allKinds(1, 20));
    // The two components sit on different items. The stack keeps the one of the first item and
    // drops the one that just the second item has.
    frames[0].components().add(std::make_unique<DataSourceComponent>());
    frames[1].components().add(std::make_unique<TargetTag>());
    DataItem stacked = DataItem::stack(std::move(frames));
    EXPECT_EQ(stacked.batchSize(), std::optional<uint64_t>(3));
    // Index 2 is the frame of the third item, whose offset of 20 becomes x = 20. The image at
    // index 1 comes from the second item and starts with 10.
    EXPECT_EQ(dynamic_cast<KeypointsElement&>(*stacked.get("kpts")).keypoints()->keypoints[2][0][0], V(20, 1, 0));
    EXPECT_EQ(static_cast<const float*>(dynamic_cast<ImageElement&>(*stacked.get("image")).sis()->mem(1)->data())[0],
              10.0f);
    EXPECT_NE(stacked.components().get<DataSourceComponent>(), nullptr);
    EXPECT_EQ(stacked.components().get<TargetTag>(), nullptr);

    // one item: its elements, without its data components
    std::vector<DataItem> alone;
    alone.push_back(allKinds(2));
    alone[0].components().add(std::make_unique<TargetTag>());
    DataItem fromOne = DataItem::stack(std::move(alone));
    EXPECT_EQ(elementNames(fromOne), kindOrder);
    EXPECT_TRUE(fromOne.components().empty());
    EXPECT_TRUE(DataItem::stack({}).empty());

    // The items are made by a function because stacking takes them by move, and each case needs
    // its own.
    struct Case
    {
        std::function<std::vector<DataItem>()> make;
        std::string message;
    };
    // The first two cases differ in direction: first a name of the first item is absent from the
    // second, then the second item has one name too many. Checking just the names of the first
    // item would miss the latter.
    const std::vector<Case> cases = {
        {[] {
             std::vector<DataItem> items(2);
             items[0].set("a", TestImages::set(1, 4, 4));
             items[0].set("b", TestImages::set(1, 4, 4));
             items[1].set("a", TestImages::set(1, 4, 4));
             items[1].set("c", TestImages::set(1, 4, 4));
             return items;
         },
         "Cannot stack items with different fields"},
        {[] {
             std::vector<DataItem> items(2);
             items[0].set("a", TestImages::set(1, 4, 4));
             items[1].set("a", TestImages::set(1, 4, 4));
             items[1].set("b", TestImages::set(1, 4, 4));
             return items;
         },
         "Cannot stack items with different fields"},
        {[] {
             // The sizes disagree inside the first item, where a has one frame and b has two.
             std::vector<DataItem> items(2);
             items[0].set("a", TestImages::set(1, 4, 4));
             items[0].set("b", TestImages::set(2, 4, 4));
             items[1].set("a", TestImages::set(1, 4, 4));
             items[1].set("b", TestImages::set(1, 4, 4));
             return items;
         },
         "Cannot stack items with an inconsistent batch size."},
        {[] {
             // Field a could be stacked and the problem shows up at b, so a must not be taken
             // before b has been checked.
             std::vector<DataItem> items(2);
             items[0].set("a", TestImages::set(1, 4, 4));
             items[0].set("b", TestImages::set(1, 4, 4));
             items[1].set("a", TestImages::set(1, 4, 4));
             items[1].set("b", keypoints(1));
             return items;
         },
         "Cannot stack field `b`: its elements are of different types"},
        {[] {
             // Both odd elements have the same type and size, so this case gets past those checks
             // and fails on the type itself.
             std::vector<DataItem> items(2);
             items[0].set("a", TestImages::set(1, 4, 4));
             items[0].set("odd", std::make_shared<OddElement>(5));
             items[1].set("a", TestImages::set(1, 4, 4));
             items[1].set("odd", std::make_shared<OddElement>(5));
             return items;
         },
         "Elements of type 5 cannot be stacked!"},
        {[] {
             // Sizes agree at two frames everywhere. What is refused is a tensor element with more
             // than one tensor.
             std::vector<DataItem> items(2);
             items[0].set("a", TestImages::set(2, 4, 4));
             items[0].set("t", tensors(2));
             items[1].set("a", TestImages::set(2, 4, 4));
             items[1].set("t", tensors(2));
             return items;
         },
         "Cannot stack field `t`: tensor elements must hold exactly one tensor"},
    };
    for (const auto& c : cases)
    {
        std::vector<DataItem> items = c.make();
        // Names are recorded before the call, to be compared with what the items hold after the
        // exception.
        std::vector<std::vector<std::string>> before;
        for (const auto& item : items)
            before.push_back(elementNames(item));
        EXPECT_EQ(itemError([&] { DataItem::stack(std::move(items)); }), c.message);
        // nothing was taken from the items
        for (size_t i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ(elementNames(items[i]), before[i]) << c.message;
            // The names alone would not prove the items whole, since an entry can keep its name
            // while its pointer has been moved out.
            for (const auto& [name, element] : items[i].elements())
                EXPECT_NE(element, nullptr) << c.message;
        }
    }
}

TEST(DataItemFrames, Merge)
{
    Log::CaptureSink sink;
    std::vector<DataItem> items(2);
    // Each item is consistent in itself, with 2 and 3 frames. The merge warns about the difference
    // but still delivers all three elements.
    items[0].set("a", TestImages::set(2, 4, 4));
    items[0].set("b", keypoints(2));
    items[0].components().add(std::make_unique<TargetTag>());
    items[1].set("c", TestImages::set(3, 4, 4));
    DataItem merged = DataItem::merge(std::move(items));
    EXPECT_EQ(elementNames(merged), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_NE(merged.components().get<TargetTag>(), nullptr);
    EXPECT_EQ(sink.count("Merging items with different batch sizes.", Log::Warning, "ML.DataItem"), 1u);

    sink.clear();
    std::vector<DataItem> inconsistent(2);
    // Now the sizes differ within one item, which gives another warning text. Setting b next to a
    // logs a warning of its own, so the check counts the merge message and not the number of
    // entries.
    inconsistent[0].set("a", TestImages::set(2, 4, 4));
    inconsistent[0].set("b", TestImages::set(3, 4, 4));
    inconsistent[1].set("c", TestImages::set(2, 4, 4));
    DataItem::merge(std::move(inconsistent));
    EXPECT_EQ(sink.count("Merging items with an inconsistent batch sizes.", Log::Warning, "ML.DataItem"), 1u);

    // a duplicate name is found before anything moves
    std::vector<DataItem> twice(3);
    twice[0].set("a", TestImages::set(1, 4, 4));
    twice[1].set("b", TestImages::set(1, 4, 4));
    twice[2].set("b", TestImages::set(1, 4, 4));
    EXPECT_EQ(itemError([&] { DataItem::merge(std::move(twice)); }), "Key 'b' already present");
    EXPECT_NE(twice[0].get("a"), nullptr);
    EXPECT_NE(twice[1].get("b"), nullptr);
    EXPECT_NE(twice[2].get("b"), nullptr);

    // A single item passes through with its element, and an empty list gives an empty item.
    std::vector<DataItem> one(1);
    one[0].set("x", TestImages::set(1, 4, 4));
    EXPECT_EQ(elementNames(DataItem::merge(std::move(one))), std::vector<std::string>{"x"});
    EXPECT_TRUE(DataItem::merge({}).empty());
}

TEST(DataItemFrames, AppendFrame)
{
    // The offset of 100 separates source frames from target frames: source frame 2 has x = 102,
    // which must turn up at index 1 of the target.
    const DataItem source = allKinds(3, 100);
    DataItem target = allKinds(1);
    EXPECT_TRUE(target.appendFrame(source, 2));
    EXPECT_EQ(target.batchSize(), std::optional<uint64_t>(2));
    auto& images = dynamic_cast<ImageElement&>(*target.get("image"));
    // The appended image is shared with the source and not copied, so a change to its pixels would
    // show in both items.
    EXPECT_EQ(images.sis()->getShared(1), dynamic_cast<const ImageElement&>(*source.get("image")).sis()->getShared(2));
    EXPECT_EQ(dynamic_cast<KeypointsElement&>(*target.get("kpts")).keypoints()->keypoints[1][0][0], V(102, 1, 0));
    EXPECT_EQ(dynamic_cast<BoundingBoxElement&>(*target.get("boxes")).boxes()->boxes[1][0][0].center, V(102, 0, 0));
    EXPECT_EQ(dynamic_cast<TensorSetElement&>(*target.get("tensor")).tensor(1),
              dynamic_cast<const TensorSetElement&>(*source.get("tensor")).tensor(2));

    // The target decides which fields are appended. With no elements there is nothing to do, so
    // the call succeeds and the fields of the source are not brought in.
    DataItem empty;
    EXPECT_TRUE(empty.appendFrame(source, 0));
    EXPECT_TRUE(empty.empty());

    Log::CaptureSink sink;
    // The source has frames 0 to 2, so 3 is just past the end. A negative index is refused with
    // the same message, and the target keeps its one frame in both cases.
    for (int index : {3, -1})
    {
        sink.clear();
        DataItem one;
        one.set("image", TestImages::set(1, 4, 4));
        EXPECT_FALSE(one.appendFrame(source, index));
        EXPECT_EQ(one.get("image")->batchSize(), 1u);
        EXPECT_TRUE(sink.contains(fmt::format("Frame index {} is greater or equal than the `image` element size: 3",
                                              index),
                                  Log::Error, "ML.DataItem"));
    }

    // The name exists on both sides, but the target holds an image under it and the source holds
    // keypoints.
    DataItem wrongKind;
    wrongKind.set("kpts", TestImages::set(1, 4, 4));
    EXPECT_FALSE(wrongKind.appendFrame(source, 0));
    EXPECT_TRUE(sink.contains("Source element `kpts` is of type `Keypoint`, while target element is of type `Image`",
                              Log::Error, "ML.DataItem"));
    EXPECT_EQ(wrongKind.get("kpts")->batchSize(), 1u);

    // The image field matches and comes first, the unknown field second. That the image still has
    // one frame shows that the fields are checked before a frame is appended.
    DataItem missing;
    missing.set("image", TestImages::set(1, 4, 4));
    missing.set("other", TestImages::set(1, 4, 4));
    EXPECT_FALSE(missing.appendFrame(source, 0));
    EXPECT_TRUE(sink.contains("Source item doesn't contain field `other`", Log::Error, "ML.DataItem"));
    EXPECT_EQ(missing.get("image")->batchSize(), 1u);
}

TEST(DataItemFrames, Append)
{
    DataItem target = allKinds(2);
    // 2 + 4 gives 6 frames. Appending an item whose elements have no frames succeeds and leaves
    // the size at 6.
    EXPECT_TRUE(target.append(allKinds(4, 50)));
    EXPECT_EQ(target.batchSize(), std::optional<uint64_t>(6));
    EXPECT_TRUE(target.append(allKinds(0)));
    EXPECT_EQ(target.batchSize(), std::optional<uint64_t>(6));

    Log::CaptureSink sink;
    // The source has 2 images but 3 vectors, so no single number of frames could be appended.
    DataItem inconsistent;
    inconsistent.set("image", TestImages::set(2, 4, 4));
    inconsistent.set("vector", TestImages::set(3, 1, 1, 1, 2));
    EXPECT_FALSE(target.append(inconsistent));
    EXPECT_TRUE(sink.contains("Source item has inconsistent batch size.", Log::Error, "ML.DataItem"));
}

TEST(DataItemFrames, Clone)
{
    DataItem item = allKinds(2);
    item.setName("named");
    item.components().add(std::make_unique<TargetTag>());
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = 4;
    // The qualified call stores the matrix through the base class and bypasses the item's own
    // version, which would move the contents as well. The deep copy below has an identity matrix,
    // so the stored matrix is not carried over.
    item.Data::setMatrix(m);

    const DataItem deep = item.clone(DataElement::DeepCopy);
    EXPECT_TRUE(deep == item);
    EXPECT_EQ(elementNames(deep), kindOrder);
    EXPECT_EQ(deep.name(), "named");
    EXPECT_NE(deep.components().get<TargetTag>(), nullptr);
    EXPECT_TRUE(deep.matrix().isIdentity());
    const auto source = dynamic_cast<ImageElement&>(*item.get("image")).sis();
    // A deep copy has images of its own, while the shallow copy below points to the same image as
    // the source.
    EXPECT_NE(dynamic_cast<const ImageElement&>(*deep.get("image")).sis()->getShared(0), source->getShared(0));

    const DataItem shallow = item.clone(DataElement::ShallowCopy);
    EXPECT_TRUE(shallow == item);
    EXPECT_EQ(dynamic_cast<const ImageElement&>(*shallow.get("image")).sis()->getShared(0), source->getShared(0));

    // Both modes give an item without elements that still has its name and components.
    for (auto mode : {DataElement::EmptyCopy, DataElement::EmptyImagesCopy})
    {
        const DataItem shell = item.clone(mode);
        EXPECT_TRUE(shell.empty());
        EXPECT_EQ(shell.name(), "named");
        EXPECT_NE(shell.components().get<TargetTag>(), nullptr);
    }
}

TEST(DataItemFrames, KeypointAndBoxSetters)
{
    KeypointSet set = keypoints(2);
    DataItem item;
    // The cast to a const reference selects the copying overload, so the change made to the set
    // afterwards does not reach the item.
    item.set("copy", static_cast<const KeypointSet&>(set));
    set.keypoints[0][0][0] = V(9, 9, 9);
    EXPECT_EQ(dynamic_cast<KeypointsElement&>(*item.get("copy")).keypoints()->keypoints[0][0][0], V(0, 1, 0));

    // A set passed as a shared pointer is held and not copied, so the later change is visible
    // through the item.
    auto shared = std::make_shared<KeypointSet>(keypoints(2));
    item.set("shared", shared);
    shared->keypoints[0][0][0] = V(7, 7, 7);
    EXPECT_EQ(dynamic_cast<KeypointsElement&>(*item.get("shared")).keypoints()->keypoints[0][0][0], V(7, 7, 7));

    item.set("moved", keypoints(2));
    item.set("boxes", boxes(2));
    // The temporary lives until the end of the statement, which is long enough for the item to
    // make its copy.
    item.set("boxesCopy", static_cast<const BoundingBoxSet&>(boxes(2)));
    item.set("boxesShared", std::make_shared<BoundingBoxSet>(boxes(2)));
    EXPECT_EQ(item.get("boxes")->type(), ElementType::BoundingBox);
    EXPECT_EQ(item.elements().size(), 6u);
    EXPECT_THROW(item.set("null", std::shared_ptr<KeypointSet>()), DataElementException);

    // equality with the approximate comparison of the sets
    DataItem a, b;
    a.set("k", keypoints(2));
    b.set("k", keypoints(2));
    EXPECT_TRUE(a == b);
    // The coordinate is 1, so adding 1e-14 stays within the tolerance, while the later step of
    // 1e-3 does not.
    dynamic_cast<KeypointsElement&>(*b.get("k")).keypoints()->keypoints[1][1][0].x() += 1e-14;
    EXPECT_TRUE(a == b);
    dynamic_cast<KeypointsElement&>(*b.get("k")).keypoints()->keypoints[1][1][0].x() += 1e-3;
    EXPECT_FALSE(a == b);

    // Boxes are compared by position too: the offset moves the center from x = 0 to x = 0.5.
    // Setting the same name again replaces the box and restores equality.
    DataItem c, d;
    c.set("b", boxes(1));
    d.set("b", boxes(1, 0.5));
    EXPECT_FALSE(c == d);
    d.set("b", boxes(1));
    EXPECT_TRUE(c == d);

    // the batch-size warning applies to every overload
    Log::CaptureSink sink;
    // The item holds one frame under b, so three frames of keypoints differ and give the warning.
    c.set("k", keypoints(3));
    EXPECT_TRUE(sink.contains("Adding Element 'k' with a different batch size", Log::Warning, "ML.DataItem"));
}
