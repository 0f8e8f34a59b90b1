/*
 * Checks the segmentation of a mesh by a graph network: the mesh becomes a graph with one node per
 * vertex, a model predicts scores for the nodes, and each face takes its label from the scores of
 * its first vertex. A four-vertex tetrahedron and test engines with selectable answers keep the
 * expected labels small enough to derive by hand. Results stay in the algorithm until takeOutput
 * hands them over, so several tests run compute more than once to see what a later run keeps,
 * replaces or drops. Status 0 marks a finished run and 1 a failed one.
 */
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/modelalgorithms/GNNInference.h>
#include <RavelithML/modelalgorithms/MeshSegmentationAlgorithm.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/MeshDisplayOptions.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Graph/Graph.h>

#include "GraphTestEngines.h"
#include "ml/model/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <support/TestEngines.h>

#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace GraphTesting;
using Ravelith::ML::test::LogCapture;

namespace {

constexpr const char* kSegmentationCategory = "ML.MeshSegmentationAlgorithm";

/// A closed labelledTetrahedron whose faces start at vertices 2, 3, 0 and 1; the largest coordinates of these vertices'
/// normals are y, z, y and x.
Mesh labelledTetrahedron()
{
    // Each vertex starts exactly one face, so the four face labels together reveal the result for
    // all four vertices.
    return Mesh({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 1}}, {{2, 1, 0}, {3, 0, 1}, {0, 3, 2}, {1, 2, 3}});
}

std::vector<int> faceLabels(const Mesh& mesh)
{
    std::vector<int> labels;
    for (int f = 0; f < mesh.numberOfFaces(); ++f)
        labels.push_back(mesh.faceLabel(f));
    return labels;
}

/// Loses a node of every prediction once told to, so that it no longer fits the mesh.
class LosingSegmentation : public MeshSegmentationAlgorithm
{
public:
    using MeshSegmentationAlgorithm::MeshSegmentationAlgorithm;
    // Off at first, so that one run can succeed and leave an output before the failure is switched
    // on.
    bool lose = false;

protected:
    // The real prediction runs first, so the model step still succeeds and only the conversion
    // back to a mesh can fail: 3 nodes are left for 4 vertices. An empty prediction is passed on
    // untouched.
    std::optional<Graph> predictGraph(const Graph& graph, MachineLearningModel& model) override
    {
        std::optional<Graph> predicted = MeshSegmentationAlgorithm::predictGraph(graph, model);
        if (predicted && lose)
            predicted->removeNode(0);
        return predicted;
    }
};

class MeshSegmentation : public ::testing::Test
{
protected:
    // Answer and engine both go into the file name, so configurations for different pairs do not
    // overwrite each other within a test.
    std::string model(const std::string& answer, const std::string& engine = "graph")
    {
        return graphModel(files, answer + "-" + engine + ".yaml", engine, answer);
    }

    test::RegisteredTestEngines engines;
    RegisteredGraphEngine graphEngine;
    test::Files files;
    // The algorithms get a pointer to this mesh. As a fixture member it outlives them, and each
    // test starts with a fresh one.
    Mesh mesh = labelledTetrahedron();
};

} // namespace

TEST(MeshSegmentationAlgorithm, ParametersAndCompatibility)
{
    // Parameters can be listed and configured without a mesh; only compute needs one.
    MeshSegmentationAlgorithm algorithm(nullptr);
    std::vector<std::pair<std::string, int>> parameters;
    for (const ParameterBase* p : algorithm.parameters())
        parameters.emplace_back(p->name(), p->type());
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0], std::make_pair(std::string("modelPath"), 10));
    EXPECT_EQ(parameters[1].first, "debugMode");
    Properties config;
    config.setParam("modelPath", "some/model.yaml");
    config.setParam("debugMode", true);
    algorithm.configure(&config);
    EXPECT_EQ(algorithm.p_modelPath.value(), "some/model.yaml");
    EXPECT_TRUE(algorithm.p_debugMode.value());

    Mesh a, b;
    PointCloud cloud;
    // With a null second argument the call only answers whether the data fits, and nothing is
    // created.
    EXPECT_TRUE(MeshSegmentationAlgorithm::createCompatible(DataList{&a}, nullptr));
    Algorithm* created = nullptr;
    // Exactly one mesh is accepted. A point cloud, two meshes and an empty list are each refused,
    // and the pointer must still be null after all three.
    EXPECT_FALSE(MeshSegmentationAlgorithm::createCompatible(DataList{&cloud}, &created));
    EXPECT_FALSE(MeshSegmentationAlgorithm::createCompatible(DataList{&a, &b}, &created));
    EXPECT_FALSE(MeshSegmentationAlgorithm::createCompatible(DataList(), &created));
    EXPECT_EQ(created, nullptr);
    ASSERT_TRUE(MeshSegmentationAlgorithm::createCompatible(DataList{&a}, &created));
    // The caller owns the created algorithm, so it is wrapped at once to be freed at the end of
    // the test.
    std::unique_ptr<Algorithm> owned(created);
    EXPECT_NE(dynamic_cast<MeshSegmentationAlgorithm*>(owned.get()), nullptr);
}

