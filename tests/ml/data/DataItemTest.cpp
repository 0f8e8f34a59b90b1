#include "TestImages.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/VectorElement.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Image/MemImage.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

std::shared_ptr<DataElement> image(int frames, int size = 4)
{
    return std::make_shared<ImageElement>(TestImages::set(frames, size, size));
}

// Gives the names in the item's own order, which is the order of insertion and not alphabetical.
std::vector<std::string> names(const DataItem& item)
{
    std::vector<std::string> result;
    for (const auto& [name, element] : item.elements())
        result.push_back(name);
    return result;
}

/// An element of a given batch size and dimension, for the summary rules.
class FixedElement : public DataElement
{
public:
    // Reports the given numbers without holding any frames, so combinations can be tested without
    // building matching images. The content is a plain object so that the element has one.
    FixedElement(uint64_t frames, int dimension, ElementType type = ElementType::Image)
        : m_frames(frames)
        , m_dimension(dimension)
        , m_type(type)
    {
        m_content = std::make_shared<Data>();
    }
    ElementType type() const override { return m_type; }
    void setContent(std::shared_ptr<Data> content) override { m_content = std::move(content); }
    int dimension() const override { return m_dimension; }
    uint64_t batchSize() const override { return m_frames; }
    std::vector<std::shared_ptr<DataElement>> split() override { return {}; }
    std::unique_ptr<DataElement> clone(CloneOptions) const override
    {
        return std::make_unique<FixedElement>(m_frames, m_dimension, m_type);
    }

private:
    uint64_t m_frames;
    int m_dimension;
    ElementType m_type;
};

std::shared_ptr<DataElement> fixed(uint64_t frames, int dimension = 2)
{
    return std::make_shared<FixedElement>(frames, dimension);
}

// Builds the complete warning text, so the tests also fix its wording.
const std::string batchWarning(const std::string& name)
{
    return "Adding Element '" + name +
           "' with a different batch size than the present elements, which may lead to unexpected behavior.";
}

} // namespace

TEST(OrderedMap, LookupRules)
{
    OrderedMap<std::string, int> map;
    // The keys are inserted against the alphabet, so finding b first proves that insertion order
    // is kept.
    map["b"] = 1;
    map["a"] = 2;
    EXPECT_EQ(map.at("a"), 2);
    EXPECT_EQ(map.begin()->first, "b");
    // Naming a key with the index operator is enough to create it, with the value 0. In contrast,
    // at throws for an unknown key and find returns the end.
    map["c"];
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("c"), 0);
    try
    {
        map.at("missing");
        FAIL();
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_EQ(std::string(e.what()), "Key not found in OrderedMap");
    }
    EXPECT_EQ(map.find("missing"), map.end());
}

TEST(DataItem, EmptyItem)
{
    DataItem item;
    EXPECT_TRUE(item.empty());
    EXPECT_EQ(item.describe(), "ML.DataItem");
    EXPECT_EQ(item.name(), "ML.DataItem");
    EXPECT_EQ(item.dimension(), 0);
    // An item without elements has a batch size of 0. The missing value is reserved for elements
    // that disagree, and it has to be ruled out before the optional is read.
    ASSERT_TRUE(item.batchSize().has_value());
    EXPECT_EQ(*item.batchSize(), 0u);
    EXPECT_EQ(item.kind(), 0);
    EXPECT_EQ(item.matrixConvention(), 1);
    EXPECT_TRUE(item.children().empty());
    EXPECT_TRUE(item.bounds().isEmpty());
}

