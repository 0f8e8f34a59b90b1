/*
 * Tests a model from its configuration file to its predictions. The file names an engine and lists
 * pre- and post-processing steps; init() cuts these lists at the split and the recombination into
 * steps for the whole image and steps for the patches, and creates the engine at once or at the
 * first run. Failures are followed through each way of making a model, which should agree on the
 * message. Further tests cover engine errors, output containers, a second init() and taking a
 * single frame out of an item. The fixture registers the operations and the test engines, without
 * which the names in the configurations would not be known.
 */
#include "ModelTestImages.h"
#include "ModelTestUtils.h"

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/ImageDescriptorDataComponent.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/PatchesFromImageDataComponent.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/model/Engine.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Algorithm/SplitImagesAlgorithm.h>

#include <support/TestEngines.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::Files;
using Ravelith::ML::test::LogCapture;
using Strings = std::vector<std::string>;

namespace {

// Builds the text of a configuration file. The extra lines land inside the Engine block, so they
// need four spaces in front and a line break at the end. An empty list of steps drops its heading
// as well, so that no key is left without a value.
std::string config(const std::string& engine, const std::string& pre, const std::string& post,
                   const std::string& extra = {})
{
    // The model file has to be named because the configuration requires it. No test here writes a
    // net.bin, and set-up still succeeds with the test engines.
    return "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n    Name: " + engine +
           "\n    ModelFile: net.bin\n" + extra + (pre.empty() ? "" : "PreProcessing:\n" + pre) +
           (post.empty() ? "" : "PostProcessing:\n" + post);
}

class Model : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. Step names such as MakeFloat and Sigmoid are
    // looked up among the registered operations.
    static void SetUpTestSuite() { registerOperationFamily(); }

    // Every call writes to the same file name, so an earlier path then leads to the new text. A
    // test has to be finished with one configuration before it writes the next.
    std::string write(const std::string& text) { return files.write("model.yaml", text); }

    Files files;
    // A member of the fixture, so the engines are registered anew for each test, even after a test
    // that removed one.
    test::RegisteredTestEngines engines;
};

/// A model that init() has not set up refuses every prediction and the pre-processing, logging why.
void expectNotSetUp(MachineLearningModel& model)
{
    LogCapture log;
    DataItem item;
    item.set("Input", test::floatImages(4, 4, 1));
    EXPECT_TRUE(model.predict(item).empty());
    // The overload that takes images signals the failure with null, where the one for items
    // returns an empty item.
    EXPECT_EQ(model.predict(*test::floatImages(4, 4, 1)), nullptr);
    // Comes last because it works on the item in place: the refusal empties it, so that
    // unprocessed input is not mistaken for processed input.
    model.applyPreProcessing(item);
    EXPECT_TRUE(item.empty());
    // One entry for each of the three calls above.
    EXPECT_EQ(log.count("The model is not set up.", Log::Error), 3u);
}

// Both texts are complete list entries ending in a line break, so they can be joined with other
// steps in any order.
const std::string kSplit = "    - SplitIntoPatches:\n        patch_size: [8, 8, 1]\n";
const std::string kRecombine = "    - RecombinePatches: {}\n";

} // namespace

