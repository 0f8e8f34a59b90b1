#include <Ravelith/Data/Mesh.h>

#include <Ravelith/Core/Log.h>

#include <Eigen/Geometry>
#include <algorithm>

namespace Ravelith {

Mesh::Mesh(std::string name) : Data(std::move(name)) {}

Mesh::Mesh(std::vector<Eigen::Vector3d> vertices, std::vector<Face> faces, std::string name) : Data(std::move(name))
{
    m_vertices = std::move(vertices);
    beginUpdate();
    m_dirty = true;
    for (const Face& f : faces)
        addFace(f);
    endUpdate();
}

Mesh::~Mesh() = default;

Geometry::AlignedBox Mesh::bounds() const
{
    Geometry::AlignedBox box;
    for (const auto& v : m_vertices)
        box.addPoint(v);
    return box;
}

std::string Mesh::describe() const
{
    return name().empty() ? "Mesh" : name();
}

std::vector<int> Mesh::vertexFaces(int vertex, bool /*sorted*/) const
{
    std::vector<int> result;
    for (size_t f = 0; f < m_faces.size(); ++f)
        if (std::find(m_faces[f].begin(), m_faces[f].end(), vertex) != m_faces[f].end())
            result.push_back(static_cast<int>(f));
    return result;
}

int Mesh::addVertex(const Eigen::Vector3d& position)
{
    m_vertices.push_back(position);
    if (m_vertexLabelsRequested)
        m_vertexLabels.resize(m_vertices.size(), 0);
    changed();
    return numberOfVertices() - 1;
}

int Mesh::addFace(const Face& face)
{
    for (int v : face)
        if (v < 0 || v >= numberOfVertices())
        {
            Log::write(Log::Error, "Mesh", "Face ({}, {}, {}) refers to a vertex outside the {} vertices of the mesh",
                       face[0], face[1], face[2], numberOfVertices());
            return -1;
        }
    m_faces.push_back(face);
    if (m_faceLabelsRequested)
        m_faceLabels.resize(m_faces.size(), 0);
    changed();
    return numberOfFaces() - 1;
}

void Mesh::setVertex(int index, const Eigen::Vector3d& position)
{
    m_vertices.at(static_cast<size_t>(index)) = position;
    changed();
}

void Mesh::requestFaceLabels()
{
    m_faceLabelsRequested = true;
    m_faceLabels.resize(m_faces.size(), 0);
}

void Mesh::requestVertexLabels()
{
    m_vertexLabelsRequested = true;
    m_vertexLabels.resize(m_vertices.size(), 0u);
}

int Mesh::faceLabel(int face) const
{
    return m_faceLabelsRequested ? m_faceLabels.at(static_cast<size_t>(face)) : 0;
}

unsigned Mesh::vertexLabel(int vertex) const
{
    return m_vertexLabelsRequested ? m_vertexLabels.at(static_cast<size_t>(vertex)) : 0u;
}

void Mesh::setFaceLabel(int face, int label, bool propagateToVertices)
{
    requestFaceLabels();
    m_faceLabels.at(static_cast<size_t>(face)) = label;
    if (propagateToVertices && hasVertexLabels())
        for (int v : m_faces[static_cast<size_t>(face)])
            m_vertexLabels[static_cast<size_t>(v)] = static_cast<unsigned>(label);
}

void Mesh::setVertexLabel(int vertex, unsigned label)
{
    requestVertexLabels();
    m_vertexLabels.at(static_cast<size_t>(vertex)) = label;
}

void Mesh::beginUpdate()
{
    ++m_updateDepth;
}

void Mesh::endUpdate()
{
    if (m_updateDepth > 0 && --m_updateDepth == 0 && m_dirty)
        computeNormals();
}

void Mesh::clear()
{
    m_vertices.clear();
    m_faces.clear();
    m_faceLabels.clear();
    m_vertexLabels.clear();
    m_faceLabelsRequested = m_vertexLabelsRequested = false;
    changed();
}

void Mesh::changed()
{
    m_dirty = true;
    if (m_updateDepth == 0)
        computeNormals();
}

void Mesh::computeNormals()
{
    m_dirty = false;
    m_normals.assign(m_vertices.size(), Eigen::Vector3d::Zero());
    m_faceNormals.assign(m_faces.size(), Eigen::Vector3d::Zero());
    for (size_t f = 0; f < m_faces.size(); ++f)
    {
        const Face& face = m_faces[f];
        const Eigen::Vector3d& a = m_vertices[static_cast<size_t>(face[0])];
        const Eigen::Vector3d& b = m_vertices[static_cast<size_t>(face[1])];
        const Eigen::Vector3d& c = m_vertices[static_cast<size_t>(face[2])];
        const Eigen::Vector3d n = (b - a).cross(c - a); // length = twice the area
        const double length = n.norm();
        m_faceNormals[f] = length > 0 ? Eigen::Vector3d(n / length) : Eigen::Vector3d::Zero();
        for (int v : face)
            m_normals[static_cast<size_t>(v)] += n;
    }
    for (auto& n : m_normals)
    {
        const double length = n.norm();
        if (length > 0)
            n /= length;
    }
}

} // namespace Ravelith
