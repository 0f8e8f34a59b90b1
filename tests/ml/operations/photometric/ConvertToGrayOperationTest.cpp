#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/photometric/ConvertToGrayOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Image/Deformation.h>

#include <cmath>

using namespace PointwiseTesting;

namespace {

/// The stored grey value of a one-pixel image of type T holding the channel values.
template <typename T>
double grayOf(const std::vector<double>& channels)
{
    auto set = setOf<T>(channels, static_cast<int>(channels.size()));
    auto out = ConvertToGrayOperation().processImages(set);
    EXPECT_NE(out, set);
    EXPECT_EQ(out->get(0)->descriptor().channels(), 1);
    EXPECT_EQ(out->get(0)->descriptor().pixelType(), set->get(0)->descriptor().pixelType());
    return stored(*out)[0];
}

} // namespace

TEST(ConvertToGray, MeanOfTheChannelsInThePixelType)
{
    EXPECT_EQ(grayOf<float>({1, 2}), 1.5);
    EXPECT_EQ(grayOf<float>({1, 2, 3, 4, 5, 6}), 3.5);
    EXPECT_EQ(grayOf<float>({16777216, 1, 1, 1}), 4194305);
    EXPECT_EQ(grayOf<uint8_t>({1, 2}), 2);
    EXPECT_EQ(grayOf<int8_t>({-1, -2}), -2);
    EXPECT_EQ(grayOf<uint32_t>({4294967295.0, 4294967294.0}), 4294967295.0);
    EXPECT_EQ(grayOf<int32_t>({2147483647, 2147483647}), 2147483647);
    EXPECT_EQ(grayOf<int16_t>({1, 2, 4}), 2);
    // More than four channels are summed in double and stored once: no partial sum wraps.
    EXPECT_EQ(grayOf<uint8_t>({200, 200, 200, 200, 200, 200}), 200);
    EXPECT_EQ(grayOf<int16_t>({30000, 30000, 30000, 30000, 30000, 30001}), 30000);
}

TEST(ConvertToGray, OutputImagesKeepTheInputsGridAndPlacement)
{
    auto rgb = makeImage<uint16_t>(3, 2, 2, 3, [](int x, int y, int z, int c) { return x + 2 * y + 5 * z + 3 * c; });
    rgb->setShiftScale(4, 2);
    rgb->setSpacing(Eigen::Vector3d(0.5, 2, 3));
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix(1, 3) = 7;
    rgb->setMatrix(matrix);
    rgb->setModality(Data::MRI);
    auto deformation = std::make_shared<Deformation>();
    rgb->setDeformation(deformation);
    auto set = std::make_shared<SharedImageSet>(rgb);
    auto grey = makeImage<uint16_t>(3, 2, 2, 1, [](int x, int, int, int) { return 9 + x; });
    set->add(grey);

    auto out = ConvertToGrayOperation().processImages(set);
    ASSERT_EQ(out->size(), 2);
    const ImageDescriptor& d = out->get(0)->descriptor();
    ImageDescriptor want = rgb->descriptor();
    want.setChannels(1);
    EXPECT_EQ(d.pixelType(), want.pixelType());
    EXPECT_EQ(d.dimensions(), want.dimensions());
    EXPECT_EQ(d.spacing(), want.spacing());
    EXPECT_EQ(d.shift(), 4);
    EXPECT_EQ(d.scale(), 2);
    EXPECT_EQ(d.channels(), 1);
    EXPECT_EQ(out->get(0)->matrix(), matrix);
    EXPECT_EQ(out->get(0)->modality(), Data::MRI);
    EXPECT_EQ(out->get(0)->deformation(), deformation);
    // Stored values 3 apart are real values 1.5 apart: the mean of the stored ones, as the mapping is linear.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(at<uint16_t>(*out->get(0), x, y, z), x + 2 * y + 5 * z + 3);
    // The one-channel image is copied.
    EXPECT_EQ(stored(*out, 1), stored(*set, 1));
    EXPECT_EQ(stored(*set, 0).size(), 36u);
}

TEST(ConvertToGray, SetsWithoutMultichannelImagesComeBackAsTheyAre)
{
    auto grey = setOf<float>({1, 2});
    EXPECT_EQ(ConvertToGrayOperation().processImages(grey), grey);
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(ConvertToGrayOperation().processImages(empty), empty);
    EXPECT_EQ(ConvertToGrayOperation().processImages(nullptr), nullptr);
}

TEST(ConvertToGray, GpuOutputsHoldTheMeanWhereTheGpuDeclines)
{
    ConvertToGrayOperation op;
    op.setComputingDevice(ComputingDevice::ForceGPU);
    auto set = std::make_shared<SharedImageSet>(makeImage<float>(2, 2, 1, 3, [](int x, int y, int, int c) {
        return x + 2 * y + 3 * c;
    }));
    auto out = op.processImages(set);
    ASSERT_TRUE(out->get(0)->hasGl());
    EXPECT_EQ(stored(*out), std::vector<double>({3, 4, 5, 6}));
}

TEST(ConvertToGray, BuiltByName)
{
    auto op = makeUniqueOperation<ConvertToGrayOperation>(Properties());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "ConvertToGrayOperation");
    EXPECT_TRUE(op->doesNotModifyInput());
}
