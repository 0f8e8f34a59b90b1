/*
 * Tests the container plugins for keypoint, bounding box and tensor sets, both directly on string
 * streams and through RavelithFile. The direct tests save to a string or build bytes with
 * lengthPrefix and payload, hand them to loadInto, then look at the target set and the log. The
 * container tests write a file to memory and read it back with roundTrip, or patch its bytes with
 * payloadOffset and withPayloadGrown, which depend on the block layout. Where the log of a single
 * load matters among several, the shared log is cleared first.
 */
#include "IoTestUtils.h"

#include "../data/TestImages.h"

#include <RavelithML/data/TensorSet.h>
#include <RavelithML/io/Open.h>

#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/IO/BinaryStream.h>

#include <csignal>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::Testing;

namespace {

constexpr const char* kpCategory = "ML.KeypointSetRavelithFilePlugin";
constexpr const char* boxCategory = "ML.BoundingBoxSetRavelithFilePlugin";

// Four bytes, lowest first, whatever the byte order of the machine. The value goes through
// uint32_t so that a negative length has a defined bit pattern: 40 gives 28 00 00 00 and -1 gives
// ff ff ff ff.
std::string lengthPrefix(int32_t n)
{
    const auto u = static_cast<uint32_t>(n);
    return std::string{char(u & 0xff), char((u >> 8) & 0xff), char((u >> 16) & 0xff), char((u >> 24) & 0xff)};
}

std::string payload(const std::string& text)
{
    return lengthPrefix(static_cast<int32_t>(text.size())) + text;
}

// The stream ends with the bytes, so a length that announces more meets the end of the stream. The
// set may have been changed even when the result is false.
template <typename Plugin, typename Set>
bool loadInto(Plugin& plugin, Set& set, const std::string& bytes)
{
    std::istringstream in(bytes);
    return plugin.load(0, &set, in, nullptr);
}

/// Writes the objects into a container file in memory and reads it back.
OwningDataList roundTrip(const DataList& data)
{
    std::vector<uint8_t> bytes;
    RavelithFile file(bytes);
    // EXPECT lets the function go on after a failure; ASSERT cannot be used where a value is
    // returned. A failed load gives an empty list, so callers check the size before they index it.
    EXPECT_TRUE(file.save(data));
    auto loaded = RavelithFile::load(ByteBufferView(bytes));
    EXPECT_TRUE(loaded);
    return loaded ? std::move(*loaded) : OwningDataList();
}

/// Where the payload of the file's first block starts, and where its two 64-bit lengths lie (right before it).
size_t payloadOffset(const std::vector<uint8_t>& file)
{
    // Skips 16 + 4 bytes, two fields that each start with their own 32-bit length, then 4 bytes
    // and the two 64-bit lengths. With fields of 5 and 1 bytes the payload starts at 20 + 9 + 5 +
    // 20 = 54. The file has to be complete, since the results of the reads are dereferenced
    // directly.
    IO::ByteReader in{ByteBufferView(file)};
    in.skip(16 + 4);
    in.skip(*in.read<uint32_t>());
    in.skip(*in.read<uint32_t>());
    in.skip(4 + 8 + 8);
    return in.position();
}

/// The file of one uncompressed block, with the bytes added at the end of the block's payload (which ends the file).
std::vector<uint8_t> withPayloadGrown(std::vector<uint8_t> file, const std::vector<uint8_t>& extra)
{
    // Both lengths get the same value because the block is uncompressed. For a payload of 100
    // bytes and 28 extra ones, 128 is written twice. The size is taken before the insert, and the
    // file is a by-value copy, so the caller can grow the same bytes again.
    const size_t lengths = payloadOffset(file) - 16;
    const uint64_t grown = file.size() - payloadOffset(file) + extra.size();
    std::memcpy(file.data() + lengths, &grown, 8);
    std::memcpy(file.data() + lengths + 8, &grown, 8);
    file.insert(file.end(), extra.begin(), extra.end());
    return file;
}

class ContainerPlugins : public IoTest
{
protected:
    RegisteredIo io;
    KeypointSetRavelithFilePlugin keypoints;
    BoundingBoxSetRavelithFilePlugin boxes;
    TensorSetRavelithFilePlugin tensors;
};

} // namespace

