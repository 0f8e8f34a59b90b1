/*
 * Converts meshes and point clouds to graphs and back, enriches graphs with edges and features,
 * and packs them into tensors. A graph usually starts in meshToGraph() or pointCloudToGraph(),
 * gains edges from connectKNN() and values from the append functions, and ends in
 * graphToDataItem(). The functions share no state besides the graph passed along, whose feature
 * descriptors fix the width of the feature tensors. Edges must exist before
 * appendGeometricEdgeFeatures() can describe them, and ensureNodeEdgeFeatures() adds its constant
 * feature only where no descriptors exist yet.
 */
#include <RavelithML/algorithms/GNN.h>

#include <RavelithML/data/Tensor.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Graph/NearestNeighborSearch.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Ravelith::ML::GNN {

namespace {

using FeatureDescriptors = std::vector<Graph::FeatureDescriptor>;

/// "<prefix>0" to "<prefix><count - 1>", each of default 0.
FeatureDescriptors numberedDescriptors(const std::string& prefix, uint64_t count)
{
    FeatureDescriptors result;
    result.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
        result.push_back({prefix + std::to_string(i), 0.0});
    return result;
}

/// The one-hot index of a face label, or nothing (logged) when it falls outside the block. std::out_of_range for a
/// label missing from a non-empty map.
std::optional<uint64_t> faceLabelIndex(int label, const ConversionOptions& options)
{
    // Without a map the label itself is the index. With the map {7: 0, 11: 1} label 11 gives index
    // 1, which is accepted when numFaceLabels is 2.
    const int index = options.faceLabelMap.empty() ? label : options.faceLabelMap.at(label);
    if (index < 0 || uint64_t(index) >= options.numFaceLabels)
    {
        Log::write(Log::Error, "", "Face label {} gives the one-hot index {}, outside the {} face-label features",
                   label, index, options.numFaceLabels);
        return std::nullopt;
    }
    return uint64_t(index);
}

/// A tensor of the values.
template <typename T>
std::shared_ptr<Tensor> graphTensor(std::vector<uint64_t> shape, const std::vector<T>& values)
{
    // Only a pointer is passed, without a length, so the product of the shape must equal the
    // number of values.
    return std::make_shared<Tensor>(std::move(shape), values.data());
}

} // namespace

