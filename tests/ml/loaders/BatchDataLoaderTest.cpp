/*
 * Checks how the batch loader groups the numbered items of a counting reader into batches, by
 * comparing the item numbers in each batch with lists written out by hand. Loaders are built
 * directly, from properties or through the factory, then drained to the end or stepped with
 * next(). Where a test needs to see what the loader asks of its input, it keeps a raw pointer to
 * the reader, which stays valid because the loader owns the reader. Refused settings are compared
 * by exact message, so a change of wording in the loader breaks these tests.
 */
#include "NumberedReader.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/loaders/BatchDataLoader.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

using Batches = std::vector<std::vector<int>>;

std::unique_ptr<BatchDataLoader> batches(int items, int batchSize, bool pad, int overlap)
{
    return std::make_unique<BatchDataLoader>(std::make_unique<NumberedReader>(items), batchSize, pad, overlap, false);
}

// Sets both keys even when the overlap is 0 and leaves "pad" out, so a test that needs padding
// adds it itself.
Properties batchProperties(int batchSize, int overlap = 0)
{
    Properties properties;
    properties.setParam("batch_size", batchSize);
    properties.setParam("overlap", overlap);
    return properties;
}

} // namespace

TEST(BatchDataLoader, BatchesOfEveryInputLength)
{
    struct Case
    {
        int items;
        bool pad;
        int overlap;
        Batches expected;
    };
    // Each batch after the first starts with the last `overlap` items of the one before, so it
    // takes batch size minus overlap new items. With 11 items, batches of 4 and overlap 1, the
    // starts are 1, 4, 7 and 10, and the last batch holds 10 and 11. Padding repeats the last item
    // until the batch is full, giving 10, 11, 11, 11, and adds no batch to an empty input.
    const Case cases[] = {
        {0, false, 0, {}},
        {0, false, 1, {}},
        {0, true, 0, {}},
        {0, true, 1, {}},
        {4, false, 0, {{1, 2, 3, 4}}},
        {4, false, 1, {{1, 2, 3, 4}}},
        {4, true, 0, {{1, 2, 3, 4}}},
        {4, true, 1, {{1, 2, 3, 4}}},
        {10, false, 0, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}}},
        {10, true, 0, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 10, 10}}},
        {10, false, 1, {{1, 2, 3, 4}, {4, 5, 6, 7}, {7, 8, 9, 10}}},
        {10, true, 1, {{1, 2, 3, 4}, {4, 5, 6, 7}, {7, 8, 9, 10}}},
        {11, false, 1, {{1, 2, 3, 4}, {4, 5, 6, 7}, {7, 8, 9, 10}, {10, 11}}},
        {11, true, 1, {{1, 2, 3, 4}, {4, 5, 6, 7}, {7, 8, 9, 10}, {10, 11, 11, 11}}},
        {11, false, 0, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11}}},
        {11, true, 0, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 11}}},
        // fewer items than a batch: one short batch, none when nothing comes beyond the overlap
        {1, false, 0, {{1}}},
        {3, true, 0, {{1, 2, 3, 3}}},
        {1, false, 1, {}},
        {1, false, 2, {{1}}},
        {2, false, 2, {}},
        {3, false, 2, {{1, 2, 3}}},
    };
    for (const auto& c : cases)
    {
        auto loader = batches(c.items, 4, c.pad, c.overlap);
        const Batches delivered = drain(*loader);
        EXPECT_EQ(delivered, c.expected) << c.items << " items, pad " << c.pad << ", overlap " << c.overlap;
        // Asked after the drain, so the size has to be the count of a whole pass and not of what
        // is left.
        EXPECT_EQ(loader->size(), std::optional<std::size_t>(delivered.size()))
            << c.items << " items, pad " << c.pad << ", overlap " << c.overlap;
        EXPECT_FALSE(loader->next()) << "the end is kept";
    }
}

TEST(BatchDataLoader, EndIsKeptUntilResetAndCarriedItemsAreCopies)
{
    auto reader = std::make_unique<NumberedReader>(5);
    NumberedReader* source = reader.get();
    BatchDataLoader loader(std::move(reader), 3, false, 1, false);
    std::optional<DataItem> first = loader.next();
    std::optional<DataItem> second = loader.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(indices(*second), (std::vector<int>{3, 4, 5}));
    // Index 2 is item 3, the last of the first batch and the one carried into the second. It is
    // overwritten after both batches exist, so shared keypoints would show up as 99 in the second.
    auto* shared = dynamic_cast<KeypointsElement*>(first->get("index"));
    shared->keypoints()->keypoints[2][0][0] = Eigen::Vector3d(99, 0, 0);
    EXPECT_EQ(indices(*second).front(), 3) << "the carried item is a copy";

    EXPECT_FALSE(loader.next());
    const int calls = source->nextCalls;
    EXPECT_FALSE(loader.next());
    EXPECT_EQ(source->nextCalls, calls) << "after the end the input is not asked";

    loader.reset();
    EXPECT_EQ(drain(loader), (Batches{{1, 2, 3}, {3, 4, 5}}));
    EXPECT_EQ(source->resetCalls, 1);
}

