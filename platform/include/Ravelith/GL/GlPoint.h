#pragma once

#include <Ravelith/GL/GlObject.h>

#include <Eigen/Core>

#include <vector>

namespace Ravelith {

/// An annotation defined by a fixed number of points in world coordinates (a point, a line, an angle...). It
/// starts without points; the user places them one after the other, so it may hold fewer than it needs.
class GlPointBasedAnnotation : public GlAnnotation
{
public:
    /// numPoints: how many points the annotation takes (at least 1).
    explicit GlPointBasedAnnotation(int numPoints);
    ~GlPointBasedAnnotation() override;

    int numPoints() const { return m_numPoints; }
    /// The points placed so far, in placement order.
    const std::vector<Eigen::Vector3d>& points() const { return m_points; }
    /// All points are placed.
    bool isComplete() const { return static_cast<int>(m_points.size()) == m_numPoints; }

    /// Replaces the points; false (nothing changes) for more than numPoints.
    bool setPoints(std::vector<Eigen::Vector3d> points);
    /// Appends a point; false when the annotation is complete.
    bool addPoint(const Eigen::Vector3d& point);
    /// Moves a placed point; false for an index not placed.
    bool setPoint(int index, const Eigen::Vector3d& point);

private:
    int m_numPoints = 1;
    std::vector<Eigen::Vector3d> m_points;
};

/// A single point.
class GlPoint : public GlPointBasedAnnotation
{
public:
    GlPoint();
    ~GlPoint() override;
};

} // namespace Ravelith
