/*
 * Checks how SampleDataLoader gives each input item to one sampler, drawn by weight, and what it
 * does with seeds, errors, threads and configuration keys. ImageItemsReader feeds it numbered
 * items whose pixels hold their own index, so cutOf can read from the delivered "image" which
 * sampler ran (by width) and where it cut (by first pixel). ProbeSampler cuts a fixed box instead
 * and notes each visit in the global g_visits, which the SampleTest fixture empties before each
 * test. The same fixture registers the operations, readers and loaders that the property blocks
 * name, so it has to be constructed before a loader is built from properties. Most tests build the
 * loader through fromFactory and drain it with cuts; the last ones go through Dataset.
 */
#include "NumberedReader.h"
#include "ml/data/TestImages.h"

#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>
#include <RavelithML/loaders/Dataset.h>
#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/loaders/SampleDataLoader.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/random/RandomChoiceOperation.h>
#include <RavelithML/patches/CenterROISampler.h>
#include <RavelithML/patches/ImageROISampler.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <thread>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

/// Every item the probe sampler was given: its index and the thread it ran on.
struct Visit
{
    // -1 when the item carried no index.
    int index;
    std::thread::id thread;
};
// Global because a sampler made by the factory leaves the test no pointer to ask. It is filled
// without a lock, which relies on the samplers running one at a time.
std::vector<Visit> g_visits;

/// Cuts the top-left 2×2 box and records every item ("SlProbeSampler"). Images of width 5 make it fail with its
/// own error, of width 6 with an error that is no operation error.
class ProbeSampler : public ImageROISampler
{
public:
    ProbeSampler() : ImageROISampler("SlProbeSampler", PaddingMode::Clamp) {}

    // The visit is recorded before the base class does the cutting, so an item whose region
    // computation throws still counts as visited.
    void process(DataItem& item) override
    {
        const std::vector<int> found = indices(item);
        g_visits.push_back({found.empty() ? -1 : found.front(), std::this_thread::get_id()});
        ImageROISampler::process(item);
    }

    // Looks at the first image only and dereferences it unchecked, so the set must be non-null and
    // hold at least one image.
    std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override
    {
        const int width = images->get(0)->descriptor().width();
        // An operation error: the loader reports it as a DataLoaderException with its own prefix
        // before this text.
        if (width == 5)
            throw ImageSamplersException("no region in an image 5 wide");
        // This type is not wrapped; the caller of next() gets it unchanged.
        if (width == 6)
            throw std::logic_error("not an operation error");
        // The offset is zero and pixel 0 holds 0, so a successful probe shows up as Cut{2, 2, 0}.
        return RegionOfInterest{Eigen::Vector3i::Zero(), Eigen::Vector3i(2, 2, 1)};
    }
};

/// Yields one item per width: item k (from 1) is numberedItem(k) with an "image" of that width, 8 high, whose
/// pixel i holds i. Records every seed it is given.
class ImageItemsReader : public DataReader
{
public:
    // The seeds vector stays the caller's and must outlive the reader; with nullptr nothing is
    // recorded.
    explicit ImageItemsReader(std::vector<int> widths, std::vector<uint32_t>* seeds = nullptr)
        : DataReader("ImageItemsReader", false)
        , m_widths(std::move(widths))
        , m_seeds(seeds)
    {
    }

    // The position has moved on by the time a sampler sees the item, so an item lost to a failing
    // sampler is not delivered again; the next call builds the one after it.
    std::optional<DataItem> next() override
    {
        if (m_position >= m_widths.size())
            return std::nullopt;
        DataItem item = numberedItem(static_cast<int>(m_position) + 1);
        item.set("image", TestImages::set(1, m_widths[m_position], 8));
        ++m_position;
        return item;
    }
    // Counts the whole pass, not what is left of it.
    std::optional<std::size_t> size() const override { return m_widths.size(); }
    // Rewinds the position only. Seeds already recorded stay, so a test can compare the full list
    // across passes.
    void reset() override { m_position = 0; }
    void setRandomSeed(uint32_t seed) override
    {
        if (m_seeds)
            m_seeds->push_back(seed);
        DataReader::setRandomSeed(seed);
    }

private:
    std::vector<int> m_widths;
    std::size_t m_position = 0;
    // Not owned; may be null.
    std::vector<uint32_t>* m_seeds;
};

