/*
 * Exercises Dataset, which owns one tree of loaders through its root, along the two ways to grow
 * it: fluent calls that each put a loader on top, and buildPipeline, which turns a list of specs
 * into a tree. In a build, steps outside the requested phase are dropped, each step made takes
 * named outputs or all open ones, and exactly one output must be left to become the root. Specs
 * come from small helpers, from property blocks or from YAML. The fixture registers the types that
 * steps refer to by name, and captures the log for the length of a test.
 */
#include "NumberedReader.h"
#include "ml/io/IoTestUtils.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/BatchDataLoader.h>
#include <RavelithML/loaders/CacheDataLoader.h>
#include <RavelithML/loaders/Dataset.h>
#include <RavelithML/loaders/InterleaveDataLoader.h>
#include <RavelithML/loaders/PersistentCacheDataLoader.h>
#include <RavelithML/loaders/PrefetchDataLoader.h>
#include <RavelithML/loaders/PreprocessDataLoader.h>
#include <RavelithML/operations/OperationBuilder.h>

#include <Ravelith/Core/Filesystem.h>

#include <Ravelith/Core/HeldFolder.h>

#include <support/FolderHeldElsewhere.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

// Shared by all instances of the operation and not reset by them, so a test sets it to 0 before it
// pulls items.
int g_processed = 0;

/// Counts the items it processes ("DatasetCount").
class CountOperation : public Operation
{
public:
    CountOperation() : Operation("DatasetCount", Everything) {}
    void process(DataItem&) override { ++g_processed; }
};

/// The library's readers and loaders, the reader "numbered" (a NumberedReader of "count" items, configured with
/// its properties) and the operation "DatasetCount".
void registerOnce()
{
    // A local static runs its initializer on the first call only, so the types are registered once
    // per process although the fixture's constructor calls this for every test.
    static const bool registered = [] {
        registerLoaderFamily();
        registerReaderFamily();
        Singleton<ReaderFactory>::instance().registerType<NumberedReader>("numbered", [](const Properties& p) {
            auto reader = std::make_unique<NumberedReader>(p.paramOr("count", 1));
            // Hands over the remaining keys after construction. The tests of "verbose" need this,
            // as the constructor call takes nothing but the count.
            reader->configure(&p);
            return reader;
        });
        getCppOperationFactory()->registerType<CountOperation>("DatasetCount", [](std::optional<const Properties> p) {
            return makeUniqueOperation<CountOperation>(std::move(p));
        });
        return true;
    }();
    (void)registered;
}

// Empty inputs mean that the step takes every output still open. An empty output means that the
// build makes up a name, such as "batch-0".
DataLoaderSpecs spec(std::string name, std::vector<std::string> inputs = {}, std::string output = {},
                     Phase phase = Phase::Always)
{
    DataLoaderSpecs specs;
    specs.name = std::move(name);
    specs.inputs = std::move(inputs);
    specs.output = std::move(output);
    specs.phase = phase;
    return specs;
}

/// An interleave loader taking its inputs in turn until every one has run out.
DataLoaderSpecs interleave(std::vector<std::string> inputs = {}, Phase phase = Phase::Always)
{
    // Both settings matter to the item order: the inputs alternate, and a shorter one running out
    // does not end the longer one.
    DataLoaderSpecs specs = spec("interleave", std::move(inputs), {}, phase);
    specs.properties.setParam("mode", std::string("Alternate"));
    specs.properties.setParam("reset", std::string("Largest"));
    return specs;
}

// The size is passed on unchecked, so a test can ask for 0 to provoke the loader's refusal.
DataLoaderSpecs batchOf(int size, std::vector<std::string> inputs = {})
{
    DataLoaderSpecs specs = spec("batch", std::move(inputs));
    specs.properties.setParam("batch_size", size);
    return specs;
}

DataLoaderSpecs numbered(int count, std::string output = {}, Phase phase = Phase::Always)
{
    DataLoaderSpecs specs = spec("numbered", {}, std::move(output), phase);
    specs.properties.setParam("count", count);
    return specs;
}

/// A file reader's properties over n files (which need not exist: nothing is loaded).
Properties fileSources(int n)
{
    Properties properties;
    Properties* source = properties.addSubProperties("sources")->addSubProperties("s");
    // Repeats one path n times, so n is also the number of items the reader counts. n must not be
    // negative, since the cast would turn it into a huge count.
    source->setParam("files", std::vector<std::string>(static_cast<std::size_t>(n), "/nowhere/x.img"));
    source->addSubProperties("mapping")->setParam("0", std::string("image"));
    return properties;
}

