/*
 * Tests the wrapper that randomizes an inner operation before running it, using two fakes that
 * record what reaches them. A run draws the gate, picks a reference element from the item, lets
 * randomizeOperation draw the inner settings and then runs the inner operation with the wrapper's
 * selection and device. A configuration goes to the inner operation first and then to the wrapper,
 * and each reports the keys it does not use. The last test repeats one of these rules on real
 * operations built by name.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/InvertibleOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>

#include "ml/data/TestImages.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// An invertible operation with a required "value", an optional "extra" and a "shared" key, counting its runs.
class FakeOperation : public InvertibleOperation
{
public:
    // The label policy and the CPU device are set here alone, so a test that finds them on a fresh
    // wrapper knows that they were taken over from the inner operation.
    FakeOperation()
        : InvertibleOperation("FakeOperation", OnlyLabels)
        , p_value("value", 0.0, this, ParamRequired::Yes, "old_value")
        , p_extra("extra", 0, this, ParamRequired::No, "old_extra")
        , p_shared("shared", 0, this)
    {
        setComputingDevice(ComputingDevice::ForceCPU);
    }

    // Leaves the item alone and notes the state at the time of the run, because the wrapper may
    // hand over its selection and device only just before it.
    void process(DataItem& item) override
    {
        ++runs;
        seenApplyTo = applyTo();
        seenDevice = computingDevice();
        seenValues.push_back(p_value.value());
        (void)item;
    }
    Specs getInverseSpecsImpl() const override { return Specs("FakeOperation"); }
    // Counting the calls tells an identifier that was never forwarded from one that was forwarded
    // empty.
    void setRecordIdentifier(const std::string& identifier) override
    {
        ++recordIdentifierCalls;
        Operation::setRecordIdentifier(identifier);
    }

    // Declared as required on purpose: the wrapper has to make it optional once it is named as a
    // drawn parameter. The last argument is the older key, which is still read.
    AdvancedParameter<double, Operation> p_value;
    AdvancedParameter<int, Operation> p_extra;
    // The wrapper has a parameter with the same key, so one given value has to reach both.
    AdvancedParameter<int, Operation> p_shared;
    int runs = 0;
    int recordIdentifierCalls = 0;
    std::optional<std::unordered_set<std::string>> seenApplyTo;
    ComputingDevice seenDevice = ComputingDevice::GPUIfOpenGl;
    std::vector<double> seenValues;
};

/// Draws "value" uniformly in [0, range) for each applied call and remembers the reference element.
class FakeRandomOperation : public RandomOperation<FakeOperation>
{
public:
    // The inner operation is handed to the base class, which has to own it before p_value can be
    // named as drawn. Naming it makes the key optional, keeps it out of the written configuration
    // and changes the warning given when a user sets it.
    explicit FakeRandomOperation(double probability = 1.0)
        : RandomOperation<FakeOperation>("FakeRandomOperation", std::make_unique<FakeOperation>(), probability)
        , p_range("range", 1.0, this, ParamRequired::No, "old_range")
        , p_shared("shared", 0, this)
    {
        setRandomizedParameters({&m_operation->p_value});
    }

    // Takes exactly one number from the generator, which the twin generators in the tests rely on.
    // The element may be null and is only remembered for comparing pointers. An override hides the
    // base overloads of the same name, so the using declaration below brings them back.
    void randomizeOperation(const DataElement* element) override
    {
        ++draws;
        reference = element;
        m_operation->p_value.setValue(randomGenerator().getUniformReal<double>(0.0, p_range.value()));
    }
    using RandomOperation<FakeOperation>::randomizeOperation;

    AdvancedParameter<double, Operation> p_range;
    AdvancedParameter<int, Operation> p_shared;
    int draws = 0;
    const DataElement* reference = nullptr;
};

// One frame with one channel that holds a single point.
std::shared_ptr<KeypointSet> points()
{
    return std::make_shared<KeypointSet>(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}});
}

} // namespace

TEST(RandomOperation, GateDrawsOncePerCallAndAppliesOnDrawsNotAboveTheProbability)
{
    FakeRandomOperation op(0.5);
    op.seedRandomEngine(11);
    Random::Generator twin(11);
    DataItem item;
    item.set("img", TestImages::set(1, 2));
    int applied = 0;
    for (int call = 0; call < 40; ++call)
    {
        // The gate is drawn as a float and compared as a double, and a draw equal to the
        // probability still applies. The twin has to ask for the same type to stay in step.
        const double gate = twin.getUniformReal<float>(0.f, 1.f);
        op.process(item);
        if (gate <= 0.5)
        {
            ++applied;
            // The value is drawn only when the gate opens, so a skipped call takes one number and
            // an applied call two.
            ASSERT_EQ(op.operation().p_value.value(), twin.getUniformReal<double>(0.0, 1.0)) << call;
        }
        ASSERT_EQ(op.operation().runs, applied) << call;
    }
    // Both outcomes have to occur in the 40 calls, or one side of the gate would go untested.
    EXPECT_GT(applied, 0);
    EXPECT_LT(applied, 40);

    // Above one always runs, below zero never runs, and each call still takes exactly one gate draw.
    for (const auto& [probability, expectedRuns] : {std::pair(1.5, 10), std::pair(-1.0, 0)})
    {
        FakeRandomOperation bounded(probability);
        bounded.seedRandomEngine(3);
        for (int call = 0; call < 10; ++call)
            bounded.process(item);
        EXPECT_EQ(bounded.operation().runs, expectedRuns) << probability;
        // Replays the draws from the same seed: 10 gates and 10 values for the probability of 1.5,
        // but 10 gates alone for -1. Equal raw numbers afterwards rule out hidden draws.
        Random::Generator replay(3);
        for (int call = 0; call < 10; ++call)
        {
            replay.getUniformReal<float>(0.f, 1.f);
            if (expectedRuns)
                replay.getUniformReal<double>(0.0, 1.0);
        }
        EXPECT_EQ(bounded.randomGenerator().getRaw(), replay.getRaw()) << probability;
    }

    // A per-set call passes the gate too.
    FakeRandomOperation never(-1.0);
    never.process(TestImages::set(1, 2));
    EXPECT_EQ(never.operation().runs, 0);
    FakeRandomOperation always(1.0);
    always.process(TestImages::set(1, 2));
    EXPECT_EQ(always.operation().runs, 1);
    // The set was passed without an item, yet the randomization still receives an element to refer
    // to.
    EXPECT_NE(always.reference, nullptr);
}

TEST(RandomOperation, HandsOverSelectionDeviceAndForwardsSetters)
{
    FakeRandomOperation op;
    EXPECT_EQ(op.processingPolicy(), Operation::OnlyLabels);
    EXPECT_EQ(op.computingDevice(), ComputingDevice::ForceCPU);
    // Wrapping takes the inversion away, although the inner operation offers it.
    EXPECT_FALSE(op.supportsInversion());
    EXPECT_TRUE(op.operation().supportsInversion());

    DataItem item;
    item.set("img", TestImages::set(1, 2));
    // A selection set directly on the inner operation must not survive: the wrapper has none, so
    // the run has to see none.
    op.operation().setApplyTo(std::unordered_set<std::string>{"stale"});
    op.process(item);
    EXPECT_FALSE(op.operation().seenApplyTo.has_value());

    op.setApplyTo(std::unordered_set<std::string>{"img"});
    op.setComputingDevice(ComputingDevice::ForceGPU);
    // The inner device is changed after the wrapper's, so seeing ForceGPU in the run shows that
    // the wrapper's choice is handed over at each run and not just when it is set.
    op.operation().setComputingDevice(ComputingDevice::GPUIfGlImage);
    op.process(item);
    ASSERT_TRUE(op.operation().seenApplyTo.has_value());
    EXPECT_EQ(*op.operation().seenApplyTo, std::unordered_set<std::string>{"img"});
    EXPECT_EQ(op.operation().seenDevice, ComputingDevice::ForceGPU);

    // Policy, error mode and seed reach the inner operation as soon as they are set, without a run
    // in between.
    op.setProcessingPolicy(Operation::Everything);
    EXPECT_EQ(op.operation().processingPolicy(), Operation::Everything);
    op.setErrorOnUnexpectedBehaviour(true);
    EXPECT_TRUE(op.operation().errorOnUnexpectedBehaviour());
    op.seedRandomEngine(42);
    EXPECT_EQ(op.operation().seed(), std::optional<uint32_t>(42));
    op.setRecordIdentifier("rec");
    EXPECT_EQ(op.recordIdentifier(), "rec");
    // Unlike those setters, this one stays with the wrapper. When the identifier comes through
    // configure, both sides read it, as the configuration test shows.
    EXPECT_EQ(op.operation().recordIdentifierCalls, 0);
    EXPECT_EQ(op.operation().recordIdentifier(), "");
}

TEST(RandomOperation, ChoosesTheReferenceElement)
{
    auto image = TestImages::set(1, 2);
    auto target = TestImages::set(1, 2);
    auto secondTarget = TestImages::set(1, 2);
    auto keypoints = points();

    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::shared_ptr<Data>>> elements;
        std::vector<std::string> targets;
        std::optional<std::unordered_set<std::string>> applyTo;
        std::string expected; // empty: no element
    };
    // The rows give the order of preference: an image that is not a target wins even when
    // keypoints come first, then other elements that are not targets, then the first target.
    // Keypoints therefore beat a target image. The selection is applied before any of this, so an
    // unselected image is passed over.
    const std::vector<Case> cases = {
        {"image after keypoints", {{"k", keypoints}, {"img", image}}, {}, std::nullopt, "img"},
        {"non-target keypoints before a target image", {{"t", target}, {"k", keypoints}}, {"t"}, std::nullopt, "k"},
        {"only targets", {{"t", target}, {"u", secondTarget}}, {"t", "u"}, std::nullopt, "t"},
        {"selection skips the image",
         {{"img", image}, {"k", keypoints}},
         {},
         std::unordered_set<std::string>{"k"},
         "k"},
        {"selection names nothing present", {{"img", image}}, {}, std::unordered_set<std::string>{"missing"}, ""},
        {"empty item", {}, {}, std::nullopt, ""},
    };
    for (const auto& c : cases)
    {
        DataItem item;
        // The rows keep their data as the common base type, so each is cast back to its concrete
        // type before it is stored in the item.
        for (const auto& [name, data] : c.elements)
        {
            if (auto set = std::dynamic_pointer_cast<SharedImageSet>(data))
                item.set(name, set);
            else
                item.set(name, std::dynamic_pointer_cast<KeypointSet>(data));
        }
        for (const auto& name : c.targets)
            item.get(name)->tagAsTarget();
        Log::CaptureSink log;
        FakeRandomOperation op;
        op.setApplyTo(c.applyTo);
        // Two runs with the same operation show that the warning for a missing element is logged
        // once, while drawing and running go on each time with a null reference.
        op.process(item);
        op.process(item);
        EXPECT_EQ(op.draws, 2) << c.what;
        EXPECT_EQ(op.operation().runs, 2) << c.what;
        EXPECT_EQ(op.reference, c.expected.empty() ? nullptr : item.get(c.expected)) << c.what;
        EXPECT_EQ(log.count("Could not find a relevant data to randomize the random operation.", Log::Warning,
                            "ML.FakeRandomOperation"),
                  c.expected.empty() ? 1u : 0u)
            << c.what;
    }

    // With errors on unexpected behaviour the text is raised on every call and nothing runs.
    FakeRandomOperation strict;
    strict.setErrorOnUnexpectedBehaviour(true);
    DataItem empty;
    // The error is expected on both calls, unlike the warning, which appears once.
    for (int call = 0; call < 2; ++call)
    {
        try
        {
            strict.process(empty);
            // FAIL records the failure and returns from the test without throwing, so the handler
            // below cannot swallow it.
            FAIL() << "no error";
        }
        catch (const OperationException& e)
        {
            EXPECT_STREQ(e.what(),
                         "[ML.FakeRandomOperation] Could not find a relevant data to randomize the random operation.");
        }
    }
    EXPECT_EQ(strict.draws, 0);
    EXPECT_EQ(strict.operation().runs, 0);
}

TEST(RandomOperation, ConfigurationIsSplitBetweenWrapperAndInnerOperation)
{
    // Starts with the closing quote of the key, so that a test can put "Parameter 'k" in front to
    // match one key or use it alone to match any.
    const std::string unused = "' was specified but not used during the configuration of the operation.";
    {
        // Own keys stay on their side, a key of both reaches both, and the common keys reach both.
        Log::CaptureSink log;
        FakeRandomOperation op;
        Properties p;
        p.setParam("value", 2.5);
        p.setParam("extra", 3);
        p.setParam("range", 4.0);
        p.setParam("probability", 0.25);
        p.setParam("shared", 7);
        p.setParam("seed", 9);
        p.setParam("record_identifier", std::string("id"));
        ASSERT_TRUE(op.configure(p));
        EXPECT_EQ(op.operation().p_value.value(), 2.5);
        EXPECT_EQ(op.operation().p_extra.value(), 3);
        EXPECT_EQ(op.p_range.value(), 4.0);
        EXPECT_EQ(op.p_probability.value(), 0.25);
        EXPECT_EQ(op.p_shared.value(), 7);
        EXPECT_EQ(op.operation().p_shared.value(), 7);
        EXPECT_EQ(op.operation().seed(), std::optional<uint32_t>(9));
        EXPECT_EQ(op.operation().recordIdentifier(), "id");
        EXPECT_EQ(op.recordIdentifier(), "id");
        // Each side sees the keys of the other in the shared properties, such as range for the
        // inner operation, and must not report them.
        EXPECT_EQ(log.count(unused), 0u);
    }
    {
        // A key of neither side is reported by both; a deprecated inner alias is read by the inner operation alone,
        // which names it as the drawn setting that it is, and the wrapper leaves it to it.
        Log::CaptureSink log;
        FakeRandomOperation op;
        Properties p;
        p.setParam("k", 1);
        p.setParam("old_value", 1.5);
        ASSERT_TRUE(op.configure(p));
        EXPECT_EQ(op.operation().p_value.value(), 1.5);
        EXPECT_TRUE(log.contains("Parameter 'k" + unused, Log::Warning, "ML.FakeOperation"));
        EXPECT_TRUE(log.contains("Parameter 'k" + unused, Log::Warning, "ML.FakeRandomOperation"));
        EXPECT_TRUE(log.contains("Parameter 'old_value' was specified but not used during the configuration of the "
                                 "operation (the random operation draws it anew before every run, from its own keys).",
                                 Log::Warning, "ML.FakeOperation"));
        EXPECT_FALSE(log.contains("Parameter 'old_value", Log::Warning, "ML.FakeRandomOperation"));
        // The plain message ends with a full stop where the message for a drawn setting goes on in
        // brackets, so this makes sure that the plain form is not logged as well.
        EXPECT_FALSE(log.contains("Parameter 'old_value" + unused));
    }
    {
        // Given under its name and its older name, a drawn setting is read under the older name, which is named as
        // drawn anew; the name is named for it.
        Log::CaptureSink log;
        FakeRandomOperation op;
        Properties p;
        p.setParam("value", 2.5);
        p.setParam("old_value", 1.5);
        ASSERT_TRUE(op.configure(p));
        EXPECT_EQ(log.count("Parameter 'old_value' was specified but not used during the configuration of the "
                            "operation (the random operation draws it anew before every run, from its own keys).",
                            Log::Warning, "ML.FakeOperation"),
                  1u);
        EXPECT_EQ(log.count("Parameter 'value' was specified but not used during the configuration of the operation "
                            "(its older name 'old_value' is given too, and the value given under it is read instead).",
                            Log::Warning, "ML.FakeOperation"),
                  1u);
        // Two messages in total: the wrapper adds none, and "value" is not also reported as a
        // drawn setting.
        EXPECT_EQ(log.count("was specified but not used"), 2u);
    }
    {
        // A deprecated name of a wrapper's key is the wrapper's, and one of an inner key that takes effect the inner
        // operation's: neither is named by the other.
        Log::CaptureSink log;
        FakeRandomOperation op;
        Properties p;
        p.setParam("old_range", 3.0);
        p.setParam("old_extra", 4);
        ASSERT_TRUE(op.configure(p));
        EXPECT_EQ(op.p_range.value(), 3.0);
        EXPECT_EQ(op.operation().p_extra.value(), 4);
        EXPECT_FALSE(log.contains("was specified but not used"));
    }
    {
        // An inner failure stops before the wrapper's keys are read.
        FakeRandomOperation op;
        Properties p;
        p.setParam("extra", std::string("not a number"));
        p.setParam("probability", 0.1);
        p.setParam("range", 9.0);
        EXPECT_FALSE(op.configure(p));
        // Both values are still the defaults although 0.1 and 9.0 were given, so a failed
        // configure leaves the wrapper's own parameters as they were.
        EXPECT_EQ(op.p_probability.value(), 1.0);
        EXPECT_EQ(op.p_range.value(), 1.0);
    }
}

TEST(RandomOperation, RandomizedParametersAreOptionalAndNotWritten)
{
    FakeRandomOperation op;
    // Declared as required in FakeOperation and made optional by the wrapper's constructor, which
    // is why the empty configuration below is accepted.
    EXPECT_EQ(op.operation().p_value.required(), ParamRequired::No);
    EXPECT_EQ(op.operation().p_extra.required(), ParamRequired::No);
    EXPECT_EQ(op.randomizedParameters().size(), 1u);
    EXPECT_TRUE(op.configure(Properties()));

    op.setApplyTo(std::unordered_set<std::string>{"a"});
    const Properties written = op.configuration();
    EXPECT_FALSE(written.contains("value"));
    for (const char* key : {"extra", "shared", "range", "probability", "apply_to"})
    {
        EXPECT_TRUE(written.contains(key)) << key;
    }

    // The written configuration builds an equal wrapper.
    FakeRandomOperation copy;
    ASSERT_TRUE(copy.configure(written));
    // The drawn value is absent from both sides, so copies compare equal whatever their last draw
    // was.
    EXPECT_EQ(copy.configuration(), written);
}

TEST(RandomOperation, EqualSeedsRepeatTheRuns)
{
    // Each run builds a new operation, so nothing but the seed can make two runs agree. Only
    // applied calls add a value, so the comparison covers the gate decisions as well as the drawn
    // numbers.
    auto run = [](uint32_t seed) {
        FakeRandomOperation op(0.6);
        op.seedRandomEngine(seed);
        DataItem item;
        item.set("img", TestImages::set(1, 2));
        for (int call = 0; call < 20; ++call)
            op.process(item);
        return op.operation().seenValues;
    };
    EXPECT_EQ(run(5), run(5));
    EXPECT_NE(run(5), run(6));
}

TEST(RangeParameter, SignalsParsesAndKeepsTheOrder)
{
    FakeOperation owner;
    AdvancedParameter<Eigen::Vector2d, Operation> range("k", Eigen::Vector2d(0, 0), &owner);
    int changes = 0;
    range.signalChanged.connect([&] { ++changes; });
    range.setValue(Eigen::Vector2d(1, 4));
    // Setting an equal value again sends no signal.
    range.setValue(Eigen::Vector2d(1, 4));
    EXPECT_EQ(changes, 1);
    range.setValue(Eigen::Vector2d(std::numeric_limits<double>::quiet_NaN(), 4));
    // NaN never equals itself, so the same pair counts as a change each time, and the counter goes
    // from 1 to 3.
    range.setValue(Eigen::Vector2d(std::numeric_limits<double>::quiet_NaN(), 4));
    EXPECT_EQ(changes, 3);

    Properties reversed;
    reversed.setParam("k", Eigen::Vector2d(3, 1));
    ASSERT_TRUE(range.configure(&reversed));
    // The larger bound stays in front; the parameter does not sort its range.
    EXPECT_EQ(range.value(), Eigen::Vector2d(3, 1));

    Log::CaptureSink log;
    Properties malformed;
    malformed.setParam("k", std::string("1 two"));
    EXPECT_THROW(range.configure(&malformed), ParamException);
    EXPECT_TRUE(log.contains("Parameter 'k' could not be parsed, please check the syntax"));
    // The first number of "1 two" is readable, but the value must not be half replaced: a failed
    // parse keeps the previous pair.
    EXPECT_EQ(range.value(), Eigen::Vector2d(3, 1));
}

namespace {

/// What the item holds: the label map's grid and a digest of its values, the keypoints.
std::string held(const DataItem& item)
{
    std::string out;
    // An item without a label map simply adds nothing here, whereas "points" is dereferenced below
    // and has to be present.
    if (const auto* label = dynamic_cast<const SISBasedElement*>(item.get("label")))
        for (int f = 0; f < label->sis()->size(); ++f)
        {
            const MemImage* image = label->sis()->mem(f);
            const ImageDescriptor& d = image->descriptor();
            // The digest covers the raw bytes of the frame, with the length given because they may
            // contain zeros. std::hash is only sure to repeat within one program run, so these
            // texts are for comparing, not for storing as expected values.
            out += fmt::format("|{}x{}x{} values {}", d.width(), d.height(), d.slices(),
                               std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(image->data()),
                                                                              d.byteSize())));
        }
    if (const auto* points = dynamic_cast<const KeypointSet*>(item.get("points")->content().get()))
        for (const auto& frame : points->keypoints)
            for (const auto& channel : frame)
                for (const Eigen::Vector3d& point : channel)
                    out += fmt::format("|{} {} {}", point.x(), point.y(), point.z());
    return out;
}

} // namespace

TEST(RandomOperation, ADrawnSettingGivenIsNamedAndTakesNoEffectWhereNothingIsDrawnForTheRun)
{
    // Selected, a target label map and keypoints: the reference element is the keypoints, for which these operations
    // draw nothing, and the inner operation runs on the label map with the values it holds. A value given for a drawn
    // setting is not among them.
    const struct
    {
        // A row names the operation, the keys that it is run with in both runs, and one drawn
        // setting that is added in the second run only.
        const char* name;
        const char* keys;
        const char* drawn;
    } rows[] = {
        {"RandomCrop", "crop_range: [0.5, 0.5, 0.5]", "size: [2, 2, 1]"},
        {"RandomCutOut",
         "cutout_size_lower: [1, 1, 1], cutout_size_upper: [2, 2, 2], cutout_value_range: [0, 1], "
         "cutout_number_range: [1, 1]",
         "fill_value: [7]"},
        {"RandomPolyCrop", "number_range: [3, 3], min_radius: 0.2", "points: [[0.5, 0, 0], [0, 0.5, 0]]"},
        {"RandomLinearIntensityMapping", "random_range: 0.5", "factor: [3]"},
        {"RandomResolutionReduction", "max_spacing: [2, 2, 2]", "target_spacing: [2, 2, 2]"},
    };
    registerOperationFamily();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto run = [&](const std::string& drawn) {
            // Doubled braces come out as single ones, so the last row yields {max_spacing: [2, 2,
            // 2], apply_to: [label, points], seed: 3}, followed by the drawn setting inside the
            // same braces when there is one.
            const auto keys =
                PropertiesYAML::createFromString(fmt::format("{{{}, apply_to: [label, points], seed: 3{}}}", row.keys,
                                                             drawn.empty() ? "" : ", " + drawn));
            std::unique_ptr<Operation> operation =
                getCppOperationFactory()->create(row.name, std::optional<const Properties>(*keys));
            // A fatal assertion cannot be used in a lambda that returns a value, so the pointer is
            // tested again before it is used.
            EXPECT_TRUE(operation);
            DataItem item;
            item.set("label", TestImages::set(1, 6, 5, 4));
            // The tag makes the keypoints the reference element, since elements that are not
            // targets are preferred over a target image.
            item.get("label")->tagAsTarget();
            item.set("points", points());
            try
            {
                if (operation)
                    operation->process(item);
            }
            catch (const std::exception& e)
            {
                // An exception becomes part of the result, so a run that fails only with the drawn
                // setting differs from the run without it.
                return std::string("threw ") + e.what();
            }
            return held(item);
        };
        // Runs before the capture starts, so the message looked for below can only come from the
        // run that was given the drawn setting.
        const std::string alone = run({});
        Log::CaptureSink with;
        EXPECT_EQ(run(row.drawn), alone) << row.drawn;
        // Takes the text before the first colon, so "size: [2, 2, 1]" gives the key "size" for the
        // expected message.
        const std::string key = std::string(row.drawn).substr(0, std::string(row.drawn).find(':'));
        EXPECT_TRUE(
            with.contains("Parameter '" + key +
                          "' was specified but not used during the configuration of the "
                          "operation (the random operation draws it anew before every run, from its own keys)."))
            << row.drawn;
    }
}
