#include <Ravelith/Image/ImageProcessing.h>

#include <Ravelith/Image/TypedImage.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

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

namespace {

/// A row of values as a width x 1 x 1 image.
std::unique_ptr<TypedImage<int16_t>> row(const std::vector<int16_t>& values)
{
    auto img = TypedImage<int16_t>::zeros(ImageDescriptor(PixelTypes::SHORT, int(values.size())));
    for (size_t i = 0; i < values.size(); ++i)
        img->setValue(i, values[i]);
    return img;
}

std::vector<int16_t> values(const TypedImage<int16_t>& img)
{
    return std::vector<int16_t>(img.pointer(), img.pointer() + img.numElements());
}

} // namespace

TEST(ImageProcessing, PaddedRowsByMode)
{
    // a = 1, b = 2, c = 3, d = 4; Zero keeps the destination's 9.
    struct Case
    {
        PaddingMode mode;
        std::vector<int16_t> in;
        int before, after;
        std::vector<int16_t> out;
    };
    const Case cases[] = {
        {PaddingMode::Mirror, {1, 2, 3}, 2, 4, {3, 2, 1, 2, 3, 2, 1, 2, 3}},
        {PaddingMode::Mirror, {1, 2}, 3, 3, {2, 1, 2, 1, 2, 1, 2, 1}},
        {PaddingMode::Mirror, {5}, 2, 2, {5, 5, 5, 5, 5}},
        {PaddingMode::Mirror, {1, 2, 3, 4}, -1, 2, {2, 3, 4, 3, 2}},
        {PaddingMode::Mirror, {1, 2, 3, 4}, 2, -1, {3, 2, 1, 2, 3}},
        {PaddingMode::Clamp, {1, 2, 3}, 2, 2, {1, 1, 1, 2, 3, 3, 3}},
        {PaddingMode::Clamp, {1, 2, 3, 4}, -1, 2, {2, 3, 4, 4, 4}},
        {PaddingMode::Zero, {1, 2, 3}, 1, 2, {9, 1, 2, 3, 9, 9}},
        {PaddingMode::Zero, {1, 2, 3, 4}, -2, -1, {3}},
    };
    for (const Case& c : cases)
    {
        auto in = row(c.in);
        auto out = row(std::vector<int16_t>(c.out.size(), 9));
        EXPECT_TRUE(ImageProcessing::computePadded(*in, *out, c.mode, {c.before, 0, 0}, {c.after, 0, 0}, false));
        EXPECT_EQ(values(*out), c.out) << paddingModeToString(c.mode) << " " << c.before << " " << c.after;
    }
    auto in = row({1, 2, 3});
    auto out = row({9, 9, 9, 9, 9});
    EXPECT_TRUE(ImageProcessing::computePadded(*in, *out, PaddingMode::Zero, {1, 0, 0}, {1, 0, 0}, true));
    EXPECT_EQ(values(*out), (std::vector<int16_t>{0, 1, 2, 3, 0}));
}

TEST(ImageProcessing, PaddingIsSeparableOverAxesAndChannels)
{
    // 2 x 2 x 2 of two channels, element = 100 z + 10 y + x + 1000 c; Clamp by one voxel everywhere.
    auto in = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 2, 2));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                for (int c = 0; c < 2; ++c)
                    in->setValue(x, y, z, c, float(100 * z + 10 * y + x + 1000 * c));
    auto out = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, 4, 4, 4, 2));
    ASSERT_TRUE(ImageProcessing::computePadded(*in, *out, PaddingMode::Clamp, {1, 1, 1}, {1, 1, 1}, false));
    EXPECT_EQ(out->value(0, 0, 0, 1), 1000.f);
    EXPECT_EQ(out->value(3, 0, 3, 0), 101.f);
    EXPECT_EQ(out->value(2, 1, 2, 1), 1101.f);
}

TEST(ImageProcessing, ZeroPaddingOfWholeRowsAndSlices)
{
    // 2 x 1 x 1 values {1, 2} padded by one voxel before and after along x, y and z: only the centre row of the
    // centre slice holds source values; every other row is outside, left at 9 or zeroed.
    for (const bool zeroBorder : {false, true})
    {
        auto in = row({1, 2});
        auto out = TypedImage<int16_t>::create(ImageDescriptor(PixelTypes::SHORT, 4, 3, 3, 1));
        std::fill(out->pointer(), out->pointer() + out->numElements(), int16_t(9));
        ASSERT_TRUE(ImageProcessing::computePadded(*in, *out, PaddingMode::Zero, {1, 1, 1}, {1, 1, 1}, zeroBorder));
        const int16_t b = zeroBorder ? 0 : 9;
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 3; ++y)
            {
                const bool inside = z == 1 && y == 1;
                const std::vector<int16_t> expected = inside ? std::vector<int16_t>{b, 1, 2, b}
                                                             : std::vector<int16_t>{b, b, b, b};
                const int16_t* r = out->pointer() + (z * 3 + y) * 4;
                EXPECT_EQ(std::vector<int16_t>(r, r + 4), expected) << zeroBorder << " " << y << " " << z;
            }
    }
}

