/*
 * Checks how an OperationsSequence is built from objects, specs or YAML, how it runs its steps for
 * a phase, and how it reports failures, followed by tests of inversion records, settings names and
 * makeUniqueOperation. The sequences run small helper operations that add a constant, throw, or
 * record random draws, so a voxel value, a status message or a list of draws shows which steps
 * took effect. Status code 1 marks a sequence that could not be built as asked, code 2 a step that
 * failed during a run. Tests that create SeqAdd by name first call registerTestOperations, because
 * creation by name goes through the library's shared factory.
 */
#include "TestOperations.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Settings.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/ImageSize.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <utility>

using namespace OperationTesting;

namespace {

/// Draws a random number into "draws" for every processed element.
class RandomOperation : public Operation
{
public:
    RandomOperation() : Operation("RandomOperation", Everything) {}
    bool drawsRandomNumbers() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
    {
        // One draw per call, and the images go back unchanged, so the same set can be processed
        // again and the length of the list tells how often the operation ran.
        draws.push_back(randomGenerator().getUniformReal<float>(0.f, 1.f));
        return images;
    }
    // Mutable because processImages is const. Nothing clears it, so draws from successive runs
    // stand in order and can be compared by index.
    mutable std::vector<float> draws;
};

/// A small operation with a required key, registered under "SeqAdd" in the library's factory.
class SeqAddOperation : public AddOperation
{
public:
    // The operation's own name differs from its factory key "SeqAdd". The tests use this to tell
    // whether a report shows the name from the specs or that of the object.
    SeqAddOperation() : AddOperation(1.f, "SeqAddOperation") {}
    // The default 0.0 does not satisfy the requirement: configuring with properties that lack
    // "amount" is refused. Nothing here hands the value on to AddOperation, which is constructed
    // with 1.
    AdvancedParameter<double, Operation> p_amount{"amount", 0.0, this, ParamRequired::Yes};
};

void registerTestOperations()
{
    auto* factory = getCppOperationFactory();
    // Several tests call this in one process, so a repeated call must leave the existing
    // registration alone.
    if (!factory->hasType("SeqAdd"))
        factory->registerType<SeqAddOperation>("SeqAdd", [](std::optional<const Properties> p) {
            // Passes on whether properties were given at all: std::nullopt gives an operation with
            // defaults, while properties that are refused give a null pointer.
            return makeUniqueOperation<SeqAddOperation>(std::move(p));
        });
}

// Fixes the element type to the base class pointer, so that a braced list mixing AddOperation,
// ThrowingOperation and null converts element by element and selects the constructor that takes
// operations.
std::vector<std::shared_ptr<Operation>> named(std::initializer_list<std::shared_ptr<Operation>> ops)
{
    return ops;
}

} // namespace

TEST(OperationsSequence, FailureReportClearsTheItem)
{
    LogLevel level;
    OperationsSequence sequence(named({std::make_shared<AddOperation>(1.f, "A"),
                                       std::make_shared<ThrowingOperation>("B"),
                                       std::make_shared<AddOperation>(1.f, "C")}),
                                {});
    DataItem item = sampleItem();
    const Status status = sequence.process(item, Phase::Inference);
    EXPECT_EQ(status.code, 2);
    // The report lists the whole sequence with indices from 0, including C after the failing step.
    // The item is emptied even though step 0 had already succeeded.
    EXPECT_EQ(status.message, "In OperationsSequence: [(0: A), (1: B), (2: C), ]\nError at operation 1: x");
    EXPECT_TRUE(item.empty());

    // A skipped operation still counts in the report.
    OperationsSequence skipping(named({std::make_shared<AddOperation>(1.f, "A"),
                                       std::make_shared<ThrowingOperation>("B"),
                                       std::make_shared<ThrowingOperation>("C")}),
                                {Phase::Always, Phase::Training, Phase::Always});
    // With the run phase Inference, B is left out because it is a Training step, and C throws
    // instead. The report says 2, the position in the sequence, although C is just the second step
    // to run.
    DataItem other = sampleItem();
    EXPECT_EQ(skipping.process(other, Phase::Inference).message,
              "In OperationsSequence: [(0: A), (1: B), (2: C), ]\nError at operation 2: x");
}