std::unique_ptr<ImageItemsReader> reader(int count, int width = 8, std::vector<uint32_t>* seeds = nullptr)
{
    // Parentheses select the count-and-value constructor: reader(3) holds the widths {8, 8, 8}.
    return std::make_unique<ImageItemsReader>(std::vector<int>(static_cast<std::size_t>(count), width), seeds);
}

/// What the sampler cut out of an item's "image": its width, height and first pixel (which tells the offset).
struct Cut
{
    // The -1 defaults mark an item without a usable image. No real cut can equal them, since sizes
    // are positive and the pixels hold indices from 0.
    int width = -1;
    int height = -1;
    double first = -1;
    // Memberwise equality lets whole runs be compared as vectors of cuts.
    bool operator==(const Cut&) const = default;
};

// The first pixel encodes the offset as x + image width · y: in an 8 wide image a box starting at
// (3, 2) gives 3 + 8 · 2 = 19.
Cut cutOf(const DataItem& item)
{
    // A null or differently typed element leaves a null pointer here, which ends in the default
    // Cut rather than a crash.
    const auto* element = dynamic_cast<const SISBasedElement*>(item.get("image"));
    if (!element || !element->sis() || element->sis()->size() == 0)
        return {};
    const auto image = element->sis()->get(0);
    return {image->descriptor().width(), image->descriptor().height(), image->mem()->valueAsDouble(0)};
}

// Drains the loader from where it stands, so a second call without reset() or reinit() finds only
// what is left. An exception from next() passes through and the cuts gathered so far are lost.
std::vector<Cut> cuts(DataLoader& loader)
{
    std::vector<Cut> result;
    while (std::optional<DataItem> item = loader.next())
        result.push_back(cutOf(*item));
    return result;
}

/// A "sampler_set" of samplers of the kind, one per box size (n × n × 1).
Properties samplerSet(const std::string& kind, const std::vector<int>& sizes)
{
    // Sizes {2, 3} give two blocks of the same kind name under "sampler_set", with "roi_size" (2,
    // 2, 1) and (3, 3, 1). A repeated name adds a sampler instead of replacing the earlier one,
    // and the order of the sizes is the order of the samplers and of their weights.
    Properties properties;
    Properties* set = properties.addSubProperties("sampler_set");
    for (int n : sizes)
        set->addSubProperties(kind)->setParam("roi_size", Eigen::Vector3i(n, n, 1));
    return properties;
}

// Uses the constructor that takes a list of inputs and a property block, so errors of the
// configuration surface from this call.
std::unique_ptr<SampleDataLoader> fromFactory(const Properties& properties, std::unique_ptr<DataLoader> input)
{
    return std::make_unique<SampleDataLoader>(loadersOf(std::move(input)), properties);
}

// The registries outlive a single test, so the work sits in the initialiser of a static local and
// runs at the first call only.
void registerOnce()
{
    static const bool registered = [] {
        auto* operations = getCppOperationFactory();
        // One type stands for its whole family: if it is already there, registering the family
        // again is skipped.
        if (!operations->hasType("CenterROISampler"))
            registerOperationFamily();
        // Under this name the probe can be given in a "sampler_set" block or as Operation::Specs,
        // like the library's samplers.
        operations->registerType<ProbeSampler>("SlProbeSampler", [](std::optional<const Properties> p) {
            return makeUniqueOperation<ProbeSampler>(std::move(p));
        });
        // The same check for the readers, which the pipeline test needs for its "filesystem" step.
        if (!Singleton<ReaderFactory>::instance().hasType("filesystem"))
            registerReaderFamily();
        registerLoadersOnce();
        return true;
    }();
    (void)registered;
}

class SampleTest : public ::testing::Test
{
protected:
    SampleTest()
    {
        // Comes first, since the test bodies look types up by name.
        registerOnce();
        // Visits of an earlier test would otherwise shift the counts and indices checked here.
        g_visits.clear();
    }
    // Tests count Info timings as well as warnings and errors, so the log level has to let the low
    // ones through.
    LogLevelGuard level{0};
    // Collects messages from the start of the test; a test that counts only a later part calls
    // clear() before it.
    Log::CaptureSink log;
};

} // namespace

