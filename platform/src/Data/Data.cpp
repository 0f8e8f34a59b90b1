/*
 * The common part of data objects: a name, a modality, a matrix and a list of components. Only the
 * matrix to world is stored, and the opposite direction is inverted from it on demand. Each object
 * has a component list of its own, so assigning and swapping act on the lists' contents and leave
 * the list objects where they are.
 */
#include <Ravelith/Data/Data.h>

#include <Ravelith/Data/DataComponentList.h>

#include <Eigen/LU>
#include <utility>

namespace Ravelith {

Data::Data(std::string name) : m_name(std::move(name)), m_components(std::make_unique<DataComponentList>(this)) {}

Data::Data(const Data& other)
    : m_name(other.m_name)
    , m_matrixToWorld(other.m_matrixToWorld)
    , m_modality(other.m_modality)
    , m_components(std::make_unique<DataComponentList>(*other.m_components))
{
    // The new list must name this object as its owner, not the one copied from.
    m_components->setOwner(this);
}

Data& Data::operator=(const Data& other)
{
    if (this != &other)
    {
        m_name = other.m_name;
        m_matrixToWorld = other.m_matrixToWorld;
        m_modality = other.m_modality;
        m_components->assign(*other.m_components);
    }
    return *this;
}

Data::~Data()
{
    // Members of this class still exist here, but those of a derived class are already destroyed,
    // so receivers must not use the pointer as the derived type.
    signalDeleted.emitSignal(this);
}

void Data::setMatrixFromWorld(const Eigen::Matrix4d& matrix)
{
    // The matrix must be invertible: a singular one raises no error and leaves unusable values
    // stored.
    m_matrixToWorld = matrix.inverse();
}

void Data::setMatrixToWorld(const Eigen::Matrix4d& matrix)
{
    m_matrixToWorld = matrix;
}

Eigen::Matrix4d Data::matrixFromWorld() const
{
    return m_matrixToWorld.inverse();
}

Eigen::Matrix4d Data::matrixToWorld() const
{
    return m_matrixToWorld;
}

Eigen::Matrix4d Data::matrix() const
{
    // setMatrix() makes the same choice, so a matrix set there comes back here, up to rounding
    // where it was inverted.
    return matrixConvention() == MatrixToWorld ? matrixToWorld() : matrixFromWorld();
}

void Data::setMatrix(const Eigen::Matrix4d& matrix)
{
    if (matrixConvention() == MatrixToWorld)
        setMatrixToWorld(matrix);
    else
        setMatrixFromWorld(matrix);
}

Geometry::AlignedBox Data::bounds() const
{
    // A default box is empty, so adding it to other bounds changes nothing.
    return {};
}

std::string Data::describe() const
{
    return m_name.empty() ? kindString(kind()) : m_name;
}

void Data::swapWith(Data& other)
{
    if (this == &other)
        return;
    // signalDeleted is not swapped: listeners stay with the object they connected to, not with its
    // contents.
    std::swap(m_name, other.m_name);
    std::swap(m_matrixToWorld, other.m_matrixToWorld);
    std::swap(m_modality, other.m_modality);
    m_components->swap(*other.m_components);
}

std::string Data::modalityString(Modality modality)
{
    switch (modality)
    {
        case NA: return "No Modality";
        case XRAY: return "X-Ray";
        case CT: return "CT";
        case MRI: return "MRI";
        case ULTRASOUND: return "Ultrasound";
        case VIDEO: return "Video";
        case NM: return "Nuclear Medicine";
        case OCT: return "OCT";
        case LABEL: return "Label Map";
        case DISTANCE: return "Distance Map";
        case PROBABILITY: return "Probability Map";
    }
    // Reached only by a value outside the cases above, such as one cast from an integer.
    return "Unknown Modality";
}

std::string Data::kindString(Kind kind)
{
    switch (kind)
    {
        case UNKNOWN: return "Data";
        case IMAGE: return "Image";
        case VOLUME: return "Volume";
        case POINTSET: return "Point Set";
        case MESH: return "Mesh";
        case GRAPH: return "Graph";
        case STREAM: return "Stream";
    }
    return "Unknown";
}

} // namespace Ravelith
