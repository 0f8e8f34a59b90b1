#include <RavelithML/loaders/SampleDataLoader.h>

#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/operations/random/RandomChoiceOperation.h>
#include <RavelithML/patches/ImageROISampler.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/GL/ContextManager.h>

#include <fmt/format.h>

#include <algorithm>

namespace Ravelith::ML {

namespace {

constexpr const char* kName = "SampleDataLoader";

/// The input wrapped in a map loader with no function yet, running one call at a time.
std::unique_ptr<DataLoader> wrapped(std::unique_ptr<DataLoader> input, bool verbose)
{
    if (!input)
        return nullptr; // refused by the base with its own message
    return std::make_unique<MapDataLoader>(std::move(input), MapFunction(), 1, verbose);
}

/// The choice among the samplers; without weights every sampler gets 1.
std::unique_ptr<RandomChoiceOperation> choiceOf(const std::vector<std::shared_ptr<ImageROISampler>>& samplers,
                                                std::optional<std::vector<float>> weights)
{
    // A null sampler would only fail once it is drawn, deep inside a pass.
    if (std::any_of(samplers.begin(), samplers.end(), [](const auto& sampler) { return !sampler; }))
        throw DataLoaderException("Invalid samplers set");
    std::vector<std::shared_ptr<Operation>> operations(samplers.begin(), samplers.end());
    if (!weights)
        weights.emplace(samplers.size(), 1.f);
    return std::make_unique<RandomChoiceOperation>(std::move(operations), std::move(*weights));
}

} // namespace

SampleDataLoader::SampleDataLoader(std::unique_ptr<DataLoader> input,
                                   std::vector<std::shared_ptr<ImageROISampler>> samplers,
                                   std::optional<std::vector<float>> weights, int seed, bool verbose)
    : DataLoader(kName, wrapped(std::move(input), verbose), verbose)
    , m_samplerChoice(choiceOf(samplers, std::move(weights)))
    , p_seed("seed", -1, this, ParamRequired::No, "sampler_selection_seed")
{
    setOwnCardinality(Cardinality::Finite);
    setupParametersSignals();
    initMapFunction();
    p_seed = seed;
}

SampleDataLoader::SampleDataLoader(std::unique_ptr<DataLoader> input, const std::vector<Operation::Specs>& specs,
                                   int seed, bool verbose)
    : DataLoader(kName, wrapped(std::move(input), verbose), verbose)
    , m_samplerChoice(std::make_unique<RandomChoiceOperation>(specs, std::vector<float>{}))
    , p_seed("seed", -1, this, ParamRequired::No, "sampler_selection_seed")
{
    setOwnCardinality(Cardinality::Finite);
    setupParametersSignals();
    initMapFunction();
    p_seed = seed;
}

SampleDataLoader::SampleDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
    : DataLoader(kName, std::move(inputs), false)
    , m_samplerChoice(std::make_unique<RandomChoiceOperation>())
    , p_seed("seed", -1, this, ParamRequired::No, "sampler_selection_seed")
{
    addInput(wrapped(extractDataloader(), false));
    setOwnCardinality(Cardinality::Finite);
    setupParametersSignals();
    initMapFunction();
    configure(&properties);
}

SampleDataLoader::~SampleDataLoader() = default;

MapDataLoader& SampleDataLoader::mapLoader() const
{
    return static_cast<MapDataLoader&>(singleUnderlyingLoader());
}

void SampleDataLoader::setupParametersSignals()
{
    p_seed.signalChanged.connect([this] {
        if (p_seed.value() >= 0)
            setRandomSeed(static_cast<uint32_t>(p_seed.value()));
    });
}

KeyShapes SampleDataLoader::keysReadByCode() const
{
    KeyShapes keys = DataLoader::keysReadByCode();
    keys.push_back({"sampler_set", ValueShape::Blocks, "a list of samplers"});
    // Taken away from the keys that reach the sampler choice: the samplers run one item at a time.
    static constexpr const char* oneAtATime = "the samplers run one item at a time, on the thread that asks for it";
    keys.push_back({"num_parallel_calls", ValueShape::One, "one whole number", std::nullopt,
                    SettingEffect{fmt::format("not used: {}", oneAtATime),
                                  [](const Properties&, const std::string&) { return std::string(oneAtATime); }, false,
                                  true}});
    return keys;
}

bool SampleDataLoader::configure(const Properties* properties)
{
    if (!properties)
        throw DataLoaderException("Invalid properties.");
    refuseWrongShapes(*properties, keysReadByCode());
    Properties choice = *properties;
    const Properties* samplers = properties->subProperties("sampler_set");
    if (!samplers)
        throw DataLoaderException("Invalid or missing 'sampler' sub property.");
    if (std::string wrong = valuesAmongSteps(*samplers, "samplers", "sampler"); !wrong.empty())
        throw DataLoaderException("sampler_set: " + wrong);
    choice.subProperties("operations", true)->copyFrom(*samplers);
    choice.removeSubProperties("sampler_set");
    choice.removeParam("sampler_selection_seed");
    choice.removeParam("num_parallel_calls");
    // The keys that this loader reads itself and those of its pipeline step are none of the choice's, which would
    // name them as keys that nothing reads.
    for (const char* key : {"name", "verbose", "inputs", "output"})
        choice.removeParam(key);
    if (!m_samplerChoice->configure(choice))
        throw DataLoaderException("Invalid configuration for the 'sampler'.");
    m_samplersSeededWith.reset();
    const int seedBefore = p_seed.value();
    // The loader's seed, given here or held from before, seeds every sampler that the choice just made: a seed that a
    // sampler's own block gives is replaced before it can act, and named where it is given.
    int stepSeed = seedBefore;
    if (const std::optional<std::string> seedKey = p_seed.keyRead(properties);
        seedKey && properties->contains(*seedKey) && !properties->param(*seedKey, stepSeed))
        stepSeed = -1; // the loader's own reading refuses it below
    if (stepSeed >= 0)
        replaceSeedsOfTheSamplers(*samplers, static_cast<uint32_t>(stepSeed));
    DataLoader::configure(properties);
    // Given under its older name, the seed is the loader's too; one below 0 seeds nothing.
    if (const std::optional<std::string> key = p_seed.keyGiven(properties); key && properties->contains(*key))
        setSeedGiven(p_seed.value() >= 0 ? std::optional<uint32_t>(static_cast<uint32_t>(p_seed.value()))
                                         : std::nullopt);
    // The samplers were just built anew. A "seed" that changed has seeded them through its signal; one that kept
    // its value would leave them unseeded, and the loader would no longer repeat itself.
    if (p_seed.value() == seedBefore && seedBefore >= 0)
    {
        m_samplerChoice->seedRandomEngine(static_cast<uint32_t>(seedBefore));
        m_samplersSeededWith = static_cast<uint32_t>(seedBefore);
    }
    initMapFunction();
    return true;
}

void SampleDataLoader::initMapFunction()
{
    if (!m_samplerChoice)
        throw DataLoaderException("Invalid samplers set");
    mapLoader().setFunction([this](DataItem& item) { sampleItem(item); });
}

void SampleDataLoader::sampleItem(DataItem& item) const
{
    Timer timer;
    std::optional<OperationException> failure;
    GL::ContextManager::get().runWithOpenGL([&] {
        try
        {
            m_samplerChoice->process(item);
        }
        catch (const OperationException& e)
        {
            failure = e;
            Log::write(Log::Error, kName, "{}", e.what());
        }
    });
    if (failure)
        throw DataLoaderException(std::string("SampleDataLoader execution failed: ") + failure->what());
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "Internal mapped function executed in {}", timer.formatPassedAndReset());
}