// Item 3 opens the second batch, so no item gathered before it is lost. The reader gives item 3 on
// the next call, and the batches after the failure stay aligned.
TEST(BatchDataLoader, InputFailureDropsTheBatchAndGoesOn)
{
    auto reader = std::make_unique<NumberedReader>(6);
    reader->throwAt(3);
    BatchDataLoader loader(std::move(reader), 2, false, 0, false);
    EXPECT_EQ(indices(*loader.next()), (std::vector<int>{1, 2}));
    EXPECT_EQ(errorOf<DataLoaderException>([&] { loader.next(); }), "item 3 failed");
    EXPECT_EQ(drain(loader), (Batches{{3, 4}, {5, 6}}));
}

TEST(BatchDataLoader, SizeFollowsTheInput)
{
    BatchDataLoader unknown(std::make_unique<NumberedReader>(10, NumberedReader::SizeReport::Unknown), 4, false, 0,
                            false);
    EXPECT_EQ(unknown.size(), std::nullopt);
    EXPECT_EQ(unknown.cardinality(), Cardinality::Unknown);
    // With overlap 3 a batch of 4 moves on by one item, so 1000 items give 1000 - 3 = 997 batches.
    EXPECT_EQ(batches(1000, 4, false, 3)->size(), std::optional<std::size_t>(997));
    EXPECT_EQ(batches(1000, 1, false, 0)->size(), std::optional<std::size_t>(1000));
}

TEST(BatchDataLoader, ABatchSizeBeyondWhatMemoryHoldsGathersTheItemsThereAre)
{
    // The largest int as batch size: room must not be reserved for a full batch up front, and
    // rounding the batch count up must not overflow an int.
    auto loader = batches(3, std::numeric_limits<int>::max(), false, 0);
    EXPECT_EQ(loader->size(), std::optional<std::size_t>(1));
    EXPECT_EQ(drain(*loader), (Batches{{1, 2, 3}}));
}

TEST(BatchDataLoader, RefusedSettings)
{
    LogLevelGuard quiet(Log::Fatal);
    struct Case
    {
        int batchSize;
        int overlap;
        std::string message;
    };
    // The order of the checks shows in the messages: 0 with overlap 0 also breaks the overlap
    // rule, and -2 with -3 has two bad values, yet both report the batch size.
    const Case cases[] = {
        {4, 4, "Overlap must be less than the batch size."},
        {4, 5, "Overlap must be less than the batch size."},
        {0, 0, "Parameter 'batch_size' must be at least 1, got: 0"},
        {-2, -3, "Parameter 'batch_size' must be at least 1, got: -2"},
        {4, -1, "Parameter 'overlap' must not be negative, got: -1"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(errorOf<DataLoaderException>([&] { batches(4, c.batchSize, false, c.overlap); }), c.message);
        EXPECT_EQ(errorOf<DataLoaderException>([&] {
                      BatchDataLoader(loadersOf(std::make_unique<NumberedReader>(4)),
                                      batchProperties(c.batchSize, c.overlap));
                  }),
                  c.message);
        // A valid loader is made anew for each case, so that configure() is refused for the given
        // values alone.
        auto loader = batches(4, 2, false, 0);
        EXPECT_EQ(errorOf<DataLoaderException>([&] { loader->configure(batchProperties(c.batchSize, c.overlap)); }),
                  c.message);
    }

    // Missing or unreadable keys raise ParamException, while values that parse but are out of
    // range raise DataLoaderException.
    Properties noBatchSize;
    noBatchSize.setParam("pad", true);
    EXPECT_EQ(errorOf<ParamException>([&] {
                  BatchDataLoader(loadersOf(std::make_unique<NumberedReader>(4)), noBatchSize);
              }),
              "Missing required configure parameter 'batch_size'");
    Properties unreadable = batchProperties(2);
    unreadable.setParam("overlap", "one");
    EXPECT_EQ(errorOf<ParamException>([&] {
                  BatchDataLoader(loadersOf(std::make_unique<NumberedReader>(4)), unreadable);
              }),
              "Parameter 'overlap' could not be parsed, please check the syntax");
}

TEST(BatchDataLoader, BuiltByTheLoaderFactory)
{
    registerLoadersOnce();
    Properties properties = batchProperties(3);
    properties.setParam("pad", true);
    auto loader = Singleton<LoaderFactory>::instance().create("batch", loadersOf(std::make_unique<NumberedReader>(4)),
                                                              properties);
    ASSERT_NE(loader, nullptr);
    // Item 4 is alone in the second batch and is repeated twice to fill it.
    EXPECT_EQ(drain(*loader), (Batches{{1, 2, 3}, {4, 4, 4}}));

    // One input is expected; the loader notices on first use.
    auto orphan = Singleton<LoaderFactory>::instance().create("batch", {}, properties);
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(errorOf<DataLoaderException>([&] { orphan->next(); }), "No source dataloader set");
}

TEST(BatchDataLoader, VerboseLogsItsTiming)
{
    LogLevelGuard guard(Log::Info);
    Log::CaptureSink sink;
    BatchDataLoader loader(std::make_unique<NumberedReader>(2), 2, false, 0, true);
    loader.next();
    EXPECT_EQ(sink.count("next() executed in ", Log::Info, "ML.BatchDataLoader"), 1u);
    EXPECT_EQ(sink.count("Generating element #2/2 of the batch", Log::Info, "ML.BatchDataLoader"), 1u);
    loader.setVerbose(false);
    // The first batch used up both items, so without the reset the quiet call would only meet the
    // end. The sink keeps earlier entries, hence the count stays at 1.
    loader.reset();
    loader.next();
    EXPECT_EQ(sink.count("next() executed in "), 1u);
}