TEST_F(ContainerPlugins, BlockTypes)
{
    for (uint32_t type : {662607u, 662612u, 662617u})
        EXPECT_TRUE(dynamic_cast<KeypointSet*>(keypoints.loadInstance(type, 0).get())) << type;
    for (uint32_t type : {667428u, 667438u})
        EXPECT_TRUE(dynamic_cast<BoundingBoxSet*>(boxes.loadInstance(type, 0).get())) << type;
    EXPECT_TRUE(dynamic_cast<TensorSet*>(tensors.loadInstance(345244, 0).get()));
    // The neighbours just outside the accepted numbers are refused, and so is a number of the
    // other plugin: 667428 is a bounding box type, 662607 a keypoint type.
    for (uint32_t type : {662606u, 662618u, 0u, 667428u})
        EXPECT_FALSE(keypoints.loadInstance(type, 0)) << type;
    for (uint32_t type : {667427u, 667439u, 662607u})
        EXPECT_FALSE(boxes.loadInstance(type, 0)) << type;
    EXPECT_FALSE(tensors.loadInstance(345245, 0));
    EXPECT_EQ(dynamic_cast<KeypointSet&>(*keypoints.loadInstance(662607, 0)).size(), 0);

    const KeypointSet kp;
    const BoundingBoxSet box;
    const TensorSet tensorSet;
    EXPECT_EQ(keypoints.saveType(&kp), 662607u);
    EXPECT_EQ(boxes.saveType(&box), 667428u);
    EXPECT_EQ(tensors.saveType(&tensorSet), 345244u);
    EXPECT_EQ(keypoints.saveType(&box), 0u);
    EXPECT_EQ(boxes.saveType(&kp), 0u);
    EXPECT_EQ(tensors.saveType(&kp), 0u);
    EXPECT_EQ(keypoints.saveType(nullptr), 0u);
    EXPECT_EQ(boxes.saveType(nullptr), 0u);
    EXPECT_EQ(tensors.saveType(nullptr), 0u);
}

TEST_F(ContainerPlugins, PayloadIsTheLengthAndTheJsonText)
{
    const KeypointSet one(KeypointSet::Table{{{V(1, 2, 3)}}});
    std::ostringstream out;
    ASSERT_TRUE(keypoints.save(&one, out, nullptr));
    EXPECT_EQ(out.str(), payload(R"({"frames":1,"landmarks":[{"coordinates":{"worldSpace":[1.0,2.0,3.0]},)"
                                 R"("frame":0,"type":0}],"mapping":{"0":1}})"));

    // The target starts with two frames and other coordinates, so the comparison fails if load
    // appends to the old contents or keeps some of them.
    KeypointSet target(KeypointSet::Table{{{V(9, 9, 9)}}, {}});
    ASSERT_TRUE(loadInto(keypoints, target, out.str()));
    EXPECT_TRUE(target.isEqual(one));

    // Sets without frames are saved and load again as sets without frames.
    std::ostringstream empty;
    const BoundingBoxSet noBoxes;
    ASSERT_TRUE(boxes.save(&noBoxes, empty, nullptr));
    EXPECT_EQ(empty.str(), payload(R"({"boundingboxes":null,"frames":0,"mapping":{}})"));
    BoundingBoxSet emptyTarget = sampleBoxes();
    EXPECT_TRUE(loadInto(boxes, emptyTarget, empty.str()));
    EXPECT_EQ(emptyTarget.size(), 0);

    // Through container files, next to each other; names and contents survive.
    KeypointSet kp = sampleKeypoints();
    kp.setName("points");
    KeypointSet none;
    BoundingBoxSet box = sampleBoxes();
    OwningDataList loaded = roundTrip({&kp, &none, &box});
    ASSERT_EQ(loaded.size(), 3u);
    auto* kpBack = dynamic_cast<KeypointSet*>(loaded[0]);
    ASSERT_TRUE(kpBack);
    EXPECT_EQ(kpBack->name(), "points");
    // The outer level of the table is the frame, then the channel, then its points: two frames of
    // three channels here, whose empty channels must keep their places.
    EXPECT_TRUE(kpBack->isEqual(KeypointSet(KeypointSet::Table{{{V(1, 2, 3), V(4, 5, 6)}, {}, {V(7, 8, 9)}},
                                                               {{V(0, 0, 1)}, {}, {}}})));
    ASSERT_TRUE(dynamic_cast<KeypointSet*>(loaded[1]));
    EXPECT_EQ(dynamic_cast<KeypointSet*>(loaded[1])->size(), 0);
    ASSERT_TRUE(dynamic_cast<BoundingBoxSet*>(loaded[2]));
    EXPECT_TRUE(dynamic_cast<BoundingBoxSet*>(loaded[2])->isApprox(BoundingBoxSet(
        BoundingBoxSet::Table{{{Box{V(5, 5, 2), V(10, 10, 4)}}, {}}, {{}, {Box{V(1, 1, 1), V(2, 2, 2)}}}})));
}