TEST(OperationsSequence, AStepWithoutMemoryEndsWithItsOwnReason)
{
    // A failed allocation ends the run with the operation's name and what could not be had where the allocation
    // tells it (the platform's image allocation does), else with the allocation's own text; the observer sees the
    // same reason.
    struct Case
    {
        // Throws the allocation failure under test; "reason" is the full text expected for it,
        // including the operation's name in front.
        std::function<void()> fail;
        std::string reason;
    };
    // The bracketed text in the first case is what() of std::bad_alloc, whose wording the C++
    // standard leaves to the implementation. The size in the second case adds up: 18100 × 21700 ×
    // 18100 voxels of one byte are about 7.11e12 bytes, which is 6.5 TiB.
    const std::vector<Case> cases = {
        {[] { throw std::bad_alloc(); }, "Starved: no memory (std::bad_alloc)"},
        {[] { throw OutOfMemory("no memory for an image of 18100×21700×18100 uint8 voxels (1 channel, 6.5 TiB)"); },
         "Starved: no memory for an image of 18100×21700×18100 uint8 voxels (1 channel, 6.5 TiB)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reason);
        class StarvedOperation : public Operation
        {
        public:
            // In the initializer list the name in parentheses means the parameter, which hides the
            // member of the same name, so the member takes over the function passed in.
            explicit StarvedOperation(std::function<void()> fail)
                : Operation("Starved", Everything)
                , fail(std::move(fail))
            {
            }
            std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet>) const override
            {
                fail();
                // Not reached in these cases, since both functions throw; it is there to give the
                // function a return value on every path.
                return nullptr;
            }
            std::function<void()> fail;
        };
        OperationsSequence sequence(named({std::make_shared<AddOperation>(1.f, "A"),
                                           std::make_shared<StarvedOperation>(c.fail)}),
                                    {});
        std::string observed;
        DataItem item = sampleItem();
        // The observer is also called for the step that succeeds, so the outcome is checked before
        // the error is kept. The string would stay empty if no failure were seen.
        const Status status = sequence.process(item, Phase::Always, [&](const OperationsSequence::Step& step) {
            if (step.outcome == OperationsSequence::Step::Failed)
                observed = step.error;
        });
        EXPECT_EQ(status.code, 2);
        EXPECT_EQ(status.message, "In OperationsSequence: [(0: A), (1: Starved), ]\nError at operation 1: " + c.reason);
        // The observer gets the bare reason, without the list of operations and the "Error at
        // operation 1" prefix that the status puts in front.
        EXPECT_EQ(observed, c.reason);
        EXPECT_TRUE(item.empty());
    }
}

TEST(OperationsSequence, TheObserverSeesEveryStep)
{
    LogLevel level;
    registerTestOperations();
    Properties amount;
    amount.setParam("amount", 2.0);
    // Created through the factory as a Training step, so the Inference run below has one step to
    // skip.
    OperationsSequence sequence({Operation::Specs("SeqAdd", amount, Phase::Training)});
    // Added without a phase, and still run under Inference.
    ASSERT_TRUE(sequence.addOperation(std::make_shared<AddOperation>(1.f, "Plus")).ok());
    ASSERT_TRUE(sequence.addOperation(std::make_shared<ThrowingOperation>("Thrower")).ok());
    ASSERT_TRUE(sequence.addOperation(std::make_shared<AddOperation>(1.f, "Never")).ok());

    // Holds copies of a step's fields, because the checks come after process has returned; the
    // name is converted to an owned std::string for the same reason.
    struct Seen
    {
        size_t index;
        std::string name;
        Phase phase;
        OperationsSequence::Step::Outcome outcome;
        std::string error;
    };
    std::vector<Seen> seen;
    DataItem item = sampleItem();
    const Status status = sequence.process(item, Phase::Inference, [&](const OperationsSequence::Step& step) {
        // Holds for skipped steps as well, since the observer is called for them too.
        EXPECT_GE(step.milliseconds, 0.0);
        seen.push_back({step.index, std::string(step.name), step.phase, step.outcome, step.error});
    });
    EXPECT_EQ(status.code, 2);
    // Operations created from specs carry the specs' name, operations added as objects their own; nothing is
    // seen after the failure.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].index, 0u);
    EXPECT_EQ(seen[0].name, "SeqAdd");
    // This is the phase the step was given, not the Inference phase of the run.
    EXPECT_EQ(seen[0].phase, Phase::Training);
    EXPECT_EQ(seen[0].outcome, OperationsSequence::Step::Skipped);
    EXPECT_EQ(seen[1].name, "Plus");
    EXPECT_EQ(seen[1].outcome, OperationsSequence::Step::Ran);
    EXPECT_EQ(seen[1].error, "");
    EXPECT_EQ(seen[2].index, 2u);
    EXPECT_EQ(seen[2].name, "Thrower");
    EXPECT_EQ(seen[2].outcome, OperationsSequence::Step::Failed);
    EXPECT_EQ(seen[2].error, "x");
}

