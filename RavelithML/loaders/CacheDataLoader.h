#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/loaders/CacheParameters.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/loaders/HeldItem.h>

#include <cstddef>
#include <deque>
#include <future>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// Keeps every item of its one input in memory, so that the input chain runs once and every later pass is
/// served from memory.
///
/// Items are kept as data items ("compression_mode" None, the default) or as buffers serialised with the mode.
/// The cache is filled when the loader is built ("lazy" false) or during the first pass ("lazy" true, the
/// default; a `reset()` during that pass keeps the cached items and the input's position). Items served from
/// the cache are prepared ahead of the caller (cloned, or deserialised), up to "num_threads" at a time, each on
/// a thread of its own when "num_threads" is above 1 and "make_exclusive_cpu" is set; they are delivered in
/// order, with what a preparation on a thread of its own logged at warning level and above. With "shuffle" every pass
/// after a `reset()` of a complete cache comes in a new random order; the pass right after an eager fill comes in
/// stored order. "num_threads" below 1 is refused. A failed preparation is raised once, from the call that reaches it;
/// `reset()` and `reinit()` wait for every pending preparation before they raise the first failure. A fill that cannot
/// keep an item it took from its input (the input failed it, its copy could not be made) keeps nothing: from then on
/// the loader hands out its input's items as a loader without the cache would (a warning says so), so that no later
/// item takes the item's place and no later pass serves what was kept as the whole input, while the lazily filled pass
/// in which the fill ended still ends at its input's size; `reinit()` fills it again.
/// Registered as "cache" and "memory_cache".
class CacheDataLoader : public DataLoader
{
public:
    CacheDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    CacheDataLoader(std::unique_ptr<DataLoader> input, bool makeExclusiveCpu, bool lazy,
                    DataItemCompressionMode compressionMode, bool shuffle, int numThreads, bool verbose,
                    bool shallowCopy);
    /// A compression level above 0 means All, any other None.
    CacheDataLoader(std::unique_ptr<DataLoader> input, bool makeExclusiveCpu, bool lazy, int compressionLevel,
                    bool shuffle, int numThreads, bool verbose, bool shallowCopy);
    /// Waits for every pending preparation and drops what it produced.
    ~CacheDataLoader() override;
    bool drawsRandomNumbers() const override { return p_shuffle.value(); }

    std::optional<DataItem> next() override;
    /// The number of cached entries once the cache is complete, else the input's size.
    std::optional<std::size_t> size() const override;
    void reset() override;
    /// Reinitialises the input, clears the cache and fills it again as configured.
    void reinit() override;
    /// Finite once the cache is complete, else the input's kind.
    Cardinality cardinality() const override;
    /// Those of every loader and the legacy "compression" and "compression_level".
    KeyShapes keysReadByCode() const override;

    /// An item kept serialised, with the records it carried (which its bytes do not hold).
    struct Stored
    {
        std::vector<char> bytes;
        CarriedRecords records;
    };

    DataItemCompressionMode compressionMode() const { return p_compressionMode.value(); }
    bool isComplete() const { return m_complete; }
    /// The number of cached entries.
    std::size_t cachedCount() const;

private:
    void checkInputIsFinite();
    void init();
    void cacheLoader(DataLoader& input);
    void cacheItem(DataItem&& item);
    void clearCache();
    /// Ends a fill that could not keep an item (`reason` names it by its place in the input): nothing kept is served,
    /// and the loader hands out its input's items from then on.
    void failFill(const std::string& reason);
    /// "num_threads", refused below 1.
    std::size_t numThreads() const;
    /// Waits for every pending preparation; raises the first failure after all have ended.
    void drainPending();

    AdvancedParameter<bool, DataLoader> p_lazy;
    AdvancedParameter<bool, DataLoader> p_makeExclusiveCpu;
    AdvancedParameter<DataItemCompressionMode, DataLoader> p_compressionMode;
    AdvancedParameter<bool, DataLoader> p_shuffle;
    AdvancedParameter<int, DataLoader> p_numThreads;
    AdvancedParameter<bool, DataLoader> p_shallowCopy;

    std::vector<DataItem> m_items;
    std::vector<Stored> m_buffers;
    std::size_t m_cursor = 0;
    bool m_complete = false;
    /// A fill that could not keep an item: the input's items come as they are.
    bool m_broken = false;
    /// The lazily filled pass in which the fill ended goes on until a reset: it ends where it would have, at the
    /// input's size.
    bool m_brokenPassEndsAtTheSize = false;
    /// Where the pass stands after a reinit whose input failed to start again, until a reset.
    PassAfterAFailedStart m_afterAFailedStart;
    CacheServingOrder m_order;
    /// Preparations scheduled and not yet delivered, in serving order.
    std::deque<std::future<HeldItem>> m_pending;
    /// What came with the input's end as the cache was filled when it was built: it comes out where the first pass
    /// ends.
    CarriedRecords m_endRecords;
};

} // namespace Ravelith::ML
