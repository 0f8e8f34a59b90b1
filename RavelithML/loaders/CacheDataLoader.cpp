#include <RavelithML/loaders/CacheDataLoader.h>

#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <exception>
#include <new>
#include <set>

namespace Ravelith::ML {

namespace {

/// The mode that the older "compression_level" asks for: every element compressed above 0, none else.
DataItemCompressionMode compressionModeOfLevel(int level)
{
    return level > 0 ? DataItemCompressionMode::All : DataItemCompressionMode::None;
}

/// A cached item made ready to be served: a copy of the stored item, or the item stored in the buffer with the
/// records it carried.
DataItem prepare(const DataItem* item, const CacheDataLoader::Stored* buffer, bool shallow)
{
    if (item)
        return item->clone(shallow ? DataElement::ShallowCopy : DataElement::DeepCopy);
    // value() raises Utils::bad_expected_access for a buffer that does not hold an item.
    auto stored = DataItem::deserialize(ByteBufferView(buffer->bytes.data(), buffer->bytes.size()));
    DataItem prepared = std::move(stored.value());
    prepared.carry(buffer->records);
    return prepared;
}

} // namespace

CacheDataLoader::CacheDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
    : DataLoader("CacheDataLoader", std::move(inputs), false)
    , p_lazy(cacheLazyParameter(this))
    , p_makeExclusiveCpu("make_exclusive_cpu", true, this)
    , p_compressionMode(cacheCompressionModeParameter(this, DataItemCompressionMode::None))
    , p_shuffle(cacheShuffleParameter(this))
    , p_numThreads("num_threads", 1, this)
    , p_shallowCopy("shallow_copy", false, this)
{
    checkInputIsFinite();
    // What came with the input's end waits for the end of the first pass; a consumer that stops at the count takes
    // it over.
    givesWhatWaitsAhead([this] { return std::exchange(m_endRecords, {}); });

    // The legacy key "compression" only marks "compression_level" as superseded; no parameter reads it.
    refuseWrongShapes(properties, keysReadByCode());
    std::string text;
    bool flag = false;
    int number = 0;
    const bool compressionGiven = properties.param("compression", text) || properties.param("compression", flag) ||
                                  properties.param("compression", number);
    int level = 0;
    // A level that does not read as a whole number is refused, as a value of a parameter is, rather than left aside.
    if (properties.contains("compression_level") && !properties.param("compression_level", level))
    {
        const std::string error = unparsableMessage(properties, "compression_level");
        Log::write(Log::Error, logCategory(), "{}", error);
        throw ParamException(error);
    }
    if (properties.param("compression_level", level))
    {
        Log::write(Log::Warning, logCategory(),
                   "Using deprecated parameter 'compression_level'. Please use: 'compression' instead.");
        if (compressionGiven)
            Log::write(Log::Warning, logCategory(),
                       "Both 'compression_level' and 'compression' are set. Ignoring deprecated 'compression_level'.");
        else
            p_compressionMode = compressionModeOfLevel(level);
    }
    configure(&properties);
    init();
}

KeyShapes CacheDataLoader::keysReadByCode() const
{
    KeyShapes keys = DataLoader::keysReadByCode();
    // Its value is not read: its presence only sets a "compression_level" aside, and the mode is "compression_mode".
    keys.push_back({"compression", ValueShape::One, "one word", std::nullopt,
                    SettingEffect{{}, [](const Properties& block, const std::string&) {
                                      return block.contains("compression_level")
                                                 ? std::string()
                                                 : std::string("the cache takes its mode from 'compression_mode'; "
                                                               "'compression' only sets a 'compression_level' aside");
                                  }}});
    // The older key of the mode, which "compression_mode" replaces after it is read: named where the mode given asks
    // for another mode (beside "compression" the cache names it itself).
    keys.push_back({"compression_level", ValueShape::One, "one whole number", std::nullopt,
                    SettingEffect{{}, [this](const Properties& block, const std::string&) {
                                      int level = 0;
                                      if (block.contains("compression") || !block.contains("compression_mode") ||
                                          !block.param("compression_level", level) ||
                                          p_compressionMode.value() == compressionModeOfLevel(level))
                                          return std::string();
                                      return std::string("it is an older key of 'compression_mode', which is given "
                                                         "too and whose value is used");
                                  }}});
    return keys;
}

CacheDataLoader::CacheDataLoader(std::unique_ptr<DataLoader> input, bool makeExclusiveCpu, bool lazy,
                                 DataItemCompressionMode compressionMode, bool shuffle, int numThreads, bool verbose,
                                 bool shallowCopy)
    : DataLoader("CacheDataLoader", std::move(input), verbose)
    , p_lazy(cacheLazyParameter(this))
    , p_makeExclusiveCpu("make_exclusive_cpu", true, this)
    , p_compressionMode(cacheCompressionModeParameter(this, DataItemCompressionMode::None))
    , p_shuffle(cacheShuffleParameter(this))
    , p_numThreads("num_threads", 1, this)
    , p_shallowCopy("shallow_copy", false, this)
{
    checkInputIsFinite();
    // What came with the input's end waits for the end of the first pass; a consumer that stops at the count takes
    // it over.
    givesWhatWaitsAhead([this] { return std::exchange(m_endRecords, {}); });
    p_makeExclusiveCpu = makeExclusiveCpu;
    p_lazy = lazy;
    p_compressionMode = compressionMode;
    p_shuffle = shuffle;
    p_numThreads = numThreads;
    p_shallowCopy = shallowCopy;
    init();
}

CacheDataLoader::CacheDataLoader(std::unique_ptr<DataLoader> input, bool makeExclusiveCpu, bool lazy,
                                 int compressionLevel, bool shuffle, int numThreads, bool verbose, bool shallowCopy)
    : CacheDataLoader(std::move(input), makeExclusiveCpu, lazy,
                      compressionModeOfLevel(compressionLevel), shuffle,
                      numThreads, verbose, shallowCopy)
{
}

CacheDataLoader::~CacheDataLoader()
{
    // Destroying a future of std::async waits for its task; a failure is dropped with it.
    while (!m_pending.empty())
        m_pending.pop_front();
}

void CacheDataLoader::checkInputIsFinite()
{
    if (singleUnderlyingLoader().cardinality() == Cardinality::Infinite)
        throw DataLoaderException("Cannot use the memory cache on a dataset with an infinite size");
}

std::size_t CacheDataLoader::numThreads() const
{
    const int threads = p_numThreads.value();
    if (threads < 1)
        throw DataLoaderException("CacheDataLoader: 'num_threads' must be at least 1, got " + std::to_string(threads));
    return static_cast<std::size_t>(threads);
}

std::size_t CacheDataLoader::cachedCount() const
{
    return m_buffers.empty() ? m_items.size() : m_buffers.size();
}

void CacheDataLoader::init()
{
    numThreads();
    if (!p_lazy.value())
        readWhileBuilt([&] { cacheLoader(singleUnderlyingLoader()); });
    setOwnCardinality(cardinality());
    if (p_shallowCopy.value())
    {
        if (p_compressionMode.value() != DataItemCompressionMode::None)
            Log::write(Log::Warning, logCategory(), "Shallow copy cannot be used when compression is enabled.");
        else
            Log::write(Log::Warning, logCategory(),
                       "Shallow copy has been enabled - use it with caution since in-place operations on the returned "
                       "data will modify the cache.");
    }
}

void CacheDataLoader::cacheLoader(DataLoader& input)
{
    if (input.cardinality() == Cardinality::Infinite)
        throw DataLoaderException("Cannot cache loader with an infinite size");
    // The items kept are never handed out: what making them logged comes out with the failure, as that of items
    // dropped.
    const auto dropKept = [this] {
        for (DataItem& kept : m_items)
            drop(std::move(kept));
        for (Stored& kept : m_buffers)
        {
            DataItem records;
            records.carry(kept.records);
            drop(std::move(records));
        }
    };
    try
    {
        // An item that is not kept comes out with the failure, with what making it logged.
        while (std::optional<DataItem> item = nextOf(input))
            workOnItems({&*item}, [&] { cacheItem(std::move(*item)); });
        // What came with the input's end comes out where the first pass ends.
        m_endRecords = takeWaitingRecords();
    }
    catch (const std::bad_alloc&)
    {
        dropKept();
        reset();
        clearCache();
        throw DataLoaderException("Out of memory");
    }
    catch (const std::exception& e)
    {
        dropKept();
        // The input stands past the item: a fill that went on from there would keep the next item at its place.
        failFill(fmt::format("item {} of the input was not kept: {}", cachedCount() + 1, e.what()));
        throw;
    }
    m_complete = true;
}

void CacheDataLoader::cacheItem(DataItem&& item)
{
    if (p_makeExclusiveCpu.value())
    {
        std::set<const DataElement*> seen;
        for (const auto& [name, element] : item.elements())
        {
            const auto* images = dynamic_cast<const SISBasedElement*>(element.get());
            if (!images || !seen.insert(element.get()).second)
                continue;
            if (std::shared_ptr<SharedImageSet> set = images->sis())
                for (const auto& image : set->images())
                    if (image)
                        image->makeExclusive(SharedImage::CPU);
        }
    }
    const DataItemCompressionMode mode = p_compressionMode.value();
    if (mode == DataItemCompressionMode::None)
    {
        m_items.push_back(std::move(item));
        return;
    }
    auto bytes = item.serialize(mode);
    if (!bytes)
        throw DataLoaderException("Failed to serialize DataItem for cache: " + bytes.error().message);
    m_buffers.push_back({std::move(bytes.value()), item.takeRecords()});
}

void CacheDataLoader::clearCache()
{
    m_items.clear();
    m_buffers.clear();
    m_endRecords.clear();
    m_complete = false;
    // An order drawn for the old entries would not fit a rebuilt cache.
    m_order.clear();
    Log::write(Log::Debug, logCategory(), "Cache cleared");
}

void CacheDataLoader::failFill(const std::string& reason)
{
    // What was kept is part of the input only: it is dropped, and never served as the whole of it.
    clearCache();
    m_broken = true;
    Log::write(Log::Warning, logCategory(),
               "The cache is not filled ({}): the rest of this run reads its input as a loader without the cache would",
               reason);
}

std::optional<DataItem> CacheDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    if (m_afterAFailedStart.hasEnded())
        return std::nullopt;
    Timer timer;
    DataLoader& input = singleUnderlyingLoader();
    // A fill that could not keep an item serves nothing: the input's items come as they are. The lazily filled pass
    // in which it ended still ends where it would have, at the input's size, without asking the input for more (an
    // input may give more items than its size says).
    if (m_broken)
    {
        if (!m_brokenPassEndsAtTheSize)
            return nextOf(input);
        return nextOfUpToItsSize(input, m_cursor);
    }
    const std::size_t threads = numThreads();
    // Filled once: an input that gave no item leaves the cache empty, and filled, with what came with its end.
    if (!p_lazy.value() && !m_complete)
        cacheLoader(input);

