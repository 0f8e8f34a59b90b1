/*
 * Stores a graph as nodes by id, each holding its outgoing entries by target id. An entry is
 * either an edge with its own data or a bare link without any, and m_numEdges counts the edges
 * alone. Descriptors set how many features a node or edge carries: additions, edits and transform
 * pass through the fix methods, which cut or fill feature vectors to that length.
 */
#include <Ravelith/Graph/Graph.h>

#include <Ravelith/Data/DataComponentList.h>

#include <Eigen/Geometry>

#include <utility>

namespace Ravelith {

namespace {

// Makes the vector as long as the descriptor list. With three descriptors, one value is kept and
// followed by the second and third defaults; of five values the first three stay.
void fitFeatures(std::vector<double>& features, const std::vector<Graph::FeatureDescriptor>& descriptors)
{
    const size_t n = descriptors.size();
    if (features.size() > n)
        features.resize(n);
    for (size_t i = features.size(); i < n; ++i)
        features.push_back(descriptors[i].defaultValue);
}

// Takes just the newly added descriptors: the vectors already fit the earlier ones, so the new
// defaults land at the matching positions.
void appendDefaults(std::vector<double>& features, const std::vector<Graph::FeatureDescriptor>& descriptors)
{
    for (const auto& d : descriptors)
        features.push_back(d.defaultValue);
}

} // namespace

Graph::Graph(Type type, Dimension dimension, std::string name)
    : Data(std::move(name))
    , m_type(type)
    , m_dimension(dimension)
{
}

Graph::Graph(const Graph& other) = default;

Graph& Graph::operator=(const Graph& other) = default;

Graph::Graph(Graph&& other)
    : Data(other)
    , m_type(other.m_type)
    , m_dimension(other.m_dimension)
    , m_graphKind(other.m_graphKind)
    , m_nodes(std::move(other.m_nodes))
    , m_nextId(other.m_nextId)
    , m_numEdges(std::exchange(other.m_numEdges, 0))
    , m_nodeDescriptors(std::move(other.m_nodeDescriptors))
    , m_edgeDescriptors(std::move(other.m_edgeDescriptors))
{
    // A moved-from container has unspecified content, so it is emptied to agree with the edge
    // count, set to 0 above.
    other.m_nodes.clear();
}

Graph::~Graph() = default;

Geometry::AlignedBox Graph::bounds() const
{
    Geometry::AlignedBox box;
    const Eigen::Matrix4d m = matrixToWorld();
    for (const auto& [id, n] : m_nodes)
        box.addPoint((m * n.info.position.homogeneous()).head<3>());
    return box;
}

std::string Graph::describe() const
{
    return name().empty() ? "Graph" : name();
}

uint64_t Graph::addNode(NodeInfo node)
{
    fixNodeInfo(node);
    // Ids come from a counter that removeNode leaves alone, so a removed node's id is not handed
    // out again by addNode.
    const uint64_t id = m_nextId++;
    m_nodes.emplace(id, NodeEntry{std::move(node), {}});
    return id;
}

bool Graph::removeNode(uint64_t id)
{
    auto it = m_nodes.find(id);
    if (it == m_nodes.end())
        return false;
    // Outgoing edges are discounted first and the node erased before the scan for incoming ones.
    // An edge from the node to itself is thus subtracted once, not twice.
    for (const auto& [target, edge] : it->second.entries)
        m_numEdges -= edge ? 1 : 0;
    m_nodes.erase(it);
    for (auto& [source, n] : m_nodes)
    {
        // Covers all entries of this source that point at the removed node; links are erased with
        // the edges but do not change the count.
        auto [first, last] = n.entries.equal_range(id);
        for (auto e = first; e != last; ++e)
            m_numEdges -= e->second ? 1 : 0;
        n.entries.erase(first, last);
    }
    return true;
}

const Graph::NodeInfo& Graph::node(uint64_t id) const
{
    return m_nodes.at(id).info;
}

Graph::NodeEntry& Graph::entry(uint64_t id)
{
    return m_nodes.at(id);
}

void Graph::addEdge(uint64_t source, uint64_t target, EdgeInfo edge)
{
    // Throws std::out_of_range for an unknown source, before anything has changed. The target is
    // not looked up.
    NodeEntry& n = entry(source);
    fixEdgeInfo(edge);
    n.entries.emplace(target, std::move(edge));
    ++m_numEdges;
}

void Graph::addLink(uint64_t source, uint64_t target)
{
    // An empty optional marks a link: forEachEdge skips it, and forEachEntry passes it on as a
    // null edge.
    entry(source).entries.emplace(target, std::nullopt);
}

void Graph::forEachNode(const NodeVisitor& visit) const
{
    for (const auto& [id, n] : m_nodes)
        visit(id, n.info);
}

void Graph::editEachNode(const NodeEditor& edit)
{
    for (auto& [id, n] : m_nodes)
    {
        edit(id, n.info);
        // The callback may leave any number of features; they are refitted right after it returns.
        // It must not remove the node it is visiting.
        fixNodeInfo(n.info);
    }
}

void Graph::forEachEdge(const EdgeVisitor& visit) const
{
    for (const auto& [source, n] : m_nodes)
        for (const auto& [target, edge] : n.entries)
            if (edge)
                visit(*edge, source, target);
}

void Graph::editEachEdge(const EdgeEditor& edit)
{
    for (auto& [source, n] : m_nodes)
        for (auto& [target, edge] : n.entries)
            if (edge)
            {
                edit(*edge, source, target);
                fixEdgeInfo(*edge);
            }
}

void Graph::forEachEntry(uint64_t source, const EntryVisitor& visit) const
{
    for (const auto& [target, edge] : m_nodes.at(source).entries)
        visit(target, edge ? &*edge : nullptr);
}

void Graph::addNodeFeatureDescriptors(const std::vector<FeatureDescriptor>& descriptors)
{
    m_nodeDescriptors.insert(m_nodeDescriptors.end(), descriptors.begin(), descriptors.end());
    for (auto& [id, n] : m_nodes)
        appendDefaults(n.info.features, descriptors);
}

void Graph::addEdgeFeatureDescriptors(const std::vector<FeatureDescriptor>& descriptors)
{
    m_edgeDescriptors.insert(m_edgeDescriptors.end(), descriptors.begin(), descriptors.end());
    for (auto& [source, n] : m_nodes)
        for (auto& [target, edge] : n.entries)
            if (edge)
                appendDefaults(edge->features, descriptors);
}

void Graph::clearFeatureDescriptors()
{
    m_nodeDescriptors.clear();
    m_edgeDescriptors.clear();
    for (auto& [id, n] : m_nodes)
    {
        n.info.features.clear();
        for (auto& [target, edge] : n.entries)
            if (edge)
                edge->features.clear();
    }
}

void Graph::fixNodeInfo(NodeInfo& node) const
{
    fitFeatures(node.features, m_nodeDescriptors);
}

void Graph::fixEdgeInfo(EdgeInfo& edge) const
{
    fitFeatures(edge.features, m_edgeDescriptors);
}

std::unique_ptr<Graph> Graph::transform(const NodeFunction& nodeFunction, const EdgeFunction& edgeFunction,
                                        std::optional<std::vector<FeatureDescriptor>> nodeDescriptors,
                                        std::optional<std::vector<FeatureDescriptor>> edgeDescriptors) const
{
    // The type and dimension given here just satisfy the constructor and are overwritten by the
    // next lines.
    auto result = std::make_unique<Graph>(Directed, Spatial, name());
    result->m_type = m_type;
    result->m_dimension = m_dimension;
    result->m_graphKind = m_graphKind;
    result->setModality(modality());
    result->setMatrixToWorld(matrixToWorld());
    result->components().assign(components());
    // Descriptors must be in place before nodes and edges are copied, because the result's fix
    // methods read them. Without a replacement, the source graph's own descriptors apply.
    result->m_nodeDescriptors = nodeDescriptors ? std::move(*nodeDescriptors) : m_nodeDescriptors;
    result->m_edgeDescriptors = edgeDescriptors ? std::move(*edgeDescriptors) : m_edgeDescriptors;
    // Nodes keep their ids and bypass addNode, so the counter is carried over; otherwise a node
    // added later could get an id already in use.
    result->m_nextId = m_nextId;

    for (const auto& [id, n] : m_nodes)
    {
        NodeInfo info(n.info.position, nodeFunction(id, n.info));
        result->fixNodeInfo(info);
        result->m_nodes.emplace(id, NodeEntry{std::move(info), {}});
    }
    // A second pass, once every node exists. The edge function still sees the original edge, not
    // the converted one.
    for (const auto& [source, n] : m_nodes)
    {
        auto& entries = result->m_nodes.at(source).entries;
        for (const auto& [target, edge] : n.entries)
        {
            if (!edge)
            {
                // The source's entries are visited in key order, so each one belongs at the end
                // and the hint spares a search.
                entries.emplace_hint(entries.end(), target, std::nullopt);
                continue;
            }
            auto stored = entries.emplace_hint(entries.end(), target, EdgeInfo(edgeFunction(source, target, *edge)));
            result->fixEdgeInfo(*stored->second);
            ++result->m_numEdges;
        }
    }
    return result;
}

} // namespace Ravelith
