/*
 * Checks a loader that emits its input in random order through a buffer of limited size and can
 * emit each item several times. The input is a reader numbering its items from 1, so an order can
 * be compared with the plain sequence, and a sorted result shows whether anything was lost or
 * doubled. The tests keep a raw pointer to the reader where they need its call counts or the items
 * it delivered, which is valid only while the loader that took it over lives. Invalid settings are
 * tried through the constructors and through configure.
 */
#include "NumberedReader.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/loaders/RandomizeDataLoader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

// Gives the sequence the reader produces, for example 1, 2, 3 for n = 3, and an empty list for 0.
std::vector<int> upTo(int n)
{
    std::vector<int> values(static_cast<size_t>(n));
    std::iota(values.begin(), values.end(), 1);
    return values;
}

// Takes its argument by value, so the caller's list keeps the emitted order for further checks.
std::vector<int> sorted(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

// Returns a temporary, which is built directly in the caller's variable, so the loader need not be
// movable.
RandomizeDataLoader randomize(int items, int bufferSize, int repetitions, int seed = 0)
{
    return RandomizeDataLoader(std::make_unique<NumberedReader>(items), bufferSize, repetitions, seed, false);
}

// Leaves the seed out, which is optional; tests that depend on it add it themselves.
Properties randomizeProperties(int bufferSize, int repetitions = 1)
{
    Properties properties;
    properties.setParam("buffer_size", bufferSize);
    properties.setParam("num_item_repetitions", repetitions);
    return properties;
}

} // namespace

TEST(RandomizeDataLoader, BufferOfOneKeepsTheOrder)
{
    auto single = randomize(5, 1, 1);
    EXPECT_EQ(drainSingles(single), upTo(5));

    // Each item twice in a row: first a copy, then the item the input delivered.
    auto reader = std::make_unique<NumberedReader>(3);
    // Taken before the move, since the unique pointer is null afterwards.
    NumberedReader* source = reader.get();
    RandomizeDataLoader twice(std::move(reader), 1, 2, 0, false);
    std::vector<int> order;
    for (int i = 0; i < 3; ++i)
    {
        std::optional<DataItem> copy = twice.next();
        std::optional<DataItem> original = twice.next();
        ASSERT_TRUE(copy && original);
        order.push_back(indices(*copy).front());
        order.push_back(indices(*original).front());
        // Both emissions carry the same index, so the index cannot tell them apart. The content
        // can: the second must match the reader's i-th delivery, and the first must differ from
        // it.
        EXPECT_EQ(content(*original), source->delivered[static_cast<size_t>(i)]);
        EXPECT_NE(content(*copy), content(*original));
    }
    EXPECT_EQ(order, (std::vector<int>{1, 1, 2, 2, 3, 3}));
    EXPECT_FALSE(twice.next());
}

TEST(RandomizeDataLoader, OnePassEmitsEveryItemTimesTheRepetitions)
{
    struct Case
    {
        int items;
        int bufferSize;
        int repetitions;
    };
    // Covers a buffer smaller than the input, equal to it and far larger. With 10 items and 3
    // repetitions 30 must come out; with 5 items, a buffer of 100 and 2 repetitions, 10.
    const Case cases[] = {{10, 4, 3}, {10, 4, 1}, {5, 5, 1}, {5, 100, 2}, {7, 3, 2}};
    for (const auto& c : cases)
    {
        auto loader = randomize(c.items, c.bufferSize, c.repetitions, 11);
        const std::vector<int> emitted = drainSingles(loader);
        EXPECT_EQ(emitted.size(), static_cast<size_t>(c.items * c.repetitions)) << c.items << "/" << c.bufferSize;
        EXPECT_EQ(loader.size(), std::optional<std::size_t>(emitted.size()));
        const std::vector<int> all = upTo(c.items);
        // Comparing sets shows that no item is missing and no foreign one appears. With several
        // repetitions the test does not pin how often each single index comes, only the total
        // above.
        EXPECT_EQ(std::set<int>(emitted.begin(), emitted.end()), std::set<int>(all.begin(), all.end()))
            << "every item is emitted itself once";
        if (c.repetitions == 1)
        {
            EXPECT_EQ(sorted(emitted), upTo(c.items)) << "a permutation of the input";
        }
        EXPECT_FALSE(loader.next());
    }
    // An empty input has the known size 0 × 2 = 0, not an unknown one.
    EXPECT_EQ(randomize(0, 4, 2).size(), std::optional<std::size_t>(0));
}

TEST(RandomizeDataLoader, SeedsAndResets)
{
    auto a = randomize(20, 6, 1, 5);
    auto b = randomize(20, 6, 1, 5);
    const std::vector<int> first = drainSingles(a);
    EXPECT_EQ(drainSingles(b), first);
    // Makes sure that a buffer of 6 really shuffles; otherwise equal orders from equal seeds would
    // prove nothing.
    EXPECT_NE(first, upTo(20));

    a.reset();
    const std::vector<int> second = drainSingles(a);
    EXPECT_EQ(sorted(second), upTo(20));
    EXPECT_NE(second, first) << "a reset does not reseed";

    // The seed 9 reaches the two loaders by different routes, a by the setter and b by its
    // configuration. Both start a new pass after that, so their orders must agree whatever they
    // drew before.
    a.setRandomSeed(9);
    b.reset();
    Properties seeded = randomizeProperties(6);
    seeded.setParam("seed", 9);
    b.configure(seeded);
    a.reset();
    EXPECT_EQ(drainSingles(a), drainSingles(b));
}

