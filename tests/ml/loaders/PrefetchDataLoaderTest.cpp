/*
 * Runs the prefetching loader over a scripted reader and checks what its worker thread does
 * between the reader and the consumer. Each test hands the reader to the loader and, where needed,
 * keeps a raw pointer to it, which is valid only as long as the loader lives. The first next() on
 * the loader starts the worker; from then on the worker fills a bounded queue, and the consumer's
 * other calls are carried out on the worker's thread. The reader's counters, thread lists and gate
 * show how far the worker read and where each call ran. What shapes the items is therefore set
 * before that first next().
 */
#include "CacheTestUtils.h"
#include "support/Gate.h"

#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/CacheDataLoader.h>
#include <RavelithML/loaders/PrefetchDataLoader.h>

#include <Ravelith/GL/ContextManager.h>

#include <gtest/gtest.h>

#include <omp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

/// A reader of the items 1 … count (or without end) that may be used from another thread: counts its calls
/// atomically, records the threads it runs on, can be slowed down and can fail at one item.
class ThreadedReader : public DataReader
{
public:
    explicit ThreadedReader(int count, bool infinite = false)
        : DataReader("ThreadedReader", false)
        , m_count(count)
        , m_infinite(infinite)
    {
    }

    // Counts and records the call before anything can end it, so calls that wait, throw or find no
    // more items are counted too: a reader of 5 items that is read to its end shows 6 calls.
    std::optional<DataItem> next() override
    {
        ++nextCalls;
        record(nextThread);
        {
            // Linux thread names have at most 15 characters and a terminator, so 32 bytes hold any
            // name. The lock covers only the copy into the shared string.
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            std::lock_guard lock(mutex);
            threadName = name;
        }
        if (!m_infinite && m_position >= m_count)
            return std::nullopt;
        // m_position is the number of items already given out, so m_position + 1 is the item about
        // to be made. The sleep is outside the lock, so the test thread can read the lists
        // meanwhile.
        if (delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay(m_position + 1)));
        if (gate && m_position + 1 >= gateFrom)
            gate->pass();
        // The throw comes before m_position advances, so another call without a reset would fail
        // at the same item. The default of -1 matches no item, as the numbers start at 1.
        if (throwAt == m_position + 1)
        {
            if (throwNonStandard)
                throw 42;
            throw DataLoaderException("item " + std::to_string(m_position + 1) + " failed");
        }
        ++m_position;
        if (makeItem)
            return makeItem(m_position);
        return numberedItem(m_position);
    }
    std::optional<std::size_t> size() const override
    {
        record(requestThread);
        warnFor("size");
        if (m_infinite)
            return std::nullopt;
        return static_cast<std::size_t>(m_count);
    }
    void reset() override
    {
        ++resets;
        // Taken before the position goes back, this shows how far the worker had read when the
        // reset reached the reader. nextCalls itself is not cleared and runs on over all passes.
        callsAtLastReset = nextCalls.load();
        record(requestThread);
        warnFor("reset");
        m_position = 0;
    }
    Cardinality cardinality() const override
    {
        record(requestThread);
        warnFor("cardinality");
        return m_infinite ? Cardinality::Infinite : Cardinality::Finite;
    }
    void setRandomSeed(uint32_t seed) override
    {
        record(requestThread);
        warnFor("setRandomSeed");
        DataReader::setRandomSeed(seed);
    }
    void reinit() override
    {
        record(requestThread);
        warnFor("reinit");
        DataReader::reinit();
    }

    /// Waits (at most five seconds) until next() has been called n times; the number of calls.
    int waitForCalls(int n) const
    {
        // Returns the count in every case, also after the time is up, so callers compare the
        // result themselves. It can be larger than n when the worker has read further, which an
        // equality check then reveals.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (nextCalls.load() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return nextCalls.load();
    }
    // The caller passes one of this reader's own lists by reference without holding the lock; it
    // is taken here. An empty list gives the default id, which equals that of no running thread.
    std::thread::id lastThread(const std::vector<std::thread::id>& list) const
    {
        std::lock_guard lock(mutex);
        return list.empty() ? std::thread::id() : list.back();
    }

    // Atomic because the test thread polls these counters while the worker changes them.
    std::atomic<int> nextCalls{0};
    std::atomic<int> resets{0};
    std::atomic<int> callsAtLastReset{0};
    // This and the other plain settings have no lock: next() reads them on the worker's thread, so
    // a test sets them before the loader's first next(). requestLogLevel is the exception, as
    // next() does not look at it and a test may change it between two requests.
    int throwAt = -1;
    bool throwNonStandard = false;
    std::function<int(int)> delay;
    /// Where the reading of every item from `gateFrom` on passes.
    ML::test::Gate* gate = nullptr;
    int gateFrom = 0;
    std::function<DataItem(int)> makeItem;
    /// Each call other than next() logs "<call> of the reader" at this level (none when negative).
    int requestLogLevel = -1;
    // Mutable because const calls such as size() and cardinality() also record their thread.
    mutable std::mutex mutex;
    mutable std::vector<std::thread::id> nextThread;
    mutable std::vector<std::thread::id> requestThread;
    std::string threadName;

