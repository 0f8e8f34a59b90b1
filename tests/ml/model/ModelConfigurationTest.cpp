/*
 * Pins what ModelConfiguration does with model files of versions 0 to 8 and with files it must
 * refuse. The tests write YAML text through a Files helper, build a configuration from the path it
 * returns, and then compare the status, the getters and the logged messages. The constructor does
 * the loading, upgrading and checking, so a LogCapture has to exist before the configuration whose
 * messages it is to hold. Most bad files are reported through the status, while a negative version
 * throws. Message texts are compared word for word, so changing a wording in the library means
 * changing it here too.
 */
#include "ModelTestUtils.h"

#include <RavelithML/model/ModelConfiguration.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::Files;
using Ravelith::ML::test::LogCapture;
using Strings = std::vector<std::string>;

namespace {
// Ends inside the Engine block with a line break. A test can therefore append a line indented by
// four spaces to add an engine key, or an unindented line to open a new root section. Adding an
// unindented key at the end here would break the tests that append engine keys.
const std::string engineBlock = "Engine:\n    Name: onnx\n    ModelFile: /models/net.onnx\n";
// Built from engineBlock, so it must stay below it: constants of one source file are initialised
// from top to bottom. It also ends inside the Engine block, which a later test uses to slip in an
// extra engine key.
const std::string version8 = "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engineBlock;
/// A file of version 1: the engine keys still in the root.
const std::string version1 =
    "Version: 1\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: onnx\nModelFile: /models/net.onnx\n";
} // namespace

