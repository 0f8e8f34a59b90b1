#pragma once

#include <RavelithML/loaders/DataLoader.h>

namespace Ravelith::ML {

/// Joins consecutive items of its one input into batches with DataItem::stack.
///
/// "batch_size" (required, at least 1) items make a batch; "pad" fills an incomplete last batch with copies of its
/// last item; "overlap" (0 up to "batch_size" - 1) copies the last items of every full batch to the start of the
/// next, so that the window advances by "batch_size" - "overlap" fresh items. A batch that holds exactly "overlap"
/// items when the input ends is not given, also where those items are fresh: an input of exactly "overlap" items gives
/// no batch. Items that do not stack, one of which failed (an item that a reader's error emptied), fail the batch with
/// a DataLoaderException that gives the stacking's reason and that item's error. Registered as "batch".
class BatchDataLoader : public DataLoader
{
public:
    BatchDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    BatchDataLoader(std::unique_ptr<DataLoader> input, int batchSize, bool pad, int overlap, bool verbose);
    ~BatchDataLoader() override;

    bool configure(const Properties* properties) override;
    using DataLoader::configure;

    std::optional<DataItem> next() override;
    /// The batches one pass delivers, padded or not; no value when the input cannot tell its size.
    std::optional<std::size_t> size() const override;
    void reset() override;

private:
    /// Refuses settings that cannot make batches, then reserves the carry store.
    void applySettings();

    AdvancedParameter<int, DataLoader> p_batchSize;
    AdvancedParameter<bool, DataLoader> p_pad;
    AdvancedParameter<int, DataLoader> p_overlap;
    std::vector<DataItem> m_carried;
    bool m_ended = false;
};

} // namespace Ravelith::ML
