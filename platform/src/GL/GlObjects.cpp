/*
 * Keeps the two-way links between views and the objects they show, and holds the state of point
 * clouds, point annotations and boxes. A view lists its objects and an object lists its views, as
 * plain pointers that own nothing. Whichever side is destroyed first takes itself out of the
 * other's list.
 */
#include <Ravelith/GL/GlMesh.h>
#include <Ravelith/GL/GlObject.h>
#include <Ravelith/GL/GlPoint.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/GL/GlPointCloud.h>

#include <algorithm>

namespace Ravelith {

GlObject::~GlObject()
{
    for (GlView* view : m_views)
        std::erase(view->m_objects, this);
}

GlView::~GlView()
{
    for (GlObject* object : m_objects)
        std::erase(object->m_views, this);
}

void GlView::addObject(GlObject* object)
{
    // An object added twice is listed twice in m_objects, so count gives 2, but the view is noted
    // once in the object's m_views.
    if (!object)
        return;
    m_objects.push_back(object);
    if (std::find(object->m_views.begin(), object->m_views.end(), this) == object->m_views.end())
        object->m_views.push_back(this);
}

bool GlView::removeObject(GlObject* object)
{
    // Erases every occurrence at once, which is why the single back link can go with it.
    if (!object || std::erase(m_objects, object) == 0)
        return false;
    std::erase(object->m_views, this);
    return true;
}

bool GlView::contains(const GlObject* object) const
{
    return std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end();
}

int GlView::count(const GlObject* object) const
{
    return static_cast<int>(std::count(m_objects.begin(), m_objects.end(), object));
}

GlPointCloud::GlPointCloud(PointCloud* cloud, bool planar) : m_cloud(cloud), m_planar(planar) {}

GlPointCloud::GlPointCloud(std::unique_ptr<PointCloud> cloud, bool planar)
    : m_ownedCloud(std::move(cloud))
    , m_cloud(m_ownedCloud.get())
    , m_planar(planar)
{
}

GlPointCloud::~GlPointCloud() = default;

// Room for at least one point: 0 or -3 becomes 1.
GlPointBasedAnnotation::GlPointBasedAnnotation(int numPoints) : m_numPoints(std::max(numPoints, 1)) {}

GlPointBasedAnnotation::~GlPointBasedAnnotation() = default;

bool GlPointBasedAnnotation::setPoints(std::vector<Eigen::Vector3d> points)
{
    // Fewer points than the limit are accepted; too many leave the old ones untouched.
    if (static_cast<int>(points.size()) > m_numPoints)
        return false;
    m_points = std::move(points);
    return true;
}

bool GlPointBasedAnnotation::addPoint(const Eigen::Vector3d& point)
{
    if (isComplete())
        return false;
    m_points.push_back(point);
    return true;
}

bool GlPointBasedAnnotation::setPoint(int index, const Eigen::Vector3d& point)
{
    // Replaces an existing point and never extends the list; addPoint does that.
    if (index < 0 || index >= static_cast<int>(m_points.size()))
        return false;
    m_points[static_cast<size_t>(index)] = point;
    return true;
}

GlPoint::GlPoint() : GlPointBasedAnnotation(1) {}

GlPoint::~GlPoint() = default;

GlMesh::~GlMesh() = default;

GlBox::~GlBox() = default;

void GlBox::createMesh(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper, const Eigen::Matrix3d& orientation)
{
    m_lower = lower;
    m_upper = upper;
    m_orientation = orientation;
    m_hasMesh = true;
}

} // namespace Ravelith