TEST(DataItem, SetKeepsOrderAndReplacesInPlace)
{
    DataItem item;
    int added = 0;
    std::vector<Data*> contents;
    // Counts the signals and keeps the content each one passes on. The listener receives the
    // content of the element, not the element itself.
    item.signalChildAdded.connect([&](Data* d) {
        ++added;
        contents.push_back(d);
    });
    auto a = image(1), b = image(1), c = image(1), a2 = image(1);
    item.set("a", a);
    item.set("b", b);
    item.set("c", c);
    // Replacing a keeps its place at the front, yet it is announced like a new child: three
    // additions and one replacement give four signals.
    item.set("a", a2);
    EXPECT_EQ(names(item), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(item.get("a"), a2.get());
    EXPECT_EQ(added, 4);
    EXPECT_EQ(contents.back(), a2->content().get());
    EXPECT_TRUE(item.contains("b"));
    EXPECT_EQ(item.get("missing"), nullptr);

    try
    {
        // The null pointer is typed because set has overloads for several kinds of shared pointer,
        // and a bare nullptr would be ambiguous between them.
        item.set("d", std::shared_ptr<DataElement>());
        FAIL();
    }
    catch (const DataItemException& e)
    {
        EXPECT_EQ(std::string(e.what()), "Can not add invalid Element.");
    }
    EXPECT_EQ(item.elements().size(), 3u);

    // the map constructor sets in order; a repeated name replaces at the earlier place
    DataItem fromMap(DataItem::ElementMap{{"x", a}, {"y", b}, {"x", c}});
    EXPECT_EQ(names(fromMap), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(fromMap.get("x"), c.get());
    EXPECT_THROW(DataItem(DataItem::ElementMap{{"x", nullptr}}), DataItemException);
}

TEST(DataItem, BatchSizeWarning)
{
    Log::CaptureSink sink;
    DataItem item;
    // A different batch size is a warning and not a refusal, so b is in the item afterwards.
    item.set("a", image(2));
    item.set("b", image(3));
    EXPECT_EQ(sink.count(batchWarning("b"), Log::Warning, "ML.DataItem"), 1u);
    EXPECT_TRUE(item.contains("b"));

    sink.clear();
    DataItem single;
    // The one element is being replaced itself, so nothing is left to compare with and no warning
    // is due, although the size goes from 2 to 5.
    single.set("only", image(2));
    single.set("only", image(5));
    EXPECT_TRUE(sink.entries().empty());

    // with more than one entry, replacing compares with the first entry, even when it is the one replaced
    DataItem two;
    two.set("a", image(2));
    two.set("b", image(2));
    sink.clear();
    // The new size of 3 is compared with the 2 of the element it is about to replace, and also
    // differs from b.
    two.set("a", image(3));
    EXPECT_EQ(sink.count(batchWarning("a"), Log::Warning, "ML.DataItem"), 1u);
}

TEST(DataItem, ImageSetsChooseTheirKind)
{
    Log::CaptureSink sink;
    DataItem item;
    // A single pixel with three channels is stored as a vector, while an image of two pixels stays
    // an image.
    item.set("vector", TestImages::set(1, 1, 1, 1, 3));
    item.set("image", TestImages::set(1, 1, 2));
    EXPECT_EQ(item.get("vector")->type(), ElementType::Vector);
    EXPECT_EQ(item.get("image")->type(), ElementType::Image);

    // A set without images and a null set are logged and skipped without an exception, unlike the
    // null element in the test above, which throws.
    item.set("none", TestImages::set(0, 4));
    item.set("null", std::shared_ptr<SharedImageSet>());
    EXPECT_FALSE(item.contains("none"));
    EXPECT_FALSE(item.contains("null"));
    EXPECT_EQ(sink.count("SharedImageSet is invalid or empty", Log::Error, "DataItem"), 2u);

    // Images of different sizes in one set cannot form an element. The exception comes before the
    // item is changed, so it keeps its two elements.
    auto mixed = TestImages::set(1, 1);
    mixed->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 4, 4)));
    EXPECT_THROW(item.set("mixed", mixed), DataElementException);
    EXPECT_FALSE(item.contains("mixed"));
    EXPECT_EQ(item.elements().size(), 2u);
}

