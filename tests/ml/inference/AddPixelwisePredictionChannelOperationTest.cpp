/*
 * Feeds small synthetic images through the operation that appends a model's prediction as extra
 * channels, and checks the returned set. Each model comes from a short YAML file written per test,
 * whose engine name picks the behaviour under test. The input channels are expected first and the
 * predicted ones behind them, resampled to the input grid. Error texts, reuse of the loaded model
 * and construction by type are covered as well.
 */
#include <RavelithML/inference/AddPixelwisePredictionChannelOperation.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/registration/Families.h>

#include "ml/model/ModelTestUtils.h"
#include "ml/operations/PointwiseTesting.h"

#include <support/TestEngines.h>

using namespace PointwiseTesting;

namespace {

// Returns the path of the written file, ready to be passed as the configuration path. The file
// net.bin is only named in the text; nothing here writes it.
std::string modelFile(const ML::test::Files& files, const std::string& name, const std::string& engine)
{
    return files.write(name, "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n    Name: " +
                                 engine + "\n    ModelFile: net.bin\n");
}

/// Channel 0 holds 4 everywhere, channel 1 the column index (6 x 4 pixels, spacing 1.5).
std::shared_ptr<SharedImageSet> input()
{
    auto img = makeImage<float>(6, 4, 1, 2, [](int x, int, int, int c) { return c == 0 ? 4 : x; });
    img->setSpacing(Eigen::Vector3d(1.5, 1.5, 1));
    return std::make_shared<SharedImageSet>(img);
}

class AddPixelwisePredictionChannel : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerOperationFamily(); }
    ML::test::RegisteredTestEngines engines;
    ML::test::Files files;
};

} // namespace

TEST_F(AddPixelwisePredictionChannel, HalfResolutionComesBackOnTheInputGrid)
{
    AddPixelwisePredictionChannelOperation op(modelFile(files, "half.yaml", "half_resolution"));
    auto set = input();
    auto out = op.processImages(set);
    ASSERT_TRUE(out);
    // The result must be a new set: the last check of this test relies on the input still having
    // its two channels.
    ASSERT_NE(out, set);
    ASSERT_EQ(out->size(), 1);
    const ImageDescriptor& d = out->get(0)->descriptor();
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(6, 4, 1));
    EXPECT_EQ(d.spacing(), Eigen::Vector3d(1.5, 1.5, 1));
    // Two input channels plus two predicted ones; the prediction of input channel 0 therefore sits
    // at index 2.
    ASSERT_EQ(d.channels(), 4);
    for (int x = 0; x < 6; ++x)
    {
        // Input channels are compared exactly because they are carried over, while the resampled
        // one needs a tolerance for rounding.
        EXPECT_EQ(at<float>(*out->get(0), x, 1, 0, 0), 4);
        EXPECT_EQ(at<float>(*out->get(0), x, 1, 0, 1), x);
        // The prediction's constant channel stays constant after resampling.
        EXPECT_NEAR(at<float>(*out->get(0), x, 1, 0, 2), 4, 1e-5);
    }
    EXPECT_EQ(set->get(0)->descriptor().channels(), 2);
}

TEST_F(AddPixelwisePredictionChannel, LabelMapsAreResampledNearest)
{
    // The first channel is positive from column 3 on: the label map holds 0 and 1 only, also after resampling.
    auto img = makeImage<float>(6, 4, 1, 1, [](int x, int, int, int) { return x - 2.5; });
    auto set = std::make_shared<SharedImageSet>(img);
    // The input is -0.5 at column 2 and 0.5 at column 3, so interpolating between the labels would
    // leave fractions near that edge.
    AddPixelwisePredictionChannelOperation op(modelFile(files, "labels.yaml", "labelmap"));
    auto out = op.processImages(set);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->get(0)->descriptor().channels(), 2);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(at<float>(*out->get(0), x, 2, 0, 1), x >= 3 ? 1 : 0) << x;
}

TEST_F(AddPixelwisePredictionChannel, ModelFailures)
{
    AddPixelwisePredictionChannelOperation missing(files.path("none.yaml"));
    // The second run shows that a failed creation is reported again rather than remembered as
    // done.
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(errorOf([&] { missing.processImages(input()); }),
                  "[ML.AddPixelwisePredictionAsChannelOperation] Could not create the model");

    // This model file exists and loads, so the error comes from the prediction step and carries
    // the other message.
    AddPixelwisePredictionChannelOperation failing(modelFile(files, "failing.yaml", "failing"));
    EXPECT_EQ(errorOf([&] { failing.processImages(input()); }),
              "[ML.AddPixelwisePredictionAsChannelOperation] Error during prediction");

    // The model is created once: a later path does not replace it.
    AddPixelwisePredictionChannelOperation op(modelFile(files, "half.yaml", "half_resolution"));
    op.processImages(input());
    // No file exists at this path, so an attempt to reload would throw instead of giving 2 + 2
    // channels.
    op.p_configPath = files.path("none.yaml");
    EXPECT_EQ(op.processImages(input())->get(0)->descriptor().channels(), 4);

    // An empty set comes back as the same pointer, not as a new empty set.
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op.processImages(empty), empty);
}

TEST_F(AddPixelwisePredictionChannel, BuiltByName)
{
    // Without properties the operation is built with an empty path; with properties that lack the
    // path, building fails and gives null.
    auto op = makeUniqueOperation<AddPixelwisePredictionChannelOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_configPath.value(), "");
    EXPECT_FALSE(makeUniqueOperation<AddPixelwisePredictionChannelOperation>(Properties()));
}
