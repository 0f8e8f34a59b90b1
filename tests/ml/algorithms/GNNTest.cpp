/*
 * Checks the conversions between meshes, point clouds, graphs and graph tensors on shapes small
 * enough to work out by hand. A test builds a mesh, cloud or bare graph, passes it through one or
 * more GNN functions, and compares nodes, edges and features with literal values or with the
 * geometry they came from. The helpers in the unnamed namespace flatten a graph into edge pairs or
 * feature rows, and a data item into plain number vectors, so that results compare with one
 * equality. Refusals come in two forms that callers must tell apart: a null or empty result, often
 * with a logged message, and a thrown std::out_of_range.
 */
#include <RavelithML/algorithms/GNN.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSetElement.h>

#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>

#include "ml/algorithms/GraphTestUtils.h"
#include "ml/model/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::LogCapture;
using GraphTesting::featureNames;

namespace {

using Pairs = std::multiset<std::pair<uint64_t, uint64_t>>;

/// A closed outwardTetrahedron whose faces all turn outwards.
Mesh outwardTetrahedron()
{
    // Each of the six sides belongs to two faces that run along it in opposite directions. One
    // directed edge per face side therefore gives 4 * 3 = 12 edges with no pair repeated, which
    // the counts in the tests rely on.
    return Mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
}

/// Two triangles sharing the edge 1-2 of the unit twoTriangleSquare; vertices 0 and 3 share no edge.
Mesh twoTriangleSquare()
{
    // The face sides give the directed edges 0->1, 1->2, 2->0, 1->3, 3->2 and 2->1. Only the
    // shared side runs both ways; the four outer sides have one direction each. Both faces point
    // along +z, so the vertex normals are (0, 0, 1).
    return Mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
}

// Collects the edges as (source, target) pairs. The multiset makes the comparison independent of
// the order of insertion but still counts an edge that was added twice, which a set would hide.
Pairs edgePairs(const Graph& g)
{
    Pairs pairs;
    g.forEachEdge([&](const Graph::EdgeInfo&, uint64_t s, uint64_t t) { pairs.emplace(s, t); });
    return pairs;
}

// Row e belongs to the e-th edge that forEachEdge visits, so the rows can be matched by index with
// another walk over the same graph.
std::vector<std::vector<double>> edgeFeatures(const Graph& g)
{
    std::vector<std::vector<double>> result;
    g.forEachEdge([&](const Graph::EdgeInfo& e, uint64_t, uint64_t) { result.push_back(e.features); });
    return result;
}

// Switches on the vertex normals and leaves the other options at their defaults, which gives three
// features per node and none per edge.
GNN::ConversionOptions normalsOnly()
{
    GNN::ConversionOptions options;
    options.normalsOnNodes = true;
    return options;
}

// Finds the first tensor of a field. A missing field is recorded as a failure but does not stop
// the test, so a shared empty tensor stands in and the callers need no null check. The result is a
// reference, so the item has to stay alive while it is used.
const Tensor& tensorOf(const DataItem& item, const std::string& field)
{
    const auto* element = dynamic_cast<const TensorSetElement*>(item.get(field));
    EXPECT_NE(element, nullptr) << field;
    static const Tensor none;
    return element && element->tensor(0) ? *element->tensor(0) : none;
}

// The value -99 marks a tensor that cannot be read as integers. No test expects it, so a failed
// conversion shows up as a mismatch and is not taken for an empty tensor.
std::vector<int64_t> intValues(const DataItem& item, const std::string& field)
{
    return tensorOf(item, field).toIntVector().value_or(std::vector<int64_t>{-99});
}

// Uses the same marker as intValues for a tensor that gives no float values.
std::vector<float> floatValues(const DataItem& item, const std::string& field)
{
    return tensorOf(item, field).toFloatVector().value_or(std::vector<float>{-99});
}

} // namespace

// ---- meshes and point clouds to graphs and back

