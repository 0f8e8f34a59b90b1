#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>

#include <Ravelith/Image/SharedImage.h>

#include "ml/operations/TestOperations.h"
#include "ml/operations/labelmaps/LabelTestImages.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace OperationTesting;

namespace {

using V = Eigen::Vector3d;
using Values = std::vector<double>;

/// A set of one-slice frames of the given values (memory order).
std::shared_ptr<SharedImageSet> frames(PixelType type, int width, int height, const std::vector<Values>& values,
                                       int channels = 1)
{
    auto set = std::make_shared<SharedImageSet>();
    for (const Values& v : values)
        set->add(LabelTesting::frame(type, width, height, 1, v, channels));
    return set;
}

std::shared_ptr<SharedImageSet> sis(const DataItem& item, const std::string& name)
{
    return dynamic_cast<const ImageElement&>(*item.get(name)).sis();
}

/// Channel c of frame f, as stored.
Values channel(const SharedImageSet& set, int f, int c)
{
    const MemImage& mem = *set.mem(f);
    const int n = mem.descriptor().channels();
    Values result;
    for (size_t i = size_t(c); i < mem.descriptor().numElements(); i += size_t(n))
        result.push_back(mem.valueAsDouble(i));
    return result;
}

/// The image coordinate of pixel x of an image `width` voxels wide (unit spacing, one row).
V atPixel(int width, double x)
{
    return ImageDescriptor(PixelTypes::FLOAT, width, 1, 1, 1).pixelToImage(V(x, 0, 0));
}

void expectError(AddDegradedLabelAsChannelOperation& op, DataItem& item, const std::string& text)
{
    try
    {
        op.process(item);
        ADD_FAILURE() << "no error, expected " << text;
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), "[ML.AddDegradedLabelAsChannelOperation] " + text);
    }
}

/// An item with a float image 10 … 17 and a label map 1 0 2 1 1 0 2 1 (8 x 1 voxels, one frame).
DataItem truthItem(int labelChannels = 1)
{
    DataItem item;
    item.set("image", frames(PixelTypes::FLOAT, 8, 1, {{10, 11, 12, 13, 14, 15, 16, 17}}));
    Values label = {1, 0, 2, 1, 1, 0, 2, 1};
    if (labelChannels == 2)
        label = {1, 1, 0, 1, 2, 1, 1, 1, 1, 1, 0, 1, 2, 1, 1, 1};
    item.set("label", frames(PixelTypes::UBYTE, 8, 1, {label}, labelChannels));
    item.get("label")->tagAsTarget();
    return item;
}

} // namespace

TEST(AddDegradedLabelAsChannel, TruthTable)
{
    // One blob over voxels 0 … 3.
    const std::vector<V> blob = {atPixel(8, 1.5)};
    struct Case
    {
        bool invert, onlyPositive;
        Values expected;
    };
    const std::vector<Case> cases = {
        {false, false, {1, -1, -1, 1, 0, 0, 0, 0}},
        {false, true, {1, 0, 0, 1, 0, 0, 0, 0}},
        {true, false, {0, 0, 0, 0, 1, -1, -1, 1}},
        {true, true, {0, 0, 0, 0, 1, 0, 0, 1}},
    };
    for (int labelChannels : {1, 2})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.invert) + std::to_string(c.onlyPositive) + std::to_string(labelChannels));
            DataItem item = truthItem(labelChannels);
            const auto label = sis(item, "label");
            const Values labelBefore = LabelTesting::values(*label);
            AddDegradedLabelAsChannelOperation op(1.8f, c.invert, blob, c.onlyPositive);
            op.process(item);
            const auto out = sis(item, "image");
            ASSERT_EQ(out->size(), 1);
            EXPECT_EQ(out->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
            ASSERT_EQ(out->get(0)->descriptor().channels(), 2);
            EXPECT_EQ(channel(*out, 0, 0), (Values{10, 11, 12, 13, 14, 15, 16, 17}));
            EXPECT_EQ(channel(*out, 0, 1), c.expected);
            EXPECT_EQ(sis(item, "label"), label);
            EXPECT_EQ(LabelTesting::values(*label), labelBefore);
        }

    // Without blobs the channel is 0, or with invert the label everywhere.
    DataItem item = truthItem();
    AddDegradedLabelAsChannelOperation none(1.8f, false, {}, false);
    none.process(item);
    EXPECT_EQ(channel(*sis(item, "image"), 0, 1), Values(8, 0.0));
    item = truthItem();
    AddDegradedLabelAsChannelOperation everywhere(1.8f, true, {}, false);
    everywhere.process(item);
    EXPECT_EQ(channel(*sis(item, "image"), 0, 1), (Values{1, -1, -1, 1, 1, -1, -1, 1}));
}

