/*
 * Drives a BackgroundThreadQueue from the test thread while a recording consumer runs on the
 * queue's worker. Each enqueue hands back a future that becomes ready when the task has been
 * processed, but also when the task is pushed out or dropped, so the tests pair futures with the
 * consumer's own record to tell these apart. A gate inside the consumer holds a task in
 * mid-processing, which makes the moments of replacing and stopping repeatable. Since stop leaves
 * waiting tasks alone, a test that needs a task processed waits on its future first.
 */
#include <RavelithML/apps/BackgroundThreadQueue.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "LogSignal.h"
#include "ml/LogLevelGuard.h"
#include "support/Gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Ravelith;
using AppsTesting::LogSignal;
using Ravelith::ML::test::Gate;

namespace {

using Payload = TimestampedPayload<SharedImageSet>;

/// A payload whose set is named after the task.
Payload task(const std::string& name, uint64_t device = 0, uint64_t arrival = 0)
{
    return {device, arrival, std::make_shared<SharedImageSet>(name)};
}

// Polls with a zero timeout, so it never blocks. The future must be valid: a refused enqueue
// returns one without shared state, and waiting on that is undefined.
bool isReady(const std::future<void>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

/// Passes the gate with every task, then notes it (after a throw for the task named in `throwFor`).
class GatedConsumer : public BackgroundThreadConsumer<SharedImageSet>
{
public:
    // Runs on the worker. The gate comes first, so a closed gate holds a task that has arrived but
    // is not yet recorded, and the throw comes before any push_back, so a failed task leaves no
    // entry.
    void process(Payload payload) override
    {
        gate.pass();
        const std::string name = payload.payload->name();
        if (name == throwFor)
            throw std::runtime_error("consumer failed on " + name);
        std::lock_guard lock(mutex);
        processed.push_back(name);
        timestamps.emplace_back(payload.timestampDevice, payload.timestampArrival);
        threads.push_back(std::this_thread::get_id());
    }

    // Returns a copy made under the lock, so it may be called while the worker is still recording.
    std::vector<std::string> done() const
    {
        std::lock_guard lock(mutex);
        return processed;
    }

    Gate gate;
    std::string throwFor;
    mutable std::mutex mutex;
    std::vector<std::string> processed;
    // Shares its indices with processed and threads. Tests read these two vectors without the
    // lock, which needs the worker to have been stopped first.
    std::vector<std::pair<uint64_t, uint64_t>> timestamps;
    std::vector<std::thread::id> threads;
};

} // namespace

TEST(BackgroundThreadQueue, AWaitingTaskIsReplacedByANewerOne)
{
    GatedConsumer consumer;
    BackgroundThreadQueue<SharedImageSet> queue(&consumer, 1);

    // Not started: the first task waits, the second pushes it out.
    std::future<void> a = queue.enqueue(task("A"));
    EXPECT_EQ(queue.numTasks(), 1u);
    std::future<void> b = queue.enqueue(task("B", 7, 9));
    EXPECT_TRUE(isReady(a));
    EXPECT_FALSE(isReady(b));
    EXPECT_EQ(queue.numTasks(), 1u);

    // An empty payload adds nothing.
    std::future<void> none = queue.enqueue(Payload{1, 2, nullptr});
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(queue.numTasks(), 1u);

    queue.start(false);
    // Without this wait, stop could come before the worker takes B, and B would stay in the queue.
    b.wait();
    queue.stop();
    EXPECT_EQ(consumer.done(), std::vector<std::string>{"B"});
    EXPECT_EQ(consumer.timestamps, (std::vector<std::pair<uint64_t, uint64_t>>{{7, 9}}));
    EXPECT_NE(consumer.threads[0], std::this_thread::get_id());
    EXPECT_EQ(queue.numTasks(), 0u);
}

TEST(BackgroundThreadQueue, WhileBusyTheNewestWaitingTaskRunsNext)
{
    GatedConsumer consumer;
    consumer.gate.close();
    BackgroundThreadQueue<SharedImageSet> queue(&consumer, 1);
    queue.start(false);

    std::future<void> a = queue.enqueue(task("A"));
    // A must be in the consumer before B arrives; were it still waiting, B would replace it.
    ASSERT_TRUE(consumer.gate.waitForArrivals(1));
    std::future<void> b = queue.enqueue(task("B"));
    // The running task counts too: A running and B waiting make 2, and C taking B's place keeps it
    // at 2.
    EXPECT_EQ(queue.numTasks(), 2u);
    std::future<void> c = queue.enqueue(task("C"));
    // B goes, fulfilled without being processed; A is never pushed out.
    EXPECT_TRUE(isReady(b));
    EXPECT_FALSE(isReady(a));
    EXPECT_EQ(queue.numTasks(), 2u);

    consumer.gate.open();
    // One worker takes the tasks in order, so once C is finished A must be as well.
    c.wait();
    EXPECT_TRUE(isReady(a));
    queue.stop();
    EXPECT_EQ(consumer.done(), (std::vector<std::string>{"A", "C"}));
}

TEST(BackgroundThreadQueue, StopWaitsForTheCurrentTaskAndLeavesTheWaitingOnes)
{
    // The message awaited below is logged at Trace level; if it were filtered out, the wait for it
    // would not end.
    ML::testing::LogLevelGuard level(Log::Trace);
    Log::CaptureSink log;
    GatedConsumer consumer;
    BackgroundThreadQueue<SharedImageSet> queue(&consumer, 1);

    // A queue never started stops at once, silently.
    queue.stop();
    EXPECT_TRUE(log.entries().empty());

    consumer.gate.close();
    queue.start(false);
    queue.enqueue(task("A"));
    ASSERT_TRUE(consumer.gate.waitForArrivals(1));
    std::future<void> b = queue.enqueue(task("B"));

    std::promise<std::vector<std::string>> seenAfterStop;
    // Set up before the stopper thread exists, so the message cannot be missed.
    LogSignal stopRequested("BackgroundThreadQueue waiting");
    // stop blocks while A is held at the gate, so it needs its own thread. The record is copied
    // right after stop returns, showing what had finished by then.
    std::thread stopper([&] {
        queue.stop();
        seenAfterStop.set_value(consumer.done());
    });
    // The stop is requested before A may finish.
    stopRequested.logged.get_future().wait();
    consumer.gate.open();
    stopper.join();
    // A had finished when stop returned; B was not taken and stays.
    EXPECT_EQ(seenAfterStop.get_future().get(), std::vector<std::string>{"A"});
    EXPECT_EQ(queue.numTasks(), 1u);
    EXPECT_FALSE(isReady(b));
    EXPECT_TRUE(log.contains("BackgroundThreadQueue waiting for processing thread to finish.", Log::Trace, ""));

    // Until the next start nothing is added; dropping fulfils what waits.
    EXPECT_FALSE(queue.enqueue(task("C")).valid());
    queue.dropAllTasks();
    EXPECT_TRUE(isReady(b));
    EXPECT_EQ(queue.numTasks(), 0u);
    queue.start(false);
    queue.enqueue(task("D")).wait();
    queue.stop();
    EXPECT_EQ(consumer.done(), (std::vector<std::string>{"A", "D"}));
}

TEST(BackgroundThreadQueue, AThrowingConsumerEndsTheWorkerUntilRestarted)
{
    Log::CaptureSink log;
    LogSignal error("An unexpected exception");
    GatedConsumer consumer;
    consumer.throwFor = "A";
    BackgroundThreadQueue<SharedImageSet> queue(&consumer, 1);
    queue.start(false);
    std::future<void> a = queue.enqueue(task("A"));
    // The worker has failed on A before B is enqueued. A keeps its place at the head, so B joins
    // it instead of replacing it, and neither future becomes ready.
    error.logged.get_future().wait();

    std::future<void> b = queue.enqueue(task("B"));
    queue.start(false); // the ended worker still counts until stop
    queue.stop();
    EXPECT_TRUE(consumer.done().empty());
    EXPECT_FALSE(isReady(a));
    EXPECT_FALSE(isReady(b));
    EXPECT_EQ(log.count("An unexpected exception occurred while running the processing thread: ", Log::Error,
                        "BackgroundThreadQueue"),
              1u);
    EXPECT_TRUE(log.contains("An unexpected exception occurred while running the processing thread: consumer failed "
                             "on A"));

    // After stop and start the queue works again; the failed task is still at the head and runs first.
    consumer.throwFor.clear();
    queue.start(false);
    // Waiting for B is enough, because A is ahead of it and is retried first.
    b.wait();
    queue.stop();
    EXPECT_TRUE(isReady(a));
    EXPECT_EQ(consumer.done(), (std::vector<std::string>{"A", "B"}));
}

TEST(BackgroundThreadQueue, FlushesAfterEveryTaskOnlyWithItsOwnContext)
{
    for (bool withContext : {false, true})
    {
        SCOPED_TRACE(withContext);
        // The recorded calls outlive a single queue, so those of the previous pass must be
        // cleared.
        GL::ContextManager::clearRecordedCalls();
        GatedConsumer consumer;
        {
            BackgroundThreadQueue<SharedImageSet> queue(&consumer, 1);
            queue.start(withContext);
            // Waiting after each enqueue keeps B from replacing a still waiting A, which would
            // leave one processed task instead of two.
            queue.enqueue(task("A")).wait();
            queue.enqueue(task("B")).wait();
            queue.stop();
        }
        ASSERT_EQ(consumer.threads.size(), 2u);
        const std::thread::id worker = consumer.threads[0];
        std::vector<std::string> workerCalls;
        // Keeps the worker's calls only, so calls made on other threads cannot disturb the
        // expected order.
        for (const auto& call : GL::ContextManager::recordedCalls())
            if (call.thread == worker)
                workerCalls.push_back(call.name);
        if (withContext)
            EXPECT_EQ(workerCalls, (std::vector<std::string>{"createContext", "flush", "flush", "releaseContext"}));
        else
            EXPECT_TRUE(workerCalls.empty());
    }
}

TEST(BackgroundThreadQueue, WithoutConsumerNoWorkerStarts)
{
    BackgroundThreadQueue<SharedImageSet> queue(nullptr, 1);
    queue.start(true);
    // The task is accepted although nothing will process it: it still counts after stop, and its
    // future stays pending.
    std::future<void> a = queue.enqueue(task("A"));
    queue.stop();
    EXPECT_EQ(queue.numTasks(), 1u);
    EXPECT_FALSE(isReady(a));
}
