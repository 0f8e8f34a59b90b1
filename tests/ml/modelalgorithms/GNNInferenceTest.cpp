/*
 * Runs GNN::runKeypointGnn on small graphs and checks the graph it returns, or that it returns
 * none. The model comes from a configuration file whose "graph" engine builds its answer from the
 * input tensors, so expected features follow from the input graph or from row and column numbers.
 * The fixture registers the engines, writes the file and loads the model; a test picks the answer
 * by name and the output fields to go with it. Successful runs are judged by descriptors, features
 * and edge order, refused ones by the empty result and the log.
 */
#include <RavelithML/algorithms/GNN.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/modelalgorithms/GNNInference.h>

#include <Ravelith/Data/Mesh.h>

#include "GraphTestEngines.h"
#include "ml/algorithms/GraphTestUtils.h"
#include "ml/model/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <support/TestEngines.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace GraphTesting;
using Ravelith::ML::test::LogCapture;

namespace {

/// The graph of a closed tetrahedron as the mesh segmentation feeds it: normals on the nodes (three features),
/// distance and direction on the edges (four).
Graph tetrahedronGraph()
{
    // Each of the six sides belongs to two faces that run along it in opposite directions, which
    // matches the twelve directed edges the tests count.
    const Mesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
    GNN::ConversionOptions options;
    options.normalsOnNodes = true;
    auto graph = GNN::meshToGraph(mesh, options);
    GNN::appendGeometricEdgeFeatures(*graph);
    return *graph;
}

// Features travel through float tensors, so a prediction equals its input only after the same
// rounding: 0.1 comes back as about 0.1000000015, and an exact comparison with the double would
// fail.
std::vector<double> asFloats(const std::vector<double>& values)
{
    std::vector<double> result;
    for (double v : values)
        result.push_back(double(float(v)));
    return result;
}

class KeypointGnn : public ::testing::Test
{
protected:
    // The answer and the fields must fit each other, as "both" does with "[nodePrediction,
    // edgePrediction]"; a mismatch is a way to provoke a refusal. ASSERT_TRUE cannot be used in a
    // function that returns a value, so a model that fails to load is reported here and handed on
    // as null for the caller to assert.
    std::unique_ptr<MachineLearningModel> model(const std::string& answer,
                                                const std::string& fields = "[nodePrediction]",
                                                const std::string& outputs = "", const std::string& engine = "graph")
    {
        auto m = MachineLearningModel::create(graphModel(files, "graph.yaml", engine, answer, fields, outputs),
                                              PredictionOutput::Image);
        EXPECT_TRUE(m) << answer;
        return m;
    }

    // Members are destroyed in reverse order, so "graph" is unregistered before `engines` goes.
    // Models are locals of the test bodies and are gone before either.
    test::RegisteredTestEngines engines;
    RegisteredGraphEngine graphEngine;
    test::Files files;
};

} // namespace

TEST_F(KeypointGnn, NodePredictionsBecomeNodeFeatures)
{
    const Graph graph = tetrahedronGraph();
    auto m = model("x");
    ASSERT_TRUE(m);
    const std::optional<Graph> predicted = GNN::runKeypointGnn(graph, *m);
    ASSERT_TRUE(predicted);
    // The names are numbered by tensor column from 0; the descriptors of the input graph are not
    // carried over.
    EXPECT_EQ(featureNames(predicted->nodeFeatureDescriptors()),
              (std::vector<std::string>{"prediction_0", "prediction_1", "prediction_2"}));
    EXPECT_TRUE(predicted->edgeFeatureDescriptors().empty());
    EXPECT_EQ(predicted->numNodes(), 4);
    EXPECT_EQ(predicted->numEdges(), 12);
    // Nodes are paired by id, which shows that row i of the tensor went back to the node it was
    // read from.
    graph.forEachNode([&](uint64_t id, const Graph::NodeInfo& node) {
        EXPECT_EQ(predicted->node(id).features, asFloats(node.features)) << id;
        EXPECT_EQ(predicted->node(id).position, node.position);
    });
    predicted->forEachEdge([](const Graph::EdgeInfo& e, uint64_t, uint64_t) { EXPECT_TRUE(e.features.empty()); });
    EXPECT_EQ(graph.edgeFeatureDescriptors().size(), 4u) << "the input stays as it was";

    // Twelve node features give twelve columns.
    Graph wide;
    std::vector<Graph::FeatureDescriptor> twelve(12);
    wide.addNodeFeatureDescriptors(twelve);
    // The number of values has to match the twelve descriptors. This graph has one node and no
    // edges, and the model loaded for three columns serves it unchanged.
    wide.addNode(Graph::NodeInfo(Eigen::Vector3d::Zero(), std::vector<double>(12, 0.5)));
    const auto widePrediction = GNN::runKeypointGnn(wide, *m);
    ASSERT_TRUE(widePrediction);
    EXPECT_EQ(widePrediction->nodeFeatureDescriptors().size(), 12u);
    EXPECT_EQ(widePrediction->nodeFeatureDescriptors().back().name, "prediction_11");
}