TEST(MeshToGraph, ClosedTetrahedronWithNormals)
{
    Mesh mesh = outwardTetrahedron();
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // A shift of 7 along z makes the placement differ from the identity, so a graph that merely
    // kept a default matrix would fail the comparison below.
    m(2, 3) = 7;
    mesh.setMatrixToWorld(m);
    auto graph = GNN::meshToGraph(mesh, normalsOnly());
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->graphKind(), 0);
    EXPECT_EQ(graph->matrixToWorld(), m);
    EXPECT_EQ(graph->numNodes(), 4);
    EXPECT_EQ(graph->numEdges(), 12);
    const Pairs pairs = edgePairs(*graph);
    // Twelve distinct pairs among twelve edges leave no room for a repeated one. The loop that
    // follows then looks up the reverse of each pair, which exists exactly once because the
    // surface is closed.
    EXPECT_EQ(std::set(pairs.begin(), pairs.end()).size(), 12u) << "each mesh edge once per direction";
    for (const auto& [s, t] : pairs)
        EXPECT_EQ(pairs.count({t, s}), 1u);

    EXPECT_EQ(featureNames(graph->nodeFeatureDescriptors()), (std::vector<std::string>{"normal_x", "normal_y", "normal_z"}));
    EXPECT_TRUE(graph->edgeFeatureDescriptors().empty());
    // Counts the visits, so the callback checks that node ids run 0, 1, 2, 3 in vertex order.
    // Position and normal of vertex k must therefore arrive at node k.
    int k = 0;
    graph->forEachNode([&](uint64_t id, const Graph::NodeInfo& node) {
        EXPECT_EQ(id, uint64_t(k));
        EXPECT_EQ(node.position, mesh.vertex(k));
        const Eigen::Vector3d& n = mesh.vertexNormal(k);
        EXPECT_EQ(node.features, (std::vector<double>{n.x(), n.y(), n.z()}));
        ++k;
    });
    for (const auto& features : edgeFeatures(*graph))
        EXPECT_TRUE(features.empty());

    // The first face gives the edges 0->2, 2->1 and 1->0, in this order of addition.
    std::vector<uint64_t> fromZero;
    // The faces add the edges that leave node 0 towards 2, then 1, then 3, while the visit yields
    // 1, 2, 3. The entries of a node are thus ordered by target and not by time of insertion.
    graph->forEachEntry(0, [&](uint64_t t, const Graph::EdgeInfo*) { fromZero.push_back(t); });
    EXPECT_EQ(fromZero, (std::vector<uint64_t>{1, 2, 3}));

    // With default options the nodes carry no features, yet the twelve edges remain: the topology
    // does not depend on which features are requested.
    auto bare = GNN::meshToGraph(mesh, GNN::ConversionOptions());
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->nodeFeatureDescriptors().empty());
    EXPECT_TRUE(bare->node(2).features.empty());
    EXPECT_EQ(bare->numEdges(), 12);
}

TEST(MeshToGraph, LabelBlocks)
{
    Mesh mesh = twoTriangleSquare();
    mesh.requestFaceLabels();
    mesh.requestVertexLabels();
    // The labels 7 and 5 are deliberately no valid indices into a block of three. They only work
    // through faceLabelMap, which sends 7 to index 0 and 5 to index 2, leaving index 1 unused.
    mesh.setFaceLabel(0, 7);
    mesh.setFaceLabel(1, 5);
    // Gives the vertices 0 to 3 the labels 0, 1, 0, 1, which fit the two vertex-label features.
    for (int v = 0; v < 4; ++v)
        mesh.setVertexLabel(v, unsigned(v % 2));

    GNN::ConversionOptions options;
    options.normalsOnNodes = true;
    options.faceLabelsOnNodes = true;
    options.faceLabelsOnEdges = true;
    options.vertexLabelsOnNodes = true;
    options.numFaceLabels = 3;
    options.numVertexLabels = 2;
    options.faceLabelMap = {{5, 2}, {7, 0}};
    auto graph = GNN::meshToGraph(mesh, options);
    ASSERT_TRUE(graph);
    // The order of the blocks is part of the result: normal, then face label, then vertex label.
    // The feature vectors below are read by these positions.
    EXPECT_EQ(featureNames(graph->nodeFeatureDescriptors()),
              (std::vector<std::string>{"normal_x", "normal_y", "normal_z", "face_label_0", "face_label_1",
                                        "face_label_2", "vertex_label_0", "vertex_label_1"}));
    EXPECT_EQ(featureNames(graph->edgeFeatureDescriptors()),
              (std::vector<std::string>{"face_label_0", "face_label_1", "face_label_2"}));
    // Vertex 1 is used by both faces: the first one (label 7, index 0) counts. Vertex 3 only by face 1 (index 2).
    EXPECT_EQ(graph->node(1).features, (std::vector<double>{0, 0, 1, 1, 0, 0, 0, 1}));
    // Reads as normal (0, 0, 1), then (0, 0, 1) for label 5 mapped to index 2, then (0, 1) for the
    // vertex label 3 % 2 = 1.
    EXPECT_EQ(graph->node(3).features, (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 1}));
    const auto edges = edgeFeatures(*graph);
    // Two triangles with three sides each give six directed edges; the shared side appears as 1->2
    // from the first face and as 2->1 from the second.
    ASSERT_EQ(edges.size(), 6u);
    std::map<std::pair<uint64_t, uint64_t>, std::vector<double>> byPair;
    // Keyed by direction because an edge takes the label of the face it came from. Edge 0->1
    // belongs to face 0 with index 0, edge 3->2 to face 1 with index 2.
    graph->forEachEdge([&](const Graph::EdgeInfo& e, uint64_t s, uint64_t t) { byPair[{s, t}] = e.features; });
    EXPECT_EQ(byPair[std::make_pair(0, 1)], (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(byPair[std::make_pair(3, 2)], (std::vector<double>{0, 0, 1}));

    // Without a map the label is the index; the block numbers go on past 9 without leading zeros.
    options.faceLabelMap.clear();
    // Twelve features are enough for the unmapped labels 7 and 5 to serve as indices themselves.
    // The first edge comes from face 0, so its 1.0 stands at position 7.
    options.numFaceLabels = 12;
    options.faceLabelsOnNodes = false;
    options.vertexLabelsOnNodes = false;
    options.normalsOnNodes = false;
    graph = GNN::meshToGraph(mesh, options);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->edgeFeatureDescriptors().back().name, "face_label_11");
    EXPECT_EQ(edgeFeatures(*graph)[0][7], 1.0);

    // A label absent from a non-empty map throws, whereas an index outside the block makes the
    // conversion return null, as RefusedLabels shows. Callers have to expect both.
    options.faceLabelMap = {{7, 0}};
    EXPECT_THROW(GNN::meshToGraph(mesh, options), std::out_of_range) << "label 5 is not in the map";
}

