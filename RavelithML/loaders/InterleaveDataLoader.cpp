/*
 * Merges the inputs by asking the one at m_current on each next() call and then choosing who comes
 * after it. In alternation an item moves the turn to the following input, and an input that has
 * run out either ends the epoch or is reset and asked again; in proportional mode
 * chooseProportionally() compares request counts with input sizes. m_requests and m_exhausted hold
 * one entry per input and are sized by init(), so init() must run before the first request.
 */
#include <RavelithML/loaders/InterleaveDataLoader.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

#include <algorithm>
#include <string>

namespace Ravelith::ML {

namespace {
constexpr const char* kInterleaveName = "ML::InterleaveDataLoader";
// The timing lines go to the class's own category, not to the one derived from the loader's name.
constexpr const char* kTimingCategory = "ML.InterleaveDataLoader";

// The constructor that takes enum values stores them unchecked; init() uses this test to refuse a
// value outside these three.
bool knownCriterion(ResetCriterion criterion)
{
    return criterion == ResetCriterion::Fixed || criterion == ResetCriterion::Smallest ||
           criterion == ResetCriterion::Largest;
}
} // namespace

InterleaveDataLoader::InterleaveDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs,
                                           const Properties& properties)
    : DataLoader(kInterleaveName, std::move(inputs), false)
    , p_epochSize("epoch_size", 0, this)
{
    declareEffects();
    configure(&properties);
    init();
}

InterleaveDataLoader::InterleaveDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, InterleaveMode mode,
                                           ResetCriterion criterion, std::optional<unsigned long> epochSize,
                                           bool verbose)
    : DataLoader(kInterleaveName, std::move(inputs), verbose)
    , m_mode(mode)
    , m_criterion(criterion)
    , p_epochSize("epoch_size", 0, this)
{
    declareEffects();
    // Without a value epoch_size stays 0, which init() refuses for a fixed alternation.
    if (epochSize)
        p_epochSize = *epochSize;
    init();
}

InterleaveDataLoader::~InterleaveDataLoader() = default;

void InterleaveDataLoader::declareEffects()
{
    // Only an alternation of a fixed length ends its epochs after so many items.
    p_epochSize.addEffect(usedOnlyWith("mode: Alternate, reset: Fixed", [this] {
        return m_mode == InterleaveMode::Alternate && m_criterion == ResetCriterion::Fixed;
    }));
}

KeyShapes InterleaveDataLoader::keysReadByCode() const
{
    KeyShapes keys = DataLoader::keysReadByCode();
    keys.push_back({"mode", ValueShape::One, "one word"});
    keys.push_back({"reset", ValueShape::One, "one word"});
    return keys;
}

bool InterleaveDataLoader::configure(const Properties* properties)
{
    DataLoader::configure(properties);
    std::string word;
    properties->param("mode", word);
    const InterleaveMode mode = stringToInterleaveMode(word);
    if (mode == InterleaveMode::Unknown)
        throw DataLoaderException("Unknown InterleaveMode provided");
    // Cleared so that a missing "reset" is not judged by the word left over from "mode".
    word.clear();
    properties->param("reset", word);
    const ResetCriterion criterion = stringToResetCriterion(word);
    if (criterion == ResetCriterion::Unknown)
        throw DataLoaderException("Unknown ResetCriterion provided");
    // Both words are valid: only now do they replace the settings in force.
    m_mode = mode;
    m_criterion = criterion;
    return true;
}

void InterleaveDataLoader::configuration(Properties* properties) const
{
    if (!properties)
        return;
    DataLoader::configuration(properties);
    Properties& p = *properties;
    p.setParam("mode", interleaveModeToString(m_mode));
    p.setParamType("mode", PropertiesDetail::Choice);
    p.setParamAttributes("mode", "values: 'Alternate,Proportional'");
    p.setParam("reset", resetCriterionToString(m_criterion));
    p.setParamType("reset", PropertiesDetail::Choice);
    p.setParamAttributes("reset", "values: 'Fixed,Smallest,Largest'");
}

void InterleaveDataLoader::init()
{
    m_requests.resize(inputs().size(), 0);
    m_exhausted.resize(inputs().size(), false);
    if (m_mode == InterleaveMode::Alternate)
    {
        if (m_criterion == ResetCriterion::Fixed && p_epochSize.value() == 0)
            throw DataLoaderException("BalanceFixed needs epoch_size to be set");
    }
    else if (m_mode != InterleaveMode::Proportional)
        throw DataLoaderException("InterleaveMode is not valid");
    // A criterion no branch knows would never end an epoch.
    if (!knownCriterion(m_criterion))
        throw DataLoaderException("Unknown ResetCriterion provided");
}

std::optional<DataItem> InterleaveDataLoader::request(std::size_t i, Timer& timer)
{
    timer.pause();
    // Counted before the input answers, so a request that meets the end of the input counts as
    // well.
    ++m_requests[i];
    std::optional<DataItem> item = nextOf(*inputs()[i]);
    timer.resume();
    return item;
}