// Checks how far a file is upgraded. Without UpgradeToMLModelV2 an older file goes to version 7
// and a notice about version 8 is logged; with the flag a file of version 7 goes on to 8 without
// the notice.
TEST(ModelConfiguration, VersionsAndUpgradeSteps)
{
    // One file text with the version it must end at, whether the notice appears, and the single
    // upgrade steps that must be logged.
    struct Case
    {
        std::string text;
        int targetVersion;
        bool notice;
        std::vector<int> steps; ///< starting versions of the logged steps
    };
    // A file of version 7 without the flag expects the notice but no step, since it already stands
    // at its target. Version 1 runs the six steps from 1 to 6 and ends at 7. The last case makes a
    // version 0 file out of version1: "Version: 1" is 10 characters long, so substr(10) keeps what
    // follows the number, beginning with the line break.
    const std::vector<Case> cases = {
        {version8, 8, false, {}},
        {"Version: 7\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engineBlock, 7, true, {}},
        {"Version: 7\nUpgradeToMLModelV2: true\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engineBlock,
         8,
         false,
         {7}},
        {version1, 7, true, {1, 2, 3, 4, 5, 6}},
        {"Version: 0" + version1.substr(10), 7, true, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases)
    {
        // Created anew for each case, so the step counts below do not include messages of the case
        // before. The log comes before the configuration because the messages are written during
        // construction.
        Files files;
        LogCapture log;
        const ModelConfiguration config(files.write("model.yaml", c.text));
        EXPECT_EQ(config.status().code, 0) << c.text << config.status().message.value_or("");
        EXPECT_EQ(config.targetVersion(), c.targetVersion) << c.text;
        // The number starts at index 9, after "Version: ", and std::stoi stops at the line break.
        // The version reported is the one written in the file, even where the target version is
        // higher.
        EXPECT_EQ(config.version(), std::stoi(c.text.substr(9))) << c.text;
        // Compares the result of the search with the expected flag, so the notice is tested both
        // for being there and for being absent. The text searched for is only the beginning of the
        // notice.
        EXPECT_EQ(log.has("The model configuration will be upgraded to version 7", Log::Info, "ML.ModelConfiguration"),
                  c.notice)
            << c.text;
        // The count and the loop below work together: the loop finds each expected step, and the
        // equal count rules out further ones, such as a step from 7 to 8 in a file without the
        // flag.
        EXPECT_EQ(log.count("Upgrading Inference Yaml Config", Log::Debug, "ML.ModelConfiguration"), c.steps.size())
            << c.text;
        for (int v : c.steps)
            EXPECT_TRUE(log.has("Upgrading Inference Yaml Config from Version " + std::to_string(v) + " to Version " +
                                std::to_string(v + 1)))
                << v;
        EXPECT_TRUE(log.has("Loading config file " + config.configPath(), Log::Info, "ML.ModelConfiguration"));
    }
}

// Pins the layout and most of the wording of the notice that a version 7 file gets when it does
// not set the upgrade flag.
TEST(ModelConfiguration, UpgradeNoticeHasSevenLines)
{
    Files files;
    LogCapture log;
    const ModelConfiguration config(
        files.write("model.yaml", "Version: 7\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engineBlock));
    // The entries are held in one local variable because begin, end and the iterator found must
    // belong to the same container for the rest of the test.
    const auto entries = log.sink.entries();
    const auto notice = std::find_if(entries.begin(), entries.end(), [](const Log::Entry& e) {
        return e.text.rfind("The model configuration will be upgraded", 0) == 0;
    });
    // Has to be an ASSERT: the iterator is dereferenced below, which is undefined for the end
    // iterator.
    ASSERT_NE(notice, entries.end());
    const std::string expectedStart =
        "The model configuration will be upgraded to version 7, but the latest available version is 8\n\tNote that "
        "version 8 is associated with changes in the splitting/recombination logic that may affect model "
        "predictions.\n\tWhile we do recommend";
    // Comparing a cut of the same length, rather than asking whether the text starts so, makes a
    // failure print both texts.
    EXPECT_EQ(notice->text.substr(0, expectedStart.size()), expectedStart);
    // Six line breaks make seven lines, and six tabs fit one indent for each line after the first.
    // Together with the check that the last character is no line break, this rules out an empty
    // line at the end.
    EXPECT_EQ(std::count(notice->text.begin(), notice->text.end(), '\n'), 6);
    EXPECT_EQ(std::count(notice->text.begin(), notice->text.end(), '\t'), 6);
    // Covers the fourth to the sixth line and the start of the seventh. The rest of the third line
    // after "While we do recommend" and the words of the seventh are not compared, so they may
    // change without failing this test.
    EXPECT_NE(notice->text.find("\n\tTherefore, config files are not automatically updated past version 7.\n\tTo "
                                "update the configuration and use the new behaviour, please set the flag "
                                "`UpgradeToMLModelV2` to true (default is false) in the YAML configuration file.\n\t"
                                "If you want to save the upgraded version of the configurationfile from C++, use the "
                                "`ModelConfiguration::save` function to write it to a specified path.\n\t"),
              std::string::npos);
    EXPECT_NE(notice->text.back(), '\n');
}

// A version below 0 leaves the constructor by an exception instead of a status. The upgrade begins
// at the file's version, and there is no step from -1 to 0, which is what the message says.
TEST(ModelConfiguration, NegativeVersionThrows)
{
    Files files;
    try
    {
        ModelConfiguration config(files.write("model.yaml", "Version: -1\nType: NeuralNetwork\n" + engineBlock));
        // Reached only if the constructor returns normally; without it the test would pass when
        // nothing is thrown.
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        // what() returns a character pointer, so EXPECT_STREQ is needed to compare the characters
        // and not the addresses.
        EXPECT_STREQ(e.what(), "Upgrade function from Version -1 to Version 0 not implemented.");
    }
}

// Each file here must give status code 1 and exactly the message listed, without an exception.
// Some files lack more than the message tells, and for those the expected text also fixes which
// check comes first.
TEST(ModelConfiguration, StatusTexts)
{
    // The file name is part of a case because the extension is checked too: the .configtxt, .model
    // and .txt cases hold just "x" and are refused for their names.
    struct Case
    {
        std::string fileName, text, message;
        // Given only by the case that passes Image to the constructor while the file says
        // [Unknown]. The file's word counts there, so the output is still reported as not
        // specified.
        PredictionOutput defaultOutput = PredictionOutput::Unknown;
    };
    // Leaves out PredictionOutput on purpose, so that a case can give its own list or test its
    // absence.
    const std::string head = "Version: 8\nType: NeuralNetwork\n";
    // In the case of 500 brackets the first one stands at column 10, so column 409 is the 400th;
    // with the map around them that is level 401, the first one too deep. The cases with type
    // Forest and with MaxBatchSize "big" give no PredictionOutput either, so these errors must
    // come before that check. engineBlock names no output field, which counts as the one field
    // 'Prediction': hence "does not match number of 'EngineOutputFields': 1" for two outputs. The
    // version 5 case gives Engine as a block where that version has a name in the root.
    const std::vector<Case> cases = {
        {"model.configtxt", "x",
         "Models specified in .configtxt or .model files are not supported anymore, please use a .yaml based model."},
        {"net.model", "x",
         "Models specified in .configtxt or .model files are not supported anymore, please use a .yaml based model."},
        {"model.txt", "x",
         "Failed to open Config file: {}. Config file should have .yaml extension and corresponding "
         "format."},
        // A text that the reader refuses is refused for the reason it names.
        {"model.yaml", "Version: [8\n",
         "Could not parse {} as YAML file: yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
        {"model.yaml", "Version: " + std::string(500, '[') + "8" + std::string(500, ']') + "\n",
         "Could not parse {} as YAML file: yaml-cpp: error at line 1, column 409: nested deeper than 400 levels"},
        {"model.yaml", "Type: NeuralNetwork\n" + engineBlock, "Missing required configure parameter 'Version'"},
        {"model.yaml", "Version: 8\nPredictionOutput: [Image]\n" + engineBlock,
         "Missing required configure parameter 'Type'"},
        {"model.yaml", "Version: 8\nType: Forest\n" + engineBlock,
         "Unknown model type 'Forest', supported are ['RandomForest', 'NeuralNetwork']"},
        {"model.yaml", "Version: 8\nType: NeuralNetwork\nMaxBatchSize: big\n" + engineBlock,
         "Parameter 'MaxBatchSize' could not be parsed, please check the syntax"},
        // A file newer than the newest version known may mean what this library cannot tell.
        {"model.yaml", "Version: 99\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engineBlock,
         "The model configuration is of version 99, newer than version 8, the newest this library reads"},
        {"model.yaml", "Version: 9\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engineBlock,
         "The model configuration is of version 9, newer than version 8, the newest this library reads"},
        {"model.yaml",
         head + "PredictionOutput: [Image]\n" + engineBlock + "Sampling:\n    MaxSizeSubdivision: [64, 64]\n",
         "Parameter 'MaxSizeSubdivision' could not be parsed, please check the syntax: it takes 3 values (or one), 2 were given"},
        {"model.yaml", head + "PredictionOutput: [Image]\nEngine: onnx\n", "Missing `Engine` configuration"},
        {"model.yaml", head + "PredictionOutput: [Image]\nEngine:\n    Name: onnx\n",
         "Missing required configure parameter 'ModelFile'"},
        // An engine given no field to take or to give would only fail the prediction; the key given is named.
        {"model.yaml", head + "PredictionOutput: [Image]\n" + engineBlock + "    InputFields: []\n",
         "Parameter 'InputFields' takes at least one field name, not an empty list"},
        {"model.yaml", head + "PredictionOutput: [Image]\n" + engineBlock + "    EngineOutputFields: []\n",
         "Parameter 'EngineOutputFields' takes at least one field name, not an empty list"},
        // Two outputs to one field would keep only the later one; the first field named again is named.
        {"model.yaml",
         head + "PredictionOutput: [Image, Image, Image]\n" + engineBlock +
             "    EngineOutputFields: [Prediction, Score, Prediction]\n",
         "Parameter 'EngineOutputFields' takes each field name once, not 'Prediction' twice"},
        {"model.yaml", head + "PredictionOutput: [Image]\nPredictionType: [Classification, Regression]\n" + engineBlock,
         "Number of 'PredictionType': 2 does not match number of engine output fields: 1."},
        {"model.yaml", head + "PredictionOutput: [Image]\nPredictionType: [Guess]\n" + engineBlock,
         "Unknown prediction type 'Guess', supported are ['Unknown', 'Classification', 'Regression', "
         "'ObjectDetection']"},
        {"model.yaml", head + engineBlock, "'PredictionOutput' was not specified in the configuration file."},
        {"model.yaml", head + "PredictionOutput: [Unknown]\n" + engineBlock,
         "'PredictionOutput' was not specified in the configuration file.", PredictionOutput::Image},
        {"model.yaml", head + "PredictionOutput: [Image, Vector]\n" + engineBlock,
         "Number of 'PredictionOutput': 2 does not match number of 'EngineOutputFields': 1."},
        {"model.yaml", head + "PredictionOutput: [Image]\nLabelNames:\n    Mask: [a]\n" + engineBlock,
         "'LabelNames' keys must be contained in 'EngineOutputFields'. Found 'Mask' which is not."},
        // A block under a field's name holds no list of names; nothing would name the field's labels.
        {"model.yaml",
         head + "PredictionOutput: [Image]\nLabelNames:\n    Prediction:\n        x: [a, b]\n" + engineBlock,
         "Parameter 'LabelNames' takes a list of label names, or a block of such lists by output field, not a block "
         "under 'Prediction'"},
        {"model.yaml", head + "PredictionOutput: [Image]\nSampling:\n    PaddingMode: Wrap\n" + engineBlock,
         "Got invalid padding mode `Wrap`. Please choose from Mirror, Zero, Clamp. "},
        {"model.yaml", head + "PredictionOutput: [Image]\nSampling:\n    PaddingMode: [Mirror, Zero]\n" + engineBlock,
         "Parameter 'PaddingMode' takes one word, not a list (PaddingMode=[Mirror, Zero])"},
        // A key of one value given empty, as in every block, whatever the version.
        {"model.yaml", head + "PredictionOutput: [Image]\nSampling:\n    PaddingMode: {}\n" + engineBlock,
         "Parameter 'PaddingMode' takes one word, not a block"},
        {"model.yaml",
         "Version: 4\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: onnx\nModelFile: m.onnx\nSampling:\n"
         "    SkipUnpadding: {}\n",
         "Parameter 'SkipUnpadding' takes true or false, not a block"},
        {"model.yaml",
         "Version: 6\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engineBlock +
             "Sampling:\n    EnsureInputImageMultipleOfDivisor: {}\n",
         "Parameter 'EnsureInputImageMultipleOfDivisor' takes true or false, not a block"},
        // An upgrade step that fails leaves nothing configured.
        {"model.yaml",
         "Version: 4\nType: NeuralNetwork\nEngine: onnx\nModelFile: m.onnx\nSampling:\n    MirrorPadding: true\n"
         "    PaddingMode: Zero\n",
         "Both MirrorPadding and PaddingMode parameters were specified, please pick only one."},
        {"model.yaml", "Version: 5\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engineBlock, "Missing Engine"},
        // A divisor of 0 would divide by zero in the upgrade to version 8.
        {"model.yaml",
         "Version: 7\nUpgradeToMLModelV2: true\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engineBlock +
             "Sampling:\n    MaxSizeSubdivision: 64\n    DimensionDivisor: [16, 0, 1]\n",
         "Dimension divisors must be strictly positive."},
        {"model.yaml", head + "PredictionOutput: [Image]\n" + engineBlock + "Sampling:\n    DimensionDivisor: 0\n",
         "Dimension divisors must be strictly positive."},
        // A key of a list of steps given one value is no step, which the model would run without.
        {"model.yaml",
         head + "PredictionOutput: [Image]\n" + engineBlock + "PreProcessing:\n    MakeFloat: {}\n    Clip: 3\n",
         "PreProcessing: 'Clip' is given one value where a list of operations is read, which takes each operation as a "
         "block of its keys, one a line after a dash ('- Clip: {}')"},
        {"model.yaml", head + "PredictionOutput: [Image]\n" + engineBlock + "PostProcessing:\n    Clip: [3]\n",
         "PostProcessing: 'Clip' is given one value where a list of operations is read, which takes each operation as "
         "a block of its keys, one a line after a dash ('- Clip: {}')"},
    };
    for (const Case& c : cases)
    {
        Files files;
        const std::string path = files.write(c.fileName, c.text);
        // Passes the default output in each case; where the case does not set it, this is
        // PredictionOutput::Unknown, which does not stand in for a missing PredictionOutput.
        const ModelConfiguration config(path, c.defaultOutput);
        EXPECT_EQ(config.status().code, 1) << c.text;
        // Only the first "{}" is looked at. In "Could not parse {} as YAML file" a space follows
        // it, so the path is put in; in "('- Clip: {}')" a quote follows, the three characters
        // compare equal and the text stays as it is.
        std::string expected = c.message;
        // "{}" stands for the file's path; a step's form in quotes ('- Clip: {}') is none.
        if (const size_t at = expected.find("{}"); at != std::string::npos && expected.compare(at, 3, "{}'") != 0)
            expected.replace(at, 2, path);
        EXPECT_EQ(config.status().message.value_or(""), expected) << c.text;
    }
    // A path that cannot be opened gives the parse message without a reason after it, unlike the
    // malformed texts above, which name line and column.
    const ModelConfiguration missing("/no/such/folder/model.yaml");
    EXPECT_EQ(missing.status().message, "Could not parse /no/such/folder/model.yaml as YAML file");
    // No version was read, so the target version keeps the value -1.
    EXPECT_EQ(missing.targetVersion(), -1);
}

// Covers where PixelsOverlap is taken from when the Sampling block and blocks inside it give it,
// and which of the places not read is named in a warning.
TEST(ModelConfiguration, ASamplingKeyGivenInTwoPlacesOfItsBlockIsReadFromOneAndTheOtherNamed)
{
    // A key that the Sampling block gives itself and in a sub-block, or in two sub-blocks, is read from one place (the
    // block, or the first sub-block by name); the other is named. A key given once, in either place, stays quiet.
    Files files;
    // The text in named is one expected warning and is empty where none may appear. namedCount is
    // the number of all warnings about unused keys, which can be higher than the one spelled out.
    struct Case
    {
        std::string sampling;
        int overlap;
        std::string named;
        size_t namedCount = 1;
    };
    // The part that the warnings share, ending in the opening bracket; each case adds its reason
    // and the closing bracket.
    const std::string notUsed = " was specified but not used during the configuration of the model (";
    // In the second case B stands first in the file, yet the value 2 of A is read, because the
    // order of the names decides and not that of the lines. Where PixelsOverlap is itself a block
    // holding a block '3', that name becomes the value: 3 is read and the 2 under A gives way. In
    // the PaddingMode case the 2 under Zero is not read, so the overlap is 0, as for a file that
    // gives none.
    const std::vector<Case> cases = {
        {"    PixelsOverlap: 2\n    __subProps__:\n        - A:\n            PixelsOverlap: 0\n", 2,
         "Parameter 'PixelsOverlap' of the Sampling block's 'A'" + notUsed +
             "the Sampling block gives it itself, and the value given there is read instead)."},
        {"    __subProps__:\n        - B:\n            PixelsOverlap: 0\n        - A:\n            PixelsOverlap: 2\n",
         2,
         "Parameter 'PixelsOverlap' of the Sampling block's 'B'" + notUsed +
             "its block 'A' gives it too, and the value given there is read instead)."},
        {"    __subProps__:\n        - A:\n            PixelsOverlap: 3\n", 3, ""},
        {"    PixelsOverlap: 1\n    __subProps__:\n        - A:\n            RecombineWeighted: true\n", 1, ""},
        // A block within a block that holds keys is not read; a block that holds only blocks gives their names.
        {"    A:\n        PixelsOverlap: 2\n        B:\n            DimensionDivisor: [2, 2, 2]\n", 2,
         "Section 'B' of the Sampling block's 'A'" + notUsed +
             "the Sampling block reads the keys of its blocks, not the blocks within them)."},
        {"    A:\n        PixelsOverlap: 2\n    PixelsOverlap:\n        '3':\n            x: 1\n", 3,
         "Parameter 'PixelsOverlap' of the Sampling block's 'A'" + notUsed +
             "its block 'PixelsOverlap' gives 'PixelsOverlap' too, and the names of the blocks within it are read "
             "instead).",
         2},
        // Of a block within a block that holds only blocks, the name alone is read: what it holds is named.
        {"    PaddingMode:\n        Zero:\n            PixelsOverlap: 2\n", 0,
         "Section 'Zero' of the Sampling block's 'PaddingMode'" + notUsed +
             "the Sampling block reads the names of the blocks within a block that holds only blocks, not what they "
             "hold).",
         2},
        // Given in three places, the last a block of blocks whose names replace the value: both others give way.
        {"    A:\n        PixelsOverlap: 2\n    B:\n        PixelsOverlap: 4\n    PixelsOverlap:\n        '3':\n"
         "            x: 1\n",
         3,
         "Parameter 'PixelsOverlap' of the Sampling block's 'B'" + notUsed +
             "its block 'PixelsOverlap' gives 'PixelsOverlap' too, and the names of the blocks within it are read "
             "instead).",
         3},
    };
    // The text of a case is placed after MaxSizeSubdivision in the same Sampling block, so its
    // lines need an indent of at least four spaces to stay in that block.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sampling);
        LogCapture log;
        const ModelConfiguration config(files.write("model.yaml",
                                                    "Version: 7\nType: NeuralNetwork\nPredictionOutput: [Image]\n" +
                                                        engineBlock + "Sampling:\n    MaxSizeSubdivision: [4, 4, 4]\n" +
                                                        c.sampling));
        // Unread keys are warnings and not errors: the file must still load. The test stops here
        // on a failure, since the values below would say nothing about a file that was refused.
        ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
        EXPECT_EQ(config.samplingConfiguration().p_pixelsOverlap.value(), c.overlap);
        // Counting by the shared phrase catches a warning that no case expects, also one about a
        // key other than PixelsOverlap.
        EXPECT_EQ(log.count("was specified but not used"), c.named.empty() ? 0u : c.namedCount);
        if (!c.named.empty())
        {
            EXPECT_TRUE(log.has(c.named, Log::Warning, "ML.ModelConfiguration")) << c.named;
        }
    }
}

// Keys that nothing reads must be named once each, and keys that are read, or were valid in older
// versions, must cause no warning. The later parts cover keys given under both an older and a
// newer name.
TEST(ModelConfiguration, KeysAndSectionsThatNothingReadsAreNamed)
{
    Files files;
    {
        // Misspelt: a section, a key of the root and one of the sampling block; the model loses its steps. The sampling
        // block's other key is one that a file of version 8 does not use.
        LogCapture log;
        // version8 ends inside the Engine block, so YamlConfigPath with its four spaces becomes an
        // engine key, and NumThreads without an indent goes back to the root. The value "abc"
        // causes no error because nothing reads it.
        const ModelConfiguration config(
            files.write("model.yaml", version8 + "    YamlConfigPath: /elsewhere/model.yaml\n"
                                                 "NumThreads: abc\nPreProcesing:\n    - MakeFloat: {}\n"
                                                 "Sampling:\n    MaxSizeSubdivison: 64\n    SkipUnpadding: true\n"));
        ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
        // Shows the cost of the misspelt section: its MakeFloat step is not taken over, and the
        // warning is the only sign of it.
        EXPECT_TRUE(config.getPreProcessingOptions().empty());
        for (const char* text :
             {"Parameter 'NumThreads' was specified but not used during the configuration of the model.",
              "Section 'PreProcesing' was specified but not used during the configuration of the model.",
              "Parameter 'MaxSizeSubdivison' of the Sampling block was specified but not used during the "
              "configuration of the model.",
              "Parameter 'SkipUnpadding' of the Sampling block was specified but not used during the configuration "
              "of the model (a model file of version 8 splits and pads images by its PreProcessing steps "
              "(SplitIntoPatches, PadDimsToNextMultiple), not by a Sampling block, which files of version 7 and below "
              "use).",
              "Parameter 'YamlConfigPath' of the Engine block was specified but not used during the configuration of "
              "the model (a relative 'ModelFile' is found beside the model configuration file, "})
            EXPECT_TRUE(log.has(text, Log::Warning, "ML.ModelConfiguration")) << text;
        // Five unread keys and sections are in the file, two in the root, two in Sampling and one
        // in Engine. The exact count shows that none is named twice and that no key in use is
        // named.
        EXPECT_EQ(log.count("was specified but not used"), 5u);
        // The property holds the path of the file that was loaded, not the /elsewhere path written
        // in its Engine block.
        EXPECT_EQ(config.engineConfiguration().p_yamlConfigPath.value(), config.configPath());
    }

    // Every key the configuration reads, and what older files hold before their upgrades, stay quiet (the keys of a
    // Sampling block that the upgrade to version 8 turns into steps, and those that upgrades write).
    // The patch size under its name, and under its older name (the two together are named: the older one is read).
    const auto version7 = [](const std::string& patchSize) {
        // The text is placed behind the four spaces of a line in the Sampling block. To pass two
        // keys, the caller writes a line break and four spaces between them, as in
        // "MaxSizeSubdivision: [64, 64, 64]\n    maxSize: 32". The upgrade flag is set, so such a
        // file is taken on to version 8 and its Sampling keys go through that upgrade.
        return "Version: 7\nName: liver\nDescription: a model\nType: NeuralNetwork\nVerbose: true\nMaxBatchSize: 2\n"
               "CloneInputContainer: true\nRingBufferSize: 3\nCommercialUseAllowed: false\nUpgradeToMLModelV2: true\n"
               "PredictionOutput: [Image]\nPredictionType: [Classification]\nPreprocessingInputFields: [Input]\n"
               "LabelNames: [a, b]\n" +
               engineBlock +
               "PreProcessing:\n    - MakeFloat: {}\nPostProcessing:\n    - Sigmoid: {}\n"
               "Sampling:\n    " +
               patchSize +
               "\n    RecombineWeighted: true\n"
               "    PaddingMode: Zero\n"
               "Acknowledgments:\n    Lab:\n        Authors: A. B.\n";
    };
    // The two files from version7 differ only in the name of the patch size. The version 8 file
    // gives LabelNames as a block by field, and the version 1 file goes through the older steps
    // with its engine keys in the root.
    const std::vector<std::string> quiet = {
        version7("MaxSizeSubdivision: [64, 64, 64]"),
        version7("maxSize: 32"),
        "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nLabelNames:\n    Prediction: [a]\n" + engineBlock,
        // Its upgrade copies the batch size into the Engine block, where it stays unread beside the same value.
        "Version: 1\nType: Classification\nPredictionOutput: [Image]\nEngine: onnx\nModelFile: /models/net.onnx\n"
        "MaxBatchSize: 3\n"
        "ForceCPU: true\nEngineVersion: '2'\nEngineInputFields: [Input]\nEngineOutputFields: [Prediction]\n"
        "HalfPrecision: false\nEngineSqueezeInput: true\nEngineParameters:\n    Threads: 2\n"
        "PreProcessing:\n    - Sigmoid: {}\nSampling:\n    MirrorPadding: false\n    DimensionDivisor: [2, 2, 1]\n",
    };
    for (const std::string& text : quiet)
    {
        LogCapture log;
        const ModelConfiguration config(files.write("model.yaml", text));
        EXPECT_EQ(config.status().code, 0) << text << config.status().message.value_or("");
        EXPECT_FALSE(log.has("was specified but not used")) << text;
    }
    LogCapture log;
    // With both names given, the older maxSize wins, so the newer name is the one in the warning.
    // For the padding mode below it is the other way round; the order is fixed for each setting by
    // itself.
    const ModelConfiguration both(files.write("model.yaml",
                                              version7("MaxSizeSubdivision: [64, 64, 64]\n    maxSize: 32")));
    EXPECT_EQ(both.status().code, 0) << both.status().message.value_or("");
    EXPECT_TRUE(log.has("Parameter 'MaxSizeSubdivision' of the Sampling block was specified but not used during the "
                        "configuration of the model (its older name 'maxSize' is given too, and the value given under "
                        "it is read instead).",
                        Log::Warning, "ML.ModelConfiguration"));
    // The padding mode (Zero in the file) is read under its name first: the older name is the one named.
    LogCapture padding;
    const ModelConfiguration paddedBoth(files.write(
        "padded.yaml", version7("MaxSizeSubdivision: [64, 64, 64]\n    paddingMode: Clamp")));
    EXPECT_EQ(paddedBoth.status().code, 0) << paddedBoth.status().message.value_or("");
    // The file from version7 says PaddingMode: Zero and the added line says paddingMode: Clamp.
    // Zero shows that the newer name was read.
    EXPECT_EQ(paddedBoth.samplingConfiguration().p_paddingMode.value(), PaddingMode::Zero);
    EXPECT_TRUE(padding.has("Parameter 'paddingMode' of the Sampling block was specified but not used during the "
                            "configuration of the model (its newer name 'PaddingMode' is given too, and the value "
                            "given under it is read instead).",
                            Log::Warning, "ML.ModelConfiguration"));
    // The search is for the exact start with a capital P. The warning about 'paddingMode' mentions
    // the newer name too, but not after the word Parameter, so it does not match.
    EXPECT_FALSE(padding.has("Parameter 'PaddingMode'"));
    // The device of the recombination has two older names, read before its name: what the upgrade of the file does
    // with it is said of the key read, and each other key given is named for it.
    const std::string sampling = "Parameter '{}' of the Sampling block was specified but not used during the "
                                 "configuration of the model ({}).";
    // The reason given for the key that is read: its value has no effect once the file is taken as
    // version 8. It therefore appears beside the warning for the key that is passed over, and one
    // file gives two warnings.
    const std::string onTheCpu = "a model file read as version 8 ('UpgradeToMLModelV2: true') recombines the parts in "
                                 "a RecombinePatches step, which recombines on the CPU whatever this setting";
    // Each entry holds the keys for the Sampling block and, for each key to be named, the reason.
    // The two files show the order recombineDevice, then device, then RecombineDevice. In the
    // second one device has the value "banana", which causes no error because recombineDevice is
    // read instead.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> devices = {
        {"RecombineDevice: CPU\n    device: GPU",
         {{"RecombineDevice", "its older name 'device' is given too, and the value given under it is read instead"},
          {"device", onTheCpu}}},
        {"recombineDevice: CPU\n    device: banana",
         {{"device",
           "its other older name 'recombineDevice' is given too, and the value given under it is read instead"},
          {"recombineDevice", onTheCpu}}},
    };
    for (const auto& [keys, named] : devices)
    {
        SCOPED_TRACE(keys);
        LogCapture device;
        const ModelConfiguration file(files.write("device.yaml", version7("MaxSizeSubdivision: [64, 64, 64]\n    " +
                                                                          keys)));
        EXPECT_EQ(file.status().code, 0) << file.status().message.value_or("");
        // fmt checks format strings when compiling, which is not possible for a std::string built
        // at run time; fmt::runtime moves that check to the call.
        for (const auto& [key, why] : named)
            EXPECT_TRUE(device.has(fmt::format(fmt::runtime(sampling), key, why), Log::Warning,
                                   "ML.ModelConfiguration"));
        // The phrase includes "of the Sampling block", so the count covers this block alone: two
        // for each file, one key passed over and one read without effect.
        EXPECT_EQ(device.count("of the Sampling block was specified but not used"), named.size());
    }
}

// For a file of version 8 the names in the Engine block itself compete. For a file of version 5
// the root keys compete with the EngineParameters block, and the winner depends on the setting.
TEST(ModelConfiguration, AnEngineKeyGivenBesideItsOlderNameIsNamed)
{
    // The engine reads the older name first: the name given beside it goes unread, and is named for it.
    const std::string unread = "Parameter '{}' of the Engine block was specified but not used during the "
                               "configuration of the model (its older name '{}' is given too, and the value given "
                               "under it is read instead).";
    struct Case
    {
        // The test puts four spaces before the first key only; further keys in the text bring
        // their own indent, as the cases with several lines do.
        std::string keys;
        std::vector<std::pair<std::string, std::string>> named; ///< each key named and the older name read
        Strings inputFields;
    };
    // In the first case [B] under EngineInputFields wins over [A] under InputFields. The second
    // gives no input fields, so the default list with "Input" is expected. The last gives only the
    // older name, which is read without a warning.
    const std::vector<Case> cases = {
        {"InputFields: [A]\n    EngineInputFields: [B]\n", {{"InputFields", "EngineInputFields"}}, {"B"}},
        {"OutputFields: [A]\n    EngineOutputFields: [B]\n    Version: '1'\n    EngineVersion: '2'\n",
         {{"OutputFields", "EngineOutputFields"}, {"Version", "EngineVersion"}},
         {"Input"}},
        {"EngineInputFields: [B]\n", {}, {"B"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.keys);
        Files files;
        LogCapture log;
        const ModelConfiguration config(
            files.write("model.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engineBlock +
                                          "    " + c.keys));
        EXPECT_EQ(config.status().code, 0) << config.status().message.value_or("");
        EXPECT_EQ(config.engineConfiguration().p_inputFields.value(), c.inputFields);
        for (const auto& [key, read] : c.named)
            EXPECT_TRUE(log.has(fmt::format(fmt::runtime(unread), key, read), Log::Warning, "ML.ModelConfiguration"));
        // Makes the case without named keys a real test: its loop above does nothing, and the
        // count must then be 0.
        EXPECT_EQ(log.count("was specified but not used"), c.named.size());
    }

    // Up to version 5 the upgrade writes the block from the top-level keys and the engine parameters: no key of it is
    // named for keys that the file does not give, and of a setting that both give, the key not read is named as the
    // file gives it.
    const std::string topLevel = "Parameter '{0}' was specified but not used during the configuration of the model "
                                 "(the EngineParameters block gives '{0}' too, and the value given there is read "
                                 "instead).";
    // Takes the key and then a reason, while the pattern above uses {0} twice for one key. Which
    // of the two a case uses tells which place lost: the top level or the EngineParameters block.
    const std::string inParameters = "Parameter '{}' of the EngineParameters block was specified but not used during "
                                     "the configuration of the model ({}, and the value given under it is read "
                                     "instead).";
    // Holds the lines for the EngineParameters block, the complete warnings expected, and the
    // values that the engine must end up with.
    struct OlderCase
    {
        std::string parameters;
        std::vector<std::string> named;
        Strings inputFields;
        // The same path as the root key in the file below. No case overrides it, not even the one
        // with /models/other.onnx, because the top-level ModelFile wins.
        std::string modelFile = "/models/net.onnx";
    };
    // The root gives EngineInputFields: [A]. The same key in the parameters replaces it, so [B] is
    // read and the root key is named. InputFields in the parameters loses to the root key, so [A]
    // stays. With both names in the parameters, [B] is read and two warnings follow. For
    // ModelFile, EngineSqueezeInput and the engine's name the root wins, even where the key is
    // spelled the same in both places.
    const std::vector<OlderCase> olderCases = {
        {"EngineInputFields: [B]\n", {fmt::format(fmt::runtime(topLevel), "EngineInputFields")}, {"B"}},
        {"InputFields: [B]\n",
         {fmt::format(fmt::runtime(inParameters), "InputFields", "the top-level 'EngineInputFields' gives it too")},
         {"A"}},
        {"InputFields: [C]\n    EngineInputFields: [B]\n",
         {fmt::format(fmt::runtime(topLevel), "EngineInputFields"),
          fmt::format(fmt::runtime(inParameters), "InputFields",
                      "its older name 'EngineInputFields' is given there too")},
         {"B"}},
        {"ModelFile: /models/other.onnx\n",
         {fmt::format(fmt::runtime(inParameters), "ModelFile", "the top-level 'ModelFile' gives it too")},
         {"A"}},
        {"EngineSqueezeInput: false\n",
         {fmt::format(fmt::runtime(inParameters), "EngineSqueezeInput",
                      "the top-level 'EngineSqueezeInput' gives it too")},
         {"A"}},
        {"Threads: 2\n", {}, {"A"}},
        {"Name: torch\n",
         {fmt::format(fmt::runtime(inParameters), "Name", "the top-level 'Engine' gives it too")},
         {"A"}},
    };
    for (const OlderCase& c : olderCases)
    {
        SCOPED_TRACE(c.parameters);
        Files files;
        LogCapture log;
        const ModelConfiguration config(files.write(
            "model.yaml", "Version: 5\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: onnx\n"
                          "ModelFile: /models/net.onnx\nEngineInputFields: [A]\nEngineSqueezeInput: true\n"
                          "EngineParameters:\n    " +
                              c.parameters));
        EXPECT_EQ(config.status().code, 0) << config.status().message.value_or("");
        EXPECT_EQ(config.engineConfiguration().p_inputFields.value(), c.inputFields);
        EXPECT_EQ(config.engineConfiguration().p_modelFile.value(), c.modelFile);
        // The file has no Engine block of its own, only the name onnx under Engine, so a warning
        // that speaks of such a block would point its reader to a place that does not exist in the
        // file.
        EXPECT_FALSE(log.has("of the Engine block"));
        for (const std::string& text : c.named)
            EXPECT_TRUE(log.has(text, Log::Warning, "ML.ModelConfiguration")) << text;
        EXPECT_EQ(log.count("was specified but not used"), c.named.size());
    }
}

// A batch size in the Engine block must be kept as it is written but must not change how the model
// batches; it is named only when it differs from the one in use.
TEST(ModelConfiguration, ABatchSizeOfTheEngineBlockThatTheTopLevelDoesNotHoldIsNamed)
{
    // The model batches by the top-level MaxBatchSize alone; the Engine block holds the same value where an upgrade
    // wrote it, and any other one there would go unread. A file of version 5 gives the block its own in the old
    // engine parameters, which the upgrade keeps beside the top-level one.
    struct Case
    {
        // Empty means that the file has no top-level MaxBatchSize; the batch size is then 1.
        std::string top;
        std::string inEngine;
        int batchSize;
        std::string warning;
        bool version5 = false;
    };
    // Stops right before the number. The cases add the batch size in use and the closing bracket,
    // so the warning must state the top-level value and not the one from the block.
    const std::string unread = "Parameter 'MaxBatchSize' of the Engine block was specified but not used during the "
                               "configuration of the model (the batch size is the top-level 'MaxBatchSize': ";
    // With 2 at the top and 8 in the block, 2 is used and the warning ends in "2).". The value
    // "two" is no number, yet the file loads with the same warning, since the block's value is not
    // needed as one. Equal values stay quiet in both versions.
    const std::vector<Case> cases = {
        {"", "4", 1, unread + "1)."},        {"4", "4", 4, ""},
        {"2", "8", 2, unread + "2)."},       {"2", "two", 2, unread + "2)."},
        {"", "4", 1, unread + "1).", true},  {"4", "4", 4, "", true},
        {"2", "4", 2, unread + "2).", true},
    };
    for (const Case& c : cases)
    {
        Files files;
        LogCapture log;
        const std::string top = c.top.empty() ? "" : "MaxBatchSize: " + c.top + "\n";
        // The plus signs bind tighter than the conditional, so each branch is a complete file. In
        // version 5 the Engine key holds only a name, and the block's batch size goes under
        // EngineParameters; in version 8 it follows engineBlock directly.
        const std::string text = c.version5
                                     ? "Version: 5\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: onnx\n"
                                       "ModelFile: /models/net.onnx\n" +
                                           top + "EngineParameters:\n    MaxBatchSize: " + c.inEngine + "\n"
                                     : "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + top +
                                           engineBlock + "    MaxBatchSize: " + c.inEngine + "\n";
        const ModelConfiguration config(files.write("model.yaml", text));
        SCOPED_TRACE(text);
        ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
        EXPECT_EQ(config.maxBatchSize(), c.batchSize);
        // The text from the file is kept in the engine's properties even when it was named as
        // unused, for example "4" beside a batch size of 2.
        EXPECT_EQ(config.getEngineProperties().paramText("MaxBatchSize"), c.inEngine);
        EXPECT_EQ(log.count("was specified but not used"), c.warning.empty() ? 0u : 1u);
        if (!c.warning.empty())
        {
            EXPECT_TRUE(log.has(c.warning, Log::Warning, "ML.ModelConfiguration"));
        }
    }
}

// The descriptive entries must be available through getters, and reading them must not add
// messages for a user who merely loads the model.
TEST(ModelConfiguration, WhatAModelIsForPeopleIsKeptAndNothingOfItIsLogged)
{
    // Its name, description, licence and acknowledgments are answered to a program; reading them logs nothing from
    // information on but the file that it loads.
    Files files;
    LogCapture log;
    const ModelConfiguration config(
        files.write("model.yaml",
                    "Version: 8\nName: liver\nDescription: a model\nType: NeuralNetwork\nCommercialUseAllowed: false\n"
                    "PredictionOutput: [Image]\nPredictionType: [Classification]\n" +
                        engineBlock + "Acknowledgments:\n    Lab:\n        Authors: A. B.\n        License: MIT\n"));
    ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
    // Walks through the messages instead of searching for known ones, so a new message at Info or
    // above fails here whatever its words. Finding the prefix at position 0 exempts the message
    // about loading the file.
    for (const Log::Entry& entry : log.sink.entries())
        if (entry.level >= Log::Info && entry.text.rfind("Loading config file ", 0) != 0)
            ADD_FAILURE() << "[" << entry.category << "] " << entry.text;
    EXPECT_EQ(config.name(), "liver");
    EXPECT_EQ(config.description(), "a model");
    EXPECT_FALSE(config.commercialUseAllowed());
    // subProperties returns a pointer that is null when there is no such block; the next check
    // dereferences it, so the test must stop here in that case.
    ASSERT_NE(config.acknowledgments().subProperties("Lab"), nullptr);
    EXPECT_EQ(config.acknowledgments().subProperties("Lab")->paramText("License").value_or(""), "MIT");
}

// Gives nearly each setting a value in one file and reads it back. The two entries in
// PredictionOutput and PredictionType match the two output fields Seg and Score, because unequal
// numbers would be refused.
TEST(ModelConfiguration, ReadsEverything)
{
    Files files;
    // Two spellings are tested along the way: the type is written in lower case and must still be
    // recognised, and the phase "train" must become Phase::Training.
    const std::string path =
        files.write("model.yaml",
                    "Version: 8\nName: liver\nDescription: a model\nType: neuralnetwork\nVerbose: true\n"
                    "MaxBatchSize: 4\nCloneInputContainer: true\nRingBufferSize: 3\nCommercialUseAllowed: false\n"
                    "PredictionOutput: [Image, Vector]\nPredictionType: [Classification, Unknown]\n"
                    "PreprocessingInputFields: [Image, Target]\n"
                    "Engine:\n    Name: torch\n    ModelFile: net.pt\n    EngineOutputFields: [Seg, Score]\n"
                    "PreProcessing:\n    - MakeFloat: {}\n    - Normalize:\n        phase: train\n"
                    "PostProcessing:\n    - Sigmoid: {}\n"
                    "Acknowledgments:\n    Lab:\n        Authors: A. B.\n        License: MIT\n");
    // Written through the same Files object and before the configuration is built, so that the
    // relative name net.pt can be found beside model.yaml.
    const std::string modelFile = files.write("net.pt", "weights");
    const ModelConfiguration config(path);
    ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
    EXPECT_EQ(config.name(), "liver");
    EXPECT_EQ(config.description(), "a model");
    EXPECT_EQ(config.modelType(), ModelType::NeuralNetwork);
    EXPECT_TRUE(config.verbose());
    EXPECT_EQ(config.maxBatchSize(), 4);
    EXPECT_TRUE(config.mustCloneInputContainer());
    EXPECT_EQ(config.ringBufferSize(), 3);
    EXPECT_FALSE(config.commercialUseAllowed());
    // The extra brackets around the vector are needed: the preprocessor would otherwise split the
    // macro's arguments at the comma between the braces.
    EXPECT_EQ(config.predictionOutputTypes(), (std::vector{PredictionOutput::Image, PredictionOutput::Vector}));
    EXPECT_EQ(config.predictionTypes(), (std::vector{PredictionType::Classification, PredictionType::Unknown}));
    EXPECT_EQ(config.preprocessingInputFields(), (Strings{"Image", "Target"}));
    EXPECT_EQ(config.engine(), "torch");
    // The relative name from the file is resolved to the full path of the written file. The
    // engine's properties keep the text net.pt unchanged, which is checked further down.
    EXPECT_EQ(config.modelPath(), modelFile);
    EXPECT_EQ(config.engineOutputFields(), (Strings{"Seg", "Score"}));
    // The top-level flag is the engine block's default.
    EXPECT_TRUE(config.engineConfiguration().p_verbose.value());
    // Stops the test if the number of steps is wrong, since the second one is accessed by index
    // below. The steps keep the order of the file, so Normalize is at index 1.
    ASSERT_EQ(config.getPreProcessingOptions().size(), 2u);
    EXPECT_EQ(config.getPreProcessingOptions()[1].name, "Normalize");
    EXPECT_EQ(config.getPreProcessingOptions()[1].phase, Phase::Training);
    ASSERT_EQ(config.getPostProcessingOptions().size(), 1u);
    ASSERT_NE(config.acknowledgments().subProperties("Lab"), nullptr);
    EXPECT_EQ(config.acknowledgments().subProperties("Lab")->paramText("License"), "MIT");
    EXPECT_EQ(config.getEngineProperties().paramText("ModelFile"), "net.pt");
    // The file has no Sampling block, so this value and the nine parameters counted below do not
    // come from it. A new sampling parameter with a default would change that number.
    EXPECT_TRUE(config.skipUnpadding());
    EXPECT_EQ(config.getSamplingParameters().numParams(), 9u);

    // Without "PredictionOutput" the constructor's kind is the one output.
    const ModelConfiguration image(files.write("image.yaml", "Version: 8\nType: NeuralNetwork\n" + engineBlock),
                                   PredictionOutput::Image);
    EXPECT_EQ(image.status().code, 0);
    EXPECT_EQ(image.predictionOutputTypes(), std::vector{PredictionOutput::Image});
}

// Label names become a post-processing step that the configuration adds itself: one for each
// output field that has labels, and none for a field with an empty list.
TEST(ModelConfiguration, LabelNamesAddOneStepPerField)
{
    Files files;
    LogCapture log;
    const ModelConfiguration config(
        files.write("model.yaml", version8 + "PostProcessing:\n    - Sigmoid: {}\nLabelNames: [Background, Liver]\n"));
    ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
    // A plain list names no field and is stored under 'Prediction', the output field that holds
    // when the Engine block gives none.
    EXPECT_EQ(config.labelNames(), (std::map<std::string, Strings>{{"Prediction", {"Background", "Liver"}}}));
    const auto& post = config.getPostProcessingOptions();
    // One step from the file and one added behind it. The order matters for index 1 below, and
    // Sigmoid stays the first step.
    ASSERT_EQ(post.size(), 2u);
    EXPECT_EQ(post[1].name, "SetLabelModality");
    EXPECT_EQ(post[1].phase, Phase::Always);
    // The empty list is what paramOr returns if the parameter is missing, so a missing parameter
    // fails the comparison rather than passing unnoticed.
    EXPECT_EQ(post[1].properties.paramOr("apply_to", Strings{}), Strings{"Prediction"});
    EXPECT_EQ(post[1].properties.paramOr("label_names", Strings{}), (Strings{"Background", "Liver"}));
    EXPECT_TRUE(log.has("Adding operation to set label names to field 'Prediction' automatically", Log::Debug,
                        "ML.ModelConfiguration"));

    // The same plain list with an engine that gives Segmentation instead: the labels still belong
    // to 'Prediction', which is no output field now, so the file is refused.
    const ModelConfiguration segmentation(files.write(
        "seg.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nLabelNames: [Background, Liver]\n"
                    "Engine:\n    Name: onnx\n    ModelFile: m.onnx\n    OutputFields: [Segmentation]\n"));
    EXPECT_EQ(segmentation.status().message,
              "'LabelNames' keys must be contained in 'EngineOutputFields'. Found 'Prediction' which is not.");

    // Given as a block, the labels name their fields. B with its empty list stays in labelNames,
    // but only A gets a step, so one step is expected and not two. PredictionOutput lists two
    // images to match the two fields.
    const ModelConfiguration block(
        files.write("block.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image, Image]\n"
                                  "LabelNames:\n    A: [x, y]\n    B: []\n"
                                  "Engine:\n    Name: onnx\n    ModelFile: m.onnx\n    OutputFields: [A, B]\n"));
    ASSERT_EQ(block.status().code, 0) << block.status().message.value_or("");
    EXPECT_EQ(block.labelNames(), (std::map<std::string, Strings>{{"A", {"x", "y"}}, {"B", {}}}));
    EXPECT_EQ(block.getPostProcessingOptions().size(), 1u);
}

// After the upgrade from 5 to 7, version() must still answer 5, the number in the file, and
// targetVersion() gives the 7 it was brought to.
TEST(ModelConfiguration, VersionStaysTheFilesAfterUpgrades)
{
    Files files;
    const ModelConfiguration config(
        files.write("model.yaml", "Version: 5\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: onnx\n"
                                  "ModelFile: /models/net.onnx\nSampling:\n    DimensionDivisor: 16\n"));
    ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
    EXPECT_EQ(config.version(), 5);
    EXPECT_EQ(config.targetVersion(), 7);
    // The file gives only DimensionDivisor in its Sampling block. This value and the one below are
    // therefore not read from the file but are there after the upgrade steps and the defaults.
    EXPECT_TRUE(config.skipUnpadding());
    EXPECT_EQ(config.getSamplingParameters().paramText("ensureInputImageMultipleOfDivisor"), "true");
}

// Splitting needs an image output and either patch sizes above zero in the Sampling block or a
// SplitIntoPatches step.
TEST(ModelConfiguration, MustSplitImage)
{
    struct Case
    {
        // The extra text is appended after engineBlock and starts without an indent, so it opens a
        // new section of the root instead of adding to the Engine block.
        std::string output, extra;
        bool split;
    };
    // The same two settings that split an Image output do not split a Vector. With [512, 512, -1]
    // a single -1 is enough to turn splitting off, though the other two sizes are set. In the last
    // case SplitIntoPatches is the second step, so a check of the first one alone would miss it.
    for (const Case& c : std::vector<Case>{
             {"Vector", "Sampling:\n    MaxSizeSubdivision: [512, 512, 1]\n", false},
             {"Vector", "PreProcessing:\n    - SplitIntoPatches: {}\n", false},
             {"Image", "Sampling:\n    MaxSizeSubdivision: [512, 512, 1]\n", true},
             {"Image", "Sampling:\n    MaxSizeSubdivision: [512, 512, -1]\n", false},
             {"Image", "Sampling:\n    MaxSizeSubdivision: [-1, -1, -1]\n", false},
             {"Image", "PreProcessing:\n    - MakeFloat: {}\n    - SplitIntoPatches: {}\n", true},
         })
    {
        Files files;
        const ModelConfiguration config(files.write("model.yaml",
                                                    "Version: 8\nType: NeuralNetwork\nPredictionOutput: [" + c.output +
                                                        "]\n" + engineBlock + c.extra));
        ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
        EXPECT_EQ(config.mustSplitImage(), c.split) << c.output << "\n" << c.extra;
    }
}

// Listeners of the force-CPU property must be told when the value changes, and not when it is set
// to what it already is.
TEST(ModelConfiguration, SetForceCPUSignalsOnlyChanges)
{
    Files files;
    ModelConfiguration config(files.write("model.yaml", version8));
    int changes = 0;
    // Connected before the first call, so all three calls below are observed. The first sets
    // false, which the property already holds, the second changes it to true and the third repeats
    // true, which makes one signal.
    config.engineConfiguration().p_forceCPU.signalChanged.connect([&] { ++changes; });
    config.setForceCPU(false);
    config.setForceCPU(true);
    config.setForceCPU(true);
    EXPECT_TRUE(config.forceCPU());
    EXPECT_EQ(changes, 1);
}
