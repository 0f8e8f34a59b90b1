/*
 * Builds a chain of loaders and reads items from it through a single owning pointer, the root. A
 * constructor or read() puts a reader at the bottom, and the adding calls hand the current root to
 * a new loader, which takes its place, so the loader added last is the first one asked for an
 * item. With read(), then map(), then batch(8), next() asks the batch loader, which stands over
 * the map loader, which stands over the reader. The order of the calls is therefore the order in
 * which the data is processed. The querying and rewinding calls forward to the root and accept
 * that there may be none.
 */
#include <RavelithML/loaders/Dataset.h>

#include <RavelithML/loaders/BatchDataLoader.h>
#include <RavelithML/loaders/CacheDataLoader.h>
#include <RavelithML/loaders/FilterDataLoader.h>
#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/loaders/PersistentCacheDataLoader.h>
#include <RavelithML/loaders/PrefetchDataLoader.h>
#include <RavelithML/loaders/PreprocessDataLoader.h>
#include <RavelithML/loaders/RandomizeDataLoader.h>
#include <RavelithML/loaders/RepeatDataLoader.h>
#include <RavelithML/loaders/SampleDataLoader.h>
#include <RavelithML/loaders/ShuffleDataLoader.h>
#include <RavelithML/loaders/SplitDataLoader.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

namespace Ravelith::ML {

Dataset::Dataset(bool verbose) : m_verbose(verbose) {}

Dataset::Dataset(std::unique_ptr<DataReader> reader, bool verbose) : m_root(std::move(reader)), m_verbose(verbose) {}

// The flag is also passed as `overrideVerbose`: true forces "verbose" on in the reader's
// properties, while false leaves them exactly as the caller gave them.
Dataset::Dataset(const std::string& readerName, const Properties& properties, bool verbose) : m_verbose(verbose)
{
    read(readerName, properties, verbose);
}

// Members are initialised in declaration order, m_root before m_verbose, so the reader has to be
// given the parameter and not the member.
Dataset::Dataset(const std::vector<FileReaderColumn>& columns, bool shuffle, bool verbose)
    : m_root(std::make_unique<FileReader>(columns, shuffle, verbose))
    , m_verbose(verbose)
{
}

Dataset::~Dataset() = default;
// A moved-from dataset has a null root and keeps its verbose flag, so it behaves like an empty one
// and can be filled again with read().
Dataset::Dataset(Dataset&&) noexcept = default;
Dataset& Dataset::operator=(Dataset&&) noexcept = default;

Dataset& Dataset::read(const std::string& readerName, Properties properties, bool overrideVerbose)
{
    // Only receives the value that param() writes; the decision rests on whether the key was
    // found. With a verbose dataset and "verbose" given as false, the reader stays quiet, unless
    // `overrideVerbose` sets it to true.
    bool given = false;
    if (overrideVerbose)
        properties.setParam("verbose", m_verbose);
    else if (m_verbose && !properties.param("verbose", given))
        properties.setParam("verbose", true);
    // The old tree is destroyed before the new reader is created, so the two never exist side by
    // side, and a creation that throws leaves no root instead of the previous one.
    m_root.reset();
    m_root = Singleton<ReaderFactory>::instance().create(readerName, properties);
    return *this;
}

template <typename Make>
Dataset& Dataset::wrap(Make&& make)
{
    // From here m_root is null until `make` returns. If `make` throws, the old tree is destroyed
    // with the pointer that holds it. Without a root, `make` receives a null input, as nothing is
    // checked here.
    std::unique_ptr<DataLoader> input = std::move(m_root);
    m_root = make(std::move(input));
    return *this;
}

Dataset& Dataset::batch(int batchSize, bool pad, int overlap)
{
    // Returns before wrap(), so the root stays as it is and `pad` and `overlap` have no effect:
    // batch(1, true) changes nothing.
    if (batchSize <= 1)
        return *this;
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<BatchDataLoader>(std::move(input), batchSize, pad, overlap, m_verbose);
    });
}

Dataset& Dataset::split(int numItems)
{
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<SplitDataLoader>(std::move(input), numItems, m_verbose);
    });
}

Dataset& Dataset::repeat(int numEpochRepetitions, int numItemRepetitions)
{
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<RepeatDataLoader>(std::move(input), numEpochRepetitions, numItemRepetitions, m_verbose);
    });
}

Dataset& Dataset::shuffle(int shuffleBuffer, int seed)
{
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<ShuffleDataLoader>(std::move(input), shuffleBuffer, seed, m_verbose);
    });
}

Dataset& Dataset::randomize(int bufferSize, int numItemRepetitions, int seed)
{
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<RandomizeDataLoader>(std::move(input), bufferSize, numItemRepetitions, seed, m_verbose);
    });
}

Dataset& Dataset::map(MapFunction function, int numParallelCalls)
{
    return wrap([&](std::unique_ptr<DataLoader> input) {
        // Moving out of the by-reference capture is sound because wrap() calls the lambda exactly
        // once, before map() returns.
        return std::make_unique<MapDataLoader>(std::move(input), std::move(function), numParallelCalls, m_verbose);
    });
}

Dataset& Dataset::map(const std::string& functionName, int numParallelCalls)
{
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<MapDataLoader>(std::move(input), functionName, numParallelCalls, m_verbose);
    });
}

Dataset& Dataset::filter(FilterFunction predicate)
{
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<FilterDataLoader>(std::move(input), std::move(predicate), m_verbose);
    });
}

