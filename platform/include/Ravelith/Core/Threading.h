#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace Ravelith::Threading {

/// A fixed set of worker threads running queued jobs in submission order.
class ThreadPool
{
public:
    /// n = 0 uses one thread per hardware thread.
    explicit ThreadPool(unsigned n = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void addJob(std::function<void()> job);

    /// Waits until every queued job has finished (timeoutMs = 0: without limit). Returns true when all are
    /// done. The first exception thrown by a job since the last wait is rethrown here, after the jobs finished.
    bool waitUntilFinished(unsigned timeoutMs = 0);

    unsigned numThreads() const { return unsigned(m_threads.size()); }

private:
    void workerLoop();

    std::vector<std::thread> m_threads;
    std::deque<std::function<void()>> m_jobs;
    std::mutex m_mutex;
    std::condition_variable m_jobAvailable;
    std::condition_variable m_idle;
    size_t m_running = 0;
    bool m_stop = false;
    std::exception_ptr m_error;
};

/// Names the calling thread (visible in debuggers); longer names are cut to what the system allows.
void setCurrentThreadName(std::string_view name);

} // namespace Ravelith::Threading
