#include <RavelithML/loaders/PrefetchDataLoader.h>

#include <RavelithML/data/ImageElement.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Threading.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <omp.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace Ravelith::ML {

namespace {

/// The size of the worker's teams, following the CPUs that other processes keep busy.
///
/// A parallel region ends when its slowest thread ends. Beside busy threads of other processes, the scheduler
/// gives a woken team thread the CPU only when the running thread's time slice ends, so every region waits for
/// the slices of other processes, again and again per item: with 8 busy threads of another process on 8 CPUs a
/// team of 3 to 8 threads ran the pipeline at half the speed of one thread. CPUs that other processes keep busy
/// are measured over windows of at least 50 ms from the machine's CPU times (user, system, interrupts and stolen
/// time of all CPUs, less this process's own CPU time), at most once per item. Niced processes give way to this one
/// and are not counted, unless this process is niced too. Only whole CPUs count: the machine's CPU times come in
/// ticks of 10 ms, so a window of 50 ms reads up to about 0.9 CPU busy elsewhere on a machine that is idle. Each
/// such CPU takes two from the team (a thread that lands behind it makes every other thread of the region wait):
/// n CPUs - 2 x whole CPUs busy elsewhere, at least one thread, at most the worker's own count.
class WorkerTeam
{
public:
    explicit WorkerTeam(int most) : m_most(most) { sample(); }

    /// The team for the next item.
    int size()
    {
        if (m_most > 1 && seconds(CLOCK_MONOTONIC) - m_wall >= 0.05)
            sample();
        return m_team;
    }

private:
    static double seconds(clockid_t clock)
    {
        timespec t{};
        clock_gettime(clock, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }

    /// Busy and total time of all CPUs since boot, in clock ticks, the time of niced processes counted as busy or
    /// not; false when the system does not tell.
    static bool cpuTimes(bool countNiced, unsigned long long& busy, unsigned long long& total)
    {
        FILE* file = std::fopen("/proc/stat", "r");
        if (!file)
            return false;
        // user nice system idle iowait irq softirq steal
        unsigned long long t[8] = {};
        const int read = std::fscanf(file, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &t[0], &t[1], &t[2], &t[3],
                                     &t[4], &t[5], &t[6], &t[7]);
        std::fclose(file);
        if (read < 4)
            return false;
        busy = t[0] + t[2] + t[5] + t[6] + t[7] + (countNiced ? t[1] : 0);
        total = t[0] + t[1] + t[2] + t[3] + t[4] + t[5] + t[6] + t[7];
        return true;
    }

    void sample()
    {
        unsigned long long busy = 0, total = 0;
        if (!cpuTimes(m_niced, busy, total))
            return;
        const double wall = seconds(CLOCK_MONOTONIC), own = seconds(CLOCK_PROCESS_CPUTIME_ID);
        if (m_wall > 0 && total > m_total && wall > m_wall)
        {
            const double cpus = double(sysconf(_SC_NPROCESSORS_ONLN));
            const double elsewhere =
                cpus * double(busy - m_busy) / double(total - m_total) - (own - m_own) / (wall - m_wall);
            const double team = double(omp_get_num_procs()) - 2 * std::floor(std::max(0.0, elsewhere));
            m_team = std::clamp(int(team), 1, m_most);
        }
        m_wall = wall;
        m_own = own;
        m_busy = busy;
        m_total = total;
    }

    int m_most;
    int m_team = m_most;
    const bool m_niced = getpriority(PRIO_PROCESS, 0) > 0;
    double m_wall = 0;
    double m_own = 0;
    unsigned long long m_busy = 0;
    unsigned long long m_total = 0;
};

/// Brings the GPU copy of every image of at most 4 slices of the item's image elements up to date.
void uploadImages(const DataItem& item)
{
    std::set<const DataElement*> seen;
    for (const auto& [name, element] : item.elements())
    {
        const auto* image = dynamic_cast<const ImageElement*>(element.get());
        if (!image || !seen.insert(element.get()).second)
            continue;
        if (std::shared_ptr<SharedImageSet> set = image->sis())
            for (const auto& frame : set->images())
                if (frame && frame->descriptor().slices() <= 4)
                    frame->syncGl();
    }
}

std::string textOf(const std::exception_ptr& error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "unknown error";
    }
}

} // namespace

