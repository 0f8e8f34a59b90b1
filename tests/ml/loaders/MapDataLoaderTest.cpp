/*
 * Checks how a MapDataLoader applies a function to the items of its input, both on several threads
 * and on the caller's. Items come from a NumberedReader with indices from 1, and the map functions
 * add 100, so a delivered 103 shows that item 3 was mapped exactly once and where it came in the
 * order. The instrumented function records overlap, threads and completions, while a raw pointer
 * to the reader, which the loader owns, shows how far the input was pulled. Loader and function
 * must therefore both be alive while a test looks at these counters.
 */
#include "NumberedReader.h"

#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/MapDataLoader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

/// Adds 100 to the index of an item, after a delay; counts the calls running at once and where they ran.
struct Instrumented
{
    // May run on several threads at once, so the counters are atomic and the thread list is
    // locked.
    void operator()(DataItem& item)
    {
        const int now = ++running;
        // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends
        // once this thread's count is stored or another thread has stored one at least as high.
        for (int seen = maxRunning.load(); now > seen && !maxRunning.compare_exchange_weak(seen, now);)
        {
        }
        {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
        }
        // The index picks the delay: with ten entries, items 1 to 9 use slots 1 to 9 and item 10
        // uses slot 0. The list must not be empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(delays[indices(item).front() % delays.size()]));
        auto* element = dynamic_cast<KeypointsElement*>(item.get("index"));
        // Read before 100 is added, so that `throwAt` is compared with the reader's numbering.
        const int index = indices(item).front();
        element->keypoints()->keypoints[0][0][0].x() += 100;
        // Both counters change before the throw, so a failed mapping also counts as finished and
        // no longer as running.
        --running;
        ++finished;
        if (index == throwAt)
            throw std::runtime_error("no mapping for item " + std::to_string(index));
    }

    MapFunction function()
    {
        // Captures a pointer to this object, whose mutex and atomics can't be copied. The object
        // must outlive every loader that holds the function.
        return [this](DataItem& item) { (*this)(item); };
    }

    std::vector<int> delays = std::vector<int>(10, 0);
    // -1 matches no item, as the reader numbers from 1.
    int throwAt = -1;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::vector<std::thread::id> threads;
};

void addHundred(DataItem& item)
{
    dynamic_cast<KeypointsElement*>(item.get("index"))->keypoints()->keypoints[0][0][0].x() += 100;
}

/// Registers the test's map function "add_hundred" once per process.
void registerAddHundred()
{
    static const bool registered =
        Singleton<MapFunctionRegistry>::instance().registerItem("add_hundred",
                                                                std::make_unique<MapFunction>(&addHundred));
    (void)registered;
}

} // namespace

TEST(MapDataLoader, ParallelMappingKeepsTheInputOrder)
{
    Instrumented f;
    // A fixed seed gives the same delays of 5 to 19 ms in every run. Unequal delays let later
    // items finish before earlier ones, which puts the order to the test.
    std::mt19937 random(7);
    for (int& delay : f.delays)
        delay = 5 + static_cast<int>(random() % 15);
    auto reader = std::make_unique<NumberedReader>(10);
    NumberedReader* source = reader.get();
    MapDataLoader loader(std::move(reader), f.function(), 4, false);

    std::vector<int> delivered;
    std::vector<int> pulls;
    while (std::optional<DataItem> item = loader.next())
    {
        delivered.push_back(indices(*item).front());
        pulls.push_back(source->nextCalls);
    }
    EXPECT_EQ(delivered, (std::vector<int>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110}));
    // The first call pulls 4, then one per call until the input's end is seen.
    EXPECT_EQ(pulls, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 11, 11}));
    EXPECT_LE(f.maxRunning.load(), 4);
    EXPECT_GT(f.maxRunning.load(), 1);
    for (std::thread::id id : f.threads)
        EXPECT_NE(id, std::this_thread::get_id());

    EXPECT_FALSE(loader.next());
    EXPECT_EQ(source->nextCalls, 11) << "after the end the input is not asked until reset";
    loader.reset();
    EXPECT_EQ(drainSingles(loader).size(), 10u);
}

TEST(MapDataLoader, FewerThanTwoParallelCallsMapOnTheCallingThread)
{
    // Zero and negative counts must behave like 1.
    for (int calls : {0, 1, -1})
    {
        Instrumented f;
        auto reader = std::make_unique<NumberedReader>(3);
        NumberedReader* source = reader.get();
        MapDataLoader loader(std::move(reader), f.function(), calls, false);
        EXPECT_EQ(indices(*loader.next()), (std::vector<int>{101}));
        // One pull for one item: nothing is read ahead.
        EXPECT_EQ(source->nextCalls, 1) << calls;
        EXPECT_EQ(drainSingles(loader), (std::vector<int>{102, 103}));
        // An empty list would let the loop below pass without checking anything.
        ASSERT_EQ(f.threads.size(), 3u);
        for (std::thread::id id : f.threads)
            EXPECT_EQ(id, std::this_thread::get_id()) << calls;
        // Every call asks the input again.
        EXPECT_FALSE(loader.next());
        // Three items, the empty result that ended the drain, and the call just made: 3 + 1 + 1 =
        // 5.
        EXPECT_EQ(source->nextCalls, 5) << calls;
    }
}

