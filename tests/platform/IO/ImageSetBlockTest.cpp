/*
 * Saves image sets into the Ravelith file format and loads them back, in memory and through the
 * algorithm registry, and compares everything a set carries: pixels, matrices, modality,
 * components, properties, timestamps and focus. Further tests overwrite single fields or cut the
 * bytes short and expect the load to fail. Those rely on byte offsets worked out by walking the
 * block layout, so a change of that layout has to be followed here too.
 */
#include "ImageTestUtils.h"

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/IO/BinaryStream.h>
#include <Ravelith/IO/Limits.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFileIoAlgorithm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace Ravelith;
using namespace TestImages;

namespace {

/// Stands for the library's target tag: no state, registered by id.
class TargetTagLike : public DataComponent<TargetTagLike>
{
public:
    std::string id() const override { return "TargetTagLike"; }
};

// Keeps the component type registered for the lifetime of the object. The destructor also runs
// when an assertion leaves the test early, so later tests do not find the type. The id it removes
// must equal what TargetTagLike::id() returns.
struct TagRegistration
{
    TagRegistration() { DataComponentFactory::get().registerComponent<TargetTagLike>(); }
    ~TagRegistration() { DataComponentFactory::get().unregisterComponent("TargetTagLike"); }
};

/// Offset of the payload of the only block of a file.
size_t payloadOffset(const std::vector<uint8_t>& bytes)
{
    // Reads through the variable-length parts instead of assuming an offset, because the name and
    // the block after it differ in size. Needs bytes from a successful save: the lengths read are
    // used without a check.
    IO::ByteReader in{ByteBufferView(bytes)};
    in.skip(16 + 4);
    std::string name;
    in.readString(name);
    // Reads a four-byte length and then skips that many bytes; a length of 10 moves the position
    // by 14 in all.
    in.skip(*in.read<uint32_t>());
    in.skip(4 + 8 + 8);
    return in.position();
}

} // namespace

TEST(ImageSetBlock, TwoFramesWithTargetTagAndLabelModalityRoundTrip)
{
    TagRegistration registration;
    ImageDescriptor d(PixelTypes::UBYTE, 7, 5, 3, 1);
    d.setSpacing(Eigen::Vector3d(0.5, 0.25, 2.0));
    auto set = makeSet(d, 2, rotated(0.4, {1, 1, 0}, {3, -4, 5}));
    // Gives the second frame a placement of its own, so a loader that applied one matrix to all
    // frames would be noticed.
    set->setMatrixToWorld(1, rotated(-0.2, {0, 0, 1}, {1, 2, 3}));
    set->setName("label");
    set->setModality(Data::LABEL);
    set->components().add(std::make_unique<TargetTagLike>());
    set->properties().setParam("topDown", true);
    set->setTimestamp(0, 1.5);
    set->setTimestamp(1, 2.5);
    // The focus is moved to the second frame and checked as 1 after loading.
    set->setFocus(1);

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(RavelithFile(bytes).save(DataList{set.get()}));
    auto loaded = RavelithFile::load(ByteBufferView(bytes));
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 1u);
    auto* back = dynamic_cast<SharedImageSet*>((*loaded)[0]);
    ASSERT_TRUE(back);
    expectSameImages(*set, *back);
    EXPECT_EQ(back->name(), "label");
    EXPECT_EQ(back->modality(), Data::LABEL);
    EXPECT_EQ(back->get(1)->modality(), Data::LABEL);
    EXPECT_EQ(back->kind(), Data::VOLUME);
    ASSERT_EQ(back->components().size(), 1u);
    EXPECT_TRUE(back->components().get<TargetTagLike>());
    EXPECT_TRUE(back->properties().paramOr("topDown", false));
    EXPECT_DOUBLE_EQ(back->timestamp(1), 2.5);
    EXPECT_EQ(back->focus(), 1);
}

