/*
 * Runs LandmarkPredictionAlgorithm over small synthetic images and checks the point clouds, output
 * data, status and log messages that come out. The input either serves as the heat map itself or
 * goes through a model, whose YAML file is written by a helper and names one of the registered
 * test engines. Those engines place their peaks or votes at voxels given in the same file, so the
 * expected landmark positions are known exactly. The parameter tests need neither an image nor a
 * model and look only at how settings are read, corrected and written. Several tests call
 * compute() repeatedly on one object, because what a later run keeps from an earlier one is part
 * of what they check.
 */
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>
#include <RavelithML/modelalgorithms/LandmarkPredictionAlgorithm.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Data/PointCloud.h>

#include "ml/algorithms/KeypointTestImages.h"
#include "LandmarkTestEngines.h"
#include "ml/model/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <support/TestEngines.h>

#include <tuple>

using namespace KeypointTesting;
using Ravelith::ML::test::LogCapture;

namespace {

using Landmarks = LandmarkPredictionAlgorithm;

/// A model configuration of the engine with the extra engine keys and top-level keys given as YAML lines; one image
/// output unless the top-level keys say otherwise.
std::string model(const ML::test::Files& files, const std::string& name, const std::string& engine,
                  const std::string& engineKeys = "", const std::string& topLevel = "")
{
    // The default output line is added only if the caller's top-level keys bring no
    // PredictionOutput, so the key stands in the file once.
    const std::string output = topLevel.find("PredictionOutput") == std::string::npos ? "PredictionOutput: [Image]\n"
                                                                                      : "";
    // The top-level keys go in front of the Engine block and the engine keys directly behind its
    // last entry. Engine keys therefore need the block's four-space indent to belong to it, and
    // top-level lines must end in a newline, or "Engine:" would be glued to them.
    return files.write(name, "Version: 8\nType: NeuralNetwork\n" + output + topLevel + "Engine:\n    Name: " + engine +
                                 "\n    ModelFile: net.bin\n" + engineKeys);
}

/// A 3-channel float heat map of 12 x 10 x 8 voxels with one peak per channel.
std::shared_ptr<SharedImage> peaks()
{
    // Position and height differ from channel to channel, so swapped channels or swapped axes
    // would show up in the results.
    auto img = heatMap<float>(12, 10, 8, 3);
    set<float>(*img, 3, 4, 5, 0, 0.9f);
    set<float>(*img, 8, 2, 1, 1, 0.8f);
    set<float>(*img, 10, 7, 6, 2, 0.7f);
    return img;
}

// Lists the names in the order of the clouds. The frame must be below the number of frames
// computed, as the index is not checked.
std::vector<std::string> cloudNames(const Landmarks& algorithm, size_t frame = 0)
{
    std::vector<std::string> names;
    for (const auto& cloud : algorithm.pointClouds()[frame])
        names.push_back(cloud->name());
    return names;
}

// Engines stay registered and model files stay available for the length of one test, since they
// are tied to members of the fixture. The operation family is registered once for the whole suite.
class LandmarkPrediction : public ::testing::Test
{
protected:
    // Label names add an operation to the model's post-processing.
    static void SetUpTestSuite() { ML::registerOperationFamily(); }

    ML::test::RegisteredTestEngines engines;
    RegisteredLandmarkEngines landmarkEngines;
    ML::test::Files files;
};

} // namespace

