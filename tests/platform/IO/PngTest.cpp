#include "ImageTestUtils.h"

#include <Ravelith/IO/Compression.h>
#include <Ravelith/IO/ImageIoAlgorithm.h>

#include <gtest/gtest.h>

#include <support/MemoryHeadroom.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace Ravelith;
using namespace TestImages;

namespace {

uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

/// A PNG file assembled chunk by chunk, as another encoder would write it.
class HandPng
{
public:
    HandPng() : m_bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'} {}
    HandPng& chunk(const char* type, const std::vector<uint8_t>& data)
    {
        putBigEndian(m_bytes, static_cast<uint32_t>(data.size()));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        m_bytes.insert(m_bytes.end(), body.begin(), body.end());
        putBigEndian(m_bytes, crc32(body.data(), body.size()));
        return *this;
    }
    HandPng& header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType)
    {
        std::vector<uint8_t> d;
        putBigEndian(d, width);
        putBigEndian(d, height);
        d.insert(d.end(), {depth, colorType, 0, 0, 0});
        return chunk("IHDR", d);
    }
    HandPng& pixels(const std::vector<uint8_t>& filteredRows)
    {
        return chunk("IDAT", IO::Compression::deflate(ByteBufferView(filteredRows)));
    }
    std::vector<uint8_t> end() { return chunk("IEND", {}).m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

/// Where a picture read is placed: its x axis to the patient's right, its y axis to the back, its z axis up.
Eigen::Matrix4d readPlacement()
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 0) = -1;
    return m;
}

} // namespace

TEST(Png, ImagesOfEveryDepthAndChannelCountRoundTrip)
{
    Filesystem::TemporaryDirectory dir;
    for (PixelType type : {PixelTypes::UBYTE, PixelTypes::USHORT})
        for (int channels : {1, 2, 3, 4})
        {
            SCOPED_TRACE(pixelTypeString(type) + " channels " + std::to_string(channels));
            auto set = makeSet(ImageDescriptor(type, 17, 9, 1, channels), 1, readPlacement(),
                               static_cast<unsigned>(channels));
            const auto path = dir.path() / "picture.png";
            ASSERT_TRUE(ImageIoAlgorithm::save(*set, path));
            auto back = ImageIoAlgorithm::load(path);
            ASSERT_TRUE(back);
            expectSameImages(*set, *back);
            EXPECT_EQ(back->name(), "picture");
            EXPECT_TRUE(back->properties().paramOr("topDown", false));
        }
    QuietLog quiet;
    EXPECT_FALSE(ImageIoAlgorithm::encode(*makeSet(ImageDescriptor(PixelTypes::FLOAT, 4, 4, 1, 1), 1)));
    EXPECT_FALSE(ImageIoAlgorithm::encode(*makeSet(ImageDescriptor(PixelTypes::UBYTE, 4, 4, 2, 1), 1)));
    EXPECT_FALSE(ImageIoAlgorithm::encode(*makeSet(ImageDescriptor(PixelTypes::UBYTE, 4, 4, 1, 1), 2)));
}

TEST(Png, ReadsPalettesLowBitDepthsAndTransparencyOfOtherEncoders)
{
    // 3 × 1 palette image with a transparency chunk: becomes RGBA.
    auto palette = HandPng()
                       .header(3, 1, 8, 3)
                       .chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255})
                       .chunk("tRNS", {255, 128})
                       .pixels({0, 2, 1, 0})
                       .end();
    auto set = ImageIoAlgorithm::load(ByteBufferView(palette));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->get(0)->descriptor().channels(), 4);
    const auto* p = static_cast<const uint8_t*>(set->mem(0)->data());
    const std::vector<uint8_t> expected{0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 255};
    EXPECT_EQ(std::vector<uint8_t>(p, p + 12), expected);

    // 1-bit grey, two rows of 10 pixels: expanded to 0 and 255.
    auto bits = HandPng().header(10, 2, 1, 0).pixels({0, 0b10100000, 0b01000000, 0, 0xff, 0xc0}).end();
    set = ImageIoAlgorithm::load(ByteBufferView(bits));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->get(0)->descriptor().dimensions(), Eigen::Vector3i(10, 2, 1));
    const auto* g = static_cast<const uint8_t*>(set->mem(0)->data());
    EXPECT_EQ(g[0], 255);
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(g[2], 255);
    EXPECT_EQ(g[9], 255);
    EXPECT_EQ(g[19], 255);

    // 16-bit grey is big-endian in the file.
    auto deep = HandPng().header(2, 1, 16, 0).pixels({0, 0x12, 0x34, 0xff, 0xfe}).end();
    set = ImageIoAlgorithm::load(ByteBufferView(deep));
    ASSERT_TRUE(set);
    const auto* typed = TypedImage<uint16_t>::cast(set->mem(0));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->value(size_t(0)), 0x1234);
    EXPECT_EQ(typed->value(size_t(1)), 0xfffe);
}

