/*
 * Checks what loaders have in common: sizes, cardinality, refused inputs, seeds, the verbose flag,
 * configuration, reinit order and the Mermaid dump, then the lookup of operation names that the
 * library lacks. The trees are put together by hand, mainly from PassLoader nodes over
 * NumberedReader leaves, so that what climbs (cardinality) or descends (seeds, verbose) can be
 * read at single nodes. A parent owns its inputs through unique_ptr, so a test that needs a node
 * later keeps a raw pointer or walks inputs(). Tests of warnings hold a capture sink for one
 * block, and their counts cover all that happened in that block.
 */
#include "NumberedReader.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/loaders/BatchDataLoader.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>
#include <RavelithML/loaders/Dataset.h>
#include <RavelithML/loaders/InterleaveDataLoader.h>
#include <RavelithML/loaders/PrefetchDataLoader.h>
#include <RavelithML/loaders/RandomizeDataLoader.h>
#include <RavelithML/loaders/RepeatDataLoader.h>
#include <RavelithML/loaders/SplitDataLoader.h>
#include <RavelithML/registration/Families.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

// Seeds are compared through the first raw value drawn. Drawing moves a generator on, so call this
// once per seeding; a second draw would no longer match firstDrawOf.
uint64_t firstDraw(DataLoader& loader)
{
    return loader.randomGenerator().getRaw();
}

// What a generator gives first when it starts from this seed and nothing was drawn before.
uint64_t firstDrawOf(uint64_t seed)
{
    return Random::Generator(seed).getRaw();
}

std::string mermaid(const DataLoader& root)
{
    std::ostringstream out;
    debugMermaidOutput(root, out);
    return out.str();
}

/// A reader that reports a size of choice and gives no items.
class SizedReader : public DataReader
{
public:
    explicit SizedReader(std::size_t size) : DataReader("SizedReader", false), m_size(size) {}
    std::optional<DataItem> next() override { return std::nullopt; }
    // Told exactly as given, which lets a test claim sizes near the limit of std::size_t without
    // holding a single item.
    std::optional<std::size_t> size() const override { return m_size; }

private:
    std::size_t m_size;
};

} // namespace

TEST(DataLoader, SizesThatMultiplyOrAddTheInputsSizesAreUnknownWhereNoCountHoldsThem)
{
    // Every loader that tells its size from its inputs' sizes by a product or a sum, asked to double them: over
    // inputs of 3 items it tells 6, over inputs of more than half of what std::size_t counts it cannot tell.
    using Make = std::function<std::unique_ptr<DataLoader>(std::size_t inputSize)>;
    // Filled by push_back because an initializer list would have to copy its unique_ptr elements,
    // which does not compile.
    const auto two = [](std::size_t n) {
        std::vector<std::unique_ptr<DataLoader>> inputs;
        inputs.push_back(std::make_unique<SizedReader>(n));
        inputs.push_back(std::make_unique<SizedReader>(n));
        return inputs;
    };
    // Each row makes a fresh loader for the size asked, since a loader owns its inputs. With two
    // inputs of equal length the three interleave settings agree on n + n, so one expected value
    // serves the whole table.
    const std::vector<std::pair<const char*, Make>> loaders = {
        {"repeat",
         [](std::size_t n) {
             return std::make_unique<RepeatDataLoader>(std::make_unique<SizedReader>(n), 2, 1, false);
         }},
        {"split",
         [](std::size_t n) { return std::make_unique<SplitDataLoader>(std::make_unique<SizedReader>(n), 2, false); }},
        {"randomize",
         [](std::size_t n) {
             return std::make_unique<RandomizeDataLoader>(std::make_unique<SizedReader>(n), 1, 2, 0, false);
         }},
        {"interleave proportionally",
         [&](std::size_t n) {
             return std::make_unique<InterleaveDataLoader>(two(n), InterleaveMode::Proportional,
                                                           ResetCriterion::Smallest, std::nullopt, false);
         }},
        {"interleave to the smallest",
         [&](std::size_t n) {
             return std::make_unique<InterleaveDataLoader>(two(n), InterleaveMode::Alternate, ResetCriterion::Smallest,
                                                           std::nullopt, false);
         }},
        {"interleave to the largest",
         [&](std::size_t n) {
             return std::make_unique<InterleaveDataLoader>(two(n), InterleaveMode::Alternate, ResetCriterion::Largest,
                                                           std::nullopt, false);
         }},
    };
    // The smallest count whose double does not fit: with 64 bits this is 2^63, and 2 * 2^63 wraps
    // to 0. A product or sum taken without a check would tell 0 here instead of no size.
    const std::size_t beyondHalf = std::numeric_limits<std::size_t>::max() / 2 + 1;
    for (const auto& [name, make] : loaders)
    {
        EXPECT_EQ(make(3)->size(), std::optional<std::size_t>(6)) << name;
        EXPECT_EQ(make(beyondHalf)->size(), std::nullopt) << name;
    }
}

