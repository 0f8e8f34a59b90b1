/*
 * Saves data objects with RavelithFile, loads them back, and checks that damaged, refused or
 * cancelled input gives no result. TextPlugin stands in for an outside plug-in: it writes a string
 * as a block's payload, records what it was handed, and fails on two agreed texts. PluginGuard,
 * ComponentRegistration and QuietLogAndLevel change global state for one scope and undo it at its
 * end, so where they are declared decides which saves and loads they affect. parseBlocks walks the
 * saved bytes independently of the loader and yields the offsets that the damage tests overwrite.
 */
#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataSourceComponent.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/IO/BinaryStream.h>
#include <Ravelith/IO/Limits.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFilePlugin.h>

#include "support/LongAttributes.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <iterator>
#include <random>

using namespace Ravelith;

namespace {

/// A component without state, like a tag.
class TagComponent : public DataComponent<TagComponent>
{
public:
    // ComponentRegistration unregisters by this same literal, so the two strings must change
    // together.
    std::string id() const override { return "TestTagComponent"; }
};

/// A data object only the test plug-in knows.
class TextData : public Data
{
public:
    std::string text;
};

/// Stores TextData as its bytes; checks on load that the stream ends where the block ends.
class TextPlugin : public RavelithFilePlugin
{
public:
    static constexpr uint32_t type = 777000;
    std::unique_ptr<Data> loadInstance(uint32_t t, uint32_t) override
    {
        // Null for other type numbers leaves blocks such as clouds and meshes to whoever knows
        // them.
        return t == type ? std::make_unique<TextData>() : nullptr;
    }
    // The cast decides by the object's real class: anything but TextData gives 0, so this plug-in
    // does not claim the clouds and meshes saved beside it.
    uint32_t saveType(const Data* data) override { return dynamic_cast<const TextData*>(data) ? type : 0; }
    bool load(uint32_t, Data* data, std::istream& in, Progress*) override
    {
        // Like a nested-file plug-in: the bytes left tell the payload size.
        const auto start = in.tellg();
        // The size is measured from the current position to the end, so this works only if the
        // stream ends with this block's payload. With a stream over the whole file, the text would
        // also swallow the blocks that follow.
        in.seekg(0, std::ios::end);
        const auto left = in.tellg() - start;
        in.seekg(start);
        std::string all(static_cast<size_t>(left), '\0');
        in.read(all.data(), left);
        // Both halves matter: gcount shows that every measured byte arrived, and peek shows that
        // nothing comes after them. An empty text passes too, with 0 bytes read and the end
        // reached at once.
        if (in.gcount() != left || in.peek() != std::char_traits<char>::eof())
            return false;
        // The text "fail" saves normally and is refused only here, which lets a test build a
        // well-formed file whose block cannot be loaded.
        if (all == "fail")
            return false;
        static_cast<TextData*>(data)->text = all;
        return true;
    }
    bool save(const Data* data, std::ostream& out, Progress*) override
    {
        const auto& text = static_cast<const TextData*>(data)->text;
        // Refused before the first byte is written, as the counterpart of "fail" on the loading
        // side.
        if (text == "refuse")
            return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return true;
    }
    // Records the settings and then writes the same raw bytes as the other overload. The plug-in
    // never compresses by itself, so a compressed block in a test is the work of RavelithFile.
    bool save(const Data* data, std::ostream& out, Progress* progress,
              const RavelithFile::CompressionSettings& settings) override
    {
        seenSettings = settings;
        return save(data, out, progress);
    }
    Properties customPropertiesToSave(const Data* data) override
    {
        // Works on a copy, so customExtra stays as the test set it and can be compared with what
        // was loaded.
        Properties p = customExtra;
        p.setParam("length", static_cast<int>(static_cast<const TextData*>(data)->text.size()));
        return p;
    }
    void loadCustomProperties(Data*, const Properties& properties) override
    {
        // A result of -1 means that the block carried no "length"; a real length is 0 or more.
        customLength = properties.paramOr("length", -1);
        loadedCustom = properties;
    }

