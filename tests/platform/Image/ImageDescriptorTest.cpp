#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Ravelith;

TEST(PixelType, CodesSizesAndIds)
{
    EXPECT_EQ(Utils::pixelTypeId<int8_t>(), 5120);
    EXPECT_EQ(Utils::pixelTypeId<uint8_t>(), 5121);
    EXPECT_EQ(Utils::pixelTypeId<int16_t>(), 5122);
    EXPECT_EQ(Utils::pixelTypeId<uint16_t>(), 5123);
    EXPECT_EQ(Utils::pixelTypeId<int32_t>(), 5124);
    EXPECT_EQ(Utils::pixelTypeId<uint32_t>(), 5125);
    EXPECT_EQ(Utils::pixelTypeId<float>(), 5126);
    EXPECT_EQ(Utils::pixelTypeId<double>(), 5130);
    static_assert(Utils::imageTypeId<float>() == PixelTypes::FLOAT);
    EXPECT_EQ(pixelTypeSize(PixelTypes::HFLOAT), 4u) << "half is held as float in memory";
    EXPECT_EQ(pixelTypeSize(PixelTypes::USHORT), 2u);
    EXPECT_EQ(pixelTypeSize(5127), 0u);
    EXPECT_FALSE(isValidPixelType(5127));
    const size_t halfElement = Utils::dispatchPixelType(
        PixelTypes::HFLOAT, [](auto tag) { return sizeof(typename decltype(tag)::type); }, [] { return size_t(0); });
    EXPECT_EQ(halfElement, sizeof(float));
}

