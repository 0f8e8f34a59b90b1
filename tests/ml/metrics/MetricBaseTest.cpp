// The metric base (data-scheme checks, the error text), result keys of labels and the label masks.
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/metrics/MetricHelpers.h>
#include <RavelithML/metrics/Metrics.h>

#include <Ravelith/Data/DataComponentList.h>

#include "MetricTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

using namespace MetricTest;

namespace {

/// A metric of the two image elements that computes nothing.
class ImagePairMetric : public Metric
{
public:
    std::map<std::string, ElementType> dataScheme() const override
    {
        return {{"target", ElementType::Image}, {"prediction", ElementType::Image}};
    }
    std::vector<FrameResults> compute(const DataItem& item) const override
    {
        assertValidDataScheme(item);
        return {};
    }
};

std::shared_ptr<SharedImageSet> imageSet()
{
    return labelSet({frameOf<uint8_t>(3, 3, 1, [](int x, int, int, int) { return x; })});
}

std::map<int, LabelDataComponent::LabelConfig> names(const std::map<int, std::string>& byLabel)
{
    std::map<int, LabelDataComponent::LabelConfig> configs;
    for (const auto& [label, name] : byLabel)
        configs[label].name = name;
    return configs;
}

} // namespace

TEST(MetricBase, DataSchemeChecks)
{
    ImagePairMetric metric;
    DataItem item = itemOf<ImageElement>(imageSet(), imageSet());
    EXPECT_TRUE(metric.isCompatibleWith(item, true));

    // A third element is allowed, but not by the exact check.
    item.set("weights", std::shared_ptr<DataElement>(std::make_shared<ImageElement>(imageSet())));
    EXPECT_NO_THROW(metric.assertValidDataScheme(item));
    EXPECT_TRUE(metric.isCompatibleWith(item, false));
    EXPECT_FALSE(metric.isCompatibleWith(item, true));

    // A missing element, and one of another kind, are refused with the scheme's names in key order.
    const std::string expected = prefixOf<ImagePairMetric>() + "invalid input - expected fields: prediction, target.";
    DataItem onlyTarget;
    onlyTarget.set("target", std::shared_ptr<DataElement>(std::make_shared<ImageElement>(imageSet())));
    EXPECT_EQ(metricError([&] { metric.compute(onlyTarget); }), expected);
    auto vector = labelSet({frameOf<uint8_t>(1, 1, 1, [](int, int, int, int) { return 1; })});
    DataItem wrongKind;
    wrongKind.set("prediction", std::shared_ptr<DataElement>(std::make_shared<VectorElement>(vector)));
    wrongKind.set("target", std::shared_ptr<DataElement>(std::make_shared<ImageElement>(imageSet())));
    EXPECT_FALSE(metric.isCompatibleWith(wrongKind, false));
    EXPECT_EQ(metricError([&] { metric.compute(wrongKind); }), expected);

    // The prefix is the run-time type name of the metric object, also when raised through the base.
    const Metric& base = metric;
    EXPECT_EQ(metricError([&] { base.throwMetricError("text"); }), prefixOf<ImagePairMetric>() + "text");
    EXPECT_NE(prefixOf<ImagePairMetric>().find("ImagePairMetric"), std::string::npos);
}

TEST(MetricBase, KeysOfLabels)
{
    EXPECT_EQ(generateKeyForLabel("dice", 3, names({{3, "liver"}})), "dice_liver");
    EXPECT_EQ(generateKeyForLabel("dice", 3, names({{2, "liver"}})), "dice_3");
    EXPECT_EQ(generateKeyForLabel("surface_error_max", 2, {}), "surface_error_max_2");
    EXPECT_EQ(generateKeyForLabel("surface_error_max", 2, names({{2, "kidney"}})), "surface_error_max_kidney");

    // The configurations of a set: those of its label component, none without one.
    auto set = imageSet();
    EXPECT_TRUE(labelConfigsOf(*set).empty());
    set->components().add(std::make_unique<LabelDataComponent>())->setLabelName(4, "lung");
    const auto configs = labelConfigsOf(*set);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs.at(4).name, "lung");
}