TEST(LandmarkPredictionParameters, OwnAndExtractionParameters)
{
    Landmarks algorithm;
    using Row = std::tuple<std::string, std::string, int>;
    // The rows are compared as an ordered list, so moving a parameter fails the test as surely as
    // renaming one. The first four belong to the prediction; the extraction's follow in the same
    // list.
    std::vector<Row> rows;
    for (const ParameterBase* p : algorithm.parameters())
        rows.emplace_back(p->name(), p->label(), p->type());
    EXPECT_EQ(rows, (std::vector<Row>{
                        {"predictBlobs", "Predict Blobs", 2},
                        {"predictionConfigFile", "Prediction Config File", 10},
                        {"showRegressedBlobs", "Show Regressed Blobs", 2},
                        {"modelType", "Model Type", 8},
                        {"keypointExtractionMode", "Keypoint Extraction Mode", 8},
                        {"blobIntensityCutoff", "Blob Intensity Cutoff", 0},
                        {"minClusterDistance", "Min Cluster Distance", 0},
                        {"minClusterWeight", "Min Cluster Weight", 0},
                        {"maxInternalClusters", "Max Internal Clusters", 0},
                        {"runSmoothing", "Run Smoothing", 0},
                        {"smoothingHalfKernel", "Smoothing Half Kernel", 0},
                        {"runIntensityRefinement", "Run Intensity-based Refinement", 0},
                    }));
    EXPECT_EQ(algorithm.p_modelType.attributes().at("values"), "Heatmap Regression, Voting Scheme");
    EXPECT_EQ(stringifyModelType(Landmarks::HEATMAP_REGR), "HEATMAP_REGR");
    EXPECT_EQ(stringifyModelType(Landmarks::VOTING_SCHEME), "VOTING_SCHEME");
    // A value outside the enumeration gives an empty text instead of a failure. The failure test
    // further down relies on this when it expects a message that starts with a blank.
    EXPECT_EQ(stringifyModelType(static_cast<Landmarks::ModelType>(2)), "");

    // The extraction takes the values configured here.
    Properties p;
    p.setParam("keypointExtractionMode", 1);
    // This key does not appear in the parameter list above, yet configure() hands it on to the
    // extraction all the same.
    p.setParam("Cluster Merging Mode", 1);
    ASSERT_TRUE(algorithm.configure(&p));
    EXPECT_EQ(algorithm.keypointExtraction().p_extractionMode.value(), KeypointExtractionAlgorithm::Mean);
    EXPECT_EQ(algorithm.keypointExtraction().p_clusterMergingMode.value(), KeypointExtractionAlgorithm::WeightedMean);
    // And refuses what it refuses: a half kernel below 0, which makes no kernel.
    Properties noKernel;
    noKernel.setParam("smoothingHalfKernel", -1);
    EXPECT_FALSE(algorithm.configure(&noKernel));
    // The refused -1 is not stored: the half kernel still has the 2 it had before the call.
    EXPECT_EQ(algorithm.keypointExtraction().p_smoothingHalfKernel.value(), 2);

    // Without blob prediction there is no model: no regressed blobs, no voting.
    Properties off;
    // The three entries contradict each other on purpose. Switching prediction off wins over the
    // other two, so true ends up as false and model type 1 as HEATMAP_REGR.
    off.setParam("predictBlobs", false);
    off.setParam("showRegressedBlobs", true);
    off.setParam("modelType", 1);
    algorithm.configure(&off);
    EXPECT_FALSE(algorithm.p_predictBlobs.value());
    EXPECT_FALSE(algorithm.p_showRegressedBlobs.value());
    EXPECT_EQ(algorithm.p_modelType.value(), Landmarks::HEATMAP_REGR);
    // The same two entries without predictBlobs are taken as given, although the call before left
    // prediction switched off.
    Properties kept;
    kept.setParam("showRegressedBlobs", true);
    kept.setParam("modelType", 1);
    algorithm.configure(&kept);
    EXPECT_TRUE(algorithm.p_showRegressedBlobs.value());
    EXPECT_EQ(algorithm.p_modelType.value(), Landmarks::VOTING_SCHEME);
}

