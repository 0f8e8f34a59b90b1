#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

using namespace Ravelith;

TEST(ImageProcessing, CreateFloatHoldsRealValuesUnderUnitMapping)
{
    ImageDescriptor d(PixelTypes::SHORT, 3, 2, 2, 2);
    d.setSpacing(Eigen::Vector3d(0.5, 2, 3), false);
    d.setShiftScale(10, 2);
    auto in = TypedImage<int16_t>::create(d);
    for (size_t i = 0; i < d.numElements(); ++i)
        in->setValue(i, static_cast<int16_t>(static_cast<int>(i) * 7 - 40));

    auto out = ImageProcessing::createFloat(*in, ImageProcessing::RealValues);
    ASSERT_TRUE(out);
    const ImageDescriptor& o = out->descriptor();
    EXPECT_EQ(o.pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(o.dimensions(), d.dimensions());
    EXPECT_EQ(o.channels(), 2);
    EXPECT_EQ(o.spacing(), d.spacing());
    EXPECT_FALSE(o.isMetric());
    EXPECT_EQ(o.shift(), 0.0);
    EXPECT_EQ(o.scale(), 1.0);
    for (size_t i = 0; i < d.numElements(); ++i)
        EXPECT_EQ(out->value(i), static_cast<float>(in->value(i) / 2.0 - 10.0)) << i;
}

TEST(ImageProcessing, CreateFloatNarrowsDoublesOnceAndKeepsSpecialValues)
{
    auto in = TypedImage<double>::create(ImageDescriptor(PixelTypes::DOUBLE, 4));
    const double values[] = {0.1, 1e300, std::nan(""), -INFINITY};
    for (size_t i = 0; i < 4; ++i)
        in->setValue(i, values[i]);
    auto out = ImageProcessing::createFloat(*in, ImageProcessing::RealValues);
    EXPECT_EQ(out->value(size_t(0)), 0.1f);
    EXPECT_EQ(out->value(size_t(1)), INFINITY);
    EXPECT_TRUE(std::isnan(out->value(size_t(2))));
    EXPECT_EQ(out->value(size_t(3)), -INFINITY);

    EXPECT_THROW(ImageProcessing::createFloat(*in, ImageProcessing::Normalization(0)), std::invalid_argument);
}
