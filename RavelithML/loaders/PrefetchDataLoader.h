#pragma once

#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/loaders/HeldItem.h>

#include <Ravelith/GL/SyncObject.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace Ravelith::ML {

/// Pulls the items of its one input ahead of time on a worker thread of its own, into a queue of at most
/// "prefetch_size" items (0 is raised to 1), and hands them out in order.
///
/// The worker starts with the first `next()`; it has an OpenGL context of its own, uploads the images of at most
/// 4 slices of every item's image elements there when "sync_gl" is set, and queues each item with a fence that
/// the consumer waits on before handing the item out. The worker's OpenMP teams take as many threads as the
/// thread that started it could, but leave one core to that consumer: a team on every core busy-waits between
/// its parallel regions on the core the consumer needs, and even when waiting threads sleep, each wake-up of the
/// consumer puts a team thread behind it, which the whole region then waits for (a team on every core made the
/// pipeline about a third slower on an idle machine). Beside busy threads of other processes the teams shrink,
/// down to one thread (see WorkerTeam in the source); the image engine's results do not depend on the team's
/// size. Once the worker runs, the input is used by the worker alone: `reset()`, `reinit()`, `setRandomSeed()`,
/// `size()` and `cardinality()` are handed to it and return when it has carried them out. What the worker logs at
/// warning level and above while it fetches an item is held back and travels with the item (HeldItem), which hands it
/// on as the consumer takes the item, so that every item stands with its own messages, and those of an item that is
/// never taken are never written. An error in the worker (of any type) ends it; the items that it fetched before are
/// handed out first, then the error takes the place of the item that failed: its messages come out, it is logged
/// ("Prefetcher failed: ") and raised, and every later `next()` raises it again; `reset()`
/// then drops what is left in the queue and returns at once. A failure of the input stops the reading as its end does,
/// and ends the worker only once the consumer meets it: a reset before that drops it with the queue, as a consumer
/// that does not read ahead would never have met it. Parameters are read when the worker starts.
/// Registered as "prefetch".
class PrefetchDataLoader : public DataLoader
{
public:
    PrefetchDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    PrefetchDataLoader(std::unique_ptr<DataLoader> input, uint64_t prefetchSize, bool verbose);
    /// Stops the worker (a fetch in progress is completed first) and waits for it.
    ~PrefetchDataLoader() override;

    std::optional<DataItem> next() override;
    /// The input's size.
    std::optional<std::size_t> size() const override;
    /// Empties the queue and resets the input; the next item is the input's first again.
    void reset() override;
    /// Reinitialises the input tree, then resets as `reset()` does.
    void reinit() override;
    Cardinality cardinality() const override;
    void setRandomSeed(uint32_t seed) override;

    bool syncGl() const { return p_syncGl.value(); }
    void setSyncGl(bool sync) { p_syncGl = sync; }
    uint64_t prefetchSize() const { return p_prefetchSize.value(); }

private:
    /// Work on the input that the worker carries out for the consumer.
    struct Request
    {
        std::function<void()> work;
        /// Carried out once the queue is full (or the input has ended): a reset drops what was read ahead, and what
        /// the input did for it (the numbers a loader below drew) must not depend on how far the worker had come.
        bool afterReadAhead = false;
        bool done = false;
        /// What the work logged on the worker at warning level and above, held back, and what it raised: the
        /// consumer writes the messages in its own scopes as it returns, as if it had done the work itself.
        Log::HeldMessages left;
    };

    void fetcher();
    /// Runs the work on the input: in the calling thread while no worker runs, else in the worker, and returns
    /// when it is done (raising what it raised); with `afterReadAhead`, the worker first fills its queue. Once the
    /// worker has ended, the work runs in the calling thread, unless the worker failed and `skipWhenFailed` is set:
    /// then nothing is done.
    void onInput(const std::function<void()>& work, bool skipWhenFailed = false, bool afterReadAhead = false) const;
    /// Takes over what waits with the input and with an end that the worker has read, for a consumer that stops
    /// asking before the end, as it knows how many items come.
    CarriedRecords giveWhatWaits();
    /// Empties the queue and clears the end-of-data flag (with the mutex held).
    void clearQueueLocked();
    /// After the worker failed, empties the queue: the items that the worker left would come before the input's
    /// first again. The failure stays, with its messages.
    void dropWhatAFailureLeft();

    AdvancedParameter<bool, DataLoader> p_syncGl;
    AdvancedParameter<unsigned long, DataLoader> p_prefetchSize;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_condition;
    /// A fetched item, with the fence of its upload and the messages of its fetch.
    struct Fetched
    {
        HeldItem item;
        GL::SyncObject fence;
    };
    std::deque<Fetched> m_queue;
    bool m_stop = false;
    bool m_endOfData = false;
    /// The fetch that found the end of the input, or that failed, with what it left; it comes out once, when the
    /// consumer reaches that end or that failure.
    std::optional<HeldItem> m_last;
    /// Whether the consumer has met the worker's error.
    bool m_errorMet = false;
    /// The worker has left its loop (stopped or failed); it no longer touches the input.
    bool m_workerEnded = false;
    mutable Request* m_request = nullptr;
    std::exception_ptr m_error;
    std::size_t m_capacity = 1;
    bool m_uploadImages = true;
    /// OpenMP threads of the worker's teams.
    int m_workerThreads = 1;
    std::unique_ptr<std::thread> m_worker;
};

} // namespace Ravelith::ML
