/*
 * Feeds numbered items through the shuffling and the splitting loader and checks which numbers
 * come out, in what order and with what reported size. Shuffled output is held against a reference
 * permutation drawn from an equal engine, or sorted chunk by chunk where the order inside a chunk
 * is left open. For splitting, the numbers are batched first, or handed over as single and empty
 * items. A loader owns its input, so a test that watches the reader takes a raw pointer before the
 * move, which stays valid while that loader lives.
 */
#include "NumberedReader.h"

#include <RavelithML/loaders/BatchDataLoader.h>
#include <RavelithML/loaders/RepeatDataLoader.h>
#include <RavelithML/loaders/ShuffleDataLoader.h>
#include <RavelithML/loaders/SplitDataLoader.h>

#include <gtest/gtest.h>

#include <set>

#include <algorithm>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

using Batches = std::vector<std::vector<int>>;

// Works on a copy, so the caller's serving order survives and can still be compared.
std::vector<int> sortedNumbers(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

// Numbers start at 1 and the last batch may be short: 10 items in batches of 4 give 1-4, 5-8 and
// 9-10.
std::unique_ptr<DataLoader> batchesOf(int items, int batchSize)
{
    return std::make_unique<BatchDataLoader>(std::make_unique<NumberedReader>(items), batchSize, false, 0, false);
}

/// The serving order the permutation rule gives for n entries with the engine of the given seed.
std::vector<int> permutationFor(uint64_t seed, int n)
{
    Random::Generator generator(seed);
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[static_cast<size_t>(i)] = i + 1;
    // Each step swaps the k-th entry with one of the first k, itself included, so n entries cost n
    // - 1 draws. With n = 3 and remainders 0 and 1, {1, 2, 3} becomes {2, 1, 3} and then {2, 3,
    // 1}. The modulo and the direction of the loop belong to the rule: changing either gives
    // another order for the same seed.
    for (size_t k = 2; k <= order.size(); ++k)
        std::swap(order[k - 1], order[generator.getRaw() % k]);
    return order;
}

} // namespace

TEST(ShuffleDataLoader, ChunksAreShuffledOneAfterAnother)
{
    ShuffleDataLoader loader(std::make_unique<NumberedReader>(5), 2, 4, false);
    const std::vector<int> served = drainSingles(loader);
    // Stops the test on a wrong count, since the indexing below would otherwise read past the end.
    ASSERT_EQ(served.size(), 5u);
    EXPECT_EQ(sortedNumbers({served[0], served[1]}), (std::vector<int>{1, 2}));
    EXPECT_EQ(sortedNumbers({served[2], served[3]}), (std::vector<int>{3, 4}));
    // Item 5 is alone in the last chunk, so its place is fixed whatever the seed.
    EXPECT_EQ(served[4], 5);
    EXPECT_FALSE(loader.next());
    EXPECT_EQ(loader.size(), std::optional<std::size_t>(5));
}

TEST(ShuffleDataLoader, AllItemsFollowThePermutationRule)
{
    auto reader = std::make_unique<NumberedReader>(5);
    NumberedReader* source = reader.get();
    ShuffleDataLoader loader(std::move(reader), -1, 3, false);
    const std::vector<int> first = drainSingles(loader);
    EXPECT_EQ(first, permutationFor(3, 5));
    EXPECT_FALSE(loader.next());
    const int calls = source->nextCalls;
    EXPECT_FALSE(loader.next());
    EXPECT_EQ(source->nextCalls, calls) << "a short chunk is not followed by another read";

    loader.reset();
    const std::vector<int> second = drainSingles(loader);
    EXPECT_EQ(sortedNumbers(second), sortedNumbers(first));
    // Five items have 120 orders, so another seed could draw the same one twice by chance; check
    // this line when changing the seed.
    EXPECT_NE(second, first) << "the engine goes on after a reset";

    // A chunk of one item draws nothing from the engine.
    ShuffleDataLoader ones(std::make_unique<NumberedReader>(2), 1, 8, false);
    EXPECT_EQ(drainSingles(ones), (std::vector<int>{1, 2}));
    // One draw spent on either chunk would shift the sequence away from that of a fresh engine.
    // The check takes a number from the loader's engine itself, so it comes after the drain.
    EXPECT_EQ(ones.randomGenerator().getRaw(), Random::Generator(8).getRaw());
}

