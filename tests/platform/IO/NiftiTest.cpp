#include "GzipMembers.h"
#include "ImageTestUtils.h"

#include <Ravelith/IO/BinaryStream.h>
#include <Ravelith/IO/Compression.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

using namespace Ravelith;
using namespace TestImages;

namespace {

/// Builds a NIfTI-1 header by hand, in either byte order, as another writer would.
class HandHeader
{
public:
    explicit HandHeader(bool bigEndian = false) : m_big(bigEndian), m_bytes(352, 0)
    {
        put<int32_t>(0, 348);
        std::memcpy(m_bytes.data() + 344, "n+1\0", 4);
        put<float>(108, 352);
        for (int i = 0; i < 8; ++i)
            put<float>(76 + 4 * i, 1);
    }
    template <typename T>
    HandHeader& put(size_t offset, T value)
    {
        if (m_big)
            value = IO::byteSwapped(value);
        std::memcpy(m_bytes.data() + offset, &value, sizeof(T));
        return *this;
    }
    HandHeader& dims(const std::vector<int16_t>& d)
    {
        put<int16_t>(40, static_cast<int16_t>(d.size()));
        int i = 1;
        for (int16_t v : d)
            put<int16_t>(40 + 2 * i++, v);
        return *this;
    }
    HandHeader& type(int16_t datatype, int16_t bitpix)
    {
        put<int16_t>(70, datatype);
        return put<int16_t>(72, bitpix);
    }
    template <typename T>
    std::vector<uint8_t> withData(const std::vector<T>& values) const
    {
        auto out = m_bytes;
        for (T v : values)
        {
            if (m_big)
                v = IO::byteSwapped(v);
            const auto* p = reinterpret_cast<const uint8_t*>(&v);
            out.insert(out.end(), p, p + sizeof(T));
        }
        return out;
    }

private:
    bool m_big;
    std::vector<uint8_t> m_bytes;
};

} // namespace

TEST(Nifti, EveryPixelTypeRoundTripsWithGeometryFramesAndChannels)
{
    Filesystem::TemporaryDirectory dir;
    for (PixelType type : allTypes)
        for (const char* name : {"image.nii", "image.nii.gz"})
            for (int channels : {1, 3})
            {
                SCOPED_TRACE(pixelTypeString(type) + " " + name + " channels " + std::to_string(channels));
                ImageDescriptor d(type, 5, 4, 3, channels);
                d.setSpacing(Eigen::Vector3d(0.5, 1.25, 2));
                d.setShiftScale(-16, 0.5);
                auto set = makeSet(d, 2, rotated(0.7, {1, -2, 0.5}, {-10.25, 3, 100}), static_cast<unsigned>(type));
                const auto path = dir.path() / name;
                ASSERT_TRUE(NiftiIoAlgorithm::save(*set, path));
                auto back = NiftiIoAlgorithm::load(path);
                ASSERT_TRUE(back);
                EXPECT_EQ(back->name(), "image");
                // The header holds single-precision numbers.
                expectSameImages(*set, *back, 1e-4);
            }
    // 2-D, and a reflection (negative determinant) goes through the qform's qfac.
    ImageDescriptor d(PixelTypes::UBYTE, 6, 5, 1, 1);
    Eigen::Matrix4d mirrored = rotated(0.2, {0, 0, 1}, {1, 2, 3});
    mirrored.col(2) *= -1;
    auto flat = makeSet(d, 1, mirrored);
    const auto path = dir.path() / "flat.nii";
    ASSERT_TRUE(NiftiIoAlgorithm::save(*flat, path));
    auto back = NiftiIoAlgorithm::load(path);
    ASSERT_TRUE(back);
    expectSameImages(*flat, *back, 1e-5);
}

namespace {

/// The placement a written header states: pixdim[1..3], and the sform's and the qform's 3×3 parts (RAS).
struct WrittenPlacement
{
    Eigen::Vector3d pixdim;
    Eigen::Matrix3d sform;
    int16_t qformCode = 0;
};

WrittenPlacement writtenPlacement(const std::vector<uint8_t>& bytes)
{
    auto at = [&](size_t offset) {
        float v;
        std::memcpy(&v, bytes.data() + offset, sizeof v);
        return static_cast<double>(v);
    };
    WrittenPlacement w;
    for (int i = 0; i < 3; ++i)
        w.pixdim[i] = at(80 + 4 * i);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            w.sform(r, c) = at(280 + 16 * r + 4 * c);
    std::memcpy(&w.qformCode, bytes.data() + 252, sizeof w.qformCode);
    return w;
}

/// World positions of the eight corner pixels of frame 0.
std::vector<Eigen::Vector3d> cornersInWorld(const SharedImageSet& set)
{
    const Eigen::Vector3i d = set.get(0)->descriptor().dimensions();
    std::vector<Eigen::Vector3d> out;
    for (int corner = 0; corner < 8; ++corner)
        out.push_back(set.get(0)->pixelToWorld(Eigen::Vector3d(corner & 1 ? d.x() - 1 : 0, corner & 2 ? d.y() - 1 : 0,
                                                               corner & 4 ? d.z() - 1 : 0)));
    return out;
}

} // namespace

TEST(Nifti, VoxelSizesAreTheLengthsOfThePlacementAxes)
{
    // A placement matrix whose 3×3 part is not a rotation states the voxel sizes together with the spacing:
    // the file's pixdim must be the sform's axis lengths, which every reader then takes as the voxel sizes.
    Eigen::Matrix3d shearScale;
    shearScale << 1.0, 0.3, 0.1, //
        0.1, 1.0, -0.2,          //
        0.0, 0.05, 1.0;
    const Eigen::Matrix3d scaledRotation =
        Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix() *
        Eigen::Vector3d(1.5, 0.5, 2).asDiagonal();
    Eigen::Matrix3d unitShear = Eigen::Matrix3d::Identity();
    unitShear.col(1) = Eigen::Vector3d(0.6, 0.8, 0); // sheared, but every axis of unit length
    struct Case
    {
        const char* name;
        Eigen::Matrix3d linear;
        bool qform; ///< whether the placement is a rotation with voxel sizes, which a qform can hold
    };
    const Case cases[] = {
        {"shear with scaling", shearScale, false},
        {"scaled rotation", scaledRotation, true},
        {"shear of unit axes", unitShear, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ImageDescriptor d(PixelTypes::FLOAT, 4, 3, 2, 1);
        d.setSpacing(Eigen::Vector3d(1, 2, 3));
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m.topLeftCorner<3, 3>() = c.linear;
        m.topRightCorner<3, 1>() = Eigen::Vector3d(12.5, -3, 40);
        auto set = makeSet(d, 1, m);
        const Eigen::Vector3d voxelSizes = (c.linear * d.spacing().asDiagonal()).colwise().norm();

        const auto bytes = NiftiIoAlgorithm::encode(*set);
        ASSERT_TRUE(bytes);
        const WrittenPlacement w = writtenPlacement(*bytes);
        EXPECT_TRUE(w.pixdim.isApprox(w.sform.colwise().norm().transpose(), 1e-6)) << w.pixdim.transpose();
        EXPECT_TRUE(w.pixdim.isApprox(voxelSizes, 1e-6)) << w.pixdim.transpose();
        EXPECT_EQ(w.qformCode, c.qform ? 1 : 0);

        // Read back, the voxel sizes are the spacing and every pixel keeps its place in the world.
        auto back = NiftiIoAlgorithm::load(ByteBufferView(*bytes));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->get(0)->descriptor().spacing().isApprox(voxelSizes, 1e-6))
            << back->get(0)->descriptor().spacing().transpose();
        const auto expected = cornersInWorld(*set), got = cornersInWorld(*back);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_LT((expected[i] - got[i]).norm(), 1e-4) << i;
        if (voxelSizes.isApprox(d.spacing()))
            expectSameImages(*set, *back, 1e-5);

        // What was read is written with the same header and reads back with the same spacing and matrix.
        const auto again = NiftiIoAlgorithm::encode(*back);
        ASSERT_TRUE(again);
        EXPECT_TRUE(writtenPlacement(*again).pixdim.isApprox(w.pixdim, 1e-6));
        auto backAgain = NiftiIoAlgorithm::load(ByteBufferView(*again));
        ASSERT_TRUE(backAgain);
        expectSameImages(*back, *backAgain, 1e-5);

        // A qform, where there is one, places the voxels as the sform does.
        if (c.qform)
        {
            auto qformOnly = *bytes;
            qformOnly[254] = qformOnly[255] = 0;
            auto viaQform = NiftiIoAlgorithm::load(ByteBufferView(qformOnly));
            ASSERT_TRUE(viaQform);
            expectSameImages(*back, *viaQform, 1e-4);
        }
    }
}

