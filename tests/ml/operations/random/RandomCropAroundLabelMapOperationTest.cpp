/*
 * Checks a crop that picks one label value at random from a target label map and cuts image and
 * label around it. The main technique is replay: a second generator with the same seed makes the
 * draws the operation is expected to make, and values and generator state must agree afterwards.
 * Small character pictures serve as input, so that a crop can be compared as text. Further tests
 * cover refused inputs, the fallback for an empty label map, and how one set of properties feeds
 * both the random wrapper and its inner crop.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/random/RandomCropAroundLabelMapOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>

#include "support/Pictures.h"

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

using OperationTesting::processError;

namespace {

using Picture = std::vector<std::string>;

// Each value covers a single pixel, 5 at the top left and 2 at column 4, row 2, so a crop with
// margin 0 is one pixel that shows which label was chosen.
const Picture kLabels = {"5.....", "......", "....2.", "......"};
const Picture kImage = {"123456", "234567", "345678", "456789"};

/// An image and its target label map.
DataItem labelledItem(const Picture& labels = kLabels, int labelFrames = 1)
{
    // The target tag decides which element counts as the label; the tests remove it or add a
    // second one to provoke the refusals.
    DataItem item;
    item.set("image", std::shared_ptr<SharedImageSet>(setFrom<uint8_t>(kImage)));
    std::shared_ptr<SharedImageSet> label = setFrom<uint8_t>(labels);
    for (int f = 1; f < labelFrames; ++f)
        label->add(setFrom<uint8_t>(labels)->getShared(0));
    label->setModality(Data::LABEL);
    item.set("label", label);
    item.get("label")->tagAsTarget();
    return item;
}

Picture pictureAt(DataItem& item, const std::string& name)
{
    // The cast is unchecked, so the name must belong to an element that holds an image set.
    return pictureOf<uint8_t>(*static_cast<SISBasedElement*>(item.get(name))->sis());
}

/// The multiply-and-shift index over raw outputs, as the draw makes it.
uint64_t bounded(Random::Generator& generator, uint64_t count)
{
    // This is 2^64 mod count, the number of low halves to reject so that each index is equally
    // likely. For count 3 it is 1, for count 2 it is 0 and nothing is redrawn. A count of 0 would
    // divide by zero.
    const uint64_t threshold = (0 - count) % count;
    while (true)
    {
        // The high half of the 128-bit product is the index: with count 2, raw values below 2^63
        // give 0 and the others 1.
        const unsigned __int128 product = static_cast<unsigned __int128>(generator.getRaw()) * count;
        if (static_cast<uint64_t>(product) >= threshold)
            return static_cast<uint64_t>(product >> 64);
    }
}

} // namespace

TEST(RandomCropAroundLabelMap, DrawsOneOfThePresentLabelsEqually)
{
    RandomCropAroundLabelMapOperation op(0, false);
    op.seedRandomEngine(3);
    Random::Generator twin(3);
    int chosen[2] = {0, 0};
    for (int call = 0; call < 200; ++call)
    {
        // The probability gate takes one draw before the label is picked; without this line the
        // twin would be one step behind.
        twin.getUniformReal<float>(0.f, 1.f);
        // Index 0 stands for 2 and index 1 for 5, so the candidates are in ascending order, not in
        // the order in which the map is scanned.
        const int expected = bounded(twin, 2) == 0 ? 2 : 5;
        DataItem item = labelledItem();
        op.process(item);
        ASSERT_EQ(op.operation().p_labelValues.value(), std::vector<int>{expected}) << call;
        ASSERT_EQ(pictureAt(item, "label"), expected == 2 ? Picture{"2"} : Picture{"5"});
        ++chosen[expected == 5];
    }
    EXPECT_GT(chosen[0], 70);
    EXPECT_GT(chosen[1], 70);

    // One value: no draw beyond the gate.
    RandomCropAroundLabelMapOperation single(1, false);
    single.seedRandomEngine(4);
    Random::Generator replay(4);
    replay.getUniformReal<float>(0.f, 1.f);
    // Label 3 sits at column 2, row 1. Margin 1 widens that to columns 1 to 3 and rows 0 to 2,
    // which gives "234", "345", "456" in the image.
    DataItem item = labelledItem({"......", "..3...", "......", "......"});
    single.process(item);
    EXPECT_EQ(single.operation().p_labelValues.value(), std::vector<int>{3});
    EXPECT_EQ(pictureAt(item, "image"), (Picture{"234", "345", "456"}));
    // Equal next outputs prove that both generators have advanced by the same number of draws.
    EXPECT_EQ(single.randomGenerator().getRaw(), replay.getRaw());
}

TEST(RandomCropAroundLabelMap, Errors)
{
    RandomCropAroundLabelMapOperation op;
    DataItem twoFrames = labelledItem(kLabels, 2);
    EXPECT_EQ(processError(op, twoFrames), "[ML.RandomCropAroundLabelMapOperation] Only single-image labels supported");
    DataItem noTarget = labelledItem();
    noTarget.get("label")->untagAsTarget();
    EXPECT_EQ(processError(op, noTarget),
              "[ML.RandomCropAroundLabelMapOperation] There must be exactly one label input");
    EXPECT_EQ(pictureAt(noTarget, "image"), kImage);
    DataItem twoTargets = labelledItem();
    twoTargets.get("image")->tagAsTarget();
    EXPECT_EQ(processError(op, twoTargets),
              "[ML.RandomCropAroundLabelMapOperation] There must be exactly one label input");
    DataItem empty;
    EXPECT_EQ(processError(op, empty), "[ML.RandomCropAroundLabelMapOperation] There must be exactly one label input");

    Log::CaptureSink log;
    RandomCropAroundLabelMapOperation blank;
    // The preset 7 makes the final check meaningful: the list must end as {1}, so the run has
    // replaced it despite the empty map.
    blank.operation().p_labelValues.setValue({7});
    DataItem nothing = labelledItem({"......", "......", "......", "......"});
    processError(blank, nothing);
    EXPECT_TRUE(log.contains("Empty label map provided to the algorithm", Log::Warning,
                             "ML.RandomCropAroundLabelMapOperation"));
    EXPECT_EQ(blank.operation().p_labelValues.value(), std::vector<int>{1});
}

TEST(RandomCropAroundLabelMap, ConfigurationSplitAndBuilder)
{
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("RandomCropAroundLabelMap", std::nullopt);
    auto* op = dynamic_cast<RandomCropAroundLabelMapOperation*>(created.get());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->operation().p_margin.value(), 1);
    EXPECT_FALSE(op->operation().p_reorder.value());
    EXPECT_EQ(op->p_probability.value(), 1.0);
    EXPECT_EQ(op->processingPolicy(), Operation::Everything);

    // Probability belongs to the wrapper, margin and reorder to the inner crop, and the seed must
    // reach both.
    Properties p;
    p.setParam("probability", 0.5);
    p.setParam("margin", 3);
    p.setParam("seed", 7);
    p.setParam("reorder", false);
    p.setParam("label_values", std::vector<int>{3, 4});
    RandomCropAroundLabelMapOperation split;
    ASSERT_TRUE(split.configure(p));
    EXPECT_EQ(split.operation().p_margin.value(), 3);
    EXPECT_EQ(split.operation().seed(), std::optional<uint32_t>(7));
    EXPECT_EQ(split.seed(), std::optional<uint32_t>(7));
    EXPECT_EQ(split.p_probability.value(), 0.5);
    const Properties written = split.configuration();
    // The label values are the result of a draw, so they are not written out even though they were
    // passed in.
    EXPECT_FALSE(written.contains("label_values"));
    for (const char* key : {"probability", "margin", "reorder"})
    {
        EXPECT_TRUE(written.contains(key)) << key;
    }

    Properties marginOnly;
    marginOnly.setParam("margin", 4);
    EXPECT_FALSE(makeUniqueOperation<RandomCropAroundLabelMapOperation>(marginOnly));
}
