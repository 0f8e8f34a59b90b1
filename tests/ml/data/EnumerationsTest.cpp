#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/ParameterReaders.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>

#include <gtest/gtest.h>

#include <climits>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

template <typename E>
E as(int value)
{
    return static_cast<E>(value);
}

template <typename F>
std::string messageOf(F&& f)
{
    try
    {
        f();
    }
    catch (const ParamException& e)
    {
        return std::string("Param:") + e.what();
    }
    catch (const std::runtime_error& e)
    {
        return std::string("Runtime:") + e.what();
    }
    return "no exception";
}

} // namespace

TEST(Enumerations, ValueTexts)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {deviceToString(as<ComputingDevice>(0)), "ForceCPU"},
        {deviceToString(as<ComputingDevice>(1)), "GPUIfGlImage"},
        {deviceToString(as<ComputingDevice>(2)), "GPUIfOpenGl"},
        {deviceToString(as<ComputingDevice>(3)), "ForceGPU"},
        {deviceToString(as<ComputingDevice>(7)), ""},
        {modelTypeToString(as<ModelType>(0)), "RandomForest"},
        {modelTypeToString(as<ModelType>(1)), "NeuralNetwork"},
        {modelTypeToString(as<ModelType>(5)), "unknown"},
        {predictionOutputToString(as<PredictionOutput>(-1)), "Unknown"},
        {predictionOutputToString(as<PredictionOutput>(0)), "Vector"},
        {predictionOutputToString(as<PredictionOutput>(1)), "Image"},
        {predictionOutputToString(as<PredictionOutput>(2)), "Keypoints"},
        {predictionOutputToString(as<PredictionOutput>(3)), "BoundingBoxes"},
        {predictionOutputToString(as<PredictionOutput>(4)), "Tensor"},
        {predictionOutputToString(as<PredictionOutput>(9)), "Unknown"},
        {elementTypeToString(as<ElementType>(0)), "Image"},
        {elementTypeToString(as<ElementType>(1)), "BoundingBox"},
        {elementTypeToString(as<ElementType>(2)), "Keypoint"},
        {elementTypeToString(as<ElementType>(3)), "Vector"},
        {elementTypeToString(as<ElementType>(4)), "Tensor"},
        {elementTypeToString(as<ElementType>(5)), "Any"},
        {elementTypeToString(as<ElementType>(6)), "Unknown"},
        {predictionTypeToString(as<PredictionType>(-1)), "Unknown"},
        {predictionTypeToString(as<PredictionType>(0)), "Classification"},
        {predictionTypeToString(as<PredictionType>(1)), "Regression"},
        {predictionTypeToString(as<PredictionType>(2)), "ObjectDetection"},
        {predictionTypeToString(as<PredictionType>(3)), "Unknown"},
        {interleaveModeToString(as<InterleaveMode>(0)), "Alternate"},
        {interleaveModeToString(as<InterleaveMode>(1)), "Proportional"},
        {interleaveModeToString(as<InterleaveMode>(2)), "Unknown"},
        {interleaveModeToString(as<InterleaveMode>(8)), "Unknown"},
        {resetCriterionToString(as<ResetCriterion>(0)), "Fixed"},
        {resetCriterionToString(as<ResetCriterion>(1)), "Smallest"},
        {resetCriterionToString(as<ResetCriterion>(2)), "Largest"},
        {resetCriterionToString(as<ResetCriterion>(3)), "Unknown"},
        {dataItemCompressionModeToString(as<DataItemCompressionMode>(0)), "None"},
        {dataItemCompressionModeToString(as<DataItemCompressionMode>(1)), "All"},
        {dataItemCompressionModeToString(as<DataItemCompressionMode>(2)), "LabelsOnly"},
        {paramUnitToString(as<ParamUnit>(0)), "MM"},
        {paramUnitToString(as<ParamUnit>(1)), "Fraction"},
        {paramUnitToString(as<ParamUnit>(2)), "Voxel"},
        {paramUnitToString(as<ParamUnit>(5)), ""},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].text, cases[i].expected) << "case " << i;
}

