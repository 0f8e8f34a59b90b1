/*
 * Tests an operation that runs a list of nested operations on selected elements of a data item.
 * The first tests drive it through small lambda operations: the selected elements move into an
 * item of their own, the nested steps run on it, and what is left moves back, which shows in the
 * order of the element names. The later tests configure it from YAML and check which steps it then
 * holds, how seeds, phases and devices reach them, and what is kept when a configuration is
 * refused. Many expectations count captured log messages, so a LogCapture has to exist before the
 * call that logs.
 */
#include "ml/patches/SamplerTesting.h"

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/operations/SequenceOperation.h>
#include <RavelithML/operations/padding/PadOperation.h>
#include <RavelithML/operations/random/RandomChoiceOperation.h>

#include <gtest/gtest.h>

using namespace SamplerTesting;
using Strings = std::vector<std::string>;

namespace {

/// Adds, replaces or removes elements of the item, records the names it saw, or throws.
class ItemOperation : public Operation
{
public:
    // The body usually captures locals of the test by reference, so the operation must not run
    // after those locals are gone.
    explicit ItemOperation(std::function<void(DataItem&)> body)
        : Operation("ItemOperation", Everything)
        , m_body(std::move(body))
    {
    }
    // Overriding this overload hides the other process overloads of the base class; the using
    // declaration below makes them callable again.
    void process(DataItem& item) override { m_body(item); }
    using Operation::process;

private:
    std::function<void(DataItem&)> m_body;
};

std::shared_ptr<Operation> itemOperation(std::function<void(DataItem&)> body)
{
    return std::make_shared<ItemOperation>(std::move(body));
}

// Keeps the item's own order, which the tests rely on: an element taken out and put back shows up
// at the end of the list.
Strings sequenceNames(const DataItem& item)
{
    Strings list;
    for (const auto& [name, element] : item.elements())
        list.push_back(name);
    return list;
}

// The two images differ in size, and the order A, B is the baseline that the order checks start
// from.
DataItem itemAB()
{
    DataItem item;
    item.set("A", image({4, 3, 1}));
    item.set("B", image({2, 2, 1}));
    return item;
}

// Text that does not parse fails the test without ending it, and an empty Properties is returned,
// so callers can dereference the result at once. ASSERT_NE could not be used here, since it needs
// a function returning void.
std::unique_ptr<Properties> sequenceYaml(const std::string& text)
{
    auto tree = PropertiesYAML::createFromString(text);
    EXPECT_NE(tree, nullptr) << text;
    return tree ? std::move(tree) : std::make_unique<Properties>();
}

// Registers the operations once for the whole suite, because the YAML tests look up steps such as
// Pad and Crop by their factory name.
class Sequence : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerOperationFamily(); }
};

} // namespace

TEST_F(Sequence, SelectionMovesOnlyTheChosenElements)
{
    Strings seen;
    SequenceOperation op({itemOperation([&](DataItem& item) { seen = sequenceNames(item); })});
    op.setApplyTo(std::unordered_set<std::string>{"A"});
    DataItem item = itemAB();
    // The pointers are taken before the run to show afterwards that the very same elements come
    // back, not copies of them.
    DataElement* a = item.get("A");
    DataElement* b = item.get("B");
    LogCapture log;
    op.process(item);
    EXPECT_EQ(seen, Strings{"A"});
    // B never left the item, while A was taken out and put back behind it, so the order turns from
    // A, B into B, A.
    EXPECT_EQ(sequenceNames(item), (Strings{"B", "A"}));
    EXPECT_EQ(item.get("A"), a);
    EXPECT_EQ(item.get("B"), b);
    EXPECT_EQ(log.count("Selected fields: [A]", Log::Trace, "ML.SequenceOperation"), 1u);
    // The returned element carries the sequence operation in its record; the unselected one does not.
    auto record = [](DataElement* e) { return e->components().get<ProcessingRecordComponent>(); };
    ASSERT_NE(record(a), nullptr);
    EXPECT_EQ(record(b), nullptr);
}

