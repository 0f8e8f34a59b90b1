// The naming rule between data items and host data objects, as a property: items of every kind of element, under
// names drawn from pieces that a rule of point-cloud names could take apart, handed over as host objects and taken
// back by every way the library has (the copying and the owning conversion, the view, what a file holds as elements,
// a container file of the objects, a stored data item) give the same names, kinds, frames and values.
#include "ElementDraws.h"
#include "IoTestUtils.h"

#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/io/Conversion.h>

#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>

#include <fmt/format.h>

#include <functional>
#include <random>
#include <regex>
#include <set>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::Testing;

namespace {

/// The objects saved in a container file and loaded again, as a host file of them holds them.
OwningDataList throughContainerFile(const OwningDataList& objects)
{
    std::vector<uint8_t> bytes;
    RavelithFile file(bytes);
    EXPECT_TRUE(file.save(objects.dataListView()));
    std::optional<OwningDataList> loaded = RavelithFile::load(ByteBufferView(bytes));
    EXPECT_TRUE(loaded);
    return loaded ? std::move(*loaded) : OwningDataList();
}

class ElementNames : public IoTest
{
protected:
    // Items of elements of several frame counts draw a warning at every element added: the log keeps them, the
    // console does not show them.
    ElementNames()
    {
        m_target = DataComponentFactory::get().registerComponent<TargetTag>();
        Log::setConsoleOutput(false);
    }
    ~ElementNames() override
    {
        Log::setConsoleOutput(true);
        if (m_target)
            DataComponentFactory::get().unregisterComponent(TargetTag().id());
    }

    /// Checks the item that the way gave against the one handed over, and that nothing was logged as an error.
    void expectTheSame(const DataItem& got, const DataItem& expected, const std::string& way)
    {
        EXPECT_EQ(describe(got), describe(expected)) << way;
        EXPECT_TRUE(got == expected) << way << ": the values differ";
        for (const auto& entry : log.entries())
            if (entry.level >= Log::Error)
                ADD_FAILURE() << way << " logged the error [" << entry.category << "] " << entry.text;
        log.clear();
    }

    /// The item as each way back gives it from the objects it is handed over as.
    static std::vector<std::pair<std::string, std::function<DataItem(const DataItem&)>>> waysBack()
    {
        return {
            {"the copying conversion",
             [](const DataItem& item) {
                 return Conversion::dataListToDataItem(Conversion::dataItemToDataList(item, {}).dataListView(), {});
             }},
            {"the owning conversion",
             [](const DataItem& item) {
                 return Conversion::dataListToDataItem(Conversion::dataItemToDataList(item, {}), {});
             }},
            {"the view",
             [](const DataItem& item) {
                 const DataItem copy = item.clone(DataElement::DeepCopy);
                 OwningDataList created;
                 return Conversion::dataListToDataItem(Conversion::dataItemToDataListView(copy, {}, created), {});
             }},
            {"the elements of the objects",
             [](const DataItem& item) {
                 Conversion::MadeNames names;
                 return itemOf(Conversion::fileElements(Conversion::dataItemToDataList(item, {}), names));
             }},
            {"a container file of the objects",
             [](const DataItem& item) {
                 Conversion::MadeNames names;
                 return itemOf(Conversion::fileElements(throughContainerFile(Conversion::dataItemToDataList(item, {})),
                                                        names));
             }},
            {"a stored data item",
             [](const DataItem& item) {
                 const auto bytes = item.serialize(DataItem::Uncompressed);
                 const std::vector<uint8_t> stored(bytes->begin(), bytes->end());
                 auto loaded = DataItem::deserialize(ByteBufferView(stored));
                 return loaded ? std::move(*loaded) : DataItem();
             }},
        };
    }

    RegisteredIo m_io;
    bool m_target = false;
};

} // namespace