// GoogleTest makes a new fixture for each test, so types are registered before the body runs, and
// captured messages never carry over from one test to the next.
class DatasetTest : public ::testing::Test
{
protected:
    DatasetTest() { registerOnce(); }
    // Runs a build that is expected to fail with a DataLoaderException and returns its message.
    std::string buildError(Dataset& dataset, const std::vector<DataLoaderSpecs>& specs, Phase phase = Phase::Always)
    {
        return errorOf<DataLoaderException>([&] { dataset.buildPipeline(specs, phase); });
    }

    // Declared before the sink, so the level is set before capturing starts and is restored after
    // the sink is gone.
    LogLevelGuard level{0};
    Log::CaptureSink log;
};

} // namespace

TEST_F(DatasetTest, FluentCalls)
{
    Dataset dataset(std::make_unique<NumberedReader>(6), false);
    DataLoader* reader = dataset.root();
    // A batch of one item would change nothing, so no loader is added and the root stays the same
    // object. Empty operation lists are treated likewise below.
    dataset.batch(1);
    EXPECT_EQ(dataset.root(), reader);
    dataset.preprocess(std::vector<Operation::Specs>{}, Phase::Training);
    dataset.preprocess(std::vector<std::shared_ptr<Operation>>{});
    EXPECT_EQ(dataset.root(), reader);

    // Each call wraps the current root and returns the dataset, so the order of the chain is the
    // order of the data: the operation sees single items before they are batched.
    dataset.preprocess(std::vector<Operation::Specs>{{"DatasetCount"}}, Phase::Training).batch(2, false, 0);
    EXPECT_NE(dynamic_cast<BatchDataLoader*>(dataset.root()), nullptr);
    g_processed = 0;
    EXPECT_EQ(indices(*dataset.next()), (std::vector<int>{1, 2}));
    // Items are pulled on demand: one batch of 2 from a reader of 6 has processed 2 items, not 6.
    EXPECT_EQ(g_processed, 2);
    // 6 items in batches of 2 give 3, although one batch was already taken: size counts the whole
    // set, not what remains.
    EXPECT_EQ(dataset.size(), std::optional<std::size_t>(3));

    // An overlap of 2 is not less than the batch size of 2. The failed call costs the dataset its
    // old root, so it is empty afterwards and not back in its earlier state.
    EXPECT_EQ(errorOf<DataLoaderException>([&] { dataset.batch(2, false, 2); }),
              "Overlap must be less than the batch size.");
    EXPECT_EQ(dataset.root(), nullptr);
    // Without a root, reading just yields nothing, while putting another loader on top throws.
    EXPECT_FALSE(dataset.next());
    EXPECT_EQ(errorOf<DataLoaderException>([&] { dataset.split(2); }), "Loader must not be nullptr.");
}

TEST_F(DatasetTest, CachesAndPrefetchSettings)
{
    Dataset none(std::make_unique<NumberedReader>(2), false);
    // The last argument chooses the compression: 0 gives None, and 3 further down gives All. The
    // unchecked static_cast relies on the call having put the cache on top.
    none.memoryCache(false, true, 0);
    EXPECT_EQ(static_cast<CacheDataLoader*>(none.root())->compressionMode(), DataItemCompressionMode::None);
    Dataset all(std::make_unique<NumberedReader>(2), false);
    all.memoryCache(false, true, 3);
    EXPECT_EQ(static_cast<CacheDataLoader*>(all.root())->compressionMode(), DataItemCompressionMode::All);

    // Declared before the dataset that uses it and so destroyed after it: the cache loader is gone
    // before its folder is removed.
    Filesystem::TemporaryDirectory folder;
    Dataset disk(std::make_unique<NumberedReader>(2), false);
    disk.diskCache(folder.path().string(), true, false, true);
    EXPECT_EQ(static_cast<PersistentCacheDataLoader*>(disk.root())->compressionMode(), DataItemCompressionMode::All);

    for (const bool sync : {false, true})
    {
        Dataset prefetched(std::make_unique<NumberedReader>(3), false);
        prefetched.prefetch(2, sync);
        EXPECT_EQ(static_cast<PrefetchDataLoader*>(prefetched.root())->syncGl(), sync);
        // Prefetching must not change the items or their order, with either value of sync.
        EXPECT_EQ(drainSingles(*prefetched.root()), (std::vector<int>{1, 2, 3}));
    }
}

