/*
 * Configures operations from keys and values and checks three things: the state they end in,
 * whether they were refused, and what was logged. Two small operations serve most tests, one with
 * just the common keys and one with four parameters of its own; later tests create registered
 * operations by name. A Log::CaptureSink made before the call collects the messages, which are
 * matched by text and often by level and category, with 3 for warnings and 4 for errors. Tests
 * that use registered operations need the family registered first.
 */
#include "TestOperations.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace Ravelith;
using namespace Ravelith::ML;
using OperationTesting::LogLevel;

namespace {

// Has no parameters of its own, so what its tests see comes from the common keys of the base
// class. It starts with the policy EverythingButLabels, which the configuration writes as 0.
class PlainOperation : public Operation
{
public:
    PlainOperation() : Operation("PlainOperation", EverythingButLabels) {}
};

// Its parameters get `this` and so belong to the operation: configure fills them and parameters()
// lists them. They cover an optional number with older names, a required one, an enumeration with
// words and one without.
class ParamOperation : public Operation
{
public:
    // Adds a second older name behind "old_size". The order matters: when both are given, the one
    // added first is read.
    ParamOperation() : Operation("ParamOperation", Everything) { p_size.addDeprecatedName("older_size"); }

    AdvancedParameter<int, Operation> p_size{"size", 3, this, ParamRequired::No, "old_size"};
    // Required, so nearly every configuration below carries a "factor", even where the test is
    // about another key.
    AdvancedParameter<double, Operation> p_factor{"factor", 1.0, this, ParamRequired::Yes};
    // With both converters the value is written as a word and can be read as a word or a number.
    // The list at the end supplies the "values" attribute and the hint in the error message.
    AdvancedParameter<ParamUnit, Operation> p_unit{"unit",
                                                   ParamUnit::MM,
                                                   this,
                                                   ParamRequired::No,
                                                   "",
                                                   paramUnitToString,
                                                   stringToParamUnit,
                                                   {"MM", "Fraction", "Voxel"}};
    // Without converters this enumeration is written as a number, and a word given for it is
    // refused.
    AdvancedParameter<ParamUnit, Operation> p_rawUnit{"raw_unit", ParamUnit::MM, this};
};

// Stores each value as text, as a settings file would give it, so that the parsing is tested as
// well.
Properties props(std::initializer_list<std::pair<const char*, const char*>> values)
{
    Properties p;
    for (const auto& [k, v] : values)
        p.setParam(k, std::string(v));
    return p;
}

} // namespace

TEST(OperationConfigure, FreshConfiguration)
{
    PlainOperation op;
    const Properties p = op.configuration();
    // The seed and apply_to are missing because they are not set yet; they are written once they
    // have a value, as the next test shows.
    EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"device", "error_on_unexpected_behaviour", "processing_policy",
                                                        "record_identifier"}));
    EXPECT_EQ(p.paramOr("device", std::string()), "GPUIfOpenGl");
    EXPECT_EQ(p.paramType("device"), 9);
    EXPECT_EQ(p.paramAttribute("device", "values"), "ForceCPU, GPUIfGlImage, GPUIfOpenGl, ForceGPU");
    // The fallbacks passed to paramOr here and below differ from the expected values, so a key
    // that is missing altogether fails the check.
    EXPECT_EQ(p.paramOr("processing_policy", -1), 0);
    EXPECT_EQ(p.paramType("processing_policy"), 8);
    EXPECT_EQ(p.paramAttribute("processing_policy", "values"), "EverythingButLabels, Everything, OnlyLabels");
    EXPECT_EQ(p.paramOr("error_on_unexpected_behaviour", true), false);
    EXPECT_EQ(p.paramOr("record_identifier", std::string("x")), "");
    // The identifier is hidden while it is empty. The next test gives it a value and finds the
    // attribute at "0".
    EXPECT_EQ(p.paramAttribute("record_identifier", "hidden"), "1");
    EXPECT_FALSE(op.supportsInversion());
}

TEST(OperationConfigure, CommonKeysRoundTrip)
{
    PlainOperation op;
    // A seed of -1 is accepted and wraps round to the largest unsigned 32-bit number, 4294967295,
    // which is also how it is written back.
    ASSERT_TRUE(op.configure(props({{"device", "force_cpu"}, {"seed", "-1"}, {"record_identifier", "pad"}})));
    Properties applyTo;
    applyTo.setParam("apply_to", std::vector<std::string>{});
    // This second call holds just apply_to. The device and the seed from the first call must
    // survive it: a missing key leaves the state alone.
    ASSERT_TRUE(op.configure(applyTo));
    EXPECT_EQ(op.computingDevice(), ComputingDevice::ForceCPU);
    EXPECT_EQ(op.seed(), 4294967295u);
    // An empty list is not the same as no list: the optional has a value, and that value names no
    // element.
    ASSERT_TRUE(op.applyTo().has_value());
    EXPECT_TRUE(op.applyTo()->empty());
    const Properties written = op.configuration();
    EXPECT_EQ(*written.paramText("seed"), "4294967295");
    EXPECT_EQ(written.paramAttribute("record_identifier", "hidden"), "0");
    EXPECT_TRUE(written.contains("apply_to"));

    // What was written configures a fresh operation to the same state.
    PlainOperation copy;
    ASSERT_TRUE(copy.configure(written));
    EXPECT_EQ(copy.seed(), op.seed());
    EXPECT_EQ(copy.computingDevice(), ComputingDevice::ForceCPU);
    EXPECT_EQ(copy.recordIdentifier(), "pad");
    EXPECT_TRUE(copy.configuration().compareWith(written));
}

