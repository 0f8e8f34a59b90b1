/*
 * Checks HyperSpaceAlgorithm from its parameters to its output: it resamples one input volume to
 * the chosen spacing, hands image and spacing to a model, and keeps the image the model answers.
 * EchoSpacingEngine records what it received in static storage, which lets the tests see the
 * model's input and tell whether the model ran at all. That storage outlives a run, so tests that
 * expect no model run clear it first. Results are judged by grid size, status and log: status 0 is
 * success, 3 an unsuitable input, 1 a failure later in the run.
 */
#include <RavelithML/modelalgorithms/HyperSpaceAlgorithm.h>

#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "RegionTestEngines.h"
#include "ml/model/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <support/MemoryHeadroom.h>
#include <support/TestEngines.h>

#include <tuple>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::LogCapture;
using RegionTesting::EchoSpacingEngine;

namespace {

/// A float volume of n^3 voxels of spacing 1.
std::shared_ptr<SharedImage> hyperVolume(int n)
{
    // All voxels are zero, because the tests compare grids and not image content.
    auto image = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, n, n, n, 1));
    return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
}

// Looks at the first image only, so the set must not be empty.
Eigen::Vector3i hyperDims(const SharedImageSet& set)
{
    return set.get(0)->descriptor().dimensions();
}

class HyperSpace : public ::testing::Test
{
protected:
    // `outputs` and `kinds` are parallel lists: "[a, b]" needs two kinds, in the same order.
    std::string model(const std::string& name, const std::string& engine, const std::string& outputs = "[out]",
                      const std::string& kinds = "[Image]")
    {
        return files.write(name, "Version: 8\nType: NeuralNetwork\nPredictionOutput: " + kinds +
                                     "\nEngine:\n    Name: " + engine +
                                     "\n    ModelFile: net.bin\n    InputFields: [image, spacing]\n    OutputFields: " +
                                     outputs + "\n");
    }

    ML::test::RegisteredTestEngines engines;
    RegionTesting::RegisteredRegionEngines regionEngines;
    ML::test::Files files;
    // Twelve voxels of spacing 1 give an extent of 12 along each axis, so the resampled grid has
    // 12 / spacing voxels. Tests may add images to this set, and an algorithm holding its address
    // sees them.
    SharedImageSet input{hyperVolume(12)};
};

} // namespace

TEST(HyperSpaceParameters, KeysDefaultsAndSliderHints)
{
    // The parameters can be read without an input; only compute needs one.
    HyperSpaceAlgorithm algorithm(nullptr);
    std::vector<std::string> names;
    for (const ParameterBase* p : algorithm.parameters())
        names.push_back(p->name());
    // The comparison covers the order as well as the names.
    EXPECT_EQ(names, (std::vector<std::string>{"spacingX", "spacingY", "spacingZ", "resampleToOriginal", "modelPath"}));
    const std::map<std::string, std::string> slider{
        {"withSlider", "true"}, {"min", "1.0"}, {"max", "5.0"}, {"step", "0.1"}, {"decimals", "2"}};
    // These limits are hints for the user interface and do not restrict the value:
    // TheModelReceivesTheResampledImageAndTheSpacing sets 6.0 and 0.5, and both reach the model.
    for (const Parameter<double>* p : {&algorithm.p_spacingX, &algorithm.p_spacingY, &algorithm.p_spacingZ})
    {
        EXPECT_EQ(p->value(), 1.5);
        EXPECT_EQ(p->attributes(), slider);
    }
    EXPECT_FALSE(algorithm.p_resampleToOriginal.value());
    EXPECT_EQ(algorithm.p_modelPath.type(), 10);
}

