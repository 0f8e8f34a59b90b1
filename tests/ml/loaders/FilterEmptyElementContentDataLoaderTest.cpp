/*
 * Checks a loader that drops items in which one of the listed fields holds an element without
 * frames. Small builders make items with a number and one more element, a reader hands them out
 * once, and the numbers that come through show which were kept. The log is captured as well, since
 * each removal is reported there with the field and the kind of content. Fields that are absent,
 * and element kinds the loader does not examine, leave the item in place.
 */
#include "NumberedReader.h"
#include "ml/imagemath/ImageMathTestUtils.h"

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/FilterEmptyElementContentDataLoader.h>

#include <gtest/gtest.h>

#include <deque>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

/// Delivers the given items in order, then nothing.
class ItemsReader : public DataReader
{
public:
    // Takes the list by value and moves each item into the queue, so the caller has to give the
    // items up.
    explicit ItemsReader(std::vector<DataItem> items) : DataReader("ItemsReader", false)
    {
        for (auto& item : items)
            m_items.push_back(std::move(item));
    }
    std::optional<DataItem> next() override
    {
        if (m_items.empty())
            return std::nullopt;
        // The item leaves the queue for good, so a reader can be drained once and every loader
        // under test needs a new one.
        DataItem item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }
    // Counts the items still waiting, so the value shrinks with each next().
    std::optional<std::size_t> size() const override { return m_items.size(); }

private:
    std::deque<DataItem> m_items;
};

/// Items as a list (DataItem cannot be copied into an initializer list).
template <typename... Items>
std::vector<DataItem> itemsOf(Items&&... items)
{
    // The fold below adds the arguments from left to right and moves from them even when they are
    // named variables, which must not be used afterwards.
    std::vector<DataItem> list;
    (list.push_back(std::move(items)), ...);
    return list;
}

/// An item numbered n (element "index") with one more element under the name.
DataItem numberedWith(int n, const std::string& name, std::shared_ptr<DataElement> element)
{
    DataItem item = numberedItem(n);
    item.set(name, std::move(element));
    return item;
}

// An image element whose set exists but holds no image, unlike an element that has lost its set.
std::shared_ptr<DataElement> emptyImages()
{
    return std::make_shared<ImageElement>(std::make_shared<SharedImageSet>());
}

std::shared_ptr<DataElement> someImages()
{
    return std::make_shared<ImageElement>(
        ImageMathTest::makeSet({ImageMathTest::makeImage<float>(2, 2, 1, 1, [](int, int, int, int) { return 1.0; })}));
}

// A set of zero frames. One frame with zero boxes is a different case and counts as content.
std::shared_ptr<DataElement> noBoxFrames()
{
    return std::make_shared<BoundingBoxElement>(BoundingBoxSet());
}

std::shared_ptr<DataElement> noKeypointFrames()
{
    return std::make_shared<KeypointsElement>(KeypointSet());
}

// Collects the first index of each item until the loader reports its end.
std::vector<int> numbers(DataLoader& loader)
{
    std::vector<int> result;
    while (std::optional<DataItem> item = loader.next())
        result.push_back(indices(*item).front());
    return result;
}

} // namespace

TEST(FilterEmptyElementContentDataLoader, DropsItemsWithAnEmptyListedField)
{
    // Removals are logged at Info, so a stricter level would leave the sink without the messages
    // counted below.
    LogLevelGuard guard(Log::Info);
    Log::setCategoryLevel("ML.DataItem", Log::Error); // items of elements with different frame counts
    Log::CaptureSink sink;
    auto items = itemsOf(numberedWith(1, "a", emptyImages()), numberedWith(2, "a", someImages()),
                         numberedWith(3, "b", noBoxFrames()), numberedWith(4, "c", noKeypointFrames()),
                         // one frame without any box is content
                         numberedWith(5, "b",
                                      std::make_shared<BoundingBoxElement>(BoundingBoxSet(BoundingBoxSet::Table{{}}))),
                         numberedWith(6, "a", std::make_shared<TensorSetElement>(std::make_shared<TensorSet>())),
                         numberedItem(7));
    // Items 1, 3 and 4 are dropped for "a", "b" and "c". Item 6 stays although its tensor set is
    // empty, so that kind is not examined, and item 7 has none of the fields. The four that stay
    // get as far as "x", which no item has.
    FilterEmptyElementContentDataLoader loader(std::make_unique<ItemsReader>(std::move(items)), {"a", "b", "c", "x"},
                                               true);
    EXPECT_EQ(numbers(loader), (std::vector<int>{2, 5, 6, 7}));
    const char* category = "FilterEmptyElementContentDataLoader";
    EXPECT_EQ(sink.count("Field 'a' contains an empty SharedImageSet. Removing DataItem.", Log::Info, category), 1u);
    EXPECT_EQ(sink.count("Field 'b' contains an empty BoundingBoxSet. Removing DataItem.", Log::Info, category), 1u);
    EXPECT_EQ(sink.count("Field 'c' contains an empty KeypointsSet. Removing DataItem.", Log::Info, category), 1u);
    // The total matches the three messages above, so no other item was reported as removed.
    EXPECT_EQ(sink.count("Removing DataItem.", Log::Info, category), 3u);
    // Seven items check "x"; the three dropped ones stop before it.
    EXPECT_EQ(sink.count("Field 'x' is not in DataItem. Skipping the check.", Log::Info, category), 4u);
    EXPECT_EQ(loader.size(), std::nullopt);
    EXPECT_EQ(loader.cardinality(), Cardinality::Unknown);
}