TEST(Nifti, ReadsSformQformAndBigEndianHeadersOfOtherWriters)
{
    // sform: axes scaled by 2, 3, 4, offset (10, 20, 30) in RAS; our world is LPS.
    HandHeader s;
    s.dims({2, 2, 2}).type(4, 16);
    s.put<int16_t>(254, 1);
    const float srow[3][4] = {{2, 0, 0, 10}, {0, 3, 0, 20}, {0, 0, 4, 30}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            s.put<float>(280 + 16 * r + 4 * c, srow[r][c]);
    auto set = NiftiIoAlgorithm::load(ByteBufferView(s.withData<int16_t>({1, -2, 3, -4, 5, -6, 7, -8})));
    ASSERT_TRUE(set);
    const SharedImage& image = *set->get(0);
    EXPECT_TRUE(image.pixelToWorld({0, 0, 0}).isApprox(Eigen::Vector3d(-10, -20, 30)));
    EXPECT_TRUE(image.pixelToWorld({1, 1, 1}).isApprox(Eigen::Vector3d(-12, -23, 34)));
    EXPECT_TRUE(image.descriptor().spacing().isApprox(Eigen::Vector3d(2, 3, 4)));
    EXPECT_EQ(TypedImage<int16_t>::cast(set->mem(0))->value(size_t(7)), -8);

    // qform only, big-endian: half a turn about z (b = c = 0, d = 1), voxels of 2 mm, offset (5, 6, 7).
    HandHeader q(true);
    q.dims({2, 1, 1}).type(16, 32);
    q.put<int16_t>(252, 1).put<float>(264, 1).put<float>(268, 5).put<float>(272, 6).put<float>(276, 7);
    for (int i = 1; i <= 3; ++i)
        q.put<float>(76 + 4 * i, 2);
    q.put<float>(112, 2).put<float>(116, 1); // real = 2·stored + 1
    set = NiftiIoAlgorithm::load(ByteBufferView(q.withData<float>({1.5f, -2.5f})));
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->get(0)->pixelToWorld({0, 0, 0}).isApprox(Eigen::Vector3d(-5, -6, 7)));
    EXPECT_TRUE(set->get(0)->pixelToWorld({1, 0, 0}).isApprox(Eigen::Vector3d(-3, -6, 7)));
    EXPECT_FLOAT_EQ(TypedImage<float>::cast(set->mem(0))->value(size_t(1)), -2.5f);
    EXPECT_DOUBLE_EQ(set->get(0)->descriptor().storageToReal(1.5), 4.0);

    // RGB24 becomes three channels of uint8; no placement codes give the voxel sizes alone.
    HandHeader rgb;
    rgb.dims({2, 1}).type(128, 24);
    set = NiftiIoAlgorithm::load(ByteBufferView(rgb.withData<uint8_t>({1, 2, 3, 4, 5, 6})));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->get(0)->descriptor().channels(), 3);
    EXPECT_EQ(static_cast<const uint8_t*>(set->mem(0)->data())[4], 5);
    EXPECT_TRUE(set->get(0)->pixelToWorld({1, 0, 0}).isApprox(Eigen::Vector3d(-1, 0, 0)));
    HandHeader rgba;
    rgba.dims({1, 1}).type(2304, 32);
    set = NiftiIoAlgorithm::load(ByteBufferView(rgba.withData<uint8_t>({9, 8, 7, 6})));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->get(0)->descriptor().pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ(set->get(0)->descriptor().channels(), 4);
    EXPECT_EQ(static_cast<const uint8_t*>(set->mem(0)->data())[3], 6);
}

TEST(Nifti, LengthsInTheHeadersSpatialUnitAreReadAsMillimetres)
{
    // Voxels of 2, 3 and 4 units from (10, 20, 30) units (RAS), as each way of placing them states it; xyzt_units
    // gives the spatial unit in its low three bits, the time unit above them.
    struct Unit
    {
        const char* name;
        uint8_t code;
        double millimetres;
    };
    const Unit units[] = {
        {"not stated", 0, 1},
        {"metres", 1, 1000},
        {"millimetres", 2, 1},
        {"micrometres", 3, 1e-3},
        {"metres and seconds", 9, 1000},
        {"millimetres and seconds", 10, 1},
    };
    struct Way
    {
        const char* name;
        int16_t qformCode, sformCode;
        Eigen::Vector3d origin; ///< in units, our LPS world
    };
    const Way ways[] = {
        {"sform", 0, 1, {-10, -20, 30}},
        {"qform", 1, 0, {-10, -20, 30}},
        {"voxel sizes", 0, 0, {0, 0, 0}},
    };
    for (const bool big : {false, true})
        for (const Way& way : ways)
            for (const Unit& unit : units)
            {
                SCOPED_TRACE(::testing::Message() << way.name << ", " << unit.name << (big ? ", big-endian" : ""));
                HandHeader h(big);
                h.dims({2, 2, 2}).type(2, 8).put<int16_t>(252, way.qformCode).put<int16_t>(254, way.sformCode);
                h.put<uint8_t>(123, unit.code);
                const float sizes[3] = {2, 3, 4}, offset[3] = {10, 20, 30};
                for (int i = 0; i < 3; ++i)
                {
                    h.put<float>(80 + 4 * i, sizes[i]).put<float>(268 + 4 * i, offset[i]);
                    h.put<float>(280 + 16 * i + 4 * i, sizes[i]).put<float>(280 + 16 * i + 12, offset[i]);
                }
                const auto set = NiftiIoAlgorithm::load(ByteBufferView(h.withData<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8})));
                ASSERT_TRUE(set);
                const SharedImage& image = *set->get(0);
                const auto near = [&](const Eigen::Vector3d& got, const Eigen::Vector3d& inUnits) {
                    return (got - unit.millimetres * inUnits).norm() <= 1e-6 * unit.millimetres * 100;
                };
                EXPECT_TRUE(near(image.descriptor().spacing(), {2, 3, 4})) << image.descriptor().spacing().transpose();
                EXPECT_TRUE(near(image.pixelToWorld({0, 0, 0}), way.origin))
                    << image.pixelToWorld({0, 0, 0}).transpose();
                EXPECT_TRUE(near(image.pixelToWorld({1, 1, 1}), way.origin + Eigen::Vector3d(-2, -3, 4)))
                    << image.pixelToWorld({1, 1, 1}).transpose();
                EXPECT_EQ(static_cast<const uint8_t*>(set->mem(0)->data())[7], 8);
            }
}

