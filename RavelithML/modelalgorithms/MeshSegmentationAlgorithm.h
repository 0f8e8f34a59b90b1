#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>
#include <optional>
#include <string>

namespace Ravelith {
class Graph;
class Mesh;
} // namespace Ravelith

namespace Ravelith::ML {

class MachineLearningModel;

/// Labels the faces of a mesh with a graph neural network: the mesh becomes a graph of its vertices (vertex normals
/// as node features) and of the three directed edges of every face (distance and direction as edge features), the
/// graph model of "modelPath" predicts per-node scores, and every face of a copy of the mesh takes the index of
/// the largest score of its first vertex as its label. The copy is shown flat and coloured by face label.
///
/// Status 0 after a complete run, 1 otherwise. takeOutput hands over the labelled mesh and, with "debugMode", a
/// copy of the graph fed to the model (with its normals and edge features). Messages go to
/// "ML.MeshSegmentationAlgorithm"; the steps' timings are traced.
class MeshSegmentationAlgorithm : public Algorithm
{
public:
    /// The mesh is not owned, may be null and must outlive the algorithm.
    explicit MeshSegmentationAlgorithm(const Mesh* mesh);
    ~MeshSegmentationAlgorithm() override;

    /// Compatible with a data list holding exactly one object, a mesh.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void compute() override;
    /// The labelled mesh of the last run (once), then, with "debugMode", a copy of the graph.
    OwningDataList takeOutput() override;

    /// The graph of the last run (null before the first).
    const Graph* graph() const { return m_graph.get(); }

    Parameter<std::string> p_modelPath{"modelPath", "", "", this};
    Parameter<bool> p_debugMode{"debugMode", false, false, this};

protected:
    /// The predicted graph of the model on the graph: GNN::runKeypointGnn.
    virtual std::optional<Graph> predictGraph(const Graph& graph, MachineLearningModel& model);

private:
    const Mesh* m_mesh = nullptr;
    std::unique_ptr<Graph> m_graph;
    std::unique_ptr<Mesh> m_output;
};

} // namespace Ravelith::ML