TEST(AddDegradedLabelAsChannel, TwoChannelInt16ImagesBecomeThreeChannelFloat)
{
    DataItem item;
    auto image = frames(PixelTypes::SHORT, 4, 1, {{30, -4, 2, 8, 0, 6, 12, 14}, {1, 2, 3, 4, 5, 6, 7, 8}}, 2);
    image->get(0)->setShiftScale(10, 2);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld(0, 3) = 7;
    image->setMatrixToWorld(1, toWorld);
    item.set("image", image);
    item.set("other", frames(PixelTypes::UBYTE, 4, 1, {{1, 1, 1, 1}, {1, 1, 1, 1}}));
    item.set("label", frames(PixelTypes::UBYTE, 4, 1, {{1, 1, 0, 0}, {0, 0, 1, 1}}));
    item.get("label")->tagAsTarget();
    AddDegradedLabelAsChannelOperation op(0.6f, true, {}, true);
    op.process(item);
    const auto out = sis(item, "image");
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(out->get(0)->descriptor().channels(), 3);
    EXPECT_EQ(out->get(0)->descriptor().shift(), 0.0);
    EXPECT_EQ(out->get(0)->descriptor().scale(), 1.0);
    // Real values: stored / 2 - 10.
    EXPECT_EQ(channel(*out, 0, 0), (Values{5, -9, -10, -4}));
    EXPECT_EQ(channel(*out, 0, 1), (Values{-12, -6, -7, -3}));
    EXPECT_EQ(channel(*out, 0, 2), (Values{1, 1, 0, 0}));
    EXPECT_EQ(channel(*out, 1, 2), (Values{0, 0, 1, 1}));
    EXPECT_TRUE(out->matrixToWorld(1).isApprox(toWorld));
    // Every image gets the channel of the same label.
    EXPECT_EQ(channel(*sis(item, "other"), 1, 1), (Values{0, 0, 1, 1}));
}

TEST(AddDegradedLabelAsChannel, PointsAreSpreadOverTheFrames)
{
    DataItem item;
    item.set("image", frames(PixelTypes::FLOAT, 16, 1, {Values(16, 0.0), Values(16, 0.0)}));
    item.set("label", frames(PixelTypes::UBYTE, 16, 1, {Values(16, 1.0), Values(16, 1.0)}));
    item.get("label")->tagAsTarget();
    std::vector<V> points;
    for (int x : {1, 4, 7, 10, 13})
        points.push_back(atPixel(16, x));
    AddDegradedLabelAsChannelOperation op(0.4f, false, points, false);
    op.process(item);
    const auto out = sis(item, "image");
    auto ones = [&](int f) {
        std::vector<int> at;
        const Values c = channel(*out, f, 1);
        for (size_t x = 0; x < c.size(); ++x)
            if (c[x] == 1.0)
                at.push_back(int(x));
        return at;
    };
    EXPECT_EQ(ones(0), (std::vector<int>{1, 4}));
    EXPECT_EQ(ones(1), (std::vector<int>{7, 10, 13}));
}

