#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/SplitImagesAlgorithm.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Ravelith;

namespace {

/// A one-frame set of distinct values (element e holds e % 251 + 1) placed by a rotation and a translation.
template <typename T>
std::unique_ptr<SharedImageSet> frameOf(PixelType type, const Eigen::Vector3i& dims, int channels = 1)
{
    ImageDescriptor descriptor(type, dims, channels);
    descriptor.setSpacing(Eigen::Vector3d(0.5, 2.0, 1.5));
    std::shared_ptr<MemImage> image = MemImage::create(descriptor);
    auto* data = static_cast<T*>(image->data());
    for (size_t e = 0; e < image->numElements(); ++e)
        data[e] = static_cast<T>(e % 251 + 1);
    auto set = std::make_unique<SharedImageSet>();
    set->add(image);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.block<3, 3>(0, 0) << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    toWorld.block<3, 1>(0, 3) << 10, -4, 7;
    set->setMatrixToWorld(0, toWorld);
    return set;
}

std::unique_ptr<SharedImageSet> split(SplitImagesAlgorithm& algorithm, const SharedImageSet& input)
{
    algorithm.setInput(&input);
    OwningDataList output = AlgorithmUtils::execute(algorithm);
    return output.extractFirstImage();
}

bool samePixels(const MemImage& a, const MemImage& b)
{
    return a.descriptor().isPixelBufferCompatible(b.descriptor()) &&
           std::memcmp(a.data(), b.data(), a.descriptor().byteSize()) == 0;
}

} // namespace

TEST(SplitImagesAlgorithm, ConfigurationCheck)
{
    SplitImagesAlgorithm defaults;
    EXPECT_EQ(defaults.input(), nullptr);
    EXPECT_TRUE(defaults.checkConfigurationParameters());

    struct Case
    {
        const char* key;
        const char* value;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"dimensionDivisor", "16 16 1", true},
        {"dimensionDivisor", "16 0 1", false},
        {"maxSize", "-1 -1 -1", true},
        {"maxSize", "64 64 1", true},
        {"maxSize", "64 0 1", false},
        {"maxSize", "64 -2 1", false},
        {"overlap", "0", true},
        {"overlap", "-1", false},
        {"paddingMode", "Clamp", true},
        {"paddingMode", "zero", true},
        {"paddingMode", "wrap", false},
    };
    for (const Case& c : cases)
    {
        SplitImagesAlgorithm algorithm;
        Properties block;
        block.setParam(c.key, std::string(c.value));
        EXPECT_TRUE(algorithm.configure(&block)) << c.key << " " << c.value;
        EXPECT_EQ(algorithm.checkConfigurationParameters(), c.accepted) << c.key << " " << c.value;
    }
}

TEST(SplitImagesAlgorithm, ReadsAllNineKeys)
{
    Properties block;
    block.setParam("dimensionDivisor", std::string("2 4 8"));
    block.setParam("ensureInputImageMultipleOfDivisor", std::string("1"));
    block.setParam("extendImage", std::string("1"));
    block.setParam("maxSize", std::string("32 32 -1"));
    block.setParam("overlap", std::string("4"));
    block.setParam("paddingMode", std::string("clamp"));
    block.setParam("skipUnpadding", std::string("1"));
    block.setParam("device", std::string("GPU"));
    block.setParam("weighted", std::string("1"));
    SplitImagesAlgorithm algorithm;
    EXPECT_TRUE(algorithm.configure(&block));
    EXPECT_EQ(algorithm.p_dimensionDivisor.value(), Eigen::Vector3i(2, 4, 8));
    EXPECT_TRUE(algorithm.p_ensureInputImageMultipleOfDivisor.value());
    EXPECT_TRUE(algorithm.p_extendImage.value());
    EXPECT_EQ(algorithm.p_maxSize.value(), Eigen::Vector3i(32, 32, -1));
    EXPECT_EQ(algorithm.p_overlap.value(), 4);
    EXPECT_EQ(algorithm.p_paddingMode.value(), "clamp");
    EXPECT_TRUE(algorithm.p_skipUnpadding.value());
    EXPECT_EQ(algorithm.p_device.value(), "GPU");
    EXPECT_TRUE(algorithm.p_weighted.value());
    EXPECT_TRUE(algorithm.checkConfigurationParameters());
}