TEST(MeshSegmentationAlgorithm, WithoutMesh)
{
    MeshSegmentationAlgorithm algorithm(nullptr);
    // Debug mode would hand over the graph as well, so the empty output below shows that without a
    // mesh no graph is handed over either.
    algorithm.p_debugMode.setValue(true);
    LogCapture log;
    algorithm.compute();
    EXPECT_TRUE(log.has("No mesh defined", 4, kSegmentationCategory));
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(MeshSegmentation, LabelsFacesByTheFirstVertexsLargestScore)
{
    MeshSegmentationAlgorithm algorithm(&mesh);
    algorithm.p_modelPath.setValue(model("x"));
    LogCapture log;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);

    // The timing lines, in order.
    std::vector<std::string> timings;
    // Durations vary between runs, so the text is cut right after " took ", which is 6 characters
    // long. Any further level 0 entry of this category would also land in the list and break the
    // comparison.
    for (const auto& entry : log.sink.entries())
        if (entry.category == kSegmentationCategory && entry.level == 0)
            timings.push_back(entry.text.substr(0, entry.text.find(" took ") + 6));
    // The model is loaded only after the graph is complete, which is why a missing model can still
    // leave a graph for debug mode.
    EXPECT_EQ(timings, (std::vector<std::string>{"MeshToGraph took ", "AppendGeometricEdgeFeatures took ",
                                                 "EnsureNodeEdgeFeatures took ", "Model loading took ",
                                                 "RunKeypointGnn took ", "GraphToMesh took "}));

    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1u);
    auto* segmented = dynamic_cast<Mesh*>(output[0]);
    ASSERT_NE(segmented, nullptr);
    EXPECT_NE(segmented, &mesh);
    // Score columns count from 0 for x, 1 for y and 2 for z. The faces start at vertices 2, 3, 0
    // and 1, whose largest coordinates are y, z, y and x, hence 1, 2, 1, 0.
    EXPECT_EQ(faceLabels(*segmented), (std::vector<int>{1, 2, 1, 0}));
    EXPECT_FALSE(mesh.hasFaceLabels()) << "the input is not changed";
    const auto* display = segmented->components().get<MeshDisplayOptions>();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->colorMode(), 4);
    EXPECT_EQ(display->renderMode(), 4);

    EXPECT_TRUE(algorithm.takeOutput().empty()) << "the mesh was handed over";

    // One column: every face is 0.
    algorithm.p_modelPath.setValue(model("ones"));
    // Changing the path is enough for the same algorithm to use the other model on its next run.
    algorithm.compute();
    output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(faceLabels(*dynamic_cast<Mesh*>(output[0])), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(MeshSegmentation, DebugModeHandsOverTheGraphToo)
{
    MeshSegmentationAlgorithm algorithm(&mesh);
    algorithm.p_debugMode.setValue(true);
    {
        // Without a model the graph is there all the same.
        LogCapture log;
        algorithm.compute();
        EXPECT_TRUE(log.has("GNN keypoint association prediction model couldn't be loaded", 4, kSegmentationCategory));
        EXPECT_EQ(algorithm.status(), 1);
        OwningDataList output = algorithm.takeOutput();
        ASSERT_EQ(output.size(), 1u);
        const auto* graph = dynamic_cast<const Graph*>(output[0]);
        ASSERT_NE(graph, nullptr);
        EXPECT_EQ(graph->numNodes(), 4);
        // Each of the 4 nodes is joined to the 3 others and both directions count, so there are 4
        // x 3 = 12 edges.
        EXPECT_EQ(graph->numEdges(), 12);
        EXPECT_EQ(graph->nodeFeatureDescriptors().size(), 3u);
        EXPECT_EQ(graph->edgeFeatureDescriptors().size(), 4u);
        EXPECT_EQ(graph->node(1).features.size(), 3u);
        EXPECT_NE(graph, algorithm.graph()) << "a copy";
    }

    algorithm.p_modelPath.setValue(model("x"));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 2u);
    // The order is fixed: the mesh comes first and the debug graph second.
    EXPECT_NE(dynamic_cast<Mesh*>(output[0]), nullptr);
    const auto* graph = dynamic_cast<const Graph*>(output[1]);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->edgeFeatureDescriptors()[0].name, "distance") << "the graph fed to the model";
    // Taking again without a new run yields only the graph: the mesh was moved out the first time,
    // while the graph is copied from the one the algorithm keeps.
    output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1u);
    EXPECT_NE(dynamic_cast<Graph*>(output[0]), nullptr);
}

TEST_F(MeshSegmentation, FailuresKeepOrDropTheOutput)
{
    MeshSegmentationAlgorithm algorithm(&mesh);
    algorithm.p_modelPath.setValue(model("x"));
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);

    // A failed prediction leaves the mesh not yet taken.
    for (const auto& [answer, engine] : std::vector<std::pair<std::string, std::string>>{{"int64", "graph"},
                                                                                          {"x", "failing"}})
    {
        LogCapture log;
        algorithm.p_modelPath.setValue(model(answer, engine));
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1) << answer;
        EXPECT_TRUE(log.has("Model prediction failed", 4, kSegmentationCategory)) << answer;
    }
    // Exactly one mesh is left from the first run, neither lost nor doubled by the two failures.
    EXPECT_EQ(algorithm.takeOutput().size(), 1u);

    // A prediction that no longer fits the mesh drops it.
    LosingSegmentation losing(&mesh);
    losing.p_modelPath.setValue(model("x"));
    // This successful run leaves a mesh that is deliberately not taken. Without it, the empty
    // output at the end would not prove that anything was dropped.
    losing.compute();
    ASSERT_EQ(losing.status(), 0);
    losing.lose = true;
    LogCapture log;
    losing.compute();
    EXPECT_EQ(losing.status(), 1);
    // Two messages are expected: one names the mismatch between nodes and vertices, the other is
    // the algorithm's own report that the conversion failed.
    EXPECT_TRUE(log.has("Graph can't be turned to mesh, number of nodes does not match number of vertices in mesh"));
    EXPECT_TRUE(log.has("Graph conversion failed", 4, kSegmentationCategory));
    EXPECT_TRUE(losing.takeOutput().empty());
}