TEST_F(SampleTest, ConfigurationErrors)
{
    // The valid block, kept for the wrong input counts below and for the loader at the end that
    // must succeed.
    const Properties good = samplerSet("CenterROISampler", {2, 3});
    Properties misnamed;
    // The block has to be called "sampler_set"; the message speaks of 'sampler' all the same.
    misnamed.addSubProperties("sampler")->addSubProperties("CenterROISampler");
    Properties unknown = samplerSet("NoSuchSampler", {2});
    Properties tooFewWeights = samplerSet("CenterROISampler", {2, 3, 4});
    // Two weights for three samplers.
    tooFewWeights.setParam("operation_weights", std::vector<float>{1.f, 1.f});
    Properties allZero = samplerSet("CenterROISampler", {2, 3});
    // The count fits, but with no weight above zero there is nothing to draw.
    allZero.setParam("operation_weights", std::vector<float>{0.f, 0.f});
    const std::vector<std::pair<const Properties*, std::string>> cases = {
        {&misnamed, "Invalid or missing 'sampler' sub property."},
        {&unknown, "Invalid configuration for the 'sampler'."},
        {&tooFewWeights, "Invalid configuration for the 'sampler'."},
        {&allZero, "Invalid configuration for the 'sampler'."},
    };
    // Each case gets a fresh reader because the loader takes ownership of its input.
    for (const auto& [properties, message] : cases)
        EXPECT_EQ(errorOf<DataLoaderException>([&] { fromFactory(*properties, reader(2)); }), message);
    // The factory form needs exactly one input.
    EXPECT_EQ(errorOf<DataLoaderException>([&] { SampleDataLoader loader({}, good); }), "No source dataloader set");
    EXPECT_EQ(errorOf<DataLoaderException>([&] { SampleDataLoader loader(loadersOf(reader(1), reader(1)), good); }),
              "Expected single dataloader in source, found multiple");

    auto center = std::make_shared<CenterROISampler>();
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  SampleDataLoader loader(nullptr, {center}, std::nullopt, -1, false);
              }),
              "Loader must not be nullptr.");
    // errorOf gives "no exception" when nothing was thrown, so this asks for some
    // OperationException and leaves its text open.
    EXPECT_NE(errorOf<OperationException>([&] {
                  SampleDataLoader loader(reader(1), {center}, std::vector<float>{1.f, 2.f}, -1, false);
              }),
              "no exception");
    // With specs the choice's own OperationException reaches the caller, while the property form
    // above turns an unknown sampler into a DataLoaderException.
    EXPECT_EQ(errorOf<OperationException>([&] {
                  SampleDataLoader loader(reader(1), std::vector<Operation::Specs>{{"NoSuchSampler"}}, -1, false);
              }),
              "[ML.RandomChoiceOperation] Could not create operation NoSuchSampler");
    // A missing sampler is refused at once, not when it is first drawn.
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  SampleDataLoader loader(reader(1), {center, nullptr}, std::nullopt, -1, false);
              }),
              "Invalid samplers set");

    // One item comes out per item in, so the size is the input's.
    auto loader = fromFactory(good, reader(4));
    EXPECT_EQ(loader->name(), "SampleDataLoader");
    EXPECT_EQ(loader->size(), std::optional<std::size_t>(4));
    EXPECT_EQ(loader->mapLoader().numParallelCalls(), 1);
    EXPECT_EQ(loader->samplerChoice().operationNames(),
              (std::vector<std::string>{"CenterROISampler", "CenterROISampler"}));
}

