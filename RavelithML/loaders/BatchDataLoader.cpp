#include <RavelithML/loaders/BatchDataLoader.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

#include <fmt/format.h>

namespace Ravelith::ML {

BatchDataLoader::BatchDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
    : DataLoader("BatchDataLoader", std::move(inputs), false)
    , p_batchSize("batch_size", 1, this, ParamRequired::Yes)
    , p_pad("pad", false, this)
    , p_overlap("overlap", 0, this)
{
    configure(&properties);
}

BatchDataLoader::BatchDataLoader(std::unique_ptr<DataLoader> input, int batchSize, bool pad, int overlap, bool verbose)
    : DataLoader("BatchDataLoader", std::move(input), verbose)
    , p_batchSize("batch_size", 1, this, ParamRequired::Yes)
    , p_pad("pad", false, this)
    , p_overlap("overlap", 0, this)
{
    p_batchSize = batchSize;
    p_pad = pad;
    p_overlap = overlap;
    applySettings();
}

BatchDataLoader::~BatchDataLoader() = default;

bool BatchDataLoader::configure(const Properties* properties)
{
    DataLoader::configure(properties);
    applySettings();
    return true;
}

void BatchDataLoader::applySettings()
{
    const int batchSize = p_batchSize.value();
    const int overlap = p_overlap.value();
    if (batchSize < 1)
        throw DataLoaderException(fmt::format("Parameter 'batch_size' must be at least 1, got: {}", batchSize));
    if (overlap < 0)
        throw DataLoaderException(fmt::format("Parameter 'overlap' must not be negative, got: {}", overlap));
    if (overlap >= batchSize)
        throw DataLoaderException("Overlap must be less than the batch size.");
    m_carried.reserve(static_cast<std::size_t>(overlap));
}

std::optional<DataItem> BatchDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    if (m_ended)
        return std::nullopt;
    Timer timer;
    const auto batchSize = static_cast<std::size_t>(p_batchSize.value());
    const auto overlap = static_cast<std::size_t>(p_overlap.value());

    // Copies of the last items of the previous batch, whose records are that batch's.
    const std::size_t carried = m_carried.size();
    std::vector<DataItem> batch = std::move(m_carried);
    m_carried = std::vector<DataItem>();
    m_carried.reserve(overlap);
    // The batch grows with the items that come: room for "batch_size" items up front would fail a batch size beyond
    // what memory holds, though the input holds fewer items.
    DataLoader& input = singleUnderlyingLoader();
    DataItem stacked;
    // A failure of the batch (of an item it reads, or of stacking, which leaves the items whole) comes with what making
    // its items logged.
    try
    {
        while (batch.size() < batchSize)
        {
            if (logsInfo())
                Log::write(Log::Info, logCategory(), "Generating element #{}/{} of the batch", batch.size() + 1,
                           batchSize);
            timer.pause();
            std::optional<DataItem> item = nextOf(input);
            timer.resume();
            if (!item)
            {
                m_ended = true;
                break;
            }
            batch.push_back(std::move(*item));
        }
        if (batch.empty())
            return std::nullopt;
        // Nothing fresh came after the items carried over from the previous batch, or the input held no more items
        // than the overlap: what making those fresh items logged comes out with the end.
        if (batch.size() == overlap && m_ended)
        {
            for (std::size_t i = carried; i < batch.size(); ++i)
                drop(std::move(batch[i]));
            return std::nullopt;
        }

        // A copy that pads this batch or opens the next shares the records of its item: they are written once, with
        // the batch that first hands the item out.
        const auto again = [](const DataItem& item) { return item.clone(DataElement::DeepCopy); };
        if (batch.size() < batchSize && p_pad.value())
            while (batch.size() < batchSize)
                batch.push_back(again(batch.back()));
        if (batch.size() == batchSize && overlap > 0)
            for (std::size_t i = batchSize - overlap; i < batchSize; ++i)
                m_carried.push_back(again(batch[i]));

        try
        {
            stacked = DataItem::stack(std::move(batch));
        }
        catch (const DataItemException& error)
        {
            // Items that do not stack, where one failed (a reader's error emptied it): the batch fails by that error,
            // also where it was written with an earlier copy of the item.
            for (const DataItem& item : batch)
                if (const Log::Entry* failure = item.failure())
                    throw DataLoaderException(fmt::format("{}: {}", error.what(), failure->text));
            throw;
        }
    }
    catch (...)
    {
        // The items of a batch that fails come out with its failure.
        for (DataItem& part : batch)
            failWith(std::move(part));
        throw;
    }
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return stacked;
}

std::optional<std::size_t> BatchDataLoader::size() const
{
    const std::optional<std::size_t> items = singleUnderlyingLoader().size();
    if (!items)
        return std::nullopt;
    const std::size_t n = *items;
    const auto batchSize = static_cast<std::size_t>(p_batchSize.value());
    const auto overlap = static_cast<std::size_t>(p_overlap.value());
    if (n >= batchSize)
    {
        const std::size_t step = batchSize - overlap;
        return 1 + (n - batchSize + step - 1) / step;
    }
    // Fewer items than one batch: a single short batch, unless there is nothing beyond the overlap.
    return (n == 0 || (overlap > 0 && n == overlap)) ? 0 : 1;
}

void BatchDataLoader::reset()
{
    m_carried.clear();
    singleUnderlyingLoader().reset();
    m_ended = false;
}

} // namespace Ravelith::ML