TEST(DataItem, Pop)
{
    DataItem item;
    item.set("a", image(1));
    item.set("b", image(1));
    item.set("c", image(1));
    std::vector<Data*> removed;
    item.signalChildRemoved.connect([&](Data* d) { removed.push_back(d); });

    // An unknown name gives null, and no listener is told of a removal.
    EXPECT_EQ(item.pop("missing"), nullptr);
    EXPECT_TRUE(removed.empty());

    // The address is taken before the removal to show that pop hands over the same element. The
    // caller owns it from then on, which keeps its content valid for the comparison with the
    // signal.
    DataElement* b = item.get("b");
    const auto popped = item.pop("b");
    EXPECT_EQ(popped.get(), b);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], popped->content().get());
    EXPECT_EQ(names(item), (std::vector<std::string>{"a", "c"}));
}

TEST(DataItem, SummaryRules)
{
    struct Case
    {
        std::vector<std::pair<uint64_t, int>> elements; ///< batch size, dimension
        std::optional<uint64_t> batchSize;
        int dimension;
    };
    // Batch size: leading zeros are passed over, so 0 then 5 gives 5, but 5 then 0 disagrees and
    // gives no value. Dimension: 1 gives way to a 3 beside it, 2 beside 3 gives 0, and 1 beside 0
    // gives 0.
    const std::vector<Case> cases = {
        {{{0, 2}, {5, 2}}, 5, 2},
        {{{5, 2}, {0, 2}}, std::nullopt, 2},
        {{{0, 2}, {0, 2}}, 0, 2},
        {{{2, 2}, {2, 3}}, 2, 0},
        {{{1, 3}, {1, 1}, {1, 3}}, 1, 3},
        {{{1, 1}, {1, 0}}, 1, 0},
        {{{3, 3}, {3, 3}, {2, 3}}, std::nullopt, 3},
    };
    Log::CaptureSink sink;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        DataItem item;
        for (size_t e = 0; e < cases[i].elements.size(); ++e)
            item.set("e" + std::to_string(e), fixed(cases[i].elements[e].first, cases[i].elements[e].second));
        EXPECT_EQ(item.batchSize(), cases[i].batchSize) << i;
        EXPECT_EQ(item.dimension(), cases[i].dimension) << i;
    }
}

TEST(DataItem, EqualityComparesContentsOnly)
{
    auto a1 = TestImages::set(2, 4, 4), a2 = TestImages::set(2, 4, 4);
    auto b1 = TestImages::set(1, 1, 1, 1, 3), b2 = TestImages::set(1, 1, 1, 1, 3);
    DataItem x, y;
    x.set("a", a1);
    x.set("b", b1);
    // The elements go in the other way round and the item gets another name. Neither affects
    // equality, nor does the target tag set below.
    y.set("b", b2);
    y.set("a", a2);
    y.setName("other");
    EXPECT_TRUE(x == y);
    y.get("a")->tagAsTarget();
    EXPECT_TRUE(x == y);

    // The item shares the set, so changing one pixel through a2 changes y as well. Undoing the
    // change makes the items equal again.
    static_cast<float*>(a2->mem(1)->data())[3] += 1;
    EXPECT_TRUE(x != y);
    static_cast<float*>(a2->mem(1)->data())[3] -= 1;
    EXPECT_TRUE(x == y);

    // The spacing of an image counts as content, even when all pixels agree.
    a2->get(0)->setSpacing(Eigen::Vector3d(2, 1, 1));
    EXPECT_FALSE(x == y);
    a2->get(0)->setSpacing(Eigen::Vector3d(1, 1, 1));
    EXPECT_TRUE(x == y);

    // same name, other kind
    DataItem z;
    z.set("a", a1);
    z.set("b", std::make_shared<ImageElement>(TestImages::set(1, 4, 4)));
    EXPECT_FALSE(x == z);

    // Now x has a field that y lacks, so they differ although the shared names still match.
    x.set("c", TestImages::set(1, 4, 4));
    EXPECT_FALSE(x == y);
    EXPECT_TRUE(DataItem() == DataItem());
}