TEST(SplitImagesAlgorithm, PadThenCropBackIsIdentityInEveryMode)
{
    for (const char* mode : {"zero", "mirror", "clamp"})
    {
        const auto input = frameOf<short>(PixelTypes::SHORT, Eigen::Vector3i(10, 7, 3), 2);
        SplitImagesAlgorithm algorithm;
        algorithm.p_dimensionDivisor.setValue(Eigen::Vector3i(4, 4, 4));
        algorithm.p_paddingMode.setValue(mode);
        const auto padded = split(algorithm, *input);
        ASSERT_TRUE(padded) << mode;
        ASSERT_EQ(padded->size(), 1);
        EXPECT_EQ(padded->get(0)->descriptor().dimensions(), Eigen::Vector3i(12, 8, 4)) << mode;
        EXPECT_EQ(padded->get(0)->descriptor().channels(), 2);
        // Centred: the voxel (0, 0, 0) of the frame lies at (1, 0, 0) of the padded image, in the same world spot.
        const Eigen::Vector3d world = input->get(0)->pixelToWorld(Eigen::Vector3d::Zero());
        EXPECT_TRUE(padded->get(0)->worldToPixel(world).isApprox(Eigen::Vector3d(1, 0, 0))) << mode;
        const auto* paddedData = static_cast<const short*>(padded->mem(0)->data());
        EXPECT_EQ(paddedData[2 * 1], 1) << mode;

        const auto back = algorithm.recombineImages(*padded, input->get(0)->descriptorWorld());
        ASSERT_TRUE(back) << mode;
        EXPECT_TRUE(samePixels(*back->mem(), *input->mem(0))) << mode;
        EXPECT_TRUE(back->matrixToWorld().isApprox(input->get(0)->matrixToWorld())) << mode;
        EXPECT_EQ(back->descriptor().spacing(), input->get(0)->descriptor().spacing());
    }
}

TEST(SplitImagesAlgorithm, SingleSliceIsNotPaddedAlongZ)
{
    const auto input = frameOf<unsigned char>(PixelTypes::UBYTE, Eigen::Vector3i(5, 6, 1));
    SplitImagesAlgorithm algorithm;
    algorithm.p_dimensionDivisor.setValue(Eigen::Vector3i(4, 4, 4));
    const auto padded = split(algorithm, *input);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->get(0)->descriptor().dimensions(), Eigen::Vector3i(8, 8, 1));
}

TEST(SplitImagesAlgorithm, TilesRecombineToTheFrame)
{
    struct Case
    {
        Eigen::Vector3i dims;
        Eigen::Vector3i maxSize;
        int overlap;
        bool weighted;
        size_t tiles;
    };
    const std::vector<Case> cases = {
        {{20, 9, 1}, {8, 8, 1}, 2, false, 6}, // x: 0, 6, 12 (flush); y (padded 12): 0, 4 (flush)
        {{20, 9, 1}, {8, 8, 1}, 2, true, 6},
        {{13, 13, 6}, {8, 8, 4}, 3, true, 27}, // x, y: 0, 5, 8; z: 0, 1, 2
        {{6, 5, 1}, {16, 16, 1}, 0, false, 1}, // smaller than a tile: one padded image
    };
    for (const Case& c : cases)
    {
        const auto input = frameOf<float>(PixelTypes::FLOAT, c.dims);
        SplitImagesAlgorithm algorithm;
        algorithm.p_dimensionDivisor.setValue(Eigen::Vector3i(4, 4, 2));
        algorithm.p_maxSize.setValue(c.maxSize);
        algorithm.p_overlap.setValue(c.overlap);
        algorithm.p_weighted.setValue(c.weighted);
        const auto parts = split(algorithm, *input);
        ASSERT_TRUE(parts);
        ASSERT_EQ(static_cast<size_t>(parts->size()), c.tiles) << c.dims.transpose();
        ASSERT_EQ(algorithm.tiles().size(), c.tiles);
        for (size_t t = 0; t < algorithm.tiles().size(); ++t)
        {
            const auto& tile = algorithm.tiles()[t];
            EXPECT_TRUE(((tile.offset + tile.size).array() <= algorithm.paddedDimensions().array()).all());
            EXPECT_EQ(parts->get(static_cast<int>(t))->descriptor().dimensions(), tile.size);
        }
        const auto back = algorithm.recombineImages(*parts, input->get(0)->descriptorWorld());
        ASSERT_TRUE(back);
        ASSERT_EQ(back->descriptor().dimensions(), c.dims);
        const auto* expected = static_cast<const float*>(input->mem(0)->data());
        const auto* actual = static_cast<const float*>(back->mem()->data());
        for (size_t e = 0; e < back->mem()->numElements(); ++e)
            ASSERT_FLOAT_EQ(actual[e], expected[e]) << e;
        EXPECT_TRUE(back->matrixToWorld().isApprox(input->get(0)->matrixToWorld()));
    }
}