TEST(OperationsSequence, AddingSpecsStopsAtTheFirstThatCannotBeCreated)
{
    LogLevel level;
    registerTestOperations();
    Properties amount;
    amount.setParam("amount", 2.0);
    OperationsSequence sequence;
    // The second specs carry properties without the required amount, so creation fails there. The
    // third are valid, so a size of 1 rather than 2 shows that they were not tried.
    const Status status = sequence.addOperations({Operation::Specs("SeqAdd", amount),
                                                  Operation::Specs("SeqAdd", Properties()),
                                                  Operation::Specs("SeqAdd", amount)});
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(sequence.size(), 1u) << "the operation before the refused one stays added";
    EXPECT_TRUE(sequence.status().ok()) << "adding reports through its result, not the sequence's status";
}

TEST(OperationsSequence, PhasesMasksAndConstruction)
{
    LogLevel level;
    // The amounts 1 and 10 differ so that a voxel value tells which of the two operations ran.
    auto training = std::make_shared<AddOperation>(1.f, "T");
    auto inference = std::make_shared<AddOperation>(10.f, "I");
    OperationsSequence sequence(named({training, inference}), {Phase::Training, Phase::Inference});
    EXPECT_EQ(sequence.phases(), (std::vector<Phase>{Phase::Training, Phase::Inference}));
    auto images = TestImages::set(1, 2, 2);
    // Just the Inference step runs, giving 0 + 10 = 10 in the set that was passed in.
    sequence.process(images, Phase::Inference);
    EXPECT_FLOAT_EQ(valueAt(*images, 0, 0), 10.f);
    // Running with Always includes the steps of both phases: 10 + 1 + 10 = 21.
    sequence.process(images, Phase::Always);
    EXPECT_FLOAT_EQ(valueAt(*images, 0, 0), 21.f);
    DataItem item = sampleItem();
    // A phase with no bits set matches no step. The run still succeeds, and the training operation
    // keeps its single call from the Always run above.
    EXPECT_TRUE(sequence.process(item, static_cast<Phase>(0)).ok());
    EXPECT_EQ(training->calls.size(), 1u);

    // An empty list of phases stands for Always at each operation. Surplus phases are accepted,
    // but a non-empty list that is too short is refused as a whole, leaving no operations in the
    // sequence.
    OperationsSequence defaults(named({training, inference}), {});
    EXPECT_EQ(defaults.phases(), (std::vector<Phase>{Phase::Always, Phase::Always}));
    OperationsSequence longer(named({training}), {Phase::Training, Phase::Inference});
    EXPECT_TRUE(longer.status().ok());
    OperationsSequence shorter(named({training, inference}), {Phase::Training});
    EXPECT_EQ(shorter.status().code, 1);
    EXPECT_EQ(shorter.size(), 0u);

    // A null operation stops construction at its place: T, before it, stays, and I, after it, is
    // not added. This differs from the short phase list, which leaves the sequence empty.
    OperationsSequence withNull(named({training, nullptr, inference}), {});
    EXPECT_EQ(withNull.status(), Status(1, "Cannot add invalid Operation instance"));
    EXPECT_EQ(withNull.getOperationNames(), (std::vector<std::string>{"T"}));

    OperationsSequence empty;
    DataItem untouched = sampleItem();
    EXPECT_TRUE(empty.process(untouched, Phase::Always).ok());
    // With no operations there is nothing that could modify the input; the AddOperations in the
    // other sequence do modify it.
    EXPECT_TRUE(empty.doesNotModifyInput());
    EXPECT_FALSE(sequence.doesNotModifyInput());
}