// Makes one node per vertex and three directed edges per face. The result is null when the mesh
// lacks labels that the options ask for, or when a label falls outside its one-hot block.
std::unique_ptr<Graph> meshToGraph(const Mesh& mesh, const ConversionOptions& options)
{
    auto graph = std::make_unique<Graph>(Graph::Directed, Graph::Spatial);
    graph->setGraphKind(0);
    graph->setMatrixToWorld(mesh.matrixToWorld());

    const bool faceBlock = options.faceLabelsOnNodes && options.numFaceLabels > 0;
    const bool vertexBlock = options.vertexLabelsOnNodes && options.numVertexLabels > 0;
    FeatureDescriptors edgeDescriptors;
    if (options.faceLabelsOnEdges && options.numFaceLabels > 0)
        edgeDescriptors = numberedDescriptors("face_label_", options.numFaceLabels);
    FeatureDescriptors nodeDescriptors;
    if (options.normalsOnNodes)
        nodeDescriptors = {{"normal_x", 0.0}, {"normal_y", 0.0}, {"normal_z", 0.0}};
    // The sizes taken between the blocks are the offsets at which the blocks start. With normals,
    // 4 face labels and 2 vertex labels, n is 3, o is 7 and total is 9, so vertex label 1 sets
    // feature 8. The descriptors and the values written below must keep this order.
    const uint64_t n = nodeDescriptors.size();
    if (faceBlock)
        for (auto& d : numberedDescriptors("face_label_", options.numFaceLabels))
            nodeDescriptors.push_back(std::move(d));
    const uint64_t o = nodeDescriptors.size();
    if (vertexBlock)
        for (auto& d : numberedDescriptors("vertex_label_", options.numVertexLabels))
            nodeDescriptors.push_back(std::move(d));
    const uint64_t total = nodeDescriptors.size();
    // Clearing first makes the counted offsets hold whatever descriptors the new graph came with.
    graph->clearFeatureDescriptors();
    graph->addEdgeFeatureDescriptors(edgeDescriptors);
    graph->addNodeFeatureDescriptors(nodeDescriptors);

    if ((options.faceLabelsOnNodes || options.faceLabelsOnEdges) && !mesh.hasFaceLabels())
    {
        Log::write(Log::Error, "", "Face labels required in conversion but mesh has no face labels");
        return nullptr;
    }
    if (options.vertexLabelsOnNodes && !mesh.hasVertexLabels())
    {
        Log::write(Log::Error, "", "Vertex labels required in conversion but mesh has no vertex labels");
        return nullptr;
    }

    const int vertices = mesh.numberOfVertices();
    // Keeps the id that addNode() returned for each vertex, so the edges below do not depend on
    // ids being equal to vertex indices.
    std::vector<uint64_t> nodeOfVertex(static_cast<size_t>(vertices));
    for (int i = 0; i < vertices; ++i)
    {
        std::vector<double> features(total, 0.0);
        if (options.faceLabelsOnNodes)
        {
            // A vertex that no face uses has no face label to carry.
            const std::vector<int> faces = mesh.vertexFaces(i, true);
            if (!faces.empty())
            {
                // The node carries the label of the first face listed for the vertex; labels of
                // its other faces are not looked at. If numFaceLabels is 0, no block exists, but
                // then faceLabelIndex() refuses the label, so the write stays within the features.
                const auto index = faceLabelIndex(mesh.faceLabel(faces.front()), options);
                if (!index)
                    return nullptr;
                features[n + *index] = 1.0;
            }
        }
        if (options.normalsOnNodes)
        {
            const Eigen::Vector3d& normal = mesh.vertexNormal(i);
            // Normals can use the fixed places 0 to 2 because their descriptors are added before
            // the two label blocks.
            features[0] = normal.x();
            features[1] = normal.y();
            features[2] = normal.z();
        }
        if (options.vertexLabelsOnNodes)
        {
            const unsigned label = mesh.vertexLabel(i);
            // The label is unsigned, so the upper bound is the only one to test. With
            // numVertexLabels 0 any label is refused and no write past the features can follow.
            if (label >= options.numVertexLabels)
            {
                Log::write(Log::Error, "", "Vertex label {} is outside the {} vertex-label features", label,
                           options.numVertexLabels);
                return nullptr;
            }
            features[o + label] = 1.0;
        }
        nodeOfVertex[size_t(i)] = graph->addNode(Graph::NodeInfo(mesh.vertex(i), std::move(features)));
    }

    for (int f = 0; f < mesh.numberOfFaces(); ++f)
    {
        // Stays empty unless face labels are wanted on the edges; then all three edges of the face
        // get the same one-hot vector.
        std::vector<double> features;
        if (options.faceLabelsOnEdges)
        {
            const auto index = faceLabelIndex(mesh.faceLabel(f), options);
            if (!index)
                return nullptr;
            features.assign(options.numFaceLabels, 0.0);
            features[*index] = 1.0;
        }
        const Mesh::Face& face = mesh.faceVertices(f);
        const uint64_t a = nodeOfVertex.at(size_t(face[0])), b = nodeOfVertex.at(size_t(face[1])),
                       c = nodeOfVertex.at(size_t(face[2]));
        // The edges follow the face's vertex order. Where neighbouring faces are wound alike,
        // their shared side gets one edge each way: faces (0, 1, 2) and (2, 1, 3) give 1 to 2 and
        // 2 to 1, which graphToDataItem() later pairs as partners.
        graph->addEdge(a, b, Graph::EdgeInfo(features));
        graph->addEdge(b, c, Graph::EdgeInfo(features));
        graph->addEdge(c, a, Graph::EdgeInfo(std::move(features)));
    }
    return graph;
}