TEST_F(ContainerPlugins, DamagedPayloadsAreRefused)
{
    const std::string valid = R"({"frames":1,"landmarks":[],"mapping":{}})";
    struct Case
    {
        std::string name;
        std::string bytes;
        bool message; ///< the plug-in's own failure message is logged
    };
    // The text in valid has 40 bytes, so the short payload announces 41, and 1 << 30 announces a
    // gigabyte that is not there. A length of zero and a correctly framed but unfinished JSON text
    // also fail, yet without the plugin's own message, which is why the flag exists.
    const std::vector<Case> cases = {
        {"no length", "", true},
        {"cut length", std::string("\x05\x00", 2), true},
        {"zero length", lengthPrefix(0), false},
        {"negative length", lengthPrefix(-1) + valid, true},
        {"length above the block", lengthPrefix(1 << 30) + valid, true},
        {"short payload", lengthPrefix(static_cast<int32_t>(valid.size()) + 1) + valid, true},
        {"not json", payload("{\"frames\":"), false},
    };
    for (const auto& c : cases)
    {
        log.clear();
        KeypointSet kp;
        BoundingBoxSet box;
        EXPECT_FALSE(loadInto(keypoints, kp, c.bytes)) << c.name;
        EXPECT_FALSE(loadInto(boxes, box, c.bytes)) << c.name;
        EXPECT_EQ(kp.size(), 0) << c.name;
        EXPECT_EQ(log.contains("Error while loading a keypoint set", Log::Error, kpCategory), c.message) << c.name;
        EXPECT_EQ(log.contains("Error while loading a bounding box set", Log::Error, boxCategory), c.message) << c.name;
    }

    // Random bytes: refused or read, never a crash and never an allocation of what they announce.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i)
    {
        std::string bytes(random() % 64, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        KeypointSet kp;
        BoundingBoxSet box;
        TensorSet tensorSet;
        loadInto(keypoints, kp, bytes);
        loadInto(boxes, box, bytes);
        loadInto(tensors, tensorSet, bytes);
    }
}

TEST_F(ContainerPlugins, FailedWriterFailsTheSave)
{
    // Files may grow to 16 bytes only: the JSON writer cannot finish its text.
    struct sigaction ignore = {}, previous = {};
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored the write fails with an error instead, which the plugins then have to report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved = {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Just the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // back afterwards.
    rlimit limited = saved;
    limited.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &limited);

    const KeypointSet kp = sampleKeypoints();
    const BoundingBoxSet box = sampleBoxes();
    std::ostringstream kpOut, boxOut;
    // The results are kept and checked after the limit and the signal handling are restored,
    // because a failing EXPECT prints output that the 16-byte limit would cut if it goes to a
    // file.
    const bool kpSaved = keypoints.save(&kp, kpOut, nullptr);
    const bool boxSaved = boxes.save(&box, boxOut, nullptr);

    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(kpSaved);
    EXPECT_FALSE(boxSaved);
    EXPECT_TRUE(kpOut.str().empty());
    EXPECT_TRUE(log.contains("Could not save KeypointSet to ", Log::Error, "ML.KeypointSetIoAlgorithm"));
    EXPECT_TRUE(log.contains("Error while saving a point cloud", Log::Error, kpCategory));
    EXPECT_TRUE(log.contains("Error while saving a point cloud", Log::Error, boxCategory));
}

TEST_F(ContainerPlugins, TensorSets)
{
    std::ostringstream empty;
    const TensorSet none;
    ASSERT_TRUE(tensors.save(&none, empty, nullptr));
    EXPECT_EQ(empty.str(), std::string(4, '\0'));
    TensorSet emptyBack;
    EXPECT_TRUE(loadInto(tensors, emptyBack, empty.str()));
    EXPECT_EQ(emptyBack.size(), 0);

    const std::vector<float> floats = {1, 2, 3, 4, 5, 6};
    const std::vector<int64_t> ints = {-1, 0, 1LL << 40, 7};
    TensorSet set({std::make_shared<Tensor>(std::vector<uint64_t>{2, 3}, floats.data()),
                   std::make_shared<Tensor>(std::vector<uint64_t>{4}, ints.data())});
    std::ostringstream out;
    ASSERT_TRUE(tensors.save(&set, out, nullptr));
    TensorSet back;
    ASSERT_TRUE(loadInto(tensors, back, out.str()));
    EXPECT_TRUE(back == set);
    EXPECT_EQ(back.getShared(0)->toFloatVector(), floats);
    EXPECT_EQ(back.getShared(1)->toIntVector(), ints);

    OwningDataList loaded = roundTrip({&set});
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_TRUE(dynamic_cast<TensorSet*>(loaded[0]));
    EXPECT_TRUE(*dynamic_cast<TensorSet*>(loaded[0]) == set);

    // Three announced, two present: the two are kept and the load fails.
    std::string announced = out.str();
    // Changes the lowest byte of the little-endian count from 2 to 3; the other three are already
    // zero. Unlike the counts further down, this one lets the load reach the records.
    announced[0] = 3;
    log.clear();
    TensorSet partial;
    EXPECT_FALSE(loadInto(tensors, partial, announced + std::string(6, '\0')));
    EXPECT_EQ(partial.size(), 2);
    EXPECT_TRUE(loggedIn("Internal Deserialization Error", ""));

    // A count the block cannot hold, and a block too short for the count.
    for (const std::string& bytes :
         {std::string("\xff\xff\xff\xff", 4) + std::string(64, '\0'),
          std::string("\x09\x00\x00\x00", 4) + std::string(64, '\0'), std::string("\x01\x00", 2), std::string()})
    {
        // Nine records in 64 bytes would leave about seven bytes for each, and ff ff ff ff
        // announces over four billion; the last two inputs end before the four count bytes do.
        // Literals with zero bytes need the explicit size, or the string would stop at the first
        // zero.
        log.clear();
        TensorSet refused;
        EXPECT_FALSE(loadInto(tensors, refused, bytes));
        EXPECT_EQ(refused.size(), 0);
        EXPECT_TRUE(loggedIn("Internal Deserialization Error", ""));
        EXPECT_FALSE(log.contains("Failure during deserialization")); // refused before any record is read
    }
}

TEST_F(ContainerPlugins, BlocksAreReadToTheirEnd)
{
    // A block of every kind, its payload grown by bytes that its object does not take: one byte, and a copy of the
    // payload's last 28 bytes (for the tensor set a third whole record behind a count of two). The file is refused,
    // not read in part; so is a tensor set that counts fewer records than it holds.
    const float values[3] = {1, 2, 3};
    // A record of this tensor takes 28 bytes, 12 of them its three floats. Using the tensor twice
    // makes the file end in a record that could stand as a third.
    const auto tensor = std::make_shared<Tensor>(std::vector<uint64_t>{3}, values);
    TensorSet tensorSet({tensor, tensor});
    tensorSet.setName("t");
    KeypointSet kp = sampleKeypoints();
    BoundingBoxSet box = sampleBoxes();
    DataItem item;
    item.set("ct", TestImages::set(2, 3, 2));
    item.set("t", TensorSet({tensor}));
    const auto images = TestImages::set(2, 3, 2);
    PointCloud cloud(std::vector<Eigen::Vector3d>{V(1, 2, 3), V(4, 5, 6)}, 0, 0, "cloud");
    Mesh mesh(std::vector<Eigen::Vector3d>{V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, std::vector<Mesh::Face>{{0, 1, 2}},
              "mesh");
    for (Data* data : std::vector<Data*>{&kp, &box, &tensorSet, &item, images.get(), &cloud, &mesh})
    {
        std::vector<uint8_t> file;
        ASSERT_TRUE(RavelithFile(file).save(DataList{data}));
        // The untouched file has to load, otherwise the refusals below would prove nothing about
        // the added bytes.
        ASSERT_TRUE(RavelithFile::load(ByteBufferView(file)));
        const std::vector<uint8_t> tail(file.end() - 28, file.end());
        for (const std::vector<uint8_t>& extra : {std::vector<uint8_t>{0}, tail})
            EXPECT_FALSE(RavelithFile::load(ByteBufferView(withPayloadGrown(file, extra))))
                << typeid(*data).name() << ", " << extra.size() << " bytes more";
        if (data != &tensorSet)
            continue;
        for (uint32_t count = 0; count < 2; ++count)
        {
            std::vector<uint8_t> fewer = file;
            // The lengths stay as saved while the count drops to 0 or 1, so 56 or 28 bytes of
            // records are left over.
            std::memcpy(fewer.data() + payloadOffset(file), &count, 4);
            EXPECT_FALSE(RavelithFile::load(ByteBufferView(fewer))) << count << " of 2 tensors";
        }
    }
    EXPECT_TRUE(loggedIn("Block 't' holds more data than its object takes", "IO.RavelithFile"));
}