TEST_F(Sequence, DefaultPolicyTakesEveryElementInItemOrder)
{
    Strings seen;
    // No selection is set here, which differs from setting an empty one: this takes every element,
    // an empty one takes none.
    SequenceOperation op({itemOperation([&](DataItem& item) { seen = sequenceNames(item); })});
    DataItem item = itemAB();
    op.process(item);
    EXPECT_EQ(seen, (Strings{"A", "B"}));
    // Since both elements leave and return in item order, the order is the same as before.
    EXPECT_EQ(sequenceNames(item), (Strings{"A", "B"}));
}

TEST_F(Sequence, MissingAndEmptySelectionsAreReported)
{
    LogCapture log;
    {
        Strings seen;
        SequenceOperation op({itemOperation([&](DataItem& item) { seen = sequenceNames(item); })});
        // X does not exist in the item. Without the error flag that is only a warning, and the run
        // goes on with A alone.
        op.setApplyTo(std::unordered_set<std::string>{"A", "X"});
        DataItem item = itemAB();
        op.process(item);
        EXPECT_EQ(seen, Strings{"A"});
        EXPECT_EQ(log.count("Cannot execute operation on fields 'X' because they do not exist in input data item. "
                            "Input fields are [A,B].",
                            Log::Warning),
                  1u);
        EXPECT_EQ(sequenceNames(item), (Strings{"B", "A"}));
    }
    {
        bool ran = false;
        // The flag turns true only if the step both ran and saw an empty item, so one check covers
        // both: an empty selection does not skip the nested steps.
        SequenceOperation op({itemOperation([&](DataItem& item) { ran = item.empty(); })});
        op.setApplyTo(std::unordered_set<std::string>{});
        DataItem item = itemAB();
        op.process(item);
        EXPECT_TRUE(ran);
        EXPECT_EQ(log.count("Operation will not be applied to any field."), 1u);
        EXPECT_EQ(sequenceNames(item), (Strings{"A", "B"}));
    }
    {
        // Raised as an error when so configured, before anything is moved.
        SequenceOperation op;
        op.setErrorOnUnexpectedBehaviour(true);
        op.setApplyTo(std::unordered_set<std::string>{"A", "X"});
        DataItem item = itemAB();
        EXPECT_THROW(op.process(item), OperationException);
        // The unchanged order is the proof that nothing was moved: had A been taken out and put
        // back, it would read B, A.
        EXPECT_EQ(sequenceNames(item), (Strings{"A", "B"}));
    }
}

