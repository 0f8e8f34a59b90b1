/*
 * Checks how a ModelConfiguration is written back to YAML, and what a second reading makes of the
 * result. The tests put YAML text into a file through Files, load it, and then either compare the
 * saved text, load the saved file again, or look at the Properties tree the configuration fills. A
 * configuration's status has to be 0 before its other results mean anything, so loads are mostly
 * followed by an ASSERT on it. Two rules run through the cases: values the reader derives itself
 * are not saved as if the file had held them, and a saved file has to load again with the same
 * meaning.
 */
#include "ModelTestUtils.h"

#include <RavelithML/model/ModelConfiguration.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::Files;
using Ravelith::ML::test::LogCapture;
using Strings = std::vector<std::string>;

namespace {
// Has to begin with exactly "Version: 8", since the Comparison test cuts off those ten characters
// to put another version in front. Both texts end in a line break, so further top-level keys can
// be appended directly.
const std::string head = "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n";
// Ends inside the Engine block: text appended with four spaces of indent still belongs to Engine,
// while text without indent starts a new top-level key.
const std::string engineLines = "Engine:\n    Name: onnx\n    ModelFile: net.onnx\n";

/// Saves the configuration over its own file and reads it again, so that the configuration paths agree.
std::unique_ptr<ModelConfiguration> saveAndReload(const ModelConfiguration& config)
{
    // EXPECT is used here because the ASSERT macros return without a value and so do not compile
    // in a function that returns a pointer. After a failed save the function goes on and reads
    // whatever is at the path.
    EXPECT_TRUE(config.save(config.configPath()));
    auto reloaded = std::make_unique<ModelConfiguration>(config.configPath());
    EXPECT_EQ(reloaded->status().code, 0) << reloaded->status().message.value_or("");
    return reloaded;
}
} // namespace

// Compares the whole file, so key order, blank lines between blocks and the two-space indent are
// all pinned, although the input is indented by four.
TEST(ModelConfigurationWriting, SavedLinesOfAVersion8File)
{
    Files files;
    const ModelConfiguration config(files.write(
        "model.yaml", "Version: 8\nName: liver\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engineLines +
                          "PreProcessing:\n    - MakeFloat: {}\n    - Normalize:\n"
                          "        apply_to: [Input, Target]\n        mode: fast\n"
                          "Acknowledgments:\n    Lab:\n        Authors: \"A.\\nB.\"\n"
                          "        Website: example.org\n"));
    ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
    ASSERT_TRUE(config.save(files.path("saved.yaml")));
    // Verbose, MaxBatchSize, CloneInputContainer, ForceCPU and CommercialUseAllowed are not in the
    // input but are written with their defaults, while an unset Description or RingBufferSize gets
    // no line. The escaped line break in Authors comes out as a space: "A.\nB." is saved as "A.
    // B.".
    EXPECT_EQ(files.read("saved.yaml"), "Version: 8\n"
                                        "Name: liver\n"
                                        "Type: NeuralNetwork\n"
                                        "PredictionOutput: [Image]\n"
                                        "Verbose: false\n"
                                        "MaxBatchSize: 1\n"
                                        "CloneInputContainer: false\n"
                                        "\n"
                                        "Engine:\n"
                                        "  Name: onnx\n"
                                        "  ModelFile: net.onnx\n"
                                        "  ForceCPU: false\n"
                                        "  Verbose: false\n"
                                        "\n"
                                        "PreProcessing:\n"
                                        "- MakeFloat: {}\n"
                                        "- Normalize:\n"
                                        "    apply_to: [Input, Target]\n"
                                        "    mode: fast\n"
                                        "\n"
                                        "Acknowledgments:\n"
                                        "  Lab:\n"
                                        "    Authors: A. B.\n"
                                        "    Website: example.org\n"
                                        "CommercialUseAllowed: true\n");
}

