// Which way up the host's pictures are: a slice of a scan shows the front at the top and the patient's left on the
// left, as viewers of medical images draw an axial slice, however the scan is stored, and a PNG picture stays the same
// picture through process and slice.
#include "HostTesting.h"

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <vector>

namespace Ravelith::Tool::Testing {

namespace {

/// A 3x2 picture that no flip or turn leaves the same, from 0 to 255 so that slice's stretch keeps it, row after
/// row; and the same picture upside down.
const std::vector<double> asymmetric = {0, 50, 100, 150, 200, 255};
const std::vector<double> upsideDown = {150, 200, 255, 0, 50, 100};

using Sform = std::array<std::array<float, 4>, 3>;

/// A NIfTI-1 file of uint8 voxels, x fastest (a 2-D file when there is one slice), placed by the rows of its sform
/// (world = RAS, as NIfTI files are).
void writeNifti(const fs::path& path, const std::array<int, 3>& size, const std::string& voxels, const Sform& sform)
{
    std::string header(352, '\0');
    const auto put = [&header](size_t at, auto value) { std::memcpy(header.data() + at, &value, sizeof(value)); };
    put(0, int32_t(348));
    const int16_t dims[8] = {
        int16_t(size[2] > 1 ? 3 : 2), int16_t(size[0]), int16_t(size[1]), int16_t(size[2]), 1, 1, 1, 1};
    for (size_t i = 0; i < 8; ++i)
        put(40 + 2 * i, dims[i]);
    put(70, int16_t(2)); // uint8
    put(72, int16_t(8));
    for (size_t i = 0; i < 8; ++i)
        put(76 + 4 * i, 1.0f);
    put(108, 352.0f);
    put(254, int16_t(1)); // sform_code: scanner
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 4; ++c)
            put(280 + 16 * r + 4 * c, sform[r][c]);
    std::memcpy(header.data() + 344, "n+1", 4);
    std::ofstream(path, std::ios::binary) << header << voxels;
}

/// A NIfTI-1 file of 3x2 pixels in each of `slices` slices: the middle one, or the only one, holds the asymmetric
/// picture, the others 0.
void writeNiftiPicture(const fs::path& path, int slices, const Sform& sform)
{
    std::string voxels(size_t(6 * slices), '\0');
    for (size_t i = 0; i < 6; ++i)
        voxels[size_t(6 * (slices / 2)) + i] = static_cast<char>(static_cast<uint8_t>(asymmetric[i]));
    writeNifti(path, {3, 2, slices}, voxels, sform);
}

/// As ch2.nii.gz is placed: x to the patient's right, y to the front, z up, 1 mm voxels.
constexpr Sform asCh2 = {{{1, 0, 0, -90}, {0, 1, 0, -125}, {0, 0, 1, -71}}};

} // namespace