TEST(DataLoader, RefusesMissingInputsAndProperties)
{
    // A typed, empty unique_ptr picks the constructor for a single input; the one that takes a
    // list is checked next.
    EXPECT_EQ(errorOf<DataLoaderException>([] { PassLoader("p", std::unique_ptr<DataLoader>()); }),
              "Loader must not be nullptr.");
    // A gap in an input list would only be found when reset, reinit, cardinality or setRandomSeed reach it.
    EXPECT_EQ(errorOf<DataLoaderException>([] {
                  std::vector<std::unique_ptr<DataLoader>> inputs;
                  inputs.push_back(std::make_unique<NumberedReader>(1));
                  // The null comes second, after a good reader, so a check of the first entry
                  // alone would not find it.
                  inputs.push_back(nullptr);
                  PassLoader("p", std::move(inputs));
              }),
              "Loader must not be nullptr.");

    PassLoader loader("p", std::make_unique<NumberedReader>(1));
    // configure also accepts a pointer, so a null one compiles and has to be answered at run time.
    EXPECT_EQ(errorOf<DataLoaderException>([&] { loader.configure(nullptr); }), "Invalid properties.");

    // Unlike a null entry, an empty list is accepted at construction; the error comes when the
    // single input is asked for.
    PassLoader none("none", std::vector<std::unique_ptr<DataLoader>>{});
    EXPECT_EQ(errorOf<DataLoaderException>([&] { none.singleUnderlyingLoader(); }), "No source dataloader set");
    PassLoader two("two", loadersOf(std::make_unique<NumberedReader>(1), std::make_unique<NumberedReader>(2)));
    EXPECT_EQ(errorOf<DataLoaderException>([&] { two.singleUnderlyingLoader(); }),
              "Expected single dataloader in source, found multiple");
    EXPECT_EQ(errorOf<DataLoaderException>([&] { two.extractDataloader(); }),
              "Expected single dataloader in source, found multiple");
    // The refused extraction must leave both inputs where they were.
    EXPECT_EQ(two.inputs().size(), 2u);

    auto reader = std::make_unique<NumberedReader>(1);
    // Taken before the move, which empties the unique_ptr. The reader keeps its address while its
    // ownership passes to the loader.
    DataLoader* raw = reader.get();
    PassLoader one("one", std::move(reader));
    EXPECT_EQ(&one.singleUnderlyingLoader(), raw);
    // Ownership leaves the loader here, and the returned temporary destroys the reader at the end
    // of the statement. After this line raw must not be dereferenced.
    EXPECT_EQ(one.extractDataloader().get(), raw);
    EXPECT_TRUE(one.inputs().empty());
    EXPECT_EQ(errorOf<DataLoaderException>([&] { one.extractDataloader(); }), "No source dataloader set");
}

