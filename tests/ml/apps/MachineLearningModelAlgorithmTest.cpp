#include "SequenceTestOperations.h"

#include <RavelithML/apps/MachineLearningModelAlgorithm.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/model/MachineLearningModel.h>

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>

#include "support/TestEngines.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

using namespace SequenceTesting;

namespace {

// The algorithm's own log category. Messages of the model it runs come under
// "ML.MachineLearningModel" instead, so a count with this category leaves them out.
constexpr const char* kCategory = "ML.MachineLearningModelAlgorithm";

/// A model configuration: the engine, the model's input fields (also the engine's), its output fields (images,
/// stated in the file unless `statesOutput` is false) and an optional post-processing list.
std::string modelConfig(const std::string& engine, const std::vector<std::string>& inputs = {"Input"},
                        const std::vector<std::string>& outputs = {"Prediction"}, const std::string& post = "",
                        bool statesOutput = true)
{
    // Writes a YAML list on one line: the fields image and label become "[image, label]".
    const auto list = [](const std::vector<std::string>& words) {
        return "[" + fmt::format("{}", fmt::join(words, ", ")) + "]";
    };
    std::string text = "Version: 8\nType: NeuralNetwork\nName: test model\n";
    // One "Image" per output field, so outputs of out and aux give "PredictionOutput: [Image,
    // Image]". Without this line the algorithm has to get the prediction output from its
    // constructor, or the setup fails.
    if (statesOutput)
        text += "PredictionOutput: " + list(std::vector<std::string>(outputs.size(), "Image")) + "\n";
    text += "PreprocessingInputFields: " + list(inputs) + "\nEngine:\n    Name: " + engine +
            "\n    ModelFile: net.bin\n    InputFields: " + list(inputs) + "\n    OutputFields: " + list(outputs) +
            "\n";
    // The text goes in unchanged below its key, so the caller has to indent it and end it with a
    // line break, as in "    - AppsBoxes: {}\n".
    if (!post.empty())
        text += "PostProcessing:\n" + post;
    return text;
}

/// Values 0 ... 11 on 4 × 3 pixels, plus the offset.
std::shared_ptr<SharedImageSet> rampSet(const std::string& name, float offset = 0.f)
{
    // The first pixel equals the offset. With offsets of 0, 100 and 200 the first value of an
    // output therefore tells which input the model was given.
    auto images = TestImages::set(1, 4, 3);
    images->setName(name);
    float* values = static_cast<float*>(images->mem(0)->data());
    for (int i = 0; i < 12; ++i)
        values[i] = static_cast<float>(i) + offset;
    return images;
}

/// Serves one configuration text as "testmodels/model.yaml".
class ModelRepository : public Resource::Repository
{
public:
    // Registered for exactly as long as the object lives, so it has to stay in scope while an
    // algorithm reads "testmodels/model.yaml". The name before the slash selects the repository
    // and the rest is the path it is asked for.
    explicit ModelRepository(std::string text) : m_text(std::move(text)) { Resource::addRepository(this); }
    ~ModelRepository() override { Resource::removeRepository(this); }
    std::string name() const override { return "testmodels"; }
    bool contains(const std::string_view& path) const override { return path == "model.yaml"; }
    std::optional<ByteBuffer> query(const std::string_view& path) const override
    {
        // Answers for the same single path as contains(); anything else gives no buffer.
        if (path != "model.yaml")
            return std::nullopt;
        return ByteBuffer(m_text.data(), m_text.size());
    }

private:
    std::string m_text;
};

/// Raises from the prediction: a std::runtime_error, or an int for `other`.
class ThrowingModelAlgorithm : public MachineLearningModelAlgorithm
{
public:
    ThrowingModelAlgorithm(DataList data, bool other)
        : MachineLearningModelAlgorithm(std::move(data), PredictionOutput::Image)
        , m_other(other)
    {
    }

protected:
    // Takes the place of the real prediction, so the file is still read and the model built before
    // the exception. The int is no std::exception and carries no text, so it reaches a handler for
    // arbitrary types, which must report a general message.
    DataItem predict(MachineLearningModel&, const DataItem&) override
    {
        if (m_other)
            throw 42;
        throw std::runtime_error("the model ran out of patience");
    }

private:
    bool m_other;
};

// Base for all tests here. The signal counter belongs to the fixture and not to an algorithm, so a
// test that connects several algorithms has to reset it in between.
class ModelAlgorithm : public SequenceAlgorithmTest
{
protected:
    /// Moves the file's modification time on by the seconds.
    static void touch(const std::string& path, int seconds = 10)
    {
        // Moves on from the file's own time, not from the present, so that repeated calls always
        // give a new time. Simply rewriting a file could leave its time unchanged where the file
        // system's clock is coarse, and the change would go unnoticed.
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(seconds));
    }