    const std::optional<std::size_t> total = m_complete ? std::optional<std::size_t>(cachedCount()) : input.size();
    if (total && m_cursor == *total && m_pending.empty())
    {
        // The input's size became known after its last item (a prefetch below read its end ahead): the input is
        // not asked for its end, and what it keeps for it comes out here.
        if (!m_complete)
        {
            takeAllWaitingOf(input);
            m_complete = true;
        }
        keepWaiting(std::exchange(m_endRecords, {}));
        return std::nullopt;
    }

    std::optional<DataItem> result;
    bool fromQueue = true;
    const std::size_t n = cachedCount();
    if (m_cursor < n)
    {
        const bool compressed = !m_buffers.empty();
        const bool onThreads = threads != 1 && p_makeExclusiveCpu.value();
        const bool shallow = p_shallowCopy.value() && !compressed;
        while (m_pending.size() < threads && m_cursor < n)
        {
            const std::size_t index = m_order.index(m_cursor, p_shuffle.value());
            ++m_cursor;
            // Entries do not change while preparations are pending: a task reads its entry unguarded.
            const DataItem* item = compressed ? nullptr : &m_items[index];
            const Stored* buffer = compressed ? &m_buffers[index] : nullptr;
            const auto preparation = [item, buffer, shallow] {
                return HeldItem::make([&] { return std::optional<DataItem>(prepare(item, buffer, shallow)); });
            };
            if (onThreads)
                m_pending.push_back(std::async(std::launch::async, preparation));
            else
            {
                // Prepared ahead on this thread too: what it logs, and its failure, wait for the item's turn.
                std::promise<HeldItem> ready;
                ready.set_value(preparation());
                m_pending.push_back(ready.get_future());
            }
        }
    }
    else if (m_pending.empty())
    {
        fromQueue = false;
        // Every item taken from the input is kept, or the fill ends at its place (the input failed it, or its copy
        // could not be made), so that no later item takes it.
        const std::size_t place = cachedCount() + 1;
        try
        {
            timer.pause();
            result = nextOf(input);
            timer.resume();
            if (result)
                workOnItems({&*result}, [&] { cacheItem(result->clone(DataElement::DeepCopy)); });
        }
        catch (const std::exception& e)
        {
            failFill(fmt::format("item {} of the input was not kept: {}", place, e.what()));
            // An item taken from the input and not kept fails at its place of the pass.
            if (result)
                ++m_cursor;
            m_brokenPassEndsAtTheSize = true;
            throw;
        }
        if (result)
        {
            ++m_cursor;
            // The input is not asked again: what it keeps for later comes out with this item.
            if (total && m_cursor == *total)
                takeAllWaitingOf(input);
        }
        else
            m_complete = true;
    }
    if (fromQueue)
    {
        // The entry leaves the queue before its result is taken: a failed preparation is raised once.
        std::future<HeldItem> front = std::move(m_pending.front());
        m_pending.pop_front();
        result = take(front.get());
    }