std::unique_ptr<Mesh> graphToMesh(const Graph& graph, const Mesh& referenceMesh, const ConversionOptions& options)
{
    // meshToGraph() makes three edges per face, so another count cannot stem from a mesh. The
    // edges are not used beyond this test: the faces are those of the reference mesh.
    if (graph.numEdges() % 3 != 0)
    {
        Log::write(Log::Error, "", "Graph can't be turned to mesh, edges not multiple of 3");
        return nullptr;
    }
    if (graph.numNodes() != referenceMesh.numberOfVertices())
    {
        Log::write(Log::Error, "", "Graph can't be turned to mesh, number of nodes does not match number of vertices in mesh");
        return nullptr;
    }

    // Works on a copy, so the reference mesh stays unchanged while the copy takes the graph's
    // positions.
    auto mesh = std::make_unique<Mesh>(referenceMesh);
    if (options.faceLabelsOnNodes)
        mesh->requestFaceLabels();
    mesh->beginUpdate();
    std::vector<uint64_t> nodeOfVertex;
    nodeOfVertex.reserve(static_cast<size_t>(graph.numNodes()));
    // Nodes become vertices in the order of enumeration, the first one vertex 0 and so on. That
    // order must match the reference mesh's vertices, or its faces would join the wrong points.
    graph.forEachNode([&](uint64_t id, const Graph::NodeInfo& node) {
        mesh->setVertex(static_cast<int>(nodeOfVertex.size()), node.position);
        nodeOfVertex.push_back(id);
    });
    if (options.faceLabelsOnNodes)
        for (int f = 0; f < mesh->numberOfFaces(); ++f)
        {
            // The label comes from the node of the face's first vertex alone. The search covers
            // the whole feature vector, so it must hold nothing but one score per label; other
            // features in front would shift the index.
            const std::vector<double>& scores = graph.node(nodeOfVertex.at(size_t(mesh->faceVertices(f)[0]))).features;
            size_t best = 0;
            // The strict comparison keeps the lowest index on a tie: scores 0.1, 0.7, 0.7 give
            // label 1. An empty vector gives label 0.
            for (size_t i = 1; i < scores.size(); ++i)
                if (scores[i] > scores[best])
                    best = i;
            mesh->setFaceLabel(f, static_cast<int>(best), true);
        }
    mesh->endUpdate();
    return mesh;
}

// Creates nodes only, in the order of the points; edges can be added afterwards with connectKNN().
std::unique_ptr<Graph> pointCloudToGraph(const PointCloud& pointCloud)
{
    auto graph = std::make_unique<Graph>(Graph::Directed, Graph::Spatial);
    for (const Eigen::Vector3d& p : pointCloud.points())
        graph->addNode(Graph::NodeInfo(p));
    return graph;
}

// Keeps the node positions and the matrix; edges and node features do not pass into the point
// cloud.
std::unique_ptr<PointCloud> graphToPointCloud(const Graph& graph)
{
    std::vector<Eigen::Vector3d> points;
    points.reserve(static_cast<size_t>(graph.numNodes()));
    graph.forEachNode([&](uint64_t, const Graph::NodeInfo& node) { points.push_back(node.position); });
    auto cloud = std::make_unique<PointCloud>(std::move(points), 0, PointCloud::NoAttributes, std::string());
    cloud->setMatrixToWorld(graph.matrixToWorld());
    return cloud;
}

void appendPositionToNodeFeatures(Graph& graph)
{
    // This must come before the edit below, which relies on each node's feature vector having
    // grown by three places. A node with 4 features then has 7, and the position goes to the
    // places 4, 5 and 6.
    graph.addNodeFeatureDescriptors({{"position_x", 0.0}, {"position_y", 0.0}, {"position_z", 0.0}});
    graph.editEachNode([](uint64_t, Graph::NodeInfo& node) {
        const size_t end = node.features.size();
        node.features[end - 3] = node.position.x();
        node.features[end - 2] = node.position.y();
        node.features[end - 1] = node.position.z();
    });
}

