/*
 * Checks an operation that sets randomly chosen image channels to zero but leaves at least one
 * alive. Images are built with a distinct value per channel, so the first pixel after processing
 * shows which channels were dropped. The draws are a gate, one number per channel and, if every
 * channel fell, the index of a survivor; a twin generator repeats them. Input that cannot be
 * handled either raises an error or is skipped with a warning, and both ways are covered.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/random/RandomChannelDropoutOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>

#include "ml/data/TestImages.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// A two-pixel image of the given channels, channel c holding c + 1 in both pixels.
DataItem channelItem(int channels)
{
    DataItem item;
    auto set = TestImages::set(1, 2, 1, 1, channels);
    float* values = static_cast<float*>(set->mem(0)->data());
    // Channels are interleaved, so three channels give 1, 2, 3, 1, 2, 3. No value is 0, which
    // keeps a dropped channel distinct from an untouched one.
    for (int i = 0; i < 2 * channels; ++i)
        values[i] = static_cast<float>(i % channels + 1);
    item.set("img", set);
    return item;
}

std::vector<float> channelValues(DataItem& item)
{
    auto set = dynamic_cast<ImageElement*>(item.get("img"))->sis();
    const float* values = static_cast<const float*>(set->mem(0)->data());
    // Returns the first pixel alone, one value per channel, as a copy that does not depend on the
    // item.
    return std::vector<float>(values, values + set->img(0)->descriptor().channels());
}

std::string dropoutErrorOf(Operation& op, DataItem& item)
{
    try
    {
        op.process(item);
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(RandomChannelDropout, DropsDrawnChannelsButNeverAll)
{
    // [1.0] drops all three by draw, then one drawn channel survives.
    for (uint32_t seed : {1u, 2u, 3u, 4u})
    {
        // A list with a single probability applies to every channel, whatever their number.
        RandomChannelDropoutOperation op(std::vector<double>{1.0}, 1.0);
        op.seedRandomEngine(seed);
        Random::Generator twin(seed);
        twin.getUniformReal<float>(0.f, 1.f);
        for (int c = 0; c < 3; ++c)
            twin.getUniformReal<double>(0.0, 1.0);
        // This draw happens because all three channels were dropped. Otherwise no survivor is
        // needed, and the twin would run one draw ahead.
        const int survivor = twin.getUniformInteger<int>(0, 2);
        DataItem item = channelItem(3);
        op.process(item);
        std::vector<float> expected = {0, 0, 0};
        // Survivor 1 leaves {0, 2, 0}: the channel keeps its own value and is not rescaled.
        expected[size_t(survivor)] = float(survivor + 1);
        EXPECT_EQ(channelValues(item), expected) << seed;
        EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
    }

    // [0.0] never drops (the comparison is strict).
    RandomChannelDropoutOperation none(0.0, 1.0);
    DataItem item = channelItem(3);
    none.process(item);
    EXPECT_EQ(channelValues(item), (std::vector<float>{1, 2, 3}));
    // The selection holds the channels to drop, so it is empty when none was drawn.
    EXPECT_TRUE(none.operation().p_selectedChannels.value().empty());

    // Per-channel probabilities: channel 0 never, channel 1 always.
    RandomChannelDropoutOperation perChannel(std::vector<double>{0.0, 1.0}, 1.0);
    DataItem two = channelItem(2);
    perChannel.process(two);
    // Channel 1 is dropped without a survivor draw, as channel 0 is still there.
    EXPECT_EQ(channelValues(two), (std::vector<float>{1, 0}));
}

TEST(RandomChannelDropout, ErrorsAndWarnings)
{
    // Two probabilities fit neither rule: one for all channels, or exactly one per channel.
    RandomChannelDropoutOperation mismatched(std::vector<double>{0.2, 0.9}, 1.0);
    DataItem three = channelItem(3);
    EXPECT_EQ(dropoutErrorOf(mismatched, three),
              "[ML.RandomChannelDropoutOperation] channel_drop_probability has 2 elements but image has 3 channels");
    // The mismatch is found before anything is written, so the image is unchanged after the error.
    EXPECT_EQ(channelValues(three), (std::vector<float>{1, 2, 3}));

    Properties p;
    p.setParam("channel_drop_probability", std::vector<double>{});
    RandomChannelDropoutOperation empty;
    // An empty list passes configure and is rejected when an item is processed.
    ASSERT_TRUE(empty.configure(p));
    EXPECT_EQ(dropoutErrorOf(empty, three),
              "[ML.RandomChannelDropoutOperation] channel_drop_probability must not be empty");

    Log::CaptureSink log;
    // Probability 1 would drop the sole channel; the operation warns and leaves the image alone
    // instead of throwing.
    RandomChannelDropoutOperation op(1.0, 1.0);
    DataItem single = channelItem(1);
    EXPECT_EQ(dropoutErrorOf(op, single), "no error");
    EXPECT_EQ(channelValues(single), (std::vector<float>{1}));
    EXPECT_TRUE(log.contains("Cannot apply random channel dropout to an image with a single channel.", Log::Warning,
                             "ML.RandomChannelDropoutOperation"));
    // An item without an image is not an error either: it is skipped with a warning of its own.
    DataItem points;
    points.set("k", std::make_shared<KeypointSet>(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}}));
    EXPECT_EQ(dropoutErrorOf(op, points), "no error");
    EXPECT_TRUE(log.contains("No image element found. Skipping channel dropout randomization.", Log::Warning,
                             "ML.RandomChannelDropoutOperation"));
}

TEST(RandomChannelDropout, BuiltByName)
{
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("RandomChannelDropout", std::nullopt);
    auto* op = dynamic_cast<RandomChannelDropoutOperation*>(created.get());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_channelDropProbability.value(), std::vector<double>{0.5});
    EXPECT_EQ(op->p_probability.value(), 1.0);
    const Properties written = op->configuration();
    // The selection belongs to a single call, while the probabilities it was drawn from are the
    // configuration.
    EXPECT_FALSE(written.contains("selected_channels"));
    EXPECT_TRUE(written.contains("channel_drop_probability"));
}
