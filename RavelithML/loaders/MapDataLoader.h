#pragma once

#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/loaders/HeldItem.h>

#include <deque>
#include <future>
#include <string>

namespace Ravelith::ML {

/// Applies a function to every item of its one input, in place, and hands the changed item on.
///
/// With "num_parallel_calls" N of 2 or more up to N items are mapped ahead at once, each on a thread of its own,
/// and still delivered in input order: the first call of an epoch pulls N items, every later call one; once the
/// input has ended and the mapped items are delivered, nothing comes until `reset()`. An item whose mapping threw
/// raises that exception from the call that reaches it; the next call delivers the following item. A failure of the
/// input waits for its turn behind the items read before it, and the input is asked again once it has been met. What a
/// mapping logs at warning level and above travels with its item (DataLoader), a mapping that throws is raised with
/// what its item carried, and a function that gives its item new contents keeps what the item carried. With N of 1
/// or less each call pulls and maps one item on the calling thread. The function comes from a constructor or from
/// the registry of item map functions (by name, or the key "map_function_key"); it is copied, so later changes of
/// the registry do not reach the loader. Registered as "map".
class MapDataLoader : public DataLoader
{
public:
    MapDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    MapDataLoader(std::unique_ptr<DataLoader> input, MapFunction function, int numParallelCalls, bool verbose);
    /// An unregistered name throws "map needs a registered function".
    MapDataLoader(std::unique_ptr<DataLoader> input, const std::string& functionName, int numParallelCalls,
                  bool verbose);
    /// Waits for every pending mapping.
    ~MapDataLoader() override;

    bool configure(const Properties* properties) override;
    using DataLoader::configure;
    /// Those of every loader and "map_function_key".
    KeyShapes keysReadByCode() const override;

    std::optional<DataItem> next() override;
    /// The input's size.
    std::optional<std::size_t> size() const override;
    /// Resets the input, then waits for every pending mapping and drops its item.
    void reset() override;

    /// Replaces the item function, after the mappings already launched have finished with the old one.
    void setFunction(MapFunction function);
    int numParallelCalls() const { return p_numParallelCalls.value(); }
    void setNumParallelCalls(int count) { p_numParallelCalls = count; }

private:
    void dropPending();
    /// The item mapped with the function as it stands, with what the mapping logged (or its failure).
    HeldItem mapped(DataItem&& item) const;
    /// What came with the end of the input, where the end waits in the queue (see givesWhatWaitsAhead()).
    CarriedRecords giveWhatCameWithTheEnd();

    AdvancedParameter<int, DataLoader> p_numParallelCalls;
    MapFunction m_function;
    /// The mappings launched and not yet delivered, oldest first.
    std::deque<std::future<HeldItem>> m_pending;
    bool m_inputEnded = false;
    /// Whether the last pending entry is a failure of the input, which waits for its turn.
    bool m_failureQueued = false;
};

} // namespace Ravelith::ML