TEST(Png, HostileFilesGiveNothing)
{
    QuietLog quiet;
    auto good = HandPng().header(4, 4, 8, 0).pixels(std::vector<uint8_t>(20, 0)).end();
    ASSERT_TRUE(ImageIoAlgorithm::load(ByteBufferView(good)));
    for (size_t n = 0; n + 12 < good.size(); ++n) // without IEND the pixels are still all there
        EXPECT_FALSE(ImageIoAlgorithm::load(ByteBufferView(good.data(), n))) << n;

    // A huge picture announced by a few bytes is refused before its pixels are allocated.
    auto huge = HandPng().header(60000, 60000, 16, 6).pixels(std::vector<uint8_t>(100, 0)).end();
    EXPECT_FALSE(ImageIoAlgorithm::load(ByteBufferView(huge)));
    auto wide = HandPng().header(0x7fffffff, 1, 8, 0).pixels({0, 0}).end();
    EXPECT_FALSE(ImageIoAlgorithm::load(ByteBufferView(wide)));
    // Damaged check sum, missing image data, garbage after the signature, wrong signature.
    auto damaged = good;
    damaged[30] ^= 0xff;
    EXPECT_FALSE(ImageIoAlgorithm::load(ByteBufferView(damaged)));
    EXPECT_FALSE(ImageIoAlgorithm::load(ByteBufferView(HandPng().header(4, 4, 8, 0).end())));
    std::vector<uint8_t> garbage(good.begin(), good.begin() + 8);
    for (int i = 0; i < 200; ++i)
        garbage.push_back(static_cast<uint8_t>(i * 37));
    EXPECT_FALSE(ImageIoAlgorithm::load(ByteBufferView(garbage)));
    good[1] = 'Q';
    EXPECT_FALSE(ImageIoAlgorithm::load(ByteBufferView(good)));
}

TEST(Png, ChunkAnnouncingGigabytesIsRefusedWithoutAllocatingThem)
{
    // A 2×2 grey picture whose text chunk after tRNS announces 1.6 GB and ends after a few bytes.
    std::vector<uint8_t> file = HandPng().header(2, 2, 8, 0).chunk("tRNS", {0, 7}).end();
    file.resize(file.size() - 12);
    putBigEndian(file, 0x60000000u);
    const char rest[] = "tEXtComment\0hello";
    file.insert(file.end(), rest, rest + sizeof(rest) - 1);
    ASSERT_EQ(file.size(), 68u);

    // In a process of its own that may map at most 512 MB more than it holds.
    TestSupport::expectWithMemoryHeadroom(
        std::size_t(512) << 20,
        [&file] {
            Log::CaptureSink log;
            const bool refused = !ImageIoAlgorithm::load(ByteBufferView(file));
            return refused && log.contains("Cannot read PNG data", Log::Error, "IO.ImageIo");
        },
        true);
}

TEST(Png, OpensThroughTheRegistry)
{
    Filesystem::TemporaryDirectory dir;
    auto set = makeSet(ImageDescriptor(PixelTypes::UBYTE, 5, 5, 1, 3), 1, readPlacement());
    const auto path = dir.path() / "photo.PNG";
    ASSERT_TRUE(ImageIoAlgorithm::save(*set, path));
    RegistryLoad loaded;
    ASSERT_NO_FATAL_FAILURE(loadThroughRegistry(path, "IO.ImageIo", loaded));
    expectSameImages(*set, *dynamic_cast<SharedImageSet*>(loaded.output[0]));
}

