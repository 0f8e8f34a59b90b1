/*
 * Covers the graph container: id assignment, removal, edge order, feature fitting, transform and
 * copy. The helpers flatten a graph into plain vectors by its own visiting methods, so one
 * comparison checks both content and order. Edges with information and bare links are told apart
 * throughout: the edge helper sees just the former, the entry helper sees both. Expected ids rest
 * on the numbering from 0 in order of insertion, so inserting another node into a test shifts the
 * later ones.
 */
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/LabelDataComponent.h>
#include <Ravelith/Graph/Graph.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <vector>

using namespace Ravelith;

namespace {

using Descriptors = std::vector<Graph::FeatureDescriptor>;
using Edge = std::tuple<uint64_t, uint64_t, std::vector<double>>;

// Copies source, target and features in visiting order without sorting, so that comparisons also
// pin the order. Bare links do not show up here.
std::vector<Edge> edges(const Graph& g)
{
    std::vector<Edge> result;
    g.forEachEdge([&](const Graph::EdgeInfo& e, uint64_t s, uint64_t t) { result.emplace_back(s, t, e.features); });
    return result;
}

/// (source, target, has edge information) of every entry.
std::vector<std::tuple<uint64_t, uint64_t, bool>> entries(const Graph& g)
{
    std::vector<std::tuple<uint64_t, uint64_t, bool>> result;
    g.forEachNode([&](uint64_t id, const Graph::NodeInfo&) {
        g.forEachEntry(id, [&](uint64_t t, const Graph::EdgeInfo* e) { result.emplace_back(id, t, e != nullptr); });
    });
    return result;
}

std::vector<uint64_t> nodeIds(const Graph& g)
{
    std::vector<uint64_t> ids;
    g.forEachNode([&](uint64_t id, const Graph::NodeInfo&) { ids.push_back(id); });
    return ids;
}

// Shorthand for a node with a position and optional features; the graph may still fit these values
// to its descriptors on insertion.
Graph::NodeInfo at(double x, double y, double z, std::vector<double> features = {})
{
    return Graph::NodeInfo(Eigen::Vector3d(x, y, z), std::move(features));
}

} // namespace

TEST(Graph, IdsAreNeverReusedAndRemovalTakesTheEdges)
{
    Graph g;
    EXPECT_EQ(g.kind(), Data::GRAPH);
    EXPECT_EQ(g.graphKind(), 0);
    const uint64_t a = g.addNode(at(0, 0, 0)), b = g.addNode(at(1, 0, 0)), c = g.addNode(at(2, 0, 0));
    EXPECT_EQ((std::vector<uint64_t>{a, b, c}), (std::vector<uint64_t>{0, 1, 2}));
    g.addEdge(a, b, Graph::EdgeInfo());
    g.addEdge(b, a, Graph::EdgeInfo());
    g.addEdge(c, b, Graph::EdgeInfo());
    // Carries no edge information, so it is missing from the edge count but visible as an entry
    // with false.
    g.addLink(a, c);
    EXPECT_EQ(g.numEdges(), 3) << "a bare link is no edge";

    EXPECT_TRUE(g.removeNode(b));
    EXPECT_FALSE(g.removeNode(b));
    EXPECT_EQ(g.numNodes(), 2);
    EXPECT_EQ(g.numEdges(), 0) << "its own and its incoming edges went with it";
    // Of four connections three touched b, as source or target; just the bare link from a to c is
    // left.
    EXPECT_EQ(entries(g), (std::vector<std::tuple<uint64_t, uint64_t, bool>>{{a, c, false}}));
    EXPECT_EQ(g.addNode(at(3, 0, 0)), 3u) << "ids are not reused";
    EXPECT_EQ(nodeIds(g), (std::vector<uint64_t>{0, 2, 3}));

    EXPECT_THROW(g.node(b), std::out_of_range);
    EXPECT_THROW(g.addEdge(b, a, Graph::EdgeInfo()), std::out_of_range) << "the source must exist";
    // The callback is empty because the missing node must throw before anything is visited.
    EXPECT_THROW(g.forEachEntry(b, [](uint64_t, const Graph::EdgeInfo*) {}), std::out_of_range);
    EXPECT_EQ(g.node(c).position, Eigen::Vector3d(2, 0, 0));
}

