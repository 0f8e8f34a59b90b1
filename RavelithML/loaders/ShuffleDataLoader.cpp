/*
 * Shuffles the input chunk by chunk: refill() reads up to the buffer size and draws a random order
 * of indices, and next() hands out the entries along that order until the chunk is used up. The
 * end of the input is remembered, so that later calls do not ask it again before reset(). Failures
 * and the end are held with the items and surface only when next() reaches them.
 */
#include <RavelithML/loaders/ShuffleDataLoader.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

#include <limits>
#include <numeric>

namespace Ravelith::ML {

ShuffleDataLoader::ShuffleDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
    : DataLoader("ShuffleDataLoader", std::move(inputs), false)
    , p_shuffleBuffer("shuffle_buffer", -1, this)
{
    givesWhatCameWith(m_end);
    configure(&properties);
}

ShuffleDataLoader::ShuffleDataLoader(std::unique_ptr<DataLoader> input, int shuffleBuffer, int seed, bool verbose)
    : DataLoader("ShuffleDataLoader", std::move(input), verbose)
    , p_shuffleBuffer("shuffle_buffer", -1, this)
{
    givesWhatCameWith(m_end);
    p_shuffleBuffer = shuffleBuffer;
    // The seed is widened with its sign, so -1 reseeds with 2^64 - 1.
    randomGenerator().reseed(static_cast<uint64_t>(static_cast<int64_t>(seed)));
    applyBufferSize();
}

ShuffleDataLoader::~ShuffleDataLoader() = default;

bool ShuffleDataLoader::configure(const Properties* properties)
{
    DataLoader::configure(properties);
    // Must follow the base's configure, which reads the parameter that the buffer size is derived
    // from.
    applyBufferSize();
    return true;
}

void ShuffleDataLoader::applyBufferSize()
{
    const Cardinality inputKind = singleUnderlyingLoader().cardinality();
    // A negative value means one chunk of the whole input: the limit becomes the largest size, and
    // refill() stops only at the end or a failure. That is why an Infinite input needs a size of
    // its own.
    if (p_shuffleBuffer.value() >= 0)
        p_bufferSize = static_cast<std::size_t>(p_shuffleBuffer.value());
    else if (inputKind == Cardinality::Infinite)
        throw DataLoaderException("Cannot shuffle all items of infinite dataset, either set a shuffle_buffer to be "
                                  "shuffled, or use a finite set");
    else
        p_bufferSize = std::numeric_limits<std::size_t>::max();
}

void ShuffleDataLoader::refill(Timer& timer)
{
    m_buffer.clear();
    m_order.clear();
    m_count = 0;
    m_position = 0;
    m_end.reset();
    DataLoader& input = singleUnderlyingLoader();
    while (m_buffer.size() < p_bufferSize)
    {
        timer.pause();
        HeldItem read = ask(input);
        timer.resume();
        if (read.isEnd())
        {
            m_inputEnded = true;
            m_end = std::move(read);
            break;
        }
        // A failure has its turn in the chunk as the item it stands for; the input is asked no further, since it
        // may fail again at the same item. The next chunk starts where it stands.
        const bool failed = read.hasFailed();
        m_buffer.push_back(std::move(read));
        if (failed)
            break;
    }
    m_chunkReady = true;
    m_count = m_buffer.size();
    m_order.resize(m_count);
    std::iota(m_order.begin(), m_order.end(), std::size_t{0});
    // Fisher-Yates over the indices; the items stay in place. For 3 entries, raw draws of 4 and 7
    // give 4 % 2 = 0 and 7 % 3 = 1, turning 0,1,2 into 1,0,2 and then 1,2,0.
    for (std::size_t k = 2; k <= m_count; ++k)
        std::swap(m_order[k - 1], m_order[randomGenerator().getRaw() % k]);
}

std::optional<DataItem> ShuffleDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    Timer timer;
    // With a buffer of 4, 8 items make two full chunks; the ninth call refills, meets the end at
    // once and falls through to the end branch below.
    if (!m_chunkReady || (m_position >= m_count && !m_inputEnded))
        refill(timer);
    std::optional<DataItem> result;
    if (m_position < m_count)
    {
        // The entry leaves the chunk before it is taken: a failure is raised once.
        HeldItem entry = std::move(m_buffer[m_order[m_position++]]);
        result = take(std::move(entry));
    }
    else if (m_end)
    {
        // Moved out and cleared before take(), so that whatever came with the end is raised at
        // most once.
        HeldItem end = std::move(*m_end);
        m_end.reset();
        take(std::move(end));
    }
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return result;
}

std::optional<std::size_t> ShuffleDataLoader::size() const
{
    return singleUnderlyingLoader().size();
}

void ShuffleDataLoader::reset()
{
    m_position = 0;
    m_buffer.clear();
    m_order.clear();
    m_count = 0;
    m_chunkReady = false;
    // Left set, this would stop the new pass after its first chunk.
    m_inputEnded = false;
    m_end.reset();
    singleUnderlyingLoader().reset();
}

} // namespace Ravelith::ML