TEST(OperationConfigure, DeviceWordsAndNumbers)
{
    LogLevel level;
    struct Case
    {
        const char* text;
        bool ok;
        ComputingDevice device;
        const char* message;
    };
    // Words match in any case, with or without underscores, and 0 to 3 work as numbers. The
    // refusals differ: "7" reads as a whole number but names no device, so it gets the list of
    // devices, while "3.5" does not read as a whole number and gets the parse message. A refused
    // device stays at GPUIfOpenGl.
    const std::vector<Case> cases = {
        {"3", true, ComputingDevice::ForceGPU, nullptr},
        {"force_GPU", true, ComputingDevice::ForceGPU, nullptr},
        {"GpuIfGlImage", true, ComputingDevice::GPUIfGlImage, nullptr},
        {"0", true, ComputingDevice::ForceCPU, nullptr},
        {"gpu", false, ComputingDevice::GPUIfOpenGl,
         "Unknown computing device 'gpu', supported are ['gpu_if_opengl', 'gpu_if_glimage', 'force_gpu', 'force_cpu']"},
        {"7", false, ComputingDevice::GPUIfOpenGl,
         "Unknown computing device '7', supported are ['gpu_if_opengl', 'gpu_if_glimage', 'force_gpu', 'force_cpu']"},
        {"3.5", false, ComputingDevice::GPUIfOpenGl, "Parameter 'device' could not be parsed, please check the syntax"},
    };
    for (const auto& c : cases)
    {
        PlainOperation op;
        Log::CaptureSink sink;
        // The seed is given along with the device to show the order: the device is read first, and
        // a refusal ends the configuration before the seed is set.
        EXPECT_EQ(op.configure(props({{"device", c.text}, {"seed", "5"}})), c.ok) << c.text;
        EXPECT_EQ(op.computingDevice(), c.device) << c.text;
        if (c.message)
        {
            EXPECT_TRUE(sink.contains(c.message, 4)) << c.text;
            EXPECT_FALSE(op.seed().has_value()) << "nothing after the device is applied";
        }
    }
}

TEST(OperationConfigure, UnreadableCommonKeysFail)
{
    LogLevel level;
    for (const auto& [key, value] :
         std::vector<std::pair<const char*, const char*>>{{"seed", "abc"},
                                                          {"seed", "4294967296"},
                                                          {"processing_policy", "everything"},
                                                          {"error_on_unexpected_behaviour", "maybe"}})
    {
        // "everything" fails although it names a policy, because this key is read as a number.
        // 4294967296 is one more than the largest 32-bit seed.
        PlainOperation op;
        Log::CaptureSink sink;
        EXPECT_FALSE(op.configure(props({{key, value}}))) << key << "=" << value;
        EXPECT_TRUE(sink.contains(std::string("Parameter '") + key + "' could not be parsed, please check the syntax",
                                  4, "ML.PlainOperation"))
            << key;
    }
    // A seed that no 32-bit seed holds is out of range.
    {
        PlainOperation op;
        Log::CaptureSink sink;
        // The accepted range joins the signed and the unsigned 32-bit numbers, which is why -1
        // passes elsewhere and the message starts at -2147483648.
        EXPECT_FALSE(op.configure(props({{"seed", "4294967296"}})));
        EXPECT_TRUE(sink.contains("Parameter 'seed' could not be parsed, please check the syntax: it is out of range, "
                                  "it takes whole numbers from -2147483648 to 4294967295 (seed=4294967296)",
                                  4, "ML.PlainOperation"));
    }
    PlainOperation op;
    Log::CaptureSink sink;
    // Unlike the word above, 5 can be read as a number; it fails because the policies end at 2,
    // and so gets a message that lists them.
    EXPECT_FALSE(op.configure(props({{"processing_policy", "5"}})));
    // The words name the policies, which are given by number.
    EXPECT_TRUE(sink.contains("Unknown processing_policy '5', supported are ['EVERYTHING', 'EVERYTHING_BUT_LABELS', "
                              "'ONLY_LABELS'], given by number: 0 (EVERYTHING_BUT_LABELS), 1 (EVERYTHING) or 2 "
                              "(ONLY_LABELS)",
                              4));
    EXPECT_EQ(op.processingPolicy(), Operation::EverythingButLabels);
}

