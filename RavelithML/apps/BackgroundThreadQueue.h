#pragma once

#include <Ravelith/Core/Log.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/GL/SyncObject.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace Ravelith {

/// A work item: the payload and the two times (milliseconds) of the frame it comes from, passed on untouched.
/// An empty payload means no work.
template <typename T>
struct TimestampedPayload
{
    uint64_t timestampDevice = 0;
    uint64_t timestampArrival = 0;
    std::shared_ptr<T> payload;
};

/// Receives the work items of a BackgroundThreadQueue on its worker thread.
template <typename T>
class BackgroundThreadConsumer
{
public:
    virtual ~BackgroundThreadConsumer() = default;
    virtual void process(TimestampedPayload<T> payload) = 0;
};

/// Hands work items from producers to one worker thread, which gives them to the consumer in order. At most
/// `maxQueueSize` tasks are held, the one being processed included: a new item pushes out the oldest waiting
/// one, so that a slow consumer always gets the newest items instead of a growing backlog. Producers never wait
/// for processing.
///
/// Each task carries a promise, fulfilled once the task was processed or pushed out. With the OpenGL flag the
/// worker makes an OpenGL context of its own and flushes it after every task.
///
/// An exception that escapes the consumer ends the worker: it is logged (category "BackgroundThreadQueue"), the
/// task stays at the head, unfulfilled, and nothing more is processed until stop() and start().
template <typename T>
class BackgroundThreadQueue
{
public:
    struct Task
    {
        TimestampedPayload<T> payload;
        std::shared_ptr<std::promise<void>> done;
    };

    /// Without a consumer the worker never starts.
    BackgroundThreadQueue(BackgroundThreadConsumer<T>* consumer, int maxQueueSize)
        : m_consumer(consumer)
        , m_maxQueueSize(maxQueueSize)
    {
    }

    /// Stops the worker; tasks still held are destroyed unfulfilled.
    ~BackgroundThreadQueue()
    {
        stop();
        std::lock_guard lock(m_mutex);
        m_context.reset();
    }

    BackgroundThreadQueue(const BackgroundThreadQueue&) = delete;
    BackgroundThreadQueue& operator=(const BackgroundThreadQueue&) = delete;

    /// Launches the worker unless there is no consumer or a worker exists (also one ended by an exception).
    void start(bool createOpenGlContext)
    {
        if (!m_consumer || m_worker.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_stopRequested = false;
        }
        m_worker = std::thread([this, createOpenGlContext] { run(createOpenGlContext); });
    }

    /// Adds a task from any thread. The future of its promise; an invalid future when the payload is empty or a
    /// stop was requested (nothing added then).
    std::future<void> enqueue(TimestampedPayload<T> payload)
    {
        std::unique_lock lock(m_mutex);
        TimestampedPayload<T> item = std::move(payload);
        if (m_stopRequested || !item.payload)
            return {};
        // The task being processed counts towards the bound but is never pushed out.
        const size_t limit = size_t(std::max(0, m_busy ? m_maxQueueSize : m_maxQueueSize - 1));
        while (m_tasks.size() > limit && m_tasks.size() > (m_busy ? 1u : 0u))
        {
            auto oldest = m_busy ? std::next(m_tasks.begin()) : m_tasks.begin();
            fulfil(*oldest);
            m_tasks.erase(oldest);
        }
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> future = done->get_future();
        m_tasks.push_back(Task{std::move(item), std::move(done)});
        lock.unlock();
        m_wakeUp.notify_one();
        return future;
    }

    /// Asks the worker to end after its current task and waits for it; waiting tasks stay. Not from the worker.
    /// Until the next start, enqueue adds nothing.
    void stop()
    {
        if (!m_worker.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_stopRequested = true;
        }
        m_wakeUp.notify_one();
        Log::write(Log::Trace, "", "BackgroundThreadQueue waiting for processing thread to finish.");
        m_worker.join();
    }

    /// Removes every task, fulfilling its promise; meant for after stop(). While a worker processes a task, that
    /// task stays (it is the worker's to finish); the task left by a worker that ended by an exception goes too.
    void dropAllTasks()
    {
        std::lock_guard lock(m_mutex);
        const bool keepHead = m_busy && m_workerActive;
        while (m_tasks.size() > (keepHead ? 1u : 0u))
        {
            fulfil(m_tasks.back());
            m_tasks.pop_back();
        }
        if (!keepHead)
            m_busy = false;
    }

    /// The number of tasks held, the one being processed included.
    size_t numTasks() const
    {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }

private:
    /// Fulfils the task's promise; one fulfilled already (by a drop during processing) stays as it is.
    static void fulfil(Task& task)
    {
        try
        {
            task.done->set_value();
        }
        catch (const std::future_error&)
        {
        }
    }

    void run(bool createOpenGlContext)
    {
        try
        {
            std::unique_lock lock(m_mutex);
            m_workerActive = true;
            if (createOpenGlContext)
            {
                m_context.reset();
                m_context = GL::ContextManager::get().createContext();
            }
            while (true)
            {
                if (m_tasks.empty())
                    m_wakeUp.wait(lock, [this] { return m_stopRequested || !m_tasks.empty(); });
                if (m_stopRequested)
                    break;
                m_busy = true;
                Task task = m_tasks.front();
                const bool flush = m_context != nullptr;
                lock.unlock();

                m_consumer->process(task.payload);
                fulfil(task);
                if (flush)
                    GL::flush();

                lock.lock();
                m_busy = false;
                m_tasks.pop_front();
            }
            m_context.reset();
            m_workerActive = false;
        }
        catch (const std::exception& e)
        {
            Log::write(Log::Error, "BackgroundThreadQueue",
                       "An unexpected exception occurred while running the processing thread: {}", e.what());
            releaseContext();
        }
        catch (...)
        {
            Log::write(Log::Error, "BackgroundThreadQueue",
                       "An unexpected exception occurred while running the processing thread.");
            releaseContext();
        }
    }

    /// What the worker leaves when an exception ends it.
    void releaseContext()
    {
        std::lock_guard lock(m_mutex);
        m_context.reset();
        m_workerActive = false;
    }

    std::deque<Task> m_tasks;
    bool m_busy = false;
    BackgroundThreadConsumer<T>* m_consumer;
    int m_maxQueueSize;
    std::thread m_worker;
    std::condition_variable m_wakeUp;
    bool m_stopRequested = false;
    std::unique_ptr<GL::Context> m_context;
    /// Whether the worker's loop runs (false once it ended, even before the join).
    bool m_workerActive = false;
    mutable std::mutex m_mutex;
};

} // namespace Ravelith