TEST(SplitImagesAlgorithm, AnAxisOfMaximumSizeMinusOneIsLeftWhole)
{
    struct Case
    {
        Eigen::Vector3i maxSize;
        std::vector<Eigen::Vector3i> offsets;
        Eigen::Vector3i size;
    };
    // A 13 x 13 x 6 volume, overlap 3: a tiled axis of 13 has tiles at 0 and 5 (flush).
    const std::vector<Case> cases = {
        {{8, 8, -1}, {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {5, 5, 0}}, {8, 8, 6}},
        {{8, -1, -1}, {{0, 0, 0}, {5, 0, 0}}, {8, 13, 6}},
        {{-1, -1, 4}, {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}, {13, 13, 4}},
    };
    const auto input = frameOf<float>(PixelTypes::FLOAT, Eigen::Vector3i(13, 13, 6));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "maxSize " << c.maxSize.transpose());
        SplitImagesAlgorithm algorithm;
        algorithm.p_maxSize.setValue(c.maxSize);
        algorithm.p_overlap.setValue(3);
        const auto parts = split(algorithm, *input);
        ASSERT_TRUE(parts);
        ASSERT_EQ(static_cast<size_t>(parts->size()), c.offsets.size());
        for (size_t t = 0; t < c.offsets.size(); ++t)
        {
            EXPECT_EQ(algorithm.tiles()[t].offset, c.offsets[t]) << t;
            EXPECT_EQ(parts->get(static_cast<int>(t))->descriptor().dimensions(), c.size) << t;
        }
        const auto back = algorithm.recombineImages(*parts, input->get(0)->descriptorWorld());
        ASSERT_TRUE(back);
        EXPECT_TRUE(samePixels(*back->mem(), *input->mem(0)));
    }
}

TEST(SplitImagesAlgorithm, OverlapsAreAveraged)
{
    // Two tiles of 6 over a frame of 8 (offsets 0 and 2): voxels 2 to 5 lie in both.
    const auto input = frameOf<float>(PixelTypes::FLOAT, Eigen::Vector3i(8, 1, 1));
    SplitImagesAlgorithm algorithm;
    algorithm.p_maxSize.setValue(Eigen::Vector3i(6, 1, 1));
    const auto parts = split(algorithm, *input);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2);
    static_cast<float*>(parts->mem(0)->data())[3] = 10.0f; // frame voxel 3
    static_cast<float*>(parts->mem(1)->data())[1] = 20.0f; // frame voxel 3
    const auto back = algorithm.recombineImages(*parts, input->get(0)->descriptorWorld());
    ASSERT_TRUE(back);
    EXPECT_FLOAT_EQ(static_cast<const float*>(back->mem()->data())[3], 15.0f);

    // A count of predictions that matches no layout, or none, gives nothing.
    auto wrong = parts->clone(SharedImageSet::ShallowCopy);
    wrong->add(std::shared_ptr<SharedImage>(parts->get(0)->clone()));
    EXPECT_EQ(algorithm.recombineImages(*wrong, input->get(0)->descriptorWorld()), nullptr);
    EXPECT_EQ(algorithm.recombineImages(SharedImageSet(), input->get(0)->descriptorWorld()), nullptr);
}

TEST(SplitImagesAlgorithm, WithoutInputFails)
{
    SplitImagesAlgorithm algorithm;
    EXPECT_TRUE(AlgorithmUtils::execute(algorithm).empty());
    EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
}