TEST(Nifti, TheHeadersScalingMapsIntensitiesWhereItsSlopeIsSetAndNotForColours)
{
    QuietLog quiet;
    Log::CaptureSink sink;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        int16_t datatype, bitpix;
        float slope, inter;
        std::optional<double> real; ///< the real value of the stored 3; none where the file is refused
    };
    const Case cases[] = {
        {"slope and intercept", 2, 8, 2, 1, 7},
        {"a slope of 0, which states none", 2, 8, 0, 5, 3},
        {"slope and intercept not numbers, as nibabel leaves them", 2, 8, nan, nan, 3},
        {"an infinite slope", 4, 16, inf, 1, 3},
        {"a slope whose intercept is not a number", 2, 8, 2, nan, std::nullopt},
        {"a slope whose intercept is infinite", 16, 32, 0.5f, -inf, std::nullopt},
        {"RGB24, whose bytes are colours", 128, 24, 2, 1, 3},
        {"RGBA32, whose bytes are colours", 2304, 32, 2, nan, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HandHeader h;
        h.dims({4}).type(c.datatype, c.bitpix).put<float>(112, c.slope).put<float>(116, c.inter);
        // The first value (a little-endian integer's low byte, or the red of a colour) is 3.
        std::vector<uint8_t> data(static_cast<size_t>(c.bitpix / 8) * 4, 0);
        const float three = 3;
        if (c.datatype == 16)
            std::memcpy(data.data(), &three, sizeof three);
        else
            data[0] = 3;
        sink.clear();
        const auto set = NiftiIoAlgorithm::load(ByteBufferView(h.withData<uint8_t>(data)));
        if (!c.real)
        {
            EXPECT_FALSE(set);
            EXPECT_EQ(sink.count("its intercept (scl_inter) is not finite", Log::Error, "IO.NiftiIo"), 1u);
            continue;
        }
        ASSERT_TRUE(set);
        EXPECT_DOUBLE_EQ(set->get(0)->descriptor().storageToReal(3), *c.real);
    }
}

namespace {

/// Where a header places its voxels, in our LPS world: the place of voxel 0 and the step of one voxel along each of
/// the image's axes (the columns).
struct NiftiPlaced
{
    Eigen::Vector3d origin;
    Eigen::Matrix3d steps;
};

NiftiPlaced niftiPlaced(const Eigen::Vector3d& origin, const Eigen::Vector3d& first, const Eigen::Vector3d& second,
                        const Eigen::Vector3d& third)
{
    NiftiPlaced p{origin, {}};
    p.steps << first, second, third;
    return p;
}

/// A header whose sform, qform and voxel sizes place its voxels three different ways, with one of them edited.
struct PlacementCase
{
    std::string name;
    int16_t qformCode;
    int16_t sformCode;
    std::function<void(HandHeader&)> edit;
    std::optional<NiftiPlaced> placed; ///< none where the file is refused
    /// The warning after the file's name (passed over placements), or the error; empty when there is none.
    std::string message;
    std::vector<int16_t> dims = {2, 2, 2};
};

} // namespace