TEST_F(HyperSpace, TheModelReceivesTheResampledImageAndTheSpacing)
{
    HyperSpaceAlgorithm algorithm(&input);
    algorithm.p_modelPath.setValue(model("echo.yaml", "echo_spacing"));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    ASSERT_NE(EchoSpacingEngine::lastImage(), nullptr);
    // With the default spacing of 1.5 each axis has 12 / 1.5 = 8 voxels.
    EXPECT_EQ(hyperDims(*EchoSpacingEngine::lastImage()), Eigen::Vector3i(8, 8, 8));
    EXPECT_TRUE(
        EchoSpacingEngine::lastImage()->get(0)->descriptor().spacing().isApprox(Eigen::Vector3d::Constant(1.5)));
    EXPECT_TRUE(EchoSpacingEngine::lastSpacingIsVector());

    // Unclamped values, each narrowed to float, in the channels x, y, z.
    algorithm.p_spacingX.setValue(1.2);
    algorithm.p_spacingY.setValue(6.0);
    algorithm.p_spacingZ.setValue(0.5);
    // The same object runs again, so changed parameters must take effect without a new algorithm
    // or model.
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    const auto& spacing = EchoSpacingEngine::lastSpacing();
    ASSERT_NE(spacing, nullptr);
    // The spacing travels as an image of a single voxel, with one channel for each axis.
    EXPECT_EQ(hyperDims(*spacing), Eigen::Vector3i(1, 1, 1));
    const auto* values = TypedImage<float>::cast(spacing->mem(0));
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->channels(), 3);
    // The float literal matters: the double 1.2 and 1.2f differ, so this holds only for a value
    // narrowed to float.
    EXPECT_EQ(values->value(0), 1.2f);
    EXPECT_EQ(values->value(1), 6.0f);
    EXPECT_EQ(values->value(2), 0.5f);
    // Per axis this is 12 / 1.2 = 10, 12 / 6 = 2 and 12 / 0.5 = 24; three different sizes would
    // expose swapped axes.
    EXPECT_EQ(hyperDims(*EchoSpacingEngine::lastImage()), Eigen::Vector3i(10, 2, 24));

    // The output lies on the model's grid, or on the input's with resampleToOriginal.
    EXPECT_EQ(hyperDims(*algorithm.outputImage()), Eigen::Vector3i(10, 2, 24));
    // The model still works on the grid of 10, 2 and 24 voxels; its answer is then brought back to
    // the 12 voxels per axis of the input.
    algorithm.p_resampleToOriginal.setValue(true);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(hyperDims(*algorithm.outputImage()), Eigen::Vector3i(12, 12, 12));
}

TEST_F(HyperSpace, TheAnswerMustHoldOneImage)
{
    struct Case
    {
        std::string engine, outputs, kinds;
        int status;
    };
    // Two images are ambiguous and fail. A vector beside a single image is accepted, even though
    // the image is the second field.
    const std::vector<Case> cases = {
        {"two_images", "[a, b]", "[Image, Image]", 1},
        {"image_and_vector", "[a, b]", "[Vector, Image]", 0},
    };
    for (const Case& c : cases)
    {
        HyperSpaceAlgorithm algorithm(&input);
        algorithm.p_modelPath.setValue(model(c.engine + ".yaml", c.engine, c.outputs, c.kinds));
        LogCapture log;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), c.status) << c.engine;
        // The message must appear exactly when the run fails, so the accepted case also proves its
        // absence.
        EXPECT_EQ(log.has("Output did not contain an image", Log::Error, ""), c.status != 0) << c.engine;
    }
}

TEST_F(HyperSpace, SpacingsThatGiveNoGridEndTheRun)
{
    HyperSpaceAlgorithm algorithm(&input);
    algorithm.p_modelPath.setValue(model("echo.yaml", "echo_spacing"));
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    // The default spacing gives 8 voxels per axis; each refused run below must leave this output
    // in place.
    const auto earlier = hyperDims(*algorithm.outputImage());

    struct Case
    {
        Eigen::Vector3d spacing;
        // True where the check for positive spacing stops the run and logs its message. The value
        // 1e-9 is positive, passes that check and fails only in the resampling, with the same
        // status.
        bool refusedHere;
    };
    // 1e-9 asks for a grid of 10^10 voxels along x, which the resampling refuses.
    const std::vector<Case> cases = {
        {{1e-9, 1.5, 1.5}, false},
        {{-1.0, 1.5, 1.5}, true},
        {{1.5, 1.5, -1.0}, true},
        {{1.5, 0.0, 1.5}, true},
    };
    for (const Case& c : cases)
    {
        algorithm.p_spacingX.setValue(c.spacing.x());
        algorithm.p_spacingY.setValue(c.spacing.y());
        algorithm.p_spacingZ.setValue(c.spacing.z());
        // The successful run above left its image here. Without the reset, the check that the
        // model did not run would fail on that old image.
        EchoSpacingEngine::lastImage() = nullptr;
        LogCapture log;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1) << c.spacing.transpose();
        EXPECT_EQ(log.has("Spacing must be positive.", Log::Error, ""), c.refusedHere) << c.spacing.transpose();
        EXPECT_FALSE(EchoSpacingEngine::lastImage()) << "the model ran for " << c.spacing.transpose();
        EXPECT_EQ(hyperDims(*algorithm.outputImage()), earlier);
    }

    // 0.001 along every axis asks for 12000^3 voxels, a grid that the resampling makes but finds no memory for.
    for (Parameter<double>* spacing : {&algorithm.p_spacingX, &algorithm.p_spacingY, &algorithm.p_spacingZ})
        spacing->setValue(0.001);
    // 12 / 0.001 gives 12000 voxels per axis, and 12000^3 floats of 4 bytes are about 6.9 * 10^12
    // bytes, the 6.3 TiB of the message. The lambda sums up status, message, skipped model and
    // kept output in one result, and clears the recorded image itself at its start.
    TestSupport::expectWithMemoryHeadroom(std::size_t(1) << 30, [&] {
        EchoSpacingEngine::lastImage() = nullptr;
        LogCapture log;
        algorithm.compute();
        return algorithm.status() == 1 &&
               log.has("Resampling the input failed: no memory for an image of 12000×12000×12000 float voxels (1 "
                       "channel, 6.3 TiB)",
                       Log::Error, "") &&
               !EchoSpacingEngine::lastImage() && hyperDims(*algorithm.outputImage()) == earlier;
    });
}