    // The line is logged when a build starts, so failed builds count too. Clearing the log sets
    // the count back to 0.
    size_t builds() const { return m_log.count("Creating the model...", Log::Trace, kCategory); }

    /// Counts the output-changed signals of the algorithm.
    void countSignals(Algorithm& algorithm)
    {
        algorithm.signalOutputChanged.connect([this] { ++m_signals; });
    }

    // Reads the mapping the way a saved configuration would hold it. The result is also empty for
    // an algorithm with a single input, since the block is written only for several.
    static std::map<std::string, std::string> mappingOf(const Algorithm& algorithm)
    {
        Properties properties;
        algorithm.configuration(&properties);
        std::map<std::string, std::string> mapping;
        if (const Properties* block = properties.subProperties("Data Mapping"))
            for (const auto& [field, parameter] : block->params())
                mapping[field] = parameter.value;
        return mapping;
    }

    // Held by the fixture so that the engine names used in the files, such as "identity" and
    // "failing", can be resolved throughout a test.
    test::RegisteredTestEngines m_engines;
    int m_signals = 0;
};

} // namespace

TEST_F(ModelAlgorithm, AcceptsImageSetsAndPointCloudsOnly)
{
    auto images = rampSet("a");
    PointCloud cloud;
    Mesh mesh;
    DataItem item;
    struct Case
    {
        DataList data;
        bool accepted;
    };
    // An empty selection is accepted, while one unsuitable or null entry refuses the whole list,
    // even beside a valid image set.
    const std::vector<Case> cases = {
        {{}, true},
        {{images.get(), &cloud}, true},
        {{images.get(), nullptr}, false},
        {{images.get(), &mesh}, false},
        {{&item}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        Algorithm* created = nullptr;
        // Asked twice: with a null pointer as a mere question, then with a place for the result.
        // Both must give the same answer, and a refusal must leave the pointer null, which makes
        // the delete below harmless in every case.
        EXPECT_EQ(MachineLearningModelAlgorithm::createCompatible(cases[i].data, nullptr), cases[i].accepted) << i;
        EXPECT_EQ(MachineLearningModelAlgorithm::createCompatible(cases[i].data, &created), cases[i].accepted) << i;
        EXPECT_EQ(created != nullptr, cases[i].accepted) << i;
        delete created;
    }

    // The created algorithm imposes no prediction output: a file that names none cannot be set up.
    Algorithm* created = nullptr;
    MachineLearningModelAlgorithm::createCompatible({images.get()}, &created);
    std::unique_ptr<Algorithm> algorithm(created);
    algorithm->configure([&] {
        Properties p;
        // The last argument leaves the prediction output out of the file. The other tests that run
        // a model either state it there or pass it to the constructor, or both.
        p.setParam("configPath", writeFile("open.yaml", modelConfig("identity", {"Input"}, {"Prediction"}, "", false)));
        return p;
    }());
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), 1);
    EXPECT_EQ(m_log.count("'PredictionOutput' was not specified in the configuration file.", Log::Error, kCategory),
              1u);
}

TEST_F(ModelAlgorithm, ConfigPathParameter)
{
    // No data and no model are needed: the parameter exists from construction on, and it is the
    // only one.
    MachineLearningModelAlgorithm algorithm({});
    ASSERT_EQ(algorithm.parameters().size(), 1u);
    const ParameterBase& parameter = *algorithm.parameters()[0];
    EXPECT_EQ(parameter.name(), "configPath");
    EXPECT_EQ(parameter.label(), "Model Config File");
    EXPECT_EQ(parameter.attributes(), (std::map<std::string, std::string>{{"filter", "Model Configuration (*.yaml)"}}));
    EXPECT_EQ(parameter.type(), 10);
}

