// What is logged while an item is made ahead of its turn, on a thread of its own (read ahead by a prefetch worker,
// mapped ahead, prepared ahead from a memory cache) or on the consumer's thread (prepared or read ahead, buffered),
// stands with that item on the consumer's thread, and never with its neighbours.
#include "NumberedReader.h"
#include "ml/io/IoTestUtils.h"

#include <RavelithML/loaders/BatchDataLoader.h>
#include <RavelithML/loaders/CacheDataLoader.h>
#include <RavelithML/loaders/FilterDataLoader.h>
#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/loaders/PersistentCacheDataLoader.h>
#include <RavelithML/loaders/PrefetchDataLoader.h>
#include <RavelithML/loaders/RandomizeDataLoader.h>
#include <RavelithML/loaders/RepeatDataLoader.h>
#include <RavelithML/loaders/ShuffleDataLoader.h>
#include <RavelithML/loaders/SplitDataLoader.h>

#include <Ravelith/Core/Filesystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

constexpr const char* category = "ML.ItemMessagesTest";

/// Counts what the threads of a loader did, for the test to wait until they have done it.
class Arrivals
{
public:
    void arrive()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_count;
        }
        m_changed.notify_all();
    }
    /// Whether n arrived (within a minute, so that a loader that never makes them fails the test, not the run).
    bool waitFor(int n)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_count >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

/// Logs what making item k logs: an error and a warning that name it.
void logMaking(int k)
{
    Log::write(Log::Warning, category, "warning of item {}", k);
    Log::write(Log::Error, category, "error of item {}", k);
}

/// A keypoint element of a numbered item that logs the messages of its item when it is copied.
class LoggingElement : public KeypointsElement
{
public:
    LoggingElement(int index, Arrivals& arrivals)
        : KeypointsElement(*ML::testing::content(numberedItem(index)))
        , m_index(index)
        , m_arrivals(arrivals)
    {
    }

    std::unique_ptr<DataElement> clone(CloneOptions options) const override
    {
        logMaking(m_index);
        m_arrivals.arrive();
        return KeypointsElement::clone(options);
    }

private:
    int m_index;
    Arrivals& m_arrivals;
};

/// Where making an item logs its messages.
enum class LogsAt
{
    Reading,
    /// Its warning alone, as it is read.
    ReadingWarned,
    Copying,
    Nowhere,
};

/// The items 1 … count; the reading of item `failAt` logs its messages and throws "item <k> failed".
class MessageReader : public DataReader
{
public:
    MessageReader(int count, LogsAt logs, Arrivals& arrivals, int failAt = 0)
        : DataReader("MessageReader", false)
        , m_count(count)
        , m_logs(logs)
        , m_failAt(failAt)
        , m_arrivals(arrivals)
    {
    }

    std::optional<DataItem> next() override
    {
        if (m_position >= m_count)
            return std::nullopt;
        const int k = ++m_position;
        if (m_logs == LogsAt::Reading || k == m_failAt)
            logMaking(k);
        if (m_logs == LogsAt::ReadingWarned)
            Log::write(Log::Warning, category, "warning of item {}", k);
        m_arrivals.arrive();
        if (k == m_failAt)
            throw DataLoaderException("item " + std::to_string(k) + " failed");
        if (m_logs != LogsAt::Copying)
            return numberedItem(k);
        DataItem item;
        item.set("index", std::make_shared<LoggingElement>(k, m_arrivals));
        return item;
    }
    std::optional<std::size_t> size() const override { return static_cast<std::size_t>(m_count); }
    void reset() override { m_position = 0; }

private:
    int m_count;
    LogsAt m_logs;
    int m_failAt;
    int m_position = 0;
    Arrivals& m_arrivals;
};

std::vector<std::string> textsOf(const std::vector<Log::Entry>& entries)
{
    std::vector<std::string> texts;
    for (const Log::Entry& entry : entries)
        if (entry.category == category || entry.category == "ML.PrefetchDataLoader")
            texts.push_back(entry.text);
    return texts;
}

std::vector<std::string> messagesOfItem(int k)
{
    return {"warning of item " + std::to_string(k), "error of item " + std::to_string(k)};
}

class ItemMessages : public ::testing::Test
{
protected:
    ItemMessages() { Log::setConsoleOutput(false); }
    ~ItemMessages() override { Log::setConsoleOutput(true); }

