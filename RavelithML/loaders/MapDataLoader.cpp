#include <RavelithML/loaders/MapDataLoader.h>

#include <RavelithML/loaders/RegisteredFunction.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

namespace Ravelith::ML {

MapDataLoader::MapDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
    : DataLoader("MapDataLoader", std::move(inputs), false)
    , p_numParallelCalls("num_parallel_calls", 0, this)
{
    givesWhatWaitsAhead([this] { return giveWhatCameWithTheEnd(); });
    configure(&properties);
}

MapDataLoader::MapDataLoader(std::unique_ptr<DataLoader> input, MapFunction function, int numParallelCalls,
                             bool verbose)
    : DataLoader("MapDataLoader", std::move(input), verbose)
    , p_numParallelCalls("num_parallel_calls", 0, this)
    , m_function(std::move(function))
{
    givesWhatWaitsAhead([this] { return giveWhatCameWithTheEnd(); });
    p_numParallelCalls = numParallelCalls;
}

MapDataLoader::MapDataLoader(std::unique_ptr<DataLoader> input, const std::string& functionName, int numParallelCalls,
                             bool verbose)
    : MapDataLoader(std::move(input), MapFunction(), numParallelCalls, verbose)
{
    std::optional<MapFunction> function = Singleton<MapFunctionRegistry>::instance().copyOfItem(functionName);
    if (!function)
        throw DataLoaderException("map needs a registered function");
    m_function = std::move(*function);
}

MapDataLoader::~MapDataLoader()
{
    dropPending();
}

KeyShapes MapDataLoader::keysReadByCode() const
{
    KeyShapes keys = DataLoader::keysReadByCode();
    keys.push_back({"map_function_key", ValueShape::One, "one word"});
    return keys;
}

bool MapDataLoader::configure(const Properties* properties)
{
    DataLoader::configure(properties);
    configureRegisteredFunction(*properties, "map_function_key", m_function,
                                "No registered map function key: ", "Could not properly configure MapDataLoader");
    return true;
}

std::optional<DataItem> MapDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    Timer timer;
    std::optional<DataItem> result;
    DataLoader& input = singleUnderlyingLoader();
    const int parallelCalls = p_numParallelCalls.value();
    if (parallelCalls <= 1)
    {
        timer.pause();
        HeldItem read = ask(input);
        timer.resume();
        if (read.item)
            read = mapped(std::move(*read.item));
        result = take(std::move(read));
    }
    else
    {
        const std::size_t limit = static_cast<std::size_t>(parallelCalls);
        // While a failure of the input waits for its turn, the input is not asked again: it may fail again at the
        // same item.
        while (m_pending.size() < limit && !m_inputEnded && !m_failureQueued)
        {
            timer.pause();
            HeldItem read = ask(input);
            timer.resume();
            if (!read.item)
            {
                // The end or the failure of the input waits for its turn behind the items read before it; the input
                // is asked again once a failure has been met.
                m_inputEnded = read.isEnd();
                m_failureQueued = read.hasFailed();
                std::promise<HeldItem> ready;
                ready.set_value(std::move(read));
                m_pending.push_back(ready.get_future());
                break;
            }
            // The task calls the loader's function as it stands when the task runs.
            m_pending.push_back(std::async(std::launch::async, [this, item = std::move(*read.item)]() mutable {
                return mapped(std::move(item));
            }));
        }
        if (!m_pending.empty())
        {
            // The entry leaves the queue before its result is taken: a mapping that threw raises its exception
            // once, and the next call goes on with the following item.
            std::future<HeldItem> oldest = std::move(m_pending.front());
            m_pending.pop_front();
            if (m_pending.empty())
                m_failureQueued = false;
            result = take(oldest.get());
        }
    }
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return result;
}

HeldItem MapDataLoader::mapped(DataItem&& item) const
{
    // What the function logs travels with the item, whoever asks for it.
    return HeldItem::workOn(std::move(item), [this](DataItem& input) { applyKeepingRecords(input, m_function); });
}

CarriedRecords MapDataLoader::giveWhatCameWithTheEnd()
{
    // Once the input has ended, the last entry of the queue is its end, and nothing is queued behind it.
    if (!m_inputEnded || m_pending.empty())
        return {};
    HeldItem end = m_pending.back().get();
    CarriedRecords given = std::exchange(end.waiting, {});
    std::promise<HeldItem> ready;
    ready.set_value(std::move(end));
    m_pending.back() = ready.get_future();
    return given;
}

std::optional<std::size_t> MapDataLoader::size() const
{
    return singleUnderlyingLoader().size();
}

void MapDataLoader::reset()
{
    singleUnderlyingLoader().reset();
    dropPending();
    m_inputEnded = false;
    m_failureQueued = false;
}

void MapDataLoader::setFunction(MapFunction function)
{
    for (const auto& pending : m_pending)
        pending.wait();
    m_function = std::move(function);
}

void MapDataLoader::dropPending()
{
    // Destroying a future of std::async waits for its task.
    while (!m_pending.empty())
        m_pending.pop_front();
}

} // namespace Ravelith::ML