TEST_F(DatasetTest, ReadersByNameAndTheEmptyDataset)
{
    // Three property sets differ only in "verbose": missing, false and true. Combined with the
    // dataset's own flag and the override they show which value wins.
    Properties quiet = fileSources(2);
    quiet.setParam("verbose", false);
    Dataset verbose(true);
    verbose.read("filesystem", fileSources(2));
    ASSERT_NE(verbose.root(), nullptr);
    EXPECT_TRUE(verbose.root()->verbose()) << "a verbose dataset sets a missing flag";
    // read replaces the root instead of stacking on it, so the flag checked next belongs to the
    // second reader.
    verbose.read("filesystem", quiet);
    EXPECT_FALSE(verbose.root()->verbose()) << "a given flag stays without override";
    Properties loud = fileSources(2);
    loud.setParam("verbose", true);
    Dataset silent(false);
    silent.read("filesystem", loud, true);
    EXPECT_FALSE(silent.root()->verbose()) << "the override writes the dataset's flag";
    Dataset constructed("filesystem", loud, false);
    EXPECT_TRUE(constructed.root()->verbose());
    EXPECT_EQ(constructed.size(), std::optional<std::size_t>(2));
    // One mapping, from column 0 to "image", with three entries makes three items.
    Dataset columns({{{{0, "image"}}, {"a", "b", "c"}}}, false, false);
    EXPECT_EQ(columns.size(), std::optional<std::size_t>(3));

    // An unknown reader does not throw here. The factory logs an error, and the reader that was
    // there before is lost as well.
    silent.read("nosuchreader", Properties());
    EXPECT_EQ(silent.root(), nullptr);
    EXPECT_EQ(log.count("nosuchreader is not a registered type.", Log::Error, "ML.Factory"), 1u);

    Dataset empty;
    empty.setRandomSeed(3);
    EXPECT_EQ(log.count("The Dataset has no DataLoaders. Setting the random seed has no effect", Log::Warning, ""), 1u);
    EXPECT_EQ(empty.cardinality(), Cardinality::Finite);
    // An empty dataset is finite, yet its size is unknown rather than 0.
    EXPECT_FALSE(empty.size());
    EXPECT_FALSE(empty.next());
    // There is no root to pass these calls to; the check is that both simply return.
    empty.reset();
    empty.reinit();
}