    /// Expects the warning of each of the items 1 … count written once.
    void expectEachWarnedOnce(int count) const
    {
        for (int k = 1; k <= count; ++k)
            EXPECT_EQ(m_log.count("warning of item " + std::to_string(k)), 1u) << "item " << k;
    }
    /// Runs the check over a cache in memory and over one on disk, whose location it is given, the log cleared first.
    void overEitherCache(const std::function<void(bool onDisk, const std::string& location)>& check)
    {
        Ravelith::ML::Testing::RegisteredIo io;
        Filesystem::TemporaryDirectory folder;
        for (const bool onDisk : {false, true})
        {
            SCOPED_TRACE(onDisk ? "disk cache" : "memory cache");
            m_log.clear();
            check(onDisk, (folder.path() / "cache").string());
        }
    }

    LogLevelGuard m_level{Log::Info};
    Log::CaptureSink m_log;
};

/// A cache of `input` that holds its items as they are, in memory or on disk in `folder`, filled as the pipeline is
/// built or, when lazy, during the first pass.
std::unique_ptr<DataLoader> cacheOf(std::unique_ptr<DataLoader> input, bool onDisk, bool lazy,
                                    const std::string& folder)
{
    if (onDisk)
        return std::make_unique<PersistentCacheDataLoader>(std::move(input), folder, lazy, false,
                                                           DataItemCompressionMode::None, false, false);
    return std::make_unique<CacheDataLoader>(std::move(input), false, lazy, DataItemCompressionMode::None, false, 1,
                                             false, false);
}

} // namespace

TEST_F(ItemMessages, EveryLoaderThatMakesItemsAheadHandsEachOutWithItsOwnMessages)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<DataLoader>(Arrivals&)> make;
        /// The arrivals once the three items are made.
        int made;
        /// Whether the items come in the input's order.
        bool ordered = true;
    };
    const std::vector<Case> cases = {
        {"prefetch",
         [](Arrivals& arrivals) {
             return std::make_unique<PrefetchDataLoader>(std::make_unique<MessageReader>(3, LogsAt::Reading, arrivals),
                                                         3, false);
         },
         3},
        {"map on threads",
         [](Arrivals& arrivals) {
             return std::make_unique<MapDataLoader>(
                 std::make_unique<MessageReader>(3, LogsAt::Nowhere, arrivals),
                 [&arrivals](DataItem& item) {
                     logMaking(indices(item).at(0));
                     arrivals.arrive();
                 },
                 3, false);
         },
         6},
        {"memory cache on threads",
         [](Arrivals& arrivals) {
             return std::make_unique<CacheDataLoader>(std::make_unique<MessageReader>(3, LogsAt::Copying, arrivals),
                                                      true, false, DataItemCompressionMode::None, false, 3, false,
                                                      false);
         },
         6},
        // Ahead on the consumer's own thread: a cache preparing its next items, a map reading its next inputs, a
        // shuffle and a randomizing buffer filling themselves.
        {"memory cache ahead on this thread",
         [](Arrivals& arrivals) {
             return std::make_unique<CacheDataLoader>(std::make_unique<MessageReader>(3, LogsAt::Copying, arrivals),
                                                      false, false, DataItemCompressionMode::None, false, 3, false,
                                                      false);
         },
         6},
        {"map reading ahead on this thread",
         [](Arrivals& arrivals) {
             return std::make_unique<MapDataLoader>(
                 std::make_unique<MessageReader>(3, LogsAt::Reading, arrivals), [](DataItem&) {}, 3, false);
         },
         3},
        {"shuffle",
         [](Arrivals& arrivals) {
             return std::make_unique<ShuffleDataLoader>(std::make_unique<MessageReader>(3, LogsAt::Reading, arrivals),
                                                        3, 5, false);
         },
         3, false},
        {"randomize",
         [](Arrivals& arrivals) {
             return std::make_unique<RandomizeDataLoader>(std::make_unique<MessageReader>(3, LogsAt::Reading, arrivals),
                                                          3, 1, 5, false);
         },
         3, false},
    };
    // Asked by a dataset (handOut), or by the caller's own code with next(): the same.
    for (const bool direct : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (direct ? ", next() called directly" : ""));
            m_log.clear();
            Arrivals arrivals;
            const std::unique_ptr<DataLoader> loader = c.make(arrivals);
            for (int k = 1; k <= 3; ++k)
            {
                Log::ThreadScope handedOut(Log::ThreadScope::Record, Log::Warning);
                const std::optional<DataItem> item = direct ? loader->next() : DataLoader::handOut(*loader);
                ASSERT_TRUE(item);
                ASSERT_EQ(indices(*item).size(), 1u);
                if (c.ordered)
                {
                    EXPECT_EQ(indices(*item), std::vector<int>{k});
                }
                EXPECT_EQ(textsOf(handedOut.entries()), messagesOfItem(indices(*item).front()));
                if (k == 1)
                {
                    // The three items are made (and their messages logged) while the first is handed out.
                    ASSERT_TRUE(arrivals.waitFor(c.made))
                        << "the loader did not make the next items while the first was handed out";
                    EXPECT_EQ(m_log.count("of item"), 2u)
                        << "the messages of the items not yet handed out reached the log";
                }
            }
        }
}

