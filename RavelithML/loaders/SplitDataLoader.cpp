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

std::optional<DataItem> SplitDataLoader::nextItem()
{
    Timer timer;
    const int numItems = p_numItems.value();
    // An item may split into fewer parts than asked for: only the parts that exist are served.
    const std::size_t limit = numItems >= 1 ? std::min(static_cast<std::size_t>(numItems), m_parts.size())
                                            : m_parts.size();
    std::optional<DataItem> result;
    if (!m_parts.empty() && m_position < limit)
        result = std::move(m_parts[m_position++]);
    else
    {
        m_parts.clear();
        timer.pause();
        std::optional<DataItem> item = singleUnderlyingLoader().next();
        timer.resume();
        if (item)
        {
            workOnItems({&*item}, [&] { m_parts = DataItem::split(std::move(*item)); });
            m_position = 0;
        }
        if (!m_parts.empty())
            result = std::move(m_parts[m_position++]);
    }
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return result;
}

std::optional<std::size_t> SplitDataLoader::size() const
{
    if (p_numItems.value() < 1)
        return std::nullopt;
    const std::optional<std::size_t> items = singleUnderlyingLoader().size();
    if (!items)
        return std::nullopt;
    return *items * static_cast<std::size_t>(p_numItems.value());
}

void SplitDataLoader::reset()
{
    m_position = 0;
    m_parts.clear();
    singleUnderlyingLoader().reset();
}

} // namespace Ravelith::ML