TEST(AddDegradedLabelAsChannel, DilationAndErosionWorkOnACopy)
{
    Values block(81, 0.0);
    for (int y = 2; y <= 6; ++y)
        for (int x = 2; x <= 6; ++x)
            block[size_t(y * 9 + x)] = 1;
    block[0] = 2;
    auto count = [](const Values& v) { return std::count(v.begin(), v.end(), 1.0); };
    auto run = [&](float dilation) {
        DataItem item;
        item.set("image", frames(PixelTypes::FLOAT, 9, 9, {Values(81, 0.0)}));
        item.set("label", frames(PixelTypes::UBYTE, 9, 9, {block}));
        item.get("label")->tagAsTarget();
        AddDegradedLabelAsChannelOperation op(1.f, true, {}, true, dilation);
        op.setComputingDevice(ComputingDevice::ForceCPU);
        op.process(item);
        EXPECT_EQ(LabelTesting::values(*sis(item, "label")), block);
        return channel(*sis(item, "image"), 0, 1);
    };
    const Values eroded = run(-2.f);
    EXPECT_GT(count(eroded), 0);
    EXPECT_LT(count(eroded), 25);
    for (size_t i = 0; i < 81; ++i)
    {
        if (eroded[i] == 1.0)
        {
            EXPECT_EQ(block[i], 1.0) << i;
        }
    }
    const Values dilated = run(1.f);
    EXPECT_GT(count(dilated), 25);
    for (size_t i = 0; i < 81; ++i)
    {
        if (block[i] == 1.0)
        {
            EXPECT_EQ(dilated[i], 1.0) << i;
        }
    }
    // A dilation that rounds to no voxel leaves the label as it is.
    EXPECT_EQ(count(run(0.4f)), 25);
}

TEST(AddDegradedLabelAsChannel, Errors)
{
    DataItem item = truthItem();
    item.get("label")->untagAsTarget();
    AddDegradedLabelAsChannelOperation op(1.f);
    expectError(op, item, "No label map was present");

    item = truthItem();
    item.set("label2", frames(PixelTypes::UBYTE, 8, 1, {Values(8, 1.0)}));
    item.get("label2")->tagAsTarget();
    expectError(op, item, "Too many label maps were present");
    op.setApplyTo(std::unordered_set<std::string>{"image", "label2"});
    op.process(item);
    EXPECT_EQ(channel(*sis(item, "image"), 0, 1), Values(8, 0.0));
    op.setApplyTo(std::unordered_set<std::string>{"image"});
    expectError(op, item, "No label map was present");

    item = truthItem();
    item.set("image", frames(PixelTypes::FLOAT, 8, 1, {Values(8, 0.0), Values(8, 0.0)}));
    AddDegradedLabelAsChannelOperation plain(1.f);
    expectError(plain, item, "Image size must match label size");
    EXPECT_EQ(sis(item, "image")->get(0)->descriptor().channels(), 1);

    item = truthItem();
    AddDegradedLabelAsChannelOperation noRadius(0.f);
    expectError(noRadius, item, "Failed to create blobs with LandmarksToImageAlgorithm");
    EXPECT_EQ(sis(item, "image")->get(0)->descriptor().channels(), 1);

    // Only the label: nothing to do.
    DataItem onlyLabel = truthItem();
    onlyLabel.pop("image");
    const auto label = sis(onlyLabel, "label");
    plain.process(onlyLabel);
    EXPECT_EQ(sis(onlyLabel, "label"), label);
    EXPECT_EQ(label->get(0)->descriptor().channels(), 1);
}

// --- the kernels, over every pixel type ------------------------------------------------------------------

namespace {

template <typename T>
class DegradedLabelKernels : public testing::Test
{
};
using PixelTypesUnderTest = testing::Types<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, float, double>;
TYPED_TEST_SUITE(DegradedLabelKernels, PixelTypesUnderTest);

template <typename T>
PixelType typeOf()
{
    return PixelType(Utils::pixelTypeId<T>());
}

template <typename T>
std::shared_ptr<SharedImage> typedImage(int w, int h, int s, int c, const Values& stored)
{
    auto image = std::make_shared<SharedImage>(LabelTesting::frame(typeOf<T>(), w, h, s, stored, c));
    return image;
}

/// The store rule: round half away from zero and keep the low bits for integers.
template <typename T>
double storeAs(double v)
{
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<double>(static_cast<T>(v));
    else
    {
        const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
        return static_cast<double>(static_cast<T>(static_cast<uint64_t>(static_cast<int64_t>(r))));
    }
}

Values stored(const SharedImage& image)
{
    Values v;
    const MemImage& mem = *const_cast<SharedImage&>(image).mem();
    for (size_t i = 0; i < mem.descriptor().numElements(); ++i)
        v.push_back(mem.valueAsDouble(i));
    return v;
}

} // namespace