TEST_F(KeypointGnn, EdgePredictionsFollowTheEdgeOrder)
{
    Graph graph = tetrahedronGraph();
    graph.addLink(2, 0); // a bare entry: it takes no row and stays bare
    auto m = model("both", "[nodePrediction, edgePrediction]");
    ASSERT_TRUE(m);
    const auto predicted = GNN::runKeypointGnn(graph, *m);
    ASSERT_TRUE(predicted);
    EXPECT_EQ(featureNames(predicted->edgeFeatureDescriptors()),
              (std::vector<std::string>{"prediction_0", "prediction_1", "prediction_2", "prediction_3"}));
    std::vector<std::vector<double>> expected, got;
    // Only entries with an EdgeInfo are visited here, so the bare link adds nothing to `expected`.
    graph.forEachEdge([&](const Graph::EdgeInfo& e, uint64_t, uint64_t) { expected.push_back(asFloats(e.features)); });
    predicted->forEachEdge([&](const Graph::EdgeInfo& e, uint64_t, uint64_t) { got.push_back(e.features); });
    // Comparing whole lists checks count and order together: had the bare link taken a row, the
    // features of the edges after it would be shifted by one.
    EXPECT_EQ(got, expected);
    std::vector<std::pair<uint64_t, bool>> entries;
    // Node 2 already has an edge to 0, so target 0 is listed twice. A null EdgeInfo marks the bare
    // link, which comes after the real edge.
    predicted->forEachEntry(2, [&](uint64_t t, const Graph::EdgeInfo* e) { entries.emplace_back(t, e != nullptr); });
    EXPECT_EQ(entries, (std::vector<std::pair<uint64_t, bool>>{{0, true}, {0, false}, {1, true}, {3, true}}));

    // Edges alone: the nodes keep their places without features.
    auto edgesOnly = model("edges", "[edgePrediction]");
    const auto edgePrediction = GNN::runKeypointGnn(graph, *edgesOnly);
    ASSERT_TRUE(edgePrediction);
    EXPECT_TRUE(edgePrediction->nodeFeatureDescriptors().empty());
    EXPECT_TRUE(edgePrediction->node(1).features.empty());
    EXPECT_EQ(edgePrediction->edgeFeatureDescriptors().size(), 4u);
}

TEST_F(KeypointGnn, ExtraRowsAndNoPredictionFields)
{
    const Graph graph = tetrahedronGraph();
    // For four nodes "long" answers six rows of three columns holding 10 * row + column, so node 3
    // gets 30, 31 and 32. Whole numbers this small are exact in float and need no asFloats.
    auto m = model("long");
    const auto predicted = GNN::runKeypointGnn(graph, *m);
    ASSERT_TRUE(predicted);
    EXPECT_EQ(predicted->node(3).features, (std::vector<double>{30, 31, 32})) << "rows 4 and 5 are not used";

    // The model declares neither prediction field, which is no error: the result keeps nodes and
    // edges without features. A declared field that the answer leaves out is refused instead, as
    // RefusedPredictions shows.
    auto other = model("other", "[other]");
    const auto bare = GNN::runKeypointGnn(graph, *other);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->nodeFeatureDescriptors().empty());
    EXPECT_TRUE(bare->edgeFeatureDescriptors().empty());
    EXPECT_EQ(bare->numEdges(), 12);
    EXPECT_TRUE(bare->node(0).features.empty());
}

TEST_F(KeypointGnn, RefusedPredictions)
{
    const Graph graph = tetrahedronGraph();
    const std::string compatible = "GNN model did not return a compatible prediction";
    const std::string none = "GNN model did not return a prediction";
    // answer, output fields, output kinds, engine, expected message (empty: none of the two).
    const std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> cases = {
        {"int64", "[nodePrediction]", "", "graph", compatible},
        {"flat", "[nodePrediction]", "", "graph", compatible},
        {"short", "[nodePrediction]", "", "graph", compatible},
        {"x", "[nodePrediction, edgePrediction]", "", "graph", compatible}, // an edge field left without tensors
        {"empty", "[nodePrediction]", "", "graph", none},
        {"x", "[nodePrediction]", "", "failing", none},
        {"keypoints", "[nodePrediction]", "[Keypoints]", "graph", ""},
    };
    // With four nodes, "int64" has a fitting shape of [4, 2] and fails on its element type alone,
    // "flat" lacks the column dimension, and "short" has three rows for four nodes.
    for (const auto& [answer, fields, outputs, engine, message] : cases)
    {
        auto m = model(answer, fields, outputs, engine);
        ASSERT_TRUE(m);
        // Capturing starts after the model is loaded, so the count covers the run alone.
        LogCapture log;
        EXPECT_FALSE(GNN::runKeypointGnn(graph, *m).has_value()) << answer << " " << engine;
        // The keypoint answer is refused too, but with neither of the two messages.
        if (message.empty())
        {
            EXPECT_FALSE(log.has(compatible) || log.has(none)) << answer;
        }
        else
        {
            EXPECT_EQ(log.count(message, 4, ""), 1u) << answer << " " << engine;
        }
        if (answer == "int64")
        {
            EXPECT_TRUE(log.has("Float vector requested, but Tensor is not float", 4, "ML.Tensor"));
        }
    }

    // The copy differs from `graph` only in its kind, and the model answers "x", which succeeds
    // for the original, so the refusal comes from the conversion of the input.
    Graph other(graph);
    other.setGraphKind(2);
    auto m = model("x");
    LogCapture log;
    EXPECT_FALSE(GNN::runKeypointGnn(other, *m).has_value());
    EXPECT_TRUE(log.has("Failed to convert input graph to DataItem", 4, ""));
}
