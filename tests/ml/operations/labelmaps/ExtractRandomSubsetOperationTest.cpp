/*
 * Checks the random choice of frames by replaying it: a second generator with the same seed
 * repeats the operation's draws, and the resulting list is compared with the stored subset and the
 * frames left in the item. The replay depends on order, as one uniform number for the probability
 * gate comes first and the shuffle follows. Frames are recognised by their first pixel value.
 * Further tests cover elements of unequal length, a negative size and the configuration keys.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/labelmaps/ExtractRandomSubsetOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Random.h>

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace OperationTesting;

namespace {

/// The original frame numbers of a set made by TestImages::set (frame f starts at 100 f).
std::vector<int> frameNumbers(const DataItem& item, const std::string& name)
{
    const auto* element = dynamic_cast<const ImageElement*>(item.get(name));
    std::vector<int> numbers;
    // A first pixel of 700 gives frame number 7, so the result shows which frames survived and in
    // which order.
    for (int f = 0; f < element->sis()->size(); ++f)
        numbers.push_back(static_cast<int>(valueAt(*element->sis(), f, 0) / 100.f));
    return numbers;
}

/// The list the draw makes from a generator just past its gate draw.
std::vector<int> expectedDraw(Random::Generator& twin, int frames, int keep)
{
    // The generator is advanced by this call, so the caller must have taken the gate number first.
    // A negative keep must not be passed, as it would turn into a huge size in the resize.
    std::vector<int> list(static_cast<size_t>(frames));
    std::iota(list.begin(), list.end(), 0);
    // A forward shuffle: position t swaps with a position from 0 to t. It takes frames - 1 raw
    // numbers, so 9 for 10 frames and none for a single frame.
    for (uint64_t t = 1; t < static_cast<uint64_t>(frames); ++t)
        std::swap(list[t], list[twin.getRaw() % (t + 1)]);
    // Asking for more frames than there are keeps the whole shuffled list.
    list.resize(static_cast<size_t>(std::min(keep, frames)));
    return list;
}

} // namespace

TEST(ExtractRandomSubset, KeepsTheSameDrawnFramesForEveryElement)
{
    for (const bool keepOrder : {false, true})
    {
        ExtractRandomSubsetOperation op(3, keepOrder, 1.0f);
        op.seedRandomEngine(17);
        // Both generators start from the same seed and must stay in step, number by number.
        Random::Generator twin(17);
        DataItem item;
        item.set("label", TestImages::set(10, 2));
        item.get("label")->tagAsTarget();
        item.set("img", TestImages::set(10, 2));
        op.process(item);

        // Takes the number that the operation spent on its probability gate; without it the
        // shuffle below would start one number too early.
        twin.getUniformReal<float>(0.f, 1.f);
        std::vector<int> expected = expectedDraw(twin, 10, 3);
        // Sorting comes after the draw, so keepOrder changes the order of the chosen frames but
        // not which ones are chosen.
        if (keepOrder)
            std::sort(expected.begin(), expected.end());
        EXPECT_EQ(op.operation().p_subset.value(), expected);
        EXPECT_EQ(frameNumbers(item, "img"), expected);
        EXPECT_EQ(frameNumbers(item, "label"), expected);
        // Equal next numbers show that the operation used exactly as many as the replay: one for
        // the gate and nine for the shuffle.
        EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
    }

    // One frame: the list is [0] and only the gate draws.
    ExtractRandomSubsetOperation single(2, false, 1.0f);
    single.seedRandomEngine(5);
    Random::Generator twin(5);
    twin.getUniformReal<float>(0.f, 1.f);
    DataItem item;
    item.set("img", TestImages::set(1, 2));
    single.process(item);
    // The requested size of 2 is cut down to the one frame available.
    EXPECT_EQ(single.operation().p_subset.value(), std::vector<int>{0});
    EXPECT_EQ(single.randomGenerator().getRaw(), twin.getRaw());
}

TEST(ExtractRandomSubset, ShorterElementsCanReceiveAnIndexBeyondTheirFrames)
{
    bool failed = false;
    // Tries seeds until one draws an index the shorter label set does not have. Seeds that draw 0
    // to 4 must succeed and move on to the next.
    for (uint32_t seed = 0; seed < 50 && !failed; ++seed)
    {
        ExtractRandomSubsetOperation op(1, false, 1.0f);
        op.seedRandomEngine(seed);
        DataItem item;
        item.set("img", TestImages::set(10, 2));
        item.set("label", TestImages::set(5, 2));
        item.get("label")->tagAsTarget();
        Random::Generator twin(seed);
        twin.getUniformReal<float>(0.f, 1.f);
        // The index is predicted from the 10 frames of the image, not the 5 of the label. An index
        // of 7, say, fits the image but not the label.
        const int index = expectedDraw(twin, 10, 1).front();
        if (index < 5)
        {
            EXPECT_NO_THROW(op.process(item));
            continue;
        }
        // Set before the call, so the check after the loop tells whether a suitable seed was found
        // at all; the error itself is checked below.
        failed = true;
        try
        {
            op.process(item);
            FAIL() << "no error";
        }
        catch (const OperationException& e)
        {
            EXPECT_EQ(std::string(e.what()), "[ML.ExtractSubsetOperation] Invalid index " + std::to_string(index) +
                                                 " for input SharedImageSet with size 5");
        }
    }
    EXPECT_TRUE(failed);
}

TEST(ExtractRandomSubset, NegativeSizeIsRefusedBeforeAnythingChanges)
{
    ExtractRandomSubsetOperation op(-1, false, 1.0f);
    DataItem item;
    item.set("img", TestImages::set(4, 2));
    try
    {
        op.process(item);
        FAIL() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.ExtractRandomSubsetOperation] subset_size must not be negative");
    }
    EXPECT_EQ(frameNumbers(item, "img"), (std::vector<int>{0, 1, 2, 3}));
    // The inner operation's list is still empty, so the refusal came before a drawn list was
    // stored.
    EXPECT_TRUE(op.operation().p_subset.value().empty());
}

TEST(ExtractRandomSubset, BuilderAndConfiguration)
{
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("ExtractRandomSubset", std::nullopt);
    auto* op = dynamic_cast<ExtractRandomSubsetOperation*>(created.get());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_subsetSize.value(), 1);
    EXPECT_FALSE(op->p_keepOrder.value());
    EXPECT_EQ(op->p_probability.value(), 1.0);
    EXPECT_EQ(op->processingPolicy(), Operation::Everything);
    EXPECT_TRUE(op->doesNotModifyInput());
    // The inner operation starts with an empty list here; it is filled when an item is processed.
    EXPECT_TRUE(op->operation().p_subset.value().empty());

    Properties p;
    p.setParam("subset_size", 2);
    // The key belongs to the inner operation. It does not make up for the absent keep_order, and
    // it is not written back by configuration().
    p.setParam("subset", std::vector<int>{4});
    EXPECT_FALSE(makeUniqueOperation<ExtractRandomSubsetOperation>(p));
    // This is the sole difference from the refused configuration above, so keep_order is required
    // while probability may be left out.
    p.setParam("keep_order", true);
    auto configured = makeUniqueOperation<ExtractRandomSubsetOperation>(p);
    ASSERT_TRUE(configured);
    const Properties written = configured->configuration();
    EXPECT_FALSE(written.contains("subset"));
    for (const char* key : {"probability", "subset_size", "keep_order"})
    {
        EXPECT_TRUE(written.contains(key)) << key;
    }
}