std::optional<DataItem> SampleDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    std::optional<DataItem> item = nextOf(singleUnderlyingLoader());
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed (see timing from underlying MapDataLoader)");
    return item;
}

std::optional<std::size_t> SampleDataLoader::size() const
{
    return singleUnderlyingLoader().size();
}

void SampleDataLoader::reinit()
{
    singleUnderlyingLoader().reinit();
    m_samplerChoice->resetOperationsSeeds();
    if (p_seed.value() >= 0)
        m_samplerChoice->seedOperationSelection(static_cast<uint32_t>(p_seed.value()));
    reset();
}

void SampleDataLoader::replaceSeedsOfTheSamplers(const Properties& samplers, uint32_t seed)
{
    const std::vector<const Properties*> blocks = samplers.subProperties();
    const std::vector<std::shared_ptr<Operation>>& made = m_samplerChoice->operations();
    for (size_t k = 0; k < made.size() && k < blocks.size(); ++k)
    {
        const std::optional<uint32_t> held = made[k]->seed();
        if (!blocks[k]->contains("seed") || !held || *held == seed)
            continue;
        // Named as the choice names the other keys of its steps that take no effect, and refused where the choice or
        // the sampler is strict (error_on_unexpected_behaviour).
        const std::string message =
            withoutEffectMessage({fmt::format("Parameter 'seed' of step {} ({})", k + 1, blocks[k]->name()),
                                  fmt::format("the sample loader seeds every sampler with its own 'seed': {}", seed)},
                                 "operation");
        m_samplerChoice->warnOperationUnexpectedBehaviour(message);
        if (made[k]->errorOnUnexpectedBehaviour())
            made[k]->throwOperationError(message);
        made[k]->seedRandomEngine(seed);
    }
}

void SampleDataLoader::setRandomSeed(uint32_t seed)
{
    // The samplers that this loader seeded before are its own to seed anew; the choice names any other that held
    // another seed. A strict sampler whose own seed was the same as the loader's refuses it replaced, as the choice
    // refuses it for a sampler that held another.
    if (m_samplersSeededWith)
        for (const std::shared_ptr<Operation>& sampler : m_samplerChoice->operations())
            if (sampler->seed() == m_samplersSeededWith)
            {
                if (*m_samplersSeededWith != seed && sampler->errorOnUnexpectedBehaviour() && sampler->seedIsItsOwn())
                {
                    const std::string message = seedOverriddenMessage("setRandomSeed", sampler->name());
                    Log::write(Log::Warning, logCategory(), "{}", message);
                    sampler->throwOperationError(message);
                }
                sampler->seedRandomEngine(seed);
            }
    m_samplersSeededWith = seed;
    m_samplerChoice->seedRandomEngine(seed);
    DataLoader::setRandomSeed(seed);
}

} // namespace Ravelith::ML