TEST_F(DatasetTest, BuildPipelineNamesAndConsumesOutputs)
{
    // Generated names follow the loader spec's name; a loader without inputs takes every output.
    Dataset files;
    DataLoaderSpecs first = spec("filesystem");
    first.properties = fileSources(2);
    DataLoaderSpecs second = first;
    // The two equal specs are told apart by a number added to the step's name, counted from 0.
    files.buildPipeline({first, second, interleave({"filesystem-0", "filesystem-1"})}, Phase::Training);
    EXPECT_NE(dynamic_cast<InterleaveDataLoader*>(files.root()), nullptr);
    EXPECT_EQ(files.root()->inputs().size(), 2u);
    Dataset all;
    // Each object made is told with its spec, in the order of the specs; one outside the phase is not made.
    std::vector<std::pair<std::string, const DataLoader*>> made;
    // The step for Inference is dropped before it opens an output, so the interleave, which names
    // no inputs, takes two readers and not three.
    all.buildPipeline({first, numbered(1, "skipped", Phase::Inference), second, interleave()}, Phase::Training,
                      [&](const DataLoaderSpecs& spec, const DataLoader& loader) {
                          made.emplace_back(spec.name, &loader);
                      });
    EXPECT_EQ(all.root()->inputs().size(), 2u);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].first, "filesystem");
    EXPECT_EQ(made[1].first, "filesystem");
    EXPECT_EQ(made[2].first, "interleave");
    EXPECT_EQ(made[2].second, all.root());
    // The address told while building is the one found in the finished tree, so the loader was
    // moved into place by pointer and not made again. It holds as long as the dataset lives.
    EXPECT_EQ(made[0].second, all.root()->inputs()[0].get());

    Dataset twice;
    // A step uses up an output when it takes it: the first "a" succeeds, the second no longer
    // finds one, and b is the sole option left.
    EXPECT_EQ(buildError(twice, {numbered(1, "a"), numbered(1, "b"), interleave({"a", "a"})}),
              "Defined input 'a' in loader interleave is not an existing output\nOptions are: [b, ]");
    // The batch step takes a and opens "batch-0" under a generated name; the last reader then asks
    // for that same name explicitly.
    EXPECT_EQ(buildError(twice, {numbered(1, "a"), batchOf(2, {"a"}), numbered(1, "batch-0")}),
              "Duplicate output mapping: 'batch-0'");
    EXPECT_EQ(log.count("Duplicate output mapping: 'batch-0'", Log::Error, "ML.Dataset.buildPipeline"), 1u);
    // The same dataset serves these failures one after another. Having no root, it brings no
    // output of its own into a build, so an empty list ends with 0.
    EXPECT_EQ(buildError(twice, {}), "Expected 1 output mapping after buildPipeline is finished, found: 0");
    // A loader or reader that cannot be made: its step, name and the reason its creation gave.
    EXPECT_EQ(buildError(twice, {spec("nosuchloader")}),
              "buildPipeline failed: step 1 (nosuchloader): nosuchloader is not a registered type.");
    EXPECT_EQ(buildError(twice, {numbered(1, "a"), batchOf(0, {"a"})}),
              "buildPipeline failed: step 2 (batch): Parameter 'batch_size' must be at least 1, got: 0");
    // Neither reader is consumed by a later step, so two outputs are open at the end. The step
    // numbers in the messages above count from 1.
    EXPECT_EQ(buildError(twice, {numbered(1), numbered(1)}),
              "Expected 1 output mapping after buildPipeline is finished, found: 2");

    // An existing root is an output named after it, kept by an empty list and consumed by a loader.
    Dataset rooted(std::make_unique<NumberedReader>(4), false);
    DataLoader* root = rooted.root();
    rooted.buildPipeline({}, Phase::Training);
    EXPECT_EQ(rooted.root(), root);
    // The root's generated output name is built from the loader's own name and a number.
    rooted.buildPipeline({batchOf(2, {"NumberedReader-0"})}, Phase::Training);
    EXPECT_EQ(rooted.root()->inputs().front().get(), root);
    EXPECT_EQ(rooted.next().has_value(), true);

    // A failure destroys everything, the previous root included.
    EXPECT_EQ(buildError(rooted, {interleave({"x"})}),
              "Defined input 'x' in loader interleave is not an existing output\nOptions are: [BatchDataLoader-0, ]");
    // The old root had become an output of the failed build and went down with it. It was offered
    // as BatchDataLoader-0, after the loader's name, and not as "batch-0" after the step that made
    // it.
    EXPECT_EQ(rooted.root(), nullptr);
}

TEST_F(DatasetTest, BuildPipelinePhasesPreprocessAndVerbose)
{
    Dataset dataset;
    dataset.buildPipeline({numbered(2, "a", Phase::Training), numbered(3, "b", Phase::Inference)}, Phase::Inference);
    EXPECT_EQ(dataset.size(), std::optional<std::size_t>(3));
    // A fresh dataset is needed: the reader of the previous build would otherwise enter as an open
    // output, and the next build would end with 2 instead of 1.
    dataset = Dataset();
    dataset.buildPipeline({numbered(2, "a", Phase::Training), numbered(3, "b", Phase::Always)}, Phase::Inference);
    EXPECT_EQ(dataset.size(), std::optional<std::size_t>(3));
    dataset = Dataset();
    // A requested phase of 0 matches no step, not even one marked Always, so nothing is made and
    // no output is left.
    EXPECT_EQ(buildError(dataset, {numbered(3, "b", Phase::Always)}, static_cast<Phase>(0)),
              "Expected 1 output mapping after buildPipeline is finished, found: 0");

    // The preprocess loader runs for the requested phase, whatever its own "exec_phase" says.
    DataLoaderSpecs preprocess = spec("preprocess");
    preprocess.properties.setParam("exec_phase", std::string("train"));
    preprocess.properties.addSubProperties("operation_sequence")
        ->addSubProperties("DatasetCount")
        ->setParam("phase", std::string("validation"));
    // The operation is set to validation and the loader's own key to train. Building for
    // Validation processes both items, and building for Training processes none, so the
    // operation's phase is compared with the one passed to buildPipeline.
    for (const auto& [phase, count] : {std::pair{Phase::Validation, 2}, std::pair{Phase::Training, 0}})
    {
        g_processed = 0;
        Dataset processed;
        processed.buildPipeline({numbered(2), preprocess}, phase);
        drainSingles(*processed.root());
        EXPECT_EQ(g_processed, count) << static_cast<int>(phase);
    }

    Dataset verbose(true);
    DataLoaderSpecs quiet = numbered(2, "q");
    quiet.properties.setParam("verbose", false);
    // v gets the dataset's true and q keeps its own false, but the interleave above them is set to
    // true as well.
    verbose.buildPipeline({numbered(2, "v"), quiet, interleave({"v", "q"})}, Phase::Training);
    EXPECT_TRUE(verbose.root()->verbose());
    // A change of "verbose" goes down the tree, so look at the readers as built, each alone.
    Dataset keeps(true);
    keeps.buildPipeline({quiet}, Phase::Training);
    EXPECT_FALSE(keeps.root()->verbose());
    Dataset adds(true);
    adds.buildPipeline({numbered(1)}, Phase::Training);
    EXPECT_TRUE(adds.root()->verbose());
}