TEST(Graph, EdgesGoNodeByNodeInNeighbourOrderAndAreNotMerged)
{
    Graph g;
    for (int i = 0; i < 4; ++i)
        g.addNode(at(i, 0, 0));
    // Needed before the edges are added: without a descriptor their single value would not be
    // kept.
    g.addEdgeFeatureDescriptors({{"w", 0.0}});
    g.addEdge(2, 3, Graph::EdgeInfo({1}));
    g.addEdge(0, 3, Graph::EdgeInfo({2}));
    g.addLink(0, 2);
    g.addEdge(0, 1, Graph::EdgeInfo({3}));
    g.addEdge(0, 3, Graph::EdgeInfo({4}));
    g.addEdge(2, 0, Graph::EdgeInfo({5}));
    g.addEdge(1, 9, Graph::EdgeInfo({6})); // a target that names no node is kept as it is
    // Sources ascend, and within a source the targets do. The two edges from 0 to 3 stay separate
    // and keep their order of insertion, 2 before 4, while the bare link from 0 to 2 is skipped.
    EXPECT_EQ(edges(g), (std::vector<Edge>{{0, 1, {3}}, {0, 3, {2}}, {0, 3, {4}}, {1, 9, {6}}, {2, 0, {5}}, {2, 3, {1}}}));
    EXPECT_EQ(g.numEdges(), 6);

    g.editEachEdge([](Graph::EdgeInfo& e, uint64_t s, uint64_t t) {
        // Mixes both ends into the value, so a callback given the wrong ids would show. The edge
        // from 1 to 9 becomes 6 + 10 + 900 = 916, and the one from 2 to 3 becomes 1 + 20 + 300 =
        // 321.
        e.features[0] += 10 * double(s) + 100 * double(t);
        e.features.push_back(-1); // more values than descriptors are dropped
    });
    EXPECT_EQ(edges(g),
              (std::vector<Edge>{{0, 1, {103}}, {0, 3, {302}}, {0, 3, {304}}, {1, 9, {916}}, {2, 0, {25}}, {2, 3, {321}}}));
}

TEST(Graph, DescriptorsKeepOneValuePerFeature)
{
    Graph g;
    const uint64_t a = g.addNode(at(0, 0, 0, {7, 8, 9})); // no descriptors yet: the values are dropped
    EXPECT_TRUE(g.node(a).features.empty());
    g.addEdge(a, a, Graph::EdgeInfo({1}));
    g.addLink(a, a);

    g.addNodeFeatureDescriptors({{"p", 1.5}, {"q", 0.0}});
    g.addNodeFeatureDescriptors({{"r", -2.0}});
    g.addEdgeFeatureDescriptors({{"bias", 1.0}});
    EXPECT_EQ(g.nodeFeatureDescriptors(), (Descriptors{{"p", 1.5}, {"q", 0.0}, {"r", -2.0}}));
    EXPECT_EQ(g.node(a).features, (std::vector<double>{1.5, 0.0, -2.0})) << "defaults appended to existing nodes";
    // A single value is expected: the default of the new descriptor, with the 1 passed before any
    // descriptor existed not kept beside it.
    EXPECT_EQ(edges(g), (std::vector<Edge>{{a, a, {1.0}}}));

    const uint64_t b = g.addNode(at(1, 1, 1, {4}));
    EXPECT_EQ(g.node(b).features, (std::vector<double>{4, 0.0, -2.0})) << "missing values take the defaults";
    // Emptying the features inside the callback is legal; afterwards the list is filled up from
    // the defaults, so the 4 of node b turns into 1.5.
    g.editEachNode([](uint64_t, Graph::NodeInfo& n) { n.features.clear(); });
    EXPECT_EQ(g.node(b).features, (std::vector<double>{1.5, 0.0, -2.0})) << "edits are fitted too";

    g.clearFeatureDescriptors();
    EXPECT_TRUE(g.nodeFeatureDescriptors().empty());
    EXPECT_TRUE(g.edgeFeatureDescriptors().empty());
    EXPECT_TRUE(g.node(a).features.empty());
    // The edge itself survives the loss of its descriptors, with an empty feature list.
    EXPECT_EQ(edges(g), (std::vector<Edge>{{a, a, {}}}));
}

