/*
 * Checks the conversions between lists of data objects and data items in both directions, together
 * with the algorithm that groups objects into one item. Lists holds the input objects once and
 * gives them out as borrowed pointers through view() or as copies through owning(), so a test can
 * put the same input through the copying and the moving overload and compare the results. The
 * expectations cover element names and their order, what stays in a list after a move, and which
 * inputs throw, warn or give an empty result. The fixture's warned() reads the shared log, which
 * some tests clear between their steps.
 */
#include "IoTestUtils.h"

#include "../data/TestImages.h"

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/io/Conversion.h>
#include <RavelithML/io/GroupToDataItemAlgorithm.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::Testing;
using Conversion::dataItemToDataList;
using Conversion::dataItemToDataListView;
using Conversion::dataListToDataItem;

namespace {

using NameMap = std::map<std::string, std::string>;

/// A host data type that is also a tensor, as other plug-ins may define.
class DataTensor : public Data, public Tensor
{
public:
    // The cast makes the assignment go to the Tensor base alone, leaving the Data base with the
    // name it was just given.
    explicit DataTensor(std::string name) : Data(std::move(name))
    {
        const float values[2] = {1.f, 2.f};
        static_cast<Tensor&>(*this) = Tensor({2}, values);
    }
};

std::unique_ptr<SharedImageSet> images(const std::string& name, int frames = 1)
{
    auto result = TestImages::set(frames, 4, 3)->clone(SharedImageSet::ShallowCopy);
    result->setName(name);
    return result;
}

/// A cloud of one point (x, 0, 0).
std::unique_ptr<PointCloud> cloud(const std::string& name, double x)
{
    return std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{V(x, 0, 0)}, 0, 0, name);
}

template <typename T>
std::unique_ptr<T> named(const std::string& name, T value = T())
{
    auto result = std::make_unique<T>(std::move(value));
    result->setName(name);
    return result;
}

std::vector<std::string> dataNames(const DataList& list)
{
    std::vector<std::string> result;
    for (const Data* data : list)
        result.push_back(data->name());
    return result;
}

std::vector<std::string> dataNames(const OwningDataList& list)
{
    return dataNames(list.dataListView());
}

/// Per frame the x of the first point of channel 0, or -1 for a frame without points.
std::vector<double> frameXs(const DataItem& item, const std::string& name)
{
    // Three outcomes are kept apart: -2 alone when the name is missing or is no keypoint element,
    // -1 for a frame without points in channel 0, and otherwise the x.
    std::vector<double> result;
    const auto* element = dynamic_cast<const KeypointsElement*>(item.get(name));
    if (!element)
        return {-2};
    for (const auto& frame : element->keypoints()->frames())
        result.push_back(frame.empty() || frame[0].empty() ? -1 : frame[0][0].x());
    return result;
}

/// The same objects as an owning list and a plain list of them.
struct Lists
{
    std::vector<std::unique_ptr<Data>> objects;

    DataList view() const
    {
        DataList result;
        for (const auto& o : objects)
            result.add(o.get());
        return result;
    }
    /// Copies of the objects of the supported kinds, for the owning overload.
    OwningDataList owning() const
    {
        // The branches pick the copy for the concrete class. An object of a class without a branch
        // is dropped from the result without notice, so a new kind in the test lists needs a
        // branch here. Image sets are cloned shallowly, data items deeply.
        OwningDataList result;
        for (const auto& o : objects)
        {
            if (auto* s = dynamic_cast<SharedImageSet*>(o.get()))
                result.add(s->clone(SharedImageSet::ShallowCopy));
            else if (auto* c = dynamic_cast<PointCloud*>(o.get()))
                result.add(std::make_unique<PointCloud>(*c));
            else if (auto* k = dynamic_cast<KeypointSet*>(o.get()))
                result.add(std::make_unique<KeypointSet>(*k));
            else if (auto* b = dynamic_cast<BoundingBoxSet*>(o.get()))
                result.add(std::make_unique<BoundingBoxSet>(*b));
            else if (auto* t = dynamic_cast<TensorSet*>(o.get()))
                result.add(std::make_unique<TensorSet>(*t));
            else if (auto* m = dynamic_cast<Mesh*>(o.get()))
                result.add(std::make_unique<Mesh>(*m));
            else if (auto* d = dynamic_cast<DataTensor*>(o.get()))
                result.add(std::make_unique<DataTensor>(*d));
            else if (auto* i = dynamic_cast<DataItem*>(o.get()))
                result.add(std::make_unique<DataItem>(i->clone(DataElement::DeepCopy)));
        }
        return result;
    }
};

