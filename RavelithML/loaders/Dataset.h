#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>
#include <RavelithML/loaders/FileReader.h>
#include <RavelithML/operations/Operation.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith::ML {

class ImageROISampler;

/// Owns the root of a loader tree and reads data items from it.
///
/// A dataset starts from a reader (given, created by its factory name, or a FileReader of columns) and grows
/// with the fluent calls, each wrapping the current root in one more loader, or with `buildPipeline` from loader
/// specs. Every loader it creates gets the dataset's verbose flag. A call whose loader cannot be built
/// raises the loader's error and leaves the dataset without a root. Used from one thread. next() hands the root's items
/// out (DataLoader::handOut): what making an item logged, wherever and whenever that was (as the tree was built, read
/// ahead, on a loader's own thread), is written as the item is handed out.
class Dataset
{
public:
    explicit Dataset(bool verbose = false);
    Dataset(std::unique_ptr<DataReader> reader, bool verbose);
    /// `read` with a copy of the properties.
    Dataset(const std::string& readerName, const Properties& properties, bool verbose);
    Dataset(const std::vector<FileReaderColumn>& columns, bool shuffle, bool verbose);
    ~Dataset();
    Dataset(Dataset&&) noexcept;
    Dataset& operator=(Dataset&&) noexcept;

    /// Replaces the root by the reader of that name, created with the properties: with `overrideVerbose` their
    /// "verbose" is set to the dataset's flag, else a verbose dataset sets it only where it is not given. An
    /// unknown name leaves no root.
    Dataset& read(const std::string& readerName, Properties properties, bool overrideVerbose = false);

    /// Batch size 1 or less adds nothing.
    Dataset& batch(int batchSize, bool pad = false, int overlap = 0);
    Dataset& split(int numItems);
    Dataset& repeat(int numEpochRepetitions, int numItemRepetitions = 1);
    Dataset& shuffle(int shuffleBuffer, int seed = 0);
    Dataset& randomize(int bufferSize, int numItemRepetitions = 1, int seed = 0);
    Dataset& map(MapFunction function, int numParallelCalls = 0);
    Dataset& map(const std::string& functionName, int numParallelCalls = 0);
    Dataset& filter(FilterFunction predicate);
    Dataset& filter(const std::string& predicateName);
    /// Sets the new loader's "sync_gl" to `syncGl` after construction.
    Dataset& prefetch(uint64_t prefetchSize, bool syncGl = true);
    /// An empty list adds nothing.
    Dataset& preprocess(const std::vector<Operation::Specs>& specs, Phase phase);
    /// Every operation in phase Always; an empty list adds nothing.
    Dataset& preprocess(const std::vector<std::shared_ptr<Operation>>& operations);
    /// Samplers created by name, each with weight 1; an empty list adds nothing.
    Dataset& sample(const std::vector<Operation::Specs>& specs, int seed);
    /// The samplers, shared, drawn by the weights (1 each without); an empty list adds nothing.
    Dataset& sample(const std::vector<std::shared_ptr<ImageROISampler>>& samplers,
                    const std::optional<std::vector<float>>& weights, int seed);
    /// The one sampler, with weight 1 and seed 0.
    Dataset& sample(const std::shared_ptr<ImageROISampler>& sampler);
    Dataset& memoryCache(bool makeExclusiveCpu, bool lazy, DataItemCompressionMode compression, bool shuffle = false,
                         int numThreads = 1, bool shallowCopy = false);
    /// A compression level above 0 means All, else None.
    Dataset& memoryCache(bool makeExclusiveCpu, bool lazy, int compressionLevel, bool shuffle = false,
                         int numThreads = 1, bool shallowCopy = false);
    Dataset& diskCache(const std::string& location, bool lazy, bool reloadFromDisk, DataItemCompressionMode compression,
                       bool shuffle = false);
    /// `compress` means All, else None.
    Dataset& diskCache(const std::string& location, bool lazy, bool reloadFromDisk, bool compress,
                       bool shuffle = false);

    /// Replaces the tree by the one the specs describe for the requested phase; an existing root is
    /// available to them as an output named after it ("<root name>-0"). Specs whose phase does not meet
    /// the requested one are skipped; a "preprocess" gets "exec_phase" of the requested phase (one of other phases that
    /// the step gives is named in a warning, having no effect). Exactly one output
    /// must remain, which becomes the root. Any failure raises DataLoaderException and leaves no root; a loader or
    /// reader that cannot be made gives "buildPipeline failed: step <n> (<name>): " (n from 1 in the order of the
    /// specs) and the reason of its creation. The folders that the steps write into or serve from (each disk_cache's
    /// location) are held before any step is made (PipelineFolders): one that another live run holds, or that two
    /// steps name, fails the build before anything is read or written. `built`, when given, is told of each loader or
    /// reader as it is made, with the loader specs it was made from (a caller checks what the object reads of the keys
    /// it was given).
    void buildPipeline(const std::vector<DataLoaderSpecs>& specs, Phase phase,
                       const std::function<void(const DataLoaderSpecs&, const DataLoader&)>& built = {});

    /// The root's next item, handed out (DataLoader::handOut); no value without a root.
    std::optional<DataItem> next();
    std::optional<std::size_t> size() const;
    void reset();
    void reinit();
    /// Finite without a root.
    Cardinality cardinality() const;
    /// Seeds the whole tree; without a root only a warning.
    void setRandomSeed(uint32_t seed);

    bool verbose() const { return m_verbose; }
    /// The root, null when there is none.
    DataLoader* root() const { return m_root.get(); }

private:
    /// Moves the root out into a new loader built by `make` from it; the new loader becomes the root.
    template <typename Make>
    Dataset& wrap(Make&& make);

    std::unique_ptr<DataLoader> m_root;
    bool m_verbose = false;
};

} // namespace Ravelith::ML