TEST_F(ModelAlgorithm, RunsTheModelOnTheSelection)
{
    auto images = rampSet("a", 2.f);
    MachineLearningModelAlgorithm algorithm({images.get()}, PredictionOutput::Image);
    countSignals(algorithm);
    // The output field has a name unlike the input's, so the name check below shows that the
    // prediction is named after the engine's field and not after the data it came from.
    algorithm.p_configPath = writeFile("model.yaml", modelConfig("identity", {"Input"}, {"zeta"}));
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    EXPECT_EQ(m_signals, 1);

    OwningDataList output = algorithm.takeOutput();
    // The first call moved the output out, so a second one finds an empty list until the next run.
    EXPECT_TRUE(algorithm.takeOutput().empty());
    ASSERT_EQ(output.size(), 1u);
    auto* prediction = dynamic_cast<SharedImageSet*>(output[0]);
    ASSERT_NE(prediction, nullptr);
    EXPECT_EQ(prediction->name(), "zeta");
    // Windowed to the range 2 ... 13 in both views.
    const auto* options2d = prediction->components().get<DisplayOptions2d>();
    const auto* options3d = prediction->components().get<DisplayOptions3d>();
    ASSERT_NE(options2d, nullptr);
    ASSERT_NE(options3d, nullptr);
    // The ramp runs from 2 to 13: the window is 13 - 2 = 11 and the level is the middle, (2 + 13)
    // / 2 = 7.5.
    EXPECT_DOUBLE_EQ(options2d->window(), 11.0);
    EXPECT_DOUBLE_EQ(options2d->level(), 7.5);
    EXPECT_DOUBLE_EQ(options3d->window(), 11.0);
    EXPECT_DOUBLE_EQ(options3d->level(), 7.5);
}

TEST_F(ModelAlgorithm, OutputNamesAndWindows)
{
    auto a = rampSet("a");
    auto b = rampSet("b", 1.f);
    // Engine output fields in their order.
    MachineLearningModelAlgorithm ordered({a.get(), b.get()}, PredictionOutput::Image);
    // The names are chosen in reverse alphabetical order, so an implementation that sorted the
    // outputs by name would swap them and fail.
    ordered.p_configPath = writeFile("two.yaml", modelConfig("identity", {"x", "y"}, {"zeta", "alpha"}));
    ordered.compute();
    ASSERT_EQ(ordered.status(), 0);
    const OwningDataList two = ordered.takeOutput();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0]->name(), "zeta");
    EXPECT_EQ(two[1]->name(), "alpha");

    // With post-processing the prediction's own elements, also those the post-processing adds.
    MachineLearningModelAlgorithm post({a.get()}, PredictionOutput::Image);
    // The engine names one output, but three elements arrive: the prediction under its own name
    // and the two that the post-processing step adds after it.
    post.p_configPath = writeFile("post.yaml",
                                  modelConfig("identity", {"Input"}, {"Prediction"}, "    - AppsBoxes: {}\n"));
    post.compute();
    ASSERT_EQ(post.status(), 0);
    std::vector<std::string> names;
    for (const auto& data : post.takeOutput())
        names.push_back(data->name());
    EXPECT_EQ(names, (std::vector<std::string>{"Prediction", "first", "second"}));

    // Label maps keep their window.
    MachineLearningModelAlgorithm labels({a.get()}, PredictionOutput::Image);
    labels.p_configPath = writeFile("labels.yaml", modelConfig("labelmap"));
    labels.compute();
    ASSERT_EQ(labels.status(), 0);
    auto label = labels.takeOutput().extractFirstImage();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->modality(), Data::LABEL);
    // No display options at all are attached to a label map. Windowing it to its value range would
    // be wrong, as its values are labels and not intensities.
    EXPECT_EQ(label->components().get<DisplayOptions2d>(), nullptr);
    EXPECT_EQ(label->components().get<DisplayOptions3d>(), nullptr);
}

TEST_F(ModelAlgorithm, FailuresDuringThePrediction)
{
    auto images = rampSet("a");
    const std::string path = writeFile("model.yaml", modelConfig("identity"));

    // An engine failure gives an empty prediction: status 1, and the signal; the model says why.
    MachineLearningModelAlgorithm failing({images.get()}, PredictionOutput::Image);
    countSignals(failing);
    failing.p_configPath = writeFile("failing.yaml", modelConfig("failing"));
    // The prediction was attempted, so listeners are told even though nothing came of it. A run
    // that fails before predicting sends no signal, as the test with too few inputs shows.
    failing.compute();
    EXPECT_EQ(failing.status(), 1);
    EXPECT_EQ(m_signals, 1);
    EXPECT_TRUE(failing.takeOutput().empty());
    EXPECT_TRUE(m_log.contains("Failing engine always fails", Log::Error, "ML.MachineLearningModel"));

    struct Case
    {
        bool other;
        std::string message;
    };
    // Both cases must end in the same way: the exception stays inside compute(), the status is 1,
    // the signal is sent once and no output is left. The log is not cleared between them, but the
    // two messages differ, so each count is still 1.
    for (const Case& c : {Case{false, "the model ran out of patience"}, Case{true, "Error during prediction."}})
    {
        ThrowingModelAlgorithm throwing({images.get()}, c.other);
        countSignals(throwing);
        throwing.p_configPath = path;
        m_signals = 0;
        EXPECT_NO_THROW(throwing.compute());
        EXPECT_EQ(throwing.status(), 1);
        EXPECT_EQ(m_signals, 1);
        EXPECT_EQ(m_log.count(c.message, Log::Error, kCategory), 1u);
        EXPECT_TRUE(throwing.takeOutput().empty());
    }
}