TEST(Nifti, APlacementThatCannotBeUsedIsPassedOverWithOneWarningOrTheFileIsRefused)
{
    QuietLog quiet;
    Log::CaptureSink sink;
    Filesystem::TemporaryDirectory dir;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The sform: axes of 1.5, 2.5 and 3.5 mm, offset (10, 20, 30). The qform: half a turn about z (d = 1) of the
    // voxel sizes, 2, 3 and 4 mm, offset (5, 6, 7). RAS, in the file.
    const auto sform = [](HandHeader& x, int row, int column, float v) {
        x.put<float>(280 + 16 * row + 4 * column, v);
    };
    HandHeader base;
    base.type(2, 8);
    for (int i = 1; i <= 3; ++i)
        base.put<float>(76 + 4 * i, 1.0f + static_cast<float>(i));
    for (int i = 0; i < 3; ++i)
        sform(base, i, i, 1.5f + static_cast<float>(i));
    for (int i = 0; i < 3; ++i)
        sform(base, i, 3, 10.0f * static_cast<float>(i + 1));
    base.put<float>(264, 1).put<float>(268, 5).put<float>(272, 6).put<float>(276, 7);
    const Eigen::Vector3d ex(1, 0, 0), ey(0, 1, 0), ez(0, 0, 1);
    const NiftiPlaced bySform = niftiPlaced({-10, -20, 30}, -1.5 * ex, -2.5 * ey, 3.5 * ez);
    const NiftiPlaced byQform = niftiPlaced({-5, -6, 7}, 2 * ex, 3 * ey, 4 * ez);
    const NiftiPlaced bySizes = niftiPlaced({0, 0, 0}, -2 * ex, -3 * ey, 4 * ez);

    const std::string bySizesWarning = "; the image is placed by its voxel sizes (pixdim) alone, at the origin";
    const auto zeroColumn = [&](HandHeader& x) {
        for (int r = 0; r < 3; ++r)
            sform(x, r, 1, 0);
    };
    // The sform's columns (RAS), the third left at 0 unless given.
    const auto sformAxes = [&](HandHeader& h, const Eigen::Vector3f& first, const Eigen::Vector3f& second,
                               const Eigen::Vector3f& third = Eigen::Vector3f::Zero()) {
        for (int r = 0; r < 3; ++r)
        {
            sform(h, r, 0, first[r]);
            sform(h, r, 1, second[r]);
            sform(h, r, 2, third[r]);
        }
    };
    // A qform turned a third of a turn about (1, 1, 1) (b = c = d = 1/2: x to y, y to z, z to x), its third axis
    // reversed (qfac -1).
    const auto thirdTurnMirrored = [](HandHeader& h) {
        h.put<float>(256, 0.5f).put<float>(260, 0.5f).put<float>(264, 0.5f).put<float>(76, -1);
    };
    std::vector<PlacementCase> cases = {
        {"sform with a column of zeros", 0, 2, zeroColumn, bySizes,
         "the sform (its second axis has no length) cannot be used" + bySizesWarning},
        {"sform with NaN in a column", 0, 2, [&](HandHeader& x) { sform(x, 2, 0, nan); }, bySizes,
         "the sform (its first axis is not finite) cannot be used" + bySizesWarning},
        {"sform with infinity in a column", 0, 2, [&](HandHeader& x) { sform(x, 0, 2, -inf); }, bySizes,
         "the sform (its third axis is not finite) cannot be used" + bySizesWarning},
        {"sform with NaN in its offset", 0, 2, [&](HandHeader& x) { sform(x, 1, 3, nan); }, bySizes,
         "the sform (its offset is not finite) cannot be used" + bySizesWarning},
        {"sform with infinity in its offset", 0, 2, [&](HandHeader& x) { sform(x, 2, 3, inf); }, bySizes,
         "the sform (its offset is not finite) cannot be used" + bySizesWarning},
        {"sform whose third axis is its first", 0, 2,
         [&](HandHeader& x) {
             sform(x, 0, 2, 1.5f);
             sform(x, 2, 2, 0);
         },
         bySizes, "the sform (its axes lie in one plane) cannot be used" + bySizesWarning},
        {"both codes, the sform broken", 1, 2, zeroColumn, byQform,
         "the sform (its second axis has no length) cannot be used; the image is placed by the qform"},
        {"both codes, the qform broken", 1, 2, [](HandHeader& x) { x.put<float>(256, std::nanf("")); }, bySform, ""},
        {"qform with a NaN quaternion", 1, 0, [&](HandHeader& x) { x.put<float>(260, nan); }, bySizes,
         "the qform (its quaternion is not finite) cannot be used" + bySizesWarning},
        {"qform with NaN in its offset", 1, 0, [&](HandHeader& x) { x.put<float>(268, nan); }, bySizes,
         "the qform (its offset is not finite) cannot be used" + bySizesWarning},
        {"qform with infinity in its offset", 1, 0, [&](HandHeader& x) { x.put<float>(276, -inf); }, bySizes,
         "the qform (its offset is not finite) cannot be used" + bySizesWarning},
        {"qform with a voxel size of 0", 1, 0, [](HandHeader& x) { x.put<float>(84, 0); }, std::nullopt,
         "No placement of the file can be used: the qform (pixdim[2] is 0) and the voxel sizes (pixdim[2] is 0)"},
        {"qform with a NaN voxel size", 1, 0, [&](HandHeader& x) { x.put<float>(80, nan); }, std::nullopt,
         "No placement of the file can be used: the qform (pixdim[1] is not finite) and the voxel sizes (pixdim[1] is "
         "not finite)"},
        {"no codes and an infinite voxel size", 0, 0, [&](HandHeader& x) { x.put<float>(88, inf); }, std::nullopt,
         "No placement of the file can be used: the voxel sizes (pixdim[3] is not finite)"},
        {"all three broken", 1, 2,
         [&](HandHeader& x) {
             sform(x, 0, 3, nan);
             x.put<float>(80, 0);
         },
         std::nullopt,
         "No placement of the file can be used: the sform (its offset is not finite), the qform (pixdim[1] is 0) and "
         "the voxel sizes (pixdim[1] is 0)"},

        // An axis of one voxel, or one that a 2-D file does not have, places no voxel: its size of 0 or not finite
        // is taken as 1, and the sform's column of no length for it is completed with the normal of the other two,
        // towards the right, the front or the top, along the world axis nearest to it, its length the file's voxel
        // size for that axis (1 where that is not positive and finite).
        {"2-D file, qform, pixdim[3] 0",
         1,
         0,
         [](HandHeader& x) { x.put<float>(88, 0); },
         niftiPlaced({-5, -6, 7}, 2 * ex, 3 * ey, ez),
         "",
         {3, 2}},
        {"plane as a volume, qform, pixdim[3] 0",
         1,
         0,
         [](HandHeader& x) { x.put<float>(88, 0); },
         niftiPlaced({-5, -6, 7}, 2 * ex, 3 * ey, ez),
         "",
         {3, 2, 1}},
        {"plane as a volume, turned and mirrored qform, pixdim[3] 0",
         1,
         0,
         [&](HandHeader& x) {
             thirdTurnMirrored(x);
             x.put<float>(88, 0);
         },
         niftiPlaced({-5, -6, 7}, -2 * ey, 3 * ez, ex),
         "",
         {3, 2, 1}},
        {"sagittal plane as a volume, turned and mirrored qform, pixdim[1] NaN",
         1,
         0,
         [&](HandHeader& x) {
             thirdTurnMirrored(x);
             x.put<float>(80, nan);
         },
         niftiPlaced({-5, -6, 7}, -ey, 3 * ez, 4 * ex),
         "",
         {1, 3, 2}},
        {"2-D file, voxel sizes, pixdim[3] 0",
         0,
         0,
         [](HandHeader& x) { x.put<float>(88, 0); },
         niftiPlaced({0, 0, 0}, -2 * ex, -3 * ey, ez),
         "",
         {3, 2}},
        {"plane as a volume, voxel sizes, pixdim[3] 0",
         0,
         0,
         [](HandHeader& x) { x.put<float>(88, 0); },
         niftiPlaced({0, 0, 0}, -2 * ex, -3 * ey, ez),
         "",
         {3, 2, 1}},
        {"coronal plane as a volume, voxel sizes, pixdim[2] infinite",
         0,
         0,
         [&](HandHeader& x) { x.put<float>(84, inf); },
         niftiPlaced({0, 0, 0}, -2 * ex, -ey, 4 * ez),
         "",
         {3, 1, 2}},
        {"2-D file, sform turned in its plane, no third column",
         0,
         2,
         [&](HandHeader& x) {
             sformAxes(x, {0, 3, 0}, {-2, 0, 0});
             sform(x, 0, 3, 30);
             sform(x, 1, 3, -40);
             sform(x, 2, 3, 7);
         },
         niftiPlaced({-30, 40, 7}, -3 * ey, 2 * ex, 4 * ez),
         "",
         {5, 4}},
        {"plane as a volume, left-handed sform, no third column",
         0,
         2,
         [&](HandHeader& x) {
             sformAxes(x, {-1.5f, 0, 0}, {0, 2.5f, 0});
         },
         niftiPlaced({-10, -20, 30}, 1.5 * ex, -2.5 * ey, 4 * ez),
         "",
         {3, 2, 1}},
        {"plane as a volume, oblique sform, no third column",
         0,
         2,
         [&](HandHeader& x) {
             sformAxes(x, {0, 3, 4}, {-2, 0, 0});
         },
         niftiPlaced({-10, -20, 30}, {0, -3, 4}, 2 * ex, {0, -3.2, -2.4}),
         "",
         {3, 2, 1}},
        {"sagittal plane as a volume, sform, no first column",
         0,
         2,
         [&](HandHeader& x) { sform(x, 0, 0, 0); },
         niftiPlaced({-10, -20, 30}, -2 * ex, -2.5 * ey, 3.5 * ez),
         "",
         {1, 3, 2}},
        {"2-D file, both codes, no third sform column",
         1,
         2,
         [&](HandHeader& x) { sform(x, 2, 2, 0); },
         niftiPlaced({-10, -20, 30}, -1.5 * ex, -2.5 * ey, 4 * ez),
         "",
         {3, 2}},
        {"plane as a volume, both codes, no third sform column, pixdim[3] 2.5",
         1,
         1,
         [&](HandHeader& x) {
             sform(x, 2, 2, 0);
             x.put<float>(88, 2.5f);
         },
         niftiPlaced({-10, -20, 30}, -1.5 * ex, -2.5 * ey, 2.5 * ez),
         "",
         {3, 2, 1}},
        // What still cannot place the voxels: an axis of more voxels of no size or length, a column for an axis of
        // one voxel that is not finite, and two axes of one voxel without columns, whose normal no plane gives.
        {"plane, qform, pixdim[2] 0",
         1,
         0,
         [](HandHeader& x) { x.put<float>(84, 0); },
         std::nullopt,
         "No placement of the file can be used: the qform (pixdim[2] is 0) and the voxel sizes (pixdim[2] is 0)",
         {3, 2, 1}},
        {"plane, sform with no second column",
         0,
         2,
         zeroColumn,
         bySizes,
         "the sform (its second axis has no length) cannot be used" + bySizesWarning,
         {3, 2, 1}},
        {"plane, sform with NaN in its third column",
         0,
         2,
         [&](HandHeader& x) { sform(x, 2, 2, nan); },
         bySizes,
         "the sform (its third axis is not finite) cannot be used" + bySizesWarning,
         {3, 2, 1}},
        {"line, sform with neither second nor third column",
         0,
         2,
         [&](HandHeader& x) {
             sformAxes(x, {1.5f, 0, 0}, {0, 0, 0});
         },
         bySizes,
         "the sform (its second axis has no length) cannot be used" + bySizesWarning,
         {3, 1, 1}},
    };
    // A thickness that is not a length leaves the completed axis of unit length.
    for (const auto& [text, size] : {std::pair{"0", 0.0f}, {"-2.5", -2.5f}, {"NaN", nan}, {"infinite", inf}})
        cases.push_back({std::string("plane as a volume, both codes, no third sform column, pixdim[3] ") + text,
                         1,
                         1,
                         [&, thickness = size](HandHeader& x) {
                             sform(x, 2, 2, 0);
                             x.put<float>(88, thickness);
                         },
                         niftiPlaced({-10, -20, 30}, -1.5 * ex, -2.5 * ey, ez),
                         "",
                         {3, 2, 1}});
    // Voxel 0 and one step along each axis in our LPS world, and the spacing: the lengths of the steps.
    const auto expectPlaced = [](const SharedImageSet& set, const NiftiPlaced& placed, double tolerance) {
        const SharedImage& image = *set.get(0);
        const Eigen::Vector3d origin = image.pixelToWorld(Eigen::Vector3d::Zero());
        EXPECT_LT((origin - placed.origin).norm(), tolerance) << origin.transpose();
        for (int i = 0; i < 3; ++i)
        {
            const Eigen::Vector3d step = image.pixelToWorld(Eigen::Vector3d::Unit(i)) - origin;
            EXPECT_LT((step - placed.steps.col(i)).norm(), tolerance) << "axis " << i << ": " << step.transpose();
        }
        EXPECT_TRUE(image.descriptor().spacing().isApprox(placed.steps.colwise().norm().transpose(), tolerance))
            << image.descriptor().spacing().transpose();
    };
    for (const PlacementCase& c : cases)
        for (const char* name : {"placed.nii", "placed.nii.gz"})
        {
            SCOPED_TRACE(c.name + ", " + name);
            HandHeader h = base;
            h.dims(c.dims).put<int16_t>(252, c.qformCode).put<int16_t>(254, c.sformCode);
            c.edit(h);
            size_t voxels = 1;
            for (int16_t d : c.dims)
                voxels *= static_cast<size_t>(d);
            std::vector<uint8_t> bytes = h.withData(std::vector<uint8_t>(voxels, 7));
            if (std::string_view(name).ends_with(".gz"))
                bytes = IO::Compression::deflate(ByteBufferView(bytes), true);
            const Filesystem::Path path = dir.path() / name;
            ASSERT_TRUE(Filesystem::File(path).writeBinary(ByteBufferView(bytes)));
            sink.clear();
            const auto set = NiftiIoAlgorithm::load(path);
            if (!c.placed)
            {
                EXPECT_FALSE(set);
                EXPECT_TRUE(sink.contains(c.message, Log::Error, "IO.NiftiIo")) << c.message;
                EXPECT_EQ(sink.count("", Log::Warning), 0u);
                continue;
            }
            EXPECT_TRUE(set) << (sink.entries().empty() ? std::string() : sink.entries().back().text);
            if (!set)
                continue; // the next rows still run
            EXPECT_EQ(sink.count("", Log::Warning), c.message.empty() ? 0u : 1u);
            if (!c.message.empty())
            {
                EXPECT_TRUE(sink.contains("'" + path.string() + "': " + c.message, Log::Warning, "IO.NiftiIo"))
                    << c.message;
            }
            expectPlaced(*set, *c.placed, 1e-12);
            // Written, the voxel sizes are the steps' lengths, and the file reads back placed the same way (in the
            // header's single precision).
            const auto header = NiftiIoAlgorithm::encode(*set);
            const auto back = NiftiIoAlgorithm::save(*set, path) ? NiftiIoAlgorithm::load(path) : nullptr;
            EXPECT_TRUE(header && back);
            if (!header || !back)
                continue;
            const Eigen::Vector3d pixdim = writtenPlacement(*header).pixdim;
            EXPECT_TRUE(pixdim.isApprox(c.placed->steps.colwise().norm().transpose(), 1e-6)) << pixdim.transpose();
            expectPlaced(*back, *c.placed, 1e-5);
        }

    // A 2-D file whose third voxel size is 0, as some writers leave it: no voxel's place depends on it.
    HandHeader flat;
    flat.dims({2, 2}).type(2, 8).put<float>(88, 0);
    sink.clear();
    const auto set = NiftiIoAlgorithm::load(ByteBufferView(flat.withData<uint8_t>({1, 2, 3, 4})));
    ASSERT_TRUE(set);
    EXPECT_EQ(sink.count("", Log::Warning), 0u);
    EXPECT_TRUE(set->get(0)->pixelToWorld({1, 1, 0}).isApprox(Eigen::Vector3d(-1, -1, 0)));
}