PrefetchDataLoader::PrefetchDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
    : DataLoader("PrefetchDataLoader", std::move(inputs), false)
    , p_syncGl("sync_gl", true, this)
    , p_prefetchSize("prefetch_size", 1, this)
{
    asksItsInputsOnItsOwn();
    givesWhatWaitsAhead([this] { return giveWhatWaits(); });
    configure(&properties);
}

PrefetchDataLoader::PrefetchDataLoader(std::unique_ptr<DataLoader> input, uint64_t prefetchSize, bool verbose)
    : DataLoader("PrefetchDataLoader", std::move(input), verbose)
    , p_syncGl("sync_gl", true, this)
    , p_prefetchSize("prefetch_size", 1, this)
{
    asksItsInputsOnItsOwn();
    givesWhatWaitsAhead([this] { return giveWhatWaits(); });
    p_prefetchSize = static_cast<unsigned long>(prefetchSize);
}

PrefetchDataLoader::~PrefetchDataLoader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_condition.notify_all();
    if (m_worker && m_worker->joinable())
        m_worker->join();
}

void PrefetchDataLoader::fetcher()
{
    try
    {
        Threading::setCurrentThreadName("PrefetchDataLoader::fetcher()");
        omp_set_num_threads(m_workerThreads);
        WorkerTeam team(m_workerThreads);
        Timer timer;
        std::unique_ptr<GL::Context> context = GL::ContextManager::get().createContext();
        DataLoader& input = singleUnderlyingLoader();
        while (true)
        {
            std::unique_lock lock(m_mutex);
            const auto requestDue = [&] {
                return m_request && (!m_request->afterReadAhead || m_queue.size() >= m_capacity || m_endOfData);
            };
            m_condition.wait(lock,
                             [&] { return m_stop || requestDue() || (m_queue.size() < m_capacity && !m_endOfData); });
            if (m_stop)
                break;
            if (requestDue())
            {
                // Carried out under the mutex: the consumer waits for it anyway.
                m_request->left = Log::holdWhile(m_request->work);
                m_request->done = true;
                m_request = nullptr;
                lock.unlock();
                m_condition.notify_all();
                continue;
            }
            lock.unlock();

            omp_set_num_threads(team.size());
            HeldItem fetched = ask(input);
            if (fetched.item && m_uploadImages)
                fetched = HeldItem::workOn(std::move(*fetched.item), uploadImages);

            lock.lock();
            if (fetched.hasFailed())
            {
                // The worker reads no further, as at the end; the consumer meets the failure after the items queued
                // before it, and then it ends the worker as the worker's own failure does. A reset before that drops
                // it with the queue: a failure read ahead of a consumer that never reaches it fails nothing.
                m_endOfData = true;
                m_last = std::move(fetched);
            }
            else if (fetched.item)
            {
                GL::SyncObject fence;
                GL::flush();
                m_queue.push_back({std::move(fetched), std::move(fence)});
            }
            else
            {
                m_endOfData = true;
                m_last = std::move(fetched);
            }
            lock.unlock();
            m_condition.notify_all();
            if (logsInfo())
                Log::write(Log::Info, logCategory(), "Prefetched an item in {} (total time)",
                           timer.formatPassedAndReset());
        }
        if (Log::isAccepted(Log::Info, logCategory()))
            Log::write(Log::Info, logCategory(), "Stopping Prefetcher");
        {
            std::lock_guard lock(m_mutex);
            m_workerEnded = true;
        }
        m_condition.notify_all();
    }
    catch (...)
    {
        {
            std::lock_guard lock(m_mutex);
            const std::exception_ptr error = std::current_exception();
            m_stop = true;
            m_endOfData = true;
            m_error = error;
            m_workerEnded = true;
        }
        m_condition.notify_all();
    }
}