TEST(LandmarkPredictionParameters, ConfigurationWritesWhatTheSettingsUse)
{
    // Walks the parameters rather than the written properties, so the result has the parameters'
    // order. The size comparison catches an entry written under a name that no parameter has.
    auto names = [](const Landmarks& algorithm) {
        std::vector<std::string> result;
        const Properties p = algorithm.configuration();
        for (const ParameterBase* parameter : algorithm.parameters())
            if (p.contains(parameter->name()))
                result.push_back(parameter->name());
        EXPECT_EQ(result.size(), p.numParams());
        return result;
    };
    Landmarks algorithm;
    // With the initial settings the three cluster entries and the smoothing kernel are left out,
    // because neither the extraction mode nor smoothing uses them. Choosing LocalMax and switching
    // smoothing on, as done next, brings all four back.
    EXPECT_EQ(names(algorithm), (std::vector<std::string>{"predictBlobs", "predictionConfigFile", "showRegressedBlobs",
                                                          "modelType", "keypointExtractionMode", "blobIntensityCutoff",
                                                          "runSmoothing", "runIntensityRefinement"}));

    algorithm.keypointExtraction().p_extractionMode.setValue(KeypointExtractionAlgorithm::LocalMax);
    algorithm.keypointExtraction().p_runSmoothing.setValue(true);
    EXPECT_EQ(names(algorithm),
              (std::vector<std::string>{"predictBlobs", "predictionConfigFile", "showRegressedBlobs", "modelType",
                                        "keypointExtractionMode", "blobIntensityCutoff", "minClusterDistance",
                                        "minClusterWeight", "maxInternalClusters", "runSmoothing",
                                        "smoothingHalfKernel", "runIntensityRefinement"}));

    // Voting: the mode offers Max and Mean only, written without default; no cluster entries.
    algorithm.p_modelType.setValue(Landmarks::VOTING_SCHEME);
    // The model type does not touch the extraction mode itself: the LocalMax set above is still
    // what gets written, as 2. Only the names offered and the missing default differ from the heat
    // map case.
    const Properties voting = algorithm.configuration();
    EXPECT_EQ(voting.paramText("keypointExtractionMode").value_or(""), "2");
    EXPECT_FALSE(voting.paramDefault("keypointExtractionMode").has_value());
    EXPECT_EQ(voting.paramType("keypointExtractionMode"), PropertiesDetail::Enumeration);
    EXPECT_EQ(voting.paramAttributes("keypointExtractionMode"), (Properties::Attributes{{"values", "Max, Mean"}}));
    for (const char* key : {"minClusterDistance", "minClusterWeight", "maxInternalClusters"})
        EXPECT_FALSE(voting.contains(key)) << key;

    // The model type is still VOTING_SCHEME here, but without prediction the entries that describe
    // the model disappear.
    algorithm.p_predictBlobs.setValue(false);
    const Properties noModel = algorithm.configuration();
    for (const char* key : {"predictionConfigFile", "showRegressedBlobs", "modelType"})
        EXPECT_FALSE(noModel.contains(key)) << key;
}

TEST(LandmarkPredictionParameters, CreateCompatibleWantsOneSetOfOneImage)
{
    // An 8-bit image is enough to be compatible, so the pixel type plays no part. What counts is
    // exactly one image set holding one image; the cloud beside it is tolerated but does not
    // suffice alone.
    SharedImageSet one(heatMap<uint8_t>(2, 2, 1, 1));
    SharedImageSet other(heatMap<float>(2, 2, 1, 1));
    SharedImageSet two(heatMap<float>(2, 2, 1, 1));
    two.add(heatMap<float>(2, 2, 1, 1));
    PointCloud cloud;
    const std::vector<std::pair<DataList, bool>> cases = {
        {DataList{&one}, true},          {DataList{&one, &cloud}, true}, {DataList{&two}, false},
        {DataList{&one, &other}, false}, {DataList{&cloud}, false},
    };
    for (const auto& [data, compatible] : cases)
    {
        // Starts as null so that a refusal can be told from a creation. The caller owns what is
        // created, and deleting the null of a refused case does nothing.
        Algorithm* created = nullptr;
        EXPECT_EQ(Landmarks::createCompatible(data, &created), compatible);
        EXPECT_EQ(created != nullptr, compatible);
        delete created;
    }
}

TEST_F(LandmarkPrediction, TheInputAsHeatMap)
{
    LogCapture log;
    auto img = peaks();
    SharedImageSet input(img);
    Landmarks algorithm(&input);
    algorithm.p_predictBlobs.setValue(false);
    // Set directly on the parameter, after prediction was switched off. Going through configure()
    // would have turned it back to false, as the parameter test shows, and the image would be
    // missing from the output.
    algorithm.p_showRegressedBlobs.setValue(true);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    EXPECT_EQ(cloudNames(algorithm), (std::vector<std::string>{"Landmark 0", "Landmark 1", "Landmark 2"}));
    std::vector<std::string> found;
    // Other categories and levels may log during the run too, so only the algorithm's own Info
    // lines are compared, in the order they were written.
    for (const auto& e : log.sink.entries())
        if (e.category == "ML.LandmarkPredictionAlgorithm" && e.level == Log::Info)
            found.push_back(e.text);
    EXPECT_EQ(found, (std::vector<std::string>{"Found 1 instances of Landmark 0", "Found 1 instances of Landmark 1",
                                               "Found 1 instances of Landmark 2"}));

    // The copy of the input first (once), then the clouds (every time).
    OwningDataList output = algorithm.takeOutput();
    // One image set and three clouds make four entries, so index 2 is the cloud of channel 1. Its
    // point must be the world position of voxel (8, 2, 1), where that channel has its peak.
    ASSERT_EQ(output.size(), 4u);
    ASSERT_NE(dynamic_cast<SharedImageSet*>(output[0]), nullptr);
    EXPECT_NE(output[0], &input);
    const auto* second = dynamic_cast<const PointCloud*>(output[2]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->name(), "Landmark 1");
    EXPECT_TRUE(second->points()[0].isApprox(img->pixelToWorld(Eigen::Vector3d(8, 2, 1))));
    // No compute() lies between the two calls. The image set was handed over by the first one,
    // which leaves the three clouds, now starting at index 0.
    output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 3u);
    EXPECT_NE(dynamic_cast<const PointCloud*>(output[0]), nullptr);

    // Two frames keep two lists of clouds, but hand out none.
    input.add(peaks());
    algorithm.compute();
    ASSERT_EQ(algorithm.pointClouds().size(), 2u);
    EXPECT_EQ(algorithm.pointClouds()[1].size(), 3u);
    EXPECT_EQ(algorithm.takeOutput().size(), 1u); // the blob images only

    Landmarks noInput;
    // Missing input has a status of its own, IncompleteInput, distinct from the Error of a failed
    // prediction.
    noInput.compute();
    EXPECT_EQ(noInput.status(), Algorithm::IncompleteInput);
    EXPECT_TRUE(log.has("No valid input image provided.", Log::Error, "ML.LandmarkPredictionAlgorithm"));
}