TEST(OperationConfigure, ProcessingPolicyAndDeprecatedProcessLabel)
{
    LogLevel level;
    Log::CaptureSink sink;
    PlainOperation both;
    // When both keys are present the newer one decides: 2 gives OnlyLabels, although process_label
    // asks for 1. The older key then raises no deprecation warning.
    EXPECT_TRUE(both.configure(props({{"processing_policy", "2"}, {"process_label", "1"}})));
    EXPECT_EQ(both.processingPolicy(), Operation::OnlyLabels);
    EXPECT_FALSE(sink.contains("deprecated"));

    PlainOperation old;
    EXPECT_TRUE(old.configure(props({{"process_label", "1"}})));
    // Configured twice on the same operation on purpose: the deprecation warning must still be
    // counted once.
    EXPECT_TRUE(old.configure(props({{"process_label", "1"}})));
    EXPECT_EQ(old.processingPolicy(), Operation::Everything);
    EXPECT_EQ(sink.count("'process_label' is deprecated. Please use 'processing_policy'", 3, "ML.PlainOperation"), 1u);

    // The reader of words ignores case and takes "0" too, but it refuses "2", which the key
    // processing_policy accepts as a number.
    EXPECT_EQ(Operation::stringToProcessingPolicy("ONLY_LABELS"), Operation::OnlyLabels);
    EXPECT_EQ(Operation::stringToProcessingPolicy("0"), Operation::EverythingButLabels);
    EXPECT_EQ(Operation::stringToProcessingPolicy("Everything"), Operation::Everything);
    try
    {
        Operation::stringToProcessingPolicy("2");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Unknown processing_policy '2', supported are ['EVERYTHING', 'EVERYTHING_BUT_LABELS', "
                               "'ONLY_LABELS']");
    }
    // A number outside the enumeration gives an empty text and does not throw.
    EXPECT_EQ(Operation::processingPolicyToString(static_cast<Operation::ProcessingPolicy>(3)), "");
}

TEST(OperationConfigure, UnusedKeysWarnOnceOrFail)
{
    LogLevel level;
    Log::CaptureSink sink;
    ParamOperation op;
    // Three of these keys end in a warning: "typo", "apply_to_label" and "older_size". "factor"
    // and "old_size" are read, and "phase" passes without a warning.
    const Properties p = props({{"factor", "2"},
                                {"typo", "1"},
                                {"phase", "train"},
                                {"apply_to_label", "x"},
                                {"old_size", "4"},
                                {"older_size", "5"}});
    EXPECT_TRUE(op.configure(p));
    // Repeats the same configuration, so that the counts of one below also prove that a warning is
    // not logged again.
    EXPECT_TRUE(op.configure(p));
    EXPECT_EQ(sink.count("Parameter 'typo' was specified but not used during the configuration of the operation.", 3,
                         "ML.ParamOperation"),
              1u);
    // The older key that every operation takes is not one that nothing reads; an operation that does not read it
    // names it as without effect.
    EXPECT_EQ(sink.count("Parameter 'apply_to_label' was specified but not used during the configuration of the "
                         "operation (it is an older key that this operation does not read",
                         3, "ML.ParamOperation"),
              1u);
    // Of the two older names of the size, the first is read and the other is named.
    EXPECT_EQ(sink.count("Parameter 'older_size' was specified but not used during the configuration of the operation "
                         "(its other older name 'old_size' is given too, and the value given under it is read "
                         "instead).",
                         3, "ML.ParamOperation"),
              1u);
    // The total guards against a warning for some further key, such as "phase", that the single
    // counts would miss.
    EXPECT_EQ(sink.count("was specified but not used"), 3u);

    ParamOperation strict;
    Properties q = p;
    // Turns the warning about an unused key into a failure of the whole configuration.
    q.setParam("error_on_unexpected_behaviour", true);
    q.setParam("seed", 3);
    q.setParam("factor", 7.0);
    EXPECT_FALSE(strict.configure(q));
    EXPECT_TRUE(
        sink.contains("Could not configure operation:[ML.ParamOperation] Parameter 'typo' was specified but not "
                      "used during the configuration of the operation.",
                      4, "ML.Operation"));
    // Shows how far a strict configuration gets: the common keys, such as the seed, are applied
    // before the unused key is found, but the parameters come after it. So the factor keeps its
    // default 1.0 and not the 7.0 given.
    EXPECT_EQ(strict.seed(), 3u);
    EXPECT_EQ(strict.p_factor.value(), 1.0) << "no parameter is configured";
}

