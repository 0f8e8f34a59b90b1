/*
 * Runs queued jobs on a fixed set of worker threads, which take them in the order they were added.
 * One mutex guards the queue, the count of running jobs, the stop flag and the first error.
 * Workers sleep on one condition and waiters on another.
 */
#include <Ravelith/Core/Threading.h>

#include <chrono>
#include <pthread.h>
#include <string>
#include <utility>

namespace Ravelith::Threading {

ThreadPool::ThreadPool(unsigned n)
{
    // hardware_concurrency() may return 0, so at least one thread is made sure of.
    if (n == 0)
        n = std::max(1u, std::thread::hardware_concurrency());
    m_threads.reserve(n);
    for (unsigned i = 0; i < n; ++i)
        m_threads.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_jobAvailable.notify_all();
    // Workers leave only once the queue is empty, so jobs still queued at this point are run
    // before the joins return.
    for (auto& t : m_threads)
        t.join();
}

void ThreadPool::addJob(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_jobAvailable.notify_one();
}

bool ThreadPool::waitUntilFinished(unsigned timeoutMs)
{
    std::unique_lock lock(m_mutex);
    auto done = [this] { return m_jobs.empty() && m_running == 0; };
    // A timeout of 0 waits without limit. A job must not wait so on its own pool: it counts as
    // running itself.
    if (timeoutMs == 0)
        m_idle.wait(lock, done);
    else if (!m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
        return false;
    if (m_error)
    {
        // Taken out as it is thrown, so each stored error is reported once.
        auto error = std::exchange(m_error, nullptr);
        std::rethrow_exception(error);
    }
    return true;
}

void ThreadPool::workerLoop()
{
    while (true)
    {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_jobAvailable.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Counted under the same lock as the removal, or a waiter could see an empty queue and
            // nothing running before the job starts.
            ++m_running;
        }
        std::exception_ptr error;
        try
        {
            job();
        }
        catch (...)
        {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            if (error && !m_error)
                m_error = error;
            --m_running;
            if (m_jobs.empty() && m_running == 0)
                m_idle.notify_all();
        }
    }
}

void setCurrentThreadName(std::string_view name)
{
    // Linux allows 15 bytes and a terminator for a thread name and refuses longer ones.
    std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

} // namespace Ravelith::Threading