TEST(ShuffleDataLoader, BufferSizes)
{
    auto reader = std::make_unique<NumberedReader>(4);
    NumberedReader* source = reader.get();
    // A chunk size of 0 ends the pass without asking the input for anything, yet the size reported
    // is still that of the input.
    ShuffleDataLoader none(std::move(reader), 0, 1, false);
    EXPECT_FALSE(none.next());
    EXPECT_FALSE(none.next());
    EXPECT_EQ(source->nextCalls, 0);
    EXPECT_EQ(none.size(), std::optional<std::size_t>(4));

    // Builds a new loader per call because each consumer takes ownership; the numbers 1, 2, 3 go
    // round without end.
    auto endless = [] { return std::make_unique<RepeatDataLoader>(std::make_unique<NumberedReader>(3), -1, 1, false); };
    EXPECT_EQ(errorOf<DataLoaderException>([&] { ShuffleDataLoader(endless(), -1, 0, false); }),
              "Cannot shuffle all items of infinite dataset, either set a shuffle_buffer to be shuffled, or use a "
              "finite set");
    Properties all;
    all.setParam("shuffle_buffer", -1);
    EXPECT_EQ(errorOf<DataLoaderException>([&] { ShuffleDataLoader(loadersOf(endless()), all); }),
              "Cannot shuffle all items of infinite dataset, either set a shuffle_buffer to be shuffled, or use a "
              "finite set");

    ShuffleDataLoader chunks(endless(), 3, 0, false);
    // The chunk is as long as one round of the input, so the first three items are exactly 1, 2
    // and 3. The limit passed to the drain is needed, as this loader does not run dry.
    EXPECT_EQ(sortedNumbers(drainSingles(chunks, 3)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(drainSingles(chunks, 30).size(), 30u);
    EXPECT_EQ(chunks.cardinality(), Cardinality::Infinite);
    // A loader already serving chunks of 3 must refuse the change to -1 as well, so checking in
    // the constructors alone is not enough.
    EXPECT_EQ(errorOf<DataLoaderException>([&] { chunks.configure(all); }),
              "Cannot shuffle all items of infinite dataset, either set a shuffle_buffer to be shuffled, or use a "
              "finite set");

    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  ShuffleDataLoader(std::vector<std::unique_ptr<DataLoader>>(), Properties());
              }),
              "No source dataloader set");
}