TEST_F(DatasetTest, SpecsAndProperties)
{
    std::vector<DataLoaderSpecs> specs;
    for (Phase phase : {Phase::Training, Phase::Validation, Phase::Inference, Phase::Always})
        specs.push_back(spec("batch", {"in", "other"}, "out", phase));
    // The first spec alone gets a value and a nested block, so the round trip also covers what
    // lies beyond name, phase, inputs and output.
    specs.front().properties.setParam("batch_size", 4);
    specs.front().properties.addSubProperties("block")->setParam("x", 1);
    const auto blocks = dataLoaderSpecsToPropertyList(specs);
    ASSERT_EQ(blocks.size(), 4u);
    // These pointers borrow from blocks, which has to outlive the conversion back.
    std::vector<Properties*> pointers;
    for (const auto& block : blocks)
        pointers.push_back(block.get());
    const std::vector<DataLoaderSpecs> back = propertyListToDataLoaderSpecs(pointers);
    ASSERT_EQ(back.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(back[i].name, "batch");
        EXPECT_EQ(back[i].phase, specs[i].phase);
        EXPECT_EQ(back[i].inputs, specs[i].inputs);
        EXPECT_EQ(back[i].output, "out");
    }
    EXPECT_EQ(back[0].properties.paramOr("batch_size", 0), 4);
    EXPECT_NE(back[0].properties.subProperties("block"), nullptr);

    // A named block is one spec whose keys are not read; inside an unnamed parent they are.
    Properties named("batch");
    named.setParam("phase", std::string("train"));
    named.setParam("output", std::string("o"));
    const auto single = propertyToDataLoaderSpecs(named);
    ASSERT_EQ(single.size(), 1u);
    // The block says "train" and "o", yet the spec has the defaults Always and an empty output.
    // The same block inside a parent gives Training and "o" below.
    EXPECT_EQ(single[0].phase, Phase::Always);
    EXPECT_EQ(single[0].output, "");
    Properties parent;
    parent.addSubProperties(named);
    const auto listed = propertyToDataLoaderSpecs(parent);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].phase, Phase::Training);
    EXPECT_EQ(listed[0].output, "o");
    Properties bad;
    // "sometimes" is not the name of a phase, so the conversion throws instead of falling back to
    // a default.
    bad.addSubProperties("batch")->setParam("phase", std::string("sometimes"));
    EXPECT_THROW(propertyToDataLoaderSpecs(bad), ParamException);
    // A key of the list given one value is no step, and is refused naming it rather than left out.
    Properties withValue;
    withValue.addSubProperties(named);
    withValue.setParam("batch_size", 2);
    EXPECT_THROW(propertyToDataLoaderSpecs(withValue), ParamException);
    // So in the list of a step: the operations of a preprocess step, the samplers of a sample step.
    for (const auto& [step, list] :
         std::vector<std::pair<std::string, std::string>>{{"preprocess", "operation_sequence"},
                                                          {"sample", "sampler_set"}})
    {
        SCOPED_TRACE(step);
        DataLoaderSpecs withSteps = spec(step);
        Properties* steps = withSteps.properties.addSubProperties(list);
        // A proper entry stands next to the faulty one, so the refusal concerns NotAStep and not
        // an empty list.
        steps->addSubProperties("DatasetCount");
        steps->setParam("NotAStep", 3);
        Dataset dataset(false);
        // Looks for a part of the message, as the build puts its own text with the step in front
        // of the reason.
        EXPECT_NE(buildError(dataset, {numbered(2), withSteps}).find("'NotAStep' is given one value where a list of"),
                  std::string::npos);
    }
}