private:
    void warnFor(const char* call) const
    {
        if (requestLogLevel >= 0)
            Log::write(requestLogLevel, "ThreadedReader", "{} of the reader", call);
    }
    void record(std::vector<std::thread::id>& list) const
    {
        std::lock_guard lock(mutex);
        list.push_back(std::this_thread::get_id());
    }

    int m_count;
    bool m_infinite;
    int m_position = 0;
};

/// Whether the thread (of this process), once it is known, comes to wait in a futex (a condition variable, a mutex)
/// within 600 000 looks: what a test waits for where a thread must have come to a wait before the test goes on.
bool waitsInFutex(const std::atomic<pid_t>& thread)
{
    // The first field of the thread's syscall file is the number of the call it is blocked in. A
    // thread that is running shows the word "running" instead, which fails to parse as a number
    // and counts as not waiting. A thread id of 0 means the thread has not published its id yet.
    for (int look = 0; look < 600000; ++look)
    {
        if (const pid_t tid = thread.load())
        {
            std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
            long number = -1;
            if (call >> number && number == SYS_futex)
                return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// Members are destroyed in reverse order: the log sink goes first, then the level guard, and the
// watchdog covers the whole test, including the end of the other two.
class Prefetch : public ::testing::Test
{
protected:
    Watchdog m_watchdog{60};
    LogLevelGuard m_level{0};
    Log::CaptureSink m_log;
};

} // namespace

TEST_F(Prefetch, PullsOnlyWhenThereIsRoom)
{
    auto reader = std::make_unique<ThreadedReader>(5);
    ThreadedReader* source = reader.get();
    PrefetchDataLoader loader(std::move(reader), 1, false);
    loader.setSyncGl(false);
    // Gives a worker that had started too early the time to call the reader; without the pause a
    // count of 0 would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(source->nextCalls.load(), 0) << "nothing is pulled before the first next()";

    EXPECT_EQ(indices(*loader.next()), (std::vector<int>{1}));
    // With a queue of one, item 1 is with the consumer and item 2 fills the queue, which makes two
    // calls. The wait shows that the second call comes, the pause after it that no third one
    // follows.
    EXPECT_EQ(source->waitForCalls(2), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(source->nextCalls.load(), 2) << "one item waits; the next pull waits for the consumer";
    EXPECT_EQ(indices(*loader.next()), (std::vector<int>{2}));
    EXPECT_EQ(source->waitForCalls(3), 3);

    // Item 3 was already pulled ahead, so the consumer gets it from the queue and the rest as room
    // appears.
    EXPECT_EQ(drainSingles(loader), (std::vector<int>{3, 4, 5}));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(loader.next()) << "empty until reset";
    loader.reset();
    EXPECT_EQ(source->resets.load(), 1);
    EXPECT_EQ(drainSingles(loader), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(Prefetch, AResetComesAfterTheQueueIsFullWhereverTheWorkerIs)
{
    // What the items that a reset drops made the input do (a loader below that draws for every item draws on) is the
    // same whatever the timing: the worker reads as far ahead as it may before it resets, here one item further than it
    // had come when the reset was asked for.
    ML::test::Gate gate;
    // Closed before the loader exists; otherwise the worker could run past item 3 before the test
    // is ready.
    gate.close();
    auto reader = std::make_unique<ThreadedReader>(10);
    ThreadedReader* source = reader.get();
    source->gate = &gate;
    source->gateFrom = 3;
    PrefetchDataLoader loader(std::move(reader), 3, false);
    loader.setSyncGl(false);
    EXPECT_EQ(indices(*loader.next()), (std::vector<int>{1}));
    ASSERT_TRUE(gate.waitForArrivals(1)) << "the worker did not come to item 3";
    // The thread publishes its kernel id itself, since std::thread does not give it and the look
    // into /proc needs it.
    std::atomic<pid_t> resetter{0};
    std::thread resetting([&] {
        resetter = static_cast<pid_t>(syscall(SYS_gettid));
        loader.reset();
    });
    // The reset is asked for once its thread waits for the worker (in a futex), which waits in item 3.
    ASSERT_TRUE(waitsInFutex(resetter)) << "the reset was not asked for";
    // Opened only now that the reset is pending. Opened earlier, the worker could fill its queue
    // before the reset was asked for, and the count below would hold for the wrong reason.
    gate.open();
    resetting.join();
    // Item 1 went to the consumer and items 2, 3 and 4 fill the queue of three, so the reader has
    // had four calls when it is reset, although it stood in the third when the reset was asked
    // for.
    EXPECT_EQ(source->callsAtLastReset.load(), 1 + 3) << "the worker reset before its queue was full";
    EXPECT_EQ(source->resets.load(), 1);
    EXPECT_EQ(drainSingles(loader, 3), (std::vector<int>{1, 2, 3}));
}

TEST_F(Prefetch, TheWorkersTeamsFollowTheStartingThreadButLeaveTheConsumerACore)
{
    const int cores = omp_get_num_procs();
    const int before = omp_get_max_threads();
    for (const int asked : {1, 2, cores, cores + 3})
    {
        SCOPED_TRACE(asked);
        // Set on the consumer's thread before the loader starts its worker. OpenMP keeps this
        // setting per thread, so the worker has to take it over from the thread that starts it.
        omp_set_num_threads(asked);
        auto reader = std::make_unique<ThreadedReader>(2);
        // Declared before the loader, so it outlives the worker that writes to it through the
        // lambda.
        std::atomic<int> seen{0};
        reader->makeItem = [&seen](int index) {
            seen = omp_get_max_threads();
            return numberedItem(index);
        };
        PrefetchDataLoader loader(std::move(reader), 1, false);
        loader.setSyncGl(false);
        // Once an item has arrived, makeItem has run on the worker and `seen` is set. With 8 cores
        // and 8 asked for, the team may have at most 7 threads; with 2 asked for, at most 2; on a
        // single core the lower limit of 1 applies.
        ASSERT_TRUE(loader.next());
        // Other processes may keep CPUs busy while the tests run: the team is then smaller.
        EXPECT_LE(seen.load(), std::max(1, std::min(asked, cores - 1)));
        EXPECT_GE(seen.load(), 1);
        EXPECT_EQ(omp_get_max_threads(), asked) << "the consumer's own setting stays";
    }
    // The setting would otherwise carry over into the tests that run later in this process.
    omp_set_num_threads(before);
}

TEST_F(Prefetch, BesideBusyProcessesTheWorkersTeamsShrinkToOneThread)
{
    const int cores = omp_get_num_procs();
    if (cores < 2)
        GTEST_SKIP() << "one core: the team has one thread anyway";
    const Watchdog watchdog(60);
    // One busy process per core, each ending with this one at the latest.
    std::vector<pid_t> busy;
    for (int c = 0; c < cores; ++c)
    {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child stays in this endless loop and does not return into the test. The parent-death
        // signal and the alarm end it if the parent cannot.
        if (pid == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            alarm(60);
            // The empty asm makes the compiler treat x as used and changed in each round, so the
            // loop is kept and occupies a core.
            for (std::uint64_t x = 1;; x = x * 6364136223846793005ull + 1)
                asm volatile("" : "+r"(x));
        }
        busy.push_back(pid);
    }
    const int before = omp_get_max_threads();
    // The full team is asked for, so a team of one at the end can only come from the load that the
    // worker found.
    omp_set_num_threads(cores);
    auto reader = std::make_unique<ThreadedReader>(0, true);
    std::mutex mutex;
    std::vector<int> teams;
    reader->delay = [](int) { return 10; };
    reader->makeItem = [&](int index) {
        std::lock_guard lock(mutex);
        teams.push_back(omp_get_max_threads());
        return numberedItem(index);
    };
    {
        // The inner block ends the loader, and the reader with it, before `teams` is read below
        // without its mutex.
        PrefetchDataLoader loader(std::move(reader), 1, false);
        loader.setSyncGl(false);
        // About half a second of items: several windows of the measurement.
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(loader.next());
    }
    for (const pid_t pid : busy)
    {
        // Children do not end by themselves in time, so each is killed first and then waited for,
        // which also removes its process entry.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    omp_set_num_threads(before);
    // Checked before back(), which is undefined for an empty vector. There may be more than 50
    // entries, as the worker reads ahead of the consumer.
    ASSERT_GE(teams.size(), 50u);
    EXPECT_EQ(teams.back(), 1) << "the last items came with a team of " << teams.back();
}

TEST_F(Prefetch, ResetBeforeTheFirstNextResetsTheInputDirectly)
{
    auto reader = std::make_unique<ThreadedReader>(3);
    ThreadedReader* source = reader.get();
    PrefetchDataLoader loader(std::move(reader), 2, false);
    loader.reset();
    EXPECT_EQ(source->resets.load(), 1);
    // No worker exists before the first next(), so the reader records the calling thread for this
    // reset, and its next() stays uncalled.
    EXPECT_EQ(source->lastThread(source->requestThread), std::this_thread::get_id());
    EXPECT_EQ(source->nextCalls.load(), 0);
    EXPECT_EQ(loader.size(), 3u);
}

TEST_F(Prefetch, AFailingInputStopsTheWorker)
{
    for (bool nonStandard : {false, true})
    {
        // Both rounds share the fixture's sink, so messages of the first round must not satisfy
        // the checks of the second.
        m_log.clear();
        auto reader = std::make_unique<ThreadedReader>(6);
        reader->throwAt = 3;
        reader->throwNonStandard = nonStandard;
        PrefetchDataLoader loader(std::move(reader), 1, false);
        EXPECT_EQ(indices(*loader.next()), (std::vector<int>{1}));
        EXPECT_EQ(indices(*loader.next()), (std::vector<int>{2}));
        // Items 1 and 2 were read before the failure and are still delivered. After them the same
        // error comes on each call with its original type: the reader's own exception in one
        // round, an int in the other.
        for (int call = 0; call < 3; ++call)
        {
            if (nonStandard)
            {
                EXPECT_THROW(loader.next(), int);
            }
            else
            {
                EXPECT_EQ(errorOf<DataLoaderException>([&] { loader.next(); }), "item 3 failed");
            }
        }
        EXPECT_TRUE(m_log.contains(nonStandard ? "Prefetcher failed: unknown error"
                                               : "Prefetcher failed: item 3 failed",
                                   Log::Error, "ML.PrefetchDataLoader"));
        EXPECT_TRUE(m_log.contains("Data loading aborted", Log::Info, "ML.PrefetchDataLoader"));
        loader.reset(); // returns at once: no worker is left to carry it out
        // The reset does not clear the error. The check accepts any type because the two rounds
        // throw different ones.
        EXPECT_ANY_THROW(loader.next());
    }
}

TEST_F(Prefetch, DestructionWhileFullIsPrompt)
{
    auto reader = std::make_unique<ThreadedReader>(0, true);
    ThreadedReader* source = reader.get();
    {
        PrefetchDataLoader loader(std::move(reader), 3, false);
        loader.next();
        // One item is taken and three fill the queue, so after four calls the worker has no room
        // left. The reader has no end that could stop it, so the destructor has to wake the worker
        // and end it.
        EXPECT_EQ(source->waitForCalls(4), 4);
    }
    EXPECT_TRUE(m_log.contains("Stopping Prefetcher", Log::Info, "ML.PrefetchDataLoader"));
}

TEST_F(Prefetch, TheWorkerHasItsContextAndFencesAreWaited)
{
    for (bool sync : {true, false})
    {
        // The record of GL calls is shared by both rounds, and the counts below must cover one
        // loader only.
        GL::ContextManager::clearRecordedCalls();
        auto reader = std::make_unique<ThreadedReader>(3);
        ThreadedReader* source = reader.get();
        reader->makeItem = [](int) { return imageItem(4); };
        PrefetchDataLoader loader(std::move(reader), 2, false);
        loader.setSyncGl(sync);
        std::vector<DataItem> items;
        while (std::optional<DataItem> item = loader.next())
            items.push_back(std::move(*item));
        ASSERT_EQ(items.size(), 3u);
        for (const DataItem& item : items)
        {
            auto images = dynamic_cast<const ImageElement*>(item.get("image"))->sis();
            EXPECT_EQ(images->get(0)->hasGl(), sync) << "4 slices are uploaded with sync_gl";
            EXPECT_FALSE(images->get(1)->hasGl()) << "5 slices are not";
        }
        const std::thread::id worker = source->lastThread(source->nextThread);
        EXPECT_NE(worker, std::this_thread::get_id());
        // The system keeps 15 characters of a thread name, here "PrefetchDataLoa".
        EXPECT_EQ(source->threadName, std::string("PrefetchDataLoader::fetcher()").substr(0, 15));
        const auto calls = GL::ContextManager::recordedCalls();
        ASSERT_FALSE(calls.empty());
        // The context has to be created on the worker and before any other recorded call, as a GL
        // context belongs to the thread on which it is current.
        EXPECT_EQ(calls.front().name, "createContext");
        EXPECT_EQ(calls.front().thread, worker);
        // Each comparison adds 1 when it holds. Three items give three fences and three flushes on
        // the worker and three waits on the consumer's thread; the call that finds the end of the
        // data adds none.
        int fences = 0, waits = 0, flushes = 0;
        for (const auto& call : calls)
        {
            fences += call.name == "SyncObject" && call.thread == worker;
            flushes += call.name == "flush" && call.thread == worker;
            waits += call.name == "SyncObject::wait" && call.thread == std::this_thread::get_id();
        }
        EXPECT_EQ(fences, 3);
        EXPECT_EQ(flushes, 3);
        EXPECT_EQ(waits, 3) << "fences are waited on also without sync_gl";
    }
}

TEST_F(Prefetch, SizeZeroIsRaisedToOne)
{
    // A queue without a slot could not hold any item, so the loader works with one and says so in
    // the log.
    PrefetchDataLoader loader(std::make_unique<ThreadedReader>(3), 0, false);
    EXPECT_EQ(drainSingles(loader), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(m_log.contains("'prefetch_size' 0", Log::Warning, "ML.PrefetchDataLoader"));
    EXPECT_EQ(loader.prefetchSize(), 1u);
}

TEST_F(Prefetch, CallsOnTheInputGoToTheWorker)
{
    auto reader = std::make_unique<ThreadedReader>(4);
    ThreadedReader* source = reader.get();
    // At 2 ms an item, the worker may still be reading ahead when the first request arrives, so
    // requests are also met by a busy worker.
    reader->delay = [](int) { return 2; };
    PrefetchDataLoader loader(std::move(reader), 2, false);
    EXPECT_EQ(indices(*loader.next()), (std::vector<int>{1}));
    // The worker runs since the first next(). The reader appends to requestThread on each request,
    // so the last entry tells where the call just made was carried out.
    const std::thread::id worker = source->lastThread(source->nextThread);
    EXPECT_EQ(loader.size(), 4u);
    EXPECT_EQ(source->lastThread(source->requestThread), worker);
    EXPECT_EQ(loader.cardinality(), Cardinality::Finite);
    EXPECT_EQ(source->lastThread(source->requestThread), worker);
    loader.setRandomSeed(3);
    EXPECT_EQ(source->lastThread(source->requestThread), worker);
    loader.reinit();
    EXPECT_EQ(source->lastThread(source->requestThread), worker);
    EXPECT_EQ(drainSingles(loader), (std::vector<int>{1, 2, 3, 4})) << "reinit starts from the beginning";

    // The same loader made through the factory: registration has to come first, and both settings
    // arrive as properties. `made` keeps the ownership, while the cast only gives access to the
    // getters.
    registerLoadersOnce();
    Properties properties;
    properties.setParam("prefetch_size", 3);
    properties.setParam("sync_gl", false);
    auto made = Singleton<LoaderFactory>::instance().create("prefetch", loadersOf(std::make_unique<ThreadedReader>(2)),
                                                            properties);
    auto* prefetch = dynamic_cast<PrefetchDataLoader*>(made.get());
    ASSERT_TRUE(prefetch);
    EXPECT_EQ(prefetch->prefetchSize(), 3u);
    EXPECT_FALSE(prefetch->syncGl());
    EXPECT_EQ(drainSingles(*prefetch), (std::vector<int>{1, 2}));
}

// What the input logs while the worker carries out a call for the consumer belongs to that call: it reaches the
// consumer's own scopes (as an eager cache above a prefetch, say, takes what its build logged), once.
TEST_F(Prefetch, WhatTheInputLogsForACallHandedToTheWorkerStandsInTheCallersScope)
{
    // The names must match the words that the reader passes to warnFor(), since the expected text
    // is built from them: "size" becomes "size of the reader".
    const std::vector<std::pair<std::string, std::function<void(PrefetchDataLoader&)>>> calls = {
        {"size", [](PrefetchDataLoader& l) { l.size(); }},
        {"cardinality", [](PrefetchDataLoader& l) { l.cardinality(); }},
        {"setRandomSeed", [](PrefetchDataLoader& l) { l.setRandomSeed(7); }},
        {"reset", [](PrefetchDataLoader& l) { l.reset(); }},
        {"reinit", [](PrefetchDataLoader& l) { l.reinit(); }},
    };
    for (const int level : {int(Log::Warning), int(Log::Error)})
        for (const auto& [name, call] : calls)
        {
            SCOPED_TRACE(name + " at level " + std::to_string(level));
            auto reader = std::make_unique<ThreadedReader>(4);
            ThreadedReader* source = reader.get();
            PrefetchDataLoader loader(std::move(reader), 2, false);
            ASSERT_TRUE(loader.next());
            const std::thread::id worker = source->lastThread(source->nextThread);
            ASSERT_NE(worker, std::this_thread::get_id());
            // Switched on only after the worker has started, and the sink is emptied after that,
            // so that just the messages of the call under test are left to count.
            source->requestLogLevel = level;
            m_log.clear();
            std::vector<Log::Entry> inScope;
            {
                // Collects what is logged for this thread from the given level on. The reader
                // writes on the worker's thread, so an entry gets in here only if the loader
                // passes it over.
                Log::ThreadScope scope(Log::ThreadScope::Record, Log::Warning);
                call(loader);
                inScope = scope.take();
            }
            source->requestLogLevel = -1;
            EXPECT_EQ(source->lastThread(source->requestThread), worker) << "the call did not go to the worker";
            const std::string text = name + " of the reader";
            // Only entries with the call's own text and level count, so other messages in the
            // scope do not disturb the check.
            EXPECT_EQ(std::count_if(inScope.begin(), inScope.end(),
                                    [&](const Log::Entry& e) { return e.text == text && e.level == level; }),
                      1);
            EXPECT_EQ(m_log.count(text), 1u) << "written once, not lost and not twice";
        }
}

TEST_F(Prefetch, StressWithAThreadedMemoryCache)
{
    constexpr int count = 2000;
    auto reader = std::make_unique<ThreadedReader>(count);
    // Items 97, 194 and so on up to 1940 take a millisecond, 20 of the 2000, which shifts the
    // timing between the threads.
    reader->delay = [](int k) { return k % 97 == 0 ? 1 : 0; };
    auto cache = std::make_unique<CacheDataLoader>(std::move(reader), true, true, DataItemCompressionMode::None, true,
                                                   4, false, false);
    PrefetchDataLoader loader(std::move(cache), 3, false);
    loader.setSyncGl(false);
    // The fixed seed gives the same cuts and seeds in each run; only the thread timing differs.
    std::mt19937 random(17);
    const std::vector<int> all = [] {
        std::vector<int> v(count);
        for (int i = 0; i < count; ++i)
            v[static_cast<std::size_t>(i)] = i + 1;
        return v;
    }();
    for (int pass = 0; pass < 3; ++pass)
    {
        // A pass cut short at a random place, then a full one.
        drainSingles(loader, random() % 300);
        if (pass % 2 == 1)
            loader.setRandomSeed(static_cast<uint32_t>(random()));
        loader.reset();
        // The limit lies above the number of items so that surplus or repeated ones show up
        // instead of being cut off.
        std::vector<int> served = drainSingles(loader, count + 10);
        if (pass > 0)
        {
            // The order has to be checked before the sort below removes it. The first pass is left
            // out, as the cache is not complete until it has been read to its end.
            EXPECT_NE(served, all) << "shuffled once the cache is complete";
        }
        std::sort(served.begin(), served.end());
        // After sorting, equality with 1 to 2000 means that no item was lost, repeated or added by
        // the resets.
        EXPECT_EQ(served, all) << "pass " << pass;
        loader.reset();
    }
}
