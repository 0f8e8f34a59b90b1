/*
 * Checks a loader that runs a configured sequence of operations on each item drawn from its input,
 * here a reader that numbers its items from 1. Two operations made for the tests are registered by
 * name with the operation factory, and loaders are then built either from properties naming them
 * or straight from specs. The recording operation appends to the global g_seen, which the tests
 * read after draining a loader. The names must therefore be registered before a loader is built,
 * and g_seen emptied before each test; the fixture does both.
 */
#include "NumberedReader.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/loaders/PreprocessDataLoader.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/GL/ContextManager.h>

#include <gtest/gtest.h>

#include <thread>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

/// What the test operations saw: per processed item its index, thread and one random draw.
struct Seen
{
    int index;
    std::thread::id thread;
    uint64_t draw;
};
// Has no lock, so the recording operation must not run on several threads at once; the first test
// checks that it runs on the draining thread.
std::vector<Seen> g_seen;

/// Records every item it processes ("PpRecord").
class RecordOperation : public Operation
{
public:
    RecordOperation() : Operation("PpRecord", Everything) {}
    void process(DataItem& item) override
    {
        const std::vector<int> found = indices(item);
        // Draws once per item, so a pass over four items records four draws, which the reseeding
        // test compares between passes. An item without indices is recorded as -1, which cannot be
        // mistaken for a number from the reader.
        g_seen.push_back({found.empty() ? -1 : found.front(), std::this_thread::get_id(), randomGenerator().getRaw()});
    }
};

/// Fails on the item of index 2 ("PpFail").
class FailOperation : public Operation
{
public:
    FailOperation() : Operation("PpFail", Everything) {}
    void process(DataItem& item) override
    {
        // Compares the whole list, so an item holding 2 along with other indices would pass.
        if (indices(item) == std::vector<int>{2})
            throwOperationError("boom");
    }
};

void registerTestOperations()
{
    // A static local is initialised once per process, so the fixture can call this before every
    // test without registering the names again.
    static const bool registered = [] {
        auto* factory = getCppOperationFactory();
        factory->registerType<RecordOperation>("PpRecord", [](std::optional<const Properties> p) {
            return makeUniqueOperation<RecordOperation>(std::move(p));
        });
        factory->registerType<FailOperation>("PpFail", [](std::optional<const Properties> p) {
            return makeUniqueOperation<FailOperation>(std::move(p));
        });
        return true;
    }();
    (void)registered;
}

/// A preprocess configuration: the operations (name, phase words or empty) and "exec_phase".
Properties preprocessProperties(const std::vector<std::pair<std::string, std::string>>& operations,
                                const std::string& phase = "train")
{
    Properties properties;
    properties.setParam("exec_phase", phase);
    Properties* sequence = properties.addSubProperties("operation_sequence");
    for (const auto& [name, phaseWords] : operations)
    {
        Properties* operation = sequence->addSubProperties(name);
        // For empty phase words the key is left out altogether instead of being set to an empty
        // string.
        if (!phaseWords.empty())
            operation->setParam("phase", phaseWords);
    }
    return properties;
}

// Hands the reader over in a list of loaders, the form the constructor taking properties expects;
// by default it yields the items 1 to 4.
std::unique_ptr<PreprocessDataLoader> fromFactory(const Properties& properties, int count = 4)
{
    return std::make_unique<PreprocessDataLoader>(loadersOf(std::make_unique<NumberedReader>(count)), properties);
}

class PreprocessTest : public ::testing::Test
{
protected:
    PreprocessTest()
    {
        registerTestOperations();
        // The global outlives a test, so entries left by an earlier one would spoil the counts and
        // indices checked here.
        g_seen.clear();
    }
    LogLevelGuard level{0};
    Log::CaptureSink log;
};

const char* const kParallelWarning =
    "Since OperationsSequence are not thread-safe, the user-specified `num_parallel_calls` will be ignored and set to "
    "1.";

} // namespace

