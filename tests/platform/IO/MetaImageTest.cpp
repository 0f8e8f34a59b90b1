/*
 * Checks MetaImageIoAlgorithm by saving generated image sets to .mha and .mhd files and loading
 * them back, and by feeding it headers written by hand. Most tests build a set with makeSet, save
 * it, load it and pass both sets to expectSameImages, which compares descriptors, matrices and
 * pixel bytes. Others check that a save or load is refused, often together with the message caught
 * by a Log::CaptureSink. Each test works in its own TemporaryDirectory, so tests share no files;
 * within a test, files are often overwritten from one case to the next. The last test takes the
 * same format through FactoryRegistry instead of the static functions.
 */
#include "ImageTestUtils.h"

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/IO/Compression.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Ravelith;
using namespace TestImages;

namespace {
// Copies by the string's length and not up to a terminator, so NUL bytes inside the text are kept;
// the 11-byte binary header further down relies on that.
std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Replaces the file's content and reports success as a bool. Callers wrap it in ASSERT_TRUE, since
// a load refused because its input was never written would look like a pass.
bool writeFile(const Filesystem::Path& path, const std::vector<uint8_t>& bytes)
{
    return Filesystem::File(path).writeBinary(ByteBufferView(bytes));
}
} // namespace

// Covers the product of pixel types, the two file forms and compression on or off. The header and
// its pixels share one file for mha and are split into two for mhd.
TEST(MetaImage, EveryPixelTypeRoundTripsWithGeometryInAllFileForms)
{
    Filesystem::TemporaryDirectory dir;
    for (PixelType type : allTypes)
        for (const char* ext : {"mha", "mhd"})
            for (bool compress : {false, true})
            {
                SCOPED_TRACE(pixelTypeString(type) + " " + ext + (compress ? " compressed" : ""));
                // Sizes 5, 4, 3 and 2 channels all differ, as do the three spacings, so an
                // exchange of axes or channels can't go unnoticed.
                ImageDescriptor d(type, 5, 4, 3, 2);
                d.setSpacing(Eigen::Vector3d(0.7, 1.1, 2.5));
                // The tilted rotation fills the whole 3x3 part, and the offsets differ in sign and
                // magnitude. The type's code serves as the seed, so pixels differ between types
                // yet repeat from run to run.
                auto set = makeSet(d, 1, rotated(0.7, {1, -2, 0.5}, {-10.25, 3, 1e3}), static_cast<unsigned>(type));
                set->setModality(Data::CT);
                const auto path = dir.path() / (std::string("image.") + ext);
                ASSERT_TRUE(MetaImageIoAlgorithm::save(*set, path, compress));
                auto back = MetaImageIoAlgorithm::load(path);
                ASSERT_TRUE(back);
                // Matrix entries may differ by up to 1e-9 in absolute terms, as they pass through
                // header text; the pixels still have to match byte for byte.
                expectSameImages(*set, *back, 1e-9);
                // The set was given no name here; the loaded one takes the file name without its
                // extension.
                EXPECT_EQ(back->name(), "image");
                EXPECT_EQ(back->modality(), Data::CT);
            }
}