TEST(Nifti, AnImageWhosePlacementOrIntensityMappingCannotBeStatedIsNotWritten)
{
    QuietLog quiet;
    Log::CaptureSink sink;
    Filesystem::TemporaryDirectory dir;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Eigen::Matrix4d zeroAxis = Eigen::Matrix4d::Identity(), nanAxis = zeroAxis, nanOffset = zeroAxis;
    zeroAxis.col(1).head<3>().setZero();
    nanAxis(1, 2) = nan;
    nanOffset(0, 3) = nan;
    // The refusal names the fault of the matrix the images were given, though its inverse, which the sets keep too,
    // holds no finite number for any of these.
    struct Case
    {
        const char* name;
        Eigen::Matrix4d matrix;
        Eigen::Vector3d spacing;
        const char* fault;
        int frames = 1;
    };
    const Case cases[] = {
        {"a matrix axis of no length", zeroAxis, {1, 1, 1}, "its second axis has no length"},
        {"NaN in the matrix", nanAxis, {1, 1, 1}, "its third axis is not finite"},
        {"NaN in the offset", nanOffset, {1, 1, 1}, "its offset is not finite"},
        {"NaN in the offset of two frames", nanOffset, {1, 1, 1}, "its offset is not finite", 2},
        {"a spacing of 0", Eigen::Matrix4d::Identity(), {1, 0, 1}, "its second axis has no length"},
        {"a spacing beyond single precision",
         Eigen::Matrix4d::Identity(),
         {1, 1, 1e300},
         "its third axis is not finite"},
    };
    for (const Case& c : cases)
        for (const char* name : {"broken.nii", "broken.nii.gz"})
        {
            SCOPED_TRACE(std::string(c.name) + ", " + name);
            ImageDescriptor d(PixelTypes::UBYTE, 3, 2, 2, 1);
            d.setSpacing(c.spacing);
            auto set = makeSet(d, c.frames, c.matrix);
            set->setName("broken");
            sink.clear();
            const Filesystem::Path path = dir.path() / name;
            EXPECT_FALSE(NiftiIoAlgorithm::save(*set, path));
            EXPECT_FALSE(Filesystem::File(path).exists());
            EXPECT_TRUE(sink.contains(
                fmt::format("Cannot save 'broken': the placement of its images cannot be used ({})", c.fault),
                Log::Error, "IO.NiftiIo"));
            EXPECT_EQ(sink.count("", Log::Error), 1u);
        }

    // Nor with an intensity mapping that the header's single-precision slope and intercept cannot hold: a slope of
    // 0 (a scale beyond single precision) states none, and one or an intercept that is not finite is read as none; a
    // slope below the normal numbers keeps a few bits alone (a scale of 3e44 would read back as 3.57e44).
    struct Mapping
    {
        double shift, scale;
    };
    const Mapping mappings[] = {{1, nan},    {nan, 1},    {1, 0},    {1, 1e300},
                                {1, 1e-300}, {-1e300, 1}, {1, 3e44}, {1, -1e39}};
    for (const Mapping& m : mappings)
        for (const char* name : {"broken.nii", "broken.nii.gz"})
        {
            SCOPED_TRACE(fmt::format("shift {}, scale {}, {}", m.shift, m.scale, name));
            ImageDescriptor d(PixelTypes::SHORT, 3, 2, 2, 1);
            d.setShiftScale(m.shift, m.scale);
            auto set = makeSet(d, 1);
            set->setName("broken");
            sink.clear();
            const Filesystem::Path path = dir.path() / name;
            EXPECT_FALSE(NiftiIoAlgorithm::save(*set, path));
            EXPECT_FALSE(Filesystem::File(path).exists());
            EXPECT_EQ(sink.count("give no slope and intercept that the file can hold", Log::Error, "IO.NiftiIo"), 1u);
        }
    // A mapping far from 1 that single precision holds is written, and read back as it was.
    ImageDescriptor far(PixelTypes::SHORT, 3, 2, 2, 1);
    far.setShiftScale(-1e30, 1e-30);
    const auto farBytes = NiftiIoAlgorithm::encode(*makeSet(far, 1));
    ASSERT_TRUE(farBytes);
    const auto farBack = NiftiIoAlgorithm::load(ByteBufferView(*farBytes));
    ASSERT_TRUE(farBack);
    EXPECT_NEAR(farBack->get(0)->descriptor().storageToReal(2) / 3e30, 1, 1e-6);

    // A set whose frame is placed by a tracking sequence is written as the sequence places it, not as the image's
    // own matrix would.
    TrackedSharedImageSet tracked;
    auto image = std::make_shared<SharedImage>(filled(ImageDescriptor(PixelTypes::UBYTE, 3, 2, 2, 1), 1));
    image->setMatrixToWorld(nanOffset);
    tracked.add(image);
    const Eigen::Matrix4d pose = rotated(0.3, {1, 2, 3}, {4, -5, 6});
    auto sequence = std::make_unique<TrackingSequence>();
    sequence->add(pose);
    tracked.addTracking(std::move(sequence));
    tracked.setUseTracking(0);
    const auto bytes = NiftiIoAlgorithm::encode(tracked);
    ASSERT_TRUE(bytes);
    const auto back = NiftiIoAlgorithm::load(ByteBufferView(*bytes));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->matrixToWorld(0).isApprox(pose, 1e-6)) << back->matrixToWorld(0);
}

