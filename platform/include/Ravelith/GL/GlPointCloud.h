#pragma once

#include <Ravelith/GL/GlObject.h>

namespace Ravelith {

class PointCloud;

/// Display object of a point cloud, which it refers to by address (not owned; it must outlive the object).
class GlPointCloud : public GlObject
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
    ~GlPointCloud() override;

    PointCloud* pointCloud() const { return m_cloud; }
    bool isPlanar() const { return m_planar; }

    MaterialMode materialMode() const { return m_materialMode; }
    void setMaterialMode(MaterialMode mode) { m_materialMode = mode; }
    float pointSize() const { return m_pointSize; }
    void setPointSize(float size) { m_pointSize = size; }

private:
    PointCloud* m_cloud = nullptr;
    bool m_planar = false;
    MaterialMode m_materialMode = Uniform;
    float m_pointSize = 1.0f;
};

} // namespace Ravelith
