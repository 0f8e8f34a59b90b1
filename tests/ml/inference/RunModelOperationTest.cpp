/*
 * Runs a model as an operation on a data item and pins down how elements reach the engine, how
 * predictions are written back and when the model is loaded. The tests write a small YAML model
 * file into a temporary folder, where the engine name selects a test engine, and pass its path to
 * the operation. The first processing call creates the model, routes a lone image to "Input" or
 * looks fields up by name, and appends the outputs to the same item. A model file therefore has to
 * exist when process is called, not when the operation is constructed.
 */
#include "ml/patches/SamplerTesting.h"

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/inference/RunModelOperation.h>
#include <RavelithML/model/Engine.h>
#include <RavelithML/model/MachineLearningModel.h>

#include <Ravelith/Core/Filesystem.h>

#include <support/TestEngines.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace SamplerTesting;
using Strings = std::vector<std::string>;

namespace {

// Keeps the item's own order, which is the order of insertion, so comparing against a list also
// checks where new outputs were appended.
Strings names(const DataItem& item)
{
    Strings list;
    for (const auto& [name, element] : item.elements())
        list.push_back(name);
    return list;
}

/// A model file with the engine, optional expected fields and engine input and output fields.
std::string modelText(const std::string& engine, const std::string& expected = {}, const std::string& inputs = {},
                      const std::string& outputs = {})
{
    std::string predictionOutput = "[Image]";
    if (!outputs.empty())
    {
        // PredictionOutput needs one entry per output field, counted by commas: "[Seg, Out]" has
        // one comma, so the count is 2 and the result "[Image, Image]". A field name containing a
        // comma would break this.
        const size_t count = std::count(outputs.begin(), outputs.end(), ',') + 1;
        predictionOutput = "[Image";
        for (size_t i = 1; i < count; ++i)
            predictionOutput += ", Image";
        predictionOutput += "]";
    }
    // Empty arguments leave their key out entirely, so the model falls back to its defaults. The
    // indentation matters: the input and output fields belong to the Engine block, the
    // preprocessing fields to the top level.
    return "Version: 8\nType: NeuralNetwork\nPredictionOutput: " + predictionOutput +
           (expected.empty() ? "" : "\nPreprocessingInputFields: " + expected) + "\nEngine:\n    Name: " + engine +
           "\n    ModelFile: net.bin\n" + (inputs.empty() ? "" : "    InputFields: " + inputs + "\n") +
           (outputs.empty() ? "" : "    OutputFields: " + outputs + "\n");
}

// A parse failure is recorded as a test failure, but empty properties are still returned so that
// callers can dereference the result without a check.
std::unique_ptr<Properties> yaml(const std::string& text)
{
    auto tree = PropertiesYAML::createFromString(text);
    EXPECT_NE(tree, nullptr) << text;
    return tree ? std::move(tree) : std::make_unique<Properties>();
}

class RunModel : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerOperationFamily(); }

    // Writing a name again replaces the earlier file. That is fine only once the operation using
    // it has processed an item, since the model is read at that point.
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = (dir.path() / name).string();
        EXPECT_TRUE(Filesystem::File(path).writeText(text));
        return path;
    }

    /// The fields of the recording engine's calls.
    static std::vector<Strings> calls(const RunModelOperation& op)
    {
        std::vector<Strings> list;
        // The model is null before the first successful creation and the cast gives null for other
        // engines. An empty list can thus mean no model, a different engine or no call.
        const auto* engine = op.model() ? dynamic_cast<const test::RecordingEngine*>(op.model()->engine()) : nullptr;
        if (engine)
            for (const auto& call : engine->calls)
                list.push_back(call.fields);
        return list;
    }

    /// The text of the operation error the call raises ("" when none).
    template <typename F>
    static std::string errorOf(F&& call)
    {
        // The exception is swallowed here, so a test can go on to check what the failed call left
        // in the item.
        try
        {
            call();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return {};
    }

    // Operations are locals of the test bodies, so they are destroyed before this folder and the
    // engine registration, which end with the fixture.
    Filesystem::TemporaryDirectory dir;
    test::RegisteredTestEngines engines;
};

} // namespace