TEST_F(Sequence, NestedOperationsAddReplaceAndRemove)
{
    auto b2 = image({5, 5, 1});
    // The nested item starts with A alone, so setting B adds a new element there although the
    // outer item has one of that name. Removing A must carry over to the outer item as well.
    SequenceOperation op({itemOperation([&](DataItem& item) {
        item.set("C", image({1, 2, 1}));
        item.set("B", b2);
        item.pop("A");
    })});
    op.setApplyTo(std::unordered_set<std::string>{"A"});
    DataItem item = itemAB();
    item.set("D", image({2, 1, 1}));
    op.process(item);
    // B is replaced at its old place, D is untouched, C is new and goes to the end, and A does not
    // return.
    EXPECT_EQ(sequenceNames(item), (Strings{"B", "D", "C"}));
    auto* b = dynamic_cast<ImageElement*>(item.get("B"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->sis(), b2);
}

TEST_F(Sequence, FailedNestedRunIsRaised)
{
    SequenceOperation op({itemOperation([](DataItem&) { throw std::runtime_error("broken step"); })});
    op.setApplyTo(std::unordered_set<std::string>{"A"});
    DataItem item = itemAB();
    try
    {
        op.process(item);
        FAIL() << "no error";
    }
    catch (const OperationException& e)
    {
        const std::string text = e.what();
        // rfind with start position 0 can match only at the beginning, so this checks a prefix;
        // the cause may stand anywhere after it.
        EXPECT_EQ(text.rfind("[ML.SequenceOperation] ", 0), 0u) << text;
        EXPECT_NE(text.find("broken step"), std::string::npos) << text;
    }
    // A had already been moved into the nested item when the step threw, and it is not put back. A
    // caller that catches the error must not expect the item to be complete.
    EXPECT_EQ(sequenceNames(item), Strings{"B"});
}

TEST_F(Sequence, OneShotHooksRunOnceAndAreCleared)
{
    int pre = 0, post = 0;
    SequenceOperation op;
    op.addOneShotPreProcessHook([&](Operation&, DataElement*) { ++pre; });
    op.addOneShotPostProcessHook([&](Operation&, DataElement*) { ++post; });
    DataItem item = itemAB();
    // Each hook runs once for A and once for B in the first run and is then dropped. Hooks that
    // survived would bring both counters to 4 after the second run.
    op.process(item);
    op.process(item);
    EXPECT_EQ(pre, 2);
    EXPECT_EQ(post, 2);
    EXPECT_EQ(op.numOneShotHooks(), 0u);
}

TEST_F(Sequence, ConfigurationReadsTheOperationList)
{
    // Only Pad names a phase, so the written configuration below can show both a given phase and
    // the default one.
    const std::string list = "  - Pad:\n      pad_size_x: [1, 1]\n      phase: train\n"
                             "  - Crop:\n      size: [2, 2, 1]\n      offset: [0, 0, 0]\n";
    LogCapture log;
    SequenceOperation nested;
    // The additional key keeps "operations" a block below the root. With that list as the only
    // key, the root itself takes the name "operations", and both forms must configure the same
    // steps.
    auto held = sequenceYaml("processing_policy: 1\noperations:\n" + list);
    ASSERT_NE(held->subProperties("operations"), nullptr);
    ASSERT_TRUE(nested.configure(*held));
    // operationNames gives the names of the operations themselves, such as PadOperation, whereas
    // the written configuration uses the factory names, such as Pad, which are needed to create
    // them again.
    EXPECT_EQ(nested.operationNames(), (Strings{"PadOperation", "CropOperation"}));

    // The list alone: a block named "operations".
    auto alone = sequenceYaml("operations:\n" + list);
    ASSERT_EQ(alone->name(), "operations");
    SequenceOperation fromList;
    ASSERT_TRUE(fromList.configure(*alone));
    EXPECT_EQ(fromList.operationNames(), nested.operationNames());
    EXPECT_TRUE(fromList.configuration() == nested.configuration());

    // The configuration names the operations by factory name with their phases and configures an equal one.
    const Properties written = nested.configuration();
    const Properties* block = written.subProperties("operations");
    ASSERT_NE(block, nullptr);
    const auto entries = block->subProperties();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->name(), "Pad");
    EXPECT_EQ(entries[1]->name(), "Crop");
    // The phase was given as "train" and is compared with phaseToString, so the spelling written
    // is the one of that function and not necessarily the one read.
    EXPECT_EQ(entries[0]->paramOr<std::string>("phase", ""), phaseToString(Phase::Training));
    EXPECT_EQ(entries[1]->paramOr<std::string>("phase", ""), phaseToString(Phase::Always));
    SequenceOperation again;
    ASSERT_TRUE(again.configure(written));
    EXPECT_EQ(again.operationNames(), nested.operationNames());
    // Writing, reading and writing again must give the same result, or a stored configuration
    // would change with each round.
    EXPECT_TRUE(again.configuration() == written);

    // A "train" entry runs whatever phase the enclosing sequence runs in: 4x3 → pad x by 2 → crop 2x2.
    OperationsSequence outer({std::shared_ptr<Operation>(std::make_unique<SequenceOperation>(nested.operations()))},
                             {Phase::Inference});
    DataItem item;
    item.set("A", image({4, 3, 1}));
    ASSERT_TRUE(outer.process(item, Phase::Inference).ok());
    auto* a = dynamic_cast<ImageElement*>(item.get("A"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dims(*a->sis()), Eigen::Vector3i(2, 2, 1));
    EXPECT_EQ(log.count("No operations were configured."), 0u);
}

TEST_F(Sequence, AConfigurationThatReplacesTheStepsDoesNotSeedTheStepsItReplaces)
{
    LogCapture log;
    SequenceOperation nested;
    ASSERT_TRUE(
        nested.configure(*sequenceYaml("operations:\n  - RandomAddRandomNoise: {type: uniform, intensity_range: "
                                       "[0, 5], seed: 5, error_on_unexpected_behaviour: true}\n")));
    // A strict step about to go would refuse the new seed, and a step that is not strict would be named as seeded anew.
    ASSERT_TRUE(nested.configure(*sequenceYaml("seed: 3\noperations:\n  - Pad:\n      pad_size_x: [1, 1]\n")));
    // The new list replaces the old steps and is not appended to them.
    EXPECT_EQ(nested.operationNames(), Strings{"PadOperation"});
    EXPECT_EQ(log.count("was already seeded with a different value"), 0u);
    // Seeded from outside, the steps it holds are seeded and named as such.
    ASSERT_TRUE(nested.configure(*sequenceYaml("seed: 3\noperations:\n  - RandomAddRandomNoise: {type: uniform, "
                                               "intensity_range: [0, 5], seed: 5}\n")));
    EXPECT_EQ(log.count("was already seeded with a different value"), 0u);
    // The step holds seed 5, so 7 replaces a different value and is reported once. The seed 3 in
    // the configuration above did not touch it.
    nested.seedRandomEngine(7);
    EXPECT_EQ(log.count("setOperationSeeds: RandomAddRandomNoiseOperation was already seeded with a different value"),
              1u);
}

TEST_F(Sequence, AConfigurationRefusedByAStrictOneLeavesItsStepsToBeSeeded)
{
    // A strict Sequence or choice refuses a key that takes no effect once the common keys are read (by throwing); the
    // steps that it holds still take the seeds that it is given later, and a strict one still refuses its own seed
    // replaced.
    const std::vector<std::pair<std::shared_ptr<Operation>, std::string>> holders = {
        {std::make_shared<SequenceOperation>(), "seed: 3\n"},
        {std::make_shared<RandomChoiceOperation>(), "apply_to: [A]\n"}};
    for (const auto& [holder, keyWithoutEffect] : holders)
    {
        SCOPED_TRACE(holder->name());
        LogCapture log;
        ASSERT_TRUE(holder->configure(*sequenceYaml("operations:\n  - RandomAddRandomNoise: {type: uniform, "
                                                    "intensity_range: [0, 5], seed: 5, error_on_unexpected_behaviour: "
                                                    "true}\n  - RandomAddRandomNoise: {type: uniform, "
                                                    "intensity_range: [0, 5]}\n")));
        // These shared pointers are taken before the refused configuration, so the checks below
        // look at the original steps and not at replacements.
        const std::vector<std::shared_ptr<Operation>> steps = holder->nestedOperations();
        ASSERT_EQ(steps.size(), 2u);
        holder->setErrorOnUnexpectedBehaviour(true);
        EXPECT_ANY_THROW(holder->configure(*sequenceYaml(keyWithoutEffect + "operations:\n  - Pad: {}\n")));
        // With the holder lenient again, the exception expected next can come only from the strict
        // step, which holds seed 5 and is given 7.
        holder->setErrorOnUnexpectedBehaviour(false);
        steps[0]->setErrorOnUnexpectedBehaviour(true);
        EXPECT_THROW(holder->seedRandomEngine(7), OperationException);
        steps[0]->setErrorOnUnexpectedBehaviour(false);
        // With neither of them strict, the seed passes through. The second step had none of its
        // own, so its value shows that the holder still seeds its steps after the refusal.
        holder->seedRandomEngine(7);
        EXPECT_EQ(steps[1]->seed(), std::optional<uint32_t>(7));
    }
}

TEST_F(Sequence, SeedsRestartedRestartEachNestedStepAtItsOwnSeed)
{
    // A Sequence or a choice, with a seed of its own or none, whose step holds another (a strict one) beside one that
    // holds none: a restart of the seeds (a loader's reinit) starts the first again at the seed it held, as the first
    // run did, and replaces none; the other is started at the seed of the step that runs it, where that holds one.
    const std::string steps = "    operations:\n"
                              "      - RandomAddRandomNoise: {type: uniform, intensity_range: [0, 5], seed: 5, "
                              "error_on_unexpected_behaviour: true}\n"
                              "      - RandomAddRandomNoise: {type: uniform, intensity_range: [0, 5]}\n";
    // The second value is the seed expected afterwards in the step that had none: 3 from its
    // holder, or still none where the holder has none either.
    const std::vector<std::pair<std::string, std::optional<uint32_t>>> holders = {{"Sequence:\n    seed: 3\n", 3u},
                                                                                  {"RandomChoice:\n    seed: 3\n", 3u},
                                                                                  {"Sequence:\n", std::nullopt}};
    for (const auto& [holder, unseededAfter] : holders)
    {
        SCOPED_TRACE(holder);
        LogCapture log;
        // The leading dash turns the holder into one entry of a step list, and the steps are
        // indented to lie inside its block.
        const std::unique_ptr<Properties> tree = sequenceYaml("- " + holder + steps);
        const std::vector<Properties*> blocks = tree->subProperties();
        const std::unique_ptr<OperationsSequence> sequence =
            OperationsSequence::fromSteps(std::vector<const Properties*>(blocks.begin(), blocks.end()));
        ASSERT_TRUE(sequence->status().ok());
        const std::vector<std::shared_ptr<Operation>> nested = sequence->operations()[0]->nestedOperations();
        ASSERT_EQ(nested.size(), 2u);
        // The draw is made on a copy of the generator, so it tells the first number without using
        // it up.
        const uint64_t first = Random::Generator(nested[0]->randomGenerator()).getRaw();
        // Moves the real generator on by one number. Without this, the comparison after the reset
        // would hold even if the reset did nothing.
        nested[0]->randomGenerator().getRaw();
        EXPECT_NO_THROW(sequence->resetOperationSeeds());
        EXPECT_EQ(nested[0]->seed(), std::optional<uint32_t>(5));
        EXPECT_EQ(nested[0]->randomGenerator().getRaw(), first);
        EXPECT_EQ(nested[1]->seed(), unseededAfter);
        EXPECT_EQ(log.count("RandomAddRandomNoiseOperation was already seeded with a different value"), 0u);
    }
}

TEST_F(Sequence, MissingOperationListAndBuilders)
{
    LogCapture log;
    SequenceOperation op({std::make_shared<PadOperation>()});
    // A configuration without a list is accepted, and it still drops the Pad given to the
    // constructor.
    EXPECT_TRUE(op.configure(*sequenceYaml("seed: 3\n")));
    EXPECT_TRUE(op.operations().empty());
    EXPECT_TRUE(op.doesNotModifyInput());
    EXPECT_TRUE(op.configure(*sequenceYaml("seed: 4\n")));
    // Both configurations lack a list, yet one warning is expected in total: the second finds the
    // sequence already empty.
    EXPECT_EQ(log.count("No operations were configured.", Log::Warning, "ML.SequenceOperation"), 1u);

    // A refused base configuration keeps the nested operations.
    SequenceOperation kept({std::make_shared<PadOperation>()});
    // The unknown policy makes the configuration fail before the list takes effect, so Crop does
    // not replace Pad.
    EXPECT_FALSE(kept.configure(*sequenceYaml("processing_policy: nonsense\noperations:\n  - Crop: {}\n")));
    EXPECT_EQ(kept.operationNames(), Strings{"PadOperation"});

    // By name: without "operations" an empty sequence; with the error flag no operation at all.
    auto built = getCppOperationFactory()->create("Sequence", std::optional<const Properties>(Properties()));
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(dynamic_cast<SequenceOperation&>(*built).operations().empty());
    // With the error flag the missing list is an error instead of a warning, and creation by name
    // answers it with a null pointer and not with an exception.
    EXPECT_EQ(getCppOperationFactory()->create(
                  "Sequence", std::optional<const Properties>(*sequenceYaml("error_on_unexpected_behaviour: true\n"))),
              nullptr);
    EXPECT_EQ(log.count("[ML.SequenceOperation] No operations were configured.", Log::Error), 1u);
}

TEST_F(Sequence, ANestedStepThatCannotBeMadeRefusesTheConfigurationNamingItsPath)
{
    LogCapture log;
    // Steps are counted from 1, and each level of nesting puts its own step in front of the
    // reason, so the second case names step 2 of the outer list and then step 2 of the inner one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  - Pad: {}\n  - NoSuchOperation: {}\n  - Crop: {}\n",
         "step 2 (NoSuchOperation): NoSuchOperation is not a registered operation"},
        {"  - Pad: {}\n  - Sequence:\n      operations:\n        - Pad: {}\n        - Pad: {phase: sometimes}\n",
         "step 2 (Sequence): step 2 (Pad): Unknown phase 'sometimes', supported are ['training', 'validation', "
         "'inference', 'always']"},
    };
    for (const auto& [list, reason] : cases)
    {
        SCOPED_TRACE(list);
        const auto tree = sequenceYaml("operations:\n" + list);
        SequenceOperation op({std::make_shared<PadOperation>()});
        {
            // Made before the call whose reason it is to hold. The inner scope ends it before the
            // second attempt, which has a CreationFailure of its own.
            CreationFailure failure;
            EXPECT_FALSE(op.configure(*tree));
            EXPECT_EQ(failure.reason(), reason);
        }
        // The operations held stay; none of the list runs in their place.
        EXPECT_EQ(op.operationNames(), Strings{"PadOperation"});
        CreationFailure byName;
        // Creation by name must give the same reason as configure, without a further prefix for
        // the outer Sequence.
        EXPECT_EQ(getCppOperationFactory()->create("Sequence", std::optional<const Properties>(*tree)), nullptr);
        EXPECT_EQ(byName.reason(), reason);
    }
}

