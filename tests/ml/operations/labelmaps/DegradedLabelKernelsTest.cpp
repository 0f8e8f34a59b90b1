// The kernels of the degraded-label channel, over every pixel type, against a plain reference in double.
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperationTrees.h>

#include <Ravelith/GL/Functions.h>
#include <Ravelith/Image/SharedImage.h>

#include "ml/operations/TestOperations.h"
#include "ml/operations/labelmaps/LabelTestImages.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace OperationTesting;

namespace {

using Values = std::vector<double>;

} // namespace

namespace {

// Empty on purpose: it only carries the pixel type, and each typed test below is instantiated once
// per type in the list.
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

// The values are raw storage, before any shift and scale, with the channels of a pixel next to
// each other. The channel count comes last in frame(), after the values, but before them here.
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
        // Negative values are mirrored first: -0.5 gives -floor(1.0) = -1, where floor(v + 0.5)
        // would give 0.
        const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
        // The detour through int64 and uint64 gives defined wrapping, whereas casting a negative
        // double straight to an unsigned type is undefined. -1 becomes 255 for uint8 and stays -1
        // for int8.
        return static_cast<double>(static_cast<T>(static_cast<uint64_t>(static_cast<int64_t>(r))));
    }
}

// Returns storage values of all channels without applying shift and scale. The const_cast is there
// to call mem() on the image; the pixels are only read.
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
    // Four pixels with two channels. The mask works on each value by itself, so a 1 in either
    // channel stays and anything else turns to 0.
    Values values = {0, 1, 2, 1, 5, 1, 3, 0};
    // The largest uint32 must not be mistaken for a small or negative number on its way to the
    // comparison.
    if constexpr (std::is_same_v<T, uint32_t>)
        values[2] = 4294967295.0;
    // NaN equals nothing, so it has to come out as 0.
    if constexpr (std::is_floating_point_v<T>)
        values[4] = std::nan("");
    auto set = std::make_shared<SharedImageSet>();
    set->add(typedImage<T>(4, 1, 1, 2, values));
    // The second frame shows that the whole set is masked and not just its first image.
    set->add(typedImage<T>(4, 1, 1, 2, values));
    Op::maskLabelValueOne(*set);
    for (int f = 0; f < 2; ++f)
        EXPECT_EQ(stored(*set->get(f)), (Values{0, 1, 0, 1, 0, 1, 0, 0}));

    // With scale 2 the stored 2 reads as 1 and is written back as 2.
    auto scaled = std::make_shared<SharedImageSet>(typedImage<T>(3, 1, 1, 1, {2, 4, 0}));
    // A real value is stored / scale - shift, so 2, 4, 0 read as 1, 2, 0. Only the first matches,
    // and its 1 goes back as 1 * 2 = 2.
    scaled->get(0)->setShiftScale(0, 2);
    Op::maskLabelValueOne(*scaled);
    EXPECT_EQ(stored(*scaled->get(0)), (Values{2, 0, 0}));

    // With shift -0.5 every value reads as stored + 0.5: nothing is 1, and 0 is stored as -0.5 rounded.
    auto shifted = std::make_shared<SharedImageSet>(typedImage<T>(2, 1, 1, 1, {0, 1}));
    // The result 0 is written as (0 - 0.5) * 1 = -0.5. Floating types keep that; integers round it
    // to -1, which is 255 in uint8.
    shifted->get(0)->setShiftScale(-0.5, 1);
    Op::maskLabelValueOne(*shifted);
    EXPECT_EQ(stored(*shifted->get(0)), (Values{storeAs<T>(-0.5), storeAs<T>(-0.5)}));

    // A one-image source serves every selected frame; unselected frames keep their values.
    auto source = std::make_shared<SharedImageSet>(typedImage<T>(2, 1, 1, 1, {1, 3}));
    auto destination = std::make_shared<SharedImageSet>();
    // 7 can come from neither branch of the comparison, so a frame still holding it was not
    // written.
    for (int f = 0; f < 3; ++f)
        destination->add(typedImage<T>(2, 1, 1, 1, {7, 7}));
    destination->setSelection(Selection(std::vector<int>{0, 2}));
    AddDegradedLabelAsChannelTrees::SetLeaf target(*destination);
    // This assignment evaluates the expression into the selected frames of the destination; it
    // does not rebind the leaf.
    target = ImageMath::equal(AddDegradedLabelAsChannelTrees::SetLeaf(*source), 1.0);
    EXPECT_EQ(stored(*destination->get(0)), (Values{1, 0}));
    EXPECT_EQ(stored(*destination->get(1)), (Values{7, 7}));
    EXPECT_EQ(stored(*destination->get(2)), (Values{1, 0}));
}