// The comma fold runs from left to right, so the objects keep the order of the arguments, on which
// the expected counters and positions depend. The pointers of different types convert to
// unique_ptr<Data> when pushed.
template <typename... T>
Lists listOf(std::unique_ptr<T>... objects)
{
    Lists result;
    (result.objects.push_back(std::move(objects)), ...);
    return result;
}

class Conversions : public IoTest
{
protected:
    bool warned(const std::string& text, const std::string& category = "ML.Conversion.dataListToDataItem") const
    {
        for (const auto& e : log.entries())
            if (e.level == Log::Warning && e.category == category && e.text == text)
                return true;
        return false;
    }
};

} // namespace

TEST_F(Conversions, AutomaticModeNamesEveryKindInItsOrder)
{
    // Elements are grouped by kind and not by list position: image sets first, then point clouds,
    // keypoint sets, box sets and tensors. Within a kind the list order holds. An unnamed object
    // takes the next number of its kind and a named one uses none up, hence image_0, ct, image_1.
    const Lists lists = listOf(named<TensorSet>(""), images(""), named<KeypointSet>(""), images("ct"),
                               named<BoundingBoxSet>("", sampleBoxes()), images(""), cloud("", 1),
                               std::make_unique<DataTensor>("plain"), std::make_unique<Mesh>("mesh"));
    const std::vector<std::string> order = {"image_0", "ct", "image_1", "pcl_0", "kpt_set_0", "box_set_0"};

    // The overloads differ in the name made for an unnamed tensor set: tensor_set_0 when copying,
    // tensor_0 when moving.
    std::vector<std::string> copied = order, moved = order;
    copied.push_back("tensor_set_0");
    moved.push_back("tensor_0");
    EXPECT_EQ(elementNames(dataListToDataItem(lists.view(), {})), copied);
    EXPECT_EQ(lists.view().size(), 9u);

    OwningDataList owning = lists.owning();
    EXPECT_EQ(elementNames(dataListToDataItem(std::move(owning), {})), moved);
    // What is not converted stays in the list.
    EXPECT_EQ(dataNames(owning), (std::vector<std::string>{"plain", "mesh"}));

    EXPECT_TRUE(dataListToDataItem(DataList(), {}).empty());
    EXPECT_TRUE(dataListToDataItem(OwningDataList(), NameMap{{"a", "b"}}).empty());
}

