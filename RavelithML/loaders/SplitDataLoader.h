#pragma once

#include <RavelithML/loaders/DataLoader.h>

namespace Ravelith::ML {

/// Undoes batching: splits every item of its one input with DataItem::split and serves the single items one by
/// one, at most "num_items" of each input item (below 1: all of them), before it reads the next input item. An input
/// item that gives no parts (an empty one) is passed over: the input is asked again until an item gives parts or the
/// input ends. Registered as "split".
class SplitDataLoader : public DataLoader
{
public:
    SplitDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    SplitDataLoader(std::unique_ptr<DataLoader> input, int numItems, bool verbose);
    ~SplitDataLoader() override;

    std::optional<DataItem> next() override;
    /// The input's size times "num_items"; no value when "num_items" is below 1 or the input cannot tell.
    std::optional<std::size_t> size() const override;
    void reset() override;

private:
    /// Unknown when every part of an item is served, as their number is known only after reading.
    void updateOwnCardinality();
    /// Drops the parts not yet served.
    void dropParts();

    AdvancedParameter<int, DataLoader> p_numItems;
    std::vector<DataItem> m_parts;
    std::size_t m_position = 0;
};

} // namespace Ravelith::ML