TEST(OperationsSequence, SpecsFromYaml)
{
    LogLevel level;
    registerTestOperations();
    // The phase value may hold several words separated by spaces, which combine into one mask. The
    // second step names no phase and gets Always.
    auto tree = PropertiesYAML::createFromString("- SeqAdd:\n    amount: 2\n    phase: train validation\n"
                                                 "- SeqAdd:\n    amount: 3\n");
    ASSERT_NE(tree, nullptr);
    const auto specs = propertyToProcessingSpecs(*tree);
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].name, "SeqAdd");
    EXPECT_EQ(specs[0].phase, Phase::Training | Phase::Validation);
    EXPECT_EQ(specs[1].phase, Phase::Always);

    OperationsSequence sequence(specs);
    EXPECT_TRUE(sequence.status().ok());
    // The names come from the created objects, not from the "SeqAdd" key that the specs carry.
    EXPECT_EQ(sequence.getOperationNames(), (std::vector<std::string>{"SeqAddOperation", "SeqAddOperation"}));

    // Converting back writes the phase out even where the source left it to the default, and the
    // block read again gives the same phase.
    const auto blocks = processingSpecsToPropertyList(specs);
    EXPECT_EQ(blocks[1]->paramOr("phase", std::string()), "Always");
    EXPECT_EQ(blocks[0]->name(), "SeqAdd");
    EXPECT_EQ(propertyListToProcessingSpecs({blocks[1].get()})[0].phase, Phase::Always);

    // A block converted by itself gets the phase Always, although it holds a "phase" parameter
    // with another value.
    Properties single("Resample");
    single.setParam("phase", std::string("inference"));
    EXPECT_EQ(propertyToProcessingSpecs(single)[0].phase, Phase::Always);

    // A missing name, or a refused configuration, ends construction with status 1.
    Log::CaptureSink sink;
    // The unknown name stands between two valid specs, so a size of 1 shows both that the first
    // was kept and that construction stopped before the third.
    std::vector<Operation::Specs> withUnknown = {specs[0], Operation::Specs("NotAnOperation"), specs[1]};
    OperationsSequence partial(withUnknown);
    EXPECT_EQ(partial.status(), Status(1, "Cannot add invalid Operation instance"));
    EXPECT_EQ(partial.size(), 1u);
    EXPECT_TRUE(sink.contains("NotAnOperation is not a registered operation", 4, "ML.Operation"));
    // Specs with just a name are still checked for required keys, unlike makeUniqueOperation
    // called with std::nullopt.
    EXPECT_EQ(OperationsSequence({Operation::Specs("SeqAdd")}).status().code, 1);

    // A bad phase word is a status, not an exception.
    auto badPhase = PropertiesYAML::createFromString("- SeqAdd:\n    amount: 2\n    phase: sometimes\n");
    std::unique_ptr<OperationsSequence> fromBad;
    // A sequence is returned even when the properties are refused, so a caller has to look at its
    // status rather than test for null or catch an exception.
    ASSERT_NO_THROW(fromBad = OperationsSequence::fromProperties(*badPhase));
    EXPECT_EQ(fromBad->status().code, 1);
    EXPECT_EQ(fromBad->status().message,
              "Unknown phase 'sometimes', supported are ['training', 'validation', 'inference', 'always']");
    EXPECT_TRUE(OperationsSequence::fromProperties(*tree)->status().ok());

    // A key of a mapping of steps given one value is no step, and is refused naming it rather than left out.
    for (const char* text : {"SeqAdd: 2\n", "SeqAdd: {amount: 1}\nNotAStep: 3\n"})
    {
        SCOPED_TRACE(text);
        const auto values = PropertiesYAML::createFromString(text);
        ASSERT_NE(values, nullptr);
        EXPECT_THROW(propertyToProcessingSpecs(*values), ParamException);
        EXPECT_EQ(OperationsSequence::fromProperties(*values)->status().code, 1);
    }
    // So in the steps of a Sequence or a choice, one and two deep.
    for (const char* text : {"- Sequence: {operations: {SeqAdd: {amount: 1}, NotAStep: 3}}\n",
                             "- RandomChoice: {operations: {SeqAdd: {amount: 1}, NotAStep: [3]}}\n",
                             "- Sequence: {operations: [{RandomChoice: {operations: {NotAStep: 3}}}]}\n"})
    {
        SCOPED_TRACE(text);
        const auto values = PropertiesYAML::createFromString(text);
        ASSERT_NE(values, nullptr);
        // The non-const tree gives pointers to mutable properties, and a vector of those does not
        // convert to the vector of const pointers that fromSteps takes, so it is rebuilt from the
        // iterators.
        const std::vector<Properties*> blocks = values->subProperties();
        const auto sequence = OperationsSequence::fromSteps(std::vector<const Properties*>(blocks.begin(),
                                                                                           blocks.end()));
        EXPECT_EQ(sequence->status().code, 1);
        // Looks for a part of the message, since the texts nest the bad key in different steps;
        // the message is optional, hence value_or.
        EXPECT_NE(sequence->status().message.value_or("").find("'NotAStep' is given one value where a list of "
                                                               "operations is read"),
                  std::string::npos)
            << sequence->status().message.value_or("");
    }
}