TEST(OperationConfigure, ASettingGivenUnderTwoOfItsKeysNamesTheOneNotRead)
{
    LogLevel level;
    if (!getCppOperationFactory()->hasType("NormalizeMAD"))
        registerOperationFamily();
    struct Case
    {
        const char* operation; // empty: ParamOperation
        std::vector<std::pair<const char*, const char*>> keys;
        // The key that the warning must name, which is the one whose value has no effect.
        const char* named;
        // The text expected in brackets after the warning: which other key was used, or why this
        // one selects nothing.
        const char* why;
    };
    // In each row two keys ask for the same setting. For parameters with an older name the older
    // one is read, so "size" is named when "old_size" is there; for keys that operations read by
    // their own code, as with the policy or the channels, the newer one is used and the older is
    // named.
    const std::vector<Case> cases = {
        {"",
         {{"factor", "2"}, {"size", "1"}, {"old_size", "4"}},
         "size",
         "its older name 'old_size' is given too, and the value given under it is read instead"},
        {"Threshold",
         {{"value", "5"}, {"threshold", "100"}},
         "value",
         "its older name 'threshold' is given too, and the value given under it is read instead"},
        {"Clip",
         {{"min", "0"}, {"max", "1"}, {"processing_policy", "0"}, {"process_label", "2"}},
         "process_label",
         "it is an older key of 'processing_policy', which is given too and whose value is used"},
        {"MakeFloat",
         {{"processing_policy", "0"}, {"apply_to_label", "true"}},
         "apply_to_label",
         "it is an older key of 'processing_policy', which is given too and whose value is used"},
        {"NormalizeMAD",
         {{"channels", "0"}, {"selected_channels", "1"}},
         "channels",
         "it is an older key of 'selected_channels', which is given too and whose value is used"},
        // The older keys of the policy together: "process_label", read after "apply_to_label", decides.
        {"MakeFloat",
         {{"process_label", "0"}, {"apply_to_label", "true"}},
         "apply_to_label",
         "it is an older key of 'processing_policy', and the older key 'process_label' is given too, whose value is "
         "used"},
        {"NormalizeUniform",
         {{"apply_to_label", "false"}, {"process_label", "1"}},
         "apply_to_label",
         "it is an older key of 'processing_policy', and the older key 'process_label' is given too, whose value is "
         "used"},
        // As the policy, it selects nothing where apply_to names the elements.
        {"MakeFloat",
         {{"apply_to_label", "false"}, {"apply_to", "label"}},
         "apply_to_label",
         "the elements are those that 'apply_to' names"},
    };
    // Each row runs twice: leniently, where the operation is made with a warning, and strictly,
    // where the same text is the reason of a failure.
    for (const Case& c : cases)
        for (const bool strict : {false, true})
        {
            SCOPED_TRACE(std::string(*c.operation ? c.operation : "ParamOperation") + (strict ? ", strict" : ""));
            Properties given;
            for (const auto& [key, value] : c.keys)
                given.setParam(key, std::string(value));
            if (strict)
                given.setParam("error_on_unexpected_behaviour", true);
            Log::CaptureSink sink;
            bool configured = false;
            // A named operation is built by the factories, which give null for a refusal. The
            // local one is not registered by this test and is configured directly, where a refusal
            // may be a false result or an exception; both count as not configured.
            if (*c.operation)
                configured = Operation::createFromFactories(Operation::Specs(c.operation, given, Phase::Always)) !=
                             nullptr;
            else
            {
                ParamOperation op;
                try
                {
                    configured = op.configure(given);
                }
                catch (const OperationException&)
                {
                    configured = false;
                }
                if (!strict)
                {
                    // The value under the older name acts: 4 from "old_size", not 1 from "size".
                    EXPECT_EQ(op.p_size.value(), 4);
                }
            }
            EXPECT_EQ(configured, !strict);
            EXPECT_TRUE(sink.contains(fmt::format("Parameter '{}' was specified but not used during the configuration "
                                                  "of the operation ({}).",
                                                  c.named, c.why)));
        }

    // An older key that an operation reads by its own code, beside its newer key with the same setting (as the text
    // that `keys` gives back holds them), asks for nothing that is not done: it is not named.
    const std::vector<std::pair<const char*, std::vector<std::pair<const char*, const char*>>>> agreeing = {
        {"Clip", {{"min", "0"}, {"max", "1"}, {"processing_policy", "2"}, {"process_label", "2"}}},
        {"MakeFloat", {{"processing_policy", "1"}, {"apply_to_label", "true"}}},
        {"MakeFloat", {{"processing_policy", "0"}, {"apply_to_label", "false"}}},
        {"NormalizeMAD", {{"channels", "0 1"}, {"selected_channels", "0 1"}}},
        {"MakeFloat", {{"process_label", "1"}, {"apply_to_label", "true"}}},
        // `{}` is the newer key left empty, which reads nothing: the older key's channels are used.
        {"NormalizeMAD", {{"channels", "0"}, {"selected_channels", "{}"}}},
    };
    for (const auto& [operation, keys] : agreeing)
    {
        SCOPED_TRACE(operation);
        Properties given;
        // The text "{}" is a mark in the table and not a value: such a key is added as an empty
        // block.
        for (const auto& [key, value] : keys)
            if (std::string(value) == "{}")
                given.addSubProperties(key);
            else
                given.setParam(key, std::string(value));
        Log::CaptureSink sink;
        EXPECT_NE(Operation::createFromFactories(Operation::Specs(operation, given, Phase::Always)), nullptr);
        // Checks for the start shared by these warnings, so that it fails whichever of the keys is
        // named.
        EXPECT_FALSE(sink.contains("was specified but not used"));
    }

    // A value under the older name that does not read is refused, as one under the name is, and not left for the
    // name's value.
    Log::CaptureSink sink;
    ParamOperation op;
    EXPECT_FALSE(op.configure(props({{"factor", "2"}, {"size", "1"}, {"old_size", "big"}})));
    EXPECT_TRUE(sink.contains("Parameter 'old_size' could not be parsed, please check the syntax", 4));
    // The default 3 is still there. A 1 would mean that the readable "size" had stepped in for the
    // unreadable "old_size".
    EXPECT_EQ(op.p_size.value(), 3);
}