TYPED_TEST(DegradedLabelKernels, AppendedZeroChannel)
{
    using T = TypeParam;
    Values values = {30, 4, 6, 8, 0, 2};
    if constexpr (std::is_same_v<T, uint32_t>)
        values[1] = 4294967295.0;
    auto frame = typedImage<T>(3, 1, 1, 2, values);
    // With shift 10 and scale 2 the first stored value, 30, reads as 30 / 2 - 10 = 5, and the 4
    // next to it as -8.
    frame->setShiftScale(10, 2);
    const std::unique_ptr<SharedImage> out = AddDegradedLabelAsChannelTrees::appendTree(*frame,
                                                                                        ComputingDevice::ForceCPU)
                                                 .template evaluateIntoImage<float>(true);
    EXPECT_EQ(out->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(out->descriptor().channels(), 3);
    // Shift 0 and scale 1 mean the output stores real values directly, so stored() can be compared
    // with them below.
    EXPECT_EQ(out->descriptor().shift(), 0.0);
    EXPECT_EQ(out->descriptor().scale(), 1.0);
    const Values result = stored(*out);
    ASSERT_EQ(result.size(), 9u);
    for (int x = 0; x < 3; ++x)
    {
        for (int c = 0; c < 2; ++c)
        {
            // Computed in double and narrowed to float once at the end. For uint32 the value
            // 4294967295 / 2 - 10 = 2147483637.5 becomes 2147483648, and rounding earlier could
            // give another result.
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
        EXPECT_EQ(stored(*AddDegradedLabelAsChannelTrees::appendTree(*big, ComputingDevice::ForceCPU)
                              .template evaluateIntoImage<float>(true))[0],
                  4294967296.0);
    }

    // The GPU is only ever a choice for at most four channels of a type it reads.
    using S = ImageMath::DeviceStrategy;
    // Covers the 8 and 16 bit integers and float; int32, uint32 and double stay on the CPU.
    const bool gpuType = sizeof(T) <= 2 || std::is_same_v<T, float>;
    auto one = typedImage<T>(2, 1, 1, 1, {0, 0});
    auto five = typedImage<T>(2, 1, 1, 5, Values(10, 0.0));
    EXPECT_EQ(AddDegradedLabelAsChannelTrees::appendTree(*one, ComputingDevice::ForceCPU).deviceStrategy(), S::CPU);
    // Forcing the GPU does not raise an error for a type it cannot read: the strategy falls back
    // to the CPU.
    EXPECT_EQ(AddDegradedLabelAsChannelTrees::appendTree(*one, ComputingDevice::ForceGPU).deviceStrategy(),
              gpuType ? S::GPU : S::CPU);
    EXPECT_EQ(AddDegradedLabelAsChannelTrees::appendTree(*one, ComputingDevice::GPUIfOpenGl).deviceStrategy(),
              gpuType ? S::GPUIfAvailable : S::CPU);
    // Five channels rule out the GPU for each pixel type, even when it is forced.
    EXPECT_EQ(AddDegradedLabelAsChannelTrees::appendTree(*five, ComputingDevice::ForceGPU).deviceStrategy(), S::CPU);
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
            // Of every nine pixels the first three are outside the blob; the others alternate
            // between 255 and 1, since any value above 0 counts as inside. Labels cycle with
            // period 3, so each label occurs both inside and outside.
            blob[size_t(i)] = (i / 3) % 3 == 0 ? 0 : (i % 2 ? 255 : 1);
        }
        auto labels = std::make_shared<SharedImageSet>(typedImage<T>(w, h, slices, 2, label));
        auto blobImage = std::make_shared<SharedImage>(LabelTesting::frame(PixelTypes::UBYTE, w, h, slices, blob));
        for (bool invert : {false, true})
            for (bool onlyPositive : {false, true})
            {
                SCOPED_TRACE(std::to_string(invert) + std::to_string(onlyPositive));
                Op op(1.f, invert, {}, onlyPositive);
                // The fill yields only -1, 0 or 1, so a 9 left in channels 0 and 1 proves they
                // were not touched.
                auto out = std::make_shared<SharedImage>(LabelTesting::frame(PixelTypes::FLOAT, w, h, slices,
                                                                             Values(size_t(n) * 3, 9.0), 3));
                AddDegradedLabelAsChannelTrees::OutputView view =
                    AddDegradedLabelAsChannelTrees::OutputLeaf(*out).channels({2});
                AddDegradedLabelAsChannelTrees::writeDegradedLabelChannel(
                    *labels, 0, view, AddDegradedLabelAsChannelTrees::BlobLeaf(*blobImage), invert, onlyPositive);
                const Values result = stored(*out);
                const double outside = onlyPositive ? 0.0 : -1.0;
                for (int i = 0; i < n; ++i)
                {
                    const double match = label[size_t(i) * 2] == 1 ? 1.0 : outside;
                    const bool inside = blob[size_t(i)] > 0;
                    // Label 2 inside the blob gives -1, or 0 with onlyPositive. With invert the
                    // roles swap: inside is 0 and outside carries the match value, so label 1
                    // outside gives 1.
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
    // The output has channels 0 and 1, so 5 is out of range; still, this line must succeed and the
    // write below must throw.
    AddDegradedLabelAsChannelTrees::OutputView view = AddDegradedLabelAsChannelTrees::OutputLeaf(*out).channels({5});
    EXPECT_THROW(AddDegradedLabelAsChannelTrees::writeDegradedLabelChannel(
                     *labels, 0, view, AddDegradedLabelAsChannelTrees::BlobLeaf(*blobImage), false, false),
                 ImageMath::ExprError);
}

TYPED_TEST(DegradedLabelKernels, ChannelFillTriesTheGpuForChannelCOnlyWhereTheLabelAllowsIt)
{
    using T = TypeParam;
    using ColorMask = GL::Functions::ColorMask;
    const bool gpuType = sizeof(T) <= 2 || std::is_same_v<T, float>;
    // Together with the blob {1, 1, 0} this covers three outcomes: a match inside gives 1, a
    // mismatch inside gives -1, and a match outside gives 0.
    auto labels = std::make_shared<SharedImageSet>(typedImage<T>(3, 1, 1, 1, {1, 0, 1}));
    auto blobImage = std::make_shared<SharedImage>(LabelTesting::frame(PixelTypes::UBYTE, 3, 1, 1, {1, 1, 0}));
    // One count below and one above the four colour components that a mask can address.
    for (int channels : {3, 5})
    {
        SCOPED_TRACE(channels);
        const auto c = static_cast<unsigned long>(channels - 1);
        auto out = std::make_shared<SharedImage>(LabelTesting::frame(PixelTypes::FLOAT, 3, 1, 1,
                                                                     Values(size_t(3 * channels), 9.0), channels));
        out->syncGl();
        // Cleared after syncGl(), so that the list read below holds only masks set by the fill
        // itself.
        GL::functions().clearColorMasks();
        AddDegradedLabelAsChannelTrees::OutputView view =
            AddDegradedLabelAsChannelTrees::OutputLeaf(*out).channels({c});
        AddDegradedLabelAsChannelTrees::writeDegradedLabelChannel(*labels, 0, view,
                                                                  AddDegradedLabelAsChannelTrees::BlobLeaf(*blobImage),
                                                                  false, false);
        // Only channel C is unmasked, and the mask is whole again afterwards; the GPU declines here and the
        // CPU writes the same channel.
        if (gpuType && channels <= 4)
        {
            // With three channels c is 2, the third flag. The second entry restores full writing;
            // without it, later draws would still be limited to that component.
            EXPECT_EQ(GL::functions().colorMasks(),
                      std::vector<ColorMask>({{false, false, true, false}, {true, true, true, true}}));
        }
        else
        {
            // An empty list shows that the GPU path was not even started, in contrast to being
            // started and then declined.
            EXPECT_TRUE(GL::functions().colorMasks().empty());
        }
        const Values result = stored(*out);
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < channels; ++k)
                EXPECT_EQ(result[size_t(x * channels + k)], k == channels - 1 ? (Values{1, -1, 0})[size_t(x)] : 9.0)
                    << x << " " << k;
    }
}