TEST_F(SampleTest, SamplersAreDrawnByTheirWeights)
{
    // Three samplers told apart by the size they cut; without weights each is drawn a third of the time.
    const int items = 3000;
    Properties properties = samplerSet("CenterROISampler", {2, 3, 4});
    // A fixed seed makes the counts below the same in each run.
    properties.setParam("seed", 11);
    auto loader = fromFactory(properties, reader(items));
    std::map<int, int> drawn;
    for (const Cut& cut : cuts(*loader))
        ++drawn[cut.width];
    ASSERT_EQ(drawn.size(), 3u);
    for (const auto& [width, count] : drawn)
    {
        // 1000 draws are expected per sampler, with a standard deviation of about 26 (the root of
        // 3000 · 1/3 · 2/3), so the band of 100 either way is nearly four deviations wide.
        EXPECT_GE(count, 900) << width;
        EXPECT_LE(count, 1100) << width;
    }

    // A weight of 0 rules a sampler out altogether: not one of the 50 cuts may be 3 or 4 wide.
    properties.setParam("operation_weights", std::vector<float>{1.f, 0.f, 0.f});
    auto first = fromFactory(properties, reader(50));
    for (const Cut& cut : cuts(*first))
        EXPECT_EQ(cut.width, 2);
}

TEST_F(SampleTest, ASeedRepeatsChoicesAndRegions)
{
    // Random boxes of three sizes in 8 × 8 images: the width tells the sampler, the first pixel the offset.
    auto run = [](const std::string& key, std::vector<uint32_t>* seeds = nullptr) {
        Properties properties = samplerSet("RandomROISampler", {2, 3, 4});
        if (!key.empty())
            properties.setParam(key, 5);
        auto loader = fromFactory(properties, reader(40, 8, seeds));
        return cuts(*loader);
    };
    // Passed to the first run only, to see what the reader is given while the loader is built and
    // drained.
    std::vector<uint32_t> seeds;
    const std::vector<Cut> seeded = run("seed", &seeds);
    EXPECT_EQ(seeds, std::vector<uint32_t>{5}) << "the seed reaches the input tree once";
    EXPECT_EQ(run("seed"), seeded);
    std::map<int, int> widths;
    std::map<double, int> offsets;
    for (const Cut& cut : seeded)
    {
        ++widths[cut.width];
        ++offsets[cut.first];
    }
    EXPECT_EQ(widths.size(), 3u);
    // If each sampler cut at one fixed place, three sizes could give at most three different first
    // pixels.
    EXPECT_GT(offsets.size(), 5u) << "the regions do move";

    log.clear();
    // The older key must lead to the same cuts as "seed", not merely be accepted.
    EXPECT_EQ(run("sampler_selection_seed"), seeded);
    EXPECT_EQ(log.count("Using deprecated parameter 'sampler_selection_seed'. Please use: 'seed' instead.",
                        Log::Warning),
              1u);

    // Without a seed this loader seeds nothing.
    std::vector<uint32_t> none;
    auto unseeded = fromFactory(samplerSet("RandomROISampler", {2, 3}), reader(3, 8, &none));
    EXPECT_EQ(unseeded->seed(), -1);
    EXPECT_FALSE(unseeded->samplerChoice().seed());
    for (const auto& sampler : unseeded->samplerChoice().operations())
        EXPECT_FALSE(sampler->seed());
    // Draining comes before the check, so seeding at the first draw would show up as well as
    // seeding at construction.
    cuts(*unseeded);
    EXPECT_TRUE(none.empty());

    // A negative seed set later does nothing; one of 0 or more seeds everything again.
    unseeded->setSeed(-3);
    EXPECT_TRUE(none.empty());
    // 0 is a real seed; only negative values mean none.
    unseeded->setSeed(0);
    EXPECT_EQ(none, std::vector<uint32_t>{0});
    EXPECT_EQ(unseeded->samplerChoice().seed(), std::optional<uint32_t>(0));
}