TEST(ImageProcessing, PaddingRefusesMismatchedImages)
{
    auto in = row({1, 2, 3});
    auto wrongSize = row({0, 0, 0});
    EXPECT_FALSE(ImageProcessing::computePadded(*in, *wrongSize, PaddingMode::Zero, {1, 0, 0}, {0, 0, 0}, false));
    auto nothingKept = row({0, 0});
    EXPECT_FALSE(ImageProcessing::computePadded(*in, *nothingKept, PaddingMode::Mirror, {-3, 0, 0}, {2, 0, 0}, false));
    auto otherType = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, 4));
    EXPECT_FALSE(ImageProcessing::computePadded(*in, *otherType, PaddingMode::Zero, {1, 0, 0}, {0, 0, 0}, false));
}

TEST(ImageProcessing, CroppedBox)
{
    auto in = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelTypes::UBYTE, 5, 4, 3, 1));
    for (size_t i = 0; i < in->numElements(); ++i)
        in->setValue(i, uint8_t(i));
    auto box = ImageProcessing::createCropped(*in, {2, 3, 1}, {3, 1, 2});
    ASSERT_TRUE(box);
    EXPECT_EQ(box->descriptor().dimensions(), Eigen::Vector3i(2, 3, 1));
    auto* typed = TypedImage<uint8_t>::cast(box.get());
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->value(0, 0, 0), in->value(3, 1, 2));
    EXPECT_EQ(typed->value(1, 2, 0), in->value(4, 3, 2));

    EXPECT_FALSE(ImageProcessing::createCropped(*in, {3, 1, 1}, {3, 0, 0}));  // beyond the width
    EXPECT_FALSE(ImageProcessing::createCropped(*in, {0, 1, 1}, {0, 0, 0}));  // empty
    EXPECT_FALSE(ImageProcessing::createCropped(*in, {1, 1, 1}, {-1, 0, 0})); // before the start
}

namespace {

template <typename T>
class CopyPixelData : public ::testing::Test
{
};
using CopyTypes = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(CopyPixelData, CopyTypes);

} // namespace

TYPED_TEST(CopyPixelData, CopiesABoxBetweenOffsets)
{
    using T = TypeParam;
    ImageDescriptor sd(PixelType(Utils::pixelTypeId<T>()), 5, 4, 3, 2);
    auto source = TypedImage<T>::create(sd);
    for (size_t i = 0; i < source->numElements(); ++i)
        source->setValue(i, static_cast<T>(i % 100));
    ImageDescriptor dd = sd;
    dd.setDimensions(Eigen::Vector3i(6, 5, 4));
    auto destination = TypedImage<T>::zeros(dd);
    const Eigen::Vector3i from(2, 1, 1), to(3, 2, 0), extent(3, 3, 2);
    ASSERT_TRUE(ImageProcessing::copyPixelData(*source, from, *destination, to, extent));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                for (int c = 0; c < 2; ++c)
                {
                    const Eigen::Vector3i p(x, y, z), q = p - to;
                    const bool inBox = (q.array() >= 0).all() && (q.array() < extent.array()).all();
                    const T expected = inBox ? source->value(from.x() + q.x(), from.y() + q.y(), from.z() + q.z(), c)
                                             : T(0);
                    ASSERT_EQ(destination->value(x, y, z, c), expected) << x << " " << y << " " << z << " " << c;
                }
}

TEST(ImageProcessing, CopyPixelDataRefusesBoxesOutsideAndMismatchedImages)
{
    auto source = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, 4, 4, 2, 1));
    source->fill(7.f);
    auto destination = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, 4, 4, 2, 1));
    using V = Eigen::Vector3i;
    const std::vector<std::tuple<V, V, V>> refused = {
        {V(2, 0, 0), V(0, 0, 0), V(3, 1, 1)},  // beyond the source
        {V(0, 0, 0), V(0, 0, 1), V(1, 1, 2)},  // beyond the destination
        {V(-1, 0, 0), V(0, 0, 0), V(1, 1, 1)}, // before the source
        {V(0, 0, 0), V(0, -1, 0), V(1, 1, 1)}, // before the destination
        {V(0, 0, 0), V(0, 0, 0), V(-1, 1, 1)}, // a negative extent
    };
    for (const auto& [from, to, extent] : refused)
        EXPECT_FALSE(ImageProcessing::copyPixelData(*source, from, *destination, to, extent))
            << from.transpose() << " " << to.transpose() << " " << extent.transpose();
    auto doubles = TypedImage<double>::create(ImageDescriptor(PixelTypes::DOUBLE, 4, 4, 2, 1));
    auto twoChannels = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, 4, 4, 2, 2));
    EXPECT_FALSE(ImageProcessing::copyPixelData(*doubles, V(0, 0, 0), *destination, V(0, 0, 0), V(1, 1, 1)));
    EXPECT_FALSE(ImageProcessing::copyPixelData(*twoChannels, V(0, 0, 0), *destination, V(0, 0, 0), V(1, 1, 1)));
    for (size_t i = 0; i < destination->numElements(); ++i)
        ASSERT_EQ(destination->value(i), 0.f);

    // Within one image, overlapping boxes copy the values from before.
    auto row = TypedImage<int>::create(ImageDescriptor(PixelTypes::INT, 5, 1, 1, 1));
    for (int x = 0; x < 5; ++x)
        row->setValue(x, 0, 0, 0, x);
    ASSERT_TRUE(ImageProcessing::copyPixelData(*row, V(0, 0, 0), *row, V(1, 0, 0), V(4, 1, 1)));
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(row->value(x, 0, 0, 0), std::max(0, x - 1));
}