TEST(LabelMask, EqualsAPerVoxelComparisonOfTheFrame)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> value(0, 4);
    std::vector<std::vector<uint8_t>> frames(3);
    std::vector<std::shared_ptr<SharedImage>> images;
    for (auto& f : frames)
    {
        f.resize(7 * 5 * 4);
        for (auto& v : f)
            v = uint8_t(value(rng));
        images.push_back(frameOf<uint8_t>(7, 5, 4, [&](int x, int y, int z, int) { return f[(z * 5 + y) * 7 + x]; }));
    }
    auto map = labelSet(images);
    Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
    placement.block<3, 1>(0, 3) = Eigen::Vector3d(4, -2, 7);
    map->setMatrix(1, placement);
    for (int frame = 0; frame < 3; ++frame)
        for (unsigned char label : {0, 2, 4, 9})
        {
            auto mask = extractBinaryMaskFromLabelMap(*map, frame, label);
            ASSERT_EQ(mask->size(), 1);
            EXPECT_EQ(mask->modality(), Data::LABEL);
            const ImageDescriptor& d = mask->get(0)->descriptor();
            EXPECT_TRUE(d.isApprox(images[std::size_t(frame)]->descriptor()));
            EXPECT_EQ(mask->matrix(0), map->matrix(frame));
            const uint8_t* p = TypedImage<uint8_t>::cast(mask->mem(0))->pointer();
            for (std::size_t i = 0; i < frames[std::size_t(frame)].size(); ++i)
                ASSERT_EQ(p[i], frames[std::size_t(frame)][i] == label ? 1 : 0)
                    << frame << " " << int(label) << " " << i;
        }
    // The label map is left as it was.
    EXPECT_EQ(TypedImage<uint8_t>::cast(map->mem(1))->pointer()[5], frames[1][5]);
}

TEST(LabelMask, ReadsOneAndZeroWhateverTheShiftAndScaleOfTheFrame)
{
    // The mask reads 1 where the frame's real value truncated is the label, 0 elsewhere, also where the frame's own
    // shift and scale cannot store those: an eight-bit shift of -1 would store the 0 as 255 (read as 256), a scale of
    // 0.5 the 1 as a stored 1 (read as 2), a shift of 0.1 with a scale of 3 the 1 as a stored 3 (read as 0.9).
    struct Row
    {
        PixelType type;
        double shift, scale;
    };
    const Row rows[] = {{PixelTypes::UBYTE, 0, 1},   {PixelTypes::UBYTE, 1, 1},   {PixelTypes::UBYTE, -1, 1},
                        {PixelTypes::UBYTE, 0, 0.5}, {PixelTypes::UBYTE, 0.5, 2}, {PixelTypes::SHORT, -3, 0.5},
                        {PixelTypes::SHORT, 0.1, 3}, {PixelTypes::USHORT, -2, 1}};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> value(0, 9);
    std::vector<int> stored(6 * 5 * 4);
    for (int& v : stored)
        v = value(rng);
    for (const Row& row : rows)
    {
        auto frame = Utils::dispatchPixelType(
            row.type,
            [&](auto tag) {
                return frameOf<typename decltype(tag)::type>(6, 5, 4, [&](int x, int y, int z, int) {
                    return stored[std::size_t((z * 5 + y) * 6 + x)];
                });
            },
            [] { return std::shared_ptr<SharedImage>(); });
        frame->setShiftScale(row.shift, row.scale);
        auto map = labelSet({frame});
        const ImageDescriptor& d = frame->descriptor();
        for (unsigned char label : {0, 1, 2, 4})
        {
            SCOPED_TRACE(::testing::Message() << "type " << int(row.type) << ", shift " << row.shift << ", scale "
                                              << row.scale << ", label " << int(label));
            auto mask = extractBinaryMaskFromLabelMap(*map, 0, label);
            const MemImage& m = *mask->mem(0);
            ASSERT_EQ(m.numElements(), stored.size());
            for (std::size_t i = 0; i < stored.size(); ++i)
                ASSERT_EQ(m.descriptor().storageToReal(m.valueAsDouble(i)),
                          std::trunc(d.storageToReal(stored[i])) == label ? 1.0 : 0.0)
                    << "voxel " << i;
        }
    }
}

