#pragma once

#include <RavelithML/loaders/DataLoader.h>

namespace Ravelith {
class Timer;
}

namespace Ravelith::ML {

/// Shuffles its one input in chunks: reads "shuffle_buffer" items (a negative value: all items, refused over an
/// infinite input; 0: nothing is ever delivered), serves them in an order drawn with the loader's generator, then
/// reads the next chunk. A failure of the input ends its chunk early and is raised in its own turn, as the item that
/// failed would have been served. Registered as "shuffle".
class ShuffleDataLoader : public DataLoader
{
public:
    ShuffleDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    /// The generator is seeded with the seed widened with its sign.
    ShuffleDataLoader(std::unique_ptr<DataLoader> input, int shuffleBuffer, int seed, bool verbose);
    ~ShuffleDataLoader() override;
    bool drawsRandomNumbers() const override { return true; }

    bool configure(const Properties* properties) override;
    using DataLoader::configure;

    std::optional<DataItem> next() override;
    /// The input's size.
    std::optional<std::size_t> size() const override;
    /// Drops the current chunk; the generator goes on with its sequence.
    void reset() override;

private:
    /// Sets the chunk length from "shuffle_buffer" and the input's size kind.
    void applyBufferSize();
    /// Reads the next chunk and draws its serving order; the timer is paused while the input works.
    void refill(Timer& timer);

    AdvancedParameter<int, DataLoader> p_shuffleBuffer;
    std::size_t p_bufferSize = 0;
    /// The chunk: items read, and a failure of the input that ended it early.
    std::vector<HeldItem> m_buffer;
    std::size_t m_count = 0;
    std::vector<std::size_t> m_order;
    std::size_t m_position = 0;
    /// Whether a chunk has been read since the last reset.
    bool m_chunkReady = false;
    /// Whether the input ended while the chunk was read: once it is served, the pass ends.
    bool m_inputEnded = false;
    /// The input's end, with what came with it, which comes out once the chunk has been served.
    std::optional<HeldItem> m_end;
};

} // namespace Ravelith::ML