TEST(ImageSetBlock, KeepsEveryFramesMatrixBitForBitThroughRepeatedRoundTrips)
{
    // Oblique placements of flipped axes and of voxel sizes that do not divide evenly, as resampling gives them: the
    // inverse of their inverse differs from them in the last bits, which a file that stored it would pass on and
    // every further round trip would move again. The set's own matrix, which an empty set keeps, likewise.
    std::vector<Eigen::Matrix4d> matrices;
    for (const double angle : {0.3, 1.1, 2.9})
    {
        Eigen::Matrix4d m = rotated(angle, {1, 2, 3}, {-10.514167952460127, 19.969675436809467, 31.375});
        m.col(1) *= -1;
        m.col(0) *= 0.6818181831386148;
        m.col(2) *= 1.1428571701179373;
        matrices.push_back(m);
    }
    // Compares exactly, without tolerance, since a difference in the last bit is what matters
    // here.
    const auto drifts = [](const Eigen::Matrix4d& m) { return m.inverse().inverse() != m; };
    ASSERT_TRUE(std::any_of(matrices.begin(), matrices.end(), drifts))
        << "no matrix whose inverse of its inverse differs from it: the loss did not arise";

    ImageDescriptor d(PixelTypes::FLOAT, 3, 2, 2, 1);
    auto set = makeSet(d, static_cast<int>(matrices.size()));
    for (size_t i = 0; i < matrices.size(); ++i)
        set->get(static_cast<int>(i))->setMatrixToWorld(matrices[i]);
    SharedImageSet empty("empty");
    // The qualified call runs Data's own setter, whatever SharedImageSet defines under that name.
    empty.Data::setMatrixToWorld(matrices[0]);
    DataList current{set.get(), &empty};
    // Owns the sets that the raw pointers in current refer to from the second trip on, so it has
    // to live outside the loop.
    std::optional<OwningDataList> kept;
    for (int trip = 1; trip <= 3; ++trip)
    {
        SCOPED_TRACE(trip);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(RavelithFile(bytes).save(current));
        auto loaded = RavelithFile::load(ByteBufferView(bytes));
        ASSERT_TRUE(loaded.has_value());
        ASSERT_EQ(loaded->size(), 2u);
        auto* back = dynamic_cast<SharedImageSet*>((*loaded)[0]);
        auto* backEmpty = dynamic_cast<SharedImageSet*>((*loaded)[1]);
        ASSERT_TRUE(back && backEmpty);
        ASSERT_EQ(back->size(), static_cast<int>(matrices.size()));
        // Compares with the original matrices and not with those of the previous trip, so small
        // errors cannot add up unseen.
        for (size_t i = 0; i < matrices.size(); ++i)
            EXPECT_EQ(back->get(static_cast<int>(i))->matrixToWorld(), matrices[i]) << "frame " << i;
        EXPECT_TRUE(backEmpty->empty());
        EXPECT_EQ(backEmpty->matrixToWorld(), matrices[0]);
        // Must come before the assignment to kept, which destroys the sets of the previous trip;
        // by then current already points to the new ones.
        current = DataList{back, backEmpty};
        kept = std::move(loaded);
    }
}

TEST(ImageSetBlock, EveryPixelTypeChannelsShiftScaleAndHalfFloats)
{
    std::vector<PixelType> types = allTypes;
    types.push_back(PixelTypes::HFLOAT);
    for (PixelType type : types)
    {
        SCOPED_TRACE(pixelTypeString(type));
        ImageDescriptor d(type, 4, 3, 1, 3);
        d.setShiftScale(-12.5, 0.25);
        // The false marks the spacing as not metric, which is checked after loading.
        d.setSpacing(Eigen::Vector3d(1.5, 1.5, 1), false);
        auto set = makeSet(d, 1);
        std::vector<uint8_t> bytes;
        RavelithFile writer(bytes);
        writer.setCompression(RavelithFile::Zstd);
        ASSERT_TRUE(writer.save(DataList{set.get()}));
        auto loaded = RavelithFile::load(ByteBufferView(bytes));
        ASSERT_TRUE(loaded.has_value());
        auto* back = dynamic_cast<SharedImageSet*>((*loaded)[0]);
        ASSERT_TRUE(back);
        expectSameImages(*set, *back);
        EXPECT_FALSE(back->get(0)->descriptor().isMetric());
    }
    // An empty set keeps its own placement.
    SharedImageSet empty("empty");
    empty.setMatrixToWorld(rotated(1, {0, 1, 0}, {0, 0, 9}));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(RavelithFile(bytes).save(DataList{&empty}));
    auto loaded = RavelithFile::load(ByteBufferView(bytes));
    ASSERT_TRUE(loaded.has_value());
    auto* back = dynamic_cast<SharedImageSet*>((*loaded)[0]);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
    EXPECT_EQ(back->matrixToWorld(), empty.matrixToWorld());
}