TEST_F(ItemMessages, ABatchHandsOutTheMessagesOfEachItemOnceWhereItFirstHandsItOut)
{
    // An item that pads a batch, or that a batch overlaps with the next, is handed out again: its messages stood with
    // the batch that first held it.
    struct Case
    {
        const char* name;
        int batchSize;
        bool pad;
        int overlap;
        std::vector<std::vector<int>> batches;
    };
    const std::vector<Case> cases = {
        {"padded", 2, true, 0, {{1, 2}, {3, 3}}},
        {"overlapping", 2, false, 1, {{1, 2}, {2, 3}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Arrivals arrivals;
        BatchDataLoader loader(std::make_unique<MessageReader>(3, LogsAt::Reading, arrivals), c.batchSize, c.pad,
                               c.overlap, false);
        int handedOut = 0;
        for (const std::vector<int>& expected : c.batches)
        {
            const Log::ThreadScope batch(Log::ThreadScope::Record, Log::Warning);
            const std::optional<DataItem> item = DataLoader::handOut(loader);
            ASSERT_TRUE(item);
            EXPECT_EQ(indices(*item), expected);
            std::vector<std::string> messages;
            for (int k = handedOut + 1; k <= *std::max_element(expected.begin(), expected.end()); ++k)
                for (const std::string& text : messagesOfItem(k))
                    messages.push_back(text);
            handedOut = *std::max_element(expected.begin(), expected.end());
            EXPECT_EQ(textsOf(batch.entries()), messages);
        }
        const Log::ThreadScope end(Log::ThreadScope::Record, Log::Warning);
        EXPECT_FALSE(DataLoader::handOut(loader));
        EXPECT_TRUE(end.empty());
    }
}

TEST_F(ItemMessages, APrefetchWorkerThatFailsHandsOutTheItemsBeforeAndThenTheFailureWithItsMessages)
{
    // Item 2 is in the queue when the worker fails on item 3. Met, the failure ends the worker: it is raised again
    // after a reset. A reset before the consumer met it drops it with the queue, and the input is read anew, as a
    // consumer that did not read ahead would read it.
    enum class Reset
    {
        None,
        BeforeMeeting,
        AfterMeeting,
    };
    for (const Reset reset : {Reset::None, Reset::BeforeMeeting, Reset::AfterMeeting})
    {
        SCOPED_TRACE(reset == Reset::None            ? "no reset"
                     : reset == Reset::BeforeMeeting ? "reset before the failure is met"
                                                     : "reset after it is met");
        m_log.clear();
        Arrivals arrivals;
        PrefetchDataLoader loader(std::make_unique<MessageReader>(4, LogsAt::Nowhere, arrivals, 3), 3, false);
        {
            const Log::ThreadScope first(Log::ThreadScope::Record, Log::Warning);
            ASSERT_TRUE(DataLoader::handOut(loader));
            EXPECT_TRUE(first.empty());
        }
        ASSERT_TRUE(arrivals.waitFor(3)) << "the worker did not read ahead to the failing item";
        loader.size(); // the worker carries it out once it has fetched the failure
        EXPECT_EQ(m_log.count("of item"), 0u) << "the failure's messages reached the log before it was met";
        if (reset == Reset::BeforeMeeting)
        {
            loader.reset();
            ASSERT_TRUE(DataLoader::handOut(loader));
        }
        {
            const Log::ThreadScope second(Log::ThreadScope::Record, Log::Warning);
            const std::optional<DataItem> item = DataLoader::handOut(loader);
            ASSERT_TRUE(item);
            EXPECT_EQ(indices(*item), std::vector<int>{2});
            EXPECT_TRUE(second.empty());
        }
        for (int call = 0; call < 2; ++call)
        {
            if (call == 1 && reset == Reset::AfterMeeting)
                loader.reset();
            const Log::ThreadScope failed(Log::ThreadScope::Record, Log::Warning);
            EXPECT_EQ(errorOf<DataLoaderException>([&] { DataLoader::handOut(loader); }), "item 3 failed");
            const std::vector<std::string> expected = {"warning of item 3", "error of item 3",
                                                       "Prefetcher failed: item 3 failed"};
            EXPECT_EQ(textsOf(failed.entries()), call == 0 ? expected : std::vector<std::string>());
        }
    }
}

TEST_F(ItemMessages, ACacheThatStopsAtTheCountOfItsInputTakesOverWhatTheInputKeptForItsNextCall)
{
    // Batches of items 1 and 2, 3 and 4, of which a split serves the first part: the parts it leaves out come out with
    // its next item, and the last one's with nothing unless the cache, which knows that two items come and asks no
    // further, takes them over; also through a loader that reads the end ahead of its turn, whose end comes with them
    // (a prefetch, whether its worker has read the end by then or not).
    Ravelith::ML::Testing::RegisteredIo io;
    Filesystem::TemporaryDirectory folder;
    int caches = 0;
    using Wrap = std::function<std::unique_ptr<DataLoader>(std::unique_ptr<DataLoader>)>;
    const std::vector<std::pair<std::string, Wrap>> betweens = {
        {"", [](std::unique_ptr<DataLoader> parts) { return parts; }},
        {" over a prefetch",
         [](std::unique_ptr<DataLoader> parts) -> std::unique_ptr<DataLoader> {
             auto prefetch = std::make_unique<PrefetchDataLoader>(std::move(parts), 2, false);
             prefetch->setSyncGl(false);
             return prefetch;
         }},
        {" over a map on threads",
         [](std::unique_ptr<DataLoader> parts) -> std::unique_ptr<DataLoader> {
             return std::make_unique<MapDataLoader>(
                 std::move(parts), [](DataItem&) {}, 3, false);
         }},
        {" over a shuffle of chunks of 2",
         [](std::unique_ptr<DataLoader> parts) -> std::unique_ptr<DataLoader> {
             return std::make_unique<ShuffleDataLoader>(std::move(parts), 2, 1, false);
         }},
        {" over a shuffle of the whole input",
         [](std::unique_ptr<DataLoader> parts) -> std::unique_ptr<DataLoader> {
             return std::make_unique<ShuffleDataLoader>(std::move(parts), -1, 1, false);
         }},
        {" over an eager cache",
         [](std::unique_ptr<DataLoader> parts) -> std::unique_ptr<DataLoader> {
             return cacheOf(std::move(parts), false, false, {});
         }},
        {" over an eager disk cache",
         [&](std::unique_ptr<DataLoader> parts) -> std::unique_ptr<DataLoader> {
             return cacheOf(std::move(parts), true, false, (folder.path() / std::to_string(++caches)).string());
         }},
        {" over a randomize",
         [](std::unique_ptr<DataLoader> parts) -> std::unique_ptr<DataLoader> {
             return std::make_unique<RandomizeDataLoader>(std::move(parts), 2, 1, 1, false);
         }},
    };
    const Wrap* between = nullptr;
    const auto split = [&](Arrivals& arrivals) -> std::unique_ptr<DataLoader> {
        return (*between)(std::make_unique<SplitDataLoader>(
            std::make_unique<BatchDataLoader>(std::make_unique<MessageReader>(4, LogsAt::ReadingWarned, arrivals), 2,
                                              false, 0, false),
            1, false));
    };
    const std::vector<std::pair<std::string, std::function<std::unique_ptr<DataLoader>(Arrivals&)>>> cacheRows = {
        {"memory cache", [&](Arrivals& arrivals) { return cacheOf(split(arrivals), false, true, {}); }},
        {"disk cache",
         [&](Arrivals& arrivals) {
             return cacheOf(split(arrivals), true, true, (folder.path() / std::to_string(++caches)).string());
         }},
    };
    for (const auto& [over, wrap] : betweens)
        for (const auto& [name, make] : cacheRows)
        {
            SCOPED_TRACE(name + over);
            between = &wrap;
            m_log.clear();
            Arrivals arrivals;
            const std::unique_ptr<DataLoader> cache = make(arrivals);
            std::vector<std::vector<int>> served;
            while (std::optional<DataItem> item = DataLoader::handOut(*cache))
                served.push_back(indices(*item));
            std::sort(served.begin(), served.end());
            EXPECT_EQ(served, (std::vector<std::vector<int>>{{1}, {3}}));
            expectEachWarnedOnce(4);
        }
}

TEST_F(ItemMessages, ACacheWhoseInputsCountIsKnownOnlyOnceAPrefetchReadItsEndTakesOverWhatCameWithTheEnd)
{
    // A filter drops item 3, whose warning comes with the end of its input (a lazy cache, of no known size until its
    // pass ends). The prefetch above reads that end after the consumer took item 2; then the lazy cache above it knows
    // that two items come, and asks no further.
    overEitherCache([&](bool onDisk, const std::string& location) {
        Arrivals arrivals;
        Arrivals filtered;
        auto filter = std::make_unique<FilterDataLoader>(
            std::make_unique<MessageReader>(3, LogsAt::ReadingWarned, arrivals),
            [&filtered](const DataItem& item) {
                filtered.arrive();
                return indices(item) != std::vector<int>{3};
            },
            false);
        auto prefetch = std::make_unique<PrefetchDataLoader>(cacheOf(std::move(filter), false, true, {}), 1, false);
        prefetch->setSyncGl(false);
        const std::unique_ptr<DataLoader> cache = cacheOf(std::move(prefetch), onDisk, true, location);
        EXPECT_EQ(indices(*DataLoader::handOut(*cache)), (std::vector<int>{1}));
        EXPECT_EQ(indices(*DataLoader::handOut(*cache)), (std::vector<int>{2}));
        // The worker is in the fetch that reads the end; the cache's next call asks the size once that fetch is done.
        ASSERT_TRUE(filtered.waitFor(3)) << "item 3 was not read ahead";
        EXPECT_FALSE(DataLoader::handOut(*cache));
        expectEachWarnedOnce(3);
    });
}

TEST_F(ItemMessages, ABatchThatDiscardsWhatItGatheredHandsOutWhatMakingItLoggedWithTheEnd)
{
    // An input of no more items than the overlap gives no batch, and a last gathering of the items carried over alone
    // is discarded too: the warnings of the items come out once all the same.
    for (const int items : {1, 4})
    {
        SCOPED_TRACE(std::to_string(items) + " items");
        m_log.clear();
        Arrivals arrivals;
        BatchDataLoader batch(std::make_unique<MessageReader>(items, LogsAt::ReadingWarned, arrivals), 4, true,
                              items == 1 ? 1 : 3, false);
        int batches = 0;
        while (DataLoader::handOut(batch))
            ++batches;
        EXPECT_EQ(batches, items == 1 ? 0 : 1);
        expectEachWarnedOnce(items);
    }
}

TEST_F(ItemMessages, AnEagerCacheOfAnInputThatGivesNoItemHandsOutWhatCameWithItsEndOnce)
{
    // A filter drops both items as the cache is filled: their warnings come with the end of the first pass, once.
    overEitherCache([&](bool onDisk, const std::string& location) {
        Arrivals arrivals;
        auto none = std::make_unique<FilterDataLoader>(
            std::make_unique<MessageReader>(2, LogsAt::ReadingWarned, arrivals), [](const DataItem&) { return false; },
            false);
        const std::unique_ptr<DataLoader> cache = cacheOf(std::move(none), onDisk, false, location);
        for (int pass = 0; pass < 2; ++pass)
        {
            EXPECT_FALSE(DataLoader::handOut(*cache));
            cache->reset();
        }
        expectEachWarnedOnce(2);
    });
}

TEST_F(ItemMessages, TheCopiesThatABatchCarriedIntoAGatheringItDiscardsLeaveTheirMessagesToTheBatchBefore)
{
    // Batches of items 1 to 3 and 3 to 5; the last gathering holds only the copy of item 5, and is discarded. A map
    // on threads reads that end ahead with the batches, and the cache above, which stops at the count, takes over what
    // came with it: the warning of item 5 still stands with the part of item 5.
    Arrivals arrivals;
    auto ahead = std::make_unique<MapDataLoader>(
        std::make_unique<BatchDataLoader>(std::make_unique<MessageReader>(5, LogsAt::ReadingWarned, arrivals), 3, true,
                                          1, false),
        [](DataItem&) {}, 3, false);
    SplitDataLoader split(std::make_unique<CacheDataLoader>(std::move(ahead), false, true,
                                                            DataItemCompressionMode::None, false, 1, false, false),
                          -1, false);
    std::vector<std::string> fifth;
    while (true)
    {
        const Log::ThreadScope call(Log::ThreadScope::Record, Log::Warning);
        const std::optional<DataItem> part = DataLoader::handOut(split);
        if (!part)
            break;
        const int k = indices(*part).at(0);
        const std::vector<std::string> texts = textsOf(call.entries());
        if (k == 5)
            fifth = texts;
    }
    // In the part's scope: not written before it, past the scopes.
    EXPECT_EQ(fifth, std::vector<std::string>{"warning of item 5"});
    EXPECT_EQ(m_log.count("warning of item 5"), 1u);
}

namespace {
/// Loaders written elsewhere, which ask their input with its own next() and do not hand the records of what they
/// drop or make anew on: one drops the even items, one makes a new item of each.
class DroppingEven : public DataLoader
{
public:
    explicit DroppingEven(std::unique_ptr<DataLoader> input) : DataLoader("DroppingEven", std::move(input), false) {}
    std::optional<DataItem> next() override
    {
        std::optional<DataItem> item = singleUnderlyingLoader().next();
        while (item && indices(*item).at(0) % 2 == 0)
            item = singleUnderlyingLoader().next();
        return item;
    }
    std::optional<std::size_t> size() const override { return std::nullopt; }
};

class MakingAnew : public DataLoader
{
public:
    explicit MakingAnew(std::unique_ptr<DataLoader> input) : DataLoader("MakingAnew", std::move(input), false) {}
    std::optional<DataItem> next() override
    {
        std::optional<DataItem> item = singleUnderlyingLoader().next();
        if (!item)
            return std::nullopt;
        return numberedItem(indices(*item).at(0));
    }
    std::optional<std::size_t> size() const override { return singleUnderlyingLoader().size(); }
};
} // namespace

TEST_F(ItemMessages, WhatALoaderWrittenElsewhereDropsOrMakesAnewWithoutItsRecordsIsWrittenOnceAndFailsNoOtherItem)
{
    // The items below such a loader carry their records (a prefetch, a map asked through the base): what they logged
    // is written once all the same, before the next item handed out or with the end, and fails no item but its own.
    using Wrap = std::function<std::unique_ptr<DataLoader>(std::unique_ptr<DataLoader>)>;
    const std::vector<std::pair<std::string, Wrap>> users = {
        {"dropping the even items", [](auto input) { return std::make_unique<DroppingEven>(std::move(input)); }},
        {"making each item anew", [](auto input) { return std::make_unique<MakingAnew>(std::move(input)); }},
    };
    const std::vector<std::pair<std::string, Wrap>> belows = {
        {"a prefetch",
         [](auto input) {
             auto prefetch = std::make_unique<PrefetchDataLoader>(std::move(input), 2, false);
             prefetch->setSyncGl(false);
             return prefetch;
         }},
        {"a map",
         [](auto input) {
             return std::make_unique<MapDataLoader>(
                 std::move(input), [](DataItem&) {}, 1, false);
         }},
    };
    for (const auto& [user, wrapUser] : users)
        for (const auto& [below, wrapBelow] : belows)
        {
            SCOPED_TRACE(user + " over " + below);
            m_log.clear();
            Arrivals arrivals;
            const std::unique_ptr<DataLoader> root =
                wrapUser(wrapBelow(std::make_unique<MessageReader>(4, LogsAt::Reading, arrivals)));
            std::vector<int> served;
            while (std::optional<DataItem> item = DataLoader::handOut(*root))
            {
                const int k = indices(*item).at(0);
                served.push_back(k);
                if (const Log::Entry* failure = item->failure())
                {
                    EXPECT_EQ(failure->text, "error of item " + std::to_string(k)) << "item " << k;
                }
            }
            EXPECT_EQ(served,
                      (user == "dropping the even items" ? std::vector<int>{1, 3} : std::vector<int>{1, 2, 3, 4}));
            for (int k = 1; k <= 4; ++k)
                for (const std::string& text : messagesOfItem(k))
                    EXPECT_EQ(m_log.count(text), 1u) << text;
        }
}

namespace {
/// A loader written elsewhere that reads its input on a thread of its own, one item ahead, holding the asking scope
/// there.
class AheadOnAThread : public DataLoader
{
public:
    explicit AheadOnAThread(std::unique_ptr<DataLoader> input) : DataLoader("AheadOnAThread", std::move(input), false)
    {
    }
    std::optional<DataItem> next() override
    {
        std::thread reading([this] {
            const AskingScope asking(*this);
            if (!m_started)
                m_ahead = singleUnderlyingLoader().next();
            m_started = true;
            m_after = m_ahead ? singleUnderlyingLoader().next() : std::nullopt;
        });
        reading.join();
        return std::exchange(m_ahead, std::exchange(m_after, std::nullopt));
    }
    std::optional<std::size_t> size() const override { return singleUnderlyingLoader().size(); }

private:
    bool m_started = false;
    std::optional<DataItem> m_ahead;
    std::optional<DataItem> m_after;
};
} // namespace

TEST_F(ItemMessages, ALoaderWrittenElsewhereThatReadsOnAThreadOfItsOwnHandsEachItemOutWithItsOwnMessages)
{
    Arrivals arrivals;
    AheadOnAThread ahead(std::make_unique<MapDataLoader>(
        std::make_unique<MessageReader>(3, LogsAt::Reading, arrivals), [](DataItem&) {}, 1, false));
    for (int k = 1; k <= 3; ++k)
    {
        std::optional<DataItem> item = DataLoader::handOut(ahead);
        ASSERT_TRUE(item);
        EXPECT_EQ(indices(*item).at(0), k);
        EXPECT_EQ(textsOf(m_log.entries()).size(), 2u * k) << "item " << k + 1 << ", read ahead, was written";
        ASSERT_NE(item->failure(), nullptr);
        EXPECT_EQ(item->failure()->text, "error of item " + std::to_string(k));
    }
}

TEST_F(ItemMessages, ABatchOfItemsThatDoNotStackFailsByTheErrorOfAnItemOfItThatFailedThoughACopyOfItWasWrittenBefore)
{
    // Items 1, 2 and 3, each twice; the reading of item 2 logs an error and gives an empty item, which does not stack
    // with the others. The batch of 1, 1 and 2 writes the error; the one of the copy of 2, 3 and 3 fails by it too.
    class EmptiedReader : public DataReader
    {
    public:
        EmptiedReader() : DataReader("EmptiedReader", false) {}
        std::optional<DataItem> next() override
        {
            if (m_position == 3)
                return std::nullopt;
            if (++m_position != 2)
                return numberedItem(m_position);
            Log::write(Log::Error, category, "error of item 2");
            return DataItem();
        }
        std::optional<std::size_t> size() const override { return 3; }
        void reset() override { m_position = 0; }

    private:
        int m_position = 0;
    };
    BatchDataLoader batch(std::make_unique<RepeatDataLoader>(std::make_unique<EmptiedReader>(), 1, 2, false), 3, false,
                          0, false);
    for (int call = 1; call <= 2; ++call)
    {
        SCOPED_TRACE("batch " + std::to_string(call));
        try
        {
            DataLoader::handOut(batch);
            ADD_FAILURE() << "the batch stacks";
        }
        catch (const DataLoaderException& error)
        {
            EXPECT_NE(std::string(error.what()).find("error of item 2"), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(m_log.count("error of item 2"), 1u);
}

TEST_F(ItemMessages, AnEagerFillThatFailsHandsOutWhatMakingTheItemsItKeptLoggedOnce)
{
    // A fill that fails as the cache is built: what making the items it read logged comes out with the failure, once:
    // the items kept and never handed out, the item that could not be kept, the first item that a reload compared.
    struct Way
    {
        std::string name;
        /// The items 1 ... warned whose warnings come out.
        int warned;
        /// Without the container plug-ins, an item cannot be serialised.
        bool io;
        std::function<void(Arrivals&, const std::string& location)> build;
    };
    const auto reader = [](Arrivals& arrivals, int count = 4, int failAt = 0) {
        return std::make_unique<MessageReader>(count, LogsAt::ReadingWarned, arrivals, failAt);
    };
    const std::vector<Way> ways = {
        {"a memory cache whose input fails item 3", 2, true,
         [&](Arrivals& arrivals, const std::string& location) {
             cacheOf(reader(arrivals, 4, 3), false, false, location);
         }},
        {"a disk cache whose input fails item 3", 2, true,
         [&](Arrivals& arrivals, const std::string& location) {
             cacheOf(reader(arrivals, 4, 3), true, false, location);
         }},
        {"a memory cache that cannot serialise item 1", 1, false,
         [&](Arrivals& arrivals, const std::string&) {
             CacheDataLoader(reader(arrivals), false, false, DataItemCompressionMode::All, false, 1, false, false);
         }},
        {"a disk cache that cannot write the file of item 3", 3, true,
         [&](Arrivals& arrivals, const std::string& location) {
             // A folder at the file's name, which a clearing leaves as it is.
             std::filesystem::create_directories(location + "/2.vkt");
             cacheOf(reader(arrivals), true, false, location);
         }},
        {"a disk cache whose reload is refused", 1, true,
         [&](Arrivals& arrivals, const std::string& location) {
             cacheOf(std::make_unique<MessageReader>(4, LogsAt::Nowhere, arrivals), true, false, location);
             PersistentCacheDataLoader(reader(arrivals, 3), location, false, true, DataItemCompressionMode::None, false,
                                       false);
         }},
    };
    Filesystem::TemporaryDirectory folder;
    for (std::size_t i = 0; i < ways.size(); ++i)
    {
        SCOPED_TRACE(ways[i].name);
        std::optional<Ravelith::ML::Testing::RegisteredIo> io;
        if (ways[i].io)
            io.emplace();
        m_log.clear();
        Arrivals arrivals;
        EXPECT_THROW(ways[i].build(arrivals, (folder.path() / std::to_string(i)).string()), DataLoaderException);
        expectEachWarnedOnce(ways[i].warned);
    }
}

TEST_F(ItemMessages, AnEagerFillOutOfMemoryHandsOutWhatMakingTheItemsItKeptLoggedOnce)
{
    // Item 3 cannot be made (no memory for it) as the cache is filled when it is built: items 1 and 2, kept as they
    // are or serialised, and never handed out, leave their warnings to the failure, once.
    struct OutOfMemoryAt : DataReader
    {
        explicit OutOfMemoryAt(int failAt) : DataReader("OutOfMemoryAt", false), m_failAt(failAt) {}
        std::optional<DataItem> next() override
        {
            if (m_position >= 4)
                return std::nullopt;
            const int k = ++m_position;
            Log::write(Log::Warning, category, "warning of item {}", k);
            if (k == m_failAt)
                throw std::bad_alloc();
            return numberedItem(k);
        }
        std::optional<std::size_t> size() const override { return 4; }
        void reset() override { m_position = 0; }
        int m_failAt;
        int m_position = 0;
    };
    Ravelith::ML::Testing::RegisteredIo io;
    Filesystem::TemporaryDirectory folder;
    struct Way
    {
        std::string name;
        std::function<void()> build;
    };
    const std::vector<Way> ways = {
        {"memory cache",
         [] {
             CacheDataLoader(std::make_unique<OutOfMemoryAt>(3), false, false, DataItemCompressionMode::None, false, 1,
                             false, false);
         }},
        {"compressed memory cache",
         [] {
             CacheDataLoader(std::make_unique<OutOfMemoryAt>(3), false, false, DataItemCompressionMode::All, false, 1,
                             false, false);
         }},
        {"disk cache",
         [&] {
             PersistentCacheDataLoader(std::make_unique<OutOfMemoryAt>(3), (folder.path() / "cache").string(), false,
                                       false, DataItemCompressionMode::None, false, false);
         }},
    };
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.name);
        m_log.clear();
        EXPECT_ANY_THROW(way.build());
        expectEachWarnedOnce(3);
    }
}