TEST(OperationConfigure, ABlockThatNothingReadsWarnsAsAKeyDoes)
{
    LogLevel level;
    Log::CaptureSink sink;
    ParamOperation op;
    Properties p = props({{"factor", "2"}});
    // Two blocks with the same name are added, and they must lead to one warning and not two.
    p.addSubProperties("extra")->setParam("a", 1);
    p.addSubProperties("extra")->setParam("b", 2);
    EXPECT_TRUE(op.configure(p));
    EXPECT_EQ(sink.count("Parameter 'extra' was specified but not used during the configuration of the operation.", 3,
                         "ML.ParamOperation"),
              1u);

    // The blocks that an operation reads are none that nothing reads: the nested operations of a sequence and of a
    // random choice, and their list given as the configuration itself.
    if (!getCppOperationFactory()->hasType("Clip"))
        registerOperationFamily();
    // Each container is tried in two forms: with its operations in a block named "operations", and
    // with the configuration itself being that list.
    for (const char* name : {"Sequence", "RandomChoice"})
        for (const bool asTheList : {false, true})
        {
            SCOPED_TRACE(name + std::string(asTheList ? " given the list" : ""));
            // The name is what marks the properties as the list. Otherwise they stay unnamed and
            // get "operations" as a block inside.
            Properties nested(asTheList ? "operations" : "");
            // Points to wherever the nested operations belong, so that the lines below fill both
            // forms alike. It does not own anything.
            Properties* list = asTheList ? &nested : nested.addSubProperties("operations");
            list->addSubProperties("MakeFloat");
            Properties* clip = list->addSubProperties("Clip");
            clip->setParam("min", 0);
            clip->setParam("max", 1);
            Log::CaptureSink quiet;
            EXPECT_NE(Operation::createFromFactories(Operation::Specs(name, nested, Phase::Always)), nullptr);
            EXPECT_EQ(quiet.count("was specified but not used"), 0u);
        }
}

TEST(OperationDiagnostics, ErrorsAndWarnOnce)
{
    LogLevel level;
    Log::CaptureSink sink;
    PlainOperation op;
    try
    {
        // An empty message still gets the category in front, with the space that follows it.
        op.throwOperationError("");
        FAIL();
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.PlainOperation] ");
    }
    op.warnOperationUnexpectedBehaviour("odd");
    // The same text is logged once per operation. The second one, made below, has not warned yet
    // and brings the total to two.
    op.warnOperationUnexpectedBehaviour("odd");
    EXPECT_EQ(sink.count("odd", 3, "ML.PlainOperation"), 1u);
    PlainOperation other;
    other.warnOperationUnexpectedBehaviour("odd");
    EXPECT_EQ(sink.count("odd", 3), 2u);
    op.setErrorOnUnexpectedBehaviour(true);
    EXPECT_THROW(op.warnOperationUnexpectedBehaviour("odd"), OperationException);
    // The exception comes even for a text that this operation has warned about before, but no
    // further line is logged. A text that is new to it, as below, is both logged and thrown.
    EXPECT_EQ(sink.count("odd", 3), 2u);
    try
    {
        op.warnOperationUnexpectedBehaviour("new");
        FAIL();
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.PlainOperation] new");
    }
    EXPECT_TRUE(sink.contains("new", 3));
    // These two helpers just log, even now that unexpected behaviour counts as an error for this
    // operation.
    EXPECT_NO_THROW(op.configFailed("k"));
    EXPECT_NO_THROW(op.logDeprecatedParam("a", "b"));
    EXPECT_TRUE(sink.contains("Wrong value for parameter 'k' - either it was missing while required, or it was present "
                              "but wrongly formatted.",
                              4, "ML.PlainOperation"));
    EXPECT_TRUE(sink.contains("Using deprecated parameter 'a'. Please use: 'b' instead.", 3, "ML.PlainOperation"));
    try
    {
        // Caught through its base class, so code that handles OperationException also handles this
        // one. Its text gets no category in front.
        throw ImageSamplersException("x");
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "x");
    }
}

TEST(AdvancedParameter, DeprecatedNamesRequiredAndParsing)
{
    LogLevel level;
    Log::CaptureSink sink;
    ParamOperation op;
    ASSERT_EQ(op.parameters().size(), 4u);

    // All three names of the size are given with different values, so the 4 can only have come
    // from "old_size".
    EXPECT_TRUE(op.configure(props({{"factor", "2"}, {"size", "1"}, {"old_size", "4"}, {"older_size", "5"}})));
    EXPECT_EQ(op.p_size.value(), 4) << "the first deprecated name wins over the name";
    EXPECT_TRUE(sink.contains("Using deprecated parameter 'old_size'. Please use: 'size' instead.", 3,
                              "ML.ParamOperation"));

    EXPECT_FALSE(op.configure(props({{"factor", "2"}, {"size", "big"}})));
    EXPECT_TRUE(sink.contains("Parameter 'size' could not be parsed, please check the syntax", 4));
    // A failed configuration leaves the value of the last one that worked, here 4, and does not go
    // back to the default 3.
    EXPECT_EQ(op.p_size.value(), 4);

    sink.clear();
    EXPECT_FALSE(op.configure(props({})));
    EXPECT_TRUE(sink.contains("Missing required configure parameter 'factor'", 4, "ML.ParamOperation"));

    // The text "x" is replaced by a number, which then carries the attribute "required: false".
    // Configuring with it changes the parameter itself and not just this one call, so that the
    // empty configuration below, refused a moment ago for the missing factor, now passes.
    Properties optional = props({{"factor", "x"}});
    optional.removeParam("factor");
    optional.setParam("factor", 3.0);
    optional.setParamAttributes("factor", "required: false");
    EXPECT_TRUE(op.configure(optional));
    EXPECT_TRUE(op.configure(props({})));
    EXPECT_EQ(op.p_factor.required(), ParamRequired::No);

    // Has no operation behind it that would log the error and return false, so the exception
    // reaches the caller.
    AdvancedParameter<int, Operation> loose("free", 1);
    try
    {
        // These properties have no key "free", so the call changes nothing; the exception is
        // expected from the text "x" below.
        loose.configure(&optional);
        Properties bad = props({{"free", "x"}});
        loose.configure(&bad);
        FAIL();
    }
    catch (const ParamException& e)
    {
        EXPECT_STREQ(e.what(), "Parameter 'free' could not be parsed, please check the syntax");
    }
}