TEST_F(SampleTest, ASamplersOwnSeedThatTheLoadersSeedReplacesIsNamedWhereItIsGiven)
{
    // Two random samplers, the first with a seed of its own block: where the loader has a seed, that one seeds every
    // sampler before the sampler's own acts, and the choice names it as it names the keys of its steps that take no
    // effect; without one, the sampler's own seed acts, unnamed.
    const std::string named = "Parameter 'seed' of step 1 (RandomROISampler) was specified but not used during the "
                              "configuration of the operation (the sample loader seeds every sampler with its own "
                              "'seed': 3).";
    // Builds and drains a loader of two random samplers. loaderKey says under which key the loader
    // gets seed 3, samplerSeed is written into the first sampler's block only, and strict turns
    // the warning into an exception.
    const auto run = [](const std::string& loaderKey, std::optional<int> samplerSeed, bool strict = false) {
        Properties properties = samplerSet("RandomROISampler", {2, 3});
        if (!loaderKey.empty())
            properties.setParam(loaderKey, 3);
        if (samplerSeed)
            properties.subProperties("sampler_set")->subProperties().front()->setParam("seed", *samplerSeed);
        if (strict)
            properties.setParam("error_on_unexpected_behaviour", true);
        return cuts(*fromFactory(properties, reader(20)));
    };
    for (const char* key : {"seed", "sampler_selection_seed"})
    {
        SCOPED_TRACE(key);
        // The baseline: the loader's seed alone. Runs whose sampler seed is replaced must match it
        // cut for cut.
        const std::vector<Cut> alone = run(key, std::nullopt);
        log.clear();
        EXPECT_EQ(run(key, 9), alone);
        EXPECT_EQ(run(key, 10), alone);
        // One warning for each of the two runs, with 9 and with 10.
        EXPECT_EQ(log.count(named, Log::Warning, "ML.RandomChoiceOperation"), 2u);
        EXPECT_EQ(log.count("was already seeded"), 0u) << "named once, where it is given";
        // The seed of the loader given again is no seed replaced.
        log.clear();
        EXPECT_EQ(run(key, 3), alone);
        EXPECT_EQ(log.count("Parameter 'seed' of step"), 0u);
    }
    {
        // Under its name and its older name, the seed is the older name's (3), which replaces the sampler's own; the
        // name's (7) seeds nothing.
        const std::vector<Cut> alone = run("seed", std::nullopt);
        Properties properties = samplerSet("RandomROISampler", {2, 3});
        properties.setParam("seed", 7);
        properties.setParam("sampler_selection_seed", 3);
        properties.subProperties("sampler_set")->subProperties().front()->setParam("seed", 9);
        log.clear();
        EXPECT_EQ(cuts(*fromFactory(properties, reader(20))), alone);
        EXPECT_EQ(log.count(named, Log::Warning, "ML.RandomChoiceOperation"), 1u);
        EXPECT_EQ(log.count("'seed': 7"), 0u);
        EXPECT_EQ(log.count("was already seeded"), 0u);
    }
    {
        log.clear();
        // The cuts can differ only if the sampler's own seed is in effect.
        EXPECT_NE(run({}, 9), run({}, 10)) << "without a seed of the loader, the sampler's own acts";
        EXPECT_EQ(log.count("Parameter 'seed' of step"), 0u);
        EXPECT_EQ(log.count("was already seeded"), 0u);
    }
    // Strict, the choice refuses it; it refuses nothing else here.
    EXPECT_EQ(errorOf<OperationException>([&] { run("seed", 9, true); }), "[ML.RandomChoiceOperation] " + named);
    // 3 equals the loader's seed, so even strict mode has nothing to refuse.
    EXPECT_EQ(errorOf<OperationException>([&] { run("seed", 3, true); }), "no exception");
    {
        // So does the sampler where it is strict itself.
        Properties properties = samplerSet("RandomROISampler", {2});
        properties.setParam("seed", 3);
        Properties* sampler = properties.subProperties("sampler_set")->subProperties().front();
        sampler->setParam("seed", 9);
        sampler->setParam("error_on_unexpected_behaviour", true);
        // The text is the same, but the prefix shows that here the sampler throws, not the choice.
        EXPECT_EQ(errorOf<OperationException>([&] { fromFactory(properties, reader(1)); }),
                  "[ML.RandomROISampler] " + named);
    }
    {
        // A seed from outside names a sampler that still holds its own seed, once, and no sampler that this loader
        // seeded itself.
        Properties properties = samplerSet("RandomROISampler", {2, 3});
        properties.subProperties("sampler_set")->subProperties().front()->setParam("seed", 9);
        auto unseeded = fromFactory(properties, reader(1));
        log.clear();
        unseeded->setRandomSeed(5);
        // By now the sampler holds 5 from the call before, not its own 9, so this call adds no
        // second warning.
        unseeded->setRandomSeed(6);
        EXPECT_EQ(log.count("seedRandomEngine: RandomROISampler was already seeded with a different value - "
                            "overriding!",
                            Log::Warning, "ML.RandomChoiceOperation"),
                  1u);
        // The sampler's block still says 9, but the loader's 3 has replaced it during
        // construction.
        properties.setParam("seed", 3);
        auto seeded = fromFactory(properties, reader(1));
        log.clear();
        seeded->setRandomSeed(5);
        EXPECT_EQ(log.count("was already seeded"), 0u);
        // The outside seed does arrive; it is only the warning that is left out.
        for (const auto& sampler : seeded->samplerChoice().operations())
            EXPECT_EQ(sampler->seed(), std::optional<uint32_t>(5));
    }
}

