#include <RavelithML/loaders/PrefetchDataLoader.h>

#include <RavelithML/data/ImageElement.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Threading.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <omp.h>

#include <algorithm>
#include <set>

namespace Ravelith::ML {

namespace {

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
    configure(&properties);
}

PrefetchDataLoader::PrefetchDataLoader(std::unique_ptr<DataLoader> input, uint64_t prefetchSize, bool verbose)
    : DataLoader("PrefetchDataLoader", std::move(input), verbose)
    , p_syncGl("sync_gl", true, this)
    , p_prefetchSize("prefetch_size", 1, this)
{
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
        Timer timer;
        std::unique_ptr<GL::Context> context = GL::ContextManager::get().createContext();
        DataLoader& input = singleUnderlyingLoader();
        while (true)
        {
            std::unique_lock lock(m_mutex);
            m_condition.wait(lock,
                             [&] { return m_stop || m_request || (m_queue.size() < m_capacity && !m_endOfData); });
            if (m_stop)
                break;
            if (m_request)
            {
                // Carried out under the mutex: the consumer waits for it anyway.
                try
                {
                    m_request->work();
                }
                catch (...)
                {
                    m_request->error = std::current_exception();
                }
                m_request->done = true;
                m_request = nullptr;
                lock.unlock();
                m_condition.notify_all();
                continue;
            }
            lock.unlock();

            std::optional<DataItem> item = input.next();
            if (item && m_uploadImages)
                uploadImages(*item);

            lock.lock();
            if (item)
            {
                GL::SyncObject fence;
                GL::flush();
                m_queue.emplace_back(std::move(item), std::move(fence));
            }
            else
                m_endOfData = true;
            lock.unlock();
            m_condition.notify_all();
            if (logsInfo())
                Log::write(Log::Info, logCategory(), "Prefetched an item in {} (total time)",
                           timer.formatPassedAndReset());
        }
        if (Log::isAccepted(Log::Info, logCategory()))
            Log::write(Log::Info, logCategory(), "Stopping Prefetcher");
        std::lock_guard lock(m_mutex);
        m_workerEnded = true;
    }
    catch (...)
    {
        {
            std::lock_guard lock(m_mutex);
            const std::exception_ptr error = std::current_exception();
            Log::write(Log::Error, logCategory(), "Prefetcher failed: {}", textOf(error));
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
    std::optional<DataItem> result;
    std::exception_ptr error;
    {
        std::unique_lock lock(m_mutex);
        bool aborted = m_stop;
        if (!aborted)
        {
            m_condition.wait(lock, [&] { return m_stop || !m_queue.empty() || m_endOfData; });
            aborted = m_stop;
            if (!aborted && !m_queue.empty())
            {
                result = std::move(m_queue.front().first);
                GL::SyncObject fence = std::move(m_queue.front().second);
                m_queue.pop_front();
                fence.wait();
            }
        }
        if (aborted)
        {
            if (Log::isAccepted(Log::Info, logCategory()))
                Log::write(Log::Info, logCategory(), "Data loading aborted");
            result.reset();
        }
        error = m_error;
    }
    if (error)
        std::rethrow_exception(error);
    m_condition.notify_all();
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return result;
}

void PrefetchDataLoader::onInput(const std::function<void()>& work, bool skipWhenFailed) const
{
    std::unique_lock lock(m_mutex);
    if (m_worker && !m_workerEnded)
    {
        Request request;
        request.work = work;
        m_request = &request;
        lock.unlock();
        m_condition.notify_all();
        lock.lock();
        m_condition.wait(lock, [&] { return request.done || m_workerEnded; });
        if (m_request == &request)
            m_request = nullptr;
        if (request.done)
        {
            if (request.error)
                std::rethrow_exception(request.error);
            return;
        }
    }
    // No worker touches the input (not started, or ended).
    if (skipWhenFailed && m_error)
        return;
    lock.unlock();
    work();
}

void PrefetchDataLoader::clearQueueLocked()
{
    m_queue.clear();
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
    // After the worker failed, nothing can be fetched any more: reset returns at once.
    onInput(
        [&] {
            input.reset();
            if (m_worker)
                clearQueueLocked();
        },
        true);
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
        true);
}

void PrefetchDataLoader::setRandomSeed(uint32_t seed)
{
    randomGenerator().reseed(seed);
    DataLoader& input = singleUnderlyingLoader();
    onInput([&] { input.setRandomSeed(seed); });
}

} // namespace Ravelith::ML
