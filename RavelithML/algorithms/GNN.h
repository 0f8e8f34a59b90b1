#pragma once

#include <RavelithML/data/DataItem.h>

#include <Ravelith/Graph/Graph.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace Ravelith {
class Mesh;
class PointCloud;
} // namespace Ravelith

/// Graphs for graph neural networks: meshes and point clouds turned into attributed graphs and back, geometric
/// features and nearest-neighbour edges, and the tensors a graph model receives. Refused input is logged (level 4,
/// empty category) and gives an empty result; only the id and label lookups named below throw
/// (std::out_of_range).
namespace Ravelith::ML::GNN {

/// What the conversions between meshes and graphs carry over.
struct ConversionOptions
{
    /// meshToGraph: every node carries the one-hot block of the label of the first face using its vertex;
    /// graphToMesh: every face takes the index of the largest feature of its first vertex's node as label.
    bool faceLabelsOnNodes = false;
    /// meshToGraph: every edge carries the one-hot block of its face's label.
    bool faceLabelsOnEdges = false;
    /// meshToGraph: every node carries the one-hot block of its vertex label.
    bool vertexLabelsOnNodes = false;
    /// meshToGraph: every node carries its vertex normal as its first three features.
    bool normalsOnNodes = false;
    /// Length of a face-label one-hot block.
    uint64_t numFaceLabels = 0;
    /// Length of the vertex-label one-hot block.
    uint64_t numVertexLabels = 0;
    /// Face label to one-hot index; when empty, the label itself is the index.
    std::unordered_map<int, int> faceLabelMap;
};

/// The graph of a mesh: node k at vertex k, with the features the options ask for ("normal_x", "normal_y",
/// "normal_z", "face_label_<i>", "vertex_label_<i>", in this order), and for every face the three directed edges
/// first to second, second to third and third to first vertex (edge features "face_label_<i>" on request); the
/// graph kind is 0 and the placement the mesh's. Null when the mesh lacks labels the options ask for, or when a
/// label's one-hot index falls outside its block; std::out_of_range for a face label missing from a non-empty
/// faceLabelMap. A vertex that no face uses keeps its face-label block zero.
std::unique_ptr<Graph> meshToGraph(const Mesh& mesh, const ConversionOptions& options);

/// A copy of the reference mesh whose vertex k takes the position of the k-th node (in ascending id) and, with
/// faceLabelsOnNodes, whose faces take as label the index of the largest feature of their first vertex's node
/// (the lowest index among equal ones, 0 for a node without features). Null when the number of edges is not a
/// multiple of 3 or the number of nodes differs from the mesh's number of vertices. The copy keeps the reference
/// mesh's faces and placement.
std::unique_ptr<Mesh> graphToMesh(const Graph& graph, const Mesh& referenceMesh, const ConversionOptions& options);

/// One node without features per point, in the cloud's order.
std::unique_ptr<Graph> pointCloudToGraph(const PointCloud& pointCloud);

/// One point per node in ascending id, placed by the graph's placement.
std::unique_ptr<PointCloud> graphToPointCloud(const Graph& graph);

/// Appends the node features "position_x", "position_y" and "position_z", set to each node's position.
void appendPositionToNodeFeatures(Graph& graph);

/// Appends the edge features "distance", "direction_x", "direction_y" and "direction_z": the length of
/// source position minus target position and that difference over its length (the zero vector for coincident
/// nodes). std::out_of_range for an edge whose source or target names no node.
void appendGeometricEdgeFeatures(Graph& graph);

/// Gives a graph that declares no node (edge) feature the node (edge) feature "bias" of default 1.0.
void ensureNodeEdgeFeatures(Graph& graph);

/// Joins every node to its k nearest other nodes, each new connection by two opposite edges without features of
/// their own; pairs already joined in either direction get no further edge. With k at or above the number of nodes
/// every node is joined to the others (a warning says so); k of 0 or less adds nothing. The flag has no effect.
void connectKNN(Graph& graph, int k, bool flag = false);

/// The tensors a graph model receives, as one tensor per field: "x" (float [N, F], the node features, nodes in
/// ascending id), "edge_index" (int64 [2, E], the node rows of each edge's source and target, edges in the order
/// of Graph::forEachEdge), "edge_attr" (float [E, G], the edge features), and "edges_with_partners" and
/// "partner_edges" (int64 [P]): each edge that has an edge running the other way and that edge (the last one
/// enumerated where several join the same rows; a self-loop is its own partner). No item when the graph kind is
/// not 0; std::out_of_range for an edge whose source or target names no node.
std::optional<DataItem> graphToDataItem(const Graph& graph);

} // namespace Ravelith::ML::GNN