TEST(AdvancedParameter, Enumerations)
{
    LogLevel level;
    Log::CaptureSink sink;
    ParamOperation op;
    EXPECT_EQ(op.p_unit.type(), 9);
    EXPECT_EQ(op.p_unit.attributes().at("values"), "MM,Fraction,Voxel");

    // The same parameter takes a number or a word in any case: 2 is Voxel, and "fraction" is
    // Fraction.
    EXPECT_TRUE(op.configure(props({{"factor", "1"}, {"unit", "2"}})));
    EXPECT_EQ(op.p_unit.value(), ParamUnit::Voxel);
    EXPECT_TRUE(op.configure(props({{"factor", "1"}, {"unit", "fraction"}})));
    EXPECT_EQ(op.p_unit.value(), ParamUnit::Fraction);

    const Properties written = op.configuration();
    // The value and the default are both written as words, while the enumeration without
    // converters is written as the number 0.
    EXPECT_EQ(written.paramOr("unit", std::string()), "Fraction");
    EXPECT_EQ(written.paramDefault("unit"), "MM");
    EXPECT_EQ(written.paramType("unit"), 9);
    EXPECT_EQ(written.paramAttribute("unit", "values"), "MM,Fraction,Voxel");
    EXPECT_EQ(written.paramOr("raw_unit", -1), 0);

    EXPECT_FALSE(op.configure(props({{"factor", "1"}, {"raw_unit", "voxel"}})));
    EXPECT_TRUE(sink.contains(
        "Enum Parameter `raw_unit` is stored as string, but no string to enum function was given. Please instantiate "
        "your Enum Parameter as e.g. `AdvancedParameter<MyEnumClass, MyParentClass> p_myParam = {\"name\", "
        "MyEnumClass::FirstValue, this, ParamRequired::No, myEnumToStringLambda, myStringToEnumLambda, "
        "{\"FirstValue\", \"SecondValue\", \"ThirdValue\"}};",
        4, ""));
    EXPECT_TRUE(sink.contains("Parameter 'raw_unit' could not be parsed, please check the syntax", 4));

    // A word that the word reader refuses is refused by its key, with the reader's reason and the words it takes:
    // in the log and as the reason of a creation that fails on it.
    sink.clear();
    // Has to be in place before configure is called, as it records the reason of a failure that
    // happens while it exists.
    const CreationFailure failure;
    EXPECT_FALSE(op.configure(props({{"factor", "1"}, {"unit", "inches"}})));
    // Fraction was set further up and has survived both refused configurations.
    EXPECT_EQ(op.p_unit.value(), ParamUnit::Fraction);
    ASSERT_TRUE(failure.reason());
    const std::string& reason = *failure.reason();
    // Searching backwards from position 0 can match just at the start, so this tests how the
    // reason begins. The words of the reader in the middle are checked loosely, by the refused
    // value.
    EXPECT_EQ(reason.rfind("Parameter 'unit' could not be parsed, please check the syntax: ", 0), 0u) << reason;
    EXPECT_NE(reason.find("inches"), std::string::npos) << reason;
    // The expected ending is 30 characters long, and the number must change with it. The words are
    // joined with ", " here, while the "values" attribute has no spaces.
    EXPECT_EQ(reason.substr(reason.size() - 30), " (values: MM, Fraction, Voxel)") << reason;
    EXPECT_TRUE(sink.contains(reason, 4, "ML.ParamOperation"));
}