TEST(RandomizeDataLoader, EmptyInputAndEndOfPass)
{
    auto reader = std::make_unique<NumberedReader>(0);
    NumberedReader* source = reader.get();
    RandomizeDataLoader loader(std::move(reader), 4, 1, 0, false);
    EXPECT_FALSE(loader.next());
    EXPECT_FALSE(loader.next());
    // The loader does not remember that the input was empty: two calls of next() ask the reader
    // twice.
    EXPECT_EQ(source->nextCalls, 2) << "every call fills again";

    auto reader3 = std::make_unique<NumberedReader>(3);
    NumberedReader* three = reader3.get();
    RandomizeDataLoader pass(std::move(reader3), 2, 1, 0, false);
    EXPECT_EQ(sorted(drainSingles(pass)), upTo(3));
    EXPECT_FALSE(pass.next());
    pass.reset();
    // The loader passes its reset on to the reader once; without that the second pass would find
    // no items.
    EXPECT_EQ(three->resetCalls, 1);
    EXPECT_EQ(sorted(drainSingles(pass)), upTo(3));
}

TEST(RandomizeDataLoader, InputFailureWhileStreamingLosesNothing)
{
    auto reader = std::make_unique<NumberedReader>(6);
    reader->throwAt(4);
    RandomizeDataLoader loader(std::move(reader), 2, 1, 3, false);
    std::vector<int> emitted;
    int failures = 0;
    // Six items, one failure and the end take eight calls, so the limit of 20 matters only for a
    // loader that never ends.
    for (int i = 0; i < 20; ++i)
    {
        try
        {
            std::optional<DataItem> item = loader.next();
            if (!item)
                break;
            const std::vector<int> numbers = indices(*item);
            // Marks an item that does not hold exactly one index with -1, which makes the final
            // comparison fail.
            emitted.push_back(numbers.size() == 1 ? numbers.front() : -1);
        }
        catch (const DataLoaderException&)
        {
            ++failures;
        }
    }
    EXPECT_EQ(failures, 1);
    // All six numbers arrive, so neither the buffered items nor the one whose reading failed is
    // lost.
    EXPECT_EQ(sorted(emitted), upTo(6));
}

TEST(RandomizeDataLoader, RefusedSettings)
{
    // The refusals are expected, so their log output is kept down for the length of this test.
    LogLevelGuard quiet(Log::Fatal);
    struct Case
    {
        int bufferSize;
        int repetitions;
        std::string message;
    };
    const Case cases[] = {
        {0, 1, "Buffer size must be positive, got: 0"},
        {4, 0, "Parameter 'num_item_repetitions' must be at least 1, got: 0"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(errorOf<DataLoaderException>([&] { randomize(3, c.bufferSize, c.repetitions); }), c.message);
        EXPECT_EQ(errorOf<DataLoaderException>([&] {
                      RandomizeDataLoader(loadersOf(std::make_unique<NumberedReader>(3)),
                                          randomizeProperties(c.bufferSize, c.repetitions));
                  }),
                  c.message);
        // Starts from a loader with valid settings, so the error can come only from the configure
        // call.
        auto loader = randomize(3, 2, 1);
        EXPECT_EQ(errorOf<DataLoaderException>([&] {
                      loader.configure(randomizeProperties(c.bufferSize, c.repetitions));
                  }),
                  c.message);
    }
    // Through the int constructor a negative size gets a message of its own, different from the
    // one for 0.
    EXPECT_EQ(errorOf<DataLoaderException>([] { randomize(3, -1, 1); }),
              "Parameter 'buffer_size' must not be negative, got: -1");
    EXPECT_EQ(errorOf<DataLoaderException>([] { randomize(3, 2, -2); }),
              "Parameter 'num_item_repetitions' must be at least 1, got: -2");
    // From properties the size is read as an unsigned 64-bit number, so -1 already fails in
    // parsing, with another exception type than the constructor's.
    EXPECT_EQ(
        errorOf<ParamException>([] {
            RandomizeDataLoader(loadersOf(std::make_unique<NumberedReader>(3)), randomizeProperties(-1));
        }),
        "Parameter 'buffer_size' could not be parsed, please check the syntax: it is out of range, it takes whole "
        "numbers from 0 to 18446744073709551615 (buffer_size=-1)");
    Properties missing;
    missing.setParam("num_item_repetitions", 2);
    EXPECT_EQ(errorOf<ParamException>([&] {
                  RandomizeDataLoader(loadersOf(std::make_unique<NumberedReader>(3)), missing);
              }),
              "Missing required configure parameter 'buffer_size'");
}

TEST(RandomizeDataLoader, BuiltByTheLoaderFactory)
{
    registerLoadersOnce();
    Properties properties = randomizeProperties(2, 2);
    properties.setParam("seed", 1);
    auto loader = Singleton<LoaderFactory>::instance().create("randomize",
                                                              loadersOf(std::make_unique<NumberedReader>(4)),
                                                              properties);
    ASSERT_NE(loader, nullptr);
    // Four items with two repetitions give 8, which shows that the factory passed both the input
    // and the properties on.
    EXPECT_EQ(drainSingles(*loader).size(), 8u);
    EXPECT_EQ(loader->size(), std::optional<std::size_t>(8));
}