TEST(FilterEmptyElementContentDataLoader, OnlyTheFirstEmptyFieldIsReported)
{
    LogLevelGuard guard(Log::Info);
    Log::setCategoryLevel("ML.DataItem", Log::Error); // items of elements with different frame counts
    Log::CaptureSink sink;
    // "b" is set before "a" and both are empty. The message names "a", so the order of insertion
    // does not decide which field is reported.
    DataItem item = numberedWith(1, "b", noBoxFrames());
    item.set("a", emptyImages());
    FilterEmptyElementContentDataLoader loader(std::make_unique<ItemsReader>(itemsOf(std::move(item))), {"a", "b"},
                                               true);
    // The only item is dropped, so the first call already finds the end.
    EXPECT_FALSE(loader.next());
    EXPECT_EQ(sink.count("Removing DataItem.", Log::Info, "FilterEmptyElementContentDataLoader"), 1u);
    EXPECT_TRUE(sink.contains("Field 'a'"));
}

TEST(FilterEmptyElementContentDataLoader, ElementsWithoutContentCountAsEmpty)
{
    LogLevelGuard guard(Log::Info);
    Log::setCategoryLevel("ML.DataItem", Log::Error); // items of elements with different frame counts
    Log::CaptureSink sink;
    // Splitting an element hands its frames on and leaves it without content.
    auto spentPoints = std::make_shared<KeypointsElement>(KeypointSet(KeypointSet::Table{{{}}}));
    // The returned pieces are not needed; the call is made for what it does to the element.
    spentPoints->split();
    // One frame without boxes would pass as content, so it is the split that makes this element
    // count as empty.
    auto spentBoxes = std::make_shared<BoundingBoxElement>(BoundingBoxSet(BoundingBoxSet::Table{{}}));
    spentBoxes->split();
    // The helper returns the base type, while sis() is asked for on the image element below.
    auto spentImages = std::dynamic_pointer_cast<ImageElement>(someImages());
    spentImages->split();
    // Makes sure the elements really have lost their content; otherwise the test would prove
    // nothing about that state.
    ASSERT_FALSE(spentImages->sis());
    ASSERT_FALSE(spentPoints->keypoints());
    ASSERT_FALSE(spentBoxes->boxes());
    FilterEmptyElementContentDataLoader loader(std::make_unique<ItemsReader>(itemsOf(numberedWith(1, "p", spentPoints),
                                                                                     numberedWith(2, "b", spentBoxes),
                                                                                     numberedItem(3))),
                                               {"p", "b"}, true);
    // Lost content is handled like a set of zero frames: both items go, with the same messages,
    // and no null content is followed.
    EXPECT_EQ(numbers(loader), (std::vector<int>{3}));
    EXPECT_TRUE(sink.contains("Field 'p' contains an empty KeypointsSet. Removing DataItem."));
    EXPECT_TRUE(sink.contains("Field 'b' contains an empty BoundingBoxSet. Removing DataItem."));
}

TEST(FilterEmptyElementContentDataLoader, FieldListFromTheConfiguration)
{
    LogLevelGuard quiet(Log::Fatal);
    registerLoadersOnce();
    // Builds new items on each call, because a reader moves them out and the two loaders below
    // need the same input.
    auto make = [] {
        return itemsOf(numberedWith(1, "a", emptyImages()), numberedWith(2, "b", noBoxFrames()), numberedItem(3));
    };
    // Without "apply_to" every item passes.
    auto& factory = Singleton<LoaderFactory>::instance();
    auto all = factory.create("filter_empty_element_content", loadersOf(std::make_unique<ItemsReader>(make())),
                              Properties());
    ASSERT_TRUE(all);
    EXPECT_EQ(numbers(*all), (std::vector<int>{1, 2, 3}));
    // The direct input is a FilterDataLoader and not the reader: the loader puts a filter between
    // itself and its source.
    EXPECT_EQ(all->inputs().front()->name(), "FilterDataLoader");

    Properties onlyA;
    onlyA.setParam("apply_to", std::vector<std::string>{"a"});
    FilterEmptyElementContentDataLoader loader(loadersOf(std::make_unique<ItemsReader>(make())), onlyA);
    EXPECT_EQ(loader.fields(), (std::vector<std::string>{"a"}));
    // Item 1 is dropped for "a". Item 2 has an empty "b", which is not listed yet, and passes.
    EXPECT_EQ(indices(*loader.next()), (std::vector<int>{2}));
    Properties onlyB;
    onlyB.setParam("apply_to", std::vector<std::string>{"b"});
    // There is no reset here, so the loader goes on with item 3, the one left in the reader.
    loader.configure(onlyB);
    EXPECT_EQ(numbers(loader), (std::vector<int>{3})) << "the new list applies from the next call";
    EXPECT_FALSE(loader.configuration().contains("apply_to"));

    // An empty list of inputs and a null input are both refused at construction, each with its own
    // message.
    EXPECT_EQ(errorOf<DataLoaderException>([] { FilterEmptyElementContentDataLoader({}, Properties()); }),
              "No source dataloader set");
    EXPECT_EQ(errorOf<DataLoaderException>([] { FilterEmptyElementContentDataLoader(nullptr, {}, false); }),
              "Loader must not be nullptr.");
}