TEST(MeshToGraph, RefusedLabels)
{
    // Each mesh is prepared to break one rule. This one has vertex labels but no face labels, and
    // the next one has it the other way round.
    Mesh withVertexLabels = twoTriangleSquare();
    withVertexLabels.requestVertexLabels();
    Mesh withFaceLabels = twoTriangleSquare();
    withFaceLabels.requestFaceLabels();
    // Face 0 keeps label 0, so the label 3 of face 1 is what exceeds a block of three. With a
    // block of zero features, label 0 of the first face is already too large.
    withFaceLabels.setFaceLabel(1, 3);
    Mesh negative = twoTriangleSquare();
    negative.requestFaceLabels();
    negative.setFaceLabel(0, -1);
    Mesh highVertex = twoTriangleSquare();
    highVertex.requestVertexLabels();
    // Labels count from 0, so 2 is the first value that does not fit two vertex-label features.
    highVertex.setVertexLabel(2, 2);

    // Packs the settings that vary between the cases into one call, so that a row of the table
    // shows them side by side. The map defaults to empty, which means labels are used as indices
    // directly.
    const auto options = [](bool nodes, bool edges, bool vertices, uint64_t faceCount, uint64_t vertexCount,
                            std::unordered_map<int, int> map = {}) {
        GNN::ConversionOptions o;
        o.faceLabelsOnNodes = nodes;
        o.faceLabelsOnEdges = edges;
        o.vertexLabelsOnNodes = vertices;
        o.numFaceLabels = faceCount;
        o.numVertexLabels = vertexCount;
        o.faceLabelMap = std::move(map);
        return o;
    };
    // The rows hold pointers to the meshes above, which therefore have to outlive the table. In
    // the mapped case label 0 goes to index 0 and fits, while label 3 goes to index 2 and misses
    // the two features; the message names both the label and the index.
    const std::vector<std::tuple<const char*, const Mesh*, GNN::ConversionOptions, std::string>> cases = {
        {"face labels missing", &withVertexLabels, options(false, true, false, 2, 0),
         "Face labels required in conversion but mesh has no face labels"},
        {"vertex labels missing", &withFaceLabels, options(false, false, true, 0, 2),
         "Vertex labels required in conversion but mesh has no vertex labels"},
        {"face label beyond the block", &withFaceLabels, options(false, true, false, 3, 0),
         "Face label 3 gives the one-hot index 3, outside the 3 face-label features"},
        {"no face-label block on nodes", &withFaceLabels, options(true, false, false, 0, 0),
         "Face label 0 gives the one-hot index 0, outside the 0 face-label features"},
        {"negative face label", &negative, options(true, false, false, 4, 0),
         "Face label -1 gives the one-hot index -1, outside the 4 face-label features"},
        {"mapped beyond the block", &withFaceLabels, options(false, true, false, 2, 0, {{0, 0}, {3, 2}}),
         "Face label 3 gives the one-hot index 2, outside the 2 face-label features"},
        {"vertex label beyond the block", &highVertex, options(false, false, true, 0, 2),
         "Vertex label 2 is outside the 2 vertex-label features"},
    };
    for (const auto& [what, mesh, o, message] : cases)
    {
        // A fresh capture per case keeps the message of an earlier case from satisfying a later
        // check.
        LogCapture log;
        EXPECT_EQ(GNN::meshToGraph(*mesh, o), nullptr) << what;
        EXPECT_TRUE(log.has(message, 4, "")) << what;
    }
}

