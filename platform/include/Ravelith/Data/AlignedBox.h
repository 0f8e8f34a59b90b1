#pragma once

#include <Eigen/Core>

namespace Ravelith::Geometry {

/// An axis-aligned box. A default-constructed box is empty: it contains nothing, and adding a point makes it
/// that point.
class AlignedBox
{
public:
    AlignedBox();
    AlignedBox(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper);

    bool isEmpty() const;
    void setEmpty();

    /// Grows the box to contain the point; NaN coordinates are ignored.
    void addPoint(const Eigen::Vector3d& point);
    /// Grows the box to contain the other box; an empty box adds nothing.
    void addBox(const AlignedBox& other);

    const Eigen::Vector3d& lower() const { return m_lower; }
    const Eigen::Vector3d& upper() const { return m_upper; }
    /// Centre and extent; zero for an empty box.
    Eigen::Vector3d center() const;
    Eigen::Vector3d extent() const;

    bool contains(const Eigen::Vector3d& point) const;
    /// The aligned box around the eight transformed corners of this box; empty stays empty.
    AlignedBox transformed(const Eigen::Matrix4d& matrix) const;

    bool operator==(const AlignedBox& other) const;
    bool operator!=(const AlignedBox& other) const { return !(*this == other); }

private:
    Eigen::Vector3d m_lower;
    Eigen::Vector3d m_upper;
};

} // namespace Ravelith::Geometry