TEST_F(LandmarkPrediction, HeatMapAndVotingModelsFindTheLandmark)
{
    auto img = heatMap<float>(14, 12, 10, 1);
    SharedImageSet input(img);
    const Eigen::Vector3d landmark = img->pixelToWorld(Eigen::Vector3d(9, 3, 6));
    // Both engines aim at the same voxel, one by a peak there and one by offsets pointing to it.
    // Either way the extraction must end at one world position.
    for (const auto& [engine, keys, type] : {std::tuple{"heatmap", "    Centers: [9, 3, 6]\n", Landmarks::HEATMAP_REGR},
                                             std::tuple{"votes", "    Targets: [9, 3, 6]\n", Landmarks::VOTING_SCHEME}})
    {
        SCOPED_TRACE(engine);
        Landmarks algorithm(&input);
        algorithm.p_predictionConfigFile.setValue(model(files, std::string(engine) + ".yaml", engine, keys));
        algorithm.p_modelType.setValue(type);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), Algorithm::Success);
        ASSERT_EQ(algorithm.pointClouds().size(), 1u);
        ASSERT_EQ(algorithm.pointClouds()[0].size(), 1u);
        const PointCloud& cloud = *algorithm.pointClouds()[0][0];
        ASSERT_EQ(cloud.size(), 1);
        EXPECT_TRUE(cloud.points()[0].isApprox(landmark, 1e-9)) << cloud.points()[0].transpose();
    }
}

TEST_F(LandmarkPrediction, LabelNamesNameTheClouds)
{
    LogCapture log;
    // The heat map engine takes only the grid from this image and ignores its values, so the
    // content does not matter.
    SharedImageSet input(heatMap<float>(12, 10, 8, 1));
    Landmarks algorithm(&input);
    // Nine numbers make three centres and thus three channels, but only two names are given. The
    // third cloud falls back to "Landmark", and the channel index is appended in both cases.
    algorithm.p_predictionConfigFile.setValue(model(files, "named.yaml", "heatmap",
                                                    "    Centers: [3, 4, 5, 8, 2, 1, 10, 7, 6]\n",
                                                    "LabelNames: [Apex, Base]\n"));
    algorithm.compute();
    EXPECT_EQ(algorithm.labelNames(), (std::vector<std::string>{"Apex", "Base"}));
    EXPECT_EQ(cloudNames(algorithm), (std::vector<std::string>{"Apex 0", "Base 1", "Landmark 2"}));
    EXPECT_TRUE(log.has("Found 1 instances of Apex 0", Log::Info, "ML.LandmarkPredictionAlgorithm"));

    // Names for two output fields: none taken.
    algorithm.p_predictionConfigFile.setValue(
        model(files, "two.yaml", "heatmap",
              "    Centers: [3, 4, 5]\n    OutputFields: [Prediction, Other]\n"
              "    OutputFieldsToIgnore: [Other]\n",
              "PredictionOutput: [Image, Image]\nLabelNames:\n    Prediction: [Apex]\n    Other: [Base]\n"));
    algorithm.compute();
    EXPECT_TRUE(log.has("LabelNames must only contain one entry", Log::Error, "ML.LandmarkPredictionAlgorithm"));
    EXPECT_TRUE(algorithm.labelNames().empty());
    EXPECT_EQ(cloudNames(algorithm), (std::vector<std::string>{"Landmark 0"}));
}

