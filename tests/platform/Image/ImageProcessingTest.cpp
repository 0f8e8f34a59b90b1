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

    EXPECT_THROW(ImageProcessing::createFloat(*in, ImageProcessing::Normalization(1)), std::invalid_argument);
    EXPECT_THROW(ImageProcessing::createFloat(*in, ImageProcessing::Normalization(4)), std::invalid_argument);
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

TEST(ImageProcessing, CreateFloatKeepsStoredValuesOrMapsTheRangeOntoTheUnitInterval)
{
    // Against a plain loop: KeepValues keeps the stored elements under the input's mapping; UnitRange maps the
    // real values of all channels together onto [0, 1].
    ImageDescriptor d(PixelTypes::SHORT, 4, 3, 2, 2);
    d.setSpacing(Eigen::Vector3d(0.5, 2, 3), true);
    d.setShiftScale(10, -2);
    auto in = TypedImage<int16_t>::create(d);
    for (size_t i = 0; i < d.numElements(); ++i)
        in->setValue(i, static_cast<int16_t>((static_cast<int>(i) * 37) % 23 - 11));
    double lo = INFINITY, hi = -INFINITY;
    for (size_t i = 0; i < d.numElements(); ++i)
    {
        const double real = in->value(i) / -2.0 - 10.0;
        lo = std::min(lo, real);
        hi = std::max(hi, real);
    }

    auto kept = ImageProcessing::createFloat(*in, ImageProcessing::KeepValues);
    auto unit = ImageProcessing::createFloat(*in, ImageProcessing::UnitRange);
    for (const auto* out : {kept.get(), unit.get()})
    {
        EXPECT_EQ(out->descriptor().dimensions(), d.dimensions());
        EXPECT_EQ(out->descriptor().channels(), 2);
        EXPECT_EQ(out->descriptor().spacing(), d.spacing());
    }
    EXPECT_EQ(kept->descriptor().shift(), 10.0);
    EXPECT_EQ(kept->descriptor().scale(), -2.0);
    EXPECT_EQ(unit->descriptor().shift(), 0.0);
    EXPECT_EQ(unit->descriptor().scale(), 1.0);
    float unitLo = INFINITY, unitHi = -INFINITY;
    for (size_t i = 0; i < d.numElements(); ++i)
    {
        EXPECT_EQ(kept->value(i), float(in->value(i))) << i;
        EXPECT_EQ(unit->value(i), float((in->value(i) / -2.0 - 10.0 - lo) / (hi - lo))) << i;
        unitLo = std::min(unitLo, unit->value(i));
        unitHi = std::max(unitHi, unit->value(i));
    }
    EXPECT_EQ(unitLo, 0.0f);
    EXPECT_EQ(unitHi, 1.0f);

    // One value gives 0; NaN takes no part in the range and stays NaN.
    auto flat = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, 3));
    const float values[] = {4.0f, std::nanf(""), 4.0f};
    for (size_t i = 0; i < 3; ++i)
        flat->setValue(i, values[i]);
    auto flatUnit = ImageProcessing::createFloat(*flat, ImageProcessing::UnitRange);
    EXPECT_EQ(flatUnit->value(size_t(0)), 0.0f);
    EXPECT_TRUE(std::isnan(flatUnit->value(size_t(1))));
    flat->setValue(size_t(2), 6.0f);
    EXPECT_EQ(ImageProcessing::createFloat(*flat, ImageProcessing::UnitRange)->value(size_t(2)), 1.0f);
}

TEST(ImageProcessing, ResamplingToDimensions)
{
    ImageDescriptor d(PixelTypes::FLOAT, 6, 4, 3, 1);
    d.setSpacing(Eigen::Vector3d(1, 2, 3));
    auto in = TypedImage<float>::create(d);
    for (size_t i = 0; i < d.numElements(); ++i)
        in->setValue(i, float(i % 17) * 0.5f);

    // The same dimensions give the image back.
    auto same = ImageProcessing::createResampledToDimensions(*in, d.dimensions(), false, 1, InterpolationMode::Linear);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->descriptor().dimensions(), d.dimensions());
    EXPECT_EQ(same->descriptor().spacing(), d.spacing());
    EXPECT_EQ(std::vector<float>(TypedImage<float>::cast(same.get())->pointer(),
                                 TypedImage<float>::cast(same.get())->pointer() + d.numElements()),
              std::vector<float>(in->pointer(), in->pointer() + d.numElements()));

    // Exactly the target dimensions over the same extent; halving by averaging gives the mean of each pair.
    auto half = ImageProcessing::createResampledToDimensions(*in, {3, 2, 3}, false, 1, InterpolationMode::Linear);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->descriptor().dimensions(), Eigen::Vector3i(3, 2, 3));
    EXPECT_EQ(half->descriptor().spacing(), Eigen::Vector3d(2, 4, 3));
    const auto* h = TypedImage<float>::cast(half.get());
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
            {
                double sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += in->value(size_t(((z * 4 + 2 * y + dy) * 6) + 2 * x + dx));
                EXPECT_NEAR(h->pointer()[(z * 2 + y) * 3 + x], sum / 4, 1e-5) << x << "," << y << "," << z;
            }
    auto grown = ImageProcessing::createResampledToDimensions(*in, {13, 1, 5}, false, 1, InterpolationMode::Linear);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->descriptor().dimensions(), Eigen::Vector3i(13, 1, 5));

    EXPECT_EQ(ImageProcessing::createResampledToDimensions(*in, {0, 2, 3}, false, 1, InterpolationMode::Linear), nullptr);
    EXPECT_EQ(ImageProcessing::createResampledToDimensions(*in, {3, 2, 3}, false, 2, InterpolationMode::Linear), nullptr);
}