TEST_F(RunModel, SingleImageIsRoutedAsInput)
{
    RunModelOperation op(write("model.yaml", modelText("recording")));
    EXPECT_TRUE(op.doesNotModifyInput());
    // Construction does not load anything; the model appears with the first process call.
    EXPECT_EQ(op.model(), nullptr);
    DataItem item;
    auto ct = image({4, 3, 1});
    item.set("CT", ct);
    op.process(item);
    EXPECT_EQ(names(item), (Strings{"CT", "Prediction"}));
    // The engine sees the image under the model's field name "Input", although the item calls it
    // "CT".
    EXPECT_EQ(calls(op), std::vector<Strings>{Strings{"Input"}});
    auto* prediction = dynamic_cast<ImageElement*>(item.get("Prediction"));
    ASSERT_NE(prediction, nullptr);
    EXPECT_EQ(value(*prediction->sis(), {2, 1, 0}), value(*ct, {2, 1, 0}));
    // The same pointer is expected, so the element was neither replaced nor given a copy of the
    // image.
    EXPECT_EQ(dynamic_cast<ImageElement&>(*item.get("CT")).sis(), ct);
    // Nothing is recorded on the elements.
    EXPECT_EQ(item.get("CT")->components().get<ProcessingRecordComponent>(), nullptr);
}

TEST_F(RunModel, WithoutRoutingTheItemMustHoldTheExpectedFields)
{
    // No expected fields are given in this file, which leaves "Input" as the single required one.
    const std::string path = write("model.yaml", modelText("identity"));
    const std::string expected = "[ML.RunModelOperation] Input data item doesn't contain field 'Input'. The fields "
                                 "required by the model specified in " +
                                 path + " are: [Input]";
    {
        RunModelOperation op(path);
        DataItem item;
        // Two images make the choice ambiguous, so neither is routed and the lookup of "Input"
        // fails.
        item.set("A", image({2, 2, 1}));
        item.set("B", image({2, 2, 1}));
        EXPECT_EQ(errorOf([&] { op.process(item); }), expected);
        // The check for missing fields comes before any output is added, so the item is unchanged.
        EXPECT_EQ(names(item), (Strings{"A", "B"}));
    }
    {
        // A single element that is not an image is not routed.
        RunModelOperation op(path);
        DataItem item;
        item.set("K", keypoints());
        EXPECT_EQ(errorOf([&] { op.process(item); }), expected);
    }
    {
        // With "Input" present it is passed under its own name.
        RunModelOperation op(path);
        DataItem item;
        item.set("K", keypoints());
        item.set("Input", image({2, 2, 1}));
        op.process(item);
        EXPECT_EQ(names(item), (Strings{"K", "Input", "Prediction"}));
    }
}

TEST_F(RunModel, ApplyToRoutesOneField)
{
    const std::string path = write("model.yaml", modelText("recording"));
    DataItem item;
    item.set("T1", image({2, 2, 1}));
    // The widths differ on purpose: a prediction 2 voxels wide can only stem from T1, one 3 wide
    // would stem from T2.
    item.set("T2", image({3, 2, 1}));
    RunModelOperation op(path, std::unordered_set<std::string>{"T1"});
    op.process(item);
    EXPECT_EQ(names(item), (Strings{"T1", "T2", "Prediction"}));
    EXPECT_EQ(dims(*dynamic_cast<ImageElement&>(*item.get("Prediction")).sis()), Eigen::Vector3i(2, 2, 1));

    RunModelOperation missing(path, std::unordered_set<std::string>{"T3"});
    DataItem other;
    other.set("T1", image({2, 2, 1}));
    // An unknown name in apply_to surfaces as the map's own std::out_of_range, without the
    // operation's category in front of the text.
    EXPECT_EQ(errorOf([&] { missing.process(other); }), "Key not found in OrderedMap");
    EXPECT_THROW(missing.process(other), std::out_of_range);
    EXPECT_EQ(names(other), Strings{"T1"});

    // Two names: an error line without category, then the item must hold "Input".
    LogCapture log;
    RunModelOperation two(path, std::unordered_set<std::string>{"T1", "T2"});
    EXPECT_NE(errorOf([&] { two.process(other); }).find("doesn't contain field 'Input'"), std::string::npos);
    // Entries are walked by hand because the level and the empty category of the matching line are
    // checked too, not just how often it occurs.
    size_t lines = 0;
    for (const auto& entry : log.sink.entries())
        if (entry.text == "Only a single active field can be used in this Operation, provided that the model expects "
                          "a single input.")
        {
            ++lines;
            EXPECT_EQ(entry.level, Log::Error);
            EXPECT_EQ(entry.category, "");
        }
    EXPECT_EQ(lines, 1u);
}