TEST_F(SampleTest, ParallelCallsChangeNothing)
{
    Properties properties;
    properties.addSubProperties("sampler_set")->addSubProperties("SlProbeSampler");
    // Asks for 8 parallel calls; the loader still runs its map step with 1.
    properties.setParam("num_parallel_calls", 8);
    auto loader = fromFactory(properties, reader(5));
    EXPECT_EQ(loader->mapLoader().numParallelCalls(), 1);
    EXPECT_EQ(loader->next().has_value(), true);
    // Nothing is fetched ahead: a single next() must not have touched item 2.
    ASSERT_EQ(g_visits.size(), 1u) << "one item pulled, one item sampled";
    // The first of the five items is already gone.
    EXPECT_EQ(cuts(*loader).size(), 4u);
    ASSERT_EQ(g_visits.size(), 5u);
    for (std::size_t i = 0; i < g_visits.size(); ++i)
    {
        // Visits follow the input order, and each ran on the thread that called next().
        EXPECT_EQ(g_visits[i].index, static_cast<int>(i) + 1);
        EXPECT_EQ(g_visits[i].thread, std::this_thread::get_id());
    }
    EXPECT_FALSE(loader->next());
    EXPECT_EQ(g_visits.size(), 5u) << "no sampler runs at the end of the input";

    // The step of a pipeline that gives the key names it, as it names its other keys without effect.
    Dataset dataset(reader(2), false);
    DataLoaderSpecs step;
    step.name = "sample";
    step.properties = properties;
    // The loader built above from the same properties may have logged too; only the pipeline's
    // messages count from here.
    log.clear();
    dataset.buildPipeline({step}, Phase::Training);
    EXPECT_EQ(log.count("Parameter 'num_parallel_calls' of step 1 (sample) was specified but not used during the "
                        "configuration of the pipeline (the samplers run one item at a time, on the thread that asks "
                        "for it).",
                        Log::Warning),
              1u);
    // Counts this kind of message whatever its key, so the sampler choice must not name the key a
    // second time.
    EXPECT_EQ(log.count("was specified but not used"), 1u);
}

TEST_F(SampleTest, TheSamplerChoiceNamesOnlyTheKeysThatNothingReads)
{
    // The keys of the loader and of its pipeline step are read, "operation_weights" by the choice; a misspelt key
    // is named once.
    Properties properties = samplerSet("CenterROISampler", {2});
    properties.setParam("name", "sampled");
    properties.setParam("verbose", false);
    properties.setParam("inputs", std::vector<std::string>{"list"});
    properties.setParam("output", "out");
    properties.setParam("phase", "Training");
    properties.setParam("seed", 3);
    properties.setParam("operation_weights", std::vector<float>{1.f});
    // The misspelt one: "operation_weight" without the final s.
    properties.setParam("operation_weight", 2);
    auto loader = fromFactory(properties, reader(1));
    EXPECT_EQ(loader->name(), "sampled");
    // This total together with the next check leaves no room for a warning about one of the valid
    // keys.
    EXPECT_EQ(log.count("was specified but not used", Log::Warning), 1u);
    EXPECT_EQ(log.count("Parameter 'operation_weight' was specified but not used", Log::Warning), 1u);
}