TEST(MeshToGraph, LooseVerticesAndMeshesWithoutFaces)
{
    Mesh mesh = twoTriangleSquare();
    mesh.addVertex({5, 5, 5}); // used by no face
    mesh.requestFaceLabels();
    // Face 1 keeps label 0. Node 0 is used by face 0 alone and gets (0, 1), while the loose vertex
    // 4 has no face to take a label from and keeps a block of zeros instead of being refused.
    mesh.setFaceLabel(0, 1);
    GNN::ConversionOptions options;
    options.faceLabelsOnNodes = true;
    options.numFaceLabels = 2;
    auto graph = GNN::meshToGraph(mesh, options);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->node(4).features, (std::vector<double>{0, 0})) << "no face, no label";
    EXPECT_EQ(graph->node(0).features, (std::vector<double>{0, 1}));

    // A mesh without faces still converts: one node per vertex and no edges. The empty mesh
    // further down likewise gives a graph and not null, so a null result stays reserved for
    // refusals.
    Mesh points({{1, 2, 3}, {4, 5, 6}}, {});
    graph = GNN::meshToGraph(points, normalsOnly());
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->numNodes(), 2);
    EXPECT_EQ(graph->numEdges(), 0);
    EXPECT_EQ(graph->node(1).position, Eigen::Vector3d(4, 5, 6));

    graph = GNN::meshToGraph(Mesh(), normalsOnly());
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->numNodes(), 0);
    EXPECT_EQ(graph->nodeFeatureDescriptors().size(), 3u) << "the declared features stay";
}

// Follows graphToMesh through what it takes from each side: vertex positions and scores come from
// the graph, while faces and placement come from the reference mesh.
TEST(GraphToMesh, PositionsLabelsAndRefusals)
{
    const Mesh reference = outwardTetrahedron();
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = 3;
    Mesh placed = reference;
    placed.setMatrixToWorld(m);
    auto graph = GNN::meshToGraph(reference, GNN::ConversionOptions());
    ASSERT_TRUE(graph);
    // Scores per node: arg-max 2, a tie of 0 and 1 (0 wins); faces start at vertices 0, 0, 0 and 1.
    const std::vector<std::vector<double>> scores = {{0, 1, 5}, {4, 4, 1}, {}, {-3, -1, -2}};
    // Replaces the node features by the scores and keeps the twelve edges, so the edge count
    // remains divisible by 3. Node 2 gets no scores at all, which is harmless here because no face
    // starts at it.
    auto scored = graph->transform(
        [&](uint64_t id, const Graph::NodeInfo&) { return scores[id]; },
        [](uint64_t, uint64_t, const Graph::EdgeInfo&) { return std::vector<double>(); },
        std::vector<Graph::FeatureDescriptor>{{"a", 0}, {"b", 0}, {"c", 0}}, std::nullopt);
    // Moves the nodes so that the positions can be told from those of the reference: vertex 3 goes
    // from (0, 0, 1) to (0, 0, 2). The matrix set next differs from that of the reference, so the
    // check can tell which one was used.
    scored->editEachNode([](uint64_t, Graph::NodeInfo& n) { n.position += Eigen::Vector3d(0, 0, 1); });
    scored->setMatrixToWorld(Eigen::Matrix4d::Identity() * 2);

    GNN::ConversionOptions labels;
    labels.faceLabelsOnNodes = true;
    auto mesh = GNN::graphToMesh(*scored, placed, labels);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->matrixToWorld(), m) << "the reference's placement";
    EXPECT_EQ(mesh->vertex(3), Eigen::Vector3d(0, 0, 2));
    // Faces 0 to 2 start at node 0, whose largest score 5 is at index 2. Face 3 starts at node 1,
    // where 4 and 4 tie and the lower index 0 is kept. Node 3 would give 1, but it is not the
    // first vertex of a face.
    ASSERT_TRUE(mesh->hasFaceLabels());
    EXPECT_EQ((std::vector<int>{mesh->faceLabel(0), mesh->faceLabel(1), mesh->faceLabel(2), mesh->faceLabel(3)}),
              (std::vector<int>{2, 2, 2, 0}));
    EXPECT_FALSE(placed.hasFaceLabels()) << "the reference is not touched";

    // A node without any features gives class 0; the first vertex decides.
    Graph plain;
    // Same vertices as the reference but neither features nor edges. The node count matches, and
    // zero edges pass the check for multiples of 3.
    for (int i = 0; i < 4; ++i)
        plain.addNode(Graph::NodeInfo(reference.vertex(i)));
    mesh = GNN::graphToMesh(plain, reference, labels);
    ASSERT_TRUE(mesh) << "no edges is a multiple of 3";
    EXPECT_EQ(mesh->faceLabel(3), 0);
    // Without faceLabelsOnNodes the mesh gets no face labels, not even labels of 0.
    mesh = GNN::graphToMesh(plain, reference, GNN::ConversionOptions());
    ASSERT_TRUE(mesh);
    EXPECT_FALSE(mesh->hasFaceLabels());

    LogCapture log;
    // One edge is no multiple of 3, so the same graph that was accepted above is now refused.
    plain.addEdge(0, 1, Graph::EdgeInfo());
    EXPECT_EQ(GNN::graphToMesh(plain, reference, labels), nullptr);
    EXPECT_TRUE(log.has("Graph can't be turned to mesh, edges not multiple of 3", 4, ""));
    // The copy has the twelve edges of the tetrahedron and passes the edge check, so its fifth
    // node against four vertices is what causes the refusal.
    Graph five(*graph);
    five.addNode(Graph::NodeInfo(Eigen::Vector3d::Zero()));
    EXPECT_EQ(GNN::graphToMesh(five, reference, labels), nullptr);
    EXPECT_TRUE(log.has("Graph can't be turned to mesh, number of nodes does not match number of vertices in mesh", 4,
                        ""));
}