// An mhd header names its data file in a text line, so blanks, control characters, percent signs
// and the word LIST in a file name could be misread there. Names that can be stated must
// round-trip, the rest must be refused on saving, and real patterns and lists must be refused on
// loading.
TEST(MetaImage, ADataFileIsReadFromTheNameItWasWrittenUnderOrTheWriteIsRefusedAndAPatternIsRefused)
{
    QuietLog quiet;
    Filesystem::TemporaryDirectory dir;
    // 4 x 3 x 2 bytes make 24, exactly the size of a decoy, so a raw decoy opened by mistake would
    // pass a size check; only the pixel comparison would tell it from the real data.
    auto set = makeSet(ImageDescriptor(PixelTypes::UBYTE, 4, 3, 2), 1, Eigen::Matrix4d::Identity(), 7);
    // Each name beside a decoy at the name that a header which lost its blanks, or was cut at a line's end, gives.
    const std::vector<uint8_t> decoy(24, 200);
    for (const char* name : {"lead.raw", "lead.zraw", "tab.raw", "tab.zraw", "cr.raw", "cr.zraw", "a"})
        ASSERT_TRUE(writeFile(dir.path() / name, decoy));
    // Several of these resemble patterns or lists without being any: "p 50% 1 2 3.mhd" has a
    // percent sign followed by numbers, and "LIST 2.mhd" starts with the list keyword. They must
    // still be taken as literal names.
    for (const std::string name : {"p50%.mhd", "p 50% 1 2 3.mhd", "p 50% 1.mhd", "LIST 2.mhd", "list 2d.mhd",
                                   " lead.mhd", "\ttab.mhd", "\rcr.mhd", "-dash.mhd", "q'uo\"te.mhd",
                                   "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x99\x82.mhd", "bad\xFF\xFE.mhd", "in\tside\r.mhd"})
        for (bool compress : {false, true})
        {
            SCOPED_TRACE(name + (compress ? " compressed" : " raw"));
            const auto path = dir.path() / name;
            ASSERT_TRUE(MetaImageIoAlgorithm::save(*set, path, compress));
            auto back = MetaImageIoAlgorithm::load(path);
            ASSERT_TRUE(back);
            // Tolerance 0 asks for equal matrices, which an identity matrix can meet because its
            // entries survive the text form exactly.
            expectSameImages(*set, *back, 0);
        }
    // A name that no header line can give is refused, and neither file is written.
    for (const std::string name : {"a\nb.mhd", "a\x02.mhd", "a\\b.mhd"})
    {
        SCOPED_TRACE(name);
        const auto path = dir.path() / name;
        EXPECT_FALSE(MetaImageIoAlgorithm::save(*set, path, false));
        EXPECT_FALSE(std::filesystem::exists(path.string()));
        // Cutting three characters keeps the dot, so "a\nb.mhd" gives "a\nb.raw", the name the
        // pixels would have been stored under.
        EXPECT_FALSE(std::filesystem::exists((dir.path() / (name.substr(0, name.size() - 3) + "raw")).string()));
        // The same stem works as .mha: the pixels follow the header in one file, so no file name
        // has to be stated.
        EXPECT_TRUE(MetaImageIoAlgorithm::save(*set, dir.path() / (name.substr(0, name.size() - 3) + "mha"), false));
    }
    // The numbers after the name make it a pattern of several files, and a list names its files after the header
    // (with the dimension of each, or without): neither is read, nor taken for a file of that name.
    for (const char* name : {"s1.raw", "s2.raw"})
        ASSERT_TRUE(writeFile(dir.path() / name, std::vector<uint8_t>(12, 1)));
    // Separators vary between blank and tab, the count of numbers from one to three, and the list
    // keyword in case and dimension, so recognition can't hang on one spelling.
    for (const std::string value : {"s%d.raw 1 2 1", "s%d.raw 1 2", "s%d.raw\t1", "LIST", "LIST 2D", "list 3d"})
    {
        SCOPED_TRACE(value);
        // A file bearing the whole value as its literal name, with the 24 bytes that 4 x 3 x 2
        // needs, would load if the reader fell back to treating the value as a plain name.
        ASSERT_TRUE(writeFile(dir.path() / value, std::vector<uint8_t>(24, 5)));
        ASSERT_TRUE(Filesystem::File(dir.path() / "several.mhd")
                        .writeText("NDims = 3\nDimSize = 4 3 2\nElementType = MET_UCHAR\nElementDataFile = " + value +
                                   "\ns1.raw\ns2.raw\n"));
        // Created anew for each value, so the count of exactly 1 below belongs to this load alone.
        Log::CaptureSink sink;
        EXPECT_FALSE(MetaImageIoAlgorithm::load(dir.path() / "several.mhd"));
        EXPECT_EQ(sink.count("lists and patterns of data files are not supported", Log::Error, "IO.MetaImageIo"), 1u);
    }
}

