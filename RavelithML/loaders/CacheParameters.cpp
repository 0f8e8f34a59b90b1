/*
 * Sets up the cache loaders' compression setting, draws a random serving order and handles an
 * input that fails to restart. On such a failure reinitInputOfCache notes the outcome in a
 * PassAfterAFailedStart and still raises the error; hasEnded turns that note into an end or an
 * exception later.
 */
#include <RavelithML/loaders/CacheParameters.h>

#include <fmt/format.h>

#include <numeric>
#include <utility>

namespace Ravelith::ML {

AdvancedParameter<DataItemCompressionMode, DataLoader> cacheCompressionModeParameter(DataLoader* owner,
                                                                                     DataItemCompressionMode value)
{
    return AdvancedParameter<DataItemCompressionMode, DataLoader>("compression_mode", value, owner, ParamRequired::No,
                                                                  {}, &dataItemCompressionModeToString,
                                                                  &stringToDataItemCompressionMode,
                                                                  {"None", "LabelsOnly", "All"});
}

void CacheServingOrder::shuffle(std::size_t n, Random::Generator& random)
{
    // Refilling discards any earlier order, so the result depends only on n and the generator.
    // With n = 3 and raw values 5 and 4, entry 1 swaps with itself, then entries 2 and 1 swap,
    // giving 0, 2, 1.
    m_order.resize(n);
    std::iota(m_order.begin(), m_order.end(), uint64_t{0});
    for (std::size_t k = 1; k < n; ++k)
    {
        const uint64_t r = random.getRaw();
        std::swap(m_order[k], m_order[static_cast<std::size_t>(r % (k + 1))]);
    }
}

void reinitInputOfCache(DataLoader& input, bool broken, std::size_t given, std::size_t inputPlace,
                        std::optional<std::size_t> whole, PassAfterAFailedStart& pass)
{
    try
    {
        input.reinit();
    }
    catch (...)
    {
        if (broken || (given != 0 && given == inputPlace))
            throw;
        // Zero is tested before `whole`, so a complete but empty cache resets its input rather
        // than ending the pass. An incomplete cache has no `whole`, which equals no count.
        if (given == 0)
            input.reset();
        else if (whole == given)
            pass.ended = true;
        else
            pass.lost =
                fmt::format("The pass cannot go on: the cache's input failed to start again, and it stands after "
                            "item {} of its own where the pass stands after item {} - reset the loader to "
                            "read the input from its start",
                            inputPlace, given);
        throw;
    }
}

bool PassAfterAFailedStart::hasEnded() const
{
    if (!lost.empty())
        throw DataLoaderException(lost);
    return ended;
}

} // namespace Ravelith::ML
