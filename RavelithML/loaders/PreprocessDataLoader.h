#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <vector>

namespace Ravelith::ML {

class MapDataLoader;
class OperationsSequence;

/// Runs an operation sequence, for one phase, on every item of its one input, in place, with an OpenGL context
/// available.
///
/// The input is wrapped in an inner MapDataLoader that runs one call at a time on the calling thread (operation
/// sequences are not thread-safe, so "num_parallel_calls" is ignored with a warning). A failed run raises
/// "OperationsSequence execution failed: " with the sequence's message; that item is lost and the next call
/// goes on with the following one. Configured by "operation_sequence" (one sub-block per operation) and
/// "exec_phase" (phase words). `setRandomSeed` seeds every operation with the seed; `reinit` restarts every
/// seeded operation from its seed. Registered as "preprocess".
class PreprocessDataLoader : public DataLoader
{
public:
    PreprocessDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    PreprocessDataLoader(std::unique_ptr<DataLoader> input, std::unique_ptr<OperationsSequence> sequence, Phase phase,
                         bool verbose);
    PreprocessDataLoader(std::unique_ptr<DataLoader> input, const std::vector<Operation::Specs>& specs, Phase phase,
                         bool verbose);
    ~PreprocessDataLoader() override;

    bool configure(const Properties* properties) override;
    using DataLoader::configure;
    /// Those of every loader, "operation_sequence", the "exec_phase" that the pipeline sets and the ignored
    /// "num_parallel_calls".
    KeyShapes keysReadByCode() const override;

    /// Checks the sequence ("Invalid OperationsSequence"), copies "verbose" into it and installs the item function
    /// of the phase into the inner map loader.
    void initMapFunction(Phase phase);

    std::optional<DataItem> next() override;
    /// The input's size.
    std::optional<std::size_t> size() const override;
    void reinit() override;
    void setRandomSeed(uint32_t seed) override;

    const OperationsSequence* sequence() const { return m_sequence.get(); }
    /// The inner map loader.
    MapDataLoader& mapLoader() const;

private:
    /// Runs the sequence on the item; throws when the run fails.
    void processItem(DataItem& item, Phase phase) const;

    std::unique_ptr<OperationsSequence> m_sequence;
};

} // namespace Ravelith::ML
