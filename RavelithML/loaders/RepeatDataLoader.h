#pragma once

#include <RavelithML/loaders/DataLoader.h>

#include <Ravelith/Core/Signal.h>

namespace Ravelith::ML {

/// Repeats its one input: every item "num_item_repetitions" times in a row (the repeats are clones of a cached
/// copy), and the whole input "num_epoch_repetitions" times (required; the input is reset between passes).
/// A negative count repeats without end and makes the loader Infinite. Registered as "repeat".
class RepeatDataLoader : public DataLoader, public SignalReceiver
{
public:
    RepeatDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    RepeatDataLoader(std::unique_ptr<DataLoader> input, int numEpochRepetitions, int numItemRepetitions, bool verbose);
    ~RepeatDataLoader() override;

    std::optional<DataItem> next() override;
    /// Passes times repetitions times the input's size, a count of 0 counting as 1; no value when the loader is
    /// not Finite, the input cannot tell or the product does not fit.
    std::optional<std::size_t> size() const override;
    /// Starts over at the first item of pass 1.
    void reset() override;

private:
    void connectCounts();
    void updateOwnCardinality();

    AdvancedParameter<int, DataLoader> p_numEpochRepetitions;
    AdvancedParameter<int, DataLoader> p_numItemRepetitions;
    uint64_t m_epoch = 1;
    uint64_t m_itemCount = 0;
    std::optional<DataItem> m_cached;
};

} // namespace Ravelith::ML