    // The settings of the latest save only; each further TextData block overwrites them.
    RavelithFile::CompressionSettings seenSettings;
    int customLength = -1;
    /// Saved in the custom properties of every block, besides the length.
    Properties customExtra;
    /// The custom properties of the block loaded last.
    Properties loadedCustom;
};

struct PluginGuard
{
    // Not owned. The tests use it to read what the plug-in recorded, and the destructor to name
    // the plug-in to remove.
    TextPlugin* plugin;
    PluginGuard()
    {
        auto p = std::make_unique<TextPlugin>();
        // Must be taken before the move below, which hands ownership to RavelithFile and leaves p
        // null.
        plugin = p.get();
        RavelithFile::addPlugin(std::move(p));
    }
    ~PluginGuard() { RavelithFile::removePlugin(plugin); }
};

struct ComponentRegistration
{
    ComponentRegistration() { DataComponentFactory::get().registerComponent<TagComponent>(); }
    ~ComponentRegistration() { DataComponentFactory::get().unregisterComponent("TestTagComponent"); }
};

Eigen::Matrix4d someMatrix()
{
    // Rotates by 0.3 radians first and translates second. The axis is normalized because
    // AngleAxisd expects a unit vector. The result is neither the identity nor symmetric, so a
    // matrix that was dropped or transposed would show in the comparison.
    Eigen::Affine3d a = Eigen::Translation3d(1, -2, 3) * Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized());
    return a.matrix();
}

