/*
 * These tests check that the dropout overwrites chosen channels in place with the stored value
 * that reads as zero, on the CPU and through OpenGL colour masks. Expected values are taken from
 * withChannels() before the operation runs, since afterwards the input is already changed. The GPU
 * cases need a live GlContext before gpuOnly() builds an image, and they use the recorded colour
 * masks to tell which path did the writing.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/channels/ChannelDropoutOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/GL/Functions.h>
#include <Ravelith/Image/GlImage.h>

using namespace PointwiseTesting;

namespace {

/// Channel c at pixel k holds 10 (c + 1) + k; 3 x 2 pixels, `slices` slices.
template <typename T>
std::shared_ptr<SharedImage> channelImage(int channels, int slices = 1)
{
    // For example, channel 1 at x = 2, y = 1, z = 0 holds 20 + 2 + 3 = 25. With nine slices and
    // two channels the largest value is 20 + 53 = 73, which still fits uint8_t.
    return makeImage<T>(3, 2, slices, channels,
                        [](int x, int y, int z, int c) { return 10 * (c + 1) + x + 3 * y + 6 * z; });
}

/// The stored values of image i with the listed channels replaced by v.
std::vector<double> withChannels(const SharedImageSet& set, int i, const std::vector<int>& channels, double v)
{
    // Channels are interleaved, so the index modulo the channel count gives the channel: with
    // three channels, entry 7 is channel 1 of pixel 2.
    std::vector<double> values = stored(set, i);
    const int n = set.get(i)->descriptor().channels();
    for (size_t k = 0; k < values.size(); ++k)
        for (int c : channels)
            if (static_cast<int>(k % size_t(n)) == c)
                values[k] = v;
    return values;
}

std::shared_ptr<SharedImage> gpuOnly(const std::shared_ptr<SharedImage>& image)
{
    // The texture is built from the CPU memory of the source, and the new SharedImage gets only
    // the GL side. hasMem() stays false until something asks for the pixels.
    return std::make_shared<SharedImage>(std::make_shared<GlImage>(*image->mem()));
}

} // namespace

TEST(ChannelDropout, ZeroesTheListedChannelsOnly)
{
    auto set = std::make_shared<SharedImageSet>(channelImage<uint8_t>(2, 9));
    const auto expected = withChannels(*set, 0, {1}, 0);
    ChannelDropoutOperation op({1});
    EXPECT_EQ(op.processImages(set), set);
    EXPECT_EQ(stored(*set), expected);

    // Zero as read through shift and scale, rounded half away from zero.
    for (auto [shift, scale, value] : {std::tuple{2.5, 1.0, 3.0}, {3.0, 2.0, 6.0}, {-2.5, 1.0, -3.0}})
    {
        auto img = channelImage<int16_t>(3);
        img->setShiftScale(shift, scale);
        auto shifted = std::make_shared<SharedImageSet>(img);
        // The stored zero is shift times scale: 3.0 × 2.0 gives 6, and 2.5 × 1.0 is rounded to 3
        // for the integer type. Writing a plain 0 would read back as a non-zero intensity.
        const auto want = withChannels(*shifted, 0, {0, 2}, value);
        // Order and duplicates in the list do not matter; {2, 0, 2} acts on channels 0 and 2.
        ChannelDropoutOperation({2, 0, 2}).processImages(shifted);
        EXPECT_EQ(stored(*shifted), want) << shift << " " << scale;
    }
}

TEST(ChannelDropout, ValidatesEveryImageBeforeAnyWrite)
{
    // Channel 3 exists in the first image but not in the second. If checking and writing were done
    // image by image, the first would already be altered when the error is raised.
    auto set = std::make_shared<SharedImageSet>(channelImage<float>(4));
    set->add(channelImage<float>(3));
    const auto first = stored(*set, 0);
    ChannelDropoutOperation op({3});
    EXPECT_EQ(errorOf([&] { op.processImages(set); }),
              "[ML.ChannelDropoutOperation] Invalid channel index selected (3) for image with 3 channels.");
    EXPECT_EQ(stored(*set, 0), first);

    // Deselected images are checked too, but not written.
    set->setSelection(Selection({1}));
    EXPECT_NE(errorOf([&] { op.processImages(set); }), "");
    // Channel 1 exists in both images, so the check passes and only the selected second image is
    // written.
    ChannelDropoutOperation second({1});
    const auto want = withChannels(*set, 1, {1}, 0);
    second.processImages(set);
    EXPECT_EQ(stored(*set, 0), first);
    EXPECT_EQ(stored(*set, 1), want);
}

TEST(ChannelDropout, NegativeChannelsAreRefused)
{
    EXPECT_EQ(errorOf([] {
                  ChannelDropoutOperation({0, -1});
              }),
              "[ML.ChannelDropoutOperation] Selected channels must be >= 0");
    Properties p;
    p.setParam("selected_channels", std::vector<int>({-2}));
    {
        Log::CaptureSink log;
        // Built from properties, the same bad list gives a null pointer and a log entry, where the
        // constructor throws.
        EXPECT_FALSE(makeUniqueOperation<ChannelDropoutOperation>(p));
        EXPECT_TRUE(log.contains("Selected channels must be >= 0"));
    }
    // An owner may assign the public list directly: the run checks it again and writes nothing.
    auto set = std::make_shared<SharedImageSet>(channelImage<uint8_t>(2));
    const auto before = stored(*set);
    ChannelDropoutOperation op;
    // Direct assignment goes round the constructor's check, so the run is the last place to catch
    // the index.
    op.p_selectedChannels = std::vector<int>({-1});
    EXPECT_EQ(errorOf([&] { op.processImages(set); }), "[ML.ChannelDropoutOperation] Selected channels must be >= 0");
    EXPECT_EQ(stored(*set), before);
}

TEST(ChannelDropout, BuiltByNameWithOptionalList)
{
    auto op = makeUniqueOperation<ChannelDropoutOperation>(Properties());
    ASSERT_TRUE(op);
    EXPECT_TRUE(op->p_selectedChannels.value().empty());
}

TEST(ChannelDropout, EmptyListMovesNothing)
{
    GlContext gl;
    // The image lives only on the GPU, so a needless access to its pixels would show up as CPU
    // memory after the call.
    auto image = gpuOnly(channelImage<float>(2));
    auto set = std::make_shared<SharedImageSet>(image);
    ChannelDropoutOperation op;
    EXPECT_EQ(op.processImages(set), set);
    EXPECT_FALSE(image->hasMem());
    EXPECT_TRUE(image->hasGl());
}

TEST(ChannelDropout, GpuResidentImagesMaskTheirChannels)
{
    GlContext gl;
    // The recorder is shared through GL::functions(), so masks from earlier drawing are cleared
    // first.
    GL::functions().clearColorMasks();
    auto image = gpuOnly(channelImage<float>(3));
    auto set = std::make_shared<SharedImageSet>(image);
    // Expected values come from an equal CPU image, so the GPU-only one is not read before the
    // run.
    const auto want = withChannels(*std::make_shared<SharedImageSet>(channelImage<float>(3)), 0, {0, 2}, 0);
    ChannelDropoutOperation op({2, 0});
    op.processImages(set);
    using Mask = GL::Functions::ColorMask;
    // The first mask opens channels 0 and 2 for writing; the second opens all four again, so that
    // later drawing is not restricted.
    EXPECT_EQ(GL::functions().colorMasks(), std::vector<Mask>({{true, false, true, false}, {true, true, true, true}}));
    EXPECT_EQ(stored(*set), want);

    // Five entries are too many for the GPU: the CPU writes, as for the plain list.
    GL::functions().clearColorMasks();
    auto five = std::make_shared<SharedImageSet>(gpuOnly(channelImage<float>(3)));
    auto three = std::make_shared<SharedImageSet>(channelImage<float>(3));
    // The list has five entries but only three distinct channels. Duplicates count towards the
    // limit, so no colour mask is recorded.
    ChannelDropoutOperation({0, 0, 1, 1, 2}).processImages(five);
    EXPECT_TRUE(GL::functions().colorMasks().empty());
    ChannelDropoutOperation({0, 1, 2}).processImages(three);
    EXPECT_EQ(stored(*five), stored(*three));
    GL::functions().clearColorMasks();

    // Five channels or a 32-bit integer type go to the CPU as well.
    auto wide = std::make_shared<SharedImageSet>(gpuOnly(channelImage<int32_t>(5)));
    const auto wideWant = withChannels(*std::make_shared<SharedImageSet>(channelImage<int32_t>(5)), 0, {4}, 0);
    ChannelDropoutOperation forced({4});
    // Even ForceGPU ends on the CPU here, without an error, because this image cannot take the
    // mask path.
    forced.setComputingDevice(ComputingDevice::ForceGPU);
    forced.processImages(wide);
    EXPECT_TRUE(GL::functions().colorMasks().empty());
    EXPECT_EQ(stored(*wide), wideWant);
}

TEST(ChannelDropout, LabelsAndOtherElementsAreLeftAlone)
{
    auto image = std::make_shared<SharedImageSet>(channelImage<float>(2));
    auto label = std::make_shared<SharedImageSet>(channelImage<uint8_t>(2));
    // The tag is what makes this set a label. It also has a channel 0, so it would change if it
    // were not skipped.
    label->components().add(std::make_unique<TargetTag>());
    const auto labelBefore = stored(*label);
    const auto want = withChannels(*image, 0, {0}, 0);
    DataItem item;
    item.set("image", image);
    item.set("label", label);
    ChannelDropoutOperation op({0});
    op.process(item);
    EXPECT_EQ(stored(*image), want);
    EXPECT_EQ(stored(*label), labelBefore);
}