TYPED_TEST(DegradedLabelKernels, ValueOneMaskInPlace)
{
    using T = TypeParam;
    using Op = AddDegradedLabelAsChannelOperation;
    Values values = {0, 1, 2, 1, 5, 1, 3, 0};
    if constexpr (std::is_same_v<T, uint32_t>)
        values[2] = 4294967295.0;
    if constexpr (std::is_floating_point_v<T>)
        values[4] = std::nan("");
    auto set = std::make_shared<SharedImageSet>();
    set->add(typedImage<T>(4, 1, 1, 2, values));
    set->add(typedImage<T>(4, 1, 1, 2, values));
    Op::maskLabelValueOne(*set);
    for (int f = 0; f < 2; ++f)
        EXPECT_EQ(stored(*set->get(f)), (Values{0, 1, 0, 1, 0, 1, 0, 0}));

    // With scale 2 the stored 2 reads as 1 and is written back as 2.
    auto scaled = std::make_shared<SharedImageSet>(typedImage<T>(3, 1, 1, 1, {2, 4, 0}));
    scaled->get(0)->setShiftScale(0, 2);
    Op::maskLabelValueOne(*scaled);
    EXPECT_EQ(stored(*scaled->get(0)), (Values{2, 0, 0}));

    // With shift -0.5 every value reads as stored + 0.5: nothing is 1, and 0 is stored as -0.5 rounded.
    auto shifted = std::make_shared<SharedImageSet>(typedImage<T>(2, 1, 1, 1, {0, 1}));
    shifted->get(0)->setShiftScale(-0.5, 1);
    Op::maskLabelValueOne(*shifted);
    EXPECT_EQ(stored(*shifted->get(0)), (Values{storeAs<T>(-0.5), storeAs<T>(-0.5)}));

    // A one-image source serves every selected frame; unselected frames keep their values.
    auto source = std::make_shared<SharedImageSet>(typedImage<T>(2, 1, 1, 1, {1, 3}));
    auto destination = std::make_shared<SharedImageSet>();
    for (int f = 0; f < 3; ++f)
        destination->add(typedImage<T>(2, 1, 1, 1, {7, 7}));
    destination->setSelection(Selection(std::vector<int>{0, 2}));
    Op::SetLeaf target(*destination);
    target = ImageMath::equal(Op::SetLeaf(*source), 1.0);
    EXPECT_EQ(stored(*destination->get(0)), (Values{1, 0}));
    EXPECT_EQ(stored(*destination->get(1)), (Values{7, 7}));
    EXPECT_EQ(stored(*destination->get(2)), (Values{1, 0}));
}