TEST_F(ElementNames, EveryElementComesBackUnderItsNameByEveryWayBack)
{
    std::mt19937 random(20240611);
    const auto ways = waysBack();
    std::set<std::string> cloudNames;
    for (int n = 0; n < 200; ++n)
    {
        const DataItem item = drawItem(random);
        SCOPED_TRACE(describe(item));
        for (const auto& [way, back] : ways)
            expectTheSame(back(item), item, way);
        for (const auto& [name, element] : item.elements())
            if (const auto* keypoints = dynamic_cast<const KeypointsElement*>(element.get()))
            {
                DataItem alone;
                alone.set(name, *keypoints->keypoints());
                const OwningDataList clouds = Conversion::dataItemToDataList(std::move(alone), {});
                const size_t frames = keypoints->keypoints()->frames().size();
                for (size_t f = 0; f < clouds.size(); ++f)
                {
                    cloudNames.insert(clouds[f]->name());
                    // A name without a "/" is handed over as files written before the rule hold it.
                    if (name.find('/') == std::string::npos)
                    {
                        EXPECT_EQ(clouds[f]->name(), frames == 1 ? name : fmt::format("{}/pcl_{}", name, f));
                    }
                    // Only a set of one frame whose name ends as the cloud of a frame takes the form of several
                    // frames.
                    else if (frames == 1)
                    {
                        EXPECT_EQ(clouds[f]->name() != name, endsAsTheCloudOfAFrame(name)) << name;
                    }
                }
            }
    }
    // The draw reached the names that the rule is about: sets of one frame named as the cloud of a frame.
    EXPECT_GT(std::count_if(cloudNames.begin(), cloudNames.end(),
                            [](const std::string& name) {
                                return name.ends_with("/pcl_0") &&
                                       endsAsTheCloudOfAFrame(name.substr(0, name.size() - 6));
                            }),
              5);
}

TEST_F(ElementNames, ObjectsWithoutANameComeBackUnderTheNamesMadeForThem)
{
    // Every kind of object without a name, beside the objects of an item of drawn names: the first conversion makes
    // the names of its kind, and the item it gives comes back whole by every way.
    std::mt19937 random(7);
    const std::regex madeName("(image_|pcl_|kpt_set_|box_set_|tensor_|tensor_set_)[0-9]+");
    for (int n = 0; n < 20; ++n)
    {
        DataItem item = drawItem(random);
        // An object of a made name would take it from the object it is made for.
        std::vector<std::string> taken;
        for (const auto& [name, element] : item.elements())
            if (std::regex_match(name, madeName))
                taken.push_back(name);
        for (const std::string& name : taken)
            item.pop(name);
        OwningDataList objects = Conversion::dataItemToDataList(item, {});
        auto images = drawImages(random, n);
        objects.add(images->clone(SharedImageSet::DeepCopy));
        objects.add(std::make_unique<PointCloud>(KeypointSet::keypointsToPointClouds(drawKeypoints(random, 1))[0]));
        objects.add(std::make_unique<KeypointSet>(drawKeypoints(random, 2)));
        objects.add(std::make_unique<BoundingBoxSet>(drawBoxes(random, 1)));
        objects.add(std::make_unique<TensorSet>(*drawTensors(random, 2)));
        objects.add(std::make_unique<Mesh>(drawName(random)));

        std::set<std::string> named;
        for (const auto& [name, element] : item.elements())
            named.insert(name);
        const auto madeNames = [&](const DataItem& got) {
            std::vector<std::string> made;
            for (const auto& [name, element] : got.elements())
                if (!named.count(name))
                    made.push_back(name);
            std::sort(made.begin(), made.end());
            return made;
        };
        const DataItem copied = Conversion::dataListToDataItem(objects.dataListView(), {});
        EXPECT_EQ(madeNames(copied),
                  (std::vector<std::string>{"box_set_0", "image_0", "kpt_set_0", "pcl_0", "tensor_set_0"}));
        Conversion::MadeNames counters;
        const DataItem owned = itemOf(Conversion::fileElements(throughContainerFile(objects), counters));
        EXPECT_EQ(madeNames(owned),
                  (std::vector<std::string>{"box_set_0", "image_0", "kpt_set_0", "pcl_0", "tensor_0"}));
        for (const DataItem* first : {&copied, &owned})
            for (const auto& [way, back] : waysBack())
                expectTheSame(back(*first), *first, way);
    }
}