TEST(Enumerations, AcceptedWords)
{
    struct Case
    {
        int value;
        int expected;
    };
    const std::vector<Case> cases = {
        {int(stringToDevice("force_cpu")), 0},
        {int(stringToDevice("ForceCPU")), 0},
        {int(stringToDevice("gpu_if_glimage")), 1},
        {int(stringToDevice("GPUIFGLIMAGE")), 1},
        {int(stringToDevice("GPU_IF_OPENGL")), 2},
        {int(stringToDevice("GPUIfOpenGl")), 2},
        {int(stringToDevice("gPuIfOpEnGl")), 2},
        {int(stringToDevice("force_gpu")), 3},
        {int(stringToDevice("forcegpu")), 3},
        {int(stringToDevice("2")), 2},
        {int(stringToDevice("7")), 7},
        {int(stringToDevice("  1")), 1},
        {int(stringToDevice("3 force_cpu")), 3},
        {int(stringToDevice("-1")), -1},
        {int(stringToModelType("RandomForest")), 0},
        {int(stringToModelType("neuralnetwork")), 1},
        {int(stringToPredictionOutput("Unknown")), -1},
        {int(stringToPredictionOutput("vector")), 0},
        {int(stringToPredictionOutput("IMAGE")), 1},
        {int(stringToPredictionOutput("Keypoints")), 2},
        {int(stringToPredictionOutput("BoundingBoxes")), 3},
        {int(stringToPredictionOutput("tensor")), 4},
        {int(stringToElementType("Image")), 0},
        {int(stringToElementType("boundingbox")), 1},
        {int(stringToElementType("Keypoint")), 2},
        {int(stringToElementType("Vector")), 3},
        {int(stringToElementType("Tensor")), 4},
        {int(stringToElementType("ANY")), 5},
        {int(stringToPredictionType("unknown")), -1},
        {int(stringToPredictionType("Classification")), 0},
        {int(stringToPredictionType("regression")), 1},
        {int(stringToPredictionType("ObjectDetection")), 2},
        {int(stringToInterleaveMode("Alternate")), 0},
        {int(stringToInterleaveMode("PROPORTIONAL")), 1},
        {int(stringToResetCriterion("fixed")), 0},
        {int(stringToResetCriterion("Smallest")), 1},
        {int(stringToResetCriterion("Largest")), 2},
        {int(stringToDataItemCompressionMode("FALSE")), 0},
        {int(stringToDataItemCompressionMode("none")), 0},
        {int(stringToDataItemCompressionMode("True")), 1},
        {int(stringToDataItemCompressionMode("all")), 1},
        {int(stringToDataItemCompressionMode("LabelsOnly")), 2},
        {int(stringToParamUnit("mm")), 0},
        {int(stringToParamUnit("Fraction")), 1},
        {int(stringToParamUnit("VOXEL")), 2},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].value, cases[i].expected) << "case " << i;
}

TEST(Enumerations, RejectedWordsRaise)
{
    const std::string devices = "', supported are ['gpu_if_opengl', 'gpu_if_glimage', 'force_gpu', 'force_cpu']";
    struct Case
    {
        std::function<void()> call;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {[] { stringToDevice("gpu_ifopengl"); }, "Param:Unknown computing device 'gpu_ifopengl" + devices},
        {[] { stringToDevice(" force_cpu"); }, "Param:Unknown computing device ' force_cpu" + devices},
        {[] { stringToDevice(""); }, "Param:Unknown computing device '" + devices},
        // a number beyond the int range names no device
        {[] { stringToDevice("99999999999"); }, "Param:Unknown computing device '99999999999" + devices},
        {[] { stringToDevice("-2147483649"); }, "Param:Unknown computing device '-2147483649" + devices},
        {[] { stringToModelType("Forest"); },
         "Param:Unknown model type 'Forest', supported are ['RandomForest', 'NeuralNetwork']"},
        {[] { stringToPredictionOutput("keypoint"); },
         "Param:Unknown prediction output 'keypoint', supported are ['Unknown', 'Vector', 'Image', 'Keypoints', "
         "'BoundingBoxes', 'Tensor']"},
        {[] { stringToElementType("keypoints"); },
         "Param:Unknown element type 'keypoints', supported are ['Vector', 'Image', 'Keypoint', 'BoundingBox', "
         "'Tensor', 'Any']"},
        {[] { stringToPredictionType("Segmentation"); },
         "Param:Unknown prediction type 'Segmentation', supported are ['Unknown', 'Classification', 'Regression', "
         "'ObjectDetection']"},
        {[] { stringToParamUnit("Millimeter"); },
         "Runtime:Unknown param unit 'Millimeter', supported are ['MM', 'Fraction', 'Voxel']"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(messageOf(cases[i].call), cases[i].expected) << "case " << i;
    EXPECT_EQ(int(stringToDevice("2147483647")), 2147483647);
    EXPECT_EQ(int(stringToDevice("-2147483648")), INT_MIN);
}

TEST(Enumerations, RejectedWordsWarnAndFallBack)
{
    Log::CaptureSink sink;
    EXPECT_EQ(stringToInterleaveMode("Round"), InterleaveMode::Unknown);
    EXPECT_EQ(stringToResetCriterion(""), ResetCriterion::Unknown);
    EXPECT_EQ(stringToDataItemCompressionMode("labels_only"), DataItemCompressionMode::None);
    EXPECT_EQ(dataItemCompressionModeToString(as<DataItemCompressionMode>(-4)), "None");

    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 4u);
    const std::vector<std::string> expected = {
        "Unknown interleave mode 'Round', supported are ['Alternate', 'Proportional']",
        "Unknown reset criterion mode '', supported are ['Fixed', 'Smallest', 'Largest']",
        "Unknown cache compression mode 'labels_only', supported are ['None', 'LabelsOnly', 'All']",
        "Unknown data item compression mode value '-4', defaulting to 'None'",
    };
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ(entries[i].text, expected[i]);
        EXPECT_EQ(entries[i].level, Log::Warning);
        EXPECT_EQ(entries[i].category, "");
    }
    sink.clear();
    EXPECT_EQ(dataItemCompressionModeToString(DataItemCompressionMode::None), "None");
    EXPECT_TRUE(sink.entries().empty());
}