TEST(Png, PicturesAreLaidOutFromTheWorld)
{
    // A picture shows the patient's left (+x of the world) on its left and the front (-y) at its top, or in a coronal
    // or sagittal plane the head (+z); a sagittal picture shows the front on its left. The image's pixels are turned
    // and mirrored to get there, however they are stored. A picture read back is placed so that it is written again
    // as it is.
    struct Placement
    {
        const char* name;
        Eigen::Matrix4d imageToWorld;
        int width;
        std::vector<uint8_t> picture; // row after row from the top
    };
    const auto axes = [](const Eigen::Vector3d& x, const Eigen::Vector3d& y) {
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m.block<3, 1>(0, 0) = x;
        m.block<3, 1>(0, 1) = y;
        m.block<3, 1>(0, 2) = x.cross(y);
        return m;
    };
    const Eigen::Vector3d left = Eigen::Vector3d::UnitX(), back = Eigen::Vector3d::UnitY(),
                          head = Eigen::Vector3d::UnitZ();
    Eigen::Matrix4d axial = Eigen::Matrix4d::Identity(), mirrored = axial;
    axial.topLeftCorner<3, 3>().diagonal() << -1, -1, 1; // a slice of a scan stored as ch2.nii.gz is
    mirrored(0, 0) = -1;
    const Placement placements[] = {
        {"the identity: the x axis to the patient's left", Eigen::Matrix4d::Identity(), 3, {3, 2, 1, 6, 5, 4}},
        {"the x axis to the patient's right, the y axis to the front", axial, 3, {4, 5, 6, 1, 2, 3}},
        {"only the x axis mirrored", mirrored, 3, {1, 2, 3, 4, 5, 6}},
        {"as a picture read is placed", readPlacement(), 3, {1, 2, 3, 4, 5, 6}},
        {"the y axis to the front, tilted by 30 degrees",
         rotated(M_PI + M_PI / 6, Eigen::Vector3d::UnitX(), Eigen::Vector3d::Zero()),
         3,
         {6, 5, 4, 3, 2, 1}},
        {"placed elsewhere, the y axis to the back, tilted by 40 degrees",
         rotated(0.7, Eigen::Vector3d(1, 0.3, 0), {5, -7, 2}),
         3,
         {3, 2, 1, 6, 5, 4}},
        // The x axis to the front, the y axis to the left, their other parts only rounding (-1.8e-16).
        {"a quarter turn in the plane",
         rotated(1.5 * M_PI, Eigen::Vector3d::UnitZ(), Eigen::Vector3d::Zero()),
         2,
         {6, 3, 5, 2, 4, 1}},
        {"coronal, the y axis to the feet", axes(left, -head), 3, {3, 2, 1, 6, 5, 4}},
        {"coronal, the x axis to the right, the y axis to the head", axes(-left, head), 3, {4, 5, 6, 1, 2, 3}},
        {"coronal, the x axis to the head, the y axis to the right", axes(head, -left), 2, {3, 6, 2, 5, 1, 4}},
        {"sagittal, the x axis to the front, the y axis to the head", axes(-back, head), 3, {6, 5, 4, 3, 2, 1}},
        {"sagittal, the x axis to the feet, the y axis to the back", axes(-head, back), 2, {1, 4, 2, 5, 3, 6}},
    };
    const std::vector<uint8_t> stored{1, 2, 3, 4, 5, 6};
    for (const auto& placement : placements)
    {
        SCOPED_TRACE(placement.name);
        auto set = makeSet(ImageDescriptor(PixelTypes::UBYTE, 3, 2, 1, 1), 1, placement.imageToWorld);
        std::copy(stored.begin(), stored.end(), static_cast<uint8_t*>(set->mem(0)->data()));
        const auto bytes = ImageIoAlgorithm::encode(*set);
        ASSERT_TRUE(bytes);
        const auto back = ImageIoAlgorithm::load(ByteBufferView(*bytes));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->get(0)->descriptor().dimensions(), Eigen::Vector3i(placement.width, 6 / placement.width, 1));
        const auto* p = static_cast<const uint8_t*>(back->mem(0)->data());
        EXPECT_EQ(std::vector<uint8_t>(p, p + 6), placement.picture);
        EXPECT_EQ(back->matrixToWorld(0), readPlacement());
        EXPECT_EQ(ImageIoAlgorithm::encode(*back), bytes);
    }
}
