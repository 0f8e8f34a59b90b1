/*
 * Writes data items to container bytes and files, reads them back, and checks the elements,
 * compression settings, status values and log messages that result. Tests register the plugins
 * through RegisteredIo or AddedPlugin, while the DataItemFiles fixture registers the components
 * that travel with the contents. Spy plugins record the settings of a save in static vectors,
 * which a test clears before the saves it wants to look at. Unusual input is made from a valid
 * empty item whose nested file is swapped for other bytes, so the reader gets as far as the nested
 * content.
 */
#include "IoTestUtils.h"

#include "../data/TestImages.h"

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/PaddingDoneDataComponent.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/data/VectorElement.h>

#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>

#include <cstring>
#include <random>
#include <thread>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::Testing;

namespace {

using Settings = RavelithFile::CompressionSettings;

/// Records the compression settings of every save, then saves as its base does.
template <typename Base>
class SettingsSpy : public Base
{
public:
    // One list per instantiation, not per plugin object, so a test reads it through the class. It
    // keeps growing across tests until it is cleared.
    static inline std::vector<Settings> seen;

    // Overrides the overload that receives the settings. Declaring it hides the other save
    // overloads of the base, which the using-declaration brings back.
    bool save(const Data* data, std::ostream& out, Progress* progress, const Settings& settings) override
    {
        seen.push_back(settings);
        return Base::save(data, out, progress, settings);
    }
    using Base::save;
};
using ItemSpy = SettingsSpy<DataItemRavelithFilePlugin>;
using TensorSpy = SettingsSpy<TensorSetRavelithFilePlugin>;

/// An element whose content is gone.
class SpentElement : public DataElement
{
public:
    ElementType type() const override { return ElementType::Image; }
    void setContent(std::shared_ptr<Data>) override {}
    int dimension() const override { return 0; }
    uint64_t batchSize() const override { return 0; }
    std::vector<std::shared_ptr<DataElement>> split() override { return {}; }
    std::unique_ptr<DataElement> clone(CloneOptions) const override { return std::make_unique<SpentElement>(); }
};

std::shared_ptr<SharedImageSet> imageSet(int width, Data::Modality modality = Data::NA)
{
    auto result = TestImages::set(2, width, width);
    result->setModality(modality);
    return result;
}

/// Two frames of two channels (the stored form of a set gives every frame the channels of the widest).
KeypointSet uniformKeypoints()
{
    // The second channel of the second frame is written out although it is empty. With that frame
    // left at one channel, the loaded set would have two there and the comparison with the
    // original would fail.
    return KeypointSet(KeypointSet::Table{{{V(1, 2, 3)}, {V(4, 5, 6), V(7, 8, 9)}}, {{V(0, 0, 1)}, {}}});
}

/// Keypoints "lm", an image "ct", an image of extent 1 "vec" and a tensor set "t" that is a target.
DataItem sampleItem()
{
    DataItem item;
    // Set first, yet read back third: the loaded order is ct, vec, lm, t. The equality checks
    // therefore also rely on a comparison that does not depend on element order.
    item.set("lm", uniformKeypoints());
    item.set("ct", imageSet(3));
    item.set("vec", imageSet(1));
    const float values[3] = {1, 2, 3};
    const auto tensor = std::make_shared<Tensor>(std::vector<uint64_t>{3}, values);
    item.set("t", TensorSet(std::vector<std::shared_ptr<Tensor>>{tensor, tensor}));
    item.get("t")->tagAsTarget();
    return item;
}

// Serialising yields char while reading takes unsigned bytes. The conversion works modulo 256, so
// a char of -1 becomes 255 and the bit pattern is kept.
std::vector<uint8_t> toBytes(const std::vector<char>& bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string deserializationError(ByteBufferView bytes)
{
    const auto result = DataItem::deserialize(bytes);
    return result ? "<an item>" : result.error().message;
}

// Registers the two component types that the tests attach to elements, so that loading can create
// them again. The factory is shared by the whole process, which is why the destructor cleans up.
class DataItemFiles : public IoTest
{
protected:
    DataItemFiles()
    {
        m_target = DataComponentFactory::get().registerComponent<TargetTag>();
        m_padding = DataComponentFactory::get().registerComponent<PaddingDoneDataComponent>();
    }
    ~DataItemFiles() override
    {
        // Undoes a registration that succeeded in the constructor and leaves alone one that did
        // not. The temporary tag is made just to ask for its id.
        if (m_target)
            DataComponentFactory::get().unregisterComponent(TargetTag().id());
        if (m_padding)
            DataComponentFactory::get().unregisterComponent(PaddingDoneDataComponent().id());
    }

    /// The bytes of a serialised item whose nested file is the given bytes (a template made from an empty item
    /// with the nested file replaced).
    std::vector<uint8_t> itemHolding(const std::vector<uint8_t>& nested)
    {
        // Starts from real output, so everything ahead of the nested file stays as the writer made
        // it. It has to be uncompressed, because the lengths and the nested header are handled
        // below as plain bytes.
        std::vector<uint8_t> bytes = toBytes(DataItem().serialize(DataItem::Uncompressed).value());
        // The empty item's nested file is the bare 16-byte header, behind the two 64-bit block lengths.
        const size_t payload = bytes.size() - 16;
        // Reveals a changed layout, since the cut below relies on these offsets. It is an EXPECT
        // because a fatal assertion cannot be used in a function that returns a value.
        EXPECT_EQ(std::memcmp(bytes.data() + payload, "RVLTHVKT", 8), 0);
        bytes.resize(payload - 16);
        // Both lengths get the same value, lowest byte first. For 300 nested bytes, which is 256 +
        // 44, each length is written as 44, 1 and six zeros.
        const uint64_t n = nested.size();
        for (int copy = 0; copy < 2; ++copy)
            for (int b = 0; b < 8; ++b)
                bytes.push_back(static_cast<uint8_t>(n >> (8 * b)));
        bytes.insert(bytes.end(), nested.begin(), nested.end());
        return bytes;
    }

    bool m_target = false;
    bool m_padding = false;
};

// Adds registered plugins and a plugin object of its own for direct calls. The base is built first
// and destroyed last, so the components stay registered for as long as the plugins do.
class DataItemPlugin : public DataItemFiles
{
protected:
    RegisteredIo io;
    DataItemRavelithFilePlugin plugin;
};

} // namespace

// Two block types load as a data item, but saving writes just 299792, so 299802 matters for
// reading alone.
TEST_F(DataItemPlugin, BlockTypes)
{
    for (uint32_t type : {299792u, 299802u})
    {
        const std::unique_ptr<Data> instance = plugin.loadInstance(type, 0);
        ASSERT_TRUE(dynamic_cast<DataItem*>(instance.get())) << type;
        EXPECT_TRUE(static_cast<DataItem&>(*instance).empty());
    }
    for (uint32_t type : {299803u, 299791u, 0u})
        EXPECT_FALSE(plugin.loadInstance(type, 0)) << type;
    const DataItem item;
    const KeypointSet keypoints;
    EXPECT_EQ(plugin.saveType(&item), 299792u);
    EXPECT_EQ(plugin.saveType(&keypoints), 0u);
    EXPECT_EQ(plugin.saveType(nullptr), 0u);
}

TEST_F(DataItemPlugin, ElementsComeBackByKind)
{
    DataItem item = sampleItem();
    item.set("gone", std::make_shared<SpentElement>());
    item.get("ct")->components().add(std::make_unique<PaddingDoneDataComponent>(std::vector<PaddingDoneInfo>(1)));

    const auto bytes = item.serialize(DataItem::Uncompressed);
    ASSERT_TRUE(bytes);
    const auto loaded = DataItem::deserialize(toBytes(*bytes));
    ASSERT_TRUE(loaded);
    // The element without content is left out of the bytes and does not fail the save. The images
    // come back first, although 'lm' was inserted before them.
    EXPECT_EQ(elementNames(*loaded), (std::vector<std::string>{"ct", "vec", "lm", "t"}));
    EXPECT_TRUE(dynamic_cast<const VectorElement*>(loaded->get("vec")));
    EXPECT_TRUE(loaded->get("t")->isTarget());
    EXPECT_FALSE(loaded->get("ct")->isTarget());
    const auto* padding = loaded->get("ct")->components().get<PaddingDoneDataComponent>();
    ASSERT_TRUE(padding);
    EXPECT_EQ(padding->infos.size(), 1u);
    // The loaded item has no such element, so it must leave the original before the two can be
    // equal. The loop below also needs a content on each element it visits.
    item.pop("gone");
    EXPECT_TRUE(*loaded == item);
    // Saving named every content after its element.
    for (const auto& [name, element] : item.elements())
        EXPECT_EQ(element->content()->name(), name);
}

// One object is reachable under two names, while saving names a content after its element. Both
// names must still come back, so the content has to be stored once for each of them.
TEST_F(DataItemPlugin, ContentUnderTwoNamesIsStoredForBoth)
{
    DataItem item;
    const auto shared = imageSet(3);
    item.set("a", shared);
    item.set("b", shared);
    item.set("k", std::make_shared<KeypointSet>(uniformKeypoints()));
    item.set("l", std::dynamic_pointer_cast<KeypointSet>(item.get("k")->content()));

    const auto loaded = DataItem::deserialize(toBytes(item.serialize(DataItem::Compressed).value()));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(elementNames(*loaded), (std::vector<std::string>{"a", "b", "k", "l"}));
    EXPECT_TRUE(*loaded == item);
    // For a shared content the first name stays: storing it under 'b' as well does not leave that
    // name behind on the caller's object.
    EXPECT_EQ(shared->name(), "a");
}

// Uses no fixture and adds the item plugin alone. The keypoints then have no plugin that could
// write them into the nested file, and the whole item must fail rather than be stored without
// them.
TEST(DataItemPluginAlone, ContentWithoutPluginFailsTheSave)
{
    Log::CaptureSink log;
    AddedPlugin<DataItemRavelithFilePlugin> plugin;
    DataItem item;
    item.set("lm", uniformKeypoints());
    std::ostringstream out;
    EXPECT_FALSE(plugin->save(&item, out, nullptr));
    EXPECT_TRUE(out.str().empty());
    bool logged = false;
    for (const auto& e : log.entries())
        logged |= e.level == Log::Error && e.category == "ML.DataItemRavelithFilePlugin" &&
                  e.text == "Could not save a ML.DataItem";
    EXPECT_TRUE(logged);
    EXPECT_EQ(item.serialize(DataItem::Uncompressed).error().message, "Failed to serialize DataItem");
}

TEST_F(DataItemFiles, CompressionReachesTheNestedFile)
{
    // Added ahead of the standard plugins: the count of one further down holds if the tensor set
    // is saved through the spy and not through a plugin that RegisteredIo brings.
    AddedPlugin<TensorSpy> tensors;
    RegisteredIo io;
    DataItem item = sampleItem();
    TensorSpy::seen.clear();
    std::vector<uint8_t> bytes;
    RavelithFile file(bytes);
    file.setCompression(RavelithFile::Zstd);
    // The override names an element inside the item, not an object at the top level of this file.
    // The item plugin must hand on both the default mode and the map, so that the nested save can
    // find 't'.
    file.setCompressionOverride({{"t", RavelithFile::NoCompression}});
    ASSERT_TRUE(file.save(DataList{&item}));
    ASSERT_EQ(TensorSpy::seen.size(), 1u);
    EXPECT_EQ(TensorSpy::seen[0].compression, RavelithFile::Zstd);
    EXPECT_EQ(TensorSpy::seen[0].overrides,
              (std::map<std::string, RavelithFile::CompressionMode>{{"t", RavelithFile::NoCompression}}));
    const auto loaded = RavelithFile::load(ByteBufferView(bytes));
    ASSERT_TRUE(loaded && loaded->size() == 1);
    EXPECT_TRUE(dynamic_cast<const DataItem&>(*(*loaded)[0]) == item);
}

// Checks which settings each way of saving hands to the item plugin. 'vec' has label modality but
// is a vector, and 'kp' is a target but no image, so they show where the rule for labels ends.
TEST_F(DataItemFiles, CompressionPlan)
{
    AddedPlugin<ItemSpy> spy;
    RegisteredIo io;
    DataItem item;
    item.set("img", imageSet(3));
    item.set("label", imageSet(3, Data::LABEL));
    item.set("vec", imageSet(1, Data::LABEL));
    item.set("kp", uniformKeypoints());
    item.get("kp")->tagAsTarget();
    ASSERT_TRUE(dynamic_cast<const VectorElement*>(item.get("vec")));

    using Map = std::map<std::string, RavelithFile::CompressionMode>;
    struct Case
    {
        DataItemCompressionMode mode;
        RavelithFile::CompressionMode compression;
        Map overrides;
    };
    // LabelsOnly leaves the default uncompressed and compresses by name, here just 'label'. The
    // mode cast from 7 is expected to act like None.
    const std::vector<Case> cases = {
        {DataItemCompressionMode::None, RavelithFile::NoCompression, {}},
        {DataItemCompressionMode::All, RavelithFile::Zstd, {}},
        {DataItemCompressionMode::LabelsOnly, RavelithFile::NoCompression, {{"label", RavelithFile::Zstd}}},
        {static_cast<DataItemCompressionMode>(7), RavelithFile::NoCompression, {}},
    };
    for (const Case& c : cases)
    {
        ItemSpy::seen.clear();
        ASSERT_TRUE(item.serialize(c.mode));
        EXPECT_TRUE(item.save(path("item.vkt"), c.mode).ok());
        // One entry comes from serialize() and one from save(), and the two must agree.
        ASSERT_EQ(ItemSpy::seen.size(), 2u);
        for (const Settings& s : ItemSpy::seen)
        {
            EXPECT_EQ(s.compression, c.compression) << int(c.mode);
            EXPECT_EQ(s.overrides, c.overrides) << int(c.mode);
        }
    }

    ItemSpy::seen.clear();
    EXPECT_TRUE(DataItem::save(item, path("a.vkt"), true).ok());
    EXPECT_TRUE(DataItem::save(item, path("b.vkt"), false).ok());
    ASSERT_EQ(ItemSpy::seen.size(), 2u);
    EXPECT_EQ(ItemSpy::seen[0].compression, RavelithFile::Zstd);
    EXPECT_EQ(ItemSpy::seen[1].compression, RavelithFile::NoCompression);

    ItemSpy::seen.clear();
    // The map is checked against the item: 'x' is dropped with a warning and does not reach the
    // plugin, while 'kp' becomes a Zstd override although LabelsOnly passes it by.
    EXPECT_TRUE(item.serialize({{"x", DataItem::Compressed}, {"kp", DataItem::Compressed}}, DataItem::Uncompressed));
    ASSERT_EQ(ItemSpy::seen.size(), 1u);
    EXPECT_EQ(ItemSpy::seen[0].overrides, (Map{{"kp", RavelithFile::Zstd}}));
    bool warned = false;
    for (const auto& e : log.entries())
        warned |= e.level == Log::Warning && e.category == "ML.DataItem" &&
                  e.text == "FieldCompressionMap contains field 'x' which does not exist in DataItem. Ignoring.";
    EXPECT_TRUE(warned);
}

TEST_F(DataItemFiles, DeserialisationErrors)
{
    RegisteredIo io;
    EXPECT_EQ(deserializationError(ByteBufferView()), "Cannot deserialize DataItem from empty buffer");
    EXPECT_EQ(deserializationError(std::string_view("no container")), "Failed to deserialize DataItem from ByteBuffer");
    std::vector<uint8_t> empty;
    // Writes into the vector, so from here on it holds a container with no objects and is no
    // longer an empty buffer. That is why the message differs from the first one.
    RavelithFile(empty).save(DataList());
    EXPECT_EQ(deserializationError(empty), "Deserialized data is empty");
    EXPECT_THROW(DataItem::deserialize(empty).value(), Utils::bad_expected_access);
}

// Feeds containers that are well formed on the outside but hold content the item cannot take, then
// cut and damaged ones. Failure must surface as an error value or, from load(), as an empty item
// with a log entry, not as an exception.
TEST_F(DataItemFiles, HostileContainers)
{
    RegisteredIo io;
    // Two stored point clouds of one frame of a keypoint set make the conversion throw.
    PointCloud cloud(std::vector<Eigen::Vector3d>{V(1, 2, 3)}, 0, 0, "lung"), again(cloud);
    again.setName("lung/pcl_0");
    std::vector<uint8_t> nested;
    ASSERT_TRUE(RavelithFile(nested).save(DataList{&cloud, &again}));
    const std::vector<uint8_t> badName = itemHolding(nested);
    EXPECT_EQ(deserializationError(badName), "Failed to deserialize DataItem from ByteBuffer");
    const std::string file = path("bad.vkt");
    ASSERT_TRUE(Filesystem::File(file).writeBinary(badName));
    EXPECT_TRUE(DataItem::load(file).empty());
    EXPECT_TRUE(loggedIn("DataItem could not be loaded from " + file, "ML.DataItem"));

    // A stored point cloud of one point labelled with the largest int: its keypoints are refused, not allocated
    // per label.
    PointCloud labelled(std::vector<Eigen::Vector3d>{V(1, 2, 3)}, 0, 0, "lung");
    // Labels are channel numbers counted from 1, so this single point would ask for 2147483647
    // channels.
    labelled.setLabels({2147483647});
    std::vector<uint8_t> labelledFile;
    ASSERT_TRUE(RavelithFile(labelledFile).save(DataList{&labelled}));
    const auto item = DataItem::deserialize(itemHolding(labelledFile));
    ASSERT_TRUE(item);
    ASSERT_NE(item->get("lung"), nullptr);
    // Unlike the cases around it, this one does not fail the item: the element exists, but without
    // any frames.
    EXPECT_EQ(item->get("lung")->batchSize(), 0u);
    EXPECT_TRUE(loggedIn("PointCloud labels are expected to be at most 100001", "ML.KeypointSet"));

    // Data items nested in data items: a few levels are read, deep nesting is refused.
    std::vector<uint8_t> deep = toBytes(DataItem().serialize(DataItem::Uncompressed).value());
    // Starting from one item, two rounds give three levels, which stays under the limit of 8. The
    // second loop goes on to 40.
    for (int level = 1; level < 3; ++level)
        deep = itemHolding(deep);
    EXPECT_EQ(deserializationError(deep), "<an item>");
    for (int level = 3; level < 40; ++level)
        deep = itemHolding(deep);
    EXPECT_EQ(deserializationError(deep), "Failed to deserialize DataItem from ByteBuffer");
    EXPECT_TRUE(loggedIn("Data item blocks nested more than 8 deep are not read", "ML.DataItemRavelithFilePlugin"));

    // Objects that no element takes, beside the contents in an item's nested file or beside the item in the bytes
    // (a second item, a mesh), are refused, not dropped.
    DataItem inner;
    inner.set("label", imageSet(3, Data::LABEL));
    Mesh mesh(std::vector<Eigen::Vector3d>{V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, std::vector<Mesh::Face>{{0, 1, 2}},
              "mesh");
    const auto ct = imageSet(3);
    // These images are written by RavelithFile directly and not through an item, so no element
    // gives them a name and the test has to.
    ct->setName("ct");
    DataItem outerItem;
    outerItem.set("ct", imageSet(3));
    for (Data* extra : std::vector<Data*>{&inner, &mesh})
    {
        std::vector<uint8_t> contents, besides;
        ASSERT_TRUE(RavelithFile(contents).save(DataList{ct.get(), extra}));
        ASSERT_TRUE(RavelithFile(besides).save(DataList{&outerItem, extra}));
        for (const std::vector<uint8_t>& bytes : {itemHolding(contents), besides})
        {
            // Without this, a message from an earlier container could satisfy the check.
            log.clear();
            EXPECT_EQ(deserializationError(bytes), "Failed to deserialize DataItem from ByteBuffer") << extra->name();
            EXPECT_TRUE(log.contains("that are no element", Log::Error) ||
                        log.contains("besides the item's elements", Log::Error))
                << extra->name();
        }
        ASSERT_TRUE(Filesystem::File(file).writeBinary(itemHolding(contents)));
        EXPECT_TRUE(DataItem::load(file).empty()) << extra->name();
    }

    // Cut and damaged copies of a real item give an error or an item, never a crash.
    const std::vector<uint8_t> good = toBytes(sampleItem().serialize(DataItem::Uncompressed).value());
    // Cuts at lengths 0, 7, 14 and so on. The outcome is ignored, as a cut may or may not leave
    // something readable; getting through the loop is the test.
    for (size_t size = 0; size < good.size(); size += 7)
        DataItem::deserialize(ByteBufferView(good.data(), size));
    std::mt19937 random(29);
    for (int round = 0; round < 200; ++round)
    {
        std::vector<uint8_t> damaged = good;
        for (int k = 0; k < 4; ++k)
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        DataItem::deserialize(damaged);
    }
}

TEST_F(DataItemFiles, NonFiniteCoordinatesKeepTheirItem)
{
    // A point or box with a NaN or infinite coordinate is stored and read back (as NaN), with the images beside it.
    RegisteredIo io;
    DataItem item;
    item.set("ct", imageSet(3));
    item.set("lm", nonFiniteKeypoints());
    item.set("bb", nonFiniteBoxes());
    const std::string file = path("nonfinite.vkt");
    ASSERT_EQ(item.save(file, DataItem::Compressed), Status());
    DataItem loaded = DataItem::load(file);
    ASSERT_EQ(elementNames(loaded), (std::vector<std::string>{"ct", "lm", "bb"}));
    const auto* keypoints = dynamic_cast<const KeypointsElement*>(loaded.get("lm"));
    ASSERT_NE(keypoints, nullptr);
    // NaN does not equal itself, so comparing coordinates with == would reject even a perfect
    // copy.
    EXPECT_TRUE(sameTable(keypoints->keypoints()->keypoints,
                          KeypointSet::Table{{{V(1, 2, 3), V(kNaN, 0, 0), V(4, kNaN, kNaN), V(5, 6, 7)}}}));
    const auto* boxes = dynamic_cast<const BoundingBoxElement*>(loaded.get("bb"));
    ASSERT_NE(boxes, nullptr);
    // A box is a centre and a size. In the first two boxes both are NaN in x while y and z keep
    // their numbers; the third is finite and comes back whole.
    EXPECT_TRUE(sameTable(boxes->boxes()->boxes,
                          BoundingBoxSet::Table{{{Box{V(kNaN, 1, 1), V(kNaN, 2, 2)}, Box{V(kNaN, 0, 0), V(kNaN, 2, 2)},
                                                  Box{V(5, 5, 2), V(10, 10, 4)}}}}));
    // The elements with NaN have to go before the rest can be compared with ==.
    loaded.pop("lm");
    loaded.pop("bb");
    DataItem images;
    images.set("ct", imageSet(3));
    EXPECT_TRUE(loaded == images);

    // A set alone in its container file.
    ASSERT_TRUE(nonFiniteKeypoints().save(path("points.vkt")).ok());
    const auto set = KeypointSet::load(path("points.vkt"));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->keypoints[0].size(), 1u);
    EXPECT_EQ(set->keypoints[0][0].size(), 4u);
}

TEST_F(DataItemFiles, ConcurrentDeserialisation)
{
    RegisteredIo io;
    const DataItem item = sampleItem();
    const std::vector<uint8_t> bytes = toBytes(item.serialize(DataItem::Compressed).value());
    // One counter per thread, so no lock is needed. The element type matters: a vector of bool
    // packs its entries into shared words, where writes to neighbours would race.
    std::vector<int> equal(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
            {
                const auto loaded = DataItem::deserialize(bytes);
                equal[t] += loaded && *loaded == item;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(equal, std::vector<int>(8, 5));
}

TEST_F(DataItemFiles, SaveAndLoad)
{
    RegisteredIo io;
    const DataItem item = sampleItem();
    const std::string file = path("item.vkt");
    EXPECT_EQ(item.save(file, DataItem::Compressed), Status());
    const DataItem loaded = DataItem::load(file);
    EXPECT_TRUE(loaded == item);
    EXPECT_EQ(elementNames(loaded), (std::vector<std::string>{"ct", "vec", "lm", "t"}));

    log.clear();
    // 'x' is no element of the item and would cause a warning if the map were looked at, so the
    // empty log shows that the directory is checked first.
    EXPECT_EQ(item.save("missing/item.vkt", {{"x", DataItem::Compressed}}, DataItem::Uncompressed),
              Status(1, "Directory 'missing' does not exist."));
    EXPECT_FALSE(Filesystem::Path("missing/item.vkt").exists());
    EXPECT_TRUE(log.entries().empty()); // the map was not examined

    const std::string folder = path("folder");
    Filesystem::createDirectories(folder);
    EXPECT_EQ(DataItem::save(item, folder, DataItem::Uncompressed),
              Status(2, "DataItem could not be saved to " + folder + ": Is a directory"));

    log.clear();
    const std::string missing = path("missing.vkt");
    EXPECT_TRUE(DataItem::load(missing).empty());
    EXPECT_TRUE(loggedIn("'" + missing + "' does not exist.", "ML.DataItem"));

    // A valid container that holds a keypoint set and no item: load() gives an empty item and
    // names the file in the log.
    const std::string keypoints = path("keypoints.vkt");
    ASSERT_TRUE(uniformKeypoints().save(keypoints).ok());
    log.clear();
    const DataItem none = DataItem::load(keypoints);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(loggedIn(keypoints, "ML.DataItem"));
}