std::unique_ptr<PointCloud> makeCloud()
{
    auto cloud = std::make_unique<PointCloud>(0, 0, "cloud");
    // Normals are left unset on purpose of the round trip, which expects them to come back empty.
    // The 1e-9 would be lost by any coarse rounding.
    cloud->setPoints({{1, 2, 3}, {4, 5, 6}, {-1, 0.5, 1e-9}});
    cloud->setLabels({7, 8, 9});
    cloud->setColors({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    cloud->setMatrixToWorld(someMatrix());
    cloud->setModality(Data::CT);
    return cloud;
}

std::unique_ptr<Mesh> makeMesh()
{
    auto mesh = std::make_unique<Mesh>(std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                       std::vector<Mesh::Face>{{0, 1, 2}, {0, 2, 3}}, "mesh");
    // The labels are requested before one is set. Vertex labels are never requested, so the round
    // trip can tell an absent attribute from a present one.
    mesh->requestFaceLabels();
    mesh->setFaceLabel(1, 5);
    return mesh;
}

struct ParsedBlock
{
    uint32_t type;
    std::string name;
    uint32_t compression;
    uint64_t rawLength, storedLength;
    // Where the payload starts, counted from the beginning of the file. The fixed fields lie
    // directly before it: stored length at -8, raw length at -16, compression at -20.
    size_t storedOffset;
};

/// Reads the block headers of a file (the test knows the layout).
std::vector<ParsedBlock> parseBlocks(const std::vector<uint8_t>& bytes)
{
    // Expects bytes from a successful save, since each read is dereferenced at once. With a name
    // of n bytes and meta data of m bytes, the first payload starts at 16 + 4 + 4 + n + 4 + m + 4
    // + 8 + 8 = 48 + n + m.
    IO::ByteReader in{ByteBufferView(bytes)};
    // Passes the 8 bytes of magic and the 4 of version, to reach the block count at offset 12.
    in.skip(12);
    const uint32_t n = *in.read<uint32_t>();
    std::vector<ParsedBlock> blocks;
    for (uint32_t i = 0; i < n; ++i)
    {
        ParsedBlock b{};
        b.type = *in.read<uint32_t>();
        in.readString(b.name);
        // The meta data is preceded by its length, so it can be passed over without being
        // understood.
        in.skip(*in.read<uint32_t>());
        b.compression = *in.read<uint32_t>();
        b.rawLength = *in.read<uint64_t>();
        b.storedLength = *in.read<uint64_t>();
        b.storedOffset = in.position();
        in.skip(static_cast<size_t>(b.storedLength));
        blocks.push_back(b);
    }
    EXPECT_FALSE(in.failed());
    return blocks;
}

struct QuietLogAndLevel
{
    // Read by the member initializer, before the constructor body runs. The destructor puts this
    // level back but switches console output on whatever it was before.
    int saved = Log::g_globalLevel.load();
    QuietLogAndLevel() { Log::setConsoleOutput(false); }
    ~QuietLogAndLevel()
    {
        Log::setConsoleOutput(true);
        Log::g_globalLevel = saved;
    }
};

} // namespace

TEST(RavelithFile, RoundTripsCloudsMeshesPluginDataNamesAndComponents)
{
    PluginGuard plugin;
    ComponentRegistration registration;
    auto cloud = makeCloud();
    cloud->components().add(std::make_unique<TagComponent>());
    DataSourceComponent::DataSourceInfo source;
    source.filename = "/data/a b.nii";
    source.ioAlgorithm = "IO.NiftiIo";
    source.ioAlgorithmConfig.setParam("compress", true);
    source.summary = "first";
    cloud->components().add(std::make_unique<DataSourceComponent>(std::vector{source}));
    auto mesh = makeMesh();
    TextData text;
    text.setName("notes");
    // The explicit length keeps the zero byte inside: 6 + 1 + 4 = 11 characters. Without it the
    // string would end at "binary".
    text.text = std::string("binary\0text", 11);

    std::vector<uint8_t> bytes;
    Progress progress;
    RavelithFile writer(bytes, &progress);
    // The null entry is skipped rather than failing the save, so four list entries give three
    // blocks.
    ASSERT_TRUE(writer.save(DataList{cloud.get(), nullptr, mesh.get(), &text}));

    auto loaded = RavelithFile::load(ByteBufferView(bytes));
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 3u);

    auto* c = dynamic_cast<PointCloud*>((*loaded)[0]);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name(), "cloud");
    EXPECT_EQ(c->points(), cloud->points());
    EXPECT_EQ(c->labels(), cloud->labels());
    EXPECT_EQ(c->colors(), cloud->colors());
    EXPECT_TRUE(c->normals().empty());
    EXPECT_EQ(c->modality(), Data::CT);
    // Compared without a tolerance: the doubles must come back exactly.
    EXPECT_EQ(c->matrixToWorld(), cloud->matrixToWorld());
    ASSERT_EQ(c->components().size(), 2u);
    EXPECT_TRUE(c->components().get<TagComponent>());
    auto* restoredSource = c->components().get<DataSourceComponent>();
    ASSERT_TRUE(restoredSource);
    EXPECT_TRUE(*restoredSource == *cloud->components().get<DataSourceComponent>());

    auto* m = dynamic_cast<Mesh*>((*loaded)[1]);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->numberOfVertices(), 4);
    ASSERT_EQ(m->numberOfFaces(), 2);
    EXPECT_EQ(m->faceVertices(1), (Mesh::Face{0, 2, 3}));
    ASSERT_TRUE(m->hasFaceLabels());
    EXPECT_FALSE(m->hasVertexLabels());
    EXPECT_EQ(m->faceLabel(1), 5);

    auto* t = dynamic_cast<TextData*>((*loaded)[2]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text, text.text);
    EXPECT_EQ(t->name(), "notes");
    EXPECT_EQ(plugin.plugin->customLength, 11);

    // Only the block at the index.
    auto second = RavelithFile::load(ByteBufferView(bytes), 1);
    // Index 1 is the mesh although it was third in the saved list, because the index counts blocks
    // and the null entry took none.
    ASSERT_TRUE(second.has_value());
    ASSERT_EQ(second->size(), 1u);
    EXPECT_TRUE(dynamic_cast<Mesh*>((*second)[0]));
    QuietLogAndLevel quiet;
    EXPECT_FALSE(RavelithFile::load(ByteBufferView(bytes), 3).has_value());
}