// Follows the cases where the stored form differs from the one in memory: the number of dimensions
// depends on thickness and frame count, and half floats change their element type.
TEST(MetaImage, TwoDimensionalImagesFramesAndShiftScale)
{
    Filesystem::TemporaryDirectory dir;
    // A plain 2-D image is written as a 2-D file.
    ImageDescriptor d2(PixelTypes::USHORT, 6, 4, 1, 1);
    // The thickness of 1 matters: with 2.5 instead, the plane is stored as a volume, as the second
    // half of this part shows.
    d2.setSpacing(Eigen::Vector3d(0.5, 0.25, 1));
    // Turning about z with no z offset keeps the image in the xy plane, so two dimensions are
    // enough to state its placement.
    Eigen::Matrix4d inPlane = rotated(0.3, {0, 0, 1}, {4, 5, 0});
    auto flat = makeSet(d2, 1, inPlane);
    const auto path2 = dir.path() / "flat.mha";
    ASSERT_TRUE(MetaImageIoAlgorithm::save(*flat, path2, false));
    const auto text = Filesystem::File(path2).readAll();
    ASSERT_TRUE(text.has_value());
    // The pixels follow in the same file, but the search is for a complete header line, line end
    // included.
    EXPECT_NE(text->find("NDims = 2\n"), std::string::npos);
    auto flatBack = MetaImageIoAlgorithm::load(path2);
    ASSERT_TRUE(flatBack);
    expectSameImages(*flat, *flatBack, 1e-9);
    EXPECT_EQ(flatBack->get(0)->descriptor().dimension(), 2);
    // A 2-D file states no thickness: a plane of another is written as a volume of one slice and keeps it.
    d2.setSpacing(Eigen::Vector3d(0.5, 0.25, 2.5));
    auto thick = makeSet(d2, 1, inPlane);
    ASSERT_TRUE(MetaImageIoAlgorithm::save(*thick, path2, false));
    auto thickBack = MetaImageIoAlgorithm::load(path2);
    ASSERT_TRUE(thickBack);
    expectSameImages(*thick, *thickBack, 1e-9);

    // Frames become a fourth dimension; shift and scale survive.
    ImageDescriptor d3(PixelTypes::SHORT, 3, 3, 2, 1);
    d3.setShiftScale(1024, 0.5);
    // Three frames get the seeds 1, 2 and 3, so frames returned in the wrong order would fail the
    // pixel comparison. They share one matrix, which a single header requires.
    auto frames = makeSet(d3, 3, rotated(1.0, {0, 1, 0}, {0, 0, -7}));
    const auto path4 = dir.path() / "frames.mhd";
    ASSERT_TRUE(MetaImageIoAlgorithm::save(*frames, path4, true));
    auto framesBack = MetaImageIoAlgorithm::load(path4);
    ASSERT_TRUE(framesBack);
    expectSameImages(*frames, *framesBack, 1e-9);

    // Half floats are written as float; the name is that of the memory type.
    auto half = makeSet(ImageDescriptor(PixelTypes::HFLOAT, 3, 2, 1, 1), 1);
    const auto pathHalf = dir.path() / "half.mha";
    ASSERT_TRUE(MetaImageIoAlgorithm::save(*half, pathHalf, false));
    EXPECT_NE(Filesystem::File(pathHalf).readAll()->find("ElementType = MET_FLOAT\n"), std::string::npos);
    auto halfBack = MetaImageIoAlgorithm::load(pathHalf);
    ASSERT_TRUE(halfBack);
    EXPECT_EQ(halfBack->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    // 3 x 2 pixels are compared as 6 floats, 24 bytes, because the image in memory already holds
    // floats before it is saved.
    EXPECT_EQ(std::memcmp(halfBack->mem(0)->data(), half->mem(0)->data(), 6 * sizeof(float)), 0);

    // Frames placed differently cannot share one header.
    QuietLog quiet;
    // Only the last frame is moved, so the check has to cover all frames and not just the first
    // two.
    frames->setMatrixToWorld(2, Eigen::Matrix4d::Identity());
    EXPECT_FALSE(MetaImageIoAlgorithm::save(*frames, path4, false));
}

// Builds the files by hand, so the reader is tested against fixed numbers and not against whatever
// the writer of this library produces.
TEST(MetaImage, ReadsHeadersOfOtherWritersWithTheirConventions)
{
    Filesystem::TemporaryDirectory dir;
    // Axis 0 points along world y, axis 1 along world -x; big-endian shorts 1..8.
    std::string header = "ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nElementSpacing = 2 3 4\n"
                         "Offset = 10 20 30\nTransformMatrix = 0 1 0 -1 0 0 0 0 1\nElementType = MET_SHORT\n"
                         "BinaryDataByteOrderMSB = True\r\nElementDataFile = LOCAL\n";
    auto bytes = bytesOf(header);
    for (int v = 1; v <= 8; ++v)
    {
        // High byte first: the value 1 is stored as 00 01, which would read as 256 if the byte
        // order entry were ignored. That entry's line also ends in a carriage return, which must
        // not become part of its value.
        bytes.push_back(0);
        bytes.push_back(static_cast<uint8_t>(v));
    }
    const auto path = dir.path() / "other.mha";
    ASSERT_TRUE(writeFile(path, bytes));
    auto set = MetaImageIoAlgorithm::load(path);
    ASSERT_TRUE(set);
    const SharedImage& image = *set->get(0);
    // World position is the offset plus index times spacing times axis direction. One step along
    // axis 0 adds 2 * (0, 1, 0), giving (10, 22, 30); one along axis 1 adds 3 * (-1, 0, 0), giving
    // (7, 20, 30); one along axis 2 adds 4 in z.
    EXPECT_TRUE(image.pixelToWorld({0, 0, 0}).isApprox(Eigen::Vector3d(10, 20, 30)));
    EXPECT_TRUE(image.pixelToWorld({1, 0, 0}).isApprox(Eigen::Vector3d(10, 22, 30)));
    EXPECT_TRUE(image.pixelToWorld({0, 1, 0}).isApprox(Eigen::Vector3d(7, 20, 30)));
    EXPECT_TRUE(image.pixelToWorld({0, 0, 1}).isApprox(Eigen::Vector3d(10, 20, 34)));
    const auto* typed = TypedImage<int16_t>::cast(set->mem(0));
    ASSERT_TRUE(typed);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(typed->value(static_cast<size_t>(i)), i + 1);
    // The same big-endian data compressed.
    const std::vector<uint8_t> elements(bytes.end() - 16, bytes.end());
    // ElementDataFile has to remain the last entry, since with LOCAL the pixels begin right after
    // its line. The header is therefore cut there and the compression entry put in before it.
    auto compressed = bytesOf(header.substr(0, header.find("ElementDataFile")) +
                              "CompressedData = True\nElementDataFile = LOCAL\n");
    const auto deflated = IO::Compression::deflate(ByteBufferView(elements));
    compressed.insert(compressed.end(), deflated.begin(), deflated.end());
    ASSERT_TRUE(writeFile(path, compressed));
    auto inflated = MetaImageIoAlgorithm::load(path);
    ASSERT_TRUE(inflated);
    // Both files state the same placement text, so the default tolerance of 0 holds. Byte swapping
    // must come after inflating for the pixels to match.
    expectSameImages(*set, *inflated);

    // A header with its data in a subfolder, found by relative path.
    ASSERT_TRUE(Filesystem::createDirectories(dir.path() / "raw"));
    ASSERT_TRUE(writeFile(dir.path() / "raw" / "my data.bin", std::vector<uint8_t>{9, 8, 7, 6}));
    ASSERT_TRUE(
        Filesystem::File(dir.path() / "sub.mhd")
            .writeText("NDims = 2\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = raw/my data.bin\n"));
    auto sub = MetaImageIoAlgorithm::load(dir.path() / "sub.mhd");
    ASSERT_TRUE(sub);
    // The last of the four bytes is checked, and the blank in "my data.bin" shows that the name
    // runs to the end of the line.
    EXPECT_EQ(static_cast<const uint8_t*>(sub->mem(0)->data())[3], 6);
}

TEST(MetaImage, SeparateDataFilesOfSeveralReadChunksAreReadWhereTheHeaderPutsThem)
{
    Filesystem::TemporaryDirectory dir;
    // Frames of more than a megabyte each: the data file is read in several chunks per frame.
    ImageDescriptor d(PixelTypes::FLOAT, 96, 80, 40, 1);
    auto set = makeSet(d, 3, rotated(0.4, {0, 0, 1}, {1, 2, 3}));
    ASSERT_TRUE(MetaImageIoAlgorithm::save(*set, dir.path() / "big.mhd", false));
    auto back = MetaImageIoAlgorithm::load(dir.path() / "big.mhd");
    ASSERT_TRUE(back);
    expectSameImages(*set, *back, 1e-9);

    const std::string header = *Filesystem::File(dir.path() / "big.mhd").readAll();
    const std::vector<uint8_t> raw = Filesystem::File(dir.path() / "big.raw").readBinary()->bytes();
    // Reversing each group of four bytes turns the stored floats into the opposite byte order. The
    // swapped file must load as the same pixels once the header says MSB.
    std::vector<uint8_t> swapped = raw;
    for (size_t i = 0; i < swapped.size(); i += 4)
        std::reverse(swapped.begin() + std::ptrdiff_t(i), swapped.begin() + std::ptrdiff_t(i) + 4);
    const std::vector<uint8_t> junk(1000, 0x5A);
    // Takes its first argument by value, so the shared junk and raw buffers stay unchanged for
    // later cases.
    auto joined = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case
    {
        const char* what;
        bool msb;
        std::string lines; ///< put before the data file's line
        std::vector<uint8_t> data;
        const char* error; ///< nullptr: loads the same pixels
    };
    // A HeaderSize of 1000 skips exactly the junk, while -1 takes the image from the file's end,
    // which lands on the same byte. In the short case, skipping 1000 of 3,686,400 bytes leaves
    // 3,685,400, too few for the image; 99999999 lies past the end altogether.
    const std::vector<Case> cases{
        {"skipped header bytes", false, "HeaderSize = 1000\n", joined(junk, raw), nullptr},
        {"data at the end", false, "HeaderSize = -1\n", joined(junk, raw), nullptr},
        {"big-endian elements", true, "", swapped, nullptr},
        {"big-endian after skipped bytes", true, "HeaderSize = 1000\n", joined(junk, swapped), nullptr},
        {"one byte short", false, "", std::vector<uint8_t>(raw.begin(), raw.end() - 1),
         "data file size does not fit the image"},
        {"short after the skipped bytes", false, "HeaderSize = 1000\n", raw, "data shorter than the image"},
        {"skipping beyond the data", false, "HeaderSize = 99999999\n", raw, "HeaderSize beyond the data"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string text = header.substr(0, header.find("ElementDataFile"));
        // The text replaced is 30 characters long. If the writer spelled this entry differently,
        // find would return npos and replace would throw, so the case can't run with the wrong
        // byte order unnoticed.
        if (c.msb)
            text.replace(text.find("BinaryDataByteOrderMSB = False"), 30, "BinaryDataByteOrderMSB = True");
        ASSERT_TRUE(writeFile(dir.path() / "case.raw", c.data));
        ASSERT_TRUE(
            Filesystem::File(dir.path() / "case.mhd").writeText(text + c.lines + "ElementDataFile = case.raw\n"));
        QuietLog quiet;
        Log::CaptureSink sink;
        auto loaded = MetaImageIoAlgorithm::load(dir.path() / "case.mhd");
        if (c.error)
        {
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(sink.contains(c.error, -1, "IO.MetaImageIo"));
            continue;
        }
        ASSERT_TRUE(loaded);
        expectSameImages(*set, *loaded, 1e-9);
    }
}

// Takes a table of malformed or contradictory headers, each of which must load as nothing, and
// ends with a well-formed file as the control. One sink gathers the messages of the whole table.
TEST(MetaImage, HostileFilesGiveNothing)
{
    QuietLog quiet;
    Log::CaptureSink sink;
    Filesystem::TemporaryDirectory dir;
    const std::string local = "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
    const std::vector<uint8_t> pixels(64, 1);
    // Holds the full 64 bytes that a 4 x 4 x 4 image needs and really exists, so its size can't be
    // why a load fails. The case files lie one level deeper, in "inner", which puts this file
    // outside their folder.
    ASSERT_TRUE(writeFile(dir.path() / "secret.raw", pixels));
    ASSERT_TRUE(Filesystem::createDirectories(dir.path() / "inner"));

    // An intact stream that inflates to 1000 bytes. One case claims 10000 x 10000 x 1000 pixels
    // for it; another states the matching 10 x 10 x 10 but keeps only half of the stream.
    const auto compressedTiny = IO::Compression::deflate(ByteBufferView(std::vector<uint8_t>(1000, 0)));
    struct Case
    {
        const char* what;
        std::string header;
        std::vector<uint8_t> data;
    };
    // Apart from the fault under test, entries are mostly kept valid, so that fault is what stops
    // the load. The overflowing sizes multiply to about 2^124, beyond 64 bits, where a wrapped
    // product could look small. The degenerate axes repeat (1, 0, 0) for the first two. "1O24"
    // contains a letter O, so only its first character is a number. The garbage header passes its
    // length, 11, because a plain literal would stop at the first NUL.
    const std::vector<Case> cases{
        {"truncated data", local, std::vector<uint8_t>(63, 1)},
        {"absurd sizes",
         "NDims = 3\nDimSize = 100000 100000 100000\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", pixels},
        {"overflowing sizes",
         "NDims = 4\nDimSize = 2147483647 2147483647 2147483647 2147483647\nElementType = MET_DOUBLE\n"
         "ElementNumberOfChannels = 65535\nElementDataFile = LOCAL\n",
         pixels},
        {"negative size", "NDims = 3\nDimSize = 4 -4 4\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", pixels},
        {"missing sizes", "NDims = 3\nDimSize = 4 4\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", pixels},
        {"unknown type", "NDims = 3\nDimSize = 4 4 4\nElementType = MET_FANCY\nElementDataFile = LOCAL\n", pixels},
        {"no data file entry", "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\n", pixels},
        {"data file above the folder",
         "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nElementDataFile = ../secret.raw\n",
         {}},
        {"absolute data file",
         "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nElementDataFile = " +
             (dir.path() / "secret.raw").string() + "\n",
         {}},
        {"compressed bomb claim",
         "NDims = 3\nDimSize = 10000 10000 1000\nElementType = MET_UCHAR\nCompressedData = True\nElementDataFile = LOCAL\n",
         compressedTiny},
        {"damaged compressed data",
         "NDims = 3\nDimSize = 10 10 10\nElementType = MET_UCHAR\nCompressedData = True\nElementDataFile = LOCAL\n",
         std::vector<uint8_t>(compressedTiny.begin(), compressedTiny.begin() + compressedTiny.size() / 2)},
        {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), pixels},
        {"NaN spacing",
         "NDims = 3\nDimSize = 4 4 4\nElementSpacing = nan 1 1\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n",
         pixels},
        {"degenerate axes",
         "NDims = 3\nDimSize = 4 4 4\nTransformMatrix = 1 0 0 1 0 0 0 0 1\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n",
         pixels},
        {"unreadable intensity shift",
         "NDims = 3\nDimSize = 4 4 4\nIntensityShift = 1O24\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n",
         pixels},
        {"unreadable intensity scale",
         "NDims = 3\nDimSize = 4 4 4\nIntensityScale = nan\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n",
         pixels},
        {"intensity scale of 0",
         "NDims = 3\nDimSize = 4 4 4\nIntensityScale = 0\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", pixels},
        // 64 bytes of digits and spaces, which read as bytes would give an image of their character codes.
        {"pixels written as text",
         "NDims = 3\nDimSize = 4 4 4\nBinaryData = False\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n",
         bytesOf(std::string(32, '1') + std::string(32, ' '))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto bytes = bytesOf(c.header);
        bytes.insert(bytes.end(), c.data.begin(), c.data.end());
        const auto path = dir.path() / "inner" / "case.mha";
        ASSERT_TRUE(writeFile(path, bytes));
        EXPECT_FALSE(MetaImageIoAlgorithm::load(path));
    }
    // Null results alone don't tell why a load failed; these two messages confirm the reason for
    // the data file location and for the text pixels.
    EXPECT_TRUE(sink.contains("refusing data file", 4, "IO.MetaImageIo"));
    EXPECT_TRUE(sink.contains("(BinaryData = False) is not supported", 4, "IO.MetaImageIo"));

    // A header whose separate data file is too short.
    ASSERT_TRUE(writeFile(dir.path() / "short.raw", std::vector<uint8_t>(10, 0)));
    ASSERT_TRUE(Filesystem::File(dir.path() / "short.mhd")
                    .writeText("NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nElementDataFile = short.raw\n"));
    EXPECT_FALSE(MetaImageIoAlgorithm::load(dir.path() / "short.mhd"));
    // The good case of the same table loads.
    auto good = bytesOf(local);
    good.insert(good.end(), pixels.begin(), pixels.end());
    ASSERT_TRUE(writeFile(dir.path() / "good.mha", good));
    EXPECT_TRUE(MetaImageIoAlgorithm::load(dir.path() / "good.mha"));
}

TEST(MetaImage, AnImageWhosePlacementOrIntensityMappingTheReaderRefusesOrChangesIsNotWritten)
{
    QuietLog quiet;
    Log::CaptureSink sink;
    Filesystem::TemporaryDirectory dir;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The three matrices all start as identity: nanAxis is copied before its NaN is set in the
    // next statement.
    Eigen::Matrix4d nanAxis = Eigen::Matrix4d::Identity(), nanOffset = nanAxis, flat = nanAxis;
    nanAxis(1, 2) = nan;
    nanOffset(0, 3) = nan;
    // (1, 1, 0) is the sum of the first two axes, so the matrix has determinant 0 although no axis
    // has zero length.
    flat.col(2).head<3>() = Eigen::Vector3d(1, 1, 0); // the third axis in the plane of the first two
    struct Case
    {
        const char* name;
        Eigen::Matrix4d matrix;
        Eigen::Vector3d spacing;
        const char* fault;
    };
    const Case cases[] = {
        {"NaN in the matrix", nanAxis, {1, 1, 1}, "its axes are not finite"},
        {"NaN in the offset", nanOffset, {1, 1, 1}, "its offset is not finite"},
        {"NaN in the spacing", Eigen::Matrix4d::Identity(), {1, nan, 1}, "its spacing is not finite"},
        {"a spacing of 0", Eigen::Matrix4d::Identity(), {1, 0, 1}, "its spacing is not positive"},
        {"axes in one plane", flat, {1, 1, 1}, "its axes lie in one plane"},
    };
    for (const Case& c : cases)
        for (const char* name : {"broken.mha", "broken.mhd"})
        {
            SCOPED_TRACE(std::string(c.name) + ", " + name);
            ImageDescriptor d(PixelTypes::UBYTE, 3, 2, 2, 1);
            d.setSpacing(c.spacing);
            auto set = makeSet(d, 1, c.matrix);
            set->setName("broken");
            // The sink outlives the iterations. Without clearing, the message from the .mha save
            // would satisfy the check for the .mhd save of the same case.
            sink.clear();
            const Filesystem::Path path = dir.path() / name;
            EXPECT_FALSE(MetaImageIoAlgorithm::save(*set, path, false));
            EXPECT_FALSE(Filesystem::File(path).exists());
            // Matters for the .mhd form: the refusal has to come before either of its two files is
            // created.
            EXPECT_FALSE(Filesystem::File(dir.path() / "broken.raw").exists());
            EXPECT_TRUE(sink.contains(
                fmt::format("Cannot save 'broken': the placement of its images cannot be used ({})", c.fault),
                Log::Error, "IO.MetaImageIo"));
        }
    // Nor with an intensity mapping that the reader refuses.
    for (double scale : {nan, 0.0})
    {
        ImageDescriptor d(PixelTypes::UBYTE, 3, 2, 2, 1);
        d.setShiftScale(1, scale);
        auto set = makeSet(d, 1);
        set->setName("broken");
        EXPECT_FALSE(MetaImageIoAlgorithm::save(*set, dir.path() / "broken.mha", false));
        EXPECT_FALSE(Filesystem::File(dir.path() / "broken.mha").exists());
    }
    // One message for each of the two scales, NaN and 0; the table above fails on placement, with
    // different messages.
    EXPECT_EQ(sink.count("map no value", Log::Error, "IO.MetaImageIo"), 2u);
}

// Compares complete log lines, so both the path named and the system's reason have to be right,
// for the header as well as for a raw or compressed data file.
TEST(MetaImage, AFileThatCannotBeReadIsNamedWithTheSystemsReason)
{
    QuietLog quiet;
    Filesystem::TemporaryDirectory dir;
    const std::string header = "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\n";
    ASSERT_TRUE(Filesystem::createDirectories(dir.path() / "folder.raw"));
    ASSERT_TRUE(Filesystem::createDirectories(dir.path() / "folder.mhd"));
    // Each link points to the other by a relative name, resolved in the folder of the link, so
    // opening either one never reaches a file.
    std::filesystem::create_symlink("loopB.raw", (dir.path() / "loopA.raw").string());
    std::filesystem::create_symlink("loopA.raw", (dir.path() / "loopB.raw").string());
    // These are the system's texts for ENOENT, EISDIR and ELOOP as Linux words them. They are
    // matched exactly, so a platform with other wording would fail here.
    const std::string missing = "No such file or directory";
    const std::string folder = "Is a directory";
    const std::string loop = "Too many levels of symbolic links";
    struct Case
    {
        const char* what;
        std::string header; ///< the header file's name
        std::string data;   ///< the data file it names; none when empty
        bool compressed;
        std::string line; ///< the error logged
    };
    const auto path = [&](const std::string& name) { return (dir.path() / name).string(); };
    // Data file errors begin with the header's path and then name the data file; header errors
    // name only the header. The compressed flag is independent of the extension, as the loopA.raw
    // case with compression shows.
    const std::vector<Case> cases{
        {"a missing data file", "a.mhd", "absent.raw", false,
         path("a.mhd") + ": cannot read data file '" + path("absent.raw") + "': " + missing},
        {"a folder as the data file", "a.mhd", "folder.raw", false,
         path("a.mhd") + ": cannot read data file '" + path("folder.raw") + "': " + folder},
        {"a circle of links as the data file", "a.mhd", "loopA.raw", false,
         path("a.mhd") + ": cannot read data file '" + path("loopA.raw") + "': " + loop},
        {"a missing compressed data file", "a.mhd", "absent.zraw", true,
         path("a.mhd") + ": cannot read data file '" + path("absent.zraw") + "': " + missing},
        {"a circle of links as the compressed data file", "a.mhd", "loopA.raw", true,
         path("a.mhd") + ": cannot read data file '" + path("loopA.raw") + "': " + loop},
        {"a missing header", "absent.mhd", "", false, "Cannot read '" + path("absent.mhd") + "': " + missing},
        {"a folder as the header", "folder.mhd", "", false, "Cannot read '" + path("folder.mhd") + "': " + folder},
        {"a circle of links as the header", "loopA.raw", "", false, "Cannot read '" + path("loopA.raw") + "': " + loop},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Without a data file name no header is written, because the header itself is what can't
        // be read: it is absent, a folder or a link in the circle.
        if (!c.data.empty())
        {
            ASSERT_TRUE(Filesystem::File(dir.path() / c.header)
                            .writeText(header + (c.compressed ? "CompressedData = True\n" : "") +
                                       "ElementDataFile = " + c.data + "\n"));
        }
        Log::CaptureSink sink;
        EXPECT_FALSE(MetaImageIoAlgorithm::load(dir.path() / c.header));
        const auto entries = sink.entries();
        // Stops the test before front() is called on an empty list.
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front().text, c.line);
        EXPECT_EQ(entries.front().category, "IO.MetaImageIo");
    }
}

TEST(MetaImage, OpensThroughTheRegistryByExtension)
{
    QuietLog quiet;
    Filesystem::TemporaryDirectory dir;
    auto set = makeSet(ImageDescriptor(PixelTypes::FLOAT, 3, 3, 3, 1), 1);
    // The upper-case extension makes the registry's lookup prove that it ignores case.
    const auto path = dir.path() / "Scan.MHA";

    // Given a data object, compute() saves it to the location; loadThroughRegistry passes an empty
    // list, and compute() loads. The list holds a plain pointer, and the set here keeps ownership,
    // so it has to outlive the saver's run.
    auto saver = FactoryRegistry::get().instantiateIoAlgorithm("IO.MetaImageIo", DataList{set.get()});
    ASSERT_TRUE(saver);
    saver->setLocation(path);
    saver->compute();
    ASSERT_EQ(saver->status(), 0);

    RegistryLoad loaded;
    // An ASSERT inside the helper leaves only the helper. This wrapper ends the test too, so
    // output[0] isn't reached when nothing was loaded.
    ASSERT_NO_FATAL_FAILURE(loadThroughRegistry(path, "IO.MetaImageIo", loaded));
    expectSameImages(*set, *dynamic_cast<SharedImageSet*>(loaded.output[0]), 1e-12);

    // Reuses the loader that has just succeeded, so the status must reflect the latest run: 0
    // before, 1 now.
    loaded.loader->setLocation(dir.path() / "missing.mha");
    loaded.loader->compute();
    EXPECT_EQ(loaded.loader->status(), 1);
}