void appendGeometricEdgeFeatures(Graph& graph)
{
    graph.addEdgeFeatureDescriptors(
        {{"distance", 0.0}, {"direction_x", 0.0}, {"direction_y", 0.0}, {"direction_z", 0.0}});
    // Reaches only the edges present at the time of the call. The direction points from target to
    // source: a source at (3, 4, 0) and a target at the origin give distance 5 and direction (0.6,
    // 0.8, 0).
    graph.editEachEdge([&graph](Graph::EdgeInfo& edge, uint64_t source, uint64_t target) {
        const Eigen::Vector3d d = graph.node(source).position - graph.node(target).position;
        const double distance = d.norm();
        // Coinciding ends have distance 0; their zero difference is kept as the direction, which
        // avoids a division by zero.
        const Eigen::Vector3d direction = distance > 0.0 ? Eigen::Vector3d(d / distance) : d;
        const size_t end = edge.features.size();
        edge.features[end - 4] = distance;
        edge.features[end - 3] = direction.x();
        edge.features[end - 2] = direction.y();
        edge.features[end - 1] = direction.z();
    });
}

void ensureNodeEdgeFeatures(Graph& graph)
{
    // Gives the graph at least one node feature and one edge feature, so neither feature tensor of
    // graphToDataItem() has zero columns. A repeated call adds nothing, as the descriptors are no
    // longer empty.
    if (graph.nodeFeatureDescriptors().empty())
        graph.addNodeFeatureDescriptors({{"bias", 1.0}});
    if (graph.edgeFeatureDescriptors().empty())
        graph.addEdgeFeatureDescriptors({{"bias", 1.0}});
}

void connectKNN(Graph& graph, int k, bool /*flag*/)
{
    std::vector<Eigen::Vector3d> positions;
    std::vector<uint64_t> ids;
    graph.forEachNode([&](uint64_t id, const Graph::NodeInfo& node) {
        positions.push_back(node.position);
        ids.push_back(id);
    });
    const int n = static_cast<int>(ids.size());
    if (n == 0)
    {
        Log::write(Log::Warning, "", "No k-NN edges added: graph has no nodes");
        return;
    }
    int count = k;
    // A node has at most n - 1 others to join: k = 5 with 4 nodes becomes 3.
    if (k >= n)
    {
        Log::write(Log::Warning, "", "Adding fewer k-NN edges than requested: k={}, but graph only has {} nodes", k, n);
        count = n - 1;
    }
    // Covers a graph with a single node as well as a k of zero or less.
    if (count <= 0)
        return;

    std::vector<std::vector<int>> neighbours;
    // One rank more than needed is requested because a point is normally its own nearest neighbour
    // at rank 0, which is why the loop below starts at rank 1. The result is indexed by rank
    // first, then by point.
    NearestNeighborSearch().findNearestNeighbors(positions, count + 1, neighbours);

    // Starts with the edges the graph already has, so that those pairs are not joined again.
    std::set<std::pair<uint64_t, uint64_t>> joined;
    graph.forEachEdge([&](const Graph::EdgeInfo&, uint64_t s, uint64_t t) { joined.emplace(s, t); });
    for (int i = 0; i < n; ++i)
        for (int r = 1; r <= count && r < int(neighbours.size()); ++r)
        {
            const int j = neighbours[size_t(r)][size_t(i)];
            const uint64_t a = ids[size_t(i)], b = ids[size_t(j)];
            // A point can turn up as its own neighbour at a later rank when positions coincide. A
            // pair joined in either direction is left as it is, so an existing one-way edge gets
            // no reverse edge here.
            if (j == i || joined.count({a, b}) || joined.count({b, a}))
                continue;
            // Both directions are added at once. If node 0 picks node 1, the later pick of 0 by 1
            // is skipped; a node picked by many others can thus end up with more than k
            // neighbours.
            graph.addEdge(a, b, Graph::EdgeInfo());
            joined.emplace(a, b);
            graph.addEdge(b, a, Graph::EdgeInfo());
            joined.emplace(b, a);
        }
}