TEST(MapDataLoader, AFailedMappingIsRaisedOnceInItsPlace)
{
    for (int calls : {4, 1})
    {
        Instrumented f;
        f.throwAt = 3;
        MapDataLoader loader(std::make_unique<NumberedReader>(6), f.function(), calls, false);
        EXPECT_EQ(indices(*loader.next()), (std::vector<int>{101}));
        EXPECT_EQ(indices(*loader.next()), (std::vector<int>{102}));
        EXPECT_EQ(errorOf<std::runtime_error>([&] { loader.next(); }), "no mapping for item 3") << calls;
        // Draining goes on with item 4, so the error is neither repeated nor does it end the
        // epoch.
        EXPECT_EQ(drainSingles(loader), (std::vector<int>{104, 105, 106})) << calls;
    }
}

TEST(MapDataLoader, ResetAndDestructionWaitForPendingWork)
{
    // Declared outside the block so that the count can still be read after the loader is
    // destroyed.
    Instrumented f;
    f.delays = std::vector<int>(10, 30);
    {
        auto reader = std::make_unique<NumberedReader>(10);
        NumberedReader* source = reader.get();
        MapDataLoader loader(std::move(reader), f.function(), 4, false);
        EXPECT_EQ(indices(*loader.next()), (std::vector<int>{101}));
        loader.reset();
        // The first next() started four mappings and waited for item 1 only; the other three sleep
        // 30 ms each.
        EXPECT_EQ(f.finished.load(), 4) << "the three pending mappings ended before reset returned";
        EXPECT_EQ(source->resetCalls, 1);
        // The dropped items are gone; the epoch starts over with the input.
        EXPECT_EQ(indices(*loader.next()), (std::vector<int>{101}));
    }
    // Four mappings before the reset and four from the next() after it.
    EXPECT_EQ(f.finished.load(), 8) << "destruction waits too";
}

TEST(MapDataLoader, FunctionsFromTheRegistryAndErrors)
{
    LogLevelGuard quiet(Log::Fatal);
    registerAddHundred();
    registerLoadersOnce();

    MapDataLoader named(std::make_unique<NumberedReader>(2), "add_hundred", 0, false);
    EXPECT_EQ(drainSingles(named), (std::vector<int>{101, 102}));
    EXPECT_EQ(errorOf<DataLoaderException>([] { MapDataLoader(std::make_unique<NumberedReader>(2), "x", 0, false); }),
              "map needs a registered function");

    auto& factory = Singleton<LoaderFactory>::instance();
    Properties properties;
    properties.setParam("map_function_key", "add_hundred");
    properties.setParam("num_parallel_calls", 3);
    auto loader = factory.create("map", loadersOf(std::make_unique<NumberedReader>(5)), properties);
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->size(), std::optional<std::size_t>(5));
    EXPECT_EQ(drainSingles(*loader), (std::vector<int>{101, 102, 103, 104, 105}));
    const Properties description = loader->configuration();
    EXPECT_EQ(description.paramText("num_parallel_calls"), "3");
    EXPECT_TRUE(description.contains("verbose"));
    EXPECT_FALSE(description.contains("map_function_key"));

    Properties unknownKey;
    unknownKey.setParam("map_function_key", "x");
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  // An unknown key is reported by name here, unlike in the constructor above that
                  // takes the key directly.
                  MapDataLoader(loadersOf(std::make_unique<NumberedReader>(1)), unknownKey);
              }),
              "No registered map function key: x");
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  MapDataLoader(loadersOf(std::make_unique<NumberedReader>(1)), Properties());
              }),
              "Could not properly configure MapDataLoader");
    // A key that fails leaves the function in force; no key keeps it.
    EXPECT_ANY_THROW(named.configure(unknownKey));
    named.configure(Properties());
    // The earlier drain left the reader at its end, so without a reset nothing would be delivered.
    named.reset();
    EXPECT_EQ(drainSingles(named), (std::vector<int>{101, 102}));

    MapDataLoader unknownSize(std::make_unique<NumberedReader>(2, NumberedReader::SizeReport::Unknown), &addHundred, 2,
                              false);
    EXPECT_EQ(unknownSize.size(), std::nullopt);
    // Construction without an input succeeds; the error comes with the first next().
    MapDataLoader orphan(std::vector<std::unique_ptr<DataLoader>>{}, properties);
    EXPECT_EQ(errorOf<DataLoaderException>([&] { orphan.next(); }), "No source dataloader set");
}

TEST(MapDataLoader, TimingLine)
{
    LogLevelGuard guard(Log::Info);
    Log::CaptureSink sink;
    MapDataLoader loader(std::make_unique<NumberedReader>(2), &addHundred, 2, true);
    loader.next();
    // One call of next() must log exactly one such line at Info level.
    EXPECT_EQ(sink.count("next() executed in ", Log::Info, "ML.MapDataLoader"), 1u);
}