TEST(PointCloudGraph, RoundTripKeepsPositionsAndOrder)
{
    // The points are in no sorted order, so a conversion that reordered them would fail the
    // comparison at the end.
    const std::vector<Eigen::Vector3d> points = {{3, 0, 0}, {1, 2, 3}, {-1, 0, 5}};
    PointCloud cloud(points, 0, PointCloud::WithLabels, "cloud");
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(1, 3) = 4;
    cloud.setMatrixToWorld(m);
    auto graph = GNN::pointCloudToGraph(cloud);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->numNodes(), 3);
    EXPECT_EQ(graph->numEdges(), 0);
    EXPECT_TRUE(graph->matrixToWorld().isIdentity()) << "the placement is not carried over";
    EXPECT_TRUE(graph->node(0).features.empty());

    // The placement is handled differently in the two directions: pointCloudToGraph leaves the
    // graph at the identity, while graphToPointCloud copies the matrix. It is therefore set by
    // hand before the way back.
    graph->setMatrixToWorld(m);
    auto back = GNN::graphToPointCloud(*graph);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->points(), points);
    EXPECT_EQ(back->matrixToWorld(), m);
    EXPECT_TRUE(back->labels().empty());
}

// ---- features and nearest-neighbour edges

TEST(GraphFeatures, GeometricEdgeFeatures)
{
    // Nodes b and c coincide on purpose, to cover an edge of length 0.
    Graph g;
    const uint64_t a = g.addNode(Graph::NodeInfo({1, 0, 0})), b = g.addNode(Graph::NodeInfo({0, 0, 0}));
    const uint64_t c = g.addNode(Graph::NodeInfo({0, 0, 0})), d = g.addNode(Graph::NodeInfo({0, 3, 4}));
    g.addEdge(a, b, Graph::EdgeInfo());
    g.addEdge(b, c, Graph::EdgeInfo());
    g.addEdge(c, d, Graph::EdgeInfo());
    GNN::appendGeometricEdgeFeatures(g);
    EXPECT_EQ(featureNames(g.edgeFeatureDescriptors()),
              (std::vector<std::string>{"distance", "direction_x", "direction_y", "direction_z"}));
    // The direction is source minus target, divided by the distance. For c->d that is (0, -3, -4)
    // / 5 = (0, -0.6, -0.8). The edge b->c of length 0 gets a zero direction instead of a division
    // by 0.
    EXPECT_EQ(edgeFeatures(g), (std::vector<std::vector<double>>{{1, 1, 0, 0}, {0, 0, 0, 0}, {5, 0, -0.6, -0.8}}));

    // addEdge accepts a target that does not exist; the lookup of its position is what throws.
    g.addEdge(d, 99, Graph::EdgeInfo());
    EXPECT_THROW(GNN::appendGeometricEdgeFeatures(g), std::out_of_range);
}