TEST_F(SampleTest, ReinitRepeatsThePassAndSeedingReachesTheInputs)
{
    Properties properties = samplerSet("RandomROISampler", {2, 3, 4});
    properties.setParam("seed", 5);
    auto loader = fromFactory(properties, reader(30));
    const std::vector<Cut> first = cuts(*loader);
    // reinit() starts the random sequence over as well as the input, whereas reset() below rewinds
    // the input and lets the samplers draw on.
    loader->reinit();
    EXPECT_EQ(cuts(*loader), first);
    loader->reset();
    EXPECT_NE(cuts(*loader), first) << "a plain reset goes on drawing";

    // Configured again with the same seed, the new samplers start from it as well.
    auto again = fromFactory(properties, reader(30));
    // Configuring replaces the samplers, so the seed has to be applied to the new ones too, both
    // for this pass and after a reinit().
    again->configure(&properties);
    EXPECT_EQ(cuts(*again), first);
    again->reinit();
    EXPECT_EQ(cuts(*again), first);

    // setRandomSeed reaches the samplers and the reader, and leaves "seed" alone.
    std::vector<uint32_t> seeds;
    SampleDataLoader direct(reader(30, 8, &seeds), std::vector<Operation::Specs>{{"RandomROISampler"}}, -1, false);
    // Seeds from outside without changing the loader's own setting, which stays at -1.
    direct.setRandomSeed(9);
    EXPECT_EQ(seeds, std::vector<uint32_t>{9});
    EXPECT_EQ(direct.seed(), -1);
    EXPECT_EQ(direct.samplerChoice().operations().front()->seed(), std::optional<uint32_t>(9));
}

TEST_F(SampleTest, AFailedSamplerLosesItsItemAndTheNextFlows)
{
    // Item 2 is 5 wide (a sampler error), item 4 is 6 wide (another error).
    auto probe = std::make_shared<ProbeSampler>();
    SampleDataLoader loader(std::make_unique<ImageItemsReader>(std::vector<int>{8, 5, 8, 6, 8}), {probe}, std::nullopt,
                            -1, false);
    EXPECT_EQ(indices(*loader.next()), std::vector<int>{1});
    const std::string sampler = "no region in an image 5 wide";
    // The operation error is wrapped and also logged, once, under the loader's name.
    EXPECT_EQ(errorOf<DataLoaderException>([&] { loader.next(); }), "SampleDataLoader execution failed: " + sampler);
    EXPECT_EQ(log.count(sampler, Log::Error, "SampleDataLoader"), 1u);
    // Item 2 is lost, not retried: the reader had moved past it when its sampler failed.
    EXPECT_EQ(indices(*loader.next()), std::vector<int>{3});
    EXPECT_EQ(errorOf<std::logic_error>([&] { loader.next(); }), "not an operation error");
    // This call consumes item 5 and drops it, which is why the next one finds the end.
    EXPECT_EQ(errorOf<DataLoaderException>([&] { loader.next(); }), "no exception") << "item 5 flows";
    EXPECT_FALSE(loader.next());
}

TEST_F(SampleTest, OpenGlAndVerboseTimings)
{
    // The record is static and may hold calls of earlier tests.
    GL::ContextManager::clearRecordedCalls();
    SampleDataLoader loader(reader(3), {std::make_shared<ProbeSampler>()}, std::nullopt, -1, true);
    EXPECT_EQ(cuts(loader), (std::vector<Cut>{{2, 2, 0}, {2, 2, 0}, {2, 2, 0}}));
    EXPECT_EQ(GL::ContextManager::countRecorded("runWithOpenGL"), 3u) << "once per item, not at the end of data";
    EXPECT_EQ(log.count("Internal mapped function executed in ", Log::Info, "ML.SampleDataLoader"), 3u);
    // Three items plus the last call, which finds the end of the input; the mapped function above
    // runs for the items only.
    EXPECT_EQ(log.count("next() executed (see timing from underlying MapDataLoader)", Log::Info, "ML.SampleDataLoader"),
              4u);

    log.clear();
    SampleDataLoader quiet(reader(2), {std::make_shared<ProbeSampler>()}, std::nullopt, -1, false);
    cuts(quiet);
    // With verbose off neither timing line appears.
    EXPECT_EQ(log.count("executed", -1, "ML.SampleDataLoader"), 0u);
}