TEST(LabelMask, CropMarginsKeepEveryLabelledVoxel)
{
    // Random blobs of label 3 in a 12 x 10 x 8 volume, cropped with margins 0 to 4, against the box counted here.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 6; ++trial)
    {
        std::uniform_int_distribution<int> cx(0, 11), cy(0, 9), cz(0, 7), r(0, 2);
        const int x0 = cx(rng), y0 = cy(rng), z0 = cz(rng), rad = r(rng);
        auto inBlob = [&](int x, int y, int z) {
            return std::abs(x - x0) <= rad && std::abs(y - y0) <= rad && std::abs(z - z0) <= rad;
        };
        auto map =
            labelSet({frameOf<uint8_t>(12, 10, 8, [&](int x, int y, int z, int) { return inBlob(x, y, z) ? 3 : 1; })});
        const Eigen::Vector3i lo(std::max(x0 - rad, 0), std::max(y0 - rad, 0), std::max(z0 - rad, 0));
        const Eigen::Vector3i hi(std::min(x0 + rad, 11), std::min(y0 + rad, 9), std::min(z0 + rad, 7));
        const Eigen::Vector3i dims(12, 10, 8);
        for (int m : {0, 1, 4})
        {
            SCOPED_TRACE(::testing::Message() << "blob at " << x0 << " " << y0 << " " << z0 << ", margin " << m);
            auto mask = extractBinaryMaskFromLabelMap(*map, 0, 3, m);
            const ImageDescriptor& d = mask->get(0)->descriptor();
            const Eigen::Vector3i offset = (lo.array() - m).max(0);
            const Eigen::Vector3i end = (hi.array() + m + 1).min(dims.array());
            EXPECT_EQ(Eigen::Vector3i(d.width(), d.height(), d.slices()), Eigen::Vector3i(end - offset));
            // Every labelled voxel is in the crop, and the crop's voxels are those of the map at the offset.
            const auto* t = TypedImage<uint8_t>::cast(mask->mem(0));
            int ones = 0;
            for (int z = 0; z < d.slices(); ++z)
                for (int y = 0; y < d.height(); ++y)
                    for (int x = 0; x < d.width(); ++x)
                    {
                        ones += t->value(x, y, z, 0);
                        ASSERT_EQ(t->value(x, y, z, 0), inBlob(x + offset[0], y + offset[1], z + offset[2]) ? 1 : 0);
                    }
            const Eigen::Vector3i blob = hi - lo + Eigen::Vector3i::Ones();
            EXPECT_EQ(ones, blob.prod());
        }
    }
}