TEST(ModelConfigurationWriting, AcknowledgmentsThatASavedFileLeavesOutAreNamed)
{
    Files files;
    // Has to exist before the configuration is constructed, because the warnings are raised while
    // the file is read, not when it is saved.
    LogCapture log;
    const ModelConfiguration config(files.write(
        "model.yaml", head + engineLines +
                          "Acknowledgments:\n    License: MIT\n    Lab:\n        Authors: A.\n        Note: thanks\n"
                          "        Grant:\n            Number: 7\n"));
    ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
    const std::string tail = " is kept as read, but a saved model configuration writes only the 'Authors', 'Website' "
                             "and 'License' of each acknowledged party's block";
    // 'License' is a key that can be saved, but here it stands directly under Acknowledgments and
    // not inside a party's block, so it is warned about too. The nested block 'Grant' is reported
    // in the same words as a plain value.
    for (const std::string subject :
         {"Parameter 'License' of the Acknowledgments block", "Parameter 'Note' of 'Lab' in the Acknowledgments block",
          "Parameter 'Grant' of 'Lab' in the Acknowledgments block"})
        EXPECT_TRUE(log.has(subject + tail, Log::Warning, "ML.ModelConfiguration")) << subject;
    // Authors of Lab is saved, so it must not cause a warning.
    EXPECT_EQ(log.count("Authors' of", Log::Warning), 0u);
    ASSERT_TRUE(config.save(files.path("saved.yaml")));
    // The searched text runs from the block's header straight into the next top-level key, which
    // proves that License, Note and Grant left no line between them.
    EXPECT_NE(files.read("saved.yaml").find("\nAcknowledgments:\n  Lab:\n    Authors: A.\nCommercialUseAllowed"),
              std::string::npos)
        << files.read("saved.yaml");

    // Values alone, without a party's block: nothing of them is written, not a key without a value.
    const ModelConfiguration valuesOnly(files.write("values.yaml",
                                                    head + engineLines + "Acknowledgments:\n    Authors: me\n"));
    ASSERT_EQ(valuesOnly.status().code, 0) << valuesOnly.status().message.value_or("");
    ASSERT_TRUE(valuesOnly.save(files.path("values-saved.yaml")));
    EXPECT_EQ(files.read("values-saved.yaml").find("Acknowledgments"), std::string::npos)
        << files.read("values-saved.yaml");
}