TEST(GraphFeatures, BiasAndPositions)
{
    auto graph = GNN::meshToGraph(outwardTetrahedron(), normalsOnly());
    ASSERT_TRUE(graph);
    // The bias is added separately for nodes and edges, and only where no feature is declared. The
    // nodes have normals and stay as they are, while the edges get a constant 1.
    GNN::ensureNodeEdgeFeatures(*graph);
    EXPECT_EQ(graph->nodeFeatureDescriptors().size(), 3u) << "nodes declare features already";
    EXPECT_EQ(graph->edgeFeatureDescriptors(), (std::vector<Graph::FeatureDescriptor>{{"bias", 1.0}}));
    for (const auto& f : edgeFeatures(*graph))
        EXPECT_EQ(f, std::vector<double>{1.0});

    auto segmented = GNN::meshToGraph(outwardTetrahedron(), normalsOnly());
    GNN::appendGeometricEdgeFeatures(*segmented);
    // A copy taken before the call shows that a graph with features on both nodes and edges is
    // left unchanged, values included.
    const Graph before(*segmented);
    GNN::ensureNodeEdgeFeatures(*segmented);
    EXPECT_EQ(segmented->edgeFeatureDescriptors(), before.edgeFeatureDescriptors());
    EXPECT_EQ(edgeFeatures(*segmented), edgeFeatures(before));

    Graph g;
    g.addNode(Graph::NodeInfo({1, 2, 3}));
    GNN::ensureNodeEdgeFeatures(g);
    EXPECT_EQ(g.node(0).features, std::vector<double>{1.0});
    // Called twice to show that it appends without looking for an earlier position. The row
    // becomes the bias 1 followed by (1, 2, 3) twice, and the names repeat as well.
    GNN::appendPositionToNodeFeatures(g);
    GNN::appendPositionToNodeFeatures(g);
    EXPECT_EQ(g.node(0).features, (std::vector<double>{1, 1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(featureNames(g.nodeFeatureDescriptors()),
              (std::vector<std::string>{"bias", "position_x", "position_y", "position_z", "position_x", "position_y",
                                        "position_z"}));
}

TEST(ConnectKNN, NeighboursAndWarnings)
{
    // Places nodes along the x axis, so that nearest neighbours can be read off the numbers.
    const auto line = [](std::vector<double> xs) {
        Graph g;
        for (double x : xs)
            g.addNode(Graph::NodeInfo({x, 0, 0}));
        return g;
    };
    {
        LogCapture log;
        // Node 3 at x = 10 picks node 2, but 2 does not pick 3; the pair still appears in both
        // directions. Node 1 is equally far from 0 and 2, and either choice gives this result
        // because both of them pick node 1.
        Graph g = line({0, 1, 2, 10});
        GNN::connectKNN(g, 1, false);
        EXPECT_EQ(edgePairs(g), (Pairs{{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 2}}));
        // With k at 0 or below, a graph that has nodes gets no edges and no message.
        GNN::connectKNN(g, 0, true);
        GNN::connectKNN(g, -3, false);
        EXPECT_EQ(g.numEdges(), 6);
        EXPECT_TRUE(log.sink.entries().empty()) << "nothing to say";
    }
    // An empty graph is reported even for k = -1 and k = 0, values that pass silently on a graph
    // with nodes.
    for (int k : {-1, 0, 4})
    {
        LogCapture log;
        Graph empty;
        GNN::connectKNN(empty, k);
        EXPECT_TRUE(log.has("No k-NN edges added: graph has no nodes", 3, "")) << k;
    }
    {
        LogCapture log;
        // A node has at most two neighbours among three nodes, so k = 5 is cut down with a warning
        // and yields the 3 * 2 = 6 ordered pairs.
        Graph g = line({0, 1, 5});
        g.addEdgeFeatureDescriptors({{"w", 2.0}});
        GNN::connectKNN(g, 5);
        EXPECT_TRUE(log.has("Adding fewer k-NN edges than requested: k=5, but graph only has 3 nodes", 3, ""));
        EXPECT_EQ(edgePairs(g), (Pairs{{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}}));
        EXPECT_EQ(edgeFeatures(g)[0], std::vector<double>{2.0}) << "new edges carry the declared defaults";
    }
    {
        LogCapture log;
        // A node does not count as its own neighbour, so k = 1 is already too much for a single
        // node.
        Graph one = line({4});
        GNN::connectKNN(one, 1);
        EXPECT_TRUE(log.has("Adding fewer k-NN edges than requested: k=1, but graph only has 1 nodes"));
        EXPECT_EQ(one.numEdges(), 0);
    }

    // Vertices that share a mesh edge get no further edge: only 0 and 3 of the twoTriangleSquare are joined anew.
    auto graph = GNN::meshToGraph(twoTriangleSquare(), normalsOnly());
    ASSERT_TRUE(graph);
    const Pairs before = edgePairs(*graph);
    // With k = 3 each of the four nodes reaches the other three. An outer side such as 0->1 exists
    // in one direction only, and still 1->0 is not added: a connection in either direction counts
    // as joined.
    GNN::connectKNN(*graph, 3);
    Pairs added = edgePairs(*graph);
    // Removes one occurrence per earlier edge. Erasing by value would drop every copy of a pair
    // and so hide an edge that had been added a second time.
    for (const auto& p : before)
        added.erase(added.find(p));
    EXPECT_EQ(added, (Pairs{{0, 3}, {3, 0}}));
}

// ---- graph tensors

TEST(GraphToDataItem, TetrahedronTensors)
{
    auto graph = GNN::meshToGraph(outwardTetrahedron(), normalsOnly());
    ASSERT_TRUE(graph);
    // Adds the distance and three direction components, which make the four columns of edge_attr.
    GNN::appendGeometricEdgeFeatures(*graph);
    const auto item = GNN::graphToDataItem(*graph);
    ASSERT_TRUE(item);
    std::vector<std::string> fields;
    // The fields are compared as a sequence, so their order in the item is checked along with
    // their names.
    for (const auto& [field, element] : item->elements())
        fields.push_back(field);
    EXPECT_EQ(fields, (std::vector<std::string>{"x", "edge_index", "edge_attr", "edges_with_partners", "partner_edges"}));
    const std::vector<std::pair<std::string, std::vector<uint64_t>>> shapes = {
        {"x", {4, 3}}, {"edge_index", {2, 12}}, {"edge_attr", {12, 4}}, {"edges_with_partners", {12}},
        {"partner_edges", {12}}};
    for (const auto& [field, shape] : shapes)
        EXPECT_EQ(tensorOf(*item, field).shape(), shape) << field;
    EXPECT_EQ(tensorOf(*item, "x").type(), PixelTypes::FLOAT);
    EXPECT_EQ(tensorOf(*item, "edge_index").type(), PixelTypes::INT);

    const auto x = floatValues(*item, "x");
    const std::vector<double>& last = graph->node(3).features;
    // The values of x are stored node by node. With three features per node, the row of node 3
    // begins at 3 * 3 = 9.
    EXPECT_EQ((std::vector<float>(x.begin() + 9, x.end())), (std::vector<float>(last.begin(), last.end())));

    const auto index = intValues(*item, "edge_index");
    const auto attributes = floatValues(*item, "edge_attr");
    std::vector<std::pair<int64_t, int64_t>> expectedEnds;
    graph->forEachEdge([&](const Graph::EdgeInfo&, uint64_t s, uint64_t t) { expectedEnds.emplace_back(s, t); });
    // edge_index holds the twelve sources first and then the twelve targets, so edge e has its
    // ends at e and 12 + e. The attributes are stored edge by edge, which puts the distance of
    // edge e at 4 * e.
    for (size_t e = 0; e < 12; ++e)
    {
        EXPECT_EQ(std::make_pair(index[e], index[12 + e]), expectedEnds[e]) << e;
        EXPECT_EQ(attributes[4 * e], float(edgeFeatures(*graph)[e][0])) << e;
    }

    // Every edge has its partner, and partners pair up.
    const auto with = intValues(*item, "edges_with_partners");
    const auto partners = intValues(*item, "partner_edges");
    // The partner of an edge is the one running the opposite way. Following the partner twice
    // leads back to the start, and the partner's source equals the target of edge i.
    for (size_t i = 0; i < 12; ++i)
    {
        EXPECT_EQ(with[i], int64_t(i));
        const int64_t p = partners[i];
        EXPECT_EQ(partners[size_t(p)], int64_t(i));
        EXPECT_EQ(index[size_t(p)], index[12 + i]);
    }
}

TEST(GraphToDataItem, SmallGraphs)
{
    Graph empty;
    // Descriptors without nodes or edges still fix the column counts, so the empty tensors keep
    // the shapes (0, 2) and (0, 1).
    empty.addNodeFeatureDescriptors({{"a", 0}, {"b", 0}});
    empty.addEdgeFeatureDescriptors({{"c", 0}});
    auto item = GNN::graphToDataItem(empty);
    ASSERT_TRUE(item);
    EXPECT_EQ(tensorOf(*item, "x").shape(), (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(tensorOf(*item, "edge_index").shape(), (std::vector<uint64_t>{2, 0}));
    EXPECT_EQ(tensorOf(*item, "edge_attr").shape(), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(tensorOf(*item, "edges_with_partners").shape(), (std::vector<uint64_t>{0}));
    EXPECT_EQ(tensorOf(*item, "partner_edges").shape(), (std::vector<uint64_t>{0}));

    // Nodes 5 and 9 are left of ten: rows, not ids.
    Graph sparse;
    sparse.addNodeFeatureDescriptors({{"f", 0}});
    // The feature of each node is its own id, which reveals afterwards which node ended up in
    // which row.
    for (int i = 0; i < 10; ++i)
        sparse.addNode(Graph::NodeInfo(Eigen::Vector3d::Zero(), {double(i)}));
    for (uint64_t i = 0; i < 10; ++i)
        if (i != 5 && i != 9)
            sparse.removeNode(i);
    sparse.addEdge(5, 9, Graph::EdgeInfo());
    item = GNN::graphToDataItem(sparse);
    ASSERT_TRUE(item);
    // Node 5 becomes row 0 and node 9 row 1, so the edge 5->9 is written as (0, 1). It has no
    // counterpart 9->5, which leaves both partner lists empty.
    EXPECT_EQ(intValues(*item, "edge_index"), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(floatValues(*item, "x"), (std::vector<float>{5, 9}));
    EXPECT_EQ(tensorOf(*item, "edge_attr").shape(), (std::vector<uint64_t>{1, 0}));
    EXPECT_TRUE(intValues(*item, "edges_with_partners").empty());
    EXPECT_TRUE(intValues(*item, "partner_edges").empty());

    Graph loop;
    loop.addNode(Graph::NodeInfo(Eigen::Vector3d::Zero()));
    loop.addEdge(0, 0, Graph::EdgeInfo());
    item = GNN::graphToDataItem(loop);
    ASSERT_TRUE(item);
    // A self-loop is its own reverse and is therefore listed as its own partner.
    EXPECT_EQ(intValues(*item, "edges_with_partners"), std::vector<int64_t>{0});
    EXPECT_EQ(intValues(*item, "partner_edges"), std::vector<int64_t>{0});

    // Two edges 0->1 and one 1->0: the pair stands for its last edge.
    Graph doubled;
    doubled.addNode(Graph::NodeInfo(Eigen::Vector3d::Zero()));
    doubled.addNode(Graph::NodeInfo(Eigen::Vector3d::Zero()));
    doubled.addEdge(0, 1, Graph::EdgeInfo());
    doubled.addEdge(0, 1, Graph::EdgeInfo());
    doubled.addEdge(1, 0, Graph::EdgeInfo());
    // A link without edge info takes no part in the tensors and must not shift the edge numbers 0,
    // 1 and 2.
    doubled.addLink(1, 1);
    item = GNN::graphToDataItem(doubled);
    ASSERT_TRUE(item);
    EXPECT_EQ(intValues(*item, "edges_with_partners"), (std::vector<int64_t>{0, 1, 2}));
    // Edges 0 and 1 both run 0->1 and have edge 2 as partner, while edge 2 points to edge 1, the
    // later of the two. With parallel edges, following the partner twice need not lead back: 0
    // goes to 2 and then to 1.
    EXPECT_EQ(intValues(*item, "partner_edges"), (std::vector<int64_t>{2, 2, 1}));
    EXPECT_EQ(tensorOf(*item, "edge_index").shape(), (std::vector<uint64_t>{2, 3})) << "a bare link is no edge";
}

TEST(GraphToDataItem, RefusedGraphs)
{
    Graph other;
    // Graphs made from meshes have kind 0; a different kind is refused with an empty optional.
    other.setGraphKind(1);
    EXPECT_FALSE(GNN::graphToDataItem(other).has_value());

    Graph dangling;
    dangling.addNode(Graph::NodeInfo(Eigen::Vector3d::Zero()));
    // Node 7 does not exist and so has no row. This throws, unlike the wrong kind above.
    dangling.addEdge(0, 7, Graph::EdgeInfo());
    EXPECT_THROW(GNN::graphToDataItem(dangling), std::out_of_range);
}