TEST_F(LandmarkPrediction, FailuresKeepTheEarlierResults)
{
    LogCapture log;
    SharedImageSet input(heatMap<float>(12, 10, 8, 1));
    Landmarks algorithm(&input);
    // This successful run supplies the cloud and the blob images that the later steps expect to
    // find again.
    algorithm.p_predictionConfigFile.setValue(model(files, "heat.yaml", "heatmap", "    Centers: [3, 4, 5]\n"));
    algorithm.p_showRegressedBlobs.setValue(true);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);

    struct Case
    {
        std::string path;
        // Kept as an int so that a case can hold 2, which is no enumerator.
        int type;
        const char* message;
        const char* category;
    };
    // The first two models load but predict nothing, and the message starts with the name of the
    // model type, which is empty for 2. The third file does not exist, so the message comes from
    // the model class under its own category.
    const std::vector<Case> cases = {
        {model(files, "nothing.yaml", "nothing"), Landmarks::VOTING_SCHEME,
         "VOTING_SCHEME model produced no valid output.", "ML.LandmarkPredictionAlgorithm"},
        {model(files, "nothing2.yaml", "nothing"), 2, " model produced no valid output.",
         "ML.LandmarkPredictionAlgorithm"},
        {files.path("missing.yaml"), Landmarks::HEATMAP_REGR, "", "ML.MachineLearningModel"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Cleared for each case, as the count of exactly one "Could not compute blobs" must refer
        // to this run alone.
        log.sink.clear();
        algorithm.p_predictionConfigFile.setValue(c.path);
        algorithm.p_modelType.setValue(static_cast<Landmarks::ModelType>(c.type));
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), Algorithm::Error);
        EXPECT_TRUE(log.has(c.message, Log::Error, c.category));
        EXPECT_EQ(log.count("Could not compute blobs", Log::Error, "ML.LandmarkPredictionAlgorithm"), 1u);
        // The cloud of the first successful run is still there after each failure.
        ASSERT_EQ(algorithm.pointClouds().size(), 1u);
        EXPECT_EQ(algorithm.pointClouds()[0][0]->size(), 1);
    }

    // Another model type keeps the blob images of the run before.
    algorithm.p_predictionConfigFile.setValue(model(files, "far.yaml", "heatmap", "    Centers: [9, 6, 2]\n"));
    algorithm.p_modelType.setValue(static_cast<Landmarks::ModelType>(2));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    EXPECT_TRUE(algorithm.pointClouds()[0][0]->points()[0].isApprox(input.get(0)->pixelToWorld(Eigen::Vector3d(3, 4,
                                                                                                               5))));
    // The kept blob images and one cloud.
    EXPECT_EQ(algorithm.takeOutput().size(), 2u);
    // ... and without them there is nothing to extract from.
    Landmarks fresh(&input);
    fresh.p_predictionConfigFile.setValue(algorithm.p_predictionConfigFile.value());
    fresh.p_modelType.setValue(static_cast<Landmarks::ModelType>(2));
    log.sink.clear();
    fresh.compute();
    EXPECT_EQ(fresh.status(), Algorithm::Error);
    EXPECT_TRUE(log.has("Could not compute blobs", Log::Error));
}

TEST_F(LandmarkPrediction, FramesWithoutBlobImagesFindNothing)
{
    // Votes give one blob image, whatever the number of frames.
    SharedImageSet input(heatMap<float>(10, 8, 6, 1));
    input.add(heatMap<float>(10, 8, 6, 1));
    Landmarks algorithm(&input);
    algorithm.p_predictionConfigFile.setValue(model(files, "votes.yaml", "votes", "    Targets: [2, 3, 4]\n"));
    algorithm.p_modelType.setValue(Landmarks::VOTING_SCHEME);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    // The list is sized by the frames of the input, not by the blob images. Frame 0 gets the one
    // cloud, while frame 1 has an empty list and still does not make the run fail.
    ASSERT_EQ(algorithm.pointClouds().size(), 2u);
    EXPECT_EQ(algorithm.pointClouds()[0].size(), 1u);
    EXPECT_TRUE(algorithm.pointClouds()[1].empty());
}