TEST(PixelType, PropertiesOfEveryCode)
{
    struct Case
    {
        int code;
        const char* name;
        size_t size;
        bool isInteger, isSigned;
    };
    const Case cases[] = {
        {5120, "int8", 1, true, true},      {5121, "uint8", 1, true, false},  {5122, "int16", 2, true, true},
        {5123, "uint16", 2, true, false},   {5124, "int32", 4, true, true},   {5125, "uint32", 4, true, false},
        {5126, "float", 4, false, true},    {5130, "double", 8, false, true}, {5131, "half", 4, false, true},
        {5127, "unknown", 0, false, false}, {0, "unknown", 0, false, false},  {-5120, "unknown", 0, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(isValidPixelType(c.code), c.size != 0);
        EXPECT_EQ(pixelTypeString(c.code), c.name);
        EXPECT_EQ(pixelTypeSize(c.code), c.size);
        EXPECT_EQ(isIntegerPixelType(c.code), c.isInteger);
        EXPECT_EQ(isSignedPixelType(c.code), c.isSigned);
        const int dispatched = Utils::dispatchPixelType(
            c.code, [](auto tag) { return Utils::pixelTypeId<typename decltype(tag)::type>(); }, [] { return -1; });
        EXPECT_EQ(dispatched, c.size == 0 ? -1 : c.code == 5131 ? 5126 : c.code);
    }
}

TEST(PixelType, ListVisitsEveryElementTypeInCodeOrder)
{
    std::vector<int> visited;
    PixelTypeList::forEach([&](auto tag) { visited.push_back(Utils::pixelTypeId<typename decltype(tag)::type>()); });
    EXPECT_EQ(visited, (std::vector<int>{5120, 5121, 5122, 5123, 5124, 5125, 5126, 5130}));
    EXPECT_TRUE(std::equal(visited.begin(), visited.end(), PixelTypeList::codes.begin(), PixelTypeList::codes.end()));
    static_assert(std::is_same_v<PixelTypeList::At<3>, uint16_t> && !PixelTypeList::contains<char>);
}

TEST(ImageDescriptor, DimensionByteSizeAndExtent)
{
    struct Case
    {
        int w, h, d, c;
        PixelType type;
        int dimension;
        size_t bytes;
    };
    const std::vector<Case> cases = {
        {64, 64, 1, 1, PixelTypes::UBYTE, 2, 4096}, {64, 1, 1, 3, PixelTypes::FLOAT, 1, 768},
        {4, 4, 8, 2, PixelTypes::SHORT, 3, 512},    {1, 1, 1, 4, PixelTypes::DOUBLE, 1, 32},
        {1, 5, 1, 1, PixelTypes::HFLOAT, 2, 20},    {3, 0, 1, 1, PixelTypes::FLOAT, 1, 0},
    };
    for (const auto& c : cases)
    {
        const ImageDescriptor d(c.type, c.w, c.h, c.d, c.c);
        EXPECT_EQ(d.dimension(), c.dimension) << c.w << "x" << c.h << "x" << c.d;
        EXPECT_EQ(d.byteSize(), c.bytes) << c.w << "x" << c.h << "x" << c.d;
    }
    ImageDescriptor d(PixelTypes::FLOAT, 10, 20, 5, 1);
    d.setSpacing(Eigen::Vector3d(0.5, 2, 3), false);
    EXPECT_EQ(d.extent(), Eigen::Vector3d(5, 40, 15));
    EXPECT_FALSE(d.isMetric());
    EXPECT_FALSE(ImageDescriptor(PixelTypes::FLOAT, 1 << 30, 1 << 30, 1 << 30, 4).isValid()) << "too large";
    EXPECT_FALSE(ImageDescriptor().isValid());
    d.setShiftScale(1024, 0.5);
    EXPECT_DOUBLE_EQ(d.realToStorage(-24), 500);
    EXPECT_DOUBLE_EQ(d.storageToReal(500), -24);
}

TEST(ImageDescriptor, PixelToImage)
{
    ImageDescriptor d(PixelTypes::FLOAT, 4, 3, 1, 1);
    d.setSpacing(Eigen::Vector3d(2, 1, 5));
    // (i − n/2 + 0.5) · spacing per axis
    EXPECT_TRUE(d.pixelToImage(Eigen::Vector3d(0, 0, 0)).isApprox(Eigen::Vector3d(-3, -1, 0)));
    EXPECT_TRUE(d.pixelToImage(Eigen::Vector3d(3, 2, 0)).isApprox(Eigen::Vector3d(3, 1, 0)));
    EXPECT_TRUE(d.pixelToImage(Eigen::Vector3d(1.5, 1, 0)).isZero());
    const Eigen::Vector3d p(2.25, 0.5, 7);
    EXPECT_TRUE(d.imageToPixel(d.pixelToImage(p)).isApprox(p));
    EXPECT_TRUE((d.pixelToImageMatrix() * p.homogeneous()).head<3>().isApprox(d.pixelToImage(p)));
    EXPECT_TRUE((d.pixelToImageMatrix() * d.imageToPixelMatrix()).isIdentity(1e-12));
}

TEST(ImageDescriptor, IsApproxFlagTable)
{
    ImageDescriptor base(PixelTypes::UBYTE, 32, 32, 8, 1);
    base.setSpacing(Eigen::Vector3d(1, 1, 2));

    const auto changed = [&](auto change) {
        ImageDescriptor d = base;
        change(d);
        return d;
    };
    const ImageDescriptor otherType = changed([](auto& d) { d.setPixelType(PixelTypes::FLOAT); });
    const ImageDescriptor otherSize = changed([](auto& d) { d.setDimensions(Eigen::Vector3i(16, 32, 8)); });
    const ImageDescriptor otherChannels = changed([](auto& d) { d.setChannels(3); });
    const ImageDescriptor otherSpacing = changed([](auto& d) { d.setSpacing(Eigen::Vector3d(1, 1, 3)); });
    const ImageDescriptor nearSpacing = changed([](auto& d) { d.setSpacing(Eigen::Vector3d(1, 1, 2 + 1e-9)); });
    const ImageDescriptor otherMetric = changed([](auto& d) { d.setSpacing(Eigen::Vector3d(1, 1, 2), false); });
    const ImageDescriptor otherShift = changed([](auto& d) { d.setShiftScale(10, 2); });
    const ImageDescriptor labelLike = changed([](auto& d) {
        d.setPixelType(PixelTypes::FLOAT);
        d.setChannels(2);
        d.setShiftScale(1, 3);
    });

    struct Case
    {
        int flags;
        const ImageDescriptor* other;
        bool expected;
    };
    const std::vector<Case> cases = {
        {0, &base, true},
        {0, &nearSpacing, true},
        {0, &otherType, false},
        {0, &otherShift, false},
        {0, &otherMetric, false},
        {64, &otherShift, true},
        {64, &otherType, false},
        {64, &otherSize, false},
        {0x41, &otherType, true},
        {0x41, &otherChannels, false},
        {0x41, &otherSize, false},
        {0x4f, &otherSize, true},
        {0x4f, &otherType, true},
        {0x4f, &otherShift, true},
        {0x4f, &otherChannels, false},
        {0x4f, &otherSpacing, false},
        {0x51, &labelLike, true},
        {0x51, &otherSize, false},
        {0x51, &otherSpacing, false},
        {0x51, &otherMetric, false},
        {0x71, &labelLike, true},
        {0x71, &otherMetric, true},
        {113, &otherSize, false},
        {113, &otherSpacing, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(base.isApprox(*c.other, c.flags), c.expected) << "flags 0x" << std::hex << c.flags;
        EXPECT_EQ(c.other->isApprox(base, c.flags), c.expected) << "symmetric, flags 0x" << std::hex << c.flags;
    }
}

TEST(ImageDescriptor, ConfigurationRoundTripAndEquality)
{
    ImageDescriptor d(PixelTypes::HFLOAT, 7, 6, 5, 2);
    d.setSpacing(Eigen::Vector3d(0.7, 0.8, 2.5), false);
    d.setShiftScale(-3, 0.25);
    Properties p;
    d.configuration(&p);
    ImageDescriptor back;
    EXPECT_TRUE(back.configure(&p));
    EXPECT_EQ(back, d);
    back.setShift(-2);
    EXPECT_NE(back, d);

    Properties bad;
    bad.setParam("type", 42);
    EXPECT_FALSE(back.configure(&bad));
    Properties unreadable;
    unreadable.setParam("width", std::string("wide"));
    EXPECT_FALSE(back.configure(&unreadable));
    EXPECT_EQ(back.width(), 7) << "a failed configure changes nothing";
}

TEST(ImageDescriptorWorld, PixelWorldRoundTripAndCompatibility)
{
    ImageDescriptor d(PixelTypes::FLOAT, 10, 8, 6, 1);
    d.setSpacing(Eigen::Vector3d(0.5, 1.5, 2));
    Eigen::Affine3d pose = Eigen::Translation3d(10, -4, 3) *
                           Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized());
    const ImageDescriptorWorld world(d, pose.matrix());

    for (const Eigen::Vector3d& p :
         {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(9, 7, 5), Eigen::Vector3d(2.5, -1, 3.25)})
    {
        EXPECT_LT((world.worldToPixel(world.pixelToWorld(p)) - p).norm(), 1e-12);
        EXPECT_TRUE((world.pixelToWorldMatrix() * p.homogeneous()).head<3>().isApprox(world.pixelToWorld(p), 1e-12));
        EXPECT_LT(((world.worldToPixelMatrix() * world.pixelToWorld(p).homogeneous()).head<3>() - p).norm(), 1e-12);
    }
    // The centre of the image lies at the translation of the image-to-world matrix.
    EXPECT_TRUE(world.pixelToWorld(Eigen::Vector3d(4.5, 3.5, 2.5)).isApprox(Eigen::Vector3d(10, -4, 3)));

    ImageDescriptor labels = d;
    labels.setPixelType(PixelTypes::UBYTE);
    labels.setChannels(3);
    EXPECT_TRUE(world.isSpatiallyCompatible(ImageDescriptorWorld(labels, pose.matrix())));
    EXPECT_FALSE(world.isApprox(ImageDescriptorWorld(labels, pose.matrix())));
    EXPECT_TRUE(world.isApprox(ImageDescriptorWorld(labels, pose.matrix()), 0x51));
    EXPECT_FALSE(world.isSpatiallyCompatible(ImageDescriptorWorld(d, Eigen::Matrix4d::Identity())));
    ImageDescriptor coarser = d;
    coarser.setSpacing(Eigen::Vector3d(1, 1.5, 2));
    EXPECT_FALSE(world.isSpatiallyCompatible(ImageDescriptorWorld(coarser, pose.matrix())));

    Properties p;
    world.configuration(&p);
    EXPECT_TRUE(p.contains("matrixToWorld"));
    ImageDescriptorWorld back;
    EXPECT_TRUE(back.configure(&p));
    EXPECT_TRUE(back.isApprox(world));
}