TEST_F(Model, CutsTheProcessingLists)
{
    struct Case
    {
        std::string pre, post;
        // Steps before the split go to whole and those after it to patch. In the post-processing,
        // steps before the recombination go to patchPost and those after it to wholePost. The
        // split and the recombination that make the cut appear in none of the lists.
        Strings whole, patch, wholePost, patchPost;
        bool split, recombine;
    };
    // The third case is the fullest. Its pre-processing is split, Sigmoid, split: the first split
    // makes the cut, so whole is empty, and the second stays in the patch list as an ordinary
    // step. Its post-processing is Sigmoid, recombine, MakeFloat, so Sigmoid runs on the patches
    // and MakeFloat on the whole image.
    const std::vector<Case> cases = {
        {"    - MakeFloat: {}\n" + kSplit, "", {"MakeFloatOperation"}, {}, {}, {}, true, false},
        {kSplit + "    - MakeFloat: {}\n", kRecombine, {}, {"MakeFloatOperation"}, {}, {}, true, true},
        {kSplit + "    - Sigmoid: {}\n" + kSplit,
         "    - Sigmoid: {}\n" + kRecombine + "    - MakeFloat: {}\n",
         {},
         {"SigmoidOperation", "SplitIntoPatchesOperation"},
         {"MakeFloatOperation"},
         {"SigmoidOperation"},
         true,
         true},
        {"    - MakeFloat: {}\n",
         "    - Sigmoid: {}\n",
         {"MakeFloatOperation"},
         {},
         {"SigmoidOperation"},
         {},
         false,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pre + "|" + c.post);
        auto [model, status] = MachineLearningModel::createWithStatus(write(config("identity", c.pre, c.post)),
                                                                      PredictionOutput::Unknown);
        ASSERT_TRUE(model) << status.message.value_or("");
        EXPECT_EQ(status, Status());
        // The two sequences for the whole image exist even when they have no steps, so they are
        // used without a null check.
        EXPECT_EQ(model->preprocessingSequence()->getOperationNames(), c.whole);
        EXPECT_EQ(model->postprocessingSequence()->getOperationNames(), c.wholePost);
        // The sequences for the patches may be null, which counts here as an empty list of names.
        const auto names = [](const OperationsSequence* s) { return s ? s->getOperationNames() : Strings{}; };
        EXPECT_EQ(names(model->patchPreprocessingSequence()), c.patch);
        // A patch sequence without steps is not created at all, so callers have to test for null.
        // In the first case the split is the last step and the patch sequence is null although
        // there is a split.
        EXPECT_EQ(model->patchPreprocessingSequence() != nullptr, !c.patch.empty());
        EXPECT_EQ(names(model->patchPostprocessingSequence()), c.patchPost);
        EXPECT_EQ(model->patchPostprocessingSequence() != nullptr, !c.patchPost.empty());
        EXPECT_EQ(model->splitOperation() != nullptr, c.split);
        EXPECT_EQ(model->recombineOperation() != nullptr, c.recombine);
        ASSERT_NE(model->engine(), nullptr);
        EXPECT_EQ(model->engine()->name(), "identity");
        // The algorithm is there in the last case too, which has no split among its steps.
        ASSERT_NE(model->splitImagesAlgorithm(), nullptr);
    }
}