TEST(Enumerations, PhaseTexts)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {0, ""},
        {1, "Training"},
        {2, "Validation"},
        {3, "Training Validation"},
        {4, "Inference"},
        {5, "Training Inference"},
        {6, "Validation Inference"},
        {7, "Always"},
        {8, ""},
        {15, "Always"},
    };
    for (const auto& [mask, text] : cases)
    {
        EXPECT_EQ(phaseToString(as<Phase>(mask)), text) << mask;
        if ((mask & 7) != 0)
        {
            EXPECT_EQ(int(stringToPhase(text)), mask & 7) << text;
        }
    }
}

TEST(Enumerations, PhaseWords)
{
    const std::vector<std::pair<std::string, int>> accepted = {
        {"Train", 1},     {"TRAINING", 1},   {"\"training validation\"", 3}, {"  test \n", 4}, {"always train", 7},
        {"Inference", 4}, {"Validation", 2},
    };
    for (const auto& [text, mask] : accepted)
        EXPECT_EQ(int(stringToPhase(text)), mask) << text;

    const std::string supported = "', supported are ['training', 'validation', 'inference', 'always']";
    const std::vector<std::pair<std::string, std::string>> rejected = {
        {"train,validation", "Param:Unknown phase 'train,validation" + supported},
        {"training Nonsense", "Param:Unknown phase 'nonsense" + supported},
        {"", "Param:No phase found in ''"},
        {"   ", "Param:No phase found in '   '"},
    };
    for (const auto& [text, message] : rejected)
        EXPECT_EQ(messageOf([&word = text] { stringToPhase(word); }), message) << text;

    EXPECT_EQ(messageOf([] { ML::detail::singleStringToPhase("Later"); }), "Param:Unknown phase 'Later" + supported);
    EXPECT_EQ(int(ML::detail::multiStringToPhase({})), 0);
    EXPECT_EQ(int(ML::detail::multiStringToPhase({"train", "TEST"})), 5);
    // blanks inside the text yield empty words, which are rejected too
    EXPECT_THROW(stringToPhase("train  test"), ParamException);
}

TEST(Enumerations, ThreeComponentReadersTakeThreeValuesOrOne)
{
    Properties p;
    p.setParam("three", Eigen::Vector3i(1, 2, 3));
    p.setParam("two", Eigen::Vector2i(4, 5));
    p.setParam("four", Eigen::Vector4i(4, 5, 6, 7));
    p.setParam("none", std::string("[]"));
    p.setParam("one", 4);
    p.setParam("real2", Eigen::Vector2d(0.5, 1.5));
    p.setParam("real1", 2.5);
    p.setParam("word", std::string("abc"));

    Eigen::Vector3i out(-1, -1, -1);
    EXPECT_TRUE(ML::detail::readVec3iOrScalar(p, "three", out));
    EXPECT_EQ(out, Eigen::Vector3i(1, 2, 3));
    EXPECT_TRUE(ML::detail::readVec3iOrScalar(p, "one", out));
    EXPECT_EQ(out, Eigen::Vector3i(4, 4, 4));
    // Any other count is no value: nothing is filled in.
    out = Eigen::Vector3i(7, 7, 7);
    for (const char* key : {"two", "four", "none", "missing", "word"})
    {
        EXPECT_FALSE(ML::detail::readVec3iOrScalar(p, key, out)) << key;
        EXPECT_EQ(out, Eigen::Vector3i(7, 7, 7)) << key;
    }

    Eigen::Vector3d d(-1, -1, -1);
    EXPECT_TRUE(ML::detail::readVec3OrScalar(p, "real1", d));
    EXPECT_EQ(d, Eigen::Vector3d(2.5, 2.5, 2.5));
    EXPECT_TRUE(ML::detail::readVec3OrScalar(p, "three", d));
    EXPECT_EQ(d, Eigen::Vector3d(1, 2, 3));
    EXPECT_FALSE(ML::detail::readVec3OrScalar(p, "real2", d));
    EXPECT_FALSE(ML::detail::readVec3OrScalar(p, "missing", d));
    EXPECT_EQ(d, Eigen::Vector3d(1, 2, 3));

    // The refusal says how many values the key takes and how many it was given.
    EXPECT_EQ(ML::unparsableMessage(p, "two", 3, true),
              "Parameter 'two' could not be parsed, please check the syntax: it takes 3 values (or one), 2 were given");
    EXPECT_EQ(
        ML::unparsableMessage(p, "none", 3, true),
        "Parameter 'none' could not be parsed, please check the syntax: it takes 3 values (or one), 0 were given");
    EXPECT_EQ(ML::unparsableMessage(p, "one", 2),
              "Parameter 'one' could not be parsed, please check the syntax: it takes 2 values, 1 was given");
    EXPECT_EQ(ML::unparsableMessage(p, "word", 3, true),
              "Parameter 'word' could not be parsed, please check the syntax");
    EXPECT_EQ(ML::unparsableMessage(p, "two"), "Parameter 'two' could not be parsed, please check the syntax");
}
