#pragma once

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/Data.h>

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith {

/// An attributed graph: nodes with a position, a feature vector and properties, and directed edges with a
/// feature vector and properties. The graph declares its node and its edge features by two ordered lists of
/// descriptors; entry i of every feature vector is the feature of descriptor i, and the graph keeps exactly one
/// value per descriptor in every vector (missing values take the descriptor's default, extra ones are dropped).
///
/// Nodes are identified by the id addNode returns; ids are never reused, also after removeNode. Each node keeps
/// its outgoing entries ordered by neighbour id; entries are not merged, so the same pair may be joined several
/// times, and entries of the same neighbour keep the order in which they were added. An entry may carry edge
/// information (an edge in the sense of numEdges, forEachEdge and the edge features) or none (a bare link).
/// The target of an entry is not checked: a graph may hold entries to ids that name no node, which lookups of
/// those ids then refuse.
///
/// Every visit goes through the nodes in ascending id and, per node, through its entries in ascending neighbour
/// id. Positions are in the graph's own coordinates; matrixToWorld() places them in the world.
class Graph : public Data
{
public:
    /// What the edges stand for; recorded and copied, the graph stores directed entries either way.
    enum Type : int
    {
        Undirected = 0,
        Directed = 1,
    };

    /// The space the positions live in; recorded and copied, positions are 3-vectors either way.
    enum Dimension : int
    {
        Planar = 0,
        Spatial = 1,
    };

    struct FeatureDescriptor
    {
        std::string name;
        double defaultValue = 0.0;

        bool operator==(const FeatureDescriptor&) const = default;
    };

    struct NodeInfo
    {
        NodeInfo() = default;
        explicit NodeInfo(const Eigen::Vector3d& position, std::vector<double> features = {},
                          Properties properties = Properties())
            : position(position)
            , features(std::move(features))
            , properties(std::move(properties))
        {
        }

        Eigen::Vector3d position = Eigen::Vector3d::Zero();
        std::vector<double> features;
        Properties properties;
    };

    struct EdgeInfo
    {
        EdgeInfo() = default;
        explicit EdgeInfo(std::vector<double> features, Properties properties = Properties())
            : features(std::move(features))
            , properties(std::move(properties))
        {
        }

        std::vector<double> features;
        Properties properties;
    };

    using NodeVisitor = std::function<void(uint64_t id, const NodeInfo& node)>;
    using NodeEditor = std::function<void(uint64_t id, NodeInfo& node)>;
    using EdgeVisitor = std::function<void(const EdgeInfo& edge, uint64_t source, uint64_t target)>;
    using EdgeEditor = std::function<void(EdgeInfo& edge, uint64_t source, uint64_t target)>;
    /// An entry of a node's neighbour list: the neighbour and its edge information, null for a bare link.
    using EntryVisitor = std::function<void(uint64_t target, const EdgeInfo* edge)>;
    /// The features of a node (edge) in a transformed graph.
    using NodeFunction = std::function<std::vector<double>(uint64_t id, const NodeInfo& node)>;
    using EdgeFunction = std::function<std::vector<double>(uint64_t source, uint64_t target, const EdgeInfo& edge)>;

    explicit Graph(Type type = Directed, Dimension dimension = Spatial, std::string name = {});
    /// A full copy: nodes with their ids, entries, descriptors, type, dimension, graph kind, name, placement and
    /// data components; the copy goes on numbering nodes where the original would.
    Graph(const Graph& other);
    Graph& operator=(const Graph& other);
    /// Takes over the nodes and entries; the data object's part (name, placement, components) is copied. The source
    /// is left without nodes.
    Graph(Graph&& other);
    ~Graph() override;

    Kind kind() const override { return GRAPH; }
    MatrixConvention matrixConvention() const override { return MatrixToWorld; }
    /// The world bounds of the node positions.
    Geometry::AlignedBox bounds() const override;
    std::string describe() const override;

    Type type() const { return m_type; }
    Dimension dimension() const { return m_dimension; }
    /// What the graph holds, a number its users agree on (0 for a graph of mesh vertices or points); 0 for a new
    /// graph. Unrelated to Data::kind(), which is GRAPH.
    int graphKind() const { return m_graphKind; }
    void setGraphKind(int graphKind) { m_graphKind = graphKind; }

    int numNodes() const { return static_cast<int>(m_nodes.size()); }
    /// The entries that carry edge information.
    int numEdges() const { return m_numEdges; }
    bool hasNode(uint64_t id) const { return m_nodes.count(id) > 0; }

    /// Adds a node (its features fitted to the node descriptors) and returns its id.
    uint64_t addNode(NodeInfo node);
    /// Removes the node, its entries and every entry that leads to it; false when no node has the id.
    bool removeNode(uint64_t id);
    /// The node of that id; std::out_of_range for an id that names no node.
    const NodeInfo& node(uint64_t id) const;

    /// Adds an entry from source to target carrying the edge (its features fitted to the edge descriptors).
    /// std::out_of_range when the source names no node; the target is not checked.
    void addEdge(uint64_t source, uint64_t target, EdgeInfo edge);
    /// Adds an entry from source to target without edge information, as above.
    void addLink(uint64_t source, uint64_t target);

    /// Every node in ascending id.
    void forEachNode(const NodeVisitor& visit) const;
    /// Every node in ascending id, to be changed in place; its features are fitted to the descriptors afterwards.
    void editEachNode(const NodeEditor& edit);
    /// Every entry with edge information, node by node in ascending id, per node in ascending neighbour id.
    void forEachEdge(const EdgeVisitor& visit) const;
    /// The same entries as forEachEdge, to be changed in place; their features are fitted afterwards.
    void editEachEdge(const EdgeEditor& edit);
    /// Every entry of a node, with or without edge information, in ascending neighbour id; std::out_of_range for
    /// an id that names no node.
    void forEachEntry(uint64_t source, const EntryVisitor& visit) const;

    const std::vector<FeatureDescriptor>& nodeFeatureDescriptors() const { return m_nodeDescriptors; }
    const std::vector<FeatureDescriptor>& edgeFeatureDescriptors() const { return m_edgeDescriptors; }
    /// Appends descriptors and appends their default values to every node's (edge's) features.
    void addNodeFeatureDescriptors(const std::vector<FeatureDescriptor>& descriptors);
    void addEdgeFeatureDescriptors(const std::vector<FeatureDescriptor>& descriptors);
    /// Removes every node and edge descriptor and with them every feature value.
    void clearFeatureDescriptors();

    /// Fits the features to the node (edge) descriptors: missing values take the descriptors' defaults, values
    /// beyond the descriptors are dropped.
    void fixNodeInfo(NodeInfo& node) const;
    void fixEdgeInfo(EdgeInfo& edge) const;

    /// A new graph of the same nodes (ids, positions) and entries whose features come from the functions: the node
    /// function is called for every node in ascending id, then the edge function for every entry with edge
    /// information in the order of forEachEdge; entries without it are copied without it. The new graph declares
    /// the given descriptors (this graph's when none are given) and takes over type, dimension, graph kind, name,
    /// placement and data components. New properties are empty.
    std::unique_ptr<Graph> transform(const NodeFunction& nodeFunction, const EdgeFunction& edgeFunction,
                                     std::optional<std::vector<FeatureDescriptor>> nodeDescriptors = std::nullopt,
                                     std::optional<std::vector<FeatureDescriptor>> edgeDescriptors = std::nullopt) const;

private:
    struct NodeEntry
    {
        NodeInfo info;
        /// Neighbour id to edge information (none for a bare link); equal neighbours in insertion order.
        std::multimap<uint64_t, std::optional<EdgeInfo>> entries;
    };

    NodeEntry& entry(uint64_t id);

    Type m_type;
    Dimension m_dimension;
    int m_graphKind = 0;
    std::map<uint64_t, NodeEntry> m_nodes;
    uint64_t m_nextId = 0;
    int m_numEdges = 0;
    std::vector<FeatureDescriptor> m_nodeDescriptors;
    std::vector<FeatureDescriptor> m_edgeDescriptors;
};

} // namespace Ravelith