TEST(ImageProcessing, CreatePaddedReplicatesEdges)
{
    auto in = row({1, 2, 3});
    auto padded = ImageProcessing::createPadded(*in, PaddingMode::Clamp, {2, 0, 0}, {1, 0, 0}, true);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->descriptor().dimensions(), Eigen::Vector3i(6, 1, 1));
    EXPECT_EQ(padded->descriptor().pixelType(), PixelTypes::SHORT);
    const auto* p = TypedImage<int16_t>::cast(padded.get())->pointer();
    EXPECT_EQ(std::vector<int16_t>(p, p + 6), (std::vector<int16_t>{1, 1, 1, 2, 3, 3}));

    // Every axis of a volume: each voxel reads the nearest voxel of the input.
    auto volume = TypedImage<int16_t>::create(ImageDescriptor(PixelTypes::SHORT, 3, 2, 2, 1));
    for (size_t i = 0; i < 12; ++i)
        volume->setValue(i, int16_t(i));
    auto grown = ImageProcessing::createPadded(*volume, PaddingMode::Clamp, {1, 2, 1}, {2, 1, 3}, true);
    ASSERT_TRUE(grown);
    ASSERT_EQ(grown->descriptor().dimensions(), Eigen::Vector3i(6, 5, 6));
    const auto* g = TypedImage<int16_t>::cast(grown.get());
    for (int z = 0; z < 6; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(g->pointer()[(z * 5 + y) * 6 + x],
                          volume->pointer()[(std::clamp(z - 1, 0, 1) * 2 + std::clamp(y - 2, 0, 1)) * 3 +
                                            std::clamp(x - 1, 0, 2)]);

    EXPECT_EQ(ImageProcessing::createPadded(*in, PaddingMode::Clamp, {-2, 0, 0}, {-1, 0, 0}, true), nullptr);
}

TEST(ImageProcessing, InvertedMapsTheRangeOntoItself)
{
    // min + max - v, per channel or over the whole image, for an integer and a float type.
    auto bytes = TypedImage<uint8_t>::create(ImageDescriptor(PixelTypes::UBYTE, 3, 1, 1, 2));
    const uint8_t values[] = {10, 200, 30, 0, 250, 100}; // channel 0: 10 30 250, channel 1: 200 0 100
    for (size_t i = 0; i < 6; ++i)
        bytes->setValue(i, values[i]);
    auto whole = TypedImage<uint8_t>::create(bytes->descriptor());
    std::copy(bytes->pointer(), bytes->pointer() + 6, whole->pointer());
    ImageProcessing::computeInverted(*bytes, true);
    EXPECT_EQ(std::vector<uint8_t>(bytes->pointer(), bytes->pointer() + 6),
              (std::vector<uint8_t>{250, 0, 230, 200, 10, 100}));
    ImageProcessing::computeInverted(*whole, false);
    EXPECT_EQ(std::vector<uint8_t>(whole->pointer(), whole->pointer() + 6),
              (std::vector<uint8_t>{240, 50, 220, 250, 0, 150}));

    auto floats = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, 4));
    const float f[] = {-1.5f, 2.0f, std::nanf(""), 0.25f};
    for (size_t i = 0; i < 4; ++i)
        floats->setValue(i, f[i]);
    ImageProcessing::computeInverted(*floats, true);
    EXPECT_EQ(floats->value(size_t(0)), 2.0f);
    EXPECT_EQ(floats->value(size_t(1)), -1.5f);
    EXPECT_TRUE(std::isnan(floats->value(size_t(2))));
    EXPECT_EQ(floats->value(size_t(3)), 0.25f);
}