Dataset& Dataset::filter(const std::string& predicateName)
{
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<FilterDataLoader>(std::move(input), predicateName, m_verbose);
    });
}

Dataset& Dataset::prefetch(uint64_t prefetchSize, bool syncGl)
{
    return wrap([&](std::unique_ptr<DataLoader> input) {
        auto loader = std::make_unique<PrefetchDataLoader>(std::move(input), prefetchSize, m_verbose);
        // Set while the loader is still local, so the flag is in place before the loader becomes
        // the root and next() can reach it.
        loader->setSyncGl(syncGl);
        return loader;
    });
}

Dataset& Dataset::preprocess(const std::vector<Operation::Specs>& specs, Phase phase)
{
    if (specs.empty())
        return *this;
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<PreprocessDataLoader>(std::move(input), specs, phase, m_verbose);
    });
}

Dataset& Dataset::preprocess(const std::vector<std::shared_ptr<Operation>>& operations)
{
    if (operations.empty())
        return *this;
    // The sequence is filled before wrap() takes the root, so an operation that cannot be added
    // leaves the existing tree in place.
    auto sequence = std::make_unique<OperationsSequence>(m_verbose);
    for (const auto& operation : operations)
        sequence->addOperation(operation, Phase::Always);
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<PreprocessDataLoader>(std::move(input), std::move(sequence), Phase::Always, m_verbose);
    });
}

Dataset& Dataset::sample(const std::vector<Operation::Specs>& specs, int seed)
{
    if (specs.empty())
        return *this;
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<SampleDataLoader>(std::move(input), specs, seed, m_verbose);
    });
}

Dataset& Dataset::sample(const std::vector<std::shared_ptr<ImageROISampler>>& samplers,
                         const std::optional<std::vector<float>>& weights, int seed)
{
    if (samplers.empty())
        return *this;
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<SampleDataLoader>(std::move(input), samplers, weights, seed, m_verbose);
    });
}

Dataset& Dataset::sample(const std::shared_ptr<ImageROISampler>& sampler)
{
    // The explicit vector type selects the overload for sampler objects, which needs one weight
    // for the one sampler.
    return sample(std::vector<std::shared_ptr<ImageROISampler>>{sampler}, std::vector<float>{1.f}, 0);
}

Dataset& Dataset::memoryCache(bool makeExclusiveCpu, bool lazy, DataItemCompressionMode compression, bool shuffle,
                              int numThreads, bool shallowCopy)
{
    return wrap([&](std::unique_ptr<DataLoader> input) {
        // `m_verbose` comes before `shallowCopy` here; both are bools, so exchanging them would
        // still compile.
        return std::make_unique<CacheDataLoader>(std::move(input), makeExclusiveCpu, lazy, compression, shuffle,
                                                 numThreads, m_verbose, shallowCopy);
    });
}

Dataset& Dataset::memoryCache(bool makeExclusiveCpu, bool lazy, int compressionLevel, bool shuffle, int numThreads,
                              bool shallowCopy)
{
    // Only the sign of the level counts: 1 and 9 both give All, 0 and -1 give None. The enum
    // argument selects the other overload, so this does not call itself.
    return memoryCache(makeExclusiveCpu, lazy,
                       compressionLevel > 0 ? DataItemCompressionMode::All : DataItemCompressionMode::None, shuffle,
                       numThreads, shallowCopy);
}

Dataset& Dataset::diskCache(const std::string& location, bool lazy, bool reloadFromDisk,
                            DataItemCompressionMode compression, bool shuffle)
{
    return wrap([&](std::unique_ptr<DataLoader> input) {
        return std::make_unique<PersistentCacheDataLoader>(std::move(input), location, lazy, reloadFromDisk,
                                                           compression, shuffle, m_verbose);
    });
}

Dataset& Dataset::diskCache(const std::string& location, bool lazy, bool reloadFromDisk, bool compress, bool shuffle)
{
    return diskCache(location, lazy, reloadFromDisk,
                     compress ? DataItemCompressionMode::All : DataItemCompressionMode::None, shuffle);
}

std::optional<DataItem> Dataset::next()
{
    Timer timer;
    std::optional<DataItem> item;
    // Goes through handOut() and not the root's own next(), so that the log records carried by an
    // item are written now. Without a root the item stays empty, which looks the same as the end
    // of the data.
    if (m_root)
        item = DataLoader::handOut(*m_root);
    if (m_verbose)
        Log::write(Log::Info, "ML.Dataset", "next() executed in {}", timer.formatPassed());
    return item;
}

std::optional<std::size_t> Dataset::size() const
{
    // No value can mean that there is no root or that the root does not know its size.
    return m_root ? m_root->size() : std::nullopt;
}

void Dataset::reset()
{
    if (m_root)
        m_root->reset();
}

void Dataset::reinit()
{
    if (m_root)
        m_root->reinit();
}

Cardinality Dataset::cardinality() const
{
    // An empty dataset reports Finite although size() gives no value, so Finite alone does not
    // promise a size.
    return m_root ? m_root->cardinality() : Cardinality::Finite;
}

void Dataset::setRandomSeed(uint32_t seed)
{
    // Reaches the tree as it stands now; a loader added afterwards starts from the seed of its own
    // call, so seed after the last loader is added.
    if (m_root)
        DataLoader::seedAnew(*m_root, seed);
    else
        Log::write(Log::Warning, "", "The Dataset has no DataLoaders. Setting the random seed has no effect");
}

} // namespace Ravelith::ML