TEST(AdvancedParameter, FixedSizeVectorsTakeTheirCountOfValuesOrOne)
{
    LogLevel level;
    Log::CaptureSink sink;
    AdvancedParameter<Eigen::Vector3i, Operation> size("roi_size", Eigen::Vector3i(1, 2, 3));
    AdvancedParameter<Eigen::Vector3d, Operation> spacing("spacing", Eigen::Vector3d(1, 1, 0.5));
    spacing.addDeprecatedName("voxel_size");
    AdvancedParameter<Eigen::Vector2i, Operation> range("range", Eigen::Vector2i(0, 1));

    // Three numbers, or one for every component.
    struct Case
    {
        const char* key;
        const char* text;
        Eigen::Vector3i size;
        Eigen::Vector3d spacing;
    };
    // The rows build on each other: the two parameters are kept between them, and each row gives
    // the state of both after it. The size stays at 4 4 4 from the second row on, and the spacing
    // starts from its default. Moving a row changes what the others must expect.
    const Case cases[] = {
        {"", "7 8 9", {7, 8, 9}, {1, 1, 0.5}},
        {"", "4", {4, 4, 4}, {1, 1, 0.5}},
        {"spacing", "[0.25, 0.75, 2]", {4, 4, 4}, {0.25, 0.75, 2}},
        {"spacing", "2", {4, 4, 4}, {2, 2, 2}},
        {"voxel_size", "3", {4, 4, 4}, {3, 3, 3}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // An empty key in the table stands for "roi_size".
        const std::string key = *c.key ? c.key : "roi_size";
        const Properties p = props({{key.c_str(), c.text}});
        // Both parameters see the same properties. The one whose key is not there must keep its
        // value, which is why each row checks both.
        size.configure(&p);
        spacing.configure(&p);
        EXPECT_EQ(size.value(), c.size);
        EXPECT_EQ(spacing.value(), c.spacing);
    }

    // Any other count is refused, the value kept, and the message says what the key takes and what it was given;
    // text that is no list of numbers is refused as it stands.
    const std::string unparsable = "could not be parsed, please check the syntax";
    // Generic in the parameter, because the three have different vector types. It compares the
    // whole message, so a missing or an extra count is noticed.
    auto refused = [&](auto& parameter, const char* key, const char* text, const std::string& message) {
        SCOPED_TRACE(std::string(key) + ": " + text);
        const Properties p = props({{key, text}});
        try
        {
            parameter.configure(&p);
            ADD_FAILURE() << "expected a ParamException";
        }
        catch (const ParamException& e)
        {
            EXPECT_EQ(e.what(), message);
        }
    };
    const std::string three = ": it takes 3 values (or one), ";
    refused(size, "roi_size", "[256, 128]", "Parameter 'roi_size' " + unparsable + three + "2 were given");
    refused(size, "roi_size", "1 2 3 4", "Parameter 'roi_size' " + unparsable + three + "4 were given");
    // An empty list is still a list and is reported with a count of 0. "a b" below is no list of
    // numbers, and "2.5" is not a whole number, so their messages stop before the count.
    refused(size, "roi_size", "[]", "Parameter 'roi_size' " + unparsable + three + "0 were given");
    refused(size, "roi_size", "a b", "Parameter 'roi_size' " + unparsable);
    refused(size, "roi_size", "2.5", "Parameter 'roi_size' " + unparsable);
    EXPECT_EQ(size.value(), Eigen::Vector3i(4, 4, 4));
    refused(spacing, "voxel_size", "[0.25, 0.75]", "Parameter 'voxel_size' " + unparsable + three + "2 were given");
    refused(spacing, "spacing", "x y", "Parameter 'spacing' " + unparsable);
    // The state left by the last row of the table: 3 for every component, set through the older
    // name.
    EXPECT_EQ(spacing.value(), Eigen::Vector3d(3, 3, 3));
    // With two components a single number does not fill both, unlike with three. The message
    // therefore leaves out "(or one)", and says "was" for a count of one.
    refused(range, "range", "5", "Parameter 'range' " + unparsable + ": it takes 2 values, 1 was given");
    refused(range, "range", "[1, 2, 3]", "Parameter 'range' " + unparsable + ": it takes 2 values, 3 were given");
    EXPECT_EQ(range.value(), Eigen::Vector2i(0, 1));
}

TEST(OperationCreation, ByNameAcrossFactories)
{
    LogLevel level;
    Log::CaptureSink sink;
    EXPECT_EQ(Operation::createFromFactories(Operation::Specs("NoSuchThing")), nullptr);
    EXPECT_TRUE(sink.contains("NoSuchThing is not a registered operation", 4, "ML.Operation"));

    // A factory besides the C++ one. Creating by name must find an operation that is registered
    // just there.
    auto* outside = getSubOperationFactory("TestOutsideFactory");
    outside->registerType<PlainOperation>("PlainFromOutside", [](std::optional<const Properties> p) {
        return makeUniqueOperation<PlainOperation>(std::move(p));
    });
    auto created = Operation::createFromFactories(Operation::Specs("PlainFromOutside", props({{"seed", "2"}})));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->seed(), 2u);
    // A seed that cannot be read gives null, so the caller does not get an operation that is half
    // configured.
    EXPECT_EQ(Operation::createFromFactories(Operation::Specs("PlainFromOutside", props({{"seed", "zz"}}))), nullptr);
}