TEST_F(RunModel, MultiInputModels)
{
    const std::string warning = "Active fields or 'apply_to' can be used only with single input models";
    LogCapture log;
    {
        RunModelOperation op(write("two.yaml", modelText("recording", "[Image, Mask]", "[Image, Mask]", "[Seg, Out]")),
                             std::unordered_set<std::string>{"Image"});
        DataItem item;
        // Mask is inserted before Image so that the order of the item differs from the order in
        // the model file.
        item.set("Mask", image({2, 2, 1}));
        item.set("Other", image({2, 2, 1}));
        item.set("Image", image({2, 2, 1}));
        op.process(item);
        // The fields arrive in the model's order, "Other" is not passed on, and the active field
        // "Image" does not narrow the inputs.
        EXPECT_EQ(calls(op), std::vector<Strings>{(Strings{"Image", "Mask"})});
        EXPECT_EQ(names(item), (Strings{"Mask", "Other", "Image", "Seg", "Out"}));
        // Without the error flag the misuse is only logged, once, and the prediction still runs.
        EXPECT_EQ(log.count(warning, Log::Warning, "ML.RunModelOperation"), 1u);
    }
    {
        // One expected field other than "Input" is not routed; the first missing one is named.
        RunModelOperation op(write("one.yaml", modelText("identity", "[Image]", "[Image]")));
        DataItem item;
        item.set("CT", image({2, 2, 1}));
        EXPECT_NE(errorOf([&] { op.process(item); })
                      .find("Input data item doesn't contain field 'Image'. The fields required by the model "
                            "specified in " +
                            (dir.path() / "one.yaml").string() + " are: [Image]"),
                  std::string::npos);
        RunModelOperation two(write("two.yaml", modelText("identity", "[Image, Mask]", "[Image, Mask]", "[A, B]")));
        // With Image now present the search gets past the first expected field and stops at Mask.
        item.set("Image", image({2, 2, 1}));
        EXPECT_NE(errorOf([&] { two.process(item); }).find("field 'Mask'. The fields required by the model "),
                  std::string::npos);
        // The message names one missing field but lists the full set of required ones.
        EXPECT_NE(errorOf([&] { two.process(item); }).find("are: [Image, Mask]"), std::string::npos);
    }
    {
        // With the error flag the active-field warning is raised.
        RunModelOperation op(write("two.yaml", modelText("identity", "[Image, Mask]", "[Image, Mask]", "[A, B]")),
                             std::unordered_set<std::string>{"Image"});
        // This flag turns the warning of the first block into an exception, raised before the
        // outputs A and B are added.
        op.setErrorOnUnexpectedBehaviour(true);
        DataItem item;
        item.set("Image", image({2, 2, 1}));
        item.set("Mask", image({2, 2, 1}));
        EXPECT_NE(errorOf([&] { op.process(item); }).find("[ML.RunModelOperation] " + warning), std::string::npos);
        EXPECT_EQ(names(item), (Strings{"Image", "Mask"}));
    }
}

TEST_F(RunModel, PredictionResults)
{
    LogCapture log;
    DataItem item;
    item.set("CT", image({2, 2, 1}));
    {
        RunModelOperation op(write("failing.yaml", modelText("failing")));
        // An engine that yields nothing is reported as an error, and the item gains no element.
        EXPECT_EQ(errorOf([&] { op.process(item); }), "[ML.RunModelOperation] Model prediction is empty.");
        EXPECT_EQ(names(item), Strings{"CT"});
    }
    {
        // The second output meets an existing element: the first one stays added.
        RunModelOperation op(write("two.yaml", modelText("identity", {}, "[Input, Input]", "[Seg, Prediction]")),
                             std::unordered_set<std::string>{"CT"});
        // The item now holds two elements, so the image is no longer routed by itself; that is why
        // the operation names CT in apply_to.
        item.set("Prediction", image({1, 1, 2}));
        EXPECT_EQ(errorOf([&] { op.process(item); }),
                  "[ML.RunModelOperation] Item already contains field 'Prediction'");
        // Outputs are added one after the other without rollback. Seg comes last because the
        // clashing Prediction element was in the item before it.
        EXPECT_EQ(names(item), (Strings{"CT", "Prediction", "Seg"}));
    }
}