TEST_F(SampleTest, DatasetSampleSteps)
{
    Dataset dataset(reader(4), false);
    DataLoader* root = dataset.root();
    // Spelling out the vector types picks the overload: first the one for specs, then the one for
    // sampler objects.
    dataset.sample(std::vector<Operation::Specs>{}, 3);
    dataset.sample(std::vector<std::shared_ptr<ImageROISampler>>{}, std::nullopt, 3);
    EXPECT_EQ(dataset.root(), root) << "an empty list adds nothing";

    std::vector<uint32_t> seeds;
    Dataset single(reader(2, 8, &seeds), false);
    // Given a sampler alone, the step seeds with 0, and that seed reaches the reader when the step
    // is added.
    single.sample(std::make_shared<ProbeSampler>());
    const auto* one = dynamic_cast<const SampleDataLoader*>(single.root());
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->seed(), 0);
    EXPECT_EQ(seeds, std::vector<uint32_t>{0});
    EXPECT_EQ(one->samplerChoice().p_operationWeights.value(), std::vector<float>{1.f});

    auto center = std::make_shared<CenterROISampler>();
    Dataset weighted(reader(2), true);
    // Here -1 turns seeding off and the weights go to the choice as they are.
    weighted.sample({center, std::make_shared<ProbeSampler>()}, std::vector<float>{0.25f, 0.75f}, -1);
    const auto* two = dynamic_cast<const SampleDataLoader*>(weighted.root());
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->samplerChoice().p_operationWeights.value(), (std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(two->samplerChoice().operations().front().get(), center.get()) << "samplers are shared";
    EXPECT_TRUE(two->verbose());

    Dataset named(reader(3), false);
    // The name is looked up in the operation factory, so this relies on registerOnce.
    named.sample(std::vector<Operation::Specs>{{"SlProbeSampler"}}, -1);
    std::size_t delivered = 0;
    while (std::optional<DataItem> item = named.next())
    {
        EXPECT_EQ(cutOf(*item), (Cut{2, 2, 0}));
        ++delivered;
    }
    EXPECT_EQ(delivered, 3u);
}

TEST_F(SampleTest, BuildPipelineSamplesImageFiles)
{
    // MetaImage files of 9 × 7 on disk, read by the file reader and cut to 4 × 3 in the centre.
    Filesystem::TemporaryDirectory folder;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i)
    {
        files.push_back((folder.path() / ("image" + std::to_string(i) + ".mhd")).string());
        // The pixels hold their index, as in ImageItemsReader, so the offset can still be read
        // after the trip through the file.
        ASSERT_TRUE(MetaImageIoAlgorithm::save(*TestImages::set(1, 9, 7), files.back(), false));
    }
    DataLoaderSpecs read;
    read.name = "filesystem";
    Properties* source = read.properties.addSubProperties("sources")->addSubProperties("source");
    source->setParam("files", files);
    // Puts the loaded image under "image", the field that cutOf reads.
    source->addSubProperties("mapping")->setParam("0", std::string("image"));
    DataLoaderSpecs sample;
    sample.name = "sample";
    sample.properties.addSubProperties("sampler_set")
        ->addSubProperties("CenterROISampler")
        ->setParam("roi_size", Eigen::Vector3i(4, 3, 1));

    // Starts without a reader; the pipeline's first step supplies the source and the second wraps
    // it, which makes the sample loader the root.
    Dataset dataset(false);
    dataset.buildPipeline({read, sample}, Phase::Training);
    ASSERT_NE(dynamic_cast<SampleDataLoader*>(dataset.root()), nullptr);
    EXPECT_EQ(dataset.size(), std::optional<std::size_t>(3));
    std::vector<Cut> result;
    // In x, 9 − 4 = 5 pixels are left over, and half of that rounds down to 2; in y, (7 − 3) / 2 =
    // 2. Rounding up in x would give 21 as the first pixel instead of 20.
    while (std::optional<DataItem> item = dataset.next())
        result.push_back(cutOf(*item));
    // The centre box of 9 × 7 starts at (2, 2): pixel 2 + 9 · 2.
    EXPECT_EQ(result, (std::vector<Cut>(3, Cut{4, 3, 20})));
}
