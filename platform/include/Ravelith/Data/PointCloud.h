#pragma once

#include <Ravelith/Data/Data.h>

#include <utility>
#include <vector>

namespace Ravelith {

/// A set of points with optional per-point labels, normals and colours. The points are in the cloud's own
/// coordinates; matrixToWorld() places them in the world.
class PointCloud : public Data
{
public:
    /// What a new cloud reserves room for (bits of the second constructor argument).
    enum Attributes : int
    {
        NoAttributes = 0,
        WithNormals = 1,
        WithColors = 2,
        WithLabels = 4,
    };

    /// An empty cloud with room for reservePoints points.
    explicit PointCloud(int reservePoints = 0, int attributes = NoAttributes, std::string name = {});
    /// A cloud over the given points.
    PointCloud(std::vector<Eigen::Vector3d> points, int reservePoints, int attributes, std::string name);
    PointCloud(const PointCloud&) = default;
    PointCloud& operator=(const PointCloud&) = default;
    PointCloud(PointCloud&& other) noexcept;
    PointCloud& operator=(PointCloud&& other) noexcept;
    ~PointCloud() override;

    Kind kind() const override { return POINTSET; }
    MatrixConvention matrixConvention() const override { return MatrixToWorld; }
    /// The world bounds of the points.
    Geometry::AlignedBox bounds() const override;
    std::string describe() const override;

    int size() const { return static_cast<int>(m_points.size()); }
    bool empty() const { return m_points.empty(); }

    const std::vector<Eigen::Vector3d>& points() const { return m_points; }
    /// Labels, normals and colours are either empty or hold one entry per point.
    const std::vector<int>& labels() const { return m_labels; }
    const std::vector<Eigen::Vector3d>& normals() const { return m_normals; }
    const std::vector<Eigen::Vector3d>& colors() const { return m_colors; }

    /// Replaces the points; attributes that no longer match the number of points are dropped.
    void setPoints(std::vector<Eigen::Vector3d>&& points);
    /// Each setter takes an empty list or one entry per point; a list of another length is refused with an
    /// error message and changes nothing (false).
    bool setLabels(std::vector<int>&& labels);
    bool setNormals(std::vector<Eigen::Vector3d>&& normals);
    bool setColors(std::vector<Eigen::Vector3d>&& colors);

    /// Appends a point; the attributes present get a default entry (label 0, zero normal, white).
    void addPoint(const Eigen::Vector3d& point);
    void clear();

    /// Moves the points and labels out; the cloud is left empty (normals and colours dropped too).
    std::pair<std::vector<Eigen::Vector3d>, std::vector<int>> takeData();

    /// The world position of point i.
    Eigen::Vector3d worldPoint(int index) const;

private:
    bool checkLength(size_t length, const char* what) const;
    void dropMismatchedAttributes();

    std::vector<Eigen::Vector3d> m_points;
    std::vector<int> m_labels;
    std::vector<Eigen::Vector3d> m_normals;
    std::vector<Eigen::Vector3d> m_colors;
};

} // namespace Ravelith
