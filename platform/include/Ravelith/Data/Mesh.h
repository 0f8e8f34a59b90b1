#pragma once

#include <Ravelith/Data/Data.h>

#include <array>
#include <vector>

namespace Ravelith {

/// A triangle mesh. Vertex positions are world coordinates; the matrix of the data object is kept as
/// metadata and does not move the vertices. Vertex normals are area-weighted face normals, recomputed when
/// an update ends. Face labels exist only after requestFaceLabels() (or setFaceLabels), vertex labels only
/// after requestVertexLabels().
class Mesh : public Data
{
public:
    using Face = std::array<int, 3>;

    explicit Mesh(std::string name = {});
    Mesh(std::vector<Eigen::Vector3d> vertices, std::vector<Face> faces, std::string name = {});
    Mesh(const Mesh&) = default;
    Mesh& operator=(const Mesh&) = default;
    ~Mesh() override;

    Kind kind() const override { return MESH; }
    MatrixConvention matrixConvention() const override { return MatrixToWorld; }
    Geometry::AlignedBox bounds() const override;
    std::string describe() const override;

    int numberOfVertices() const { return static_cast<int>(m_vertices.size()); }
    int numberOfFaces() const { return static_cast<int>(m_faces.size()); }

    const Eigen::Vector3d& vertex(int index) const { return m_vertices.at(static_cast<size_t>(index)); }
    const Eigen::Vector3d& vertexNormal(int index) const { return m_normals.at(static_cast<size_t>(index)); }
    /// The three vertex indices of a face, in the face's order.
    const Face& faceVertices(int face) const { return m_faces.at(static_cast<size_t>(face)); }
    /// The faces that use the vertex, in increasing order. With sorted false the order is unspecified.
    std::vector<int> vertexFaces(int vertex, bool sorted = true) const;
    const Eigen::Vector3d& faceNormal(int face) const { return m_faceNormals.at(static_cast<size_t>(face)); }

    /// Adds a vertex and returns its index.
    int addVertex(const Eigen::Vector3d& position);
    /// Adds a face and returns its index, or -1 when an index is not a vertex of the mesh.
    int addFace(const Face& face);
    void setVertex(int index, const Eigen::Vector3d& position);

    bool hasFaceLabels() const { return m_faceLabelsRequested; }
    bool hasVertexLabels() const { return m_vertexLabelsRequested; }
    /// Creates the face (vertex) labels, all 0, when there are none.
    void requestFaceLabels();
    void requestVertexLabels();
    int faceLabel(int face) const;
    unsigned vertexLabel(int vertex) const;
    /// Sets a face label; with propagateToVertices the face's vertices take the label too (when the mesh
    /// has vertex labels).
    void setFaceLabel(int face, int label, bool propagateToVertices = false);
    void setVertexLabel(int vertex, unsigned label);

    /// Groups changes; the outermost endUpdate recomputes the normals. Outside an update every change
    /// recomputes them at once.
    void beginUpdate();
    void endUpdate();

    void clear();

private:
    void changed();
    void computeNormals();

    std::vector<Eigen::Vector3d> m_vertices;
    std::vector<Face> m_faces;
    std::vector<Eigen::Vector3d> m_normals;
    std::vector<Eigen::Vector3d> m_faceNormals;
    std::vector<int> m_faceLabels;
    std::vector<unsigned> m_vertexLabels;
    bool m_faceLabelsRequested = false;
    bool m_vertexLabelsRequested = false;
    int m_updateDepth = 0;
    bool m_dirty = false;
};

} // namespace Ravelith