TEST(DataItem, MovingSwaps)
{
    DataItem a, b;
    a.set("a", image(1));
    b.set("b1", image(1));
    b.set("b2", image(1));
    b.setName("B");
    // Move assignment exchanges the two items, so the source ends up with the old elements of the
    // target instead of none.
    a = std::move(b);
    EXPECT_EQ(names(a), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_EQ(a.name(), "B");
    EXPECT_EQ(names(b), (std::vector<std::string>{"a"}));

    // Move construction has no earlier contents to give back, so here the source is left empty.
    DataItem c(std::move(a));
    EXPECT_EQ(names(c), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_TRUE(a.empty());
}

TEST(DataItem, ChildrenBoundsAndMatrix)
{
    DataItem item;
    auto images = TestImages::set(1, 4, 4);
    auto vectors = TestImages::set(1, 1, 1, 1, 2);
    item.set("image", images);
    item.set("vector", vectors);
    // The children are the image sets inside the elements, in the order in which the elements were
    // set.
    const DataList children = item.children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], images.get());
    EXPECT_EQ(children[1], vectors.get());

    Geometry::AlignedBox expected;
    expected.addBox(images->bounds());
    expected.addBox(vectors->bounds());
    EXPECT_EQ(item.bounds(), expected);

    const Eigen::Matrix4d before = images->matrixToWorld();
    // Setting the matrix the item already has must leave the images where they are.
    item.setMatrix(item.matrix());
    EXPECT_TRUE(images->matrixToWorld().isApprox(before));

    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    shift.block<3, 1>(0, 3) = Eigen::Vector3d(5, -2, 1);
    item.setMatrix(shift);
    // The move is applied on the left of each image's own matrix, so the images keep their
    // placement relative to the item.
    EXPECT_TRUE(images->matrixToWorld().isApprox(shift * before));
    EXPECT_TRUE(item.matrix().isApprox(shift));

    // a second move is relative to the item's current placement
    Eigen::Matrix4d twice = shift;
    twice.block<3, 1>(0, 3) *= 2;
    // The translation is now (10, -4, 2). The images already moved by (5, -2, 1), so just the
    // difference is applied. Applying the whole matrix again would shift them three times as far.
    item.setMatrix(twice);
    EXPECT_TRUE(images->matrixToWorld().isApprox(twice * before));
}

TEST(DataItem, SingularMatrixIsRefused)
{
    DataItem item;
    auto images = TestImages::set(1, 4, 4);
    item.set("image", images);
    const Eigen::Matrix4d before = images->matrixToWorld();

    Log::CaptureSink sink;
    Eigen::Matrix4d singular = Eigen::Matrix4d::Identity();
    // A zero on the diagonal flattens the y axis, so the matrix has no inverse. Both the images
    // and the item's own matrix must stay as they were.
    singular(1, 1) = 0;
    item.setMatrix(singular);
    EXPECT_EQ(sink.count("Data item matrix cannot be set: the matrix cannot be inverted.", Log::Error, "ML.DataItem"),
              1u);
    EXPECT_TRUE(images->matrixToWorld().allFinite());
    EXPECT_TRUE(images->matrixToWorld().isApprox(before));
    EXPECT_TRUE(item.matrix().isApprox(Eigen::Matrix4d::Identity()));

    // a current matrix that cannot be inverted (stored behind the item's back) is not divided by either
    item.Data::setMatrix(singular);
    sink.clear();
    item.setMatrix(Eigen::Matrix4d::Identity());
    EXPECT_EQ(sink.count("Data item matrix cannot be set: the matrix cannot be inverted.", Log::Error, "ML.DataItem"),
              1u);
    EXPECT_TRUE(images->matrixToWorld().isApprox(before));
}