TEST_F(HostSmoke, SliceOfAPlacedScanShowsTheFrontAtTheTop)
{
    // 3x2x3 volumes whose middle slice holds the asymmetric picture in rows y = 0, 1, differently placed. The picture
    // shows the front at its top and the patient's left on its left: in ch2.nii.gz the rows run to the front, so the
    // last row is at the top, and its x axis points to the patient's right, so x = 0 is on the left.
    const float c = 0.9396926f, s = 0.3420201f; // cos and sin of 20 degrees
    struct Case
    {
        const char* name;
        Sform sform;
        std::vector<double> picture;
    };
    const Case cases[] = {
        {"as ch2.nii.gz: the rows to the front", asCh2, upsideDown},
        {"the rows to the back, as scans converted from DICOM",
         {{{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}}},
         {100, 50, 0, 255, 200, 150}},
        {"the rows to the front, tilted by 20 degrees", {{{1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}}}, upsideDown},
        {"a quarter turn: the rows to the patient's left, the columns to the front",
         {{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}},
         {255, 100, 200, 50, 150, 0}},
        // The stored y axis points up: the axial slice is the middle one across it, the last of its two rows, shown
        // from x and z with z to the front.
        {"the rows up", {{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}}}, {0, 0, 0, 150, 200, 255, 0, 0, 0}},
    };
    for (const Case& placed : cases)
    {
        SCOPED_TRACE(placed.name);
        writeNiftiPicture(dir() / "scan.nii", 3, placed.sform);
        const HostRun run = host({"slice", "scan.nii", "--out", "scan.png"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(pngValues(dir() / "scan.png"), placed.picture);
        fs::remove(dir() / "scan.png");
    }

    // A MetaImage volume (its world that of the platform: x to the left, y to the back) whose rows run to the front
    // and whose columns to the patient's left.
    std::string voxels(18, '\0');
    for (size_t i = 0; i < 6; ++i)
        voxels[6 + i] = static_cast<char>(static_cast<uint8_t>(asymmetric[i]));
    write("meta.raw", voxels);
    write("meta.mhd",
          "ObjectType = Image\nNDims = 3\nDimSize = 3 2 3\nElementType = MET_UCHAR\nTransformMatrix = 1 0 0 "
          "0 -1 0 0 0 -1\nElementDataFile = meta.raw\n");
    const HostRun meta = host({"slice", "meta.mhd", "--out", "meta.png"});
    ASSERT_EQ(meta.code, 0) << meta.err;
    EXPECT_EQ(pngValues(dir() / "meta.png"), (std::vector<double>{255, 200, 150, 100, 50, 0}));

    // The placement survives every file the host writes: the scan placed as ch2.nii.gz, written again, slices the
    // same way.
    writeNiftiPicture(dir() / "scan.nii", 3, asCh2);
    write("empty.yaml", "[]\n");
    for (const char* again : {"again.nii.gz", "again.mhd", "again.mha", "again.vkt"})
    {
        SCOPED_TRACE(again);
        const HostRun written = host({"process", "empty.yaml", "scan.nii", "--out", again});
        ASSERT_EQ(written.code, 0) << written.err;
        const HostRun run = host({"slice", again, "--out", "again.png"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(pngValues(dir() / "again.png"), upsideDown);
        fs::remove(dir() / "again.png");
    }
}

TEST_F(HostSmoke, PngPicturesStayTheSamePictureThroughEveryFileAndSlice)
{
    // A picture read from a PNG file, written to any file and then sliced or written as PNG, is the same picture. It
    // is placed as a picture read is: its x axis to the patient's right, its y axis to the back.
    auto picture = std::make_unique<SharedImageSet>();
    auto image = TypedImage<uint8_t>::create(ImageDescriptor(PixelTypes::UBYTE, 3, 2, 1, 1));
    for (size_t i = 0; i < 6; ++i)
        image->setValue(i, static_cast<uint8_t>(asymmetric[i]));
    picture->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image))));
    Eigen::Matrix4d asRead = Eigen::Matrix4d::Identity();
    asRead(0, 0) = -1;
    picture->setMatrixToWorld(0, asRead);
    ASSERT_TRUE(ImageIoAlgorithm::save(*picture, Filesystem::Path((dir() / "picture.png").string())));
    ASSERT_EQ(pngValues(dir() / "picture.png"), asymmetric);
    write("empty.yaml", "[]\n");
    for (const char* through : {"through.png", "through.nii.gz", "through.mhd", "through.vkt"})
    {
        SCOPED_TRACE(through);
        const HostRun written = host({"process", "empty.yaml", "picture.png", "--out", through});
        ASSERT_EQ(written.code, 0) << written.err;
        if (std::string(through) == "through.mhd")
        {
            EXPECT_NE(readFile(dir() / through).find("NDims = 2\n"), std::string::npos) << "a picture stays 2-D";
        }
        const HostRun again = host({"process", "empty.yaml", std::string("picture=") + through, "--out", "again.png"});
        ASSERT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(pngValues(dir() / "again.png"), asymmetric);
        const HostRun sliced = host({"slice", through, "--out", "sliced.png"});
        ASSERT_EQ(sliced.code, 0) << sliced.err;
        EXPECT_EQ(pngValues(dir() / "sliced.png"), asymmetric);
        for (const char* name : {"again.png", "sliced.png"})
            fs::remove(dir() / name);
    }

    // A 2-D image placed as a slice of ch2.nii.gz is, as a picture, the front at the top: written as PNG and sliced
    // alike.
    writeNiftiPicture(dir() / "axial.nii", 1, asCh2);
    const HostRun written = host({"process", "empty.yaml", "axial.nii", "--out", "axial.png"});
    ASSERT_EQ(written.code, 0) << written.err;
    EXPECT_EQ(pngValues(dir() / "axial.png"), upsideDown);
    const HostRun sliced = host({"slice", "axial.nii", "--out", "sliced.png"});
    ASSERT_EQ(sliced.code, 0) << sliced.err;
    EXPECT_EQ(pngValues(dir() / "sliced.png"), upsideDown);
}