TEST(Graph, TransformKeepsStructureAndVisitsInOrder)
{
    Graph g(Graph::Undirected, Graph::Planar, "net");
    g.setGraphKind(3);
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = 5;
    g.setMatrixToWorld(m);
    g.components().add(std::make_unique<LabelDataComponent>());
    g.addNodeFeatureDescriptors({{"old", 0.0}});
    for (int i = 0; i < 4; ++i)
        g.addNode(at(i, 2 * i, 0, {double(i)}));
    // Leaves a gap in the ids, so a transform that renumbered nodes would be caught.
    g.removeNode(1);
    g.addEdge(3, 0, Graph::EdgeInfo());
    // Runs beside the real edge from 3 to 0, so the same pair holds one entry with information and
    // one without.
    g.addLink(3, 0);
    g.addEdge(0, 2, Graph::EdgeInfo());
    g.addEdge(0, 2, Graph::EdgeInfo());

    std::vector<uint64_t> nodeCalls;
    std::vector<std::pair<uint64_t, uint64_t>> edgeCalls;
    int k = 0;
    auto t = g.transform(
        [&](uint64_t id, const Graph::NodeInfo&) {
            nodeCalls.push_back(id);
            // Returns three values for two descriptors, so the last must be dropped. The first
            // value is the visit number: node 2 is visited second and ends up with 2 and 0.
            return std::vector<double>{double(nodeCalls.size()), 0, 0};
        },
        [&](uint64_t s, uint64_t u, const Graph::EdgeInfo&) {
            edgeCalls.emplace_back(s, u);
            // Numbers the edges by visit, which tells the two parallel edges from 0 to 2 apart in
            // the result.
            return std::vector<double>{double(++k)};
        },
        Descriptors{{"a", 0}, {"b", 0}}, Descriptors{{"e", 0}});

    EXPECT_EQ(nodeCalls, (std::vector<uint64_t>{0, 2, 3}));
    EXPECT_EQ(edgeCalls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 2}, {0, 2}, {3, 0}}));
    EXPECT_EQ(nodeIds(*t), (std::vector<uint64_t>{0, 2, 3}));
    EXPECT_EQ(t->node(2).features, (std::vector<double>{2, 0})) << "fitted to the new descriptors";
    EXPECT_EQ(t->node(3).position, Eigen::Vector3d(3, 6, 0));
    EXPECT_EQ(edges(*t), (std::vector<Edge>{{0, 2, {1}}, {0, 2, {2}}, {3, 0, {3}}}));
    EXPECT_EQ(entries(*t), entries(g)) << "bare links stay bare";
    EXPECT_EQ(t->type(), Graph::Undirected);
    EXPECT_EQ(t->dimension(), Graph::Planar);
    EXPECT_EQ(t->graphKind(), 3);
    EXPECT_EQ(t->matrixToWorld(), m);
    EXPECT_NE(t->components().get<LabelDataComponent>(), nullptr);
    // Four ids were handed out before node 1 was removed, so the next is 4 although three nodes
    // remain.
    EXPECT_EQ(t->addNode(at(0, 0, 0)), 4u) << "numbering goes on";

    // Gives every element its own features back; node 3 keeps the 3 it was created with.
    auto same = g.transform([](uint64_t, const Graph::NodeInfo& n) { return n.features; },
                            [](uint64_t, uint64_t, const Graph::EdgeInfo& e) { return e.features; });
    EXPECT_EQ(same->nodeFeatureDescriptors(), g.nodeFeatureDescriptors()) << "no lists given: the graph's own";
    EXPECT_EQ(same->node(3).features, (std::vector<double>{3}));
}

TEST(Graph, CopyIsFull)
{
    Graph g;
    g.setGraphKind(2);
    g.setName("g");
    g.components().add(std::make_unique<LabelDataComponent>());
    g.addNodeFeatureDescriptors({{"f", 1.0}});
    g.addEdgeFeatureDescriptors({{"e", 2.0}});
    Properties props;
    props.setParam("tag", 4);
    const uint64_t a = g.addNode(Graph::NodeInfo(Eigen::Vector3d(1, 2, 3), {5}, props));
    const uint64_t b = g.addNode(at(0, 0, 0));
    g.addEdge(a, b, Graph::EdgeInfo({6}, props));
    g.addLink(b, a);

    Graph copy(g);
    // Changing the source after copying shows that the nodes and edges are not shared: the copy
    // must still hold node a and its edge to b.
    g.removeNode(a);
    EXPECT_EQ(copy.numNodes(), 2);
    EXPECT_EQ(copy.graphKind(), 2);
    EXPECT_EQ(copy.name(), "g");
    EXPECT_EQ(copy.node(a).features, (std::vector<double>{5}));
    EXPECT_EQ(copy.node(a).properties.paramOr<int>("tag", 0), 4);
    EXPECT_EQ(edges(copy), (std::vector<Edge>{{a, b, {6}}}));
    EXPECT_EQ(entries(copy).size(), 2u);
    EXPECT_EQ(copy.edgeFeatureDescriptors(), (Descriptors{{"e", 2.0}}));
    ASSERT_NE(copy.components().get<LabelDataComponent>(), nullptr);
    // A different address means the component was duplicated, not shared between the two graphs.
    EXPECT_NE(copy.components().get<LabelDataComponent>(), g.components().get<LabelDataComponent>());
    // The copy continues the numbering too. This node lies at the origin like b, so it does not
    // widen the box tested below.
    EXPECT_EQ(copy.addNode(at(0, 0, 0)), 2u);

    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(1, 3) = 10;
    copy.setMatrixToWorld(m);
    const auto box = copy.bounds();
    // Bounds are taken in world space: the local corners (0, 0, 0) and (1, 2, 3) move by 10 along
    // y.
    EXPECT_EQ(box.lower(), Eigen::Vector3d(0, 10, 0));
    EXPECT_EQ(box.upper(), Eigen::Vector3d(1, 12, 3));
}
