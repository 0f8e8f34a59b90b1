#pragma once

#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/operations/Operation.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Ravelith::ML {

class ImageROISampler;
class MapDataLoader;
class RandomChoiceOperation;

/// Cuts one region of interest out of every item of its one input, in place, with an OpenGL context available.
///
/// The samplers sit in a RandomChoiceOperation that draws one of them per item by its weight ("operation_weights",
/// 1 each by default); the drawn sampler processes the item. The input is wrapped in an inner MapDataLoader that
/// runs one call at a time on the calling thread (samplers are not thread-safe, so "num_parallel_calls" is
/// ignored). A sampler failure raises "SampleDataLoader execution failed: " with the sampler's message; that item
/// is lost and the next call goes on with the following one.
///
/// Configured by "sampler_set" (one sub-block per sampler, named by its factory name) and "seed" (formerly
/// "sampler_selection_seed"). Every other key reaches the sampler choice as well, which names those that nothing
/// reads; "num_parallel_calls" and the keys that only the loader or its pipeline step read ("name", "verbose",
/// "inputs", "output") do not reach it. A "seed" of 0 or more, whenever it changes, seeds the choice, every sampler,
/// this loader and its whole input tree: a "seed" that a sampler's own block gives is replaced so before it acts,
/// and the choice names it where it is given, as it names the other keys of its steps that take no effect.
/// Registered as "sample".
class SampleDataLoader : public DataLoader
{
public:
    /// The factory form: the single input and a configuration holding "sampler_set".
    SampleDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    /// Shares the samplers; without weights each gets 1. Weights that do not fit raise the choice's
    /// OperationException; a null sampler raises "Invalid samplers set".
    SampleDataLoader(std::unique_ptr<DataLoader> input, std::vector<std::shared_ptr<ImageROISampler>> samplers,
                     std::optional<std::vector<float>> weights, int seed, bool verbose);
    /// Creates the samplers by name through the operation factories, each with weight 1.
    SampleDataLoader(std::unique_ptr<DataLoader> input, const std::vector<Operation::Specs>& specs, int seed,
                     bool verbose);
    ~SampleDataLoader() override;
    bool drawsRandomNumbers() const override { return true; }

    /// Builds a fresh sampler set from "sampler_set", then configures the loader itself. The fresh samplers are
    /// seeded with a "seed" of 0 or more, whether it changed or not.
    bool configure(const Properties* properties) override;
    using DataLoader::configure;
    /// Those of every loader and "sampler_set".
    KeyShapes keysReadByCode() const override;

    /// Installs the sampling as the inner map loader's item function.
    void initMapFunction();

    std::optional<DataItem> next() override;
    /// The input's size: one item out per item in.
    std::optional<std::size_t> size() const override;
    /// Reinitialises the input, restarts every seeded sampler and, with a "seed" of 0 or more, the draw of the
    /// sampler; then resets.
    void reinit() override;
    /// Seeds the sampler choice and every sampler, then this loader and its whole input tree. "seed" stays as it is.
    void setRandomSeed(uint32_t seed) override;

    /// The value of "seed"; negative when none is set.
    int seed() const { return p_seed.value(); }
    /// Sets "seed"; a value of 0 or more seeds as described above.
    void setSeed(int seed) { p_seed = seed; }
    const RandomChoiceOperation& samplerChoice() const { return *m_samplerChoice; }
    /// The inner map loader.
    MapDataLoader& mapLoader() const;

private:
    void setupParametersSignals();
    /// Lets the choice draw a sampler that processes the item; throws when the sampler fails.
    void sampleItem(DataItem& item) const;
    /// Seeds with the loader's seed each sampler that the choice made whose block (of `samplers`, in their order)
    /// gives it another "seed", which is so replaced before it acts, and names that seed in the choice's warning;
    /// where the choice or that sampler is strict (error_on_unexpected_behaviour), raises it as the choice's error.
    void replaceSeedsOfTheSamplers(const Properties& samplers, uint32_t seed);

    std::unique_ptr<RandomChoiceOperation> m_samplerChoice;
    /// The seed that this loader last gave the samplers that the choice holds, if any.
    std::optional<uint32_t> m_samplersSeededWith;
    // Declared last, destroyed first: its change signal reaches the sampler choice.
    AdvancedParameter<int, DataLoader> p_seed;
};

} // namespace Ravelith::ML
