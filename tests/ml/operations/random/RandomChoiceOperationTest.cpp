/*
 * Checks an operation that passes each item to one of its steps, picked at random in proportion to
 * their weights. Stub steps that count their runs reveal the pick, and a twin generator predicts
 * it. Weights are checked in three places with different outcomes: the constructor and the
 * selection throw, while configure logs the error and returns false. The later tests cover writing
 * and rereading the configuration and how seeds are shared, since the choice has a generator of
 * its own beside those of its steps.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/random/RandomChoiceOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// Counts the items it receives.
class CountingOperation : public Operation
{
public:
    // The name can be set so that a test can check how step names are written to a configuration.
    explicit CountingOperation(std::string name = "CountingOperation") : Operation(std::move(name), Everything) {}
    void process(DataItem&) override { ++runs; }
    using Operation::process;
    // Counts calls and nothing else; the item is left untouched, so one item can serve many calls.
    int runs = 0;
};

std::string choiceErrorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return "no error";
}

// Each entry is a separate object, so the runs of one step do not show up in another.
std::vector<std::shared_ptr<Operation>> counters(int n)
{
    std::vector<std::shared_ptr<Operation>> result;
    for (int i = 0; i < n; ++i)
        result.push_back(std::make_shared<CountingOperation>());
    return result;
}

/// Properties whose "operations" block holds one flip child per axis list.
Properties flipChildren(int count, std::vector<float> weights = {})
{
    Properties p;
    // Without weights the key is left out entirely, which is the case where the operation fills in
    // ones.
    if (!weights.empty())
        p.setParam("operation_weights", weights);
    Properties* block = p.addSubProperties("operations");
    // The children share one name on purpose: the block keeps repeated names as separate steps in
    // their order.
    for (int i = 0; i < count; ++i)
        block->addSubProperties("RandomAxisFlip")->setParam("axes", std::vector<std::string>{"x"});
    return p;
}

} // namespace

TEST(RandomChoice, DrawsByCumulativeWeights)
{
    // The test keeps its own pointers to the steps so that it can read their counters afterwards.
    auto ops = counters(2);
    RandomChoiceOperation choice(ops, {1.f, 3.f});
    choice.seedOperationSelection(9);
    Random::Generator twin(9);
    DataItem item;
    int expected[2] = {0, 0};
    for (int call = 0; call < 200; ++call)
    {
        const double u = twin.getUniformReal<double>(0.0, 1.0);
        // Weights 1 and 3 add up to 4, so the first step owns the draws up to 1 / 4 = 0.25 and the
        // second the rest. A draw of 0.25 itself goes to the first.
        ++expected[u <= 0.25 ? 0 : 1];
        choice.process(item);
    }
    EXPECT_EQ(static_cast<CountingOperation&>(*ops[0]).runs, expected[0]);
    EXPECT_EQ(static_cast<CountingOperation&>(*ops[1]).runs, expected[1]);
    // About 50 and 150 runs are expected from 200. The loose bounds make sure that both branches
    // were really taken.
    EXPECT_GT(expected[0], 20);
    EXPECT_GT(expected[1], 100);

    // No weights: ones; a valid index is returned without a draw.
    RandomChoiceOperation even(counters(3), {});
    EXPECT_EQ(even.p_operationWeights.value(), (std::vector<float>{1.f, 1.f, 1.f}));
    even.seedOperationSelection(2);
    EXPECT_EQ(even.selectedIndex(2), 2);
    // Equal raw values show that asking for index 2 left the generator where seeding had put it.
    Random::Generator fresh(2);
    EXPECT_EQ(even.randomGenerator().getRaw(), fresh.getRaw());
}

TEST(RandomChoice, WeightAndSelectionErrors)
{
    const std::string prefix = "[ML.RandomChoiceOperation] ";
    EXPECT_EQ(choiceErrorOf([] {
                  RandomChoiceOperation(counters(3), {1.f, 2.f});
              }),
              prefix + "Got 3 operations, but got 2 weights.");
    EXPECT_EQ(choiceErrorOf([] {
                  RandomChoiceOperation(counters(2), {1.f, -1.f});
              }),
              prefix + "Operation weight must be non-negative.");
    EXPECT_EQ(choiceErrorOf([] { RandomChoiceOperation(counters(2), {0.f, 0.f}); }), prefix + "Weights are all zero");

    RandomChoiceOperation empty;
    DataItem item;
    EXPECT_EQ(choiceErrorOf([&] { empty.process(item); }), prefix + "No operations were provided");
    // Index 0 is not valid here either: the check for missing operations comes before the one for
    // the bounds.
    EXPECT_EQ(choiceErrorOf([&] { empty.selectedIndex(0); }), prefix + "No operations were provided");

    RandomChoiceOperation three(counters(3), {});
    // With three operations the valid indices are 0 to 2, so -1 and 3 are the nearest values
    // outside.
    EXPECT_EQ(choiceErrorOf([&] { three.selectedIndex(-1); }),
              prefix + "Selected index -1 out of bounds for number of operations (3)");
    EXPECT_EQ(choiceErrorOf([&] { three.selectedIndex(3); }),
              prefix + "Selected index 3 out of bounds for number of operations (3)");
    // Setting the parameter directly passes by the check in the constructor, so the selection has
    // to notice the missing weights itself.
    three.p_operationWeights.setValue({});
    EXPECT_EQ(choiceErrorOf([&] { three.process(item); }), prefix + "No weights provided for operations.");

    // addOperation ignores null operations and leaves the weight check to the selection.
    RandomChoiceOperation added;
    added.addOperation(std::shared_ptr<Operation>(), 1.f);
    EXPECT_TRUE(added.operations().empty());
    // The negative weight is accepted here and reported once an item is processed.
    added.addOperation(std::make_shared<CountingOperation>(), -2.f);
    EXPECT_EQ(choiceErrorOf([&] { added.process(item); }), prefix + "Operation weight must be non-negative.");
    // Specs naming an unknown operation throw at once, unlike a null pointer, which is ignored.
    EXPECT_EQ(choiceErrorOf([&] { added.addOperation(Operation::Specs("NoSuchThing"), 1.f); }),
              prefix + "Wrong configuration for sub-operation NoSuchThing");
}

TEST(RandomChoice, ConfigureLogsItsErrorsAndReturnsFalse)
{
    registerOperationFamily();
    struct Case
    {
        const char* what;
        Properties properties;
        bool result;
        std::string error; // empty: none
        // The number of operations held after configure, which is checked for failed
        // configurations too, as a failure may leave some behind.
        size_t operations;
    };
    Properties noBlock;
    Properties noBlockWithWeights;
    noBlockWithWeights.setParam("operation_weights", std::vector<float>{1.f});
    Properties emptyBlock;
    emptyBlock.addSubProperties("operations");
    // Copied after the empty block was added, so the two cases differ in the weight alone.
    Properties emptyBlockWithWeight = emptyBlock;
    emptyBlockWithWeight.setParam("operation_weights", std::vector<float>{1.f});
    Properties unknownChild;
    unknownChild.addSubProperties("operations")->addSubProperties("NoSuchThing");
    // A missing block and an empty one are both accepted without weights, but with weights they
    // fail with different messages. Three children against two weights are all created before the
    // counts are compared, whereas four against two stop with three held.
    const std::vector<Case> cases = {
        {"three children, no weights", flipChildren(3), true, "", 3},
        {"three children, two weights", flipChildren(3, {1.f, 1.f}), false, "Got 3 operations, but got 2 weights.", 3},
        {"four children, two weights", flipChildren(4, {1.f, 1.f}), false,
         "Weights are only provided for a subset of operations, if operation weights are specified, one operation "
         "weight per operation is needed.",
         3},
        {"no block", noBlock, true, "", 0},
        {"no block, weights", noBlockWithWeights, false,
         "Operation weights are provided but no operations were configured.", 0},
        {"empty block", emptyBlock, true, "", 0},
        {"empty block, one weight", emptyBlockWithWeight, false, "Got 0 operations, but got 1 weights.", 0},
        {"unknown child", unknownChild, false, "Could not create operation NoSuchThing", 0},
    };
    for (const auto& c : cases)
    {
        // A new sink and a new operation for each case keep messages and steps from one case out
        // of the next.
        Log::CaptureSink log;
        RandomChoiceOperation op;
        bool result = false;
        // The constructor throws for the same mismatch of counts, but configure must turn it into
        // a logged error and a false result.
        EXPECT_NO_THROW(result = op.configure(c.properties)) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(op.operations().size(), c.operations) << c.what;
        if (!c.error.empty())
        {
            EXPECT_TRUE(log.contains(c.error, Log::Error, "")) << c.what;
        }
    }

    // Without a block the held operations stay; the weights held make it a failure.
    Log::CaptureSink log;
    // Constructed without weights, the operation holds a 1 for each of its two steps. Those
    // weights are what makes the empty configuration fail, as in the case of weights without a
    // block.
    RandomChoiceOperation keeps(counters(2), {});
    EXPECT_FALSE(keeps.configure(Properties()));
    EXPECT_EQ(keeps.operations().size(), 2u);
    EXPECT_TRUE(log.contains("No operations were configured", Log::Warning, "ML.RandomChoiceOperation"));
}

TEST(RandomChoice, WeightsHeldThatDoNotFitTheNewStepsAreNamedByTheirKey)
{
    // A second configuration without weights checks its steps against the weights of the first, which the reason
    // names as the value of their key.
    registerOperationFamily();
    Log::CaptureSink log;
    RandomChoiceOperation op;
    // Leaves the weights 1 and 0.5 in the operation, which the second configure finds and compares
    // with its three steps.
    ASSERT_TRUE(op.configure(flipChildren(2, {1.f, 0.5f})));
    // Has to exist before the failing call, since it collects the reason while that call runs and
    // is not passed to it.
    CreationFailure failure;
    EXPECT_FALSE(op.configure(flipChildren(3)));
    EXPECT_EQ(failure.reasonOr("none"),
              "Parameter 'operation_weights' takes one weight per step, 3 for 3 steps, 2 were given "
              "(operation_weights=1 0.5)");
}

TEST(RandomChoice, ConfigurationRoundTripsWithFactoryNames)
{
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("RandomChoice", flipChildren(2, {1.f, 2.f}));
    auto* choice = dynamic_cast<RandomChoiceOperation*>(created.get());
    ASSERT_TRUE(choice);
    // The steps report their full names, ending in "Operation", while the written block uses the
    // shorter names that the factory knows. Writing the full names would keep the configuration
    // from being read back.
    EXPECT_EQ(choice->operationNames(),
              (std::vector<std::string>{"RandomAxisFlipOperation", "RandomAxisFlipOperation"}));
    const Properties written = choice->configuration();
    // Points into the written properties, which therefore have to outlive it.
    const Properties* block = written.subProperties(std::string("operations"));
    ASSERT_TRUE(block);
    ASSERT_EQ(block->subProperties().size(), 2u);
    EXPECT_EQ(block->subProperties()[0]->name(), "RandomAxisFlip");

    RandomChoiceOperation rebuilt;
    ASSERT_TRUE(rebuilt.configure(written));
    EXPECT_EQ(rebuilt.operationNames(), choice->operationNames());
    EXPECT_EQ(rebuilt.p_operationWeights.value(), (std::vector<float>{1.f, 2.f}));
    // Writing, reading and writing again must give the same properties, which covers weights and
    // steps together.
    EXPECT_EQ(rebuilt.configuration(), written);

    // A sampler-like name without the ending stays whole; an empty choice writes no block.
    RandomChoiceOperation plain({std::make_shared<CountingOperation>("SomeSampler")}, {});
    EXPECT_EQ(plain.configuration().subProperties(std::string("operations"))->subProperties()[0]->name(),
              "SomeSampler");
    EXPECT_FALSE(RandomChoiceOperation().configuration().subProperties(std::string("operations")));
}

TEST(RandomChoice, Seeding)
{
    auto ops = counters(2);
    RandomChoiceOperation choice(ops, {});
    // Seeds the choice and passes the same seed to each step.
    choice.seedRandomEngine(5);
    EXPECT_EQ(choice.seed(), std::optional<uint32_t>(5));
    for (const auto& op : ops)
        EXPECT_EQ(op->seed(), std::optional<uint32_t>(5));

    // Reseeds the selection alone; the steps stay at 5, so the choice can vary while its steps
    // repeat.
    choice.seedOperationSelection(6);
    EXPECT_EQ(choice.seed(), std::optional<uint32_t>(6));
    EXPECT_EQ(ops[0]->seed(), std::optional<uint32_t>(5));

    // Advances the first step's generator by one draw, as otherwise the reset below would have
    // nothing visible to undo.
    ops[0]->randomGenerator().getRaw();
    auto unseeded = std::make_shared<CountingOperation>();
    choice.addOperation(unseeded, 1.f);
    // The raw value is drawn from a copy, which shows what comes next without moving the step's
    // own generator.
    const uint64_t unseededNext = Random::Generator(unseeded->randomGenerator()).getRaw();
    // Rewinds the seeded step to the start of seed 5. The step without a seed has nothing to
    // return to and continues where it was.
    choice.resetOperationsSeeds();
    EXPECT_EQ(ops[0]->randomGenerator().getRaw(), Random::Generator(5).getRaw());
    EXPECT_EQ(unseeded->randomGenerator().getRaw(), unseededNext);
    EXPECT_EQ(choice.randomGenerator().getRaw(), Random::Generator(6).getRaw());

    choice.setComputingDevice(ComputingDevice::ForceCPU);
    for (const auto& op : choice.operations())
        EXPECT_EQ(op->computingDevice(), ComputingDevice::ForceCPU);
    // The answer depends on the steps: with these counting steps the input counts as modified,
    // with no steps it does not.
    EXPECT_FALSE(choice.doesNotModifyInput());
    EXPECT_TRUE(RandomChoiceOperation().doesNotModifyInput());
}

TEST(RandomChoice, ASeedThatReplacesTheSeedOfAStepIsNamedButNotForStepsThatTheConfigurationReplaces)
{
    registerOperationFamily();
    const std::string overriding = "seedRandomEngine: CountingOperation was already seeded with a different value - "
                                   "overriding!";
    auto ops = counters(2);
    // The first step gets seed 9 and the second none, so just the first has a seed that can be
    // overridden.
    ops[0]->seedRandomEngine(9);
    RandomChoiceOperation choice(ops, {});
    {
        // Only the step seeded otherwise is named, and only where the seed differs.
        Log::CaptureSink log;
        choice.seedRandomEngine(5);
        // The first call replaces 9 by 5 and warns once. The second finds 5 in both steps, which
        // is the same value, and stays silent: one warning in total.
        choice.seedRandomEngine(5);
        EXPECT_EQ(log.count(overriding, Log::Warning, "ML.RandomChoiceOperation"), 1u);
    }
    {
        // The seed of a configuration that lists steps reaches none of the steps that it replaces.
        Log::CaptureSink log;
        Properties p = flipChildren(2);
        p.setParam("seed", 3);
        ASSERT_TRUE(choice.configure(p));
        EXPECT_EQ(log.count("was already seeded"), 0u);
        // The old steps are still held by ops, so their addresses cannot be reused and different
        // pointers do mean different objects.
        EXPECT_NE(choice.operations()[0], ops[0]);
    }
    {
        // Without steps, those held stay, and its seed seeds them anew.
        RandomChoiceOperation held(counters(1), {});
        held.operations()[0]->seedRandomEngine(9);
        Log::CaptureSink log;
        Properties p;
        p.setParam("seed", 4);
        // The result is not checked: weights held without a block of operations make configure
        // fail, as shown above, yet the seed still reaches the step that stays.
        held.configure(p);
        EXPECT_EQ(log.count(overriding), 1u);
        EXPECT_EQ(held.operations()[0]->seed(), std::optional<uint32_t>(4));
    }
}
