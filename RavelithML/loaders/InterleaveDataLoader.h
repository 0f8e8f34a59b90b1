#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/loaders/DataLoader.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace Ravelith {
class Timer;
}

namespace Ravelith::ML {

/// Merges several inputs into one stream; each item is asked from one input and handed on unchanged.
///
/// "Alternate" takes the inputs in turn; its reset criterion ends the epoch after "epoch_size" items ("Fixed",
/// the inputs restart on their own whenever they run out and `reset()` changes nothing), at the first input that
/// runs out ("Smallest"), or once every input has run out at least once ("Largest", inputs that run out restart at
/// once). "Proportional" asks each input in proportion to its size and ends the epoch when the asked input runs
/// out; its request counts carry over from epoch to epoch. An input that yields nothing even right after its own
/// reset is refused as broken. Registered as "interleave" ("mode" and "reset" are words, in any letter case).
class InterleaveDataLoader : public DataLoader
{
public:
    InterleaveDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    InterleaveDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, InterleaveMode mode, ResetCriterion criterion,
                         std::optional<unsigned long> epochSize, bool verbose);
    ~InterleaveDataLoader() override;

    /// An unknown or missing "mode" or "reset" throws and leaves both as they were.
    bool configure(const Properties* properties) override;
    using DataLoader::configure;
    /// Those of every loader, "mode" and "reset".
    KeyShapes keysReadByCode() const override;
    /// The registered parameters together with "mode" and "reset" as words, whichever class the caller holds.
    void configuration(Properties* properties) const override;
    using DataLoader::configuration;

    std::optional<DataItem> next() override;
    /// Under "Alternate": the epoch size ("Fixed") or the smallest ("Smallest") or largest ("Largest") input size
    /// times the number of inputs; under "Proportional" the sum of the input sizes. No value when an input (not
    /// needed under "Fixed") has none.
    std::optional<std::size_t> size() const override;
    void reset() override;

    InterleaveMode mode() const { return m_mode; }
    ResetCriterion resetCriterion() const { return m_criterion; }

private:
    /// Declares that "epoch_size" takes effect only in an alternation of a fixed length.
    void declareEffects();
    /// Sizes the per-input state and refuses settings that cannot make an epoch.
    void init();
    /// Asks input i for its next item; the timer is paused meanwhile.
    std::optional<DataItem> request(std::size_t i, Timer& timer);
    /// Chooses who is asked after input i so that every input gets its share of the total size.
    void chooseProportionally(std::size_t i);

    InterleaveMode m_mode = InterleaveMode::Alternate;
    ResetCriterion m_criterion = ResetCriterion::Fixed;
    AdvancedParameter<unsigned long, DataLoader> p_epochSize;
    std::size_t m_current = 0;
    std::vector<uint64_t> m_requests;
    std::vector<bool> m_exhausted;
    uint64_t m_epochCount = 0;
};

} // namespace Ravelith::ML