TEST(ImageSetBlock, HostileFramesAreRefused)
{
    QuietLog quiet;
    auto set = makeSet(ImageDescriptor(PixelTypes::SHORT, 4, 4, 2, 1), 1);
    std::vector<uint8_t> good;
    ASSERT_TRUE(RavelithFile(good).save(DataList{set.get()}));
    const size_t payload = payloadOffset(good);
    // Frame fields follow version, modality, matrix, two property blocks, the timestamp flag and the count.
    IO::ByteReader in{ByteBufferView(good.data() + payload, good.size() - payload)};
    // The 128 bytes are the matrix, 16 doubles of 8 bytes. Each property block then starts with
    // its own length, and the last skip covers the one-byte flag and the four-byte count, so the
    // count lies at frame - 4.
    in.skip(4 + 4 + 128);
    in.skip(*in.read<uint32_t>());
    in.skip(*in.read<uint32_t>());
    in.skip(1 + 4);
    const size_t frame = payload + in.position();

    // Works on a copy, so good stays intact between calls. The type of value decides how many
    // bytes are overwritten, which is why the callers spell out int32_t or uint32_t.
    auto patched = [&](size_t offset, auto value) {
        auto bytes = good;
        std::memcpy(bytes.data() + offset, &value, sizeof(value));
        return RavelithFile::load(ByteBufferView(bytes));
    };
    // Writes the value that is already there. If the offset were wrong, the refusals below could
    // come from damage to some other field.
    ASSERT_TRUE(patched(frame, int32_t(PixelTypes::SHORT)).has_value()); // the offset is right
    EXPECT_FALSE(patched(frame, int32_t(1234)).has_value());             // pixel type
    EXPECT_FALSE(patched(frame + 4, int32_t(1 << 30)).has_value());      // width
    EXPECT_FALSE(patched(frame + 4, int32_t(-4)).has_value());           // negative width
    EXPECT_FALSE(patched(frame + 16, int32_t(0x7fffffff)).has_value());  // channels
    EXPECT_FALSE(patched(frame - 4, uint32_t(1u << 31)).has_value());    // frame count
    EXPECT_FALSE(patched(frame - 4, uint32_t(2)).has_value());           // one frame more than there is
    // Every truncation of the payload fails.
    for (size_t n = payload; n < good.size(); n += 7)
        EXPECT_FALSE(RavelithFile::load(ByteBufferView(good.data(), n)).has_value());
}

TEST(RavelithFileIo, SavesAndLoadsThroughTheRegistry)
{
    QuietLog quiet;
    Filesystem::TemporaryDirectory dir;
    const std::string path = (dir.path() / "set.vkt").string();
    auto set = makeSet(ImageDescriptor(PixelTypes::FLOAT, 8, 8, 8, 2), 1);
    set->setName("volume");

    auto saver = FactoryRegistry::get().instantiateIoAlgorithm("IO.RavelithFileIo", DataList{set.get()});
    ASSERT_TRUE(saver);
    EXPECT_EQ(saver->factoryInfo().name, "Ravelith File");
    saver->setLocation(path);
    Properties props;
    props.setParam("compression", 65);
    saver->configure(&props);
    saver->compute();
    EXPECT_EQ(saver->status(), 0);
    // The right side is the raw pixel size, 512 voxels with 2 channels of 4 bytes, so 4096 bytes;
    // the whole file, headers included, has to be smaller.
    EXPECT_LT(Filesystem::File(path).size(), 8 * 8 * 8 * 2 * 4); // random floats compress a little

    const auto found = FactoryRegistry::get().compatibleIoDescriptors(Filesystem::Path(path));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "IO.RavelithFileIo");
    // The loader is created from the id found by path, with an empty list because it has nothing
    // to save.
    auto loader = FactoryRegistry::get().instantiateIoAlgorithm(found[0].id, DataList());
    ASSERT_TRUE(loader);
    loader->setLocation(path);
    loader->compute();
    EXPECT_EQ(loader->status(), 0);
    OwningDataList out = loader->takeOutput();
    ASSERT_EQ(out.size(), 1u);
    auto* back = dynamic_cast<SharedImageSet*>(out[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), "volume");
    expectSameImages(*set, *back);

    // Reuses the loader after a success: the status has to change to 1, and no output of the
    // earlier run may turn up again.
    loader->setLocation((dir.path() / "missing.vkt").string());
    loader->compute();
    EXPECT_EQ(loader->status(), 1);
    EXPECT_TRUE(loader->takeOutput().empty());

    // Unlike 65 above, this value makes the same saver end with status 1, although its data and
    // location are unchanged.
    props.setParam("compression", 3);
    saver->configure(&props);
    saver->compute();
    EXPECT_EQ(saver->status(), 1);
}
