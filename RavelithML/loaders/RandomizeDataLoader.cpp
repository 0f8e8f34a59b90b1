#include <RavelithML/loaders/RandomizeDataLoader.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

#include <fmt/format.h>

#include <limits>

namespace Ravelith::ML {

namespace {
template <typename T>
void refuseRepetitions(T value)
{
    if (value < 1)
        throw DataLoaderException(fmt::format("Parameter 'num_item_repetitions' must be at least 1, got: {}", value));
}
} // namespace

RandomizeDataLoader::RandomizeDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
    : DataLoader("RandomizeDataLoader", std::move(inputs), false)
    , p_bufferSize("buffer_size", std::numeric_limits<unsigned long>::max(), this, ParamRequired::Yes)
    , p_numItemRepetitions("num_item_repetitions", 1, this)
{
    givesWhatCameWith(m_end);
    configure(&properties);
}

RandomizeDataLoader::RandomizeDataLoader(std::unique_ptr<DataLoader> input, int bufferSize, int numItemRepetitions,
                                         int seed, bool verbose)
    : DataLoader("RandomizeDataLoader", std::move(input), verbose)
    , p_bufferSize("buffer_size", std::numeric_limits<unsigned long>::max(), this, ParamRequired::Yes)
    , p_numItemRepetitions("num_item_repetitions", 1, this)
{
    givesWhatCameWith(m_end);
    // Negative values would turn into counts near 2^64.
    if (bufferSize < 0)
        throw DataLoaderException(fmt::format("Parameter 'buffer_size' must not be negative, got: {}", bufferSize));
    refuseRepetitions(numItemRepetitions);
    p_bufferSize = static_cast<unsigned long>(bufferSize);
    p_numItemRepetitions = static_cast<unsigned long>(numItemRepetitions);
    randomGenerator().reseed(static_cast<uint64_t>(static_cast<int64_t>(seed)));
    applySettings();
}

RandomizeDataLoader::~RandomizeDataLoader() = default;

bool RandomizeDataLoader::configure(const Properties* properties)
{
    DataLoader::configure(properties);
    applySettings();
    return true;
}

void RandomizeDataLoader::applySettings()
{
    if (p_bufferSize.value() == 0)
        throw DataLoaderException("Buffer size must be positive, got: 0");
    refuseRepetitions(p_numItemRepetitions.value());
    m_buffer.reserve(p_bufferSize.value());
}

std::optional<DataItem> RandomizeDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    Timer timer;
    if (m_state == Filling)
    {
        fillBuffer();
        return next();
    }
    // While a failure of the input waits in the buffer, the input is not asked: it may fail again at the same item. The
    // buffer is drawn from as it is drained until the failure has had its turn.
    std::optional<DataItem> item = m_state == Streaming && !m_failureWaits ? streamFromBuffer() : drainFromBuffer();
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return item;
}

void RandomizeDataLoader::fillBuffer()
{
    DataLoader& input = singleUnderlyingLoader();
    while (m_buffer.size() < p_bufferSize.value())
    {
        HeldItem read = ask(input);
        if (read.isEnd())
        {
            m_state = Draining;
            if (logsInfo())
                Log::write(Log::Info, logCategory(),
                           "Source exhausted during fill, transitioning to draining with {} items", m_buffer.size());
            m_end = std::move(read);
            return;
        }
        // A failure takes a slot, to be raised when it is drawn.
        m_failureWaits = read.hasFailed();
        m_buffer.push_back(std::move(read));
        if (m_failureWaits)
            break;
    }
    m_state = Streaming;
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "Buffer filled with {} items, transitioning to streaming",
                   m_buffer.size());
}

std::optional<DataItem> RandomizeDataLoader::drawCopy(std::size_t& slot)
{
    slot = randomGenerator().getUniformInteger<uint64_t>(0, m_buffer.size() - 1);
    // A failure is not copied: it leaves its slot at its first draw. It is no emission, so the count of emissions
    // goes on: a pass still emits the input's items times the repetitions.
    if (!m_buffer[slot].item)
        return std::nullopt;
    if (++m_repetitions < p_numItemRepetitions.value())
        return m_buffer[slot].item->clone(DataElement::DeepCopy);
    m_repetitions = 0;
    return std::nullopt;
}

std::optional<DataItem> RandomizeDataLoader::streamFromBuffer()
{
    std::size_t slot = 0;
    if (std::optional<DataItem> copy = drawCopy(slot))
        return copy;
    // The input is asked before the entry leaves its slot; a failure of the input takes the slot in place of the
    // item it stands for.
    HeldItem refill = ask(singleUnderlyingLoader());
    HeldItem drawn = std::move(m_buffer[slot]);
    if (!refill.isEnd())
    {
        m_failureWaits = refill.hasFailed();
        m_buffer[slot] = std::move(refill);
    }
    else
    {
        if (slot + 1 != m_buffer.size())
            m_buffer[slot] = std::move(m_buffer.back());
        m_buffer.pop_back();
        m_state = Draining;
        if (logsInfo())
            Log::write(Log::Info, logCategory(), "Source exhausted, transitioning to draining with {} items remaining",
                       m_buffer.size());
        m_end = std::move(refill);
    }
    return take(std::move(drawn));
}

std::optional<DataItem> RandomizeDataLoader::drainFromBuffer()
{
    if (m_buffer.empty())
    {
        m_state = Filling;
        // What came with the input's end comes out as the pass ends.
        if (m_end)
        {
            HeldItem end = std::move(*m_end);
            m_end.reset();
            take(std::move(end));
        }
        return std::nullopt;
    }
    std::size_t slot = 0;
    if (std::optional<DataItem> copy = drawCopy(slot))
        return copy;
    HeldItem drawn = std::move(m_buffer[slot]);
    if (slot + 1 != m_buffer.size())
        m_buffer[slot] = std::move(m_buffer.back());
    m_buffer.pop_back();
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "Draining: {} items remaining", m_buffer.size());
    if (!drawn.item && m_failureWaits)
    {
        // The failure has had its turn: the buffer is filled up from the input again.
        m_failureWaits = false;
        if (m_state == Streaming)
            m_state = Filling;
    }
    return take(std::move(drawn));
}

std::optional<std::size_t> RandomizeDataLoader::size() const
{
    return sizeTimes(singleUnderlyingLoader().size(), p_numItemRepetitions.value());
}

void RandomizeDataLoader::reset()
{
    m_state = Filling;
    m_buffer.clear();
    m_repetitions = 0;
    m_failureWaits = false;
    m_end.reset();
    singleUnderlyingLoader().reset();
}

} // namespace Ravelith::ML