TEST(OperationsSequence, NestedStepsEndAtTheFirstThatCannotBeMadeNamingIt)
{
    LogLevel level;
    registerTestOperations();
    const std::string phaseWords = "supported are ['training', 'validation', 'inference', 'always']";
    // Steps are counted from 1 in these messages, whereas the report of a failed run counts from
    // 0. "step 2" is the second list entry, so one operation has been added before it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"- SeqAdd: {amount: 1}\n- NotAnOperation: {}\n- SeqAdd: {amount: 2}\n",
         "step 2 (NotAnOperation): NotAnOperation is not a registered operation"},
        {"- SeqAdd: {amount: 1}\n- SeqAdd: {}\n", "step 2 (SeqAdd): Missing required configure parameter 'amount'"},
        {"- SeqAdd: {amount: 1, phase: sometimes}\n", "step 1 (SeqAdd): Unknown phase 'sometimes', " + phaseWords},
    };
    for (const auto& [list, reason] : cases)
    {
        SCOPED_TRACE(list);
        const auto tree = PropertiesYAML::createFromString(list);
        ASSERT_NE(tree, nullptr);
        Log::CaptureSink sink;
        // It is not passed to fromSteps and yet holds the reason afterwards, so it has to be alive
        // before the steps are made.
        CreationFailure failure;
        // std::as_const selects the overload of subProperties that gives const pointers, as
        // fromSteps needs.
        const auto sequence = OperationsSequence::fromSteps(std::as_const(*tree).subProperties());
        EXPECT_EQ(sequence->status(), Status(1, reason));
        // The step's own reason reaches the caller only as part of the one that names the step.
        EXPECT_EQ(failure.reason(), reason);
        EXPECT_TRUE(sink.contains(reason, Log::Error, "ML.OperationsSequence"));
        // Each step takes one line of the text. With a single line the first step is the failing
        // one and nothing is added; in the longer lists the second fails, leaving one operation.
        EXPECT_EQ(sequence->size(), std::count(list.begin(), list.end(), '\n') == 1 ? 0u : 1u);
    }
    // "train" is accepted as a phase word, although the message for an unknown word lists
    // "training".
    const auto steps = PropertiesYAML::createFromString("- SeqAdd: {amount: 1, phase: train}\n- SeqAdd: {amount: 2}\n");
    const auto made = OperationsSequence::fromSteps(std::as_const(*steps).subProperties());
    EXPECT_TRUE(made->status().ok());
    EXPECT_EQ(made->phases(), (std::vector<Phase>{Phase::Training, Phase::Always}));
}