TEST(DataItem, RecordsTravelWithTheItemAsAValueAndEachResultCarriesThoseOfWhatItWasMadeOf)
{
    using Texts = std::vector<std::string>;
    // Flattens the records of an item into their message texts, in the order carried, so that
    // results can be compared as lists.
    const auto texts = [](const DataItem& item) {
        Texts result;
        for (const CarriedRecord& carried : item.records())
            for (const Log::Entry& entry : carried.record->messages())
                result.push_back(entry.text);
        return result;
    };
    // Makes an item with one element and one error record whose text tells the items apart.
    const auto carrying = [](const std::string& text, int frames = 1) {
        DataItem item;
        item.set("a", image(frames));
        item.carryMessages({{Log::Error, "ML.Test", text}});
        return item;
    };
    // Stacks one item of a single frame per text, so each frame belongs to exactly one record.
    const auto stacked = [&](std::vector<std::string> names) {
        std::vector<DataItem> items;
        for (const std::string& name : names)
            items.push_back(carrying(name));
        return DataItem::stack(std::move(items));
    };

    DataItem moved(carrying("read"));
    EXPECT_EQ(texts(moved), Texts{"read"});
    const DataItem copy = moved.clone(DataElement::DeepCopy);
    EXPECT_EQ(copy.records().front().record, moved.records().front().record) << "a copy shares the record";
    EXPECT_EQ(texts(moved.clone(DataElement::EmptyCopy)), Texts{"read"}) << "a copy without elements is the same item";

    // An assignment replaces what the target carried, as it replaces its elements; the source takes the target's.
    DataItem source = carrying("mapped");
    // Records are exchanged together with the elements here, in contrast to swapWith below, which
    // leaves the records where they were.
    moved = std::move(source);
    EXPECT_EQ(texts(moved), Texts{"mapped"});
    EXPECT_EQ(texts(source), Texts{"read"});
    // An exchange of contents leaves each item's records with it.
    DataItem other = carrying("other");
    moved.swapWith(other);
    EXPECT_EQ(texts(moved), Texts{"mapped"});
    EXPECT_EQ(texts(other), Texts{"other"});

    // A batch carries the records of all of its items; each part of it those of its own item, also two batches deep.
    EXPECT_EQ(texts(stacked({"first", "second"})), (Texts{"first", "second"}));
    // The batches hold 2, 1 and 2 frames. Stacked again and split once, they must give five parts,
    // each with the record of its own frame and not those of its whole batch.
    std::vector<DataItem> batches;
    batches.push_back(stacked({"1", "2"}));
    batches.push_back(stacked({"3"}));
    batches.push_back(stacked({"4", "5"}));
    std::vector<Texts> partTexts;
    for (const DataItem& part : DataItem::split(DataItem::stack(std::move(batches))))
        partTexts.push_back(texts(part));
    EXPECT_EQ(partTexts, (std::vector<Texts>{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));
    // This item has two frames but was not stacked from others, so its one record applies to both
    // parts.
    for (const DataItem& part : DataItem::split(carrying("whole", 2)))
        EXPECT_EQ(texts(part), Texts{"whole"}) << "every part is made of the whole";

    // Merged, an item carries the records of every item once.
    std::vector<DataItem> parts;
    parts.push_back(carrying("left"));
    DataItem right;
    right.set("b", image(1));
    // The right item now carries the very record of the left one as well. The merge has to
    // recognise it as the same, or the text would appear twice.
    right.carry(parts.front().records());
    right.carryMessages({{Log::Warning, "ML.Test", "right"}});
    parts.push_back(std::move(right));
    const DataItem merged = DataItem::merge(std::move(parts));
    EXPECT_EQ(texts(merged), (Texts{"left", "right"}));

    // An item fails by an error of its own work only, and its records are written once, whoever writes them.
    ASSERT_TRUE(merged.failure());
    EXPECT_EQ(merged.failure()->text, "left");
    DataItem broughtOut;
    // With false as second argument the error is carried along without making this item a failed
    // one.
    broughtOut.carryMessages({{Log::Error, "ML.Test", "of an item dropped before"}}, false);
    EXPECT_EQ(broughtOut.failure(), nullptr);
    Log::CaptureSink sink;
    writeUnwritten(merged.records());
    // The copy shares the records that were just written, so this second call must not write them
    // again. That is why each text is counted once.
    writeUnwritten(merged.clone(DataElement::DeepCopy).records());
    EXPECT_EQ(sink.count("left"), 1u);
    EXPECT_EQ(sink.count("right"), 1u);
}