TYPED_TEST(DegradedLabelKernels, AppendedZeroChannel)
{
    using T = TypeParam;
    using Op = AddDegradedLabelAsChannelOperation;
    Values values = {30, 4, 6, 8, 0, 2};
    if constexpr (std::is_same_v<T, uint32_t>)
        values[1] = 4294967295.0;
    auto frame = typedImage<T>(3, 1, 1, 2, values);
    frame->setShiftScale(10, 2);
    const std::unique_ptr<SharedImage> out =
        Op::appendTree(*frame, ComputingDevice::ForceCPU).template evaluateIntoImage<float>(true);
    EXPECT_EQ(out->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(out->descriptor().channels(), 3);
    EXPECT_EQ(out->descriptor().shift(), 0.0);
    EXPECT_EQ(out->descriptor().scale(), 1.0);
    const Values result = stored(*out);
    ASSERT_EQ(result.size(), 9u);
    for (int x = 0; x < 3; ++x)
    {
        for (int c = 0; c < 2; ++c)
        {
            const double real = double(static_cast<T>(values[size_t(x * 2 + c)])) / 2.0 - 10.0;
            EXPECT_EQ(result[size_t(x * 3 + c)], double(static_cast<float>(real))) << x << " " << c;
        }
        EXPECT_EQ(result[size_t(x * 3 + 2)], 0.0);
    }
    EXPECT_EQ(result[0], 5.0);
    if constexpr (std::is_same_v<T, uint32_t>)
    {
        // Without a shift and scale, the largest uint32 narrows to 2^32.
        auto big = typedImage<T>(1, 1, 1, 1, {4294967295.0});
        EXPECT_EQ(stored(*Op::appendTree(*big, ComputingDevice::ForceCPU).template evaluateIntoImage<float>(true))[0],
                  4294967296.0);
    }

    // The GPU is only ever a choice for at most four channels of a type it reads.
    using S = ImageMath::DeviceStrategy;
    const bool gpuType = sizeof(T) <= 2 || std::is_same_v<T, float>;
    auto one = typedImage<T>(2, 1, 1, 1, {0, 0});
    auto five = typedImage<T>(2, 1, 1, 5, Values(10, 0.0));
    EXPECT_EQ(Op::appendTree(*one, ComputingDevice::ForceCPU).deviceStrategy(), S::CPU);
    EXPECT_EQ(Op::appendTree(*one, ComputingDevice::ForceGPU).deviceStrategy(), gpuType ? S::GPU : S::CPU);
    EXPECT_EQ(Op::appendTree(*one, ComputingDevice::GPUIfOpenGl).deviceStrategy(),
              gpuType ? S::GPUIfAvailable : S::CPU);
    EXPECT_EQ(Op::appendTree(*five, ComputingDevice::ForceGPU).deviceStrategy(), S::CPU);
}

TYPED_TEST(DegradedLabelKernels, ChannelFillsAgainstAReference)
{
    using T = TypeParam;
    using Op = AddDegradedLabelAsChannelOperation;
    for (int slices : {8, 9})
    {
        SCOPED_TRACE(slices);
        const int w = 3, h = 2, n = w * h * slices;
        Values label(size_t(n) * 2, 0.0), blob(size_t(n), 0.0);
        for (int i = 0; i < n; ++i)
        {
            label[size_t(i) * 2] = i % 3; // 0, 1, 2: only 1 matches
            label[size_t(i) * 2 + 1] = 1; // channel 1 never decides
            blob[size_t(i)] = (i / 3) % 3 == 0 ? 0 : (i % 2 ? 255 : 1);
        }
        auto labels = std::make_shared<SharedImageSet>(typedImage<T>(w, h, slices, 2, label));
        auto blobImage = std::make_shared<SharedImage>(LabelTesting::frame(PixelTypes::UBYTE, w, h, slices, blob));
        for (bool invert : {false, true})
            for (bool onlyPositive : {false, true})
            {
                SCOPED_TRACE(std::to_string(invert) + std::to_string(onlyPositive));
                Op op(1.f, invert, {}, onlyPositive);
                auto out = std::make_shared<SharedImage>(LabelTesting::frame(PixelTypes::FLOAT, w, h, slices,
                                                                             Values(size_t(n) * 3, 9.0), 3));
                Op::OutputView view = Op::OutputLeaf(*out).channels({2});
                op.writeDegradedLabelChannel(*labels, 0, view, Op::BlobLeaf(*blobImage));
                const Values result = stored(*out);
                const double outside = onlyPositive ? 0.0 : -1.0;
                for (int i = 0; i < n; ++i)
                {
                    const double match = label[size_t(i) * 2] == 1 ? 1.0 : outside;
                    const bool inside = blob[size_t(i)] > 0;
                    const double expected = invert ? (inside ? 0.0 : match) : (inside ? match : 0.0);
                    ASSERT_EQ(result[size_t(i) * 3 + 2], expected) << i;
                    ASSERT_EQ(result[size_t(i) * 3], 9.0);
                    ASSERT_EQ(result[size_t(i) * 3 + 1], 9.0);
                }
            }
    }

    // The channel list is checked when the view is written, not when it is made.
    auto out = std::make_shared<SharedImage>(LabelTesting::frame(PixelTypes::FLOAT, 2, 1, 1, Values(4, 0.0), 2));
    auto labels = std::make_shared<SharedImageSet>(typedImage<T>(2, 1, 1, 1, {1, 1}));
    auto blobImage = std::make_shared<SharedImage>(LabelTesting::frame(PixelTypes::UBYTE, 2, 1, 1, {1, 0}));
    Op::OutputView view = Op::OutputLeaf(*out).channels({5});
    EXPECT_THROW(Op(1.f).writeDegradedLabelChannel(*labels, 0, view, Op::BlobLeaf(*blobImage)), ImageMath::ExprError);
}
