#include "SequenceTestOperations.h"

#include <RavelithML/data/PropertiesYAML.h>

#include <Ravelith/Core/Settings.h>

#include <gtest/gtest.h>

using namespace SequenceTesting;

namespace {

/// Sections in several letter cases, a training-data layout whose first "preprocess" loader has no sequence,
/// and top-level groups that are no sections.
const char* const sectionedFile = R"(preprocessing:
  - AppsAdd: {}
PostProcessing:
  - AppsKeep: {}
  - AppsTag: {}
data:
  loaders_configuration:
    - preprocess:
        batch: 2
    - preprocess:
        operation_sequence:
          - AppsAdd: {}
          - AppsAdd: {}
    - preprocess:
        operation_sequence:
          - AppsFail: {}
training:
  epochs: 3
preprocess:
  - AppsFail: {}
operation_sequence:
  - AppsFail: {}
)";

class SequenceSources : public SequenceAlgorithmTest
{
protected:
    /// Runs the algorithm on one image of value 0 and gives the first value of the result (NaN on failure).
    float run(OperationsSequenceAlgorithm& algorithm)
    {
        algorithm.setInputData(DataList{m_image.get()});
        algorithm.compute();
        if (algorithm.status() != 0)
            return std::numeric_limits<float>::quiet_NaN();
        auto result = algorithm.takeOutput().extractFirstImage();
        return result ? firstValue(*result) : std::numeric_limits<float>::quiet_NaN();
    }

    std::shared_ptr<SharedImageSet> m_image = TestImages::set(1, 2, 2);
};

} // namespace

TEST_F(SequenceSources, ListsTheProcessingGroupsThenTheTrainingDataSequence)
{
    const std::string path = writeFile("config.yaml", sectionedFile);
    EXPECT_EQ(OperationsSequenceAlgorithm::getSections(path),
              (std::vector<std::string>{"preprocessing", "PostProcessing", "operation_sequence"}));

    // Without the training-data layout, and with "preprocess" loaders that hold no sequence, nothing is added.
    const std::string plain = writeFile("plain.yaml", "Preprocessing:\n  - AppsAdd: {}\ndata:\n"
                                                      "  loaders_configuration:\n    - preprocess:\n"
                                                      "        batch: 2\n");
    EXPECT_EQ(OperationsSequenceAlgorithm::getSections(plain), std::vector<std::string>{"Preprocessing"});
}

TEST_F(SequenceSources, RunsTheChosenSection)
{
    const std::string path = writeFile("config.yaml", sectionedFile);
    OperationsSequenceAlgorithm algorithm({});
    algorithm.p_configPath = path;
    EXPECT_EQ(run(algorithm), 1.f);

    // "operation_sequence" is the first "preprocess" loader that holds one, never the top-level group.
    algorithm.p_section = "operation_sequence";
    EXPECT_EQ(run(algorithm), 2.f);

    algorithm.p_section = "missing";
    EXPECT_TRUE(std::isnan(run(algorithm)));
    EXPECT_EQ(logged("Yaml processing failed.", Log::Error), 1u);

    // Without the training-data layout "operation_sequence" finds nothing, although a top-level group has the name.
    algorithm.p_configPath = writeFile("top.yaml", "operation_sequence:\n  - AppsAdd: {}\n");
    algorithm.p_section = "operation_sequence";
    EXPECT_TRUE(std::isnan(run(algorithm)));
    EXPECT_EQ(logged("Yaml processing failed.", Log::Error), 2u);
}

TEST_F(SequenceSources, ProcessingTextIsTheSectionWithoutItsFirstLine)
{
    const std::string path = writeFile("config.yaml", sectionedFile);
    const std::string text = OperationsSequenceAlgorithm::processingText(path, "PostProcessing");
    const auto root = PropertiesYAML::createFromFile(path);
    const std::string whole = PropertiesYAML::saveToString(*root->subProperties("PostProcessing"));
    EXPECT_EQ(text, whole.substr(whole.find('\n') + 1));
    EXPECT_EQ(text.find("PostProcessing"), std::string::npos);

    // The text runs as the algorithm's text, with the same operations as the section.
    OperationsSequenceAlgorithm fromText({});
    fromText.p_yamlText = text;
    fromText.setInputData(DataList{m_image.get()});
    fromText.compute();
    ASSERT_EQ(fromText.status(), 0);
    EXPECT_EQ(creations()["AppsTag"], 1);
    EXPECT_EQ(creations()["AppsKeep"], 1);

    const std::string training = OperationsSequenceAlgorithm::processingText(path, "operation_sequence");
    OperationsSequenceAlgorithm trainingText({});
    trainingText.p_yamlText = training;
    EXPECT_EQ(run(trainingText), 2.f);

    EXPECT_EQ(OperationsSequenceAlgorithm::processingText(path, "missing"), "");
}