TEST(ShuffleDataLoader, AFailureOfTheInputHasItsOwnTurnInItsChunkAndLosesNothing)
{
    // The input fails once where item 6 would come, in the second chunk of four: that chunk ends with the failure, which
    // is raised in its own drawn turn beside item 5; the next chunk goes on from item 6, which the input delivers then.
    std::set<int> failureTurns;
    // One seed shows just one of the two possible orders, so several are tried. Turns 1-4 serve
    // the first chunk, 5 and 6 hold item 5 and the failure, 7 and 8 serve items 6 and 7, and turn
    // 9 is empty.
    for (int seed = 0; seed < 8; ++seed)
    {
        auto reader = std::make_unique<NumberedReader>(7);
        reader->throwAt(6);
        ShuffleDataLoader loader(std::move(reader), 4, seed, false);
        std::vector<int> served;
        int failures = 0;
        // The bound keeps the test finite if the loader were to fail again and again or not end.
        for (int turn = 1; turn < 20; ++turn)
        {
            try
            {
                std::optional<DataItem> item = loader.next();
                if (!item)
                    break;
                served.push_back(indices(*item).at(0));
            }
            catch (const DataLoaderException& e)
            {
                EXPECT_EQ(std::string(e.what()), "item 6 failed");
                ++failures;
                failureTurns.insert(turn);
            }
        }
        EXPECT_EQ(failures, 1) << "seed " << seed;
        ASSERT_EQ(served.size(), 7u) << "seed " << seed;
        // A failure adds nothing to the served list, so its first four entries are the first
        // chunk.
        EXPECT_EQ(sortedNumbers({served.begin(), served.begin() + 4}), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(sortedNumbers(served), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    }
    EXPECT_EQ(failureTurns, (std::set<int>{5, 6})) << "the failure comes before item 5 or after it, as drawn";
}

TEST(SplitDataLoader, ServesTheItemsOfEachBatch)
{
    SplitDataLoader all(batchesOf(10, 4), -1, false);
    EXPECT_EQ(all.size(), std::nullopt);
    EXPECT_EQ(all.ownCardinality(), Cardinality::Unknown);
    EXPECT_EQ(all.cardinality(), Cardinality::Unknown);
    EXPECT_EQ(drainSingles(all), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    SplitDataLoader two(batchesOf(10, 4), 2, false);
    // Three batches give two items each; the short last batch holds just enough, so 6 is exact.
    EXPECT_EQ(two.size(), std::optional<std::size_t>(6));
    EXPECT_EQ(two.ownCardinality(), Cardinality::Finite);
    EXPECT_EQ(drainSingles(two), (std::vector<int>{1, 2, 5, 6, 9, 10}));

    // More items asked for than a batch holds: the ones there are, then the next batch.
    SplitDataLoader many(batchesOf(10, 4), 3, false);
    EXPECT_EQ(drainSingles(many), (std::vector<int>{1, 2, 3, 5, 6, 7, 9, 10}));

    // Items of one sample pass through as they are.
    auto reader = std::make_unique<NumberedReader>(3);
    NumberedReader* source = reader.get();
    SplitDataLoader singles(std::move(reader), -1, false);
    for (size_t i = 0; i < 3; ++i)
    {
        std::optional<DataItem> item = singles.next();
        ASSERT_TRUE(item);
        // Compares with the reader's own record of what it delivered, so a changed content shows
        // up even if the number is right.
        EXPECT_EQ(content(*item), source->delivered[i]);
    }
    EXPECT_FALSE(singles.next());

    Properties properties;
    properties.setParam("num_items", 1);
    SplitDataLoader configured(loadersOf(batchesOf(6, 3)), properties);
    EXPECT_EQ(configured.ownCardinality(), Cardinality::Finite);
    EXPECT_EQ(drainSingles(configured), (std::vector<int>{1, 4}));
    configured.reset();
    // Batches are 1-3 and 4-6, and the reset must reach the input through the batching loader for
    // 1 and 4 to come again.
    EXPECT_EQ(drainSingles(configured), (std::vector<int>{1, 4}));
}

namespace {
/// Delivers the given items, then nothing.
class ListLoader : public DataReader
{
public:
    explicit ListLoader(std::vector<DataItem> items) : DataReader("ListLoader", false), m_items(std::move(items)) {}
    std::optional<DataItem> next() override
    {
        if (m_position >= m_items.size())
            return std::nullopt;
        // Moves the item out, so each can be delivered once; the position does not go back in this
        // class. The vector keeps its length, so the size stays the same during the pass.
        return std::move(m_items[m_position++]);
    }
    std::optional<std::size_t> size() const override { return m_items.size(); }

private:
    std::vector<DataItem> m_items;
    std::size_t m_position = 0;
};
} // namespace

TEST(SplitDataLoader, AnItemThatGivesNoPartsIsPassedOverAndTheInputAskedAgain)
{
    // An empty result is the end of data to every consumer: an item without parts does not end the pass early.
    std::vector<DataItem> items;
    items.push_back(numberedItem(1));
    // An item without content still arrives as a filled optional, unlike the end of data. Two in a
    // row require repeated asking, not a single retry, and the one at the end requires that asking
    // to stop when the input is done.
    items.emplace_back();
    items.emplace_back();
    items.push_back(numberedItem(4));
    items.emplace_back();
    SplitDataLoader loader(std::make_unique<ListLoader>(std::move(items)), -1, false);
    EXPECT_EQ(drainSingles(loader), (std::vector<int>{1, 4}));
    EXPECT_FALSE(loader.next());
}