    if (!result)
        m_complete = true;
    else if (total && m_cursor == *total)
        m_complete = true;
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return result;
}

void CacheDataLoader::drainPending()
{
    // The entries are dropped, not handed to a caller.
    const OwnWork own(*this);
    std::exception_ptr failure;
    while (!m_pending.empty())
    {
        std::future<HeldItem> front = std::move(m_pending.front());
        m_pending.pop_front();
        try
        {
            take(front.get());
        }
        catch (...)
        {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::optional<std::size_t> CacheDataLoader::size() const
{
    if (m_complete)
        return cachedCount();
    return singleUnderlyingLoader().size();
}

Cardinality CacheDataLoader::cardinality() const
{
    if (m_complete)
        return Cardinality::Finite;
    return singleUnderlyingLoader().cardinality();
}

void CacheDataLoader::reset()
{
    m_cursor = 0;
    m_brokenPassEndsAtTheSize = false;
    m_afterAFailedStart = {};
    std::exception_ptr failure;
    try
    {
        drainPending();
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    if (m_broken)
        singleUnderlyingLoader().reset();
    else if (m_complete)
    {
        if (p_shuffle.value())
            m_order.shuffle(cachedCount(), randomGenerator());
    }
    else if (!p_lazy.value() || (m_items.empty() && m_buffers.empty()))
    {
        singleUnderlyingLoader().reset();
        clearCache();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void CacheDataLoader::reinit()
{
    // A failed preparation of the old pass is raised once the cache has been rebuilt. The items given of the pass
    // are those whose preparations were taken; the input stands after the items kept, each of which it gave once.
    const std::size_t given = m_cursor - m_pending.size();
    std::exception_ptr failure;
    try
    {
        drainPending();
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    // An input that fails to start again leaves a loader that reads it as a loader without the cache would: no fill
    // goes on under an input that may stand anywhere (at its start, for one). The fill ends itself where it fails (a
    // fill out of memory starts again at the next pass).
    bool started = false;
    try
    {
        reinitInputOfCache(singleUnderlyingLoader(), m_broken, given, cachedCount(),
                           m_complete ? std::optional<std::size_t>(cachedCount()) : std::nullopt, m_afterAFailedStart);
        started = true;
        reset();
        clearCache();
    }
    catch (const std::exception& e)
    {
        if (!m_broken)
        {
            failFill(fmt::format("its input could not be started again: {}", e.what()));
            // A lazy fill stops at its input's size and leaves the input there: the pass that goes on over the input
            // ends there too.
            if (!started && p_lazy.value())
            {
                m_cursor = given;
                m_brokenPassEndsAtTheSize = true;
            }
        }
        throw;
    }
    m_broken = false;
    init();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace Ravelith::ML