TEST_F(Sequence, EveryFormOfAnEmptyListConfiguresNoOperationsAndSaysSo)
{
    // The forms are no key at all, a key without a value, an empty list and an empty block.
    for (const char* text : {"seed: 1\n", "operations:\n", "operations: []\n", "operations: {}\n"})
    {
        SCOPED_TRACE(text);
        LogCapture log;
        // Starts with a step, so that an empty result shows it was removed. The log capture is new
        // in each pass, so the count of 1 holds for each form by itself.
        SequenceOperation op({std::make_shared<PadOperation>()});
        EXPECT_TRUE(op.configure(*sequenceYaml(text)));
        EXPECT_TRUE(op.operations().empty());
        EXPECT_EQ(log.count("No operations were configured.", Log::Warning, "ML.SequenceOperation"), 1u);
    }
}

TEST_F(Sequence, SeedAndDeviceReachTheNestedOperations)
{
    SequenceOperation op;
    ASSERT_TRUE(op.configure(*sequenceYaml(
        "seed: 5\ndevice: ForceCPU\noperations:\n  - Pad: {}\n  - Crop:\n      size: [1, 1, 1]\n      offset: [0, 0, 0]\n")));
    EXPECT_EQ(op.seed(), 5u);
    EXPECT_EQ(op.computingDevice(), ComputingDevice::ForceCPU);
    // Rebuilt after the keys were read: the nested operations have neither.
    for (const auto& nested : op.operations())
    {
        EXPECT_FALSE(nested->seed().has_value());
        EXPECT_NE(nested->computingDevice(), ComputingDevice::ForceCPU);
    }
    // Set directly on the sequence, and not through its configuration, both values are passed on
    // to the steps held at that moment.
    op.seedRandomEngine(9);
    op.setComputingDevice(ComputingDevice::ForceCPU);
    for (const auto& nested : op.operations())
    {
        EXPECT_EQ(nested->seed(), 9u);
        EXPECT_EQ(nested->computingDevice(), ComputingDevice::ForceCPU);
    }
    EXPECT_TRUE(op.doesNotModifyInput()); // Pad and Crop leave their input alone
    // One nested operation that does not declare its input untouched is enough to make the whole
    // sequence answer false.
    SequenceOperation keepsBase({itemOperation([](DataItem&) {})});
    EXPECT_FALSE(keepsBase.doesNotModifyInput());
}