TEST_F(Conversions, FileElementsGiveOnePlacePerObjectNamedAsTheAutomaticMode)
{
    // A data item among the objects, a keypoint set stored as two point clouds, with one of a cloud's own between
    // them, and objects that make no element.
    auto item = std::make_unique<DataItem>();
    item->set("lm", sampleKeypoints());
    item->set("seg", std::shared_ptr<SharedImageSet>(images("inner")));
    const Lists lists = listOf(named<TensorSet>(""), cloud("kp/pcl_1", 1), images(""), cloud("one", 5),
                               cloud("kp/pcl_0", 0), std::move(item), std::make_unique<Mesh>("mesh"), images("ct"),
                               named<BoundingBoxSet>("", sampleBoxes()), std::make_unique<DataTensor>("plain"),
                               cloud("", 7), named<KeypointSet>(""));
    // Holds the counters of the made names and is passed to the later calls too, so the numbering
    // carries on from one list to the next.
    Conversion::MadeNames names;
    OwningDataList owning = lists.owning();
    const std::vector<Conversion::FileElement> places = Conversion::fileElements(std::move(owning), names);
    EXPECT_TRUE(owning.empty());
    struct Place
    {
        std::string name;
        bool element;
        std::string what;
        bool operator==(const Place&) const = default;
    };
    std::vector<Place> got;
    for (const auto& place : places)
        got.push_back({place.name, place.element != nullptr, place.what});
    // Twelve objects give thirteen places, in list order, because the data item is replaced by its
    // two elements lm and seg. The cloud kp/pcl_1 comes first and takes the element kp; kp/pcl_0
    // gets a place without an element, whose text says what became of it.
    const std::vector<Place> expected = {
        {"tensor_0", true, ""},
        {"kp", true, ""},
        {"image_0", true, ""},
        {"one", true, ""},
        {"kp", false, "frame 0 of the keypoint set 'kp'"},
        {"lm", true, ""},
        {"seg", true, ""},
        {"mesh", false, "the mesh 'mesh'"},
        {"ct", true, ""},
        {"box_set_0", true, ""},
        {"plain", true, ""},
        {"pcl_0", true, ""},
        {"kpt_set_0", true, ""},
    };
    ASSERT_EQ(got, expected);
    // Both places lack an element, and this flag tells why: the cloud at 4 went into the element
    // kp, while the mesh at 7 went into none.
    EXPECT_TRUE(places[4].partOfElement);
    EXPECT_FALSE(places[7].partOfElement);
    EXPECT_TRUE(places[0].madeName && places[2].madeName && places[11].madeName);
    EXPECT_FALSE(places[1].madeName || places[5].madeName || places[8].madeName);
    // The set of two clouds is gathered whole, at the place of its first cloud.
    DataItem gathered;
    gathered.set("kp", places[1].element);
    // The frames follow the numbers in the names, not the list: kp/pcl_1 (x = 1) came before
    // kp/pcl_0 (x = 0).
    EXPECT_EQ(frameXs(gathered, "kp"), (std::vector<double>{0, 1}));

    // Ordered by their sources, the elements of the objects other than the data item are those of the automatic
    // mode, in its order.
    std::vector<std::pair<Conversion::FileElement::Source, std::string>> bySource;
    for (const auto& place : places)
        if (place.element && place.name != "lm" && place.name != "seg")
            bySource.emplace_back(place.source, place.name);
    // A stable sort keeps elements with equal sources in list order, as the automatic mode does
    // within a kind; a plain sort could swap them.
    std::stable_sort(bySource.begin(), bySource.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> automatic = elementNames(dataListToDataItem(lists.owning(), {}));
    automatic.push_back("plain"); // a tensor that is a host object too, which the automatic mode leaves
    std::vector<std::string> sorted;
    for (const auto& [source, name] : bySource)
        sorted.push_back(name);
    EXPECT_EQ(sorted, automatic);

    // The counters go on in the next list, as in one list holding both.
    OwningDataList next;
    // The first list used up image_0, so this image set takes image_1 and the counter then stands
    // at 2.
    next.add(images(""));
    next.add(cloud("", 1));
    EXPECT_EQ(Conversion::fileElements(std::move(next), names)[1].name, "pcl_1");
    EXPECT_EQ(names.images, 2u);

    // Clouds that cannot be gathered refuse the list before anything leaves it.
    OwningDataList clash;
    // A cloud without a frame suffix counts as frame 0 of the set with its name, so both clouds
    // claim frame 0 of kp.
    clash.add(cloud("kp", 0));
    clash.add(cloud("kp/pcl_0", 1));
    EXPECT_THROW(Conversion::fileElements(std::move(clash), names), DataItemException);
    EXPECT_EQ(clash.size(), 2u);
}

TEST_F(Conversions, PointCloudsAreGroupedByTheirOwnBaseName)
{
    struct Case
    {
        std::vector<std::string> clouds; ///< cloud i holds the point (i, 0, 0)
        std::vector<std::pair<std::string, std::vector<double>>> elements;
    };
    // The x values show which cloud landed in which frame. For lung/pcl_1 and lung/pcl_0 the
    // second cloud is frame 0 and the first is frame 1, giving {1, 0}. A lone lung/pcl_2 leaves
    // frames 0 and 1 without points, giving {-1, -1, 0}.
    const std::vector<Case> cases = {
        {{"lung/pcl_1", "lung/pcl_0"}, {{"lung", {1, 0}}}},
        {{"lung"}, {{"lung", {0}}}},
        {{"lung/pcl_2"}, {{"lung", {-1, -1, 0}}}},
        {{"", ""}, {{"pcl_0", {0}}, {"pcl_1", {1}}}},
        // A name containing another group's base name stays in its own group; groups keep their first appearance.
        {{"lung2/pcl_0", "lung/pcl_1", "lung/pcl_0"}, {{"lung2", {0}}, {"lung", {2, 1}}}},
        {{"b/pcl_0", "a/pcl_0", "ab/pcl_0"}, {{"b", {0}}, {"a", {1}}, {"ab", {2}}}},
        // A name that ends in no frame as the clouds of several frames are named is a set of one frame, named by
        // the whole name: a "/" elsewhere, a frame no number or written otherwise, beyond the frame limit, or
        // without a set's name before it.
        {{"lung/left", "lung/pcl_0"}, {{"lung/left", {0}}, {"lung", {1}}}},
        {{"lung/pcl_-1", "lung/pcl_01", "lung/pcl_100001", "lung/pcl_1x", "/pcl_1", "lung/pcl_99999999999"},
         {{"lung/pcl_-1", {0}},
          {"lung/pcl_01", {1}},
          {"lung/pcl_100001", {2}},
          {"lung/pcl_1x", {3}},
          {"/pcl_1", {4}},
          {"lung/pcl_99999999999", {5}}}},
        // The frame follows the last "/pcl_": the set's name may hold one.
        {{"kp/pcl_7/pcl_0", "a/b/pcl_1", "a/b/pcl_0"}, {{"kp/pcl_7", {0}}, {"a/b", {2, 1}}}},
    };
    for (const Case& c : cases)
    {
        Lists lists;
        for (size_t i = 0; i < c.clouds.size(); ++i)
            lists.objects.push_back(cloud(c.clouds[i], double(i)));
        std::vector<std::pair<std::string, std::vector<double>>> copied, moved;
        const DataItem fromCopy = dataListToDataItem(lists.view(), {});
        const DataItem fromMove = dataListToDataItem(lists.owning(), {});
        for (const auto& [name, element] : fromCopy.elements())
            copied.emplace_back(name, frameXs(fromCopy, name));
        for (const auto& [name, element] : fromMove.elements())
            moved.emplace_back(name, frameXs(fromMove, name));
        EXPECT_EQ(copied, c.elements) << c.clouds.front();
        EXPECT_EQ(moved, c.elements) << c.clouds.front();
    }
}

TEST_F(Conversions, AutomaticModeRefusesTwoObjectsOfOneElementName)
{
    // Each list holds two objects that would make one element: the later one would replace the earlier.
    struct Case
    {
        const char* name;
        Lists lists;
        std::string message;
    };
    // Filled with push_back since a Lists holds unique_ptrs and cannot be copied, which a braced
    // list of cases would require.
    std::vector<Case> cases;
    // The messages count the objects from 1, so equal names at indices 0 and 2 are reported as 1
    // and 3.
    cases.push_back({"two image sets of one name", listOf(images("T1"), images("ct"), images("T1")),
                     "Data objects 1 ('T1') and 3 ('T1') of the list would both become the element 'T1'"});
    cases.push_back({"a name the counter gives", listOf(images("image_0"), images("")),
                     "Data objects 1 ('image_0') and 2 ('') of the list would both become the element 'image_0'"});
    cases.push_back({"an image set named like a group of point clouds", listOf(images("lung"), cloud("lung/pcl_1", 1)),
                     "Data objects 1 ('lung') and 2 ('lung/pcl_1') of the list would both become the element 'lung'"});
    cases.push_back({"an image set named like an unnamed point cloud", listOf(images("pcl_0"), cloud("", 1)),
                     "would both become the element 'pcl_0'"});
    cases.push_back({"a keypoint set and a box set",
                     listOf(named<KeypointSet>("marks"), named<BoundingBoxSet>("marks")),
                     "would both become the element 'marks'"});
    cases.push_back({"two point clouds of one frame", listOf(cloud("lung", 0), cloud("lung/pcl_0", 1)),
                     "Point clouds 'lung' and 'lung/pcl_0' are both frame 0 of the element 'lung'"});
    // The unnamed cloud is given pcl_0 by the counter and forms a set of its own that the named
    // cloud may not join. The next case has the two in reverse order.
    cases.push_back({"a named point cloud in the group of an unnamed one", listOf(cloud("", 0), cloud("pcl_0", 1)),
                     "Point cloud 'pcl_0' would join the element 'pcl_0' that an unnamed point cloud makes"});
    cases.push_back({"an unnamed point cloud in the group of a named one", listOf(cloud("pcl_0", 0), cloud("", 1)),
                     "An unnamed point cloud would become the element 'pcl_0', which a named one makes"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reaching ADD_FAILURE means that nothing was thrown. The message is looked for as a part
        // of the exception's text, and an exception of another type leaves the lambda and fails
        // the test.
        auto expectRefused = [&](auto&& convert) {
            try
            {
                convert();
                ADD_FAILURE() << "not refused";
            }
            catch (const DataItemException& e)
            {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        };
        expectRefused([&] { dataListToDataItem(c.lists.view(), {}); });
        OwningDataList owning = c.lists.owning();
        const size_t size = owning.size();
        expectRefused([&] { dataListToDataItem(std::move(owning), {}); });
        // Nothing had left the list.
        EXPECT_EQ(owning.size(), size);
    }

    // The generated tensor names differ between the overloads, and so does what they meet.
    const Lists tensors = listOf(named<TensorSet>("tensor_0"), named<TensorSet>(""));
    // The copying form names the second set tensor_set_0 and so meets nothing, while the moving
    // form makes tensor_0, which the first set already has.
    EXPECT_EQ(elementNames(dataListToDataItem(tensors.view(), {})),
              (std::vector<std::string>{"tensor_0", "tensor_set_0"}));
    EXPECT_THROW(dataListToDataItem(tensors.owning(), {}), DataItemException);

    // The group algorithm passes the refusal and keeps no output.
    const auto a = images("T1"), b = images("T1");
    GroupToDataItemAlgorithm group(DataList{a.get(), b.get()});
    EXPECT_THROW(group.compute(), DataItemException);
    EXPECT_TRUE(group.takeOutput().empty());
}

TEST_F(Conversions, MapModeInKeyOrder)
{
    auto target = cloud("pc", 5);
    TargetTag::addTo(target->components());
    const Lists lists = listOf(images("ct"), std::move(target), std::make_unique<Mesh>("mesh"),
                               std::make_unique<DataTensor>("dt"), named<TensorSet>("ts"));
    // Keys are the element names and values the names of the data objects. The map iterates by
    // key, so ct, the first object, becomes the last element z. The keys b and c give no element,
    // as no object is called missing and a mesh cannot be converted.
    const NameMap map = {{"z", "ct"}, {"a", "pc"}, {"b", "missing"}, {"c", "mesh"}, {"d", "dt"}, {"e", "ts"}};

    const DataItem copied = dataListToDataItem(lists.view(), map);
    EXPECT_EQ(elementNames(copied), (std::vector<std::string>{"a", "d", "e", "z"}));
    EXPECT_EQ(frameXs(copied, "a"), std::vector<double>{5});
    EXPECT_TRUE(copied.get("a")->isTarget());
    // An object that is itself a tensor becomes a tensor set holding one tensor. Unlike the
    // automatic mode, the map mode does convert it.
    EXPECT_EQ(dynamic_cast<const TensorSetElement&>(*copied.get("d")).tensorSet()->size(), 1);
    EXPECT_TRUE(warned("Could not find missing in dataList"));
    EXPECT_TRUE(warned("'mesh' cannot be converted to a DataElement"));

    log.clear();
    OwningDataList owning = lists.owning();
    const DataItem moved = dataListToDataItem(std::move(owning), map);
    EXPECT_EQ(elementNames(moved), (std::vector<std::string>{"a", "d", "e", "z"}));
    // The element made from the cloud carries no target tag here, in contrast to the copying call
    // above, and the mesh is passed over without a warning.
    EXPECT_FALSE(moved.get("a")->isTarget());
    EXPECT_FALSE(warned("'mesh' cannot be converted to a DataElement"));
    // Named point clouds and unconvertible objects stay in the list.
    EXPECT_EQ(dataNames(owning), (std::vector<std::string>{"pc", "mesh"}));
}

TEST_F(Conversions, RepeatedDataName)
{
    const Lists lists = listOf(images("x"));
    // Copying can serve one object to two elements, each with an image set of its own.
    const DataItem copied = dataListToDataItem(lists.view(), NameMap{{"a", "x"}, {"b", "x"}});
    ASSERT_EQ(elementNames(copied), (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(dynamic_cast<const ImageElement&>(*copied.get("a")).sis(),
              dynamic_cast<const ImageElement&>(*copied.get("b")).sis());

    OwningDataList owning = lists.owning();
    // An object can be moved out just once, so a map that uses a data name twice is refused as a
    // whole: the item is empty and the list keeps its object.
    EXPECT_TRUE(dataListToDataItem(std::move(owning), NameMap{{"a", "x"}, {"b", "x"}}).empty());
    EXPECT_EQ(owning.size(), 1u);
    EXPECT_TRUE(loggedIn("Target data name x was given multiple times in 'fieldsToDataNames'",
                         "ML.Conversion.dataListToDataItem"));
}

TEST_F(Conversions, SingleDataItem)
{
    auto item = std::make_unique<DataItem>();
    item->set("lm", sampleKeypoints());
    const DataItem* original = item.get();
    OwningDataList owning;
    owning.add(std::move(item));

    // A list holding nothing but a data item gives that item's elements. The copying form leaves
    // the list as it was; the moving form further down empties it.
    EXPECT_EQ(elementNames(dataListToDataItem(owning.dataListView(), {})), std::vector<std::string>{"lm"});
    EXPECT_EQ(owning.size(), 1u);
    // With a map the item is an object of no convertible kind.
    EXPECT_TRUE(dataListToDataItem(owning.dataListView(), NameMap{{"a", "ML.DataItem"}}).empty());
    const DataItem moved = dataListToDataItem(std::move(owning), {});
    EXPECT_TRUE(owning.empty());
    EXPECT_EQ(elementNames(moved), std::vector<std::string>{"lm"});
    EXPECT_NE(&moved, original);
}

TEST_F(Conversions, ItemToList)
{
    DataItem item;
    item.set("ct", std::shared_ptr<SharedImageSet>(images("", 2)));
    // Three frames become three clouds with a frame suffix, whereas the single frame of the next
    // set gives a cloud with the bare name. These are the names that the grouping of point clouds
    // reads back.
    item.set("lm", KeypointSet(KeypointSet::Table{{{V(1, 0, 0)}}, {{V(2, 0, 0)}}, {{V(3, 0, 0)}}}));
    item.set("one", KeypointSet(KeypointSet::Table{{{V(4, 0, 0)}}}));
    item.set("none", KeypointSet());
    item.set("boxes", sampleBoxes());
    item.set("t", TensorSet(std::make_shared<Tensor>()));
    item.get("lm")->tagAsTarget();

    const OwningDataList list = dataItemToDataList(item, {});
    EXPECT_EQ(dataNames(list),
              (std::vector<std::string>{"ct", "lm/pcl_0", "lm/pcl_1", "lm/pcl_2", "one", "boxes", "t"}));
    // Index 2 is lm/pcl_1, so the target tag of the element is found on a cloud past the first
    // frame too.
    EXPECT_TRUE(TargetTag::isIn(list[2]->components()));
    const auto& own = *dynamic_cast<const ImageElement&>(*item.get("ct")).sis();
    EXPECT_NE(dynamic_cast<const SharedImageSet&>(*list[0]).get(0), own.get(0)); // made from a deep clone

    // The moving form clones the image sets sharing their images.
    DataItem shallow = item.clone(DataElement::ShallowCopy);
    const SharedImageSet* shallowSet = dynamic_cast<const ImageElement&>(*shallow.get("ct")).sis().get();
    const OwningDataList movedList = dataItemToDataList(std::move(shallow), {});
    EXPECT_NE(movedList[0], shallowSet);
    EXPECT_EQ(dynamic_cast<const SharedImageSet&>(*movedList[0]).get(0), own.get(0));
    EXPECT_EQ(item.elements().size(), 6u);

    // Back to an item: the same names (the empty keypoint set gave nothing).
    EXPECT_EQ(elementNames(dataListToDataItem(list.dataListView(), {})),
              (std::vector<std::string>{"ct", "lm", "one", "boxes", "t"}));

    OwningDataList created;
    // The list created owns the objects that had to be built: three clouds for lm and one for the
    // set of a single frame, which makes four. The other entries point into item, as the check on
    // view[6] shows for ct, so both item and created have to outlive the view.
    const DataList view = dataItemToDataListView(item, {"t", "boxes", "none", "one", "lm", "ct"}, created);
    EXPECT_EQ(dataNames(view),
              (std::vector<std::string>{"t", "boxes", "one", "lm/pcl_0", "lm/pcl_1", "lm/pcl_2", "ct"}));
    EXPECT_EQ(view[6], &own);
    EXPECT_EQ(created.size(), 4u);
}

TEST_F(Conversions, WrongOrdering)
{
    DataItem item;
    item.set("a", sampleBoxes());
    item.set("b", sampleKeypoints());
    OwningDataList created;

    // Two elements and an ordering of one name do not match, which gives an empty list and a log
    // entry, not an exception.
    EXPECT_TRUE(dataItemToDataList(item, {"a"}).empty());
    EXPECT_TRUE(dataItemToDataListView(item, {"a"}, created).empty());
    EXPECT_TRUE(loggedIn("Ordering should match number of elements in data item.", "ML.Conversion.dataItemToDataList"));

    // The view removes nothing: a name given twice lists its objects twice.
    EXPECT_EQ(dataNames(dataItemToDataListView(item, {"a", "a"}, created)), (std::vector<std::string>{"a", "a"}));
    // Here the first a uses the element up and the second finds none, so nothing is returned. The
    // item itself keeps its two elements.
    EXPECT_TRUE(dataItemToDataList(item, {"a", "a"}).empty());
    EXPECT_TRUE(loggedIn("Item does not contain field 'a'", "ML.Conversion.dataItemToDataList"));
    EXPECT_EQ(item.elements().size(), 2u);

    DataItem moved = item.clone(DataElement::DeepCopy);
    EXPECT_EQ(dataNames(dataItemToDataList(std::move(moved), {"b", "a"})),
              (std::vector<std::string>{"b/pcl_0", "b/pcl_1", "a"}));
    EXPECT_TRUE(moved.empty());
}

TEST_F(Conversions, GroupToDataItemAlgorithm)
{
    const auto ct = images("ct");
    Mesh mesh("mesh"), other("other");
    Algorithm* created = nullptr;
    // Without a convertible object the call returns false, leaves the pointer null and logs
    // nothing.
    EXPECT_FALSE(GroupToDataItemAlgorithm::createCompatible(DataList{&mesh, &other}, &created));
    EXPECT_EQ(created, nullptr);
    EXPECT_TRUE(log.entries().empty());

    ASSERT_TRUE(GroupToDataItemAlgorithm::createCompatible(DataList{ct.get(), &mesh}, &created));
    const std::unique_ptr<Algorithm> algorithm(created);
    EXPECT_TRUE(warned("Some of the input data are not compatible with this algorithm. The output DataItem will not "
                       "include them.",
                       "ML.GroupToDataItemAlgorithm"));
    algorithm->compute();
    // A second run replaces the output of the first, which is why one object is taken below and
    // nothing after that.
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), 0);
    OwningDataList output = algorithm->takeOutput();
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(elementNames(dynamic_cast<const DataItem&>(*output[0])), std::vector<std::string>{"ct"});
    EXPECT_TRUE(algorithm->takeOutput().empty());

    // A data item gives its elements, after those of the other data; an element name taken twice is refused.
    log.clear();
    DataItem item;
    item.set("lm", KeypointSet(KeypointSet::Table{{{V(1, 2, 3)}}}));
    GroupToDataItemAlgorithm withItem(DataList{&item, ct.get()});
    EXPECT_TRUE(log.entries().empty());
    withItem.compute();
    EXPECT_EQ(elementNames(dynamic_cast<const DataItem&>(*withItem.takeOutput()[0])),
              (std::vector<std::string>{"ct", "lm"}));
    EXPECT_EQ(elementNames(item), std::vector<std::string>{"lm"});
    item.set("ct", std::shared_ptr<SharedImageSet>(images("x")));
    // The name ct now comes from the image set and again from the item. The clash shows up as an
    // exception from compute(), with nothing logged.
    GroupToDataItemAlgorithm clash(DataList{ct.get(), &item});
    EXPECT_THROW(clash.compute(), DataItemException);
    EXPECT_TRUE(log.entries().empty());

    DataTensor tensor("plain");
    // No warning is logged for a host object that is also a tensor, and the item comes out empty,
    // since the automatic mode does not convert such objects.
    GroupToDataItemAlgorithm plain(DataList{&tensor});
    EXPECT_TRUE(log.entries().empty());
    plain.compute();
    EXPECT_TRUE(dynamic_cast<const DataItem&>(*plain.takeOutput()[0]).empty());
}