TEST(RavelithFile, LongBlockMetaDataReadsBackInOrder)
{
    // 40,000 attributes of a block's meta data and of one of its parameters, names repeated there.
    PluginGuard plugin;
    Properties& extra = plugin.plugin->customExtra;
    const Properties::Attributes pairs = addLongAttributeLists(extra, 40000);
    TextData text;
    text.text = "t";
    std::vector<uint8_t> bytes;
    RavelithFile writer(bytes);
    ASSERT_TRUE(writer.save(DataList{&text}));
    ASSERT_TRUE(RavelithFile::load(ByteBufferView(bytes)).has_value());
    // The loaded list was dropped above; what is examined is the copy that the plug-in kept in
    // loadCustomProperties.
    const Properties& read = plugin.plugin->loadedCustom;
    EXPECT_EQ(read.attributes(), extra.attributes());
    EXPECT_EQ(read.paramAttributes("x"), pairs);
    EXPECT_EQ(read.paramOr("length", 0), 1);
}

TEST(RavelithFile, CompressionOverrideCompressesOnlyThatBlock)
{
    PluginGuard plugin;
    TextData big, other;
    big.setName("big");
    big.text = std::string(100000, 'a');
    other.setName("other");
    other.text = std::string(100000, 'b');

    std::vector<uint8_t> bytes;
    RavelithFile writer(bytes);
    // The key is the object's name, which is also the name stored in its block.
    writer.setCompressionOverride({{"big", RavelithFile::Zstd}});
    ASSERT_TRUE(writer.save(DataList{&big, &other}));
    // Empty because no file-wide mode was set; the override travels separately.
    EXPECT_FALSE(plugin.plugin->seenSettings.compression.has_value());
    EXPECT_EQ(plugin.plugin->seenSettings.overrides.size(), 1u);

    auto blocks = parseBlocks(bytes);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].name, "big");
    EXPECT_EQ(blocks[0].compression, 65u);
    // A run of 100,000 equal characters shrinks to almost nothing, while the raw length still
    // gives the size before compression.
    EXPECT_LT(blocks[0].storedLength, 1000u);
    EXPECT_EQ(blocks[0].rawLength, 100000u);
    EXPECT_EQ(blocks[1].compression, 0u);
    EXPECT_EQ(blocks[1].storedLength, 100000u);

    auto loaded = RavelithFile::load(ByteBufferView(bytes));
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ(static_cast<TextData*>((*loaded)[0])->text, big.text);
    EXPECT_EQ(static_cast<TextData*>((*loaded)[1])->text, other.text);

    // A file-wide mode with an override that switches one block off.
    RavelithFile writer2(bytes);
    writer2.setCompression(RavelithFile::Zstd);
    writer2.setCompressionOverride({{"other", RavelithFile::NoCompression}});
    ASSERT_TRUE(writer2.save(DataList{&big, &other}));
    // The second save replaced the contents of the buffer, so parsing starts again at its
    // beginning.
    blocks = parseBlocks(bytes);
    EXPECT_EQ(blocks[0].compression, 65u);
    EXPECT_EQ(blocks[1].compression, 0u);
    ASSERT_EQ(plugin.plugin->seenSettings.compression, RavelithFile::Zstd);
}

TEST(RavelithFile, SaveFailuresLeaveTheTargetUntouched)
{
    QuietLogAndLevel quiet;
    Log::CaptureSink sink;
    // Recognizable contents, which show whether a failed save wrote to its target.
    std::vector<uint8_t> bytes{1, 2, 3};
    TextData text;
    text.text = "refuse";
    {
        // Scoped so that the plug-in is gone for the second half, where the same object fails for
        // lack of anyone to store it.
        PluginGuard plugin;
        RavelithFile writer(bytes);
        EXPECT_FALSE(writer.save(DataList{&text}));
        EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
        // The reason kept is the line logged.
        EXPECT_EQ(writer.saveError().rfind("Could not save '", 0), 0u) << writer.saveError();
        EXPECT_EQ(writer.saveError(), sink.entries().back().text);
    }
    // Without the plug-in nobody can store TextData.
    text.text = "fine";
    RavelithFile writer(bytes);
    EXPECT_FALSE(writer.save(DataList{&text}));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(sink.contains("No file plug-in can save", 4));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the message begins with this text.
    EXPECT_EQ(writer.saveError().rfind("No file plug-in can save '", 0), 0u) << writer.saveError();
    EXPECT_EQ(writer.saveError(), sink.entries().back().text);
}