TEST(LabelMask, TypesChannelsAndAbsentLabels)
{
    // A label that is not there gives zeros at full size, with or without a margin.
    auto map = labelSet({frameOf<uint8_t>(6, 5, 3, [](int x, int, int, int) { return x; }),
                         frameOf<uint8_t>(6, 5, 3, [](int, int y, int, int) { return y == 4 ? 7 : 0; })});
    for (std::optional<int> margin : {std::optional<int>(), std::optional<int>(2)})
    {
        auto mask = extractBinaryMaskFromLabelMap(*map, 0, 7, margin);
        const ImageDescriptor& d = mask->get(0)->descriptor();
        EXPECT_EQ(Eigen::Vector3i(d.width(), d.height(), d.slices()), Eigen::Vector3i(6, 5, 3));
        const uint8_t* p = TypedImage<uint8_t>::cast(mask->mem(0))->pointer();
        EXPECT_TRUE(std::all_of(p, p + 90, [](uint8_t v) { return v == 0; }));
    }
    // Margin 0 starts at the box; a margin larger than its minimum starts at 0. Frame 1 only. A box one voxel thin
    // takes two voxels along that axis, the one before it where it lies on the last.
    auto tight = extractBinaryMaskFromLabelMap(*map, 1, 7, 0);
    EXPECT_EQ(tight->get(0)->descriptor().height(), 2);
    EXPECT_EQ(tight->get(0)->descriptor().width(), 6);
    const uint8_t* rows = TypedImage<uint8_t>::cast(tight->mem(0))->pointer();
    EXPECT_EQ(std::vector<uint8_t>(rows, rows + 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
    auto wide = extractBinaryMaskFromLabelMap(*map, 1, 7, 6);
    EXPECT_EQ(wide->get(0)->descriptor().height(), 5);

    // Another pixel type gives a mask of that type; the box is read in it (here int16 with a label at x = 4).
    auto shorts = labelSet({frameOf<int16_t>(6, 2, 2, [](int x, int, int, int) { return x == 4 ? 2 : -300; })});
    auto mask = extractBinaryMaskFromLabelMap(*shorts, 0, 2, 1);
    ASSERT_EQ(mask->get(0)->descriptor().pixelType(), PixelTypes::SHORT);
    EXPECT_EQ(mask->get(0)->descriptor().width(), 3);
    const int16_t* s = TypedImage<int16_t>::cast(mask->mem(0))->pointer();
    EXPECT_EQ(std::vector<int16_t>(s, s + 3), (std::vector<int16_t>{0, 1, 0}));

    // Several channels are compared each on its own; the box follows channel 0.
    auto rgb = labelSet({frameOf<uint8_t>(
        5, 1, 1, [](int x, int, int, int c) { return c == 0 ? (x == 1) : 1; }, 2)});
    auto channels = extractBinaryMaskFromLabelMap(*rgb, 0, 1, 0);
    ASSERT_EQ(channels->get(0)->descriptor().width(), 2);
    ASSERT_EQ(channels->get(0)->descriptor().channels(), 2);
    const uint8_t* c = TypedImage<uint8_t>::cast(channels->mem(0))->pointer();
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 1);
}

TEST(LabelMask, MarginsOfAnyIntCropWithinTheImageOrAreRefused)
{
    // Label 2 at voxel (3, 1, 2) of a 6 x 5 x 4 frame: a margin reaching past every border crops nothing, up to
    // the largest int.
    auto map = labelSet({frameOf<uint8_t>(6, 5, 4, [](int x, int y, int z, int) {
        return x == 3 && y == 1 && z == 2 ? 2 : 0;
    })});
    const int large[] = {5, 1000, std::numeric_limits<int>::max() - 1, std::numeric_limits<int>::max()};
    for (int m : large)
    {
        SCOPED_TRACE(m);
        auto mask = extractBinaryMaskFromLabelMap(*map, 0, 2, m);
        const ImageDescriptor& d = mask->get(0)->descriptor();
        EXPECT_EQ(Eigen::Vector3i(d.width(), d.height(), d.slices()), Eigen::Vector3i(6, 5, 4));
        EXPECT_EQ(mask->mem(0)->valueAsDouble(std::size_t((2 * 5 + 1) * 6 + 3)), 1.0);
    }
    // A margin that reaches past some borders only: x from 1 to 5, y from 0 to 3, z from 0 to 3.
    const auto cropped = extractBinaryMaskFromLabelMap(*map, 0, 2, 2);
    const ImageDescriptor& two = cropped->get(0)->descriptor();
    EXPECT_EQ(Eigen::Vector3i(two.width(), two.height(), two.slices()), Eigen::Vector3i(5, 4, 4));

    for (int m : {-1, -3, std::numeric_limits<int>::min()})
        EXPECT_THROW(extractBinaryMaskFromLabelMap(*map, 0, 2, m), std::invalid_argument) << m;
}