TEST_F(SequenceSources, AFileThatDoesNotParse)
{
    const std::string broken = writeFile("broken.yaml", "preprocessing: [unclosed\n");
    const std::string missing = (m_folder.path() / "missing.yaml").string();
    for (const std::string& path : {broken, missing})
    {
        m_log.clear();
        EXPECT_TRUE(OperationsSequenceAlgorithm::getSections(path).empty()) << path;
        EXPECT_EQ(logged("Could not load configuration file"), 0u) << path;
        EXPECT_EQ(OperationsSequenceAlgorithm::processingText(path, "preprocessing"), "") << path;
        EXPECT_EQ(logged("Could not load configuration file '" + path + "'", Log::Error), 1u) << path;
    }

    OperationsSequenceAlgorithm algorithm({});
    algorithm.p_configPath = missing;
    m_log.clear();
    EXPECT_TRUE(std::isnan(run(algorithm)));
    EXPECT_EQ(logged("Could not load configuration file '" + missing + "'", Log::Error), 1u);
    EXPECT_EQ(logged("Yaml processing failed.", Log::Error), 1u);
    EXPECT_EQ(logged("Could not create operation sequence", Log::Error), 1u);
}

TEST_F(SequenceSources, ARelativePathIsLookedUpInTheDefaultModelFolder)
{
    Settings settings;
    const std::optional<std::string> saved = settings.contains(Settings::defaultModelFolderKey)
                                                 ? std::optional(settings.value(Settings::defaultModelFolderKey))
                                                 : std::nullopt;
    settings.setDefaultModelFolder(m_folder.path().string());
    writeFile("models-sequence.yaml", sectionedFile);
    EXPECT_EQ(OperationsSequenceAlgorithm::getSections("models-sequence.yaml").size(), 3u);
    OperationsSequenceAlgorithm algorithm({});
    algorithm.p_configPath = "models-sequence.yaml";
    EXPECT_EQ(run(algorithm), 1.f);
    if (saved)
        settings.setDefaultModelFolder(*saved);
    else
        settings.remove(Settings::defaultModelFolderKey);
}

TEST_F(SequenceSources, AFileOrATextOfASingleGroup)
{
    // The reader names the tree after the only key of a file; that group is still the file's one section.
    const std::string single = writeFile("single.yaml", "preprocessing:\n  - AppsAdd: {}\n  - AppsAdd: {}\n");
    EXPECT_EQ(OperationsSequenceAlgorithm::getSections(single), std::vector<std::string>{"preprocessing"});
    OperationsSequenceAlgorithm fromFile({});
    fromFile.p_configPath = single;
    EXPECT_EQ(run(fromFile), 2.f);
    EXPECT_NE(OperationsSequenceAlgorithm::processingText(single, "preprocessing").find("AppsAdd"), std::string::npos);

    const std::string training = writeFile("training.yaml", "data:\n  loaders_configuration:\n    - preprocess:\n"
                                                            "        operation_sequence:\n          - AppsAdd: {}\n");
    EXPECT_EQ(OperationsSequenceAlgorithm::getSections(training), std::vector<std::string>{"operation_sequence"});
    fromFile.p_configPath = training;
    fromFile.p_section = "operation_sequence";
    EXPECT_EQ(run(fromFile), 1.f);

    // A text holding one operation as a mapping runs that operation, with keys or without any (a key given twice
    // is one operation, its last entry); one that cannot be made fails the run, never runs nothing.
    for (const std::string text :
         {"AppsAdd:\n  phase: training\n", "AppsAdd: {}\n", "{AppsAdd: {}}", "AppsAdd: {}\nAppsAdd: {}\n"})
    {
        OperationsSequenceAlgorithm fromText({});
        fromText.p_yamlText = text;
        EXPECT_EQ(run(fromText), 1.f) << text;
    }
    for (const std::string text : {"AppsFail: {}\n", "NoSuchOperation: {}\n"})
    {
        m_log.clear();
        OperationsSequenceAlgorithm fromText({});
        fromText.p_yamlText = text;
        EXPECT_TRUE(std::isnan(run(fromText))) << text;
        EXPECT_TRUE(m_log.contains("", Log::Error, "ML.OperationsSequenceAlgorithm")) << text;
    }
}