TEST_F(RunModel, ModelCreation)
{
    const std::string path = (dir.path() / "later.yaml").string();
    // Creating the model directly from the missing file yields the status text that the operation
    // is expected to pass on, so the wording is not repeated here.
    auto [none, status] = MachineLearningModel::createWithStatus(path, PredictionOutput::Unknown);
    ASSERT_EQ(none, nullptr);
    ASSERT_TRUE(status.message.has_value());
    RunModelOperation op(path);
    DataItem item;
    item.set("CT", image({2, 2, 1}));
    // Both rounds must fail alike: a failed creation leaves the model null and is tried again at
    // the next call.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(errorOf([&] { op.process(item); }), "[ML.RunModelOperation] " + *status.message);
        EXPECT_EQ(op.model(), nullptr);
    }
    // Once the file exists, the same operation succeeds without being configured again.
    write("later.yaml", modelText("identity"));
    op.process(item);
    const MachineLearningModel* first = op.model();
    ASSERT_NE(first, nullptr);

    // A changed path keeps the first model.
    ASSERT_TRUE(op.configure(*yaml("config_path: " + write("other.yaml", modelText("failing")) + "\n")));
    // The property does take the new path; only the model already loaded is kept.
    EXPECT_EQ(op.p_configPath.value(), (dir.path() / "other.yaml").string());
    DataItem again;
    again.set("CT", image({2, 2, 1}));
    // The new path leads to the failing engine, so this call would throw if the model were created
    // again.
    op.process(again);
    EXPECT_EQ(op.model(), first);
    EXPECT_EQ(names(again), (Strings{"CT", "Prediction"}));
}

TEST_F(RunModel, ConfigPathIsRequired)
{
    LogCapture log;
    RunModelOperation op;
    EXPECT_FALSE(op.configure(Properties()));
    // The factory gives null when the configuration is refused, rather than an operation without a
    // path.
    EXPECT_EQ(getCppOperationFactory()->create("RunModel", std::optional<const Properties>(Properties())), nullptr);
    auto built = getCppOperationFactory()->create(
        "RunModel", std::optional<const Properties>(*yaml("config_path: /some/model.yaml\napply_to: [T1]\n")));
    ASSERT_NE(built, nullptr);
    auto& runModel = dynamic_cast<RunModelOperation&>(*built);
    // The path need not exist for the operation to be built, as the file is not opened until an
    // item is processed.
    EXPECT_EQ(runModel.p_configPath.value(), "/some/model.yaml");
    EXPECT_EQ(runModel.applyTo(), (std::unordered_set<std::string>{"T1"}));
    EXPECT_EQ(runModel.model(), nullptr);
}

TEST_F(RunModel, RunsTheWholeModel)
{
    // Pre-processing pads x by one voxel on each side, the engine maps v to 2 v + 1.
    RunModelOperation op(write("affine.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
                                              "Engine:\n    Name: affine\n    ModelFile: net.bin\n    a: 2\n    b: 1\n"
                                              "PreProcessing:\n    - Pad:\n        pad_size_x: [1, 1]\n"
                                              "        padding_mode: zero\n"));
    DataItem item;
    auto ct = image({4, 3, 1});
    item.set("CT", ct);
    op.process(item);
    auto* prediction = dynamic_cast<ImageElement*>(item.get("Prediction"));
    ASSERT_NE(prediction, nullptr);
    // Padding adds one voxel on both sides of x, 4 + 1 + 1 = 6, and the prediction keeps this
    // padded size.
    EXPECT_EQ(dims(*prediction->sis()), Eigen::Vector3i(6, 3, 1));
    // The left padding shifts columns by one, so output column 3 belongs to input column 2; an
    // input value of 5 there would give 11.
    EXPECT_EQ(value(*prediction->sis(), {3, 1, 0}), 2 * value(*ct, {2, 1, 0}) + 1);
    // The item's own element is untouched.
    EXPECT_EQ(dims(*ct), Eigen::Vector3i(4, 3, 1));
}