TEST_F(PreprocessTest, ParallelCallsAreIgnoredWithAWarningPerConfigure)
{
    Properties properties = preprocessProperties({{"PpRecord", ""}});
    properties.setParam("num_parallel_calls", 8);
    auto loader = fromFactory(properties);
    // The 8 requested above is not refused: it costs one warning and the map runs with 1.
    EXPECT_EQ(log.count(kParallelWarning, Log::Warning, ""), 1u);
    EXPECT_EQ(loader->mapLoader().numParallelCalls(), 1);
    EXPECT_EQ(drainSingles(*loader), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(g_seen.size(), 4u);
    for (std::size_t i = 0; i < g_seen.size(); ++i)
    {
        // The reader counts from 1, so entry 0 must hold item 1; this also shows that the items
        // were processed in input order.
        EXPECT_EQ(g_seen[i].index, static_cast<int>(i) + 1);
        EXPECT_EQ(g_seen[i].thread, std::this_thread::get_id());
    }
    // Configuring again with the same properties warns again, taking the count from 1 to 2.
    loader->configure(&properties);
    EXPECT_EQ(log.count(kParallelWarning, Log::Warning, ""), 2u);

    // Without the setting there is nothing to ignore, so the count stays at 2 while the map still
    // gets 1 call.
    auto quiet = fromFactory(preprocessProperties({{"PpRecord", ""}}));
    EXPECT_EQ(log.count(kParallelWarning), 2u);
    EXPECT_EQ(quiet->mapLoader().numParallelCalls(), 1);
    EXPECT_EQ(quiet->size(), std::optional<std::size_t>(4));
    EXPECT_EQ(quiet->name(), "PreprocessDataLoader");
}

TEST_F(PreprocessTest, ConfigurationErrors)
{
    Properties missing;
    missing.setParam("exec_phase", "train");
    EXPECT_EQ(errorOf<DataLoaderException>([&] { fromFactory(missing); }),
              "Invalid or missing 'operation_sequence' sub property.");
    // Here the block exists but names no operation, which gives a different error from the block
    // being absent.
    Properties empty = missing;
    empty.addSubProperties("operation_sequence");
    EXPECT_EQ(errorOf<DataLoaderException>([&] { fromFactory(empty); }), "Could not convert sub properties to specs.");
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  fromFactory(preprocessProperties({{"NoSuchOperation", ""}}));
              }),
              "Invalid OperationsSequence");
    // Pins only that an empty phase raises a ParamException, not its text: errorOf gives "no
    // exception" when nothing is thrown.
    EXPECT_NE(errorOf<ParamException>([&] {
                  fromFactory(preprocessProperties({{"PpRecord", ""}}, ""));
              }),
              "no exception");
    EXPECT_EQ(errorOf<DataLoaderException>([] {
                  PreprocessDataLoader loader(nullptr, std::vector<Operation::Specs>{{"PpRecord"}}, Phase::Training,
                                              false);
              }),
              "Loader must not be nullptr.");
    EXPECT_EQ(errorOf<DataLoaderException>([] {
                  PreprocessDataLoader loader(std::make_unique<NumberedReader>(2),
                                              std::vector<Operation::Specs>{{"NoSuchOperation"}}, Phase::Training,
                                              false);
              }),
              "Invalid OperationsSequence");
    // The braces pass an empty list of loaders, so the properties are valid and only the source is
    // lacking.
    EXPECT_EQ(errorOf<DataLoaderException>([] {
                  PreprocessDataLoader loader({}, preprocessProperties({{"PpRecord", ""}}));
              }),
              "No source dataloader set");
}

TEST_F(PreprocessTest, AFailedRunLosesItsItemAndTheNextFlows)
{
    auto loader = fromFactory(preprocessProperties({{"PpFail", ""}}));
    EXPECT_EQ(indices(*loader->next()), std::vector<int>{1});
    // The input has already handed out item 2 when the operation fails, so the next call goes on
    // with item 3 instead of trying 2 again.
    EXPECT_EQ(errorOf<DataLoaderException>([&] { loader->next(); }),
              "OperationsSequence execution failed: In OperationsSequence: [(0: PpFail), ]\nError at operation 0: "
              "[ML.PpFail] boom");
    EXPECT_EQ(drainSingles(*loader), (std::vector<int>{3, 4}));
    EXPECT_FALSE(loader->next());
}

TEST_F(PreprocessTest, PhasesOpenGlAndVerbose)
{
    // Operations of the training phase do nothing in validation.
    auto validation = fromFactory(preprocessProperties({{"PpRecord", "train"}}, "validation"));
    // The items still come through; only the operation is skipped, as the empty g_seen shows.
    EXPECT_EQ(drainSingles(*validation), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(g_seen.empty());

    // The recorded calls are static state, so they are cleared for the count below to start from
    // zero.
    GL::ContextManager::clearRecordedCalls();
    PreprocessDataLoader direct(std::make_unique<NumberedReader>(3), std::vector<Operation::Specs>{{"PpRecord"}},
                                Phase::Inference, true);
    EXPECT_TRUE(direct.sequence()->verbose());
    // Built from specs instead of properties, the map has 0 parallel calls, not the 1 seen above.
    EXPECT_EQ(direct.mapLoader().numParallelCalls(), 0);
    EXPECT_EQ(drainSingles(direct), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(GL::ContextManager::countRecorded("runWithOpenGL"), 3u) << "once per item, not at the end of data";
    EXPECT_EQ(log.count("Internal mapped function executed in ", Log::Info, "ML.PreprocessDataLoader"), 3u);
    // Draining three items takes four calls of next(), the last one finding the end; the mapped
    // function runs for the three items only.
    EXPECT_EQ(log.count("next() executed (see timing from underlying MapDataLoader)", Log::Info,
                        "ML.PreprocessDataLoader"),
              4u);

    // The sequence starts out verbose so that the loader's false visibly overrides it.
    auto sequence = std::make_unique<OperationsSequence>(std::vector<Operation::Specs>{{"PpRecord"}}, true);
    PreprocessDataLoader quiet(std::make_unique<NumberedReader>(1), std::move(sequence), Phase::Training, false);
    EXPECT_FALSE(quiet.sequence()->verbose()) << "the loader's flag is copied into the sequence";
}

TEST_F(PreprocessTest, ReinitAfterSeedingRepeatsTheRandomChoices)
{
    auto loader = fromFactory(preprocessProperties({{"PpRecord", ""}}));
    loader->setRandomSeed(42);
    drainSingles(*loader);
    std::vector<uint64_t> first;
    for (const auto& seen : g_seen)
        first.push_back(seen.draw);
    // Without this the second list would hold the draws of both passes, eight instead of four.
    g_seen.clear();
    // Takes the generator back to the state that seed 42 gave, so no new call of setRandomSeed is
    // needed.
    loader->reinit();
    EXPECT_EQ(drainSingles(*loader), (std::vector<int>{1, 2, 3, 4}));
    std::vector<uint64_t> second;
    for (const auto& seen : g_seen)
        second.push_back(seen.draw);
    EXPECT_EQ(first, second);
    // Guards the comparison above, which a generator returning one constant would also satisfy.
    EXPECT_NE(first.front(), first.back());
}