TEST(OperationsSequence, AnEmptyValueUnderAStepsOwnNameIsNoKeyOfIt)
{
    // As the reader keeps `- SeqAdd: []` and `- SeqAdd: ''`: a block named SeqAdd holding an empty SeqAdd.
    for (const char* text : {"- SeqAdd: []\n", "- SeqAdd: ''\n", "- SeqAdd: {}\n", "- SeqAdd:\n"})
    {
        SCOPED_TRACE(text);
        const auto specs = propertyToProcessingSpecs(*PropertiesYAML::createFromString(text));
        ASSERT_EQ(specs.size(), 1u);
        EXPECT_EQ(specs[0].name, "SeqAdd");
        EXPECT_TRUE(specs[0].properties.isEmpty());
    }
    // A value that is there stays, for the operation to name as a key that it does not read.
    const auto given = propertyToProcessingSpecs(*PropertiesYAML::createFromString("- SeqAdd: 2\n"));
    ASSERT_EQ(given.size(), 1u);
    EXPECT_TRUE(given[0].properties.contains("SeqAdd"));
}

TEST(OperationsSequence, AStrictOperationRefusesItsOwnSeedReplacedAndNoSeedGivenFromOutside)
{
    LogLevel level;
    // Builds a strict operation; without a seed the key is left out altogether, so that the
    // operation has no seed of its own to protect.
    const auto configured = [](std::optional<int> seed) {
        auto operation = std::make_shared<RandomOperation>();
        Properties p;
        p.setParam("error_on_unexpected_behaviour", true);
        if (seed)
            p.setParam("seed", *seed);
        EXPECT_TRUE(operation->configure(p));
        return operation;
    };
    // Its own seed given again is no seed replaced; another one is, refused by the strict operation alone.
    OperationsSequence own(named({configured(9)}), {});
    EXPECT_NO_THROW(own.setOperationSeeds(9));
    EXPECT_THROW(own.setOperationSeeds(3), OperationException);
    // Seeds from outside only: one replaces another, which the operation was not given.
    OperationsSequence outside(named({configured(std::nullopt)}), {});
    EXPECT_NO_THROW(outside.setOperationSeeds(3));
    EXPECT_NO_THROW(outside.setOperationSeeds(5));
    // The own seed, once replaced, is the outer one's.
    auto replaced = configured(9);
    // Seeding the operation directly is not refused, even though it is strict and was configured
    // with 9. After that the sequence may replace 4 with 3 without an exception.
    replaced->seedRandomEngine(4);
    OperationsSequence later(named({replaced}), {});
    EXPECT_NO_THROW(later.setOperationSeeds(3));
}

TEST(OperationsSequence, SeedsAreForwardedAndReset)
{
    LogLevel level;
    Log::CaptureSink sink;
    auto a = std::make_shared<RandomOperation>();
    auto b = std::make_shared<RandomOperation>();
    OperationsSequence sequence(named({a, b}), {});
    sequence.setOperationSeeds(5);
    EXPECT_FALSE(sink.contains("Operations seeds were reset."));
    // Repeating the same seed logs the reset but no warning about overriding.
    sequence.setOperationSeeds(5);
    EXPECT_FALSE(sink.contains("was already seeded"));
    EXPECT_EQ(sink.count("Operations seeds were reset.", 2, "ML.OperationsSequence"), 1u);
    // A different seed warns once per operation, hence two messages for a and b.
    sequence.setOperationSeeds(6);
    EXPECT_EQ(sink.count("setOperationSeeds: RandomOperation was already seeded with a different value - overriding!",
                         3),
              2u);

    auto images = TestImages::set(1, 2, 2);
    sequence.process(images, Phase::Always);
    sequence.process(images, Phase::Always);
    // Puts the generators back to their start, so the third draw repeats the first, while the
    // second run had moved on to another number.
    sequence.resetOperationSeeds();
    sequence.process(images, Phase::Always);
    ASSERT_EQ(a->draws.size(), 3u);
    EXPECT_NE(a->draws[0], a->draws[1]);
    EXPECT_EQ(a->draws[0], a->draws[2]);
    // Both operations received the same seed rather than ones derived from it, so their draws
    // agree number for number.
    EXPECT_EQ(a->draws, b->draws);

    // The two settings are checked on different operations, which shows the device reaching the
    // first and the strictness reaching the last.
    sequence.setOperationsComputingDevice(ComputingDevice::ForceCPU);
    sequence.setErrorOnUnexpectedBehaviour(true);
    EXPECT_EQ(a->computingDevice(), ComputingDevice::ForceCPU);
    EXPECT_TRUE(b->errorOnUnexpectedBehaviour());
}