TEST_F(DatasetTest, YamlListBuildsTheSameTreeAsCode)
{
    const std::string yaml = "- numbered:\n"
                             "    count: 2\n"
                             "- numbered:\n"
                             "    count: 3\n"
                             "- interleave:\n"
                             "    phase: train\n"
                             "    mode: Alternate\n"
                             "    reset: Largest\n"
                             "- batch:\n"
                             "    batch_size: 2\n";
    auto tree = PropertiesYAML::createFromString(yaml);
    ASSERT_NE(tree, nullptr);
    Dataset fromYaml;
    // No step names its inputs, so each takes what is open: the interleave both readers, the batch
    // the interleave. The steps without a phase are built for Training as well.
    fromYaml.buildPipeline(propertyToDataLoaderSpecs(*tree), Phase::Training);

    Dataset fromCode;
    fromCode.buildPipeline({numbered(2), numbered(3), interleave({}, Phase::Training), batchOf(2)}, Phase::Training);

    std::ostringstream a;
    std::ostringstream b;
    debugMermaidOutput(*fromYaml.root(), a);
    debugMermaidOutput(*fromCode.root(), b);
    // Equal dumps prove equal names and shape only; draining both trees compares what they
    // deliver.
    EXPECT_EQ(a.str(), b.str());
    EXPECT_EQ(drain(*fromYaml.root()), drain(*fromCode.root()));
    // The line above has already run this tree to its end, and nothing has reset it since.
    EXPECT_EQ(drain(*fromCode.root()).size(), 0u);
}

TEST_F(DatasetTest, APipelineHoldsTheFoldersOfItsCachesBeforeItMakesAnyStep)
{
    // The eager cache below would fill its folder as it is made: a folder above it that two steps name, or that
    // another run holds, refuses the pipeline first.
    const Ravelith::ML::Testing::RegisteredIo io;
    // Outlives the datasets declared after it, so their caches let go of the folders before these
    // are removed.
    Filesystem::TemporaryDirectory dir;
    const std::string below = (dir.path() / "below").string(), above = (dir.path() / "above").string();
    // With lazy false the cache fills its folder while it is being made, which is what makes the
    // moment of the folder check visible.
    const auto cache = [](const std::string& location, bool lazy) {
        DataLoaderSpecs specs = spec("disk_cache");
        specs.properties.setParam("location", location);
        specs.properties.setParam("lazy", lazy);
        return specs;
    };
    Dataset twice;
    // The eager cache is step 2 and the clash arises between steps 3 and 4. If folders were
    // checked step by step, "below" would already hold files when the build fails.
    EXPECT_EQ(buildError(twice, {numbered(3), cache(below, false), cache(above, true), cache(above, true)}),
              "The cache folder '" + above +
                  "' is used by another disk_cache of this run: give each disk_cache a folder of its own");
    EXPECT_TRUE(Filesystem::Directory(below).scan().empty());
    EXPECT_EQ(twice.root(), nullptr);
    // The folder has to exist before it can be held from elsewhere.
    Filesystem::createDirectories(above);
    {
        // Held until the end of this block. If it lasted longer, the last build of the test would
        // be refused too.
        TestSupport::FolderHeldElsewhere elsewhere(above);
        // Without a real hold the refusal expected below would prove nothing, so the test stops
        // here.
        ASSERT_TRUE(elsewhere.held());
        Dataset held;
        EXPECT_NE(buildError(held, {numbered(3), cache(below, false), cache(above, true)})
                      .find("The cache folder '" + above + "' is held by another live run"),
                  std::string::npos);
        EXPECT_TRUE(Filesystem::Directory(below).scan().empty());
    }
    // The holds of the build are the loaders' own afterwards: the folders stay held while the pipeline lives.
    Dataset built;
    built.buildPipeline({numbered(3), cache(below, false), cache(above, true)}, Phase::Training);
    // Three items were read and stored during the build, before anyone called next.
    EXPECT_EQ(Filesystem::Directory(below).scan().size(), 3u);
    // Asked while built is still alive. The outcome tells a hold by this run from one by another,
    // so it shows that the loaders kept what the build had taken, for the lazy cache as well as
    // the eager one.
    for (const std::string& folder : {below, above})
        EXPECT_EQ(Filesystem::HeldFolder::hold(Filesystem::Path(folder), false, "a test").outcome(),
                  Filesystem::HeldFolder::Outcome::HeldByThisRun)
            << folder;
}
