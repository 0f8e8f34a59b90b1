#include <Ravelith/Data/PointCloud.h>

#include <Ravelith/Core/Log.h>

#include <Eigen/Geometry>

namespace Ravelith {

PointCloud::PointCloud(int reservePoints, int attributes, std::string name) : Data(std::move(name))
{
    const size_t n = reservePoints > 0 ? static_cast<size_t>(reservePoints) : 0;
    m_points.reserve(n);
    if (attributes & WithLabels)
        m_labels.reserve(n);
    if (attributes & WithNormals)
        m_normals.reserve(n);
    if (attributes & WithColors)
        m_colors.reserve(n);
}

PointCloud::PointCloud(std::vector<Eigen::Vector3d> points, int reservePoints, int attributes, std::string name)
    : PointCloud(reservePoints, attributes, std::move(name))
{
    m_points = std::move(points);
}

PointCloud::PointCloud(PointCloud&& other) noexcept : Data(std::string())
{
    swapWith(other);
    m_points.swap(other.m_points);
    m_labels.swap(other.m_labels);
    m_normals.swap(other.m_normals);
    m_colors.swap(other.m_colors);
}

PointCloud& PointCloud::operator=(PointCloud&& other) noexcept
{
    if (this != &other)
    {
        swapWith(other);
        m_points.swap(other.m_points);
        m_labels.swap(other.m_labels);
        m_normals.swap(other.m_normals);
        m_colors.swap(other.m_colors);
    }
    return *this;
}

PointCloud::~PointCloud() = default;

Geometry::AlignedBox PointCloud::bounds() const
{
    Geometry::AlignedBox box;
    const Eigen::Matrix4d m = matrixToWorld();
    for (const auto& p : m_points)
        box.addPoint((m * p.homogeneous()).head<3>());
    return box;
}

std::string PointCloud::describe() const
{
    return name().empty() ? "Point Cloud" : name();
}

bool PointCloud::checkLength(size_t length, const char* what) const
{
    if (length == 0 || length == m_points.size())
        return true;
    Log::write(Log::Error, "PointCloud", "Cannot set {} {} on a point cloud of {} points", length, what,
               m_points.size());
    return false;
}

void PointCloud::dropMismatchedAttributes()
{
    if (m_labels.size() != m_points.size())
        m_labels.clear();
    if (m_normals.size() != m_points.size())
        m_normals.clear();
    if (m_colors.size() != m_points.size())
        m_colors.clear();
}

void PointCloud::setPoints(std::vector<Eigen::Vector3d>&& points)
{
    m_points = std::move(points);
    dropMismatchedAttributes();
}

bool PointCloud::setLabels(std::vector<int>&& labels)
{
    if (!checkLength(labels.size(), "labels"))
        return false;
    m_labels = std::move(labels);
    return true;
}

bool PointCloud::setNormals(std::vector<Eigen::Vector3d>&& normals)
{
    if (!checkLength(normals.size(), "normals"))
        return false;
    m_normals = std::move(normals);
    return true;
}

bool PointCloud::setColors(std::vector<Eigen::Vector3d>&& colors)
{
    if (!checkLength(colors.size(), "colours"))
        return false;
    m_colors = std::move(colors);
    return true;
}

void PointCloud::addPoint(const Eigen::Vector3d& point)
{
    const bool labels = !m_labels.empty(), normals = !m_normals.empty(), colors = !m_colors.empty();
    m_points.push_back(point);
    if (labels)
        m_labels.push_back(0);
    if (normals)
        m_normals.push_back(Eigen::Vector3d::Zero());
    if (colors)
        m_colors.push_back(Eigen::Vector3d::Ones());
}

void PointCloud::clear()
{
    m_points.clear();
    m_labels.clear();
    m_normals.clear();
    m_colors.clear();
}

std::pair<std::vector<Eigen::Vector3d>, std::vector<int>> PointCloud::takeData()
{
    std::pair<std::vector<Eigen::Vector3d>, std::vector<int>> result(std::move(m_points), std::move(m_labels));
    clear();
    return result;
}

Eigen::Vector3d PointCloud::worldPoint(int index) const
{
    return (matrixToWorld() * m_points.at(static_cast<size_t>(index)).homogeneous()).head<3>();
}

} // namespace Ravelith
