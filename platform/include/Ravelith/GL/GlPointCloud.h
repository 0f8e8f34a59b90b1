#pragma once

#include <Ravelith/GL/GlObject.h>

#include <memory>
#include <string>

namespace Ravelith {

class PointCloud;

/// Display object of a point cloud, which it refers to by address (not owned; it must outlive the object) or
/// owns.
class GlPointCloud : public GlAnnotation
{
public:
    /// How points are coloured.
    enum MaterialMode : int
    {
        Uniform = 0, ///< one colour for every point
        Normals = 1, ///< shaded by the point normals
        Colors = 2,  ///< the cloud's per-point colours
        Labels = 3,  ///< a colour per point label
    };

    /// planar: the points lie in one plane, so that slice views draw them on every slice.
    GlPointCloud(PointCloud* cloud, bool planar);
    /// The object owns the cloud and deletes it with itself.
    GlPointCloud(std::unique_ptr<PointCloud> cloud, bool planar);
    ~GlPointCloud() override;

    PointCloud* pointCloud() const { return m_cloud; }
    bool isPlanar() const { return m_planar; }

    MaterialMode materialMode() const { return m_materialMode; }
    void setMaterialMode(MaterialMode mode) { m_materialMode = mode; }
    float pointSize() const { return m_pointSize; }
    void setPointSize(float size) { m_pointSize = size; }
    /// Whether slice (2-D) views draw the points too; false by default.
    bool showIn2D() const { return m_showIn2D; }
    void setShowIn2D(bool show) { m_showIn2D = show; }
    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

private:
    std::unique_ptr<PointCloud> m_ownedCloud;
    PointCloud* m_cloud = nullptr;
    bool m_planar = false;
    MaterialMode m_materialMode = Uniform;
    float m_pointSize = 1.0f;
    bool m_showIn2D = false;
    std::string m_name;
};

} // namespace Ravelith