TEST_F(HostSmoke, SliceOfAScanIsTheSamePictureHoweverItsAxesAreStored)
{
    // A 5x7x3 volume placed as ch2.nii.gz (x to the patient's right, y to the front, z up), every voxel of its own
    // value, stored in each order of its axes and with each axis reversed, the placement turned to match: every file
    // holds the same object, and its slice is the same picture, the middle axial slice (z = 1) with the patient's
    // left (x = 0) on the left and the front (y = 6) at the top.
    const std::array<int, 3> size = {5, 7, 3};
    const auto value = [](const std::array<int, 3>& at) { return 1 + at[0] + 5 * at[1] + 35 * at[2]; };
    std::vector<double> picture;
    for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 5; ++column)
            picture.push_back(double(std::lround((value({column, 6 - row, 1}) - value({0, 0, 1})) * (255.0 / 34))));

    std::array<int, 3> order = {0, 1, 2}; // stored axis k runs along axis order[k] of the volume
    do
        for (int reversed = -1; reversed < 3; ++reversed) // the volume's axis that is stored backwards, if any
        {
            const std::string name = fmt::format("axes {}{}{}, reversed {}", "xyz"[order[0]], "xyz"[order[1]],
                                                 "xyz"[order[2]], reversed < 0 ? '-' : "xyz"[reversed]);
            SCOPED_TRACE(name);
            Sform sform = asCh2;
            for (int r = 0; r < 3; ++r)
            {
                for (int k = 0; k < 3; ++k)
                    sform[r][k] = asCh2[r][order[k]] * (order[k] == reversed ? -1.0f : 1.0f);
                if (reversed >= 0)
                    sform[r][3] += asCh2[r][reversed] * float(size[reversed] - 1);
            }
            std::string voxels;
            std::array<int, 3> stored{}, at{};
            for (stored[2] = 0; stored[2] < size[order[2]]; ++stored[2])
                for (stored[1] = 0; stored[1] < size[order[1]]; ++stored[1])
                    for (stored[0] = 0; stored[0] < size[order[0]]; ++stored[0])
                    {
                        for (int k = 0; k < 3; ++k)
                            at[order[k]] = order[k] == reversed ? size[order[k]] - 1 - stored[k] : stored[k];
                        voxels.push_back(static_cast<char>(value(at)));
                    }
            writeNifti(dir() / "stored.nii", {size[order[0]], size[order[1]], size[order[2]]}, voxels, sform);
            const HostRun run = host({"slice", "stored.nii", "--out", "stored.png"});
            ASSERT_EQ(run.code, 0) << run.err;
            EXPECT_NE(run.err.find("Took slice 2 of 3 (5x7 pixels)"), std::string::npos) << run.err;
            EXPECT_EQ(pngValues(dir() / "stored.png"), picture);
            fs::remove(dir() / "stored.png");
        }
    while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(HostSmoke, APlaneStoredAsAVolumeIsItsOwnSlice)
{
    // One plane of a 5x7x3 volume placed as ch2.nii.gz (every voxel of its own value, x to the patient's right, y to
    // the front, z up), stored as a volume of one voxel across the plane with the volume's placement kept, as
    // single-slice localisers are. Each is its own slice and, written as a PNG file, the same picture: an axial one
    // with the patient's left (x = 0) on the left and the front (y = 6) at the top, a coronal one with the head
    // (z = 2) at the top, a sagittal one with the front on the left and the head at the top.
    const std::array<int, 3> size = {5, 7, 3};
    const auto value = [](int x, int y, int z) { return 1 + x + 5 * y + 35 * z; };
    struct Plane
    {
        const char* name;
        int across;
        int at;
        int columns, rows;
        /// The voxel shown at a column and a row of the picture.
        std::function<int(int, int)> shown;
    };
    const Plane planes[] = {
        {"axial", 2, 1, 5, 7, [&](int c, int r) { return value(c, 6 - r, 1); }},
        {"coronal", 1, 3, 5, 3, [&](int c, int r) { return value(c, 3, 2 - r); }},
        {"sagittal", 0, 2, 7, 3, [&](int c, int r) { return value(2, 6 - c, 2 - r); }},
    };
    write("empty.yaml", "[]\n");
    for (const Plane& plane : planes)
    {
        SCOPED_TRACE(plane.name);
        std::array<int, 3> stored = size;
        stored[plane.across] = 1;
        std::string voxels;
        int low = 255, high = 0;
        for (int z = 0; z < stored[2]; ++z)
            for (int y = 0; y < stored[1]; ++y)
                for (int x = 0; x < stored[0]; ++x)
                {
                    std::array<int, 3> at = {x, y, z};
                    at[plane.across] = plane.at;
                    voxels.push_back(static_cast<char>(value(at[0], at[1], at[2])));
                    low = std::min(low, value(at[0], at[1], at[2]));
                    high = std::max(high, value(at[0], at[1], at[2]));
                }
        Sform sform = asCh2;
        for (int r = 0; r < 3; ++r)
            sform[r][3] += asCh2[r][plane.across] * float(plane.at);
        writeNifti(dir() / "plane.nii", stored, voxels, sform);

        std::vector<double> raw, stretched;
        for (int r = 0; r < plane.rows; ++r)
            for (int c = 0; c < plane.columns; ++c)
            {
                raw.push_back(plane.shown(c, r));
                stretched.push_back(double(std::lround((plane.shown(c, r) - low) * (255.0 / (high - low)))));
            }
        const HostRun sliced = host({"slice", "plane.nii", "--out", "sliced.png"});
        ASSERT_EQ(sliced.code, 0) << sliced.err;
        EXPECT_NE(sliced.err.find(fmt::format("Took slice 1 of 1 ({}x{} pixels)", plane.columns, plane.rows)),
                  std::string::npos)
            << sliced.err;
        EXPECT_EQ(pngValues(dir() / "sliced.png"), stretched);
        const HostRun written = host({"process", "empty.yaml", "plane.nii", "--out", "written.png"});
        ASSERT_EQ(written.code, 0) << written.err;
        EXPECT_EQ(pngValues(dir() / "written.png"), raw);
        for (const char* name : {"sliced.png", "written.png"})
            fs::remove(dir() / name);
    }
}

} // namespace Ravelith::Tool::Testing
