/*
 * An axis-aligned box in three dimensions that grows by points and other boxes. Emptiness has no
 * flag of its own: it is a lower corner above the upper one, which the other methods test through
 * isEmpty().
 */
#include <Ravelith/Data/AlignedBox.h>

#include <cmath>
#include <limits>

namespace Ravelith::Geometry {

AlignedBox::AlignedBox()
{
    setEmpty();
}

AlignedBox::AlignedBox(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper)
{
    // Adding the corners as points sorts them by axis: (2,0,0) and (1,5,0) give the box from
    // (1,0,0) to (2,5,0).
    setEmpty();
    addPoint(lower);
    addPoint(upper);
}

bool AlignedBox::isEmpty() const
{
    // One inverted axis is enough, while a single point, with equal corners, is not empty.
    return (m_lower.array() > m_upper.array()).any();
}

void AlignedBox::setEmpty()
{
    // With these infinities the first finite point added becomes both corners.
    m_lower.setConstant(std::numeric_limits<double>::infinity());
    m_upper.setConstant(-std::numeric_limits<double>::infinity());
}

void AlignedBox::addPoint(const Eigen::Vector3d& point)
{
    if (point.hasNaN())
        return;
    m_lower = m_lower.cwiseMin(point);
    m_upper = m_upper.cwiseMax(point);
}

void AlignedBox::addBox(const AlignedBox& other)
{
    if (other.isEmpty())
        return;
    m_lower = m_lower.cwiseMin(other.m_lower);
    m_upper = m_upper.cwiseMax(other.m_upper);
}

Eigen::Vector3d AlignedBox::center() const
{
    // The infinities of an empty box would add up to NaN.
    return isEmpty() ? Eigen::Vector3d::Zero() : Eigen::Vector3d(0.5 * (m_lower + m_upper));
}

Eigen::Vector3d AlignedBox::extent() const
{
    return isEmpty() ? Eigen::Vector3d::Zero() : Eigen::Vector3d(m_upper - m_lower);
}

bool AlignedBox::contains(const Eigen::Vector3d& point) const
{
    return !isEmpty() && (point.array() >= m_lower.array()).all() && (point.array() <= m_upper.array()).all();
}

AlignedBox AlignedBox::transformed(const Eigen::Matrix4d& matrix) const
{
    AlignedBox result;
    if (isEmpty())
        return result;
    for (int corner = 0; corner < 8; ++corner)
    {
        // Each bit of the counter picks one axis: corner 5 (binary 101) takes upper x, lower y and
        // upper z.
        const Eigen::Vector4d p((corner & 1) ? m_upper.x() : m_lower.x(), (corner & 2) ? m_upper.y() : m_lower.y(),
                                (corner & 4) ? m_upper.z() : m_lower.z(), 1.0);
        // A rotation can make any corner the outermost, so all eight are mapped. There is no
        // division by w, so the matrix is taken as affine.
        const Eigen::Vector4d q = matrix * p;
        result.addPoint(q.head<3>());
    }
    return result;
}

bool AlignedBox::operator==(const AlignedBox& other) const
{
    if (isEmpty() || other.isEmpty())
        return isEmpty() == other.isEmpty();
    return m_lower == other.m_lower && m_upper == other.m_upper;
}

} // namespace Ravelith::Geometry