std::optional<DataItem> PrefetchDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    if (!m_worker)
    {
        if (p_prefetchSize.value() == 0)
        {
            Log::write(Log::Warning, logCategory(),
                       "'prefetch_size' 0 leaves no room to prefetch an item: using 1 instead.");
            p_prefetchSize = 1;
        }
        m_capacity = static_cast<std::size_t>(p_prefetchSize.value());
        m_uploadImages = p_syncGl.value();
        m_workerThreads = std::max(1, std::min(omp_get_max_threads(), omp_get_num_procs() - 1));
        m_worker = std::make_unique<std::thread>(&PrefetchDataLoader::fetcher, this);
    }

    Timer timer;
    std::optional<HeldItem> taken;
    std::optional<HeldItem> last;
    std::exception_ptr error;
    bool aborted = false;
    bool errorNew = false;
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_stop || !m_queue.empty() || m_endOfData; });
        // The items fetched before the worker failed are handed out before its error.
        if (!m_queue.empty())
        {
            Fetched front = std::move(m_queue.front());
            m_queue.pop_front();
            front.fence.wait();
            taken = std::move(front.item);
        }
        else
        {
            last = std::exchange(m_last, std::nullopt);
            if (last && last->hasFailed() && !m_error)
            {
                // The failure of the input that the worker held: met now, it ends the worker.
                m_error = last->failed.failure;
                m_stop = true;
            }
            aborted = m_stop;
            error = m_error;
            errorNew = error && !m_errorMet;
            m_errorMet = m_errorMet || error;
        }
    }
    std::optional<DataItem> result;
    if (taken)
        result = take(std::move(*taken));
    else
    {
        // What the fetch that found the end or failed left comes out here, once.
        if (last)
        {
            keepWaiting(std::move(last->waiting));
            Log::replay(last->failed.messages);
        }
        if (errorNew)
            Log::write(Log::Error, logCategory(), "Prefetcher failed: {}", textOf(error));
        if (aborted && Log::isAccepted(Log::Info, logCategory()))
            Log::write(Log::Info, logCategory(), "Data loading aborted");
        if (error)
            std::rethrow_exception(error);
    }
    m_condition.notify_all();
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return result;
}

void PrefetchDataLoader::onInput(const std::function<void()>& work, bool skipWhenFailed, bool afterReadAhead) const
{
    std::unique_lock lock(m_mutex);
    if (m_worker && !m_workerEnded)
    {
        Request request;
        request.work = work;
        request.afterReadAhead = afterReadAhead;
        m_request = &request;
        lock.unlock();
        m_condition.notify_all();
        lock.lock();
        m_condition.wait(lock, [&] { return request.done || m_workerEnded; });
        if (m_request == &request)
            m_request = nullptr;
        if (request.done)
        {
            lock.unlock();
            request.left.release();
            return;
        }
    }
    // No worker touches the input (not started, or ended).
    if (skipWhenFailed && m_error)
        return;
    lock.unlock();
    work();
}

CarriedRecords PrefetchDataLoader::giveWhatWaits()
{
    DataLoader& input = singleUnderlyingLoader();
    onInput(
        [&] {
            // What the input keeps for its next call, or, where the worker has read its end, what came with it.
            takeAllWaitingOf(input);
            if (m_last && !m_last->hasFailed())
                keepWaiting(std::exchange(m_last->waiting, {}));
        },
        true);
    return takeWaitingRecords();
}

void PrefetchDataLoader::clearQueueLocked()
{
    m_queue.clear();
    m_last.reset();
    m_endOfData = false;
}

std::optional<std::size_t> PrefetchDataLoader::size() const
{
    std::optional<std::size_t> result;
    onInput([&] { result = singleUnderlyingLoader().size(); });
    return result;
}

Cardinality PrefetchDataLoader::cardinality() const
{
    Cardinality result = ownCardinality();
    onInput([&] { result = DataLoader::cardinality(); });
    return result;
}

void PrefetchDataLoader::reset()
{
    DataLoader& input = singleUnderlyingLoader();
    // Before the worker starts, the queue is empty and the flags are clear: resetting the input is all.
    // After the worker failed, nothing can be fetched any more: reset returns at once. The worker has read as far
    // ahead as it may, whatever the timing: what the input did for the items dropped here is always the same.
    onInput(
        [&] {
            input.reset();
            if (m_worker)
                clearQueueLocked();
        },
        true, true);
    dropWhatAFailureLeft();
}

void PrefetchDataLoader::reinit()
{
    DataLoader& input = singleUnderlyingLoader();
    onInput(
        [&] {
            input.reinit();
            input.reset();
            if (m_worker)
                clearQueueLocked();
        },
        true, true);
    dropWhatAFailureLeft();
}

void PrefetchDataLoader::dropWhatAFailureLeft()
{
    std::lock_guard lock(m_mutex);
    if (m_error)
        m_queue.clear();
}

void PrefetchDataLoader::setRandomSeed(uint32_t seed)
{
    randomGenerator().reseed(seed);
    DataLoader& input = singleUnderlyingLoader();
    onInput([&] { seedAnew(input, seed); }, false, true);
}

} // namespace Ravelith::ML