TEST_F(Model, SetUpFailures)
{
    // Each case pairs the text of a configuration file with the beginning of the message it has to
    // produce. An empty text stands for a file that does not exist.
    struct Case
    {
        std::string text, message;
    };
    // A step that cannot be made ends the set-up there (a split refused without a recombination too), with the reason
    // it gave rather than what follows from it.
    const std::vector<Case> cases = {
        {config("identity", "    - MakeFloat: {}\n", kRecombine),
         "Recombination was specified in the post-processing, but no splitting was defined in the pre-processing."},
        {config("identity", "    - SplitIntoPatches:\n        patch_size: [a]\n", kRecombine),
         "Could not create the pre-processing sequence: step 1 (SplitIntoPatches): Parameter 'patch_size' could not "
         "be parsed, please check the syntax"},
        {config(
             "identity",
             "    - MakeFloat: {}\n    - SplitIntoPatches:\n        patch_size: [8, 8, 1]\n        patch_step_size: 0\n",
             kRecombine),
         "Could not create the pre-processing sequence: step 2 (SplitIntoPatches): [ML.SplitROISampler] "
         "`patch_step_size` value must be in range (0, 1]."},
        {config("identity", "    - SplitIntoPatches:\n        patch_size: [a, b]\n", ""),
         "Could not create the pre-processing sequence: step 1 (SplitIntoPatches): Parameter 'patch_size' could not "
         "be parsed, please check the syntax"},
        {config("identity", kSplit, "    - RecombinePatches:\n        mode: Wieghted\n"),
         "Could not create the post-processing sequence: step 1 (RecombinePatches): Parameter 'mode' could not be "
         "parsed, please check the syntax: [RecombinePatchesOperation] Invalid recombine mode: Wieghted (values: "
         "Default, Weighted)"},
        // The steps after the split and before the recombination too.
        {config("identity", kSplit + "    - NoSuchOperation: {}\n", kRecombine),
         "Could not create the pre-processing sequence: step 2 (NoSuchOperation): NoSuchOperation is not a "
         "registered operation"},
        {config("identity", kSplit, "    - Sigmoid: {}\n    - Resample: {resolution: abc}\n" + kRecombine),
         "Could not create the post-processing sequence: step 2 (Resample): Parameter 'resolution' could not be "
         "parsed, please check the syntax"},
        {config("nosuch", "", ""), "Could not create engine 'nosuch': nosuch is not a registered engine"},
        {config("affine", "", "", "    a: 0\n"),
         "Could not create engine 'affine': The affine engine needs a nonzero 'a'"},
        {config("identity", "    - NoSuchOperation: {}\n", ""),
         "Could not create the pre-processing sequence: step 1 (NoSuchOperation): NoSuchOperation is not a registered "
         "operation"},
        {config("identity", "", "    - MakeFloat: {}\n    - NoSuchOperation: {}\n"),
         "Could not create the post-processing sequence: step 2 (NoSuchOperation): NoSuchOperation is not a "
         "registered operation"},
        {"Version: 7\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n    Name: identity\n"
         "    ModelFile: net.bin\nSampling:\n    PixelsOverlap: -1\n",
         "Could not create SplitImagesAlgorithm from invalid samplingParameters."},
        // A negative version throws in the configuration; the model reports it.
        {"Version: -1\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n    Name: identity\n"
         "    ModelFile: net.bin\n",
         "Could not configure the model: "},
        {"", "Could not configure the model: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string path = c.text.empty() ? files.path("missing.yaml") : write(c.text);
        // The same path is loaded in four ways: with a status, by create(), by the constructor and
        // by init(). The message from this first one is the measure for the next two.
        auto [model, status] = MachineLearningModel::createWithStatus(path, PredictionOutput::Unknown);
        EXPECT_FALSE(model);
        EXPECT_EQ(status.code, 1);
        ASSERT_TRUE(status.message);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix. Cases whose message goes on with a list of engines or a reason from elsewhere
        // give only the part that is fixed.
        EXPECT_EQ(status.message->rfind(c.message, 0), 0u) << *status.message;

        LogCapture log;
        EXPECT_EQ(MachineLearningModel::create(path, PredictionOutput::Unknown), nullptr);
        // create() has no status to return, so the log is the only place where its caller learns
        // the reason.
        EXPECT_TRUE(log.has(*status.message, Log::Error, "ML.MachineLearningModel"));
        try
        {
            // The constructor cannot return a failure and throws it instead, with the same text.
            MachineLearningModel thrown(path, PredictionOutput::Unknown, false);
            ADD_FAILURE() << "no exception";
        }
        catch (const MLModelException& e)
        {
            EXPECT_EQ(e.what(), *status.message);
        }

        // A model whose set-up failed lacks what the set-up had not made: it predicts nothing, and says why.
        MachineLearningModel failed;
        // The object outlives its failed init(), unlike in the other three ways, so this is where
        // a half-made model could be used.
        EXPECT_EQ(failed.init(path, PredictionOutput::Unknown, false).code, 1);
        expectNotSetUp(failed);
    }
    // A model on which init() was never called behaves like one whose init() failed.
    MachineLearningModel empty;
    expectNotSetUp(empty);
    // Without a configuration there is no output to split or to make containers for.
    EXPECT_FALSE(empty.mustSplitImage());
    EXPECT_TRUE(empty.setupOutputItemContainers().empty());
    {
        // Nor is there an engine to make without a configuration.
        LogCapture log;
        // Called directly, createEngine() also refuses with the log entry the other calls use.
        EXPECT_FALSE(empty.createEngine());
        EXPECT_EQ(log.count("The model is not set up.", Log::Error), 1u);
    }
}

TEST_F(Model, UnknownEngineImmediateOrDelayed)
{
    const std::string path = write(config("nosuch", "", ""));
    LogCapture log;
    MachineLearningModel immediate;
    // The list is built from what is registered at the moment, so the expected message stays right
    // when test engines are added or renamed.
    const std::string registered = fmt::format("{}", fmt::join(Engine::availableEngines(EngineLanguage::Any), ", "));
    // The status carries the full reason, including the registered names.
    EXPECT_EQ(immediate.init(path, PredictionOutput::Unknown, false),
              Status(1,
                     "Could not create engine 'nosuch': nosuch is not a registered engine - registered engines are: [" +
                         registered + "]."));
    // Two entries are written: the engine code logs the full reason and the model adds a short one
    // under its own category.
    EXPECT_TRUE(log.has("nosuch is not a registered engine - registered engines are: [", Log::Error, "ML.Engine"));
    EXPECT_TRUE(log.has("Could not create engine 'nosuch'.", Log::Error, "ML.MachineLearningModel"));

    MachineLearningModel delayed;
    // With a delayed engine init() does not create anything, but it already checks that the name
    // is registered. The failure comes just as early, with a different message.
    EXPECT_EQ(delayed.init(path, PredictionOutput::Unknown, true),
              Status(1, std::string("Engine 'nosuch' is not a registered type.\nPlease check that your C++ plugins "
                                    "are properly loaded or Python packages are installed in your current "
                                    "environment.")));
}

TEST_F(Model, DelayedEngineIsCreatedAtTheFirstRunAndRetried)
{
    MachineLearningModel model;
    ASSERT_EQ(model.init(write(config("identity", "", "")), PredictionOutput::Unknown, true), Status());
    // Set-up has succeeded and there is still no engine, so callers of engine() have to expect
    // null until the first run.
    EXPECT_EQ(model.engine(), nullptr);

    DataItem item;
    item.set("Input", test::floatImages(2, 2, 1));
    // Removed after init() has accepted the name, which is the way to make the creation fail at
    // the first run.
    getCppEngineFactory()->unregisterType("identity");
    LogCapture log;
    EXPECT_TRUE(model.runEngine(item).empty());
    EXPECT_TRUE(log.has("Could not create engine 'identity'.", Log::Error, "ML.MachineLearningModel"));
    EXPECT_TRUE(log.has("Model cannot be run due to engine not being initialized", Log::Error));

    test::RegisteredTestEngines again; // registers identity once more (the others are kept)
    // The failed attempt is not remembered: the next run tries again, and the same model works
    // once the type is back.
    const DataItem prediction = model.runEngine(item);
    EXPECT_TRUE(prediction.contains("Prediction"));
    EXPECT_NE(model.engine(), nullptr);
}

TEST_F(Model, EngineFailuresAreLogged)
{
    struct Case
    {
        std::string extra, message;
    };
    // The first case expects the text of the exception after the general message. With "Throw:
    // other" only the general message is asked for.
    for (const Case& c : std::vector<Case>{{"", "Prediction failed: Failing engine always fails"},
                                           {"    Throw: other\n", "Prediction failed"}})
    {
        auto model = MachineLearningModel::create(write(config("failing", "", "", c.extra)), PredictionOutput::Unknown);
        ASSERT_TRUE(model);
        LogCapture log;
        DataItem item;
        item.set("Input", test::floatImages(2, 2, 1));
        // The engine's exception does not leave runEngine(); the caller sees an empty item and has
        // to look in the log for the reason.
        EXPECT_TRUE(model->runEngine(item).empty());
        // Exactly one entry, so the failure is not reported a second time with less detail.
        EXPECT_EQ(log.count("Prediction failed", Log::Error, "ML.MachineLearningModel"), 1u);
        EXPECT_TRUE(log.has(c.message, Log::Error, "ML.MachineLearningModel"));
    }
}

TEST_F(Model, AVerboseModelLogsNothingOfItsEngineCalls)
{
    // Verbose, a model logs the times of its steps; a call of its engine, of a verbose Engine block or model, logs
    // nothing.
    for (const auto& [top, engine] : std::vector<std::pair<std::string, std::string>>{
             {"Verbose: true\n", ""}, {"", "    Verbose: true\n"}, {"Verbose: true\n", "    Verbose: true\n"}})
    {
        SCOPED_TRACE(top + engine);
        // The first text goes in front of the whole file and sets the model's Verbose; the second
        // goes into the Engine block and sets the engine's.
        auto model = MachineLearningModel::create(write(top + config("identity", "", "", engine)),
                                                  PredictionOutput::Unknown);
        ASSERT_TRUE(model);
        // Begins after the model is made, so entries from the set-up do not count.
        LogCapture log;
        DataItem item;
        item.set("Input", test::floatImages(3, 2, 1, 2));
        EXPECT_FALSE(model->runEngine(item).empty());
        // Reports every entry with its category and text, so a failure names the code that logged.
        for (const Log::Entry& entry : log.sink.entries())
            ADD_FAILURE() << "[" << entry.category << "] " << entry.text;
    }
}

TEST_F(Model, AffineEngineRunsThroughTheModel)
{
    auto model = MachineLearningModel::create(write(config("affine", "", "", "    a: 2\n    b: 0.5\n")),
                                              PredictionOutput::Unknown);
    ASSERT_TRUE(model);
    DataItem item;
    // The last argument fills the image with 1.5. The engine computes a * x + b, so each voxel
    // becomes 2 * 1.5 + 0.5 = 3.5.
    item.set("Input", test::floatImages(3, 2, 1, 1, 1.5f));
    const DataItem prediction = model->runEngine(item);
    // The cast gives null both for a missing field and for an element that holds no images, so one
    // check covers the two.
    const auto* element = dynamic_cast<const SISBasedElement*>(prediction.get("Prediction"));
    ASSERT_NE(element, nullptr);
    const auto* data = static_cast<const float*>(element->sis()->get(0)->mem()->data());
    EXPECT_FLOAT_EQ(data[0], 3.5f);
    // The image has 3 * 2 * 1 = 6 voxels, so index 5 is the last one: the engine went through the
    // whole image.
    EXPECT_FLOAT_EQ(data[5], 3.5f);
    // The input is left alone.
    EXPECT_FLOAT_EQ(static_cast<const float*>(
                        dynamic_cast<const SISBasedElement*>(item.get("Input"))->sis()->get(0)->mem()->data())[0],
                    1.5f);
}

TEST_F(Model, SecondInitStartsFromAnEmptyModel)
{
    MachineLearningModel model;
    // This configuration fills everything that depends on patches: the split, the recombination
    // and both patch sequences.
    ASSERT_EQ(model.init(write(config("identity", kSplit + "    - Sigmoid: {}\n", "    - Sigmoid: {}\n" + kRecombine)),
                         PredictionOutput::Unknown, false),
              Status());
    ASSERT_NE(model.splitOperation(), nullptr);
    // The second one has none of these, so a part left over from the first would show up in the
    // checks below. Left-over parts would make the model cut images that the new configuration
    // wants whole.
    ASSERT_EQ(model.init(write(config("recording", "    - MakeFloat: {}\n", "")), PredictionOutput::Unknown, false),
              Status());
    EXPECT_EQ(model.splitOperation(), nullptr);
    EXPECT_EQ(model.recombineOperation(), nullptr);
    EXPECT_EQ(model.patchPreprocessingSequence(), nullptr);
    EXPECT_EQ(model.patchPostprocessingSequence(), nullptr);
    EXPECT_EQ(model.engine()->name(), "recording");
}

TEST_F(Model, OutputContainers)
{
    // Output types and field names are matched by position: Image with Prediction, Vector with
    // Score, Keypoints with Points, BoundingBoxes with Boxes and Tensor with Raw.
    auto model = MachineLearningModel::create(
        write("Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image, Vector, Keypoints, BoundingBoxes, Tensor]\n"
              "Engine:\n    Name: identity\n    ModelFile: net.bin\n"
              "    OutputFields: [Prediction, Score, Points, Boxes, Raw]\n    OutputFieldsToIgnore: [Score]\n"),
        PredictionOutput::Unknown);
    ASSERT_TRUE(model);
    const DataItem output = model->setupOutputItemContainers();
    // An ignored field gets no container but keeps its place in the matching. If it were removed
    // first, Points would become a vector.
    EXPECT_FALSE(output.contains("Score"));
    ASSERT_TRUE(output.contains("Prediction"));
    EXPECT_EQ(output.get("Prediction")->type(), ElementType::Image);
    const auto* image = dynamic_cast<const SISBasedElement*>(output.get("Prediction"));
    ASSERT_TRUE(image && image->sis());
    // The containers are ready to be filled: the image set exists but holds no frames and no
    // components.
    EXPECT_EQ(image->sis()->size(), 0);
    EXPECT_TRUE(image->sis()->components().empty());
    EXPECT_EQ(output.get("Points")->type(), ElementType::Keypoint);
    EXPECT_EQ(output.get("Boxes")->type(), ElementType::BoundingBox);
    EXPECT_EQ(output.get("Raw")->type(), ElementType::Tensor);
    // Five fields less the ignored one.
    EXPECT_EQ(output.elements().size(), 4u);
}

TEST(SingleFrame, CopiesFrameAndModelComponents)
{
    auto images = test::floatImages(2, 2, 1, 3);
    images->properties().setParam("tag", "kept");
    // Four components are added, of which three are expected in the single frame. The image
    // descriptors are left behind.
    images->components().add(std::make_unique<ReferenceImageDataComponent>(images.get()));
    images->components().add(std::make_unique<PatchesFromImageDataComponent>());
    images->components().add(std::make_unique<InversionComponent>());
    images->components().add(std::make_unique<ImageDescriptorDataComponent>(images.get()));

    // One entry for each of the three frames. The x coordinate is the frame number and the two
    // inner lists differ in length, so a wrong frame or a mixed-up list would be noticed.
    KeypointSet::Table table(3);
    for (int f = 0; f < 3; ++f)
        table[static_cast<size_t>(f)] = {{Eigen::Vector3d(f, 0, 0)},
                                         {Eigen::Vector3d(f, 1, 0), Eigen::Vector3d(f, 2, 0)}};

    DataItem item;
    item.setName("sample");
    item.set("Input", images);
    item.set("Points", KeypointSet(table));

    // Asks for the second of three frames; the index starts at 0.
    const DataItem frame = ML::detail::getSingleFrameInCustomContainer(item, 1);
    EXPECT_EQ(frame.name(), "sample");
    const auto* input = dynamic_cast<const SISBasedElement*>(frame.get("Input"));
    ASSERT_TRUE(input && input->sis());
    ASSERT_EQ(input->sis()->size(), 1);
    // Frame 1 of the test images begins with 2, so the value tells which frame was taken.
    EXPECT_FLOAT_EQ(static_cast<const float*>(input->sis()->get(0)->mem()->data())[0], 2.0f);
    EXPECT_EQ(input->sis()->properties().paramOr<std::string>("tag", ""), "kept");
    const auto& components = input->sis()->components();
    EXPECT_NE(components.get<ReferenceImageDataComponent>(), nullptr);
    // The copied component still refers to the original images and not to the new set with one
    // frame.
    EXPECT_EQ(components.get<ReferenceImageDataComponent>()->image(), images.get());
    EXPECT_NE(components.get<PatchesFromImageDataComponent>(), nullptr);
    EXPECT_NE(components.get<InversionComponent>(), nullptr);
    EXPECT_EQ(components.get<ImageDescriptorDataComponent>(), nullptr);

    const auto* points = dynamic_cast<const KeypointsElement*>(frame.get("Points"));
    ASSERT_TRUE(points && points->keypoints());
    // Keypoints are cut to the same frame as the images, so that the two still belong together.
    ASSERT_EQ(points->keypoints()->size(), 1);
    EXPECT_EQ(points->keypoints()->frames()[0], table[1]);

    // Valid indices are 0 to 2. One past the end and a negative one both give an empty item, and
    // neither throws.
    for (int index : {3, -1})
        EXPECT_TRUE(ML::detail::getSingleFrameInCustomContainer(item, index).empty()) << index;

    // A copy by default; the item's own frame when shared, so that no voxels are copied.
    EXPECT_NE(input->sis()->get(0), images->get(1));
    // The third argument asks for sharing instead of copying.
    const DataItem shared = ML::detail::getSingleFrameInCustomContainer(item, 1, true);
    const auto* sharedInput = dynamic_cast<const SISBasedElement*>(shared.get("Input"));
    ASSERT_TRUE(sharedInput && sharedInput->sis());
    ASSERT_EQ(sharedInput->sis()->size(), 1);
    // The same object and not merely equal content, so a change made through the shared frame also
    // changes the source item.
    EXPECT_EQ(sharedInput->sis()->get(0), images->get(1));
}

TEST(SingleFrame, SingleVoxelBecomesVector)
{
    // An image element whose set gained a single-voxel frame after it was made: that frame alone is a vector.
    auto images = test::floatImages(2, 2, 1);
    DataItem item;
    // The element is made explicitly while the set holds one 2 x 2 image, so it is an image
    // element and stays one when the set grows.
    item.set("Input", std::make_shared<ImageElement>(images));
    // The temporary set ends with this statement, so its memory is cloned before it is added.
    images->add(test::floatImages(1, 1, 1)->get(0)->mem()->clone());
    const DataItem single = ML::detail::getSingleFrameInCustomContainer(item, 1);
    ASSERT_TRUE(single.contains("Input"));
    // The type follows from the frame taken out, which has 1 * 1 * 1 voxels, and not from the type
    // of the element it came from.
    EXPECT_EQ(single.get("Input")->type(), ElementType::Vector);
    // Frame 0 of the same element has four voxels and remains an image, so two frames of one
    // element can give different types.
    EXPECT_EQ(ML::detail::getSingleFrameInCustomContainer(item, 0).get("Input")->type(), ElementType::Image);
}