void InterleaveDataLoader::chooseProportionally(std::size_t i)
{
    // Only the next input in the ring is compared with i. With a single input j equals i, the two
    // shares are equal and the turn stays where it is.
    const std::size_t j = (i + 1) % inputs().size();
    const std::optional<std::size_t> sizeI = inputs()[i]->size();
    if (!sizeI || *sizeI == 0)
        throw DataLoaderException("Can't use Interleave with uncountable dataloaders");
    const std::optional<std::size_t> sizeJ = inputs()[j]->size();
    if (!sizeJ)
        throw DataLoaderException("Can't use Interleave with uncountable dataloaders");
    const float a = static_cast<float>(m_requests[i]) / static_cast<float>(*sizeI);
    // A size of 0 for j is not refused: the floating-point division gives NaN or infinity, the
    // comparison below is false and i keeps the turn.
    const float b = static_cast<float>(m_requests[j]) / static_cast<float>(*sizeJ);
    // With sizes 4 and 2 and counts at 0, input 0 is asked first: 1/4 > 0/2 passes the turn to
    // input 1, then 1/2 > 1/4 passes it back. Next 2/4 > 1/2 is false, so input 0 is asked twice
    // in a row. The full order is 0, 1, 0, 0, 1, 0.
    if (a > b)
        m_current = j;
}

std::optional<DataItem> InterleaveDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    Timer timer;
    // Checked before anything else because the turn is computed modulo the number of inputs and
    // m_current is used as an index.
    if (inputs().empty())
        throw DataLoaderException("No Pipeline set for InterleaveDataLoader");
    std::optional<DataItem> result;
    const bool fixed = m_mode == InterleaveMode::Alternate && m_criterion == ResetCriterion::Fixed;
    if (fixed)
    {
        // With epoch_size 3, three calls raise the count to 3 and the fourth returns no value and
        // sets it back to 0. m_current is left alone, so the next epoch goes on with the input
        // whose turn it is.
        if (m_epochCount == p_epochSize.value())
        {
            m_epochCount = 0;
            return result;
        }
        ++m_epochCount;
    }

    bool restarted = false;
    while (true)
    {
        const std::size_t i = m_current;
        result = request(i, timer);
        if (m_mode == InterleaveMode::Proportional)
        {
            // The next turn is chosen even when the request gave nothing; the empty result then
            // ends the epoch.
            chooseProportionally(i);
            break;
        }
        if (result)
        {
            m_current = (i + 1) % inputs().size();
            break;
        }
        // The exhausted input is not restarted here and keeps the turn until reset() is called.
        if (m_criterion == ResetCriterion::Smallest)
            break;
        // An input that is empty even right after its restart would be asked for ever.
        if (restarted)
            throw DataLoaderException("Input " + std::to_string(i) +
                                      " of InterleaveDataLoader yields no item even right after its reset");
        timer.pause();
        inputs()[i]->reset();
        timer.resume();
        m_exhausted[i] = true;
        m_requests[i] = 0;
        // The turn does not move after a restart, so the loop asks the same input once more; a
        // second empty answer in the same call leads to the exception above.
        restarted = true;
        // The flags last across calls, so inputs may run out at different times. The input that
        // completes the set has already been reset at this point, and the empty result ends the
        // epoch.
        if (m_criterion == ResetCriterion::Largest &&
            std::all_of(m_exhausted.begin(), m_exhausted.end(), [](bool b) { return b; }))
            break;
    }

    if (verbose() && Log::isAccepted(Log::Info, kTimingCategory))
        Log::write(Log::Info, kTimingCategory, "next() executed in {}", timer.formatPassedAndReset());
    return result;
}

std::optional<std::size_t> InterleaveDataLoader::size() const
{
    if (m_mode == InterleaveMode::Alternate && m_criterion == ResetCriterion::Fixed)
        return static_cast<std::size_t>(p_epochSize.value());
    if (m_mode != InterleaveMode::Alternate && m_mode != InterleaveMode::Proportional)
        return std::nullopt;
    std::vector<std::size_t> sizes;
    for (const auto& input : inputs())
    {
        const std::optional<std::size_t> s = input->size();
        if (!s)
            return std::nullopt;
        sizes.push_back(*s);
    }
    // Without inputs there is no smallest or largest element, and dereferencing the result of the
    // search below would be undefined.
    if (sizes.empty())
        return 0;
    if (m_mode == InterleaveMode::Proportional)
    {
        // A count beyond what std::size_t holds is no size.
        std::size_t total = 0;
        for (std::size_t s : sizes)
            if (__builtin_add_overflow(total, s, &total))
                return std::nullopt;
        return total;
    }
    const std::size_t each = m_criterion == ResetCriterion::Smallest ? *std::min_element(sizes.begin(), sizes.end())
                                                                     : *std::max_element(sizes.begin(), sizes.end());
    return sizeTimes(each, sizes.size());
}

void InterleaveDataLoader::reset()
{
    // The epoch count and the turn stay too: a reset after 2 of 3 items still leaves one item
    // before the end.
    if (m_mode == InterleaveMode::Alternate && m_criterion == ResetCriterion::Fixed)
        return;
    m_current = 0;
    DataLoader::reset();
    // A flag left set would let the next "Largest" epoch end before that input had run out again.
    std::fill(m_exhausted.begin(), m_exhausted.end(), false);
}

} // namespace Ravelith::ML
