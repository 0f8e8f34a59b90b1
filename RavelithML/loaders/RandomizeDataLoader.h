#pragma once

#include <RavelithML/loaders/DataLoader.h>

namespace Ravelith::ML {

/// Hands on the items of its one input in a random order through a bounded buffer, each item
/// "num_item_repetitions" times.
///
/// The first call of a pass fills the buffer ("buffer_size" items, required, at least 1); then every call draws a
/// slot with the loader's generator and emits a copy of its item, or, at every "num_item_repetitions"-th emission,
/// the item itself, whose slot is refilled from the input. Once the input has ended the rest of the buffer is
/// drained in random order. One pass emits the input's items times "num_item_repetitions". A failure of the input
/// takes a slot as the item it stands for would, and is raised, once, when it is drawn; until then the buffer is
/// drained without asking the input, which may fail again at the same item. Registered as "randomize".
class RandomizeDataLoader : public DataLoader
{
public:
    RandomizeDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    /// The generator is seeded with the seed widened with its sign.
    RandomizeDataLoader(std::unique_ptr<DataLoader> input, int bufferSize, int numItemRepetitions, int seed,
                        bool verbose);
    ~RandomizeDataLoader() override;
    bool drawsRandomNumbers() const override { return true; }

    bool configure(const Properties* properties) override;
    using DataLoader::configure;

    std::optional<DataItem> next() override;
    std::optional<std::size_t> size() const override;
    /// Starts a new pass; the generator goes on with its sequence.
    void reset() override;

private:
    enum State : int
    {
        Filling = 0,
        Streaming = 1,
        Draining = 2,
    };

    void fillBuffer();
    std::optional<DataItem> streamFromBuffer();
    std::optional<DataItem> drainFromBuffer();
    /// Refuses settings that cannot make a pass, then reserves the buffer.
    void applySettings();
    /// Draws a slot; a copy of its item while the emissions since the last removal are below the repetitions.
    std::optional<DataItem> drawCopy(std::size_t& slot);

    AdvancedParameter<unsigned long, DataLoader> p_bufferSize;
    AdvancedParameter<unsigned long, DataLoader> p_numItemRepetitions;
    State m_state = Filling;
    /// Items read, and failures of the input in the slots of the items they stand for.
    std::vector<HeldItem> m_buffer;
    uint64_t m_repetitions = 0;
    /// Whether a failure of the input waits in the buffer.
    bool m_failureWaits = false;
    /// The input's end, with what came with it, which comes out as the buffer has been drained.
    std::optional<HeldItem> m_end;
};

} // namespace Ravelith::ML