TEST(Nifti, HalfFloatImagesAreWrittenAsFloat)
{
    auto set = makeSet(ImageDescriptor(PixelTypes::HFLOAT, 3, 2, 1, 1), 1);
    const auto bytes = NiftiIoAlgorithm::encode(*set);
    ASSERT_TRUE(bytes);
    auto back = NiftiIoAlgorithm::load(ByteBufferView(*bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(std::memcmp(back->mem(0)->data(), set->mem(0)->data(), 6 * sizeof(float)), 0);
}

TEST(Nifti, HostileFilesGiveNothing)
{
    QuietLog quiet;
    HandHeader h;
    h.dims({4, 4, 4}).type(2, 8);
    const auto good = h.withData<uint8_t>(std::vector<uint8_t>(64, 7));
    ASSERT_TRUE(NiftiIoAlgorithm::load(ByteBufferView(good)));
    for (size_t n = 0; n < good.size(); n += 5)
        EXPECT_FALSE(NiftiIoAlgorithm::load(ByteBufferView(good.data(), n))) << n;

    auto patched = [&](auto edit) {
        HandHeader copy = h;
        edit(copy);
        return NiftiIoAlgorithm::load(ByteBufferView(copy.withData<uint8_t>(std::vector<uint8_t>(64, 7))));
    };
    EXPECT_FALSE(patched([](HandHeader& x) { x.dims({32767, 32767, 32767}); }));
    EXPECT_FALSE(patched([](HandHeader& x) { x.dims({32767, 32767, 32767, 32767, 32767}).type(64, 64); }));
    EXPECT_FALSE(patched([](HandHeader& x) { x.dims({4, -4, 4}); }));
    EXPECT_FALSE(patched([](HandHeader& x) { x.put<int16_t>(40, 9); }));
    EXPECT_FALSE(patched([](HandHeader& x) { x.type(1792, 128); }));                      // complex
    EXPECT_FALSE(patched([](HandHeader& x) { x.dims({1, 1, 1, 1, 64}).type(128, 24); })); // colour and channels
    EXPECT_FALSE(patched([](HandHeader& x) { x.put<float>(108, 1e9f); }));
    EXPECT_FALSE(patched([](HandHeader& x) { x.put<float>(108, std::numeric_limits<float>::quiet_NaN()); }));
    EXPECT_FALSE(patched([](HandHeader& x) { x.put<int32_t>(0, 349); }));
    EXPECT_FALSE(patched([](HandHeader& x) { x.put<uint32_t>(344, 0x00316e69); })); // "ni1": separate files

    // Compressed: the header may not announce more than the compressed bytes can hold.
    HandHeader big;
    big.dims({2000, 2000, 2000});
    big.type(2, 8);
    auto bomb = IO::Compression::deflate(ByteBufferView(big.withData<uint8_t>(std::vector<uint8_t>(1000, 0))), true);
    EXPECT_FALSE(NiftiIoAlgorithm::load(ByteBufferView(bomb)));
    auto gz = IO::Compression::deflate(ByteBufferView(good), true);
    ASSERT_TRUE(NiftiIoAlgorithm::load(ByteBufferView(gz)));
    for (size_t n = 0; n < gz.size(); n += 3)
        EXPECT_FALSE(NiftiIoAlgorithm::load(ByteBufferView(gz.data(), n))) << n;
}

TEST(Nifti, NiftiTwoFilesAreNamedWhereTheyAreRefused)
{
    QuietLog quiet;
    Log::CaptureSink sink;
    for (bool bigEndian : {false, true})
        for (bool gzip : {false, true})
        {
            SCOPED_TRACE(std::string(bigEndian ? "big-endian" : "little-endian") + (gzip ? ", gzip" : ""));
            // A NIfTI-2 header: 540 bytes, its own magic, 64-bit sizes; then the extension flag and the data.
            std::vector<uint8_t> bytes(544 + 8, 0);
            int32_t size = 540;
            int64_t dims[8] = {3, 2, 2, 2, 1, 1, 1, 1};
            if (bigEndian)
            {
                size = IO::byteSwapped(size);
                for (int64_t& d : dims)
                    d = IO::byteSwapped(d);
            }
            std::memcpy(bytes.data(), &size, sizeof size);
            std::memcpy(bytes.data() + 4, "n+2\0\r\n\032\n", 8);
            std::memcpy(bytes.data() + 16, dims, sizeof dims);
            if (gzip)
                bytes = IO::Compression::deflate(ByteBufferView(bytes), true);
            sink.clear();
            EXPECT_FALSE(NiftiIoAlgorithm::load(ByteBufferView(bytes)));
            EXPECT_TRUE(sink.contains("NIfTI-2 files are not supported", Log::Error, "IO.NiftiIo"));
            EXPECT_FALSE(sink.contains("Not a NIfTI-1 file"));
        }
    // Any other header size is still not a NIfTI file.
    HandHeader other;
    other.dims({2, 2}).type(2, 8).put<int32_t>(0, 541);
    sink.clear();
    EXPECT_FALSE(NiftiIoAlgorithm::load(ByteBufferView(other.withData<uint8_t>({1, 2, 3, 4}))));
    EXPECT_TRUE(sink.contains("Not a NIfTI-1 file (header size field)"));
}

TEST(Nifti, OpensThroughTheRegistryByDoubleExtension)
{
    Filesystem::TemporaryDirectory dir;
    auto set = makeSet(ImageDescriptor(PixelTypes::INT, 3, 3, 3, 1), 1);
    const auto path = dir.path() / "brain.NII.GZ";
    ASSERT_TRUE(NiftiIoAlgorithm::save(*set, path));
    EXPECT_TRUE(IO::Compression::isGzip(ByteBufferView(*Filesystem::File(path).readBinary())));
    RegistryLoad loaded;
    ASSERT_NO_FATAL_FAILURE(loadThroughRegistry(path, "IO.NiftiIo", loaded));
    EXPECT_EQ(loaded.output[0]->name(), "brain");
    expectSameImages(*set, *dynamic_cast<SharedImageSet*>(loaded.output[0]), 1e-5);
}

TEST(Nifti, CompressedFilesAreReadWholeFromOneOrManyMembers)
{
    QuietLog quiet;
    Filesystem::TemporaryDirectory dir;
    // Three frames of 600 KiB per channel, so that members end inside frames, and the planar channels of a file of
    // several channels.
    for (int channels : {1, 2})
    {
        SCOPED_TRACE("channels " + std::to_string(channels));
        ImageDescriptor d(PixelTypes::FLOAT, 64, 60, 40, channels);
        d.setSpacing(Eigen::Vector3d(0.8, 1, 1.5));
        auto set = makeSet(d, 3, rotated(0.4, {1, 2, 3}, {-20, 5, 30}), 11);
        const auto path = dir.path() / "volume.nii.gz";
        ASSERT_TRUE(NiftiIoAlgorithm::save(*set, path));
        const auto written = Filesystem::File(path).readBinary()->bytes();
        const std::vector<size_t> starts = GzipTesting::memberStarts(written);
        ASSERT_GE(starts.size(), size_t(2 * channels));
        auto back = NiftiIoAlgorithm::load(path);
        ASSERT_TRUE(back);
        expectSameImages(*set, *back, 1e-4);

        // The same file as one member, as other writers write it; data after the image in the member are ignored
        // (with a warning), however many.
        auto encoded = *NiftiIoAlgorithm::encode(*set);
        const auto single = IO::Compression::deflate(ByteBufferView(encoded), true);
        auto fromSingle = NiftiIoAlgorithm::load(ByteBufferView(single));
        ASSERT_TRUE(fromSingle);
        expectSameImages(*set, *fromSingle, 1e-4);
        encoded.resize(encoded.size() + 1000, 0);
        auto withTail = NiftiIoAlgorithm::load(ByteBufferView(IO::Compression::deflate(ByteBufferView(encoded), true)));
        ASSERT_TRUE(withTail);
        expectSameImages(*set, *withTail, 1e-4);
        encoded.resize(encoded.size() + (2 << 20), 0);
        auto withLongTail =
            NiftiIoAlgorithm::load(ByteBufferView(IO::Compression::deflate(ByteBufferView(encoded), true)));
        ASSERT_TRUE(withLongTail);
        expectSameImages(*set, *withLongTail, 1e-4);

        // A damaged member, or one missing, is an error.
        auto damaged = written;
        damaged[damaged.size() / 2] ^= 0x5a;
        EXPECT_FALSE(NiftiIoAlgorithm::load(ByteBufferView(damaged)));
        std::vector<uint8_t> withoutSecond(written.begin(), written.begin() + std::ptrdiff_t(starts[1]));
        EXPECT_FALSE(NiftiIoAlgorithm::load(ByteBufferView(withoutSecond)));
    }
}

TEST(Nifti, NibabelReadsWhatWeWriteAndWeReadWhatItWrites)
{
    if (std::system("/usr/bin/python3 -c 'import nibabel' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs /usr/bin/python3 with nibabel (Debian's python3-nibabel)";
    Filesystem::TemporaryDirectory dir;
    // Two frames over several gzip members.
    ImageDescriptor d(PixelTypes::FLOAT, 64, 60, 40, 1);
    d.setSpacing(Eigen::Vector3d(0.9, 1.1, 2));
    auto set = makeSet(d, 2, rotated(0.3, {0, 1, 3}, {4, -5, 60}), 5);
    const auto ours = dir.path() / "ours.nii.gz";
    ASSERT_TRUE(NiftiIoAlgorithm::save(*set, ours));
    ASSERT_GE(GzipTesting::memberStarts(Filesystem::File(ours).readBinary()->bytes()).size(), 2u);
    // The pixels as memory holds them, frame after frame.
    ByteBuffer pixels;
    for (int f = 0; f < set->size(); ++f)
        pixels.append(set->mem(f)->data(), set->mem(f)->byteSize());
    const auto raw = dir.path() / "pixels.raw";
    ASSERT_TRUE(Filesystem::File(raw).writeBinary(ByteBufferView(pixels)));
    const auto script = dir.path() / "check.py";
    ASSERT_TRUE(Filesystem::File(script).writeBinary(ByteBufferView(std::string_view(R"(
import sys
import numpy as np
import nibabel as nib
ours, raw, theirs = sys.argv[1:]
image = nib.load(ours)
data = np.asanyarray(image.dataobj)
assert data.dtype == np.float32, data.dtype
assert data.shape == (64, 60, 40, 2), data.shape
assert data.ravel(order="F").tobytes() == np.fromfile(raw, dtype=np.float32).tobytes(), "the pixels differ"
nib.save(nib.Nifti1Image(data, image.affine, image.header), theirs)
)"))));
    const auto theirs = dir.path() / "theirs.nii.gz";
    const std::string command = "/usr/bin/python3 " + script.string() + " " + ours.string() + " " + raw.string() + " " +
                                theirs.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // nibabel writes one member with its own header.
    const auto written = Filesystem::File(theirs).readBinary();
    ASSERT_TRUE(written);
    EXPECT_TRUE(IO::Compression::isGzip(ByteBufferView(*written)));
    auto back = NiftiIoAlgorithm::load(theirs);
    ASSERT_TRUE(back);
    expectSameImages(*set, *back, 1e-4);
}

TEST(Nifti, BytesAfterTheGzipDataAreIgnoredWithOneWarning)
{
    QuietLog quiet;
    Filesystem::TemporaryDirectory dir;
    Log::CaptureSink sink;
    // One channel (the images inflated in place) and two (the planar channels interleaved after inflating).
    for (int channels : {1, 2})
    {
        SCOPED_TRACE("channels " + std::to_string(channels));
        auto set = makeSet(ImageDescriptor(PixelTypes::SHORT, 20, 10, 6, channels), 2);
        const auto path = dir.path() / "tail.nii.gz";
        ASSERT_TRUE(NiftiIoAlgorithm::save(*set, path));
        const auto clean = Filesystem::File(path).readBinary()->bytes();
        sink.clear();
        ASSERT_TRUE(NiftiIoAlgorithm::load(path));
        EXPECT_EQ(sink.count("trailing garbage"), 0u);

        auto followed = clean;
        const std::string garbage = "trailing garbage";
        followed.insert(followed.end(), garbage.begin(), garbage.end());
        ASSERT_TRUE(Filesystem::File(path).writeBinary(ByteBufferView(followed)));
        sink.clear();
        auto back = NiftiIoAlgorithm::load(path);
        ASSERT_TRUE(back);
        expectSameImages(*set, *back, 0);
        EXPECT_EQ(sink.count("trailing garbage"), 1u);
        EXPECT_TRUE(sink.contains("'" + path.string() +
                                      "': 16 bytes after the end of the gzip data are ignored "
                                      "(trailing garbage)",
                                  Log::Warning, "IO.NiftiIo"));
        sink.clear();
        ASSERT_TRUE(NiftiIoAlgorithm::load(ByteBufferView(followed)));
        EXPECT_TRUE(sink.contains("16 bytes after the end of the gzip data are ignored (trailing garbage)",
                                  Log::Warning, "IO.NiftiIo"));

        // One byte is one.
        auto oneMore = clean;
        oneMore.push_back('x');
        sink.clear();
        ASSERT_TRUE(NiftiIoAlgorithm::load(ByteBufferView(oneMore)));
        EXPECT_TRUE(sink.contains("1 byte after the end of the gzip data is ignored (trailing garbage)", Log::Warning,
                                  "IO.NiftiIo"));

        // Zeros alone pad a file, as some tools leave it; gzip says nothing of them either.
        auto padded = clean;
        padded.resize(padded.size() + 512, 0);
        sink.clear();
        ASSERT_TRUE(NiftiIoAlgorithm::load(ByteBufferView(padded)));
        EXPECT_EQ(sink.count("trailing garbage"), 0u);
    }
}

TEST(Nifti, GzipDataAfterTheImageAreIgnoredWithOneWarning)
{
    QuietLog quiet;
    Filesystem::TemporaryDirectory dir;
    Log::CaptureSink sink;
    // A second whole gzip stream after the image's, as `cat a.nii.gz extra.gz` makes, of 2 MiB of content; and the
    // same damaged, which shows that nothing of it is inflated.
    std::vector<uint8_t> extraContent(size_t(2) << 20);
    for (size_t i = 0; i < extraContent.size(); ++i)
        extraContent[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    const auto extra = IO::Compression::deflate(ByteBufferView(extraContent), true);
    auto damagedExtra = extra;
    damagedExtra[damagedExtra.size() / 2] ^= 0x5a;
    const auto joined = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // One channel (the images inflated in place) and two (the planar channels interleaved after inflating), in files
    // of several members of ours (read side by side) and of one member.
    for (int channels : {1, 2})
    {
        SCOPED_TRACE("channels " + std::to_string(channels));
        auto set = makeSet(ImageDescriptor(PixelTypes::SHORT, 128, 96, 48, channels), 1,
                           rotated(0.2, {1, 0, 0}, {2, -3, 10}));
        const auto path = dir.path() / "joined.nii.gz";
        ASSERT_TRUE(NiftiIoAlgorithm::save(*set, path));
        const auto ours = Filesystem::File(path).readBinary()->bytes();
        ASSERT_GE(GzipTesting::memberStarts(ours).size(), 2u);
        auto encoded = *NiftiIoAlgorithm::encode(*set);
        const auto single = IO::Compression::deflate(ByteBufferView(encoded), true);
        encoded.insert(encoded.end(), extraContent.begin(), extraContent.end());
        const auto longMember = IO::Compression::deflate(ByteBufferView(encoded), true);
        struct Case
        {
            const char* what;
            std::vector<uint8_t> file;
            uint64_t ignored; ///< the gzip bytes ignored; 0 where the inflater's reading ahead leaves it open
        };
        const std::vector<Case> cases{
            {"our members and a second stream", joined(ours, extra), extra.size()},
            {"our members and a damaged second stream", joined(ours, damagedExtra), extra.size()},
            {"our members twice", joined(ours, ours), ours.size()},
            {"one member and a second stream", joined(single, extra), extra.size()},
            {"one member that holds more than the image", longMember, 0},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            ASSERT_TRUE(Filesystem::File(path).writeBinary(ByteBufferView(c.file)));
            sink.clear();
            auto back = NiftiIoAlgorithm::load(path);
            ASSERT_TRUE(back);
            expectSameImages(*set, *back, 1e-4);
            EXPECT_EQ(sink.count("ignored"), 1u);
            EXPECT_TRUE(sink.contains("bytes of gzip data after the image data are ignored", Log::Warning,
                                      "IO.NiftiIo"));
            if (c.ignored > 0)
            {
                EXPECT_TRUE(sink.contains(fmt::format("'{}': {} bytes of gzip data after the image data are ignored",
                                                      path.string(), c.ignored),
                                          Log::Warning, "IO.NiftiIo"));
            }
            EXPECT_EQ(sink.count("", Log::Error), 0u);
        }
    }
}

TEST(Nifti, ADamagedImageInAMemberThatHoldsMoreIsRefusedWithinTheBound)
{
    QuietLog quiet;
    Filesystem::TemporaryDirectory dir;
    Log::CaptureSink sink;
    // 32×32×8 voxels, then bytes that are no part of the image, in one gzip member of stored blocks, so that one
    // byte of the file is one voxel; the damaged files have one voxel's byte flipped, which only the member's check
    // sum shows.
    HandHeader h;
    h.dims({32, 32, 8}).type(2, 8);
    std::vector<uint8_t> voxels(32 * 32 * 8);
    for (size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    const std::vector<uint8_t> image = h.withData(voxels);
    const uint64_t bound = IO::Compression::memberCheckBytes;
    const std::string unchecked = "; the check sum of the gzip member in which the image ends was not verified, "
                                  "since that member holds more than 16 MiB after the image";
    struct Case
    {
        const char* name;
        uint64_t excess; ///< the member's content after the image
        bool damaged;
        bool read;
        bool checked; ///< whether a file that is read had its member's check sum verified
    };
    const Case cases[] = {
        {"nothing more, damaged", 0, true, false, true},
        {"100000 bytes more", 100000, false, true, true},
        {"100000 bytes more, damaged", 100000, true, false, true},
        {"as much more as the bound, damaged", bound, true, false, true},
        {"more than the bound, damaged", bound + 1, true, true, false},
    };
    const auto path = dir.path() / "member.nii.gz";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> content = image;
        content.resize(image.size() + c.excess, 0x5a);
        auto file = IO::Compression::deflate(ByteBufferView(content), true, 0);
        // The voxel at 1000, found in the file by the 64 bytes from there.
        const auto at = std::search(file.begin(), file.end(), image.begin() + 1352, image.begin() + 1416);
        ASSERT_NE(at, file.end());
        if (c.damaged)
            *at ^= 0x10;
        ASSERT_TRUE(Filesystem::File(path).writeBinary(ByteBufferView(file)));
        sink.clear();
        const auto set = NiftiIoAlgorithm::load(path);
        if (!c.read)
        {
            EXPECT_FALSE(set);
            EXPECT_TRUE(sink.contains("The compressed data is damaged or shorter than the image needs", Log::Error,
                                      "IO.NiftiIo"));
            continue;
        }
        ASSERT_TRUE(set);
        EXPECT_EQ(static_cast<const uint8_t*>(set->mem(0)->data())[1000], voxels[1000] ^ (c.damaged ? 0x10 : 0));
        EXPECT_EQ(sink.count("", Log::Warning), 1u);
        EXPECT_TRUE(sink.contains("bytes of gzip data after the image data are ignored", Log::Warning, "IO.NiftiIo"));
        EXPECT_EQ(sink.contains("bytes of gzip data after the image data are ignored" + unchecked), !c.checked);
    }
}