// Covers keys that are written only when they are set. Lines are looked up one by one, so their
// order is not checked here.
TEST(ModelConfigurationWriting, OptionalLines)
{
    Files files;
    const ModelConfiguration config(files.write(
        "model.yaml", "Version: 8\nName: n\nDescription: d\nType: RandomForest\nPredictionOutput: [Image, Vector]\n"
                      "PredictionType: [Regression, Classification]\nRingBufferSize: 2\n"
                      "PreprocessingInputFields: [Image]\n"
                      "Engine:\n    Name: onnx\n    ModelFile: net.onnx\n    EngineVersion: '1.2'\n"
                      "    EngineInputFields: [A, B]\n    EngineOutputFields: [Seg, Score]\n"
                      "    OutputFieldsToIgnore: [Score]\n    Threads: 4\n"
                      "LabelNames:\n    Seg: [Background, Liver]\n"));
    ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
    ASSERT_TRUE(config.save(files.path("saved.yaml")));
    const std::string text = files.read("saved.yaml");
    // The two leading spaces place a key in the Engine block, and a leading line break pins a key
    // to the start of a line. OutputFieldsToIgnore is read under its short name but saved as
    // EngineOutputFieldsToIgnore.
    for (const std::string line :
         {"Description: d\n", "Type: RandomForest\n", "PredictionOutput: [Image, Vector]\n",
          "PredictionType: [Regression, Classification]\n", "RingBufferSize: 2\n", "  EngineInputFields: [A, B]\n",
          "  EngineOutputFields: [Seg, Score]\n", "  EngineOutputFieldsToIgnore: [Score]\n", "  EngineVersion: 1.2\n",
          "  Threads: 4\n", "\nPreprocessingInputFields: [Image]\n", "\nLabelNames:\n  Seg: [Background, Liver]\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The old key read from the file is written once, and the label-names step is made again when reading.
    EXPECT_EQ(text.find("EngineInputFields"), text.rfind("EngineInputFields")) << text;
    EXPECT_EQ(text.find("SetLabelModality"), std::string::npos) << text;
    // The step derived from LabelNames is the only post-processing here. With it left out the
    // block would be empty, so its header must not appear either.
    EXPECT_EQ(text.find("PostProcessing"), std::string::npos) << text;
}

TEST(ModelConfigurationWriting, OlderFilesAreSavedInTheirVersion8Form)
{
    Files files;
    const ModelConfiguration config(
        files.write("model.yaml", "Version: 5\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: onnx\n"
                                  "ModelFile: net.onnx\nPostProcessing:\n    - Sigmoid: {}\n"
                                  "Sampling:\n    MaxSizeSubdivision: [64, 64, 32]\n    DimensionDivisor: 16\n"
                                  "    RecombineWeighted: true\n"));
    ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
    // Without a request for version 8, a version 5 file is brought up to 7 on reading. The step to
    // 8 shows only in what save writes.
    ASSERT_EQ(config.targetVersion(), 7);
    ASSERT_TRUE(config.save(files.path("saved.yaml")));
    const std::string text = files.read("saved.yaml");
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // text begins with the version line.
    EXPECT_EQ(text.rfind("Version: 8\n", 0), 0u) << text;
    EXPECT_EQ(text.find("Sampling"), std::string::npos) << text;
    EXPECT_EQ(text.find("UpgradeToMLModelV2"), std::string::npos) << text;
    // The Sampling block becomes a pair of steps. MaxSizeSubdivision [64, 64, 32] turns into the
    // patch_size of the splitting step, and RecombineWeighted: true into mode Weighted of the
    // recombining step.
    EXPECT_NE(text.find("PreProcessing:\n- SplitIntoPatches:\n    padding_mode: mirror\n    patch_size: [64, 64, "
                        "32]\n    patch_step_size: 0.8\n"),
              std::string::npos)
        << text;
    // Recombining has to come before the file's own Sigmoid, so the step is put at the front of
    // the list and not appended.
    EXPECT_NE(text.find("PostProcessing:\n- RecombinePatches:\n    device: ForceCPU\n    mode: Weighted\n"
                        "- Sigmoid: {}\n"),
              std::string::npos)
        << text;

    // Started only after the first load, so that it holds just the messages of reading the saved
    // file.
    LogCapture log;
    const ModelConfiguration saved(files.path("saved.yaml"));
    EXPECT_EQ(saved.status().code, 0) << saved.status().message.value_or("");
    EXPECT_EQ(saved.targetVersion(), 8);
    EXPECT_FALSE(log.has("Upgrading Inference Yaml Config"));
    // The saved file has no Sampling block, so this answer has to come from the SplitIntoPatches
    // step.
    EXPECT_TRUE(saved.mustSplitImage());
}

TEST(ModelConfigurationWriting, ConfigurationTree)
{
    Files files;
    const ModelConfiguration config(files.write(
        "model.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nLabelNames:\n    Segmentation: [a, "
                      "b]\nEngine:\n    Name: onnx\n    ModelFile: net.onnx\n    OutputFields: [Segmentation]\n"));
    ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
    Properties tree;
    config.configuration(&tree);
    // Unlike a saved file, the tree also carries keys that were never set, such as Name,
    // Description and RingBufferSize.
    for (const std::string key : {"Version", "Name", "Description", "Type", "Verbose", "MaxBatchSize",
                                  "CloneInputContainer", "RingBufferSize", "CommercialUseAllowed", "UpgradeToMLModelV2",
                                  "PreprocessingInputFields", "PredictionType", "PredictionOutput"})
        EXPECT_TRUE(tree.contains(key)) << key;
    EXPECT_EQ(tree.paramType("Type"), PropertiesDetail::Choice);
    // One entry is written as a plain list, whatever its field.
    EXPECT_EQ(tree.paramOr("LabelNames", Strings{}), (Strings{"a", "b"}));
    Strings blocks;
    for (const Properties* sub : tree.subProperties())
        blocks.push_back(sub->name());
    // The input has an Engine block only; the other three are present in the tree all the same,
    // and in this order.
    EXPECT_EQ(blocks, (Strings{"PreProcessing", "Engine", "PostProcessing", "Sampling"}));
    const auto post = tree.subProperties("PostProcessing")->subProperties();
    ASSERT_EQ(post.size(), 1u);
    // Comes from LabelNames, as the file lists no steps. The tree shows this derived step, whereas
    // save leaves it out.
    EXPECT_EQ(post[0]->name(), "SetLabelModality");
    EXPECT_EQ(post[0]->paramText("phase"), "Always");
    EXPECT_EQ(tree.subProperties("Sampling")->numParams(), 9u);
    // A null target has to be accepted; the test passes if the call simply returns.
    config.configuration(nullptr);
}

TEST(ModelConfigurationWriting, Comparison)
{
    Files files;
    const std::string path = files.path("model.yaml");
    // All configurations are read from one path, so that a difference in path cannot decide a
    // comparison. Each call overwrites the previous text, so the objects compared must hold what
    // they read.
    auto read = [&](const std::string& text) {
        files.write("model.yaml", text);
        return std::make_unique<ModelConfiguration>(path);
    };
    const auto base = read(head + engineLines);
    const auto flagged = read(head + "UpgradeToMLModelV2: true\n" + engineLines);
    // The same configuration from a file of version 7 that asks for version 8.
    const auto version7 = read("Version: 7" + head.substr(10) + "UpgradeToMLModelV2: true\n" + engineLines);
    const auto named = read(head + "Name: other\n" + engineLines);
    EXPECT_TRUE(*base == *flagged);
    EXPECT_FALSE(*base != *flagged);
    ASSERT_EQ(version7->targetVersion(), 8);
    EXPECT_TRUE(*base != *version7);
    // Passing true makes the comparison overlook that one file says 7 and the other 8, as both end
    // at target version 8. The last check shows that a different name still counts.
    EXPECT_TRUE(base->compareWith(*version7, true));
    EXPECT_TRUE(*base != *named);
    EXPECT_FALSE(base->compareWith(*named, true));
}

// A failed save is reported by the return value and an error in the log; an exception would fail
// the test.
TEST(ModelConfigurationWriting, UnwritablePath)
{
    Files files;
    const ModelConfiguration config(files.write("model.yaml", head + engineLines));
    LogCapture log;
    EXPECT_FALSE(config.save("/no/such/folder/model.yaml"));
    EXPECT_TRUE(log.has("Could not save ModelConfiguration to output path: /no/such/folder/model.yaml", Log::Error,
                        "ML.ModelConfiguration"));
}

// Uses texts that plain YAML would read differently without quotes: a leading "#" starts a
// comment, ": " makes a mapping, "- " a list item, null is no text, and "a, b" inside brackets
// would become two entries.
TEST(ModelConfigurationWriting, SavingKeepsWhatTextsMean)
{
    Files files;
    const ModelConfiguration config(files.write(
        "model.yaml", head + "Name: \"#1: liver\"\nDescription: \"Liver: segmentation # CT\"\n" + engineLines +
                          "    Note: \"- not a list\"\n"
                          "PreProcessing:\n    - ImageMath:\n        formula: out = a + b\n"
                          "        apply_to: [Input, \"a, b\"]\n        label: \"null\"\n"
                          "    - Wrapper:\n        probability: 0.5\n        operations:\n"
                          "            - MakeFloat: {}\n            - Sigmoid:\n                phase: train\n"));
    ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
    const auto reloaded = saveAndReload(config);
    EXPECT_TRUE(*reloaded == config);
    // Equality alone would also hold if both readings had lost the same part of a text, so the
    // values are checked one by one as well.
    EXPECT_EQ(reloaded->name(), "#1: liver");
    EXPECT_EQ(reloaded->description(), "Liver: segmentation # CT");
    EXPECT_EQ(reloaded->getEngineProperties().paramText("Note"), "- not a list");
    const auto& pre = reloaded->getPreProcessingOptions();
    ASSERT_EQ(pre.size(), 2u);
    EXPECT_EQ(pre[0].properties.paramText("formula"), "out = a + b");
    EXPECT_EQ(pre[0].properties.paramOr("apply_to", Strings{}), (Strings{"Input", "a, b"}));
    EXPECT_EQ(pre[0].properties.paramText("label"), "null");
    const Properties* operations = pre[1].properties.subProperties("operations");
    ASSERT_NE(operations, nullptr);
    // The list under operations is held as sub-blocks in file order, so index 1 is Sigmoid.
    ASSERT_EQ(operations->numSubProperties(), 2u);
    EXPECT_EQ(operations->subProperties()[1]->paramText("phase"), "train");
}

TEST(ModelConfigurationWriting, LabelNamesForms)
{
    Files files;
    // One output "Prediction": the one-line form, read back as the names of "Prediction".
    const ModelConfiguration prediction(
        files.write("prediction.yaml",
                    head + engineLines + "PostProcessing:\n    - Sigmoid: {}\nLabelNames: [Background, Liver]\n"));
    ASSERT_EQ(prediction.status().code, 0) << prediction.status().message.value_or("");
    ASSERT_TRUE(prediction.save(files.path("saved.yaml")));
    const std::string text = files.read("saved.yaml");
    EXPECT_NE(text.find("\nPostProcessing:\n- Sigmoid: {}\n\nLabelNames: [Background, Liver]\n"), std::string::npos)
        << text;
    const auto reloaded = saveAndReload(prediction);
    EXPECT_TRUE(*reloaded == prediction);
    // Sigmoid from the file plus the step made from LabelNames. Had that step been saved as well,
    // there would be three.
    EXPECT_EQ(reloaded->getPostProcessingOptions().size(), 2u);

    // One output of another name keeps its field, so that the file loads again.
    const ModelConfiguration segmentation(
        files.write("segmentation.yaml",
                    head + "LabelNames:\n    Segmentation: [Background, Liver]\n"
                           "Engine:\n    Name: onnx\n    ModelFile: net.onnx\n    OutputFields: [Segmentation]\n"));
    ASSERT_EQ(segmentation.status().code, 0) << segmentation.status().message.value_or("");
    const auto reloadedSegmentation = saveAndReload(segmentation);
    // The one-line form would be read back as the names of "Prediction", which this engine does
    // not put out, so here the field has to be written.
    EXPECT_EQ(reloadedSegmentation->labelNames(),
              (std::map<std::string, Strings>{{"Segmentation", {"Background", "Liver"}}}));
    EXPECT_EQ(reloadedSegmentation->engineOutputFields(), Strings{"Segmentation"});
    EXPECT_EQ(reloadedSegmentation->getPostProcessingOptions().size(), 1u);

    // Steps of the file's own that set the same names, on another field or on the field before other steps, are
    // written: only the step that the names added is made again.
    const ModelConfiguration own(files.write(
        "own.yaml", head + engineLines +
                        "LabelNames: [a, b]\nPostProcessing:\n"
                        "    - SetLabelModality: {apply_to: [Other], label_names: [a, b]}\n"
                        "    - SetLabelModality: {apply_to: [Prediction], label_names: [a, b]}\n    - Sigmoid: {}\n"));
    ASSERT_EQ(own.status().code, 0) << own.status().message.value_or("");
    // Three steps from the file and one added for LabelNames. The file's second step has the same
    // field and names as the added one, yet it counts separately.
    ASSERT_EQ(own.getPostProcessingOptions().size(), 4u);
    const auto reloadedOwn = saveAndReload(own);
    EXPECT_TRUE(*reloadedOwn == own);
    const auto& steps = reloadedOwn->getPostProcessingOptions();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].properties.paramOr("apply_to", Strings{}), Strings{"Other"});
    EXPECT_EQ(steps[1].properties.paramOr("apply_to", Strings{}), Strings{"Prediction"});
    // The file's steps keep their places, which leaves the fourth and last place to the step made
    // again from the names.
    EXPECT_EQ(steps[2].name, "Sigmoid");
}