TEST(DataLoader, CardinalityIsTheLargestKindOfTheSubtree)
{
    using C = Cardinality;
    using R = NumberedReader::SizeReport;
    // The overloaded && keeps the larger kind in the order Finite, Unknown, Infinite: one endless
    // input makes the whole endless, even beside one of unknown length.
    EXPECT_EQ(C::Finite && C::Finite, C::Finite);
    EXPECT_EQ(C::Unknown && C::Finite, C::Unknown);
    EXPECT_EQ(C::Finite && C::Infinite, C::Infinite);
    EXPECT_EQ(C::Infinite && C::Unknown, C::Infinite);

    // The root's own kind, the report of a reader directly below it, and that of a reader one
    // level deeper. In the row Finite, Known, Infinite the endless reader sits under "inner", so
    // its kind has to climb two levels to reach the root.
    struct Case
    {
        C own;
        R first;
        R second;
        C expected;
    };
    const Case cases[] = {
        {C::Finite, R::Known, R::Known, C::Finite},       {C::Finite, R::Known, R::Infinite, C::Infinite},
        {C::Finite, R::Unknown, R::Known, C::Unknown},    {C::Unknown, R::Known, R::Known, C::Unknown},
        {C::Unknown, R::Known, R::Infinite, C::Infinite},
    };
    for (const auto& c : cases)
    {
        PassLoader loader("p",
                          loadersOf(std::make_unique<NumberedReader>(1, c.first),
                                    std::make_unique<PassLoader>("inner",
                                                                 std::make_unique<NumberedReader>(1, c.second))),
                          c.own);
        EXPECT_EQ(loader.cardinality(), c.expected)
            << static_cast<int>(c.own) << static_cast<int>(c.first) << static_cast<int>(c.second);
    }
}

TEST(DataLoader, SeedsReachTheWholeTreeOrOneNode)
{
    auto tree = [] {
        return std::make_unique<PassLoader>("root",
                                            loadersOf(std::make_unique<PassLoader>("inner",
                                                                                   std::make_unique<NumberedReader>(3)),
                                                      std::make_unique<NumberedReader>(2)));
    };
    // Lists the four nodes with the root first, then inner, the reader under inner and the root's
    // second reader. The loop over the configured tree relies on index 0 being the root. The
    // pointers borrow from the tree and end with it.
    auto nodes = [](DataLoader& root) {
        DataLoader& inner = *root.inputs()[0];
        return std::vector<DataLoader*>{&root, &inner, inner.inputs()[0].get(), root.inputs()[1].get()};
    };

    auto seeded = tree();
    // One call on the root must give all four nodes the same seed, so their first draws are equal.
    seeded->setRandomSeed(7);
    for (DataLoader* node : nodes(*seeded))
        EXPECT_EQ(firstDraw(*node), firstDrawOf(7)) << node->name();

    // The key reseeds the configured loader only, with the 32-bit pattern of the value.
    auto configured = tree();
    Properties properties;
    properties.setParam("seed", -1);
    configured->configure(properties);
    const auto all = nodes(*configured);
    // -1 becomes 0xFFFFFFFF, that is 4294967295. Widening it with its sign would give 64 set bits
    // and thus a different seed.
    EXPECT_EQ(firstDraw(*all[0]), firstDrawOf(0xFFFFFFFFu));
    // Starts at 1 to pass over the root. The other nodes must still draw what a
    // default-constructed generator draws, which shows that the key did not reach them.
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_EQ(firstDraw(*all[i]), Random::Generator().getRaw()) << all[i]->name();

    // Replaces the -1 by text that is no number. The guard below then holds the log level at Fatal
    // until the test ends.
    properties.setParam("seed", "seven");
    LogLevelGuard quiet(Log::Fatal);
    EXPECT_EQ(errorOf<ParamException>([&] { configured->configure(properties); }),
              "Parameter 'seed' could not be parsed, please check the syntax");
}