TEST_F(ModelAlgorithm, TheModelIsBuiltAgainOnlyForANewPathOrVersion)
{
    auto images = rampSet("a");
    MachineLearningModelAlgorithm algorithm({images.get()}, PredictionOutput::Image);
    const std::string path = writeFile("model.yaml", modelConfig("identity"));
    algorithm.p_configPath = path;
    algorithm.compute();
    // Keeps the address to compare it after the second run. The build count is the firmer
    // evidence, as a new model might be placed at the same address.
    const MachineLearningModel* first = algorithm.model();
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(builds(), 1u);
    EXPECT_EQ(algorithm.model(), first);
    EXPECT_TRUE(algorithm.isModelUpToDate());

    // Only the time changes, not the content. That alone makes the model out of date, and the next
    // run builds it a second time.
    touch(path);
    EXPECT_FALSE(algorithm.isModelUpToDate());
    algorithm.compute();
    EXPECT_EQ(builds(), 2u);
    EXPECT_EQ(algorithm.status(), 0);

    // A resource path has no modification time and stays up to date while the path stays.
    ModelRepository repository(modelConfig("identity"));
    algorithm.p_configPath = "testmodels/model.yaml";
    algorithm.compute();
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(builds(), 3u);
}

TEST_F(ModelAlgorithm, ARelativePathIsTheSameFileAsItsAbsolutePath)
{
    auto images = rampSet("a");
    const std::string path = writeFile("relative.yaml", modelConfig("identity"));
    // The working folder belongs to the whole process, so it is remembered here and put back at
    // the end; otherwise later tests would run inside this test's folder.
    const auto workingFolder = std::filesystem::current_path();
    std::filesystem::current_path(m_folder.path().string());
    MachineLearningModelAlgorithm algorithm({images.get()}, PredictionOutput::Image);
    algorithm.p_configPath = "relative.yaml";
    algorithm.compute();
    // The same file under its other name: if the paths were compared as plain text, this run would
    // build a second time.
    algorithm.p_configPath = path;
    algorithm.compute();
    EXPECT_EQ(builds(), 1u);

    // An edited file is built again whichever way it is named.
    touch(path);
    // The time check has to work for both forms. The counts go 1 (relative, then absolute), 2
    // (touched, absolute) and 3 (touched, relative).
    algorithm.compute();
    EXPECT_EQ(builds(), 2u);
    touch(path);
    algorithm.p_configPath = "relative.yaml";
    algorithm.compute();
    EXPECT_EQ(builds(), 3u);
    EXPECT_EQ(algorithm.status(), 0);
    std::filesystem::current_path(workingFolder);
}

TEST_F(ModelAlgorithm, AFailedBuildLeavesNoModel)
{
    auto images = rampSet("a");
    MachineLearningModelAlgorithm algorithm({images.get()}, PredictionOutput::Image);
    const std::string good = writeFile("good.yaml", modelConfig("identity"));
    algorithm.p_configPath = good;
    algorithm.compute();
    ASSERT_NE(algorithm.model(), nullptr);

    // The file itself is readable, but its engine does not exist, so the failure comes while the
    // model is being built. The earlier model is dropped and not kept as a fallback.
    algorithm.p_configPath = writeFile("broken.yaml", modelConfig("no such engine"));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_EQ(algorithm.model(), nullptr);
    EXPECT_FALSE(algorithm.isModelUpToDate());

    // Back on the good file, the model is built again instead of running the broken one.
    algorithm.p_configPath = good;
    EXPECT_FALSE(algorithm.isModelUpToDate());
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    // The three builds are good, broken and good again. The good file has not changed since its
    // first build, but its model went with the failed attempt, so path and time alone must not
    // make it count as up to date.
    EXPECT_EQ(builds(), 3u);
    EXPECT_EQ(algorithm.takeOutput().size(), 1u);
}

