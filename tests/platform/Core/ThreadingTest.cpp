/*
 * Checks the thread pool, thread naming, the timer and type name demangling. The pool tests add
 * jobs that change an atomic counter, wait for the pool, and only then read the counter.
 */
#include <Ravelith/Core/Threading.h>
#include <Ravelith/Core/Timer.h>

#include <atomic>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Ravelith;

TEST(ThreadPool, RunsEveryJob)
{
    Threading::ThreadPool pool(3);
    EXPECT_EQ(pool.numThreads(), 3u);
    std::atomic<int> sum{0};
    for (int i = 1; i <= 100; ++i)
        pool.addJob([&sum, i] { sum += i; });
    // The counter is declared after the pool and destroyed before it, so the jobs must have
    // finished before the test ends. The sum is 100 * 101 / 2 = 5050.
    EXPECT_TRUE(pool.waitUntilFinished(0));
    EXPECT_EQ(sum.load(), 5050);
}

TEST(ThreadPool, ThrowingJobRethrowsFromWaitAfterAllFinished)
{
    Threading::ThreadPool pool(2);
    std::atomic<int> done{0};
    pool.addJob([] { throw std::runtime_error("job failed"); });
    for (int i = 0; i < 20; ++i)
        pool.addJob([&] { ++done; });
    try
    {
        // Rethrows only once the other jobs have run as well, which is why the count below is
        // exactly 20.
        pool.waitUntilFinished(0);
        FAIL() << "expected the job's exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "job failed");
    }
    EXPECT_EQ(done.load(), 20);
    // The error was reported once; the pool goes on working.
    pool.addJob([&] { ++done; });
    EXPECT_TRUE(pool.waitUntilFinished(0));
    EXPECT_EQ(done.load(), 21);
}

TEST(ThreadPool, ThreadNameCanBeSet)
{
    // Named on a thread of its own, so that the test runner's thread keeps its name.
    auto nameAfter = [](const std::string& name) {
        std::string seen;
        // Joined at once, so that the name is written before it is returned.
        std::thread([&] {
            Threading::setCurrentThreadName(name);
            char buffer[64] = {};
            if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) == 0)
                seen = buffer;
        }).join();
        return seen;
    };
    EXPECT_EQ(nameAfter("worker-3"), "worker-3");
    // Linux limits a thread name to 15 characters plus the terminator, so these 23 characters are
    // cut.
    EXPECT_EQ(nameAfter("a-very-long-thread-name"), "a-very-long-thr");
}

TEST(Timer, PauseStopsTheClock)
{
    Timer t;
    t.pause();
    const double a = t.getPassedMs();
    EXPECT_TRUE(t.isPaused());
    // Exact comparison works because a paused timer keeps handing out the same value.
    EXPECT_EQ(t.getPassedMs(), a);
    t.resume();
    EXPECT_GE(t.getPassedMs(), a);
    EXPECT_EQ(Timer::formatDuration(812.4), "812 ms");
    EXPECT_EQ(Timer::formatDuration(3400), "3.4 s");
    // 125000 ms are 125 s, or 2 * 60 + 5.
    EXPECT_EQ(Timer::formatDuration(125000), "2 min 5 s");
    EXPECT_FALSE(t.formatPassedAndReset().empty());

    // Reading and restarting: the paused time is handed out, the clock runs again.
    Timer u;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    u.pause();
    const double passed = u.getPassedMs();
    EXPECT_GE(passed, 10.0);
    EXPECT_EQ(u.getPassedMsAndReset(), passed);
    EXPECT_FALSE(u.isPaused());
}

namespace Ravelith::ML {
// Sits in a nested namespace so that the demangled name has qualifiers to show.
struct DemangleProbe
{
};
} // namespace Ravelith::ML

TEST(Platform, DemangleTypeName)
{
    EXPECT_EQ(Platform::demangleTypeName(typeid(Ravelith::ML::DemangleProbe).name()), "Ravelith::ML::DemangleProbe");
    // Text that cannot be demangled comes back unchanged.
    EXPECT_EQ(Platform::demangleTypeName("not a mangled name"), "not a mangled name");
    EXPECT_EQ(Platform::typeName<int>(), "int");
}