TEST(DataLoader, ASeedFromOutsideThatReplacesTheSeedThatALoadersStepGaveIsNamedOnce)
{
    // The part of the warning after the loader's name, so counting it alone finds the message
    // whichever loader it names.
    const std::string overriding = " was already seeded with a different value - overriding!";
    // The inner loader's step gives it a seed, another or the same one; the seed from outside replaces it (through the
    // base, through a prefetch, through a dataset) and names it, once.
    const auto seededTree = [](int seed) {
        auto inner = std::make_unique<PassLoader>("inner", std::make_unique<NumberedReader>(3));
        Properties properties;
        properties.setParam("seed", seed);
        inner->configure(properties);
        return inner;
    };
    {
        Log::CaptureSink log;
        PassLoader root("root", seededTree(5));
        root.setRandomSeed(3);
        EXPECT_EQ(log.count("setRandomSeed: inner" + overriding, Log::Warning, "ML.inner"), 1u);
        EXPECT_EQ(firstDraw(*root.inputs()[0]), firstDrawOf(3));
        // The seed given no longer holds: another seed from outside replaces the one from outside.
        root.setRandomSeed(4);
        // The count spans both calls and the whole tree: the change from 3 to 4 added nothing, and
        // neither did the root or the reader, which no step had seeded.
        EXPECT_EQ(log.count(overriding), 1u);
    }
    {
        Log::CaptureSink log;
        // Three quiet cases share one sink: the same value 3 from inside and outside, a tree
        // without a step's seed, and a loader configured again. A single count of 0 covers them
        // all.
        PassLoader same("root", seededTree(3));
        same.setRandomSeed(3);
        PassLoader unseeded("root", std::make_unique<PassLoader>("inner", std::make_unique<NumberedReader>(3)));
        unseeded.setRandomSeed(3);
        // The loader's own key, given again, is no seed from outside.
        Properties properties;
        properties.setParam("seed", 6);
        same.inputs()[0]->configure(properties);
        EXPECT_EQ(log.count(overriding), 0u);
    }
    {
        Log::CaptureSink log;
        PrefetchDataLoader prefetch(seededTree(5), 1, false);
        prefetch.setRandomSeed(3);
        EXPECT_EQ(log.count("setRandomSeed: inner" + overriding), 1u);
    }
    {
        registerLoaderFamily();
        Log::CaptureSink log;
        Dataset dataset(std::make_unique<NumberedReader>(3), false);
        DataLoaderSpecs shuffle;
        shuffle.name = "shuffle";
        shuffle.properties.setParam("shuffle_buffer", 2);
        shuffle.properties.setParam("seed", 5);
        // The step names no input, so it takes the reader that is already the dataset's root. Its
        // seed 5 is applied while the pipeline is built, before the 3 arrives from outside.
        dataset.buildPipeline({shuffle}, Phase::Training);
        dataset.setRandomSeed(3);
        // The warning carries the loader's own name, not the "shuffle" that its step goes by.
        EXPECT_EQ(log.count("setRandomSeed: ShuffleDataLoader" + overriding), 1u);
    }
}

TEST(DataLoader, VerboseChangesTravelDownTheTree)
{
    auto reader = std::make_unique<NumberedReader>(3);
    DataLoader* leaf = reader.get();
    auto middle = std::make_unique<PassLoader>("middle", std::move(reader));
    DataLoader* inner = middle.get();
    BatchDataLoader root(std::move(middle), 1, false, 0, true);
    EXPECT_TRUE(root.verbose());
    EXPECT_FALSE(inner->verbose()) << "the constructor's value stays with the loader";
    EXPECT_FALSE(leaf->verbose());

    Properties properties;
    properties.setParam("batch_size", 1);
    // The root is verbose from its constructor, so it is first set to false. The true that follows
    // is then a real change, and it is changes that go down to inner and leaf.
    properties.setParam("verbose", false);
    root.configure(properties);
    properties.setParam("verbose", true);
    root.configure(properties);
    EXPECT_TRUE(inner->verbose());
    EXPECT_TRUE(leaf->verbose());
    root.setVerbose(false);
    EXPECT_FALSE(leaf->verbose());
    inner->setVerbose(true);
    EXPECT_FALSE(root.verbose()) << "changes travel down only";
    EXPECT_TRUE(leaf->verbose());
}

TEST(DataLoader, NameKeyRenamesAndIsNotWrittenBack)
{
    BatchDataLoader loader(std::make_unique<NumberedReader>(3), 2, false, 0, false);
    EXPECT_EQ(loader.name(), "BatchDataLoader");
    Properties properties;
    properties.setParam("name", "TrainBatches");
    properties.setParam("seed", 3);
    properties.setParam("batch_size", 2);
    loader.configure(properties);
    EXPECT_EQ(loader.name(), "TrainBatches");

    const Properties written = loader.configuration();
    // Of the three keys given only batch_size comes back; the other names stand for settings the
    // loader holds anyway. With neither name nor seed written, a loader configured from this
    // result inherits neither.
    EXPECT_EQ(written.paramNames(), (std::vector<std::string>{"batch_size", "overlap", "pad", "verbose"}));
}