TEST_F(ModelAlgorithm, InputFieldsAreBoundByPosition)
{
    auto a = rampSet("a");
    auto b = rampSet("b", 100.f);
    auto c = rampSet("c", 200.f);
    const std::string twoFields = writeFile("two.yaml", modelConfig("identity", {"image", "label"}, {"out", "aux"}));

    // Three objects, two fields: the third is not used.
    MachineLearningModelAlgorithm three({a.get(), b.get(), c.get()}, PredictionOutput::Image);
    three.p_configPath = twoFields;
    three.compute();
    ASSERT_EQ(three.status(), 0);
    // Fields take the data in order: image gets the first object and label the second. The mapping
    // stores the names of the data, which is why the three sets are named differently.
    EXPECT_EQ(mappingOf(three), (std::map<std::string, std::string>{{"image", "a"}, {"label", "b"}}));

    // A stored mapping of the model's fields survives the next run; one of other fields is replaced.
    MachineLearningModelAlgorithm stored({a.get(), b.get(), c.get()}, PredictionOutput::Image);
    Properties properties;
    properties.setParam("configPath", twoFields);
    Properties* mapping = properties.addSubProperties("Data Mapping");
    mapping->setParam("image", std::string("c"));
    mapping->setParam("label", std::string("a"));
    // The mapping is set before any model exists, so its fields can be compared with the model's
    // only in the run that follows.
    stored.configure(&properties);
    stored.compute();
    ASSERT_EQ(stored.status(), 0);
    EXPECT_EQ(mappingOf(stored), (std::map<std::string, std::string>{{"image", "c"}, {"label", "a"}}));
    auto out = stored.takeOutput().extractFirstImage();
    ASSERT_TRUE(out);
    // 200 is the first pixel of c, so the mapping really decides which data reaches the model and
    // is not just stored.
    EXPECT_EQ(firstValue(*out), 200.f);

    // A mapping of another shape than a block is refused, and the mapping stays.
    for (const auto& [form, reason] : {std::pair{PropertiesDetail::ValueForm::None, "not one value"},
                                       {PropertiesDetail::ValueForm::List, "not a list"}})
    {
        Properties word;
        word.setParam("Data Mapping", std::string("image c"));
        word.setParamForm("Data Mapping", form);
        // Created before configure() and anew in each round, so that it holds the reason of that
        // refusal.
        const CreationFailure failure;
        EXPECT_FALSE(stored.configure(&word));
        EXPECT_EQ(mappingOf(stored), (std::map<std::string, std::string>{{"image", "c"}, {"label", "a"}}));
        // A search from the end that may start no later than position 0 matches at the very
        // beginning or not at all: it tests for a prefix and leaves the rest of the message open.
        EXPECT_EQ(failure.reasonOr("").rfind(std::string("Parameter 'Data Mapping' takes a block of the model's input "
                                                         "fields and the names of their data, ") +
                                                 reason,
                                             0),
                  0u);
    }

    // A mapping of other fields than the model's is replaced whole, which is named: beside the fields, a key that is
    // no field; or a field left out.
    Properties foreign;
    // The path is missing from this tree, so the algorithm keeps its file. The log is cleared
    // before configuring, because the warning must come from this change and not from an earlier
    // one.
    foreign.addSubProperties("Data Mapping")->setParam("volume", std::string("b"));
    m_log.clear();
    stored.configure(&foreign);
    stored.compute();
    // The replacement starts afresh from the order of the data: neither volume nor the earlier c
    // and a survive.
    EXPECT_EQ(mappingOf(stored), (std::map<std::string, std::string>{{"image", "a"}, {"label", "b"}}));
    EXPECT_TRUE(m_log.contains("Parameter 'Data Mapping' was specified but not used during the configuration of the "
                               "algorithm (it maps 'volume', no input field of the model: the model's input fields "
                               "take the data in their order, image: a, label: b).",
                               Log::Warning, "ML.MachineLearningModelAlgorithm"));
    MachineLearningModelAlgorithm partial({a.get(), b.get(), c.get()}, PredictionOutput::Image);
    Properties imageOnly;
    imageOnly.setParam("configPath", twoFields);
    imageOnly.addSubProperties("Data Mapping")->setParam("image", std::string("c"));
    m_log.clear();
    partial.configure(&imageOnly);
    partial.compute();
    // The entry for image was valid, yet it is given up with the rest: image is now a instead of
    // c. Filling just the gap would mix the user's choice with the default order.
    EXPECT_EQ(mappingOf(partial), (std::map<std::string, std::string>{{"image", "a"}, {"label", "b"}}));
    EXPECT_TRUE(m_log.contains("(it leaves out 'label': the model's input fields take the data in their order, "
                               "image: a, label: b).",
                               Log::Warning, "ML.MachineLearningModelAlgorithm"));
    // The model's own fields, mapped again, are not named.
    m_log.clear();
    stored.configure(&properties);
    stored.compute();
    EXPECT_FALSE(m_log.contains("'Data Mapping' was specified but not used"));

    // A field named twice keeps its last position.
    MachineLearningModelAlgorithm twice({a.get(), b.get()}, PredictionOutput::Image);
    twice.p_configPath = writeFile("twice.yaml", modelConfig("identity", {"image", "image"}, {"out", "aux"}));
    // Sets up the model and its mapping without a prediction. The first image takes a, the second
    // replaces it with b, and one entry remains.
    EXPECT_TRUE(twice.init(true).ok());
    EXPECT_EQ(mappingOf(twice), (std::map<std::string, std::string>{{"image", "b"}}));

    // Defaults: no mapping and no path.
    twice.configureDefaults();
    EXPECT_TRUE(mappingOf(twice).empty());
    EXPECT_EQ(twice.p_configPath.value(), "");
}