TEST(OperationConfigure, ASettingGivenUnderSeveralOfItsKeysActsByOneAndNamesEveryOther)
{
    LogLevel level;
    if (!getCppOperationFactory()->hasType("NormalizeMAD"))
        registerOperationFamily();
    // Stops after "(its " because the next words depend on the pair of keys: "older name" or
    // "other older name".
    const auto namedText = [](const std::string& key) {
        return fmt::format("Parameter '{}' was specified but not used during the configuration of the operation (its ",
                           key);
    };
    // The lines that name the key as given beside the key read.
    const auto besideLines = [&](const Log::CaptureSink& sink, const std::string& key) {
        size_t lines = 0;
        for (const Log::Entry& entry : sink.entries())
            lines += entry.text.find(namedText(key)) != std::string::npos &&
                     entry.text.find("is given too, and the value given under it is read instead).") !=
                         std::string::npos;
        return lines;
    };
    // Every set of the keys of a setting with two older names, in every order in which a block may hold them: the
    // first older name given is read (its value acts), and every other key given is named once, for the key read.
    const std::vector<std::string> keys = {"size", "old_size", "older_size"};
    const std::map<std::string, int> values = {{"size", 4}, {"old_size", 5}, {"older_size", 6}};
    // The bits of the number choose the keys: 1 is size, 2 is old_size, 4 is older_size. Starting
    // at 1 leaves out the empty set. For 5, size and older_size are given, older_size is read, and
    // the value must be 6.
    for (unsigned set = 1; set < 8; ++set)
    {
        std::vector<std::string> given;
        for (unsigned k = 0; k < 3; ++k)
            if (set & (1u << k))
                given.push_back(keys[k]);
        const std::string read = set & 2 ? "old_size" : set & 4 ? "older_size" : "size";
        // next_permutation goes through the orders from the sorted one up and then returns false.
        // Starting from an unsorted list would leave some orders out.
        std::sort(given.begin(), given.end());
        do
        {
            SCOPED_TRACE(fmt::format("{}", fmt::join(given, ", ")));
            Properties block = props({{"factor", "2"}});
            for (const std::string& key : given)
                block.setParam(key, values.at(key));
            Log::CaptureSink sink;
            // A new operation for each order, since one that has already warned would not log the
            // same text again.
            ParamOperation op;
            ASSERT_TRUE(op.configure(block));
            EXPECT_EQ(op.p_size.value(), values.at(read));
            for (const std::string& key : given)
            {
                // Says how the key that was read relates to the one named. With all three given,
                // "size" is told of its older name 'old_size', and "older_size" of its other older
                // name 'old_size'.
                const char* which = key == "size" ? "older name" : read == "size" ? "newer name" : "other older name";
                EXPECT_EQ(besideLines(sink, key), key == read ? 0u : 1u) << key;
                if (key != read)
                {
                    EXPECT_TRUE(sink.contains(fmt::format("{}{} '{}' is given too, and the value given under it is "
                                                          "read instead).",
                                                          namedText(key), which, read)));
                }
            }
        } while (std::next_permutation(given.begin(), given.end()));
    }

    // A key read that holds a shape the setting refuses refuses the step, and names no other key as unread for it.
    {
        // The number under "value" would be usable by itself, but "threshold" is the key that is
        // read, and it holds a block. The creation must fail on that and not fall back to the 2.
        Properties block = props({{"value", "2"}});
        block.addSubProperties("threshold")->setParam("a", 1);
        Log::CaptureSink sink;
        EXPECT_EQ(Operation::createFromFactories(Operation::Specs("Threshold", block, Phase::Always)), nullptr);
        EXPECT_TRUE(sink.contains("Parameter 'threshold' takes one number, not a block"));
        EXPECT_FALSE(sink.contains("was specified but not used"));
    }

    // Every operation, each setting that it reads under older names too given under all of its keys at once, and
    // under each pair of them: one of the keys given acts, and each other one is named.
    size_t settings = 0;
    for (const std::string& name : getCppOperationFactory()->availableTypes())
    {
        const std::unique_ptr<Operation> defaults = getCppOperationFactory()->create(name, std::nullopt);
        // An operation that cannot be made without settings is passed over, as there would be no
        // default configuration to start from.
        if (!defaults)
            continue;
        const Properties own = defaults->configuration();
        for (const ParameterBase* parameter : defaults->parameters())
        {
            // The setting must have older names to be of interest here, and must be in the default
            // configuration, since its text there is what the keys are given.
            if (parameter->deprecatedNames().empty() || !own.contains(parameter->name()))
                continue;
            std::vector<std::string> all{parameter->name()};
            all.insert(all.end(), parameter->deprecatedNames().begin(), parameter->deprecatedNames().end());
            std::vector<std::vector<std::string>> sets{all};
            // Pairs are added just when there are more than two keys, as with two the full set is
            // the pair already. Three keys give four sets: all of them, and three pairs.
            for (size_t a = 0; all.size() > 2 && a < all.size(); ++a)
                for (size_t b = a + 1; b < all.size(); ++b)
                    sets.push_back({all[a], all[b]});
            for (const std::vector<std::string>& set : sets)
            {
                SCOPED_TRACE(fmt::format("{}: {}", name, fmt::join(set, ", ")));
                Properties block = own;
                // Every key of the setting is taken out first, so that the block then holds just
                // those of the set being tried.
                for (const std::string& key : all)
                    block.removeParam(key);
                // The keys get the same valid text, so the resulting value cannot show which of
                // them was read. The warnings have to show it.
                for (const std::string& key : set)
                    block.setParam(key, own.paramText(parameter->name()).value_or(std::string()));
                Log::CaptureSink sink;
                const bool made = getCppOperationFactory()->create(name, std::optional<const Properties>(block)) !=
                                  nullptr;
                EXPECT_TRUE(made);
                if (!made)
                    continue;
                // Counts the sets of keys tried and not the settings, so one setting with three
                // keys adds four.
                ++settings;
                size_t unnamed = 0;
                for (const std::string& key : set)
                {
                    const size_t lines = besideLines(sink, key);
                    EXPECT_LE(lines, 1u) << key;
                    unnamed += lines == 0;
                }
                // The key without a warning is the one that acts. Zero would mean that each key
                // was reported as unread, and two or more that an ignored key went unmentioned.
                EXPECT_EQ(unnamed, 1u);
            }
        }
    }
    // The loops would also pass if they found nothing to try, for example with no operation
    // registered. This makes sure that they did some work.
    EXPECT_GT(settings, 10u);
}
