/*
 * Runs single upgrade steps of the model configuration on small YAML trees and checks the changed
 * tree, the returned status and the log. A step works in place on the tree it is given and is
 * called directly, so each input is written as the step would find it. A table covers the steps
 * from version 2 to 8 with one row per behaviour, and the tests after it go deeper into the
 * padding keys, the prediction type, and the pre- and post-processing that replaces the sampling
 * settings. Sampling blocks are mostly read through SamplingConfiguration::flattened, so that a
 * key counts wherever in the block it stands.
 */
#include "ModelTestUtils.h"

#include <RavelithML/model/Elevator.h>
#include <RavelithML/model/SamplingConfiguration.h>

#include <Eigen/Core>
#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::LogCapture;
using Ravelith::ML::test::yaml;

namespace {
// One run of one step: the input is parsed, the step is applied to it, and tree and status are
// compared with the row.
struct StepCase
{
    const char* what;
    // Plain function pointer to a static step of Elevator; the step changes the tree it is handed.
    Status (*step)(Properties&);
    std::string input;
    std::string expected;   ///< the tree after the step
    // Left empty for a step that has to succeed; the test derives the expected status code from
    // that.
    std::string error = {}; ///< the message of a failing step
};
} // namespace

TEST(Elevator, OneRowPerStep)
{
    // Shared by the two rows with a faulty divisor. With the divisor [16, 16, 16] the sizes of 128
    // fit (8 times 16), but the -1 of the third axis is no multiple of 16, so the step fails.
    const std::string sampling7 = "Version: 7\nName: n\nSampling:\n    MaxSizeSubdivision: [128, 128, -1]\n";
    // The expected trees keep the Version of the input, since a step does not raise it itself. In
    // each row with an error the expected tree equals the input: a failing step leaves the tree as
    // it was. When the engine keys move, they lose their Engine prefix, except EngineSqueezeInput,
    // which keeps its name; the entries of EngineParameters join the block directly, and
    // MaxBatchSize is copied, staying at the top level as well.
    const std::vector<StepCase> cases = {
        {"model type word stays", Elevator::V2toV3, "Version: 2\nType: neuralnetwork",
         "Version: 2\nType: neuralnetwork"},
        {"prediction type in Type", Elevator::V2toV3, "Version: 2\nType: Classification",
         "Version: 2\nType: NeuralNetwork\nPredictionType: [Classification]"},
        {"float conversion first", Elevator::V3toV4,
         "Version: 3\nPreProcessing:\n    - Normalize:\n        x: 1\n    - Crop: {}\n",
         "Version: 3\nPreProcessing:\n    - MakeFloat:\n        phase: Always\n    - Normalize:\n        x: 1\n"
         "    - Crop: {}\n"},
        {"no list, no float conversion", Elevator::V3toV4, "Version: 3\nName: n", "Version: 3\nName: n"},
        {"mirror padding false", Elevator::V4toV5, "Version: 4\nSampling:\n    MirrorPadding: false\n    x: 1\n",
         "Version: 4\nSampling:\n    PaddingMode: Clamp\n    x: 1\n"},
        {"mirror padding unreadable", Elevator::V4toV5, "Version: 4\nSampling:\n    mirrorPadding: maybe\n    x: 1\n",
         "Version: 4\nSampling:\n    PaddingMode: Mirror\n    x: 1\n"},
        {"mirror padding as a block", Elevator::V4toV5,
         "Version: 4\nSampling:\n    x: 1\n    __subProps__:\n        - MirrorPadding:\n            MirrorPadding: false\n",
         "Version: 4\nSampling:\n    x: 1\n    __subProps__:\n        - PaddingMode:\n            PaddingMode: Clamp\n"},
        {"both padding keys", Elevator::V4toV5,
         "Version: 4\nSampling:\n    MirrorPadding: false\n    PaddingMode: Zero\n",
         "Version: 4\nSampling:\n    MirrorPadding: false\n    PaddingMode: Zero\n",
         "Both MirrorPadding and PaddingMode parameters were specified, please pick only one."},
        {"engine keys move", Elevator::V5toV6,
         "Version: 5\nEngine: torch\nModelFile: m.pt\nForceCPU: true\nEngineVersion: '1.2'\n"
         "EngineInputFields: [A, B]\nEngineOutputFields: [C]\nHalfPrecision: true\nEngineSqueezeInput: false\n"
         "MaxBatchSize: 4\nEngineParameters:\n    Threads: 2\n",
         "Version: 5\nMaxBatchSize: 4\nEngine:\n    Name: torch\n    ModelFile: m.pt\n    ForceCPU: true\n"
         "    Version: '1.2'\n    InputFields: [A, B]\n    OutputFields: [C]\n    HalfPrecision: true\n"
         "    Threads: 2\n    EngineSqueezeInput: false\n    MaxBatchSize: 4\n"},
        {"engine already a block", Elevator::V5toV6, "Version: 5\nEngine:\n    Name: torch\n",
         "Version: 5\nEngine:\n    Name: torch\n", "Missing Engine"},
        {"sampling gains the multiple flag", Elevator::V6toV7, "Version: 6\nName: n",
         "Version: 6\nName: n\nSampling:\n    EnsureInputImageMultipleOfDivisor: true\n"},
        {"multiple flag given", Elevator::V6toV7,
         "Version: 6\nSampling:\n    EnsureInputImageMultipleOfDivisor: false\n",
         "Version: 6\nSampling:\n    EnsureInputImageMultipleOfDivisor: false\n"},
        {"multiple flag given in a sub-block", Elevator::V6toV7,
         "Version: 6\nSampling:\n    __subProps__:\n        - A:\n            EnsureInputImageMultipleOfDivisor: false\n",
         "Version: 6\nSampling:\n    __subProps__:\n        - A:\n            EnsureInputImageMultipleOfDivisor: false\n"},
        {"no sampling block", Elevator::V7toV8, "Version: 7\nName: n", "Version: 7\nName: n"},
        {"default sampling adds nothing", Elevator::V7toV8, "Version: 7\nName: n\nSampling:\n    PixelsOverlap: 2\n",
         "Version: 7\nName: n\nSampling:\n    PixelsOverlap: 2\n"},
        {"patch size not a multiple", Elevator::V7toV8, sampling7 + "    DimensionDivisor: [16, 16, 16]\n",
         sampling7 + "    DimensionDivisor: [16, 16, 16]\n",
         "MaxSizeSubdivision is not a multiple of DimensionDivisor."},
        {"divisor of zero", Elevator::V7toV8, sampling7 + "    DimensionDivisor: [16, 0, 1]\n",
         sampling7 + "    DimensionDivisor: [16, 0, 1]\n", "Dimension divisors must be strictly positive."},
        {"version unreadable", Elevator::V7toV8, "Version: seven\nSampling:\n    PixelsOverlap: 2\n",
         "Version: seven\nSampling:\n    PixelsOverlap: 2\n", "Missing required configure parameter 'Version'"},
        {"mirror padding refused from version 5", Elevator::V7toV8,
         "Version: 7\nName: n\nSampling:\n    MirrorPadding: true\n",
         "Version: 7\nName: n\nSampling:\n    MirrorPadding: true\n",
         "`MirrorPadding` is no longer supported from version 5 on. Please use `PaddingMode: [Mirror, Clamp, Zero]` "
         "instead."},
    };
    for (const StepCase& c : cases)
    {
        // Each row parses a tree of its own, so no row sees the changes of another.
        auto tree = yaml(c.input);
        const Status status = c.step(*tree);
        // The code is 1 for each failing row, so the message is what tells the failures apart.
        EXPECT_EQ(status.code, c.error.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(status.message.value_or(""), c.error) << c.what;
        // Also compared after a failure, to catch a step that changes the tree before it finds the
        // error.
        EXPECT_TRUE(tree->compareWith(*yaml(c.expected))) << c.what << "\n"
                                                          << PropertiesYAML::saveToString(*tree) << "expected\n"
                                                          << c.expected;
    }
}

// Covers the two spellings of the key, mirrorPadding (older) and MirrorPadding (newer), in all
// eight combinations of value and form. The newer one has to win whether either of them stands as
// a plain value or as a block of its own.
TEST(Elevator, OfBothMirrorPaddingKeysTheNewerDecidesAndTheOlderIsNamed)
{
    const std::string named = "Parameter 'mirrorPadding' of the Sampling block was specified but not used during the "
                              "configuration of the model (its newer name 'MirrorPadding' is given too, and the value "
                              "given under it is read instead).";
    // Each key as a value or as a block of its own; the older one asks for the other mode.
    const auto key = [](const std::string& name, bool value, bool asBlock) {
        // The block form is an entry of the __subProps__ list and holds a key of the same name,
        // hence the deeper indentation. The plain form sits directly in the Sampling block.
        const std::string text = value ? "true" : "false";
        return asBlock ? "        - " + name + ":\n            " + name + ": " + text + "\n"
                       : "    " + name + ": " + text + "\n";
    };
    // The older key gets the opposite value, so the resulting mode shows which key was read: with
    // newer true, Mirror means the newer one decided and Clamp the older one.
    for (const bool newer : {true, false})
        for (const bool olderAsBlock : {false, true})
            for (const bool newerAsBlock : {false, true})
            {
                // Collected apart because all blocks have to follow under a single __subProps__
                // line, which is left out when there are none.
                std::string values, blocks;
                (olderAsBlock ? blocks : values) += key("mirrorPadding", !newer, olderAsBlock);
                (newerAsBlock ? blocks : values) += key("MirrorPadding", newer, newerAsBlock);
                const std::string text =
                    "Version: 4\nSampling:\n" + values + (blocks.empty() ? "" : "    __subProps__:\n" + blocks);
                SCOPED_TRACE(text);
                LogCapture log;
                auto tree = yaml(text);
                // Has to succeed before the Sampling block is read, as the checks below look at
                // the upgraded tree.
                ASSERT_TRUE(Elevator::V4toV5(*tree).ok());
                const Properties flat = SamplingConfiguration::flattened(*tree->subProperties("Sampling"));
                // The boolean has become a mode: true turns into Mirror and false into Clamp.
                EXPECT_EQ(flat.paramText("PaddingMode"), newer ? "Mirror" : "Clamp");
                EXPECT_FALSE(flat.contains("mirrorPadding"));
                // Exactly one message, whichever form the two keys have; a second one would mean
                // the key was reported twice.
                EXPECT_EQ(log.count(named), 1u);
            }
}

TEST(Elevator, AMirrorPaddingKeyActsWhereverTheSamplingBlockGivesIt)
{
    // The old key in a sub-block of another name acts as where it stands in the block (the configuration reads such
    // blocks' keys as the block's own); beside a padding mode given anywhere it is refused; a value that is neither
    // true nor false keeps mirroring, and is named.
    struct Case
    {
        // What follows the Sampling line of the file, already indented by four spaces.
        std::string sampling;
        // The padding mode after the upgrade; empty in the rows that are refused, where it is not
        // looked at.
        std::string mode;
        // The one message about something unused, or a part of it; empty when nothing may be
        // named.
        std::string named = {};
        // When set, the step has to fail with this message and the remaining fields are not
        // checked.
        std::string error = {};
        /// Another key of the block that stays.
        std::string kept = {};
    };
    // Opens a sub-block X whose name has nothing to do with padding; a row appends the keys of X
    // with twelve spaces.
    const std::string block = "    __subProps__:\n        - X:\n";
    const std::string notUsed = " was specified but not used during the configuration of the model (";
    // Which value wins can be read from the mode, since the rows that give the key twice use
    // opposite values. With sub-blocks B (true) and A (false), listed in that order, the result is
    // Clamp: A is read and B is named, so the order in the text does not decide.
    const std::vector<Case> cases = {
        {block + "            MirrorPadding: false\n", "Clamp"},
        {block + "            mirrorPadding: false\n            Other: 1\n", "Clamp"},
        {"    MirrorPadding: false\n", "Clamp"},
        {"    MirrorPadding: banana\n", "Mirror",
         "Parameter 'MirrorPadding' of the Sampling block was specified but not used during the configuration of the "
         "model (its value 'banana' is neither true nor false: the padding stays Mirror)."},
        {block + "            MirrorPadding: banana\n", "Mirror", "its value 'banana' is neither true nor false"},
        // Given in two places, it is read from one (the block's own, else the first sub-block's), and the other named.
        {"    MirrorPadding: true\n" + block + "            MirrorPadding: false\n", "Mirror",
         "Parameter 'MirrorPadding' of the Sampling block's 'X'" + notUsed +
             "the Sampling block gives it itself, and the value given there is read instead)."},
        {"    __subProps__:\n        - B:\n            MirrorPadding: true\n        - A:\n            MirrorPadding: "
         "false\n",
         "Clamp",
         "Parameter 'MirrorPadding' of the Sampling block's 'B'" + notUsed +
             "its block 'A' gives it too, and the value given there is read instead)."},
        // A block of its own name keeps its other keys.
        {"    __subProps__:\n        - MirrorPadding:\n            MirrorPadding: false\n            PixelsOverlap: "
         "3\n",
         "Clamp", "", "", "PixelsOverlap"},
        // Beside the newer name, a block of the older one keeps its other keys, and gives no padding of its own.
        {"    MirrorPadding: false\n    __subProps__:\n        - mirrorPadding:\n            mirrorPadding: true\n"
         "            PixelsOverlap: 3\n",
         "Clamp", "its newer name 'MirrorPadding' is given too", "", "PixelsOverlap"},
        // A block left with blocks alone goes, and the blocks within it, which nothing read, are named.
        {"    MirrorPadding:\n        MirrorPadding: false\n        B:\n            x: 1\n", "Clamp",
         "Section 'B' of the Sampling block's 'MirrorPadding'" + notUsed +
             "the Sampling block reads the keys of its blocks, not the blocks within them)."},
        {block + "            MirrorPadding: false\n            B:\n                x: 1\n", "Clamp",
         "Section 'B' of the Sampling block's 'X'" + notUsed +
             "the Sampling block reads the keys of its blocks, not the blocks within them)."},
        {"    MirrorPadding: true\n" + block + "            PaddingMode: Clamp\n", "", "",
         "Both MirrorPadding and PaddingMode parameters were specified, please pick only one."},
        {"    PaddingMode: Zero\n" + block + "            MirrorPadding: true\n", "", "",
         "Both MirrorPadding and PaddingMode parameters were specified, please pick only one."},
        // A sub-block's name is no key that it gives: one named after a padding key gives only the keys it holds.
        {"    MirrorPadding: false\n    PaddingMode:\n        PixelsOverlap: 3\n", "Clamp", "", "", "PixelsOverlap"},
        {"    mirrorPadding:\n        MirrorPadding: false\n", "Clamp"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sampling);
        LogCapture log;
        auto tree = yaml("Version: 4\nSampling:\n" + c.sampling);
        const Status status = Elevator::V4toV5(*tree);
        // A refused row ends here, as there is no upgraded padding to look at.
        if (!c.error.empty())
        {
            EXPECT_EQ(status.message.value_or(""), c.error);
            continue;
        }
        ASSERT_TRUE(status.ok()) << status.message.value_or("");
        // Flattening lifts the keys of the sub-blocks into the block, so the mode is found no
        // matter where the step has written it.
        const Properties flat = SamplingConfiguration::flattened(*tree->subProperties("Sampling"));
        EXPECT_EQ(flat.paramText("PaddingMode"), c.mode);
        // Neither spelling may survive, also not in a sub-block, or the configuration would meet a
        // key it no longer takes.
        EXPECT_FALSE(flat.contains("MirrorPadding") || flat.contains("mirrorPadding"));
        // No block is left empty, which would read as a key given empty.
        EXPECT_EQ(flat.numSubProperties(), 0u);
        // Guards against a step that drops a whole block along with the padding key inside it.
        if (!c.kept.empty())
        {
            EXPECT_TRUE(flat.contains(c.kept)) << c.kept;
        }
        // What the upgrade leaves is given once: the configuration names nothing of it.
        std::vector<SamplingConfiguration::NotRead> twice;
        // This second call is made for its list, which collects what flattening passes over
        // because it is given elsewhere too.
        SamplingConfiguration::flattened(*tree->subProperties("Sampling"), &twice);
        // The streamed text is evaluated only if the check fails, so front() is not reached on an
        // empty list.
        EXPECT_TRUE(twice.empty()) << twice.front().subject;
        // One deprecation message per upgrade, even where the key stands in two places.
        EXPECT_EQ(log.count("parameter was specified, this is deprecated"), 1u);
        // Counted over the common part of the messages, so an additional message with another
        // reason would show up as well.
        EXPECT_EQ(log.count("was specified but not used"), c.named.empty() ? 0u : 1u);
        if (!c.named.empty())
        {
            EXPECT_EQ(log.count(c.named), 1u) << c.named;
        }
    }
}

TEST(Elevator, TypeAsPredictionTypeWarns)
{
    // The capture covers both upgrades of this test, which makes the order of the checks matter.
    LogCapture log;
    auto tree = yaml("Version: 2\nType: Classification");
    Elevator::V2toV3(*tree);
    EXPECT_TRUE(log.has("Unknown model type 'Classification', supported are ['RandomForest', 'NeuralNetwork']",
                        Log::Warning, "ML.ModelConfiguration"));
    EXPECT_TRUE(log.has("Interpreting 'Type' as 'PredictionType', please update your config file.", Log::Warning,
                        "ML.ModelConfiguration"));
    // With the type alone nothing is dropped. This has to be checked before the second upgrade,
    // which logs exactly this message.
    EXPECT_FALSE(log.has("'PredictionType' was specified but not used"));

    // A prediction type given under its own key too is replaced by the one of 'Type', and named.
    auto both = yaml("Version: 2\nType: Classification\nPredictionType: [Regression]");
    Elevator::V2toV3(*both);
    // The fallback is an empty list, so a missing key fails the check instead of passing by its
    // default.
    EXPECT_EQ(both->paramOr("PredictionType", std::vector<std::string>{}), std::vector<std::string>{"Classification"});
    EXPECT_EQ(log.count("Parameter 'PredictionType' was specified but not used during the configuration of the model "
                        "(a file of version 2 gives the prediction type as its 'Type', and the value given there, "
                        "'Classification', is read instead).",
                        Log::Warning, "ML.ModelConfiguration"),
              1u);
}

TEST(Elevator, SamplingBecomesSplitAndRecombineSteps)
{
    // The divisor of 1 on the third axis is what lets this pass: the patch size has two entries,
    // the third becomes -1, and a larger divisor there would be refused.
    auto tree = yaml("Version: 7\nSampling:\n    MaxSizeSubdivision: [128, 128]\n    DimensionDivisor: [16, 16, 1]\n"
                     "PreProcessing:\n    - MakeFloat: {}\nPostProcessing:\n    - Sigmoid: {}\n");
    ASSERT_TRUE(Elevator::V7toV8(*tree).ok());
    const auto pre = tree->subProperties("PreProcessing")->subProperties();
    // MakeFloat stays first and the split is appended, so patches are cut from converted images.
    // Two entries also mean that a divisor given together with a patch size adds no padding step.
    ASSERT_EQ(pre.size(), 2u);
    const Properties& split = *pre[1];
    EXPECT_EQ(split.name(), "SplitIntoPatches");
    // The fallback differs from the expected value on each axis, so a missing parameter cannot
    // pass.
    EXPECT_EQ(split.paramOr("patch_size", Eigen::Vector3i(0, 0, 0)), Eigen::Vector3i(128, 128, -1));
    // The sampling block gives neither overlap nor padding mode, so the step size of 0.8 and the
    // mirror padding are the defaults that the step writes out.
    EXPECT_EQ(split.paramOr("patch_step_size", 0.0), 0.8);
    EXPECT_EQ(split.paramText("padding_mode"), "mirror");
    // The type is checked apart from the text, because a plain string of the same text would pass
    // the check before.
    EXPECT_EQ(split.paramType("padding_mode"), PropertiesDetail::Choice);

    const auto post = tree->subProperties("PostProcessing")->subProperties();
    ASSERT_EQ(post.size(), 2u);
    // Recombining goes in front of the steps already there, so Sigmoid gets whole images and not
    // patches.
    EXPECT_EQ(post[0]->name(), "RecombinePatches");
    EXPECT_EQ(post[0]->paramText("mode"), "Default");
    EXPECT_EQ(post[0]->paramText("device"), "ForceCPU");
    EXPECT_EQ(post[0]->paramType("mode"), PropertiesDetail::Choice);
    EXPECT_EQ(post[0]->paramType("device"), PropertiesDetail::Choice);
    // The block itself stays in the tree; its settings are carried over into the steps, not moved
    // out.
    EXPECT_NE(tree->subProperties("Sampling"), nullptr);

    // Neither processing list exists in this input, so the step has to create both. The settings
    // are given explicitly, to see them mapped to the words of the new steps: GPU becomes
    // GPUIfOpenGl, and Zero becomes zero.
    auto weighted = yaml("Version: 7\nSampling:\n    MaxSizeSubdivision: 64\n    RecombineWeighted: true\n"
                         "    RecombineDevice: GPU\n    PaddingMode: Zero\n");
    ASSERT_TRUE(Elevator::V7toV8(*weighted).ok());
    const Properties* recombine = weighted->subProperties("PostProcessing")->subProperties("RecombinePatches");
    ASSERT_NE(recombine, nullptr);
    EXPECT_EQ(recombine->paramText("mode"), "Weighted");
    EXPECT_EQ(recombine->paramText("device"), "GPUIfOpenGl");
    EXPECT_EQ(weighted->subProperties("PreProcessing")->subProperties("SplitIntoPatches")->paramText("padding_mode"),
              "zero");
}

TEST(Elevator, DivisorBecomesPaddingAndItsInverse)
{
    // Whether the padding is undone by default depends on the version in the file: undone for 4,
    // kept for 5 and 7. The step therefore needs the version the file was written with.
    for (const auto& [version, inverse] : std::vector<std::pair<int, bool>>{{4, true}, {7, false}, {5, false}})
    {
        // No patch size is given, so the divisor leads to a padding step and not to a split.
        auto tree = yaml("Version: " + std::to_string(version) +
                         "\nSampling:\n    DimensionDivisor: [32, 32, 1]\n    PaddingMode: Clamp\n");
        ASSERT_TRUE(Elevator::V7toV8(*tree).ok());
        const Properties* pad = tree->subProperties("PreProcessing")->subProperties("PadDimsToNextMultiple");
        ASSERT_NE(pad, nullptr);
        EXPECT_EQ(pad->paramOr("dimension_divisor", Eigen::Vector3i(0, 0, 0)), Eigen::Vector3i(32, 32, 1));
        EXPECT_EQ(pad->paramText("padding_mode"), "clamp");
        EXPECT_EQ(pad->paramType("padding_mode"), PropertiesDetail::Choice);
        // The fallback is true, so the check passes only if the step wrote false explicitly.
        EXPECT_EQ(pad->paramOr("allow_dimension_change", true), false);
        // The name under which the padding is recorded; the Inverse step below has to carry the
        // same one, or it would not find what to undo.
        EXPECT_EQ(pad->paramText("record_identifier"), "pad_to_next_dim_ev7to8_1");
        const Properties* post = tree->subProperties("PostProcessing");
        // Without an inverse the list is absent altogether, not present and empty.
        EXPECT_EQ(post != nullptr, inverse) << version;
        if (post)
        {
            ASSERT_EQ(post->numSubProperties(), 1u);
            EXPECT_EQ(post->subProperties()[0]->name(), "Inverse");
            EXPECT_EQ(post->subProperties()[0]->paramText("target_identifier"), "pad_to_next_dim_ev7to8_1");
        }
    }
    // Explicitly keeping the padding undone.
    auto tree = yaml("Version: 7\nSampling:\n    DimensionDivisor: 8\n    SkipUnpadding: false\n");
    // Version 7 keeps the padding by default, as the loop above shows, so the Inverse found here
    // comes from SkipUnpadding: false alone.
    ASSERT_TRUE(Elevator::V7toV8(*tree).ok());
    ASSERT_NE(tree->subProperties("PostProcessing"), nullptr);
    EXPECT_NE(tree->subProperties("PostProcessing")->subProperties("Inverse"), nullptr);
}