TEST_F(ModelAlgorithm, TooFewInputsForTheModel)
{
    auto a = rampSet("a");
    MachineLearningModelAlgorithm algorithm({a.get()}, PredictionOutput::Image);
    countSignals(algorithm);
    const std::string path = writeFile("model.yaml", modelConfig("identity"));
    algorithm.p_configPath = path;
    algorithm.compute();
    // This first run leaves a built model, one signal and an output that is not taken yet. The
    // checks at the end depend on all three.
    ASSERT_EQ(algorithm.status(), 0);
    ASSERT_EQ(m_signals, 1);

    // The model now wants two inputs: the run fails before it predicts, keeping the earlier output.
    writeFile("model.yaml", modelConfig("identity", {"image", "label"}, {"out", "aux"}));
    touch(path);
    for (size_t run = 1; run <= 2; ++run)
    {
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1);
        // The mapping is tried again on the next run instead of running the model unbound.
        EXPECT_EQ(m_log.count("Model expects 2 inputs, only 1 were given", Log::Error, kCategory), run);
    }
    // Still the signal of the first run. Its output is untouched as well, so a failed setup costs
    // the user no earlier result.
    EXPECT_EQ(m_signals, 1);
    EXPECT_EQ(algorithm.takeOutput().size(), 1u);
}

TEST_F(ModelAlgorithm, TheMappingIsStoredOnlyForSeveralInputs)
{
    auto a = rampSet("a");
    auto b = rampSet("b");
    Properties properties;
    // This file is never read: the test only configures and writes the configuration back, without
    // a run.
    properties.setParam("configPath", std::string("model.yaml"));
    Properties* mapping = properties.addSubProperties("Data Mapping");
    mapping->setParam("image", std::string("a"));
    mapping->setParam("label", std::string("b"));

    MachineLearningModelAlgorithm single({a.get()});
    single.configure(&properties);
    Properties one;
    single.configuration(&one);
    // With one input there is nothing to choose, so the block is left out, although it was given
    // in the tree that configured the algorithm.
    EXPECT_EQ(one.paramNames(), std::vector<std::string>{"configPath"});
    EXPECT_EQ(one.numSubProperties(), 0u);

    MachineLearningModelAlgorithm pair({a.get(), b.get()});
    pair.configure(&properties);
    Properties two;
    pair.configuration(&two);
    const Properties* block = two.subProperties("Data Mapping");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->paramNames(), (std::vector<std::string>{"image", "label"}));
    EXPECT_EQ(block->paramText("image"), "a");
    EXPECT_EQ(block->paramText("label"), "b");
    // Each field is offered as a choice among the names of the data: the values attribute joins
    // them with commas, here "a,b", in the order of the selection and the same for both fields.
    for (const char* field : {"image", "label"})
    {
        EXPECT_EQ(block->paramType(field), 9);
        EXPECT_EQ(block->paramAttribute(field, "values"), "a,b");
    }
}
