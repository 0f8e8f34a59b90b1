#include <RavelithML/loaders/SplitDataLoader.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

#include <algorithm>

namespace Ravelith::ML {

SplitDataLoader::SplitDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
    : DataLoader("SplitDataLoader", std::move(inputs), false)
    , p_numItems("num_items", -1, this)
{
    DataLoader::configure(&properties);
    updateOwnCardinality();
}

SplitDataLoader::SplitDataLoader(std::unique_ptr<DataLoader> input, int numItems, bool verbose)
    : DataLoader("SplitDataLoader", std::move(input), verbose)
    , p_numItems("num_items", -1, this)
{
    p_numItems = numItems;
    updateOwnCardinality();
}

SplitDataLoader::~SplitDataLoader() = default;

void SplitDataLoader::updateOwnCardinality()
{
    setOwnCardinality(p_numItems.value() < 1 ? Cardinality::Unknown : Cardinality::Finite);
}

std::optional<DataItem> SplitDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    Timer timer;
    // The parts left out of the previous item come out with the item of this call.
    bringForward();
    const int numItems = p_numItems.value();
    // An item may split into fewer parts than asked for: only the parts that exist are served.
    const auto limit = [&] {
        return numItems >= 1 ? std::min(static_cast<std::size_t>(numItems), m_parts.size()) : m_parts.size();
    };
    std::optional<DataItem> result;
    if (m_position < limit())
        result = std::move(m_parts[m_position++]);
    else
    {
        // Every part has been served. An item that gives no parts (an empty one) leaves the pipeline here: the input is
        // asked again until an item gives parts or the input ends.
        m_parts.clear();
        m_position = 0;
        while (true)
        {
            timer.pause();
            std::optional<DataItem> item = nextOf(singleUnderlyingLoader());
            timer.resume();
            if (!item)
                break;
            if (item->empty() || item->batchSize() == std::optional<uint64_t>(0))
            {
                drop(std::move(*item));
                continue;
            }
            workOnItems({&*item}, [&] { m_parts = DataItem::split(std::move(*item)); });
            m_position = 0;
            if (m_parts.empty())
                continue;
            result = std::move(m_parts[m_position++]);
            break;
        }
    }
    // The parts beyond "num_items" leave the pipeline once the last one is served, and come out with the next call's
    // item: a consumer that knows how many items come may not call again, and takes them over (takeAllWaitingOf).
    if (result && m_position >= limit())
        dropParts();
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return result;
}

void SplitDataLoader::dropParts()
{
    for (std::size_t i = m_position; i < m_parts.size(); ++i)
        dropLater(std::move(m_parts[i]));
    m_parts.clear();
    m_position = 0;
}

std::optional<std::size_t> SplitDataLoader::size() const
{
    if (p_numItems.value() < 1)
        return std::nullopt;
    return sizeTimes(singleUnderlyingLoader().size(), static_cast<std::size_t>(p_numItems.value()));
}

void SplitDataLoader::reset()
{
    // Parts not yet served go with what they carry: the consumer starts again before it reached them.
    m_position = 0;
    m_parts.clear();
    singleUnderlyingLoader().reset();
}

} // namespace Ravelith::ML