TEST(OperationsSequence, ImageAndLabelForm)
{
    LogLevel level;
    Log::CaptureSink sink;
    OperationsSequence sequence(named({std::make_shared<AddOperation>(1.f)}), {});
    // Image and label go through the same operation, so both end at 0 + 1 = 1.
    auto [image, label] = sequence.process(TestImages::set(1, 2, 2), TestImages::set(1, 2, 2), Phase::Always);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_FLOAT_EQ(valueAt(*image, 0, 0), 1.f);
    EXPECT_FLOAT_EQ(valueAt(*label, 0, 0), 1.f) << "no target tag is added";
    // A null image set gives a null result and a log entry instead of an exception.
    EXPECT_EQ(sequence.process(nullptr, Phase::Always), nullptr);
    EXPECT_TRUE(sink.contains("Invalid input", 4, "ML.OperationsSequence"));
}

TEST(InvertibleOperation, RecordsPerElementAndRun)
{
    LogLevel level;
    DataItem item = sampleItem();
    TestInvertible op(1);
    EXPECT_TRUE(op.supportsInversion());
    op.process(item);
    EXPECT_EQ(item.get("image")->components().get<InversionComponent>(), nullptr) << "no identifier, no record";

    // From here on each run leaves a record under "pad". The run above had no identifier, so two
    // records are expected below although the operation ran three times.
    op.setRecordIdentifier("pad");
    op.process(item);
    // Changed between the runs so that the records can be told apart: each keeps the configuration
    // of its own run, and the later one holds 2.
    op.setAmount(2);
    op.process(item);
    for (const char* name : {"image", "points"})
    {
        const auto* inversion = item.get(name)->components().get<InversionComponent>();
        ASSERT_NE(inversion, nullptr) << name;
        const auto all = inversion->getAllInversionInfos("pad");
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[1]->config.paramOr("amount", 0), 2) << "latest last";
        const auto specs = inversion->inverseSpecs("pad");
        ASSERT_TRUE(specs.has_value());
        EXPECT_EQ(specs->name, "Undo");
        EXPECT_EQ(specs->phase, Phase::Always);
    }
    EXPECT_EQ(item.get("label")->components().get<InversionComponent>(), nullptr) << "not selected";
}

TEST(Settings, SettingsNameIsTheQualifiedTypeName)
{
    // The name includes the enclosing namespaces, so moving a type to another namespace changes
    // its settings name.
    EXPECT_EQ(GlobalSettings::settingsName<Ravelith::Properties>(), "Ravelith::Properties");
    EXPECT_EQ(GlobalSettings::settingsName<Ravelith::ML::OperationsSequence>(), "Ravelith::ML::OperationsSequence");
}

TEST(OperationBuilder, RefusedConfigurationGivesNullWithTheReason)
{
    LogLevel level;
    Log::CaptureSink sink;
    EXPECT_NE(makeUniqueOperation<SeqAddOperation>(std::nullopt), nullptr) << "no properties: defaults, no check";
    // Empty properties are not the same as none: they are checked, and the missing amount makes
    // the result null.
    EXPECT_EQ(makeUniqueOperation<SeqAddOperation>(Properties()), nullptr);
    // The builder logs under the type's typeid name, whose text depends on the compiler, so it is
    // computed here. The operation logs its own, more exact reason under "ML.SeqAddOperation", so
    // one refusal leaves two entries.
    const std::string category = typeid(SeqAddOperation).name();
    EXPECT_TRUE(sink.contains("Missing required configure parameter 'amount'", 4, "ML.SeqAddOperation"));
    EXPECT_TRUE(sink.contains("Failed to configure operation with the given properties.", 4, category));
    Properties ok;
    ok.setParam("amount", 2.0);
    auto a = makeUniqueOperation<SeqAddOperation>(ok);
    auto b = makeUniqueOperation<SeqAddOperation>(ok);
    ASSERT_TRUE(a && b);
    // Each call makes a separate object, even from the same properties.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->p_amount.value(), 2.0);
}