TEST(RavelithFile, UnknownBlocksAreSkippedAndFailedBlocksFailTheFile)
{
    QuietLogAndLevel quiet;
    Log::CaptureSink sink;
    std::vector<uint8_t> bytes;
    auto cloud = makeCloud();
    TextData text;
    text.text = "fail";
    {
        PluginGuard plugin;
        ASSERT_TRUE(RavelithFile(bytes).save(DataList{&text, cloud.get()}));
        EXPECT_FALSE(RavelithFile::load(ByteBufferView(bytes)).has_value()); // the plug-in refuses the block
        EXPECT_TRUE(sink.contains("Could not load block", 4));
    }
    // The same bytes now load: with the plug-in removed, its block has an unknown type and is
    // passed over, and the cloud after it is still read. Above, the refused block cost the whole
    // file, good cloud included.
    auto loaded = RavelithFile::load(ByteBufferView(bytes));
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_TRUE(dynamic_cast<PointCloud*>((*loaded)[0]));
    EXPECT_TRUE(sink.contains("of unknown type 777000", 3));
}

TEST(RavelithFile, FilesOnDisk)
{
    Filesystem::TemporaryDirectory dir;
    const auto path = dir.path() / "data.vkt";
    auto cloud = makeCloud();
    ASSERT_TRUE(RavelithFile(path).save(DataList{cloud.get()}));
    auto loaded = RavelithFile(path).load();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 1u);
    QuietLogAndLevel quiet;
    EXPECT_FALSE(RavelithFile(dir.path() / "missing.vkt").load().has_value());
    // The folder "no" does not exist, and the save fails instead of creating it.
    EXPECT_FALSE(RavelithFile(dir.path() / "no" / "folder.vkt").save(DataList{cloud.get()}));
}