TEST(DataLoader, ReinitGoesBottomUpThenResets)
{
    std::vector<std::string> journal;
    // Both nodes of a branch write their names into one shared journal. An entry does not tell
    // which call wrote it, so the order alone carries the meaning.
    auto makeBranch = [&](const std::string& name, const std::string& readerName) {
        auto reader = std::make_unique<NumberedReader>(1, NumberedReader::SizeReport::Known, readerName);
        reader->journal = &journal;
        auto branch = std::make_unique<PassLoader>(name, std::move(reader));
        branch->journal = &journal;
        return branch;
    };
    PassLoader root("root", loadersOf(makeBranch("a", "r1"), makeBranch("b", "r2")));
    root.journal = &journal;

    root.reinit();
    // Read it in groups: r1, then a's reset as a r1; r2, then b's reset as b r2; last the root's
    // reset, top down, as root a r1 b r2. Each reader therefore appears three times, and inputs
    // are ready before the loader above them resets.
    EXPECT_EQ(journal, (std::vector<std::string>{"r1", "a", "r1", "r2", "b", "r2", "root", "a", "r1", "b", "r2"}));

    journal.clear();
    NumberedReader lone(1);
    lone.journal = &journal;
    lone.reinit();
    // Without inputs a reinit leaves one entry, not one for reinit and another for reset.
    EXPECT_EQ(journal, std::vector<std::string>{"NumberedReader"});
}

TEST(DataLoader, MermaidDump)
{
    // The dump goes by names, not types: these PassLoader nodes appear under the names they were
    // given.
    PassLoader chain("BatchDataLoader",
                     std::make_unique<PassLoader>("MapDataLoader",
                                                  std::make_unique<NumberedReader>(1, NumberedReader::SizeReport::Known,
                                                                                   "FileReader")));
    // The root is DL_0, and arrows run from an input to the loader that consumes it. A node's line
    // comes first, then its incoming arrows, then its inputs.
    EXPECT_EQ(mermaid(chain), "graph LR\n"
                              "   DL_0(BatchDataLoader)\n"
                              "   DL_1 --> DL_0\n"
                              "   DL_1(MapDataLoader)\n"
                              "   DL_2 --> DL_1\n"
                              "   DL_2(FileReader)\n");

    EXPECT_EQ(mermaid(NumberedReader(1)), "graph LR\n   DL_0(NumberedReader)\n");
    EXPECT_EQ(mermaid(NumberedReader(1, NumberedReader::SizeReport::Known, "")), "graph LR\n   DL_0()\n");

    // Inputs are numbered in input order; the last input is visited first.
    PassLoader fork("root", loadersOf(std::make_unique<NumberedReader>(1, NumberedReader::SizeReport::Known, "a"),
                                      std::make_unique<NumberedReader>(1, NumberedReader::SizeReport::Known, "b")));
    // Numbers are handed out with the arrows, before either input has its own line. So DL_1 still
    // means a, although b is written first.
    EXPECT_EQ(mermaid(fork), "graph LR\n"
                             "   DL_0(root)\n"
                             "   DL_1 --> DL_0\n"
                             "   DL_2 --> DL_0\n"
                             "   DL_2(b)\n"
                             "   DL_1(a)\n");
}

TEST(DataLoader, PythonOperationsAreThoseTheLibraryLacks)
{
    // The lookup goes against the registered operations, so they must be there before the first
    // question; otherwise ImageMath would count as missing too.
    registerOperationFamily();
    using Names = std::vector<std::string>;
    // The ending "Operation" is cut off before the lookup and stays off in the answer. ImageMath
    // is known, so MyPython is the first one missing; it is told, and "Other" after it is not.
    EXPECT_EQ(isPythonOperationUsed(Names{"ImageMathOperation", "MyPythonOperation", "Other"}),
              std::optional<std::string>("MyPython"));
    EXPECT_EQ(isPythonOperationUsed(Names{"ImageMath", "ImageMathOperation"}), std::nullopt);
    EXPECT_EQ(isPythonOperationUsed(Names{}), std::nullopt);
    // Cutting the ending leaves an empty name, which is not registered. The answer is an optional
    // holding an empty string, which differs from no answer at all.
    EXPECT_EQ(isPythonOperationUsed(Names{"Operation"}), std::optional<std::string>(""));
}
