/*
 * Serves repeats of an item from a cached copy and repeats of the whole input by resetting it.
 * Each call of next() first looks for a cached item that still owes copies, then asks the input,
 * and begins another pass only when the input has nothing left. The item count, the cached copy
 * and the pass number carry this position from call to call. A change of either count updates the
 * cardinality, without which size() gives no value.
 */
#include <RavelithML/loaders/RepeatDataLoader.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

#include <algorithm>
#include <limits>

namespace Ravelith::ML {

namespace {
/// A negative count stands for no end.
uint64_t effectiveCount(int count)
{
    // -1 becomes 2147483647, so next() needs no endless case and compares its counters with a
    // plain bound; 0 stays 0.
    return count < 0 ? static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) : static_cast<uint64_t>(count);
}
} // namespace

RepeatDataLoader::RepeatDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
    : DataLoader("RepeatDataLoader", std::move(inputs), false)
    , p_numEpochRepetitions("num_epoch_repetitions", -1, this, ParamRequired::Yes, "num_epochs")
    , p_numItemRepetitions("num_item_repetitions", 1, this)
{
    connectCounts();
    // Covers the defaults: with -1 passes the loader counts as Infinite until the configuration
    // says otherwise.
    updateOwnCardinality();
    configure(&properties);
}

RepeatDataLoader::RepeatDataLoader(std::unique_ptr<DataLoader> input, int numEpochRepetitions, int numItemRepetitions,
                                   bool verbose)
    : DataLoader("RepeatDataLoader", std::move(input), verbose)
    , p_numEpochRepetitions("num_epoch_repetitions", -1, this, ParamRequired::Yes, "num_epochs")
    , p_numItemRepetitions("num_item_repetitions", 1, this)
{
    connectCounts();
    p_numEpochRepetitions = numEpochRepetitions;
    p_numItemRepetitions = numItemRepetitions;
    updateOwnCardinality();
}

RepeatDataLoader::~RepeatDataLoader() = default;

void RepeatDataLoader::connectCounts()
{
    p_numEpochRepetitions.signalChanged.connect(this, [this] { updateOwnCardinality(); });
    p_numItemRepetitions.signalChanged.connect(this, [this] { updateOwnCardinality(); });
}

void RepeatDataLoader::updateOwnCardinality()
{
    const bool endless = p_numEpochRepetitions.value() < 0 || p_numItemRepetitions.value() < 0;
    setOwnCardinality(endless ? Cardinality::Infinite : Cardinality::Finite);
}

std::optional<DataItem> RepeatDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    Timer timer;
    const uint64_t epochs = effectiveCount(p_numEpochRepetitions.value());
    const uint64_t repetitions = effectiveCount(p_numItemRepetitions.value());
    const bool caching = repetitions != 1;
    DataLoader& input = singleUnderlyingLoader();

    std::optional<DataItem> result;
    // With 3 repetitions the item read leaves the count at 1, so two clones follow (1 < 3, 2 < 3)
    // and the next call reads on. With 0 the test never holds, and each item comes out once.
    if (caching && m_itemCount < repetitions && m_cached)
        result = m_cached->clone(DataElement::DeepCopy);
    else
    {
        m_itemCount = 0;
        // The copies of the item before are done with: where the input fails this item, the next call asks it again
        // rather than hand out more of them.
        m_cached.reset();
        timer.pause();
        result = nextOf(input);
        timer.resume();
        // Tried once per call, not in a loop: an input that is empty right after its reset ends
        // the output instead of being reset forever.
        if (!result && m_epoch < epochs)
        {
            // The pass begins with the input's reset, also where its first item fails.
            timer.pause();
            input.reset();
            // Counted before the read, so that a throwing first item leaves the new pass begun and
            // the next call continues it without another reset.
            ++m_epoch;
            result = nextOf(input);
            timer.resume();
        }
        if (caching)
        {
            // The cache keeps its own deep copy, since the caller may change the item it receives.
            if (result)
                m_cached = result->clone(DataElement::DeepCopy);
            else
                m_cached.reset();
        }
    }
    ++m_itemCount;
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return result;
}

std::optional<std::size_t> RepeatDataLoader::size() const
{
    if (cardinality() != Cardinality::Finite)
        return std::nullopt;
    // Counts of 0 deliver like 1 (see next()); both counts are below 2^31, so only the last product can overflow.
    const auto epochs = static_cast<std::size_t>(std::max(p_numEpochRepetitions.value(), 1));
    const auto repetitions = static_cast<std::size_t>(std::max(p_numItemRepetitions.value(), 1));
    return sizeTimes(singleUnderlyingLoader().size(), epochs * repetitions);
}

void RepeatDataLoader::reset()
{
    m_epoch = 1;
    // The item count can stay as it is: without a cached item next() reads from the input and sets
    // it to 0.
    m_cached.reset();
    singleUnderlyingLoader().reset();
}

} // namespace Ravelith::ML