TEST_F(HyperSpace, InputOfOneImageOnly)
{
    SharedImageSet two(hyperVolume(4));
    two.add(hyperVolume(4));
    SharedImageSet none;
    // An empty set is refused like one of two images, with the same status and the same message.
    for (SharedImageSet* set : {&two, &none})
    {
        HyperSpaceAlgorithm algorithm(set);
        algorithm.p_modelPath.setValue(model("echo.yaml", "echo_spacing"));
        LogCapture log;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 3);
        EXPECT_TRUE(log.has("Input image has more than one frame.", Log::Error, ""));
        // A valid path was set, yet no model is loaded: the input is checked first, so a bad input
        // does not cost a load.
        EXPECT_EQ(algorithm.model(), nullptr);
    }
    HyperSpaceAlgorithm withoutInput(nullptr);
    // Neither input nor model path is set; the status for the input wins, again because that check
    // comes first.
    withoutInput.compute();
    EXPECT_EQ(withoutInput.status(), 3);
}

TEST_F(HyperSpace, OutputCopiesTheModelStaysAndFailuresKeepTheOutput)
{
    HyperSpaceAlgorithm algorithm(&input);
    // A failed load leaves no model behind, so the next run with a good path tries again and
    // succeeds.
    algorithm.p_modelPath.setValue(files.path("missing.yaml"));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_EQ(algorithm.model(), nullptr);

    algorithm.p_modelPath.setValue(model("echo.yaml", "echo_spacing"));
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    // The address is kept to show later that the same model object is still in use.
    const MachineLearningModel* first = algorithm.model();
    ASSERT_NE(first, nullptr);

    // A later path is not loaded: the failing model never runs.
    algorithm.p_modelPath.setValue(model("failing.yaml", "failing"));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    // Once a model is loaded, changing p_modelPath has no effect on this object; another model
    // needs a new algorithm.
    EXPECT_EQ(algorithm.model(), first);

    auto copy = algorithm.outputImage();
    auto another = algorithm.outputImage();
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(another, nullptr);
    // Each call makes an image of its own, so a caller can change one without affecting the other
    // or the stored output.
    EXPECT_NE(copy->get(0), another->get(0));
    // Unlike outputImage, this hands over the stored output itself. Afterwards outputImage gives
    // null and logs an error, while another takeOutput gives an empty list without failing.
    OwningDataList output = algorithm.takeOutput();
    EXPECT_EQ(output.size(), 1u);
    LogCapture log;
    EXPECT_EQ(algorithm.outputImage(), nullptr);
    EXPECT_TRUE(log.has("Cannot retrieve output image: algorithm has not been computed succesfully.", Log::Error, ""));
    EXPECT_TRUE(algorithm.takeOutput().empty());

    // A failed run keeps the earlier output.
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    // The algorithm holds the address of `input`, so the added volume turns the next run into the
    // refused case of two images.
    input.add(hyperVolume(12));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 3);
    // The one element is the output of the successful run before, which the refused run did not
    // clear.
    EXPECT_EQ(algorithm.takeOutput().size(), 1u);
}

TEST(HyperSpaceCompatibility, OneVolumeSetAlone)
{
    SharedImageSet volume(hyperVolume(4));
    SharedImageSet other(hyperVolume(4));
    // A single slice is not a volume, so this set is refused even when it is alone.
    SharedImageSet flat(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 4, 4, 1, 1)));
    PointCloud cloud;
    // With a null second argument the call only answers whether the data fits and creates nothing.
    EXPECT_FALSE(HyperSpaceAlgorithm::createCompatible(DataList{&volume, &cloud}, nullptr));
    EXPECT_FALSE(HyperSpaceAlgorithm::createCompatible(DataList{&volume, &other}, nullptr));
    EXPECT_FALSE(HyperSpaceAlgorithm::createCompatible(DataList{&flat}, nullptr));
    EXPECT_TRUE(HyperSpaceAlgorithm::createCompatible(DataList{&volume}, nullptr));
    Algorithm* created = nullptr;
    ASSERT_TRUE(HyperSpaceAlgorithm::createCompatible(DataList{&volume}, &created));
    // The caller owns the created algorithm, and the smart pointer frees it even if the check
    // below fails.
    std::unique_ptr<Algorithm> owned(created);
    EXPECT_NE(dynamic_cast<HyperSpaceAlgorithm*>(owned.get()), nullptr);
}