std::optional<DataItem> graphToDataItem(const Graph& graph)
{
    if (graph.graphKind() != 0)
        return std::nullopt;
    const int N = graph.numNodes(), E = graph.numEdges();
    const int F = static_cast<int>(graph.nodeFeatureDescriptors().size());
    const int G = static_cast<int>(graph.edgeFeatureDescriptors().size());
    DataItem item;

    // Nodes: row r holds the r-th node in ascending id.
    std::map<uint64_t, int> rows;
    // The zero fill supplies the values for nodes with fewer features than descriptors; values
    // beyond F are dropped.
    std::vector<float> x(size_t(N) * size_t(F), 0.0f);
    int r = 0;
    graph.forEachNode([&](uint64_t id, const Graph::NodeInfo& node) {
        rows.emplace(id, r);
        const size_t values = std::min(node.features.size(), size_t(F));
        for (size_t i = 0; i < values; ++i)
            x[size_t(r) * size_t(F) + i] = static_cast<float>(node.features[i]);
        ++r;
    });
    item.set("x", graphTensor<float>({uint64_t(N), uint64_t(F)}, x));

    // Edges, in the order of forEachEdge: the rows of their ends and their features.
    std::vector<std::pair<int, int>> ends;
    std::vector<float> attributes;
    ends.reserve(size_t(E));
    attributes.reserve(size_t(E) * size_t(G));
    graph.forEachEdge([&](const Graph::EdgeInfo& edge, uint64_t source, uint64_t target) {
        // Tensors refer to nodes by row, not by id, so ids with gaps are fine. The nodes must have
        // been enumerated before, since at() throws for an end without a row.
        ends.emplace_back(rows.at(source), rows.at(target));
        const size_t values = std::min(edge.features.size(), size_t(G));
        for (size_t i = 0; i < size_t(G); ++i)
            attributes.push_back(i < values ? static_cast<float>(edge.features[i]) : 0.0f);
    });
    const uint64_t edges = ends.size();
    // The sources fill the first half and the targets the second, which gives the shape {2,
    // edges}. The edges (0, 1) and (1, 2) become 0, 1, 1, 2.
    std::vector<int64_t> edgeIndex(2 * edges);
    for (size_t e = 0; e < edges; ++e)
    {
        edgeIndex[e] = ends[e].first;
        edgeIndex[edges + e] = ends[e].second;
    }
    item.set("edge_index", graphTensor<int64_t>({2, edges}, edgeIndex));
    item.set("edge_attr", graphTensor<float>({edges, uint64_t(G)}, attributes));

    // Partners: the edge running the other way, the last one enumerated for a pair of rows.
    std::map<std::pair<int, int>, int64_t> edgeOfPair;
    for (size_t e = 0; e < ends.size(); ++e)
        edgeOfPair[ends[e]] = int64_t(e);
    std::vector<int64_t> withPartners, partners;
    // The two lists run in parallel, and edges without a reverse are in neither. For the ends (0,
    // 1), (1, 0), (1, 2) they are {0, 1} and {1, 0}. An edge from a node to itself matches its own
    // pair and so has a partner too.
    for (size_t e = 0; e < ends.size(); ++e)
    {
        const auto found = edgeOfPair.find({ends[e].second, ends[e].first});
        if (found == edgeOfPair.end())
            continue;
        withPartners.push_back(int64_t(e));
        partners.push_back(found->second);
    }
    item.set("edges_with_partners", graphTensor<int64_t>({uint64_t(withPartners.size())}, withPartners));
    item.set("partner_edges", graphTensor<int64_t>({uint64_t(partners.size())}, partners));
    return item;
}

} // namespace Ravelith::ML::GNN