TEST(RavelithFile, HostileInputsGiveNothing)
{
    QuietLogAndLevel quiet;
    Log::CaptureSink sink;
    auto cloud = makeCloud();
    auto mesh = makeMesh();
    std::vector<uint8_t> good;
    RavelithFile writer(good);
    // Leaves the cloud's block plain and compresses the mesh's, so the damage below reaches both
    // kinds.
    writer.setCompressionOverride({{"mesh", RavelithFile::Zstd}});
    ASSERT_TRUE(writer.save(DataList{cloud.get(), mesh.get()}));
    const auto blocks = parseBlocks(good);

    // Every truncation fails (the header announces two blocks).
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(RavelithFile::load(ByteBufferView(good.data(), n)).has_value()) << n;

    // Overwrites a fresh copy each time, so one kind of damage never mixes with the next. The type
    // of the value sets how many bytes change: a uint32_t at offset 8 replaces bytes 8 to 11.
    auto patched = [&](size_t offset, auto value) {
        auto bytes = good;
        std::memcpy(bytes.data() + offset, &value, sizeof(value));
        return RavelithFile::load(ByteBufferView(bytes));
    };
    EXPECT_FALSE(patched(0, uint8_t('X')).has_value());                                // magic
    EXPECT_FALSE(patched(8, uint32_t(99)).has_value());                                // version
    EXPECT_FALSE(patched(12, uint32_t(0xffffffff)).has_value());                       // block count
    // Fewer blocks counted than held, or bytes after the last block: the rest would be lost.
    for (uint32_t count = 0; count < blocks.size(); ++count)
        EXPECT_FALSE(patched(12, count).has_value()) << count;
    // One stray byte, and then everything after the 16-byte header once more. The latter gives
    // four well-formed blocks under a count of two.
    for (const std::vector<uint8_t>& extra :
         {std::vector<uint8_t>{0}, std::vector<uint8_t>(good.begin() + 16, good.end())})
    {
        auto bytes = good;
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        EXPECT_FALSE(RavelithFile::load(ByteBufferView(bytes)).has_value()) << extra.size();
    }
    EXPECT_TRUE(sink.contains("bytes after its last block", 4, "IO.RavelithFile"));
    // The first block starts at 16 with its 4-byte type, so its name length is at 20.
    EXPECT_FALSE(patched(16 + 4, uint32_t(0xfffffff0)).has_value());                   // name length
    EXPECT_FALSE(patched(blocks[0].storedOffset - 8, uint64_t(1) << 62).has_value());  // stored length
    EXPECT_FALSE(patched(blocks[1].storedOffset - 16, uint64_t(1) << 40).has_value()); // raw length of zstd
    EXPECT_FALSE(patched(blocks[1].storedOffset - 20, uint32_t(7)).has_value());       // compression mode
    // The point count of the cloud's payload: after version, modality and matrix.
    EXPECT_FALSE(patched(blocks[0].storedOffset + 4 + 4 + 128, uint64_t(1) << 60).has_value());
    // Unlike 2^60, a count of 4 is plausible in itself; it is just one more than the three points
    // the cloud has.
    EXPECT_FALSE(patched(blocks[0].storedOffset + 4 + 4 + 128, uint64_t(4)).has_value());
    // A mesh face pointing outside the vertices (the mesh block is compressed: patch a stored copy instead).
    {
        auto meshOnly = std::vector<uint8_t>();
        ASSERT_TRUE(RavelithFile(meshOnly).save(DataList{mesh.get()}));
        const auto b = parseBlocks(meshOnly);
        // Version 4, modality 4, matrix 128, vertex count 8, four vertices of three doubles 96,
        // face count 8: the first face index lies 248 bytes into the payload.
        const size_t firstFace = b[0].storedOffset + 4 + 4 + 128 + 8 + 4 * 24 + 8;
        // Sets the index to 16, while the mesh has only vertices 0 to 3.
        std::memcpy(meshOnly.data() + firstFace, "\x10\x00\x00\x00", 4);
        EXPECT_FALSE(RavelithFile::load(ByteBufferView(meshOnly)).has_value());
    }
    // A size above the allocation limit is refused before anything is read.
    IO::setMaxAllocationBytes(64);
    EXPECT_FALSE(RavelithFile::load(ByteBufferView(good)).has_value());
    // The limit is global, so it has to be lifted before the loads below; the next line shows that
    // 0 lets the same file through again.
    IO::setMaxAllocationBytes(0);
    ASSERT_TRUE(RavelithFile::load(ByteBufferView(good)).has_value());

    // Random damage never crashes.
    std::mt19937 rng(7);
    // The result is ignored because a changed byte may be harmless, such as one inside a
    // coordinate. The fixed seed gives the same damage on every run, so a crash can be repeated.
    for (int round = 0; round < 300; ++round)
    {
        auto bytes = good;
        for (int k = 0; k < 4; ++k)
            bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        (void)RavelithFile::load(ByteBufferView(bytes));
    }
    std::vector<uint8_t> garbage(500);
    for (auto& b : garbage)
        b = static_cast<uint8_t>(rng());
    EXPECT_FALSE(RavelithFile::load(ByteBufferView(garbage)).has_value());
    EXPECT_TRUE(sink.contains("wrong magic", 4, "IO.RavelithFile"));
}

TEST(RavelithFile, CancelledProgressStopsLoading)
{
    QuietLogAndLevel quiet;
    auto cloud = makeCloud();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(RavelithFile(bytes).save(DataList{cloud.get()}));
    Progress progress;
    progress.cancel();
    // The file itself is good, so the missing result comes from the progress having been cancelled
    // before the load began.
    EXPECT_FALSE(RavelithFile::load(ByteBufferView(bytes), -1, &progress).has_value());
}
