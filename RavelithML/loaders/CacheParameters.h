#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/loaders/DataLoader.h>

#include <Ravelith/Core/Random.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith::ML {

// What the memory and the disk cache loaders share: the keys "lazy" (deprecated alias "greedy", read with its
// value unchanged), "compression_mode" (a number or a word, written as its word) and "shuffle", and the order in
// which a complete cache is served.

/// "lazy": fill the cache during the first pass instead of when the loader is built.
inline AdvancedParameter<bool, DataLoader> cacheLazyParameter(DataLoader* owner)
{
    return AdvancedParameter<bool, DataLoader>("lazy", true, owner, ParamRequired::No, "greedy");
}

/// "compression_mode": how cached items are compressed; accepts "None", "LabelsOnly", "All".
AdvancedParameter<DataItemCompressionMode, DataLoader> cacheCompressionModeParameter(DataLoader* owner,
                                                                                     DataItemCompressionMode value);

/// "shuffle": serve every pass after a complete one in a new random order.
inline AdvancedParameter<bool, DataLoader> cacheShuffleParameter(DataLoader* owner)
{
    return AdvancedParameter<bool, DataLoader>("shuffle", false, owner);
}

/// The order in which the entries of a complete cache are served.
///
/// Empty (stored order) until shuffled; a shuffle starts from the identity over n entries and swaps entry k with
/// entry r mod (k + 1) for k = 1 … n − 1, r being the next raw 64-bit output of the generator: exactly n − 1
/// draws, none for n below 2. The order belongs to the cache it was drawn for: drop it when the cache is cleared.
class CacheServingOrder
{
public:
    void shuffle(std::size_t n, Random::Generator& random);
    void clear() { m_order.clear(); }
    bool empty() const { return m_order.empty(); }
    const std::vector<uint64_t>& order() const { return m_order; }

    /// The entry served at the position: the drawn one when shuffling and an order for the position exists,
    /// else the position itself.
    std::size_t index(std::size_t position, bool shuffled) const
    {
        return shuffled && position < m_order.size() ? static_cast<std::size_t>(m_order[position]) : position;
    }

private:
    std::vector<uint64_t> m_order;
};

/// Where a cache's pass stands after a reinit whose input failed to start again (reinitInputOfCache), until the
/// loader is reset.
struct PassAfterAFailedStart
{
    /// The pass had given every item of a complete cache: it ends, as the input alone would, wherever the input stands.
    bool ended = false;
    /// Why the pass cannot go on; empty: it can.
    std::string lost;

    /// For the cache's next(): whether the pass has ended; throws the words of a pass that cannot go on.
    bool hasEnded() const;
};

/// A cache's reinit of its input, where the pass has given `given` items and the input stands after `inputPlace`
/// items of its own; `whole`: the items of a complete cache (none: the cache is not complete). A fill leaves the input
/// where it stopped reading it (at its end, once the cache is complete), while a pass that has given nothing yet would
/// find a loader without the cache at its input's start: an input that fails to start again is reset there, for a
/// cache that goes on to read it through, before the failure is raised. A pass that has given items reads on from the
/// input only where the input stands at the pass's place; a pass that had given every item of a complete cache ends;
/// elsewhere (a complete cache serves from what it keeps) the rest of the pass cannot be what the input alone would
/// give, and `pass` holds the words with which it fails. `broken`: the cache reads its input through already, where it
/// stands.
void reinitInputOfCache(DataLoader& input, bool broken, std::size_t given, std::size_t inputPlace,
                        std::optional<std::size_t> whole, PassAfterAFailedStart& pass);

} // namespace Ravelith::ML
