/*
 * Turns each item of the input into a processed one by hooking an operation sequence into an inner
 * map loader. Both ways of construction wrap the input first and end in initMapFunction, which
 * installs a callback to processItem. Calling next() then only pulls from the map loader, and the
 * callback runs the sequence on the item on its way through. The sequence is shared by all calls,
 * so they must not overlap.
 */
#include <RavelithML/loaders/PreprocessDataLoader.h>

#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/GL/ContextManager.h>

namespace Ravelith::ML {

namespace {

/// The input wrapped in a map loader with no function yet, running one call at a time.
std::unique_ptr<DataLoader> wrapped(std::unique_ptr<DataLoader> input, int parallelCalls)
{
    return std::make_unique<MapDataLoader>(std::move(input), MapFunction(), parallelCalls, false);
}

} // namespace

// A null input is passed on as null, so the base class sees it missing instead of a map loader
// around nothing.
PreprocessDataLoader::PreprocessDataLoader(std::unique_ptr<DataLoader> input,
                                           std::unique_ptr<OperationsSequence> sequence, Phase phase, bool verbose)
    : DataLoader("PreprocessDataLoader", input ? wrapped(std::move(input), 0) : nullptr, verbose)
    , m_sequence(std::move(sequence))
{
    setOwnCardinality(Cardinality::Finite);
    initMapFunction(phase);
}

PreprocessDataLoader::PreprocessDataLoader(std::unique_ptr<DataLoader> input,
                                           const std::vector<Operation::Specs>& specs, Phase phase, bool verbose)
    : PreprocessDataLoader(std::move(input), std::make_unique<OperationsSequence>(specs, verbose), phase, verbose)
{
}

PreprocessDataLoader::PreprocessDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs,
                                           const Properties& properties)
    : DataLoader("PreprocessDataLoader", std::move(inputs), false)
{
    // Must come before configure, which reaches the input through mapLoader() and relies on the
    // wrapper being there.
    addInput(wrapped(extractDataloader(), 1));
    configure(&properties);
}

// Defined here because the header only forward-declares OperationsSequence, and deleting it needs
// the complete type.
PreprocessDataLoader::~PreprocessDataLoader()
{
    m_sequence.reset();
}

MapDataLoader& PreprocessDataLoader::mapLoader() const
{
    // The cast is unchecked: it holds because every constructor wraps the input in a
    // MapDataLoader.
    return static_cast<MapDataLoader&>(singleUnderlyingLoader());
}

KeyShapes PreprocessDataLoader::keysReadByCode() const
{
    // The step draws nothing itself: its operations draw from their own generators, which their own "seed" seeds.
    KeyShapes keys = withEffect(DataLoader::keysReadByCode(), "seed",
                                {{}, [](const Properties&, const std::string&) {
                                     return std::string("it seeds the random numbers that a loader draws, and this "
                                                        "one draws none: its operations draw their own, which the "
                                                        "'seed' of each operation seeds");
                                 }});
    keys.push_back({"exec_phase", ValueShape::Text, "phase words"});
    keys.push_back({"num_parallel_calls", ValueShape::One, "one whole number"});
    keys.push_back({"operation_sequence", ValueShape::Blocks, "a list of operations"});
    return keys;
}

bool PreprocessDataLoader::configure(const Properties* properties)
{
    DataLoader::configure(properties);
    if (properties->contains("num_parallel_calls") && Log::isAccepted(Log::Warning, ""))
        Log::log(Log::Warning, "",
                 "Since OperationsSequence are not thread-safe, the user-specified `num_parallel_calls` will be "
                 "ignored and set to 1.");
    // Set whether or not the key is given; the key only decides about the warning.
    mapLoader().setNumParallelCalls(1);

    const Properties* block = properties->subProperties("operation_sequence");
    if (!block)
        throw DataLoaderException("Invalid or missing 'operation_sequence' sub property.");
    // Tested before the check for no steps, so that this more specific message wins where both
    // apply.
    if (std::string wrong = valuesAmongSteps(*block, "operations", "operation"); !wrong.empty())
        throw DataLoaderException("operation_sequence: " + wrong);
    const std::vector<const Properties*> steps = block->subProperties();
    if (steps.empty())
        throw DataLoaderException("Could not convert sub properties to specs.");
    // The result is not tested here: initMapFunction refuses a null sequence or one with a
    // non-zero status.
    m_sequence = OperationsSequence::fromSteps(steps);
    initMapFunction(stringToPhase(properties->paramOr("exec_phase", std::string())));
    return true;
}

void PreprocessDataLoader::initMapFunction(Phase phase)
{
    if (!m_sequence || m_sequence->status().code != 0)
        throw DataLoaderException("Invalid OperationsSequence");
    m_sequence->setVerbose(verbose());
    // The phase is fixed at installation, while the sequence is looked up through this object at
    // each call. Another phase therefore needs a new call of initMapFunction.
    mapLoader().setFunction([this, phase](DataItem& item) { processItem(item, phase); });
}

void PreprocessDataLoader::processItem(DataItem& item, Phase phase) const
{
    Timer timer;
    // Starts as a failure, so an item counts as processed only once the sequence has reported code
    // 0.
    Status status(-1);
    GL::ContextManager::get().runWithOpenGL([&] { status = m_sequence->process(item, phase); });
    if (status.code != 0)
        throw DataLoaderException("OperationsSequence execution failed: " + status.message.value_or(""));
    if (logsInfo())
        Log::log(Log::Info, logCategory(), "Internal mapped function executed in " + timer.formatPassedAndReset());
}

std::optional<DataItem> PreprocessDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    if (logsInfo())
        Log::log(Log::Info, logCategory(), "next() executed (see timing from underlying MapDataLoader)");
    return nextOf(singleUnderlyingLoader());
}

std::optional<std::size_t> PreprocessDataLoader::size() const
{
    return singleUnderlyingLoader().size();
}

void PreprocessDataLoader::reinit()
{
    singleUnderlyingLoader().reinit();
    // Done before reset(), so that whatever is processed from there on draws from restarted
    // generators. A plain reset() does not restart them, as this class does not override it.
    m_sequence->resetOperationSeeds();
    reset();
}

void PreprocessDataLoader::setRandomSeed(uint32_t seed)
{
    // The operations are not input loaders, so the sequence has to be given the seed separately
    // from the base class.
    m_sequence->setOperationSeeds(seed);
    DataLoader::setRandomSeed(seed);
}

} // namespace Ravelith::ML
