#pragma once

#include <Ravelith/GL/GlObject.h>

#include <Eigen/Core>

namespace Ravelith {

/// Display object of a triangle mesh, drawn with its surface colour, outline lines and, in slice views, its
/// cross-section.
class GlMesh : public GlObject
{
public:
    enum RenderMode : int
    {
        Surface = 0,
        Wireframe = 1,
        Outline = 2,
    };

    GlMesh() = default;
    ~GlMesh() override;

    const Eigen::Vector3d& color() const { return m_color; }
    void setColor(const Eigen::Vector3d& color) { m_color = color; }
    const Eigen::Vector4f& lineColor() const { return m_lineColor; }
    void setLineColor(const Eigen::Vector4f& color) { m_lineColor = color; }
    const Eigen::Vector4f& crossSectionColor() const { return m_crossSectionColor; }
    void setCrossSectionColor(const Eigen::Vector4f& color) { m_crossSectionColor = color; }
    const Eigen::Vector4f& highlightColor() const { return m_highlightColor; }
    void setHighlightColor(const Eigen::Vector4f& color) { m_highlightColor = color; }
    float lineWidth() const { return m_lineWidth; }
    void setLineWidth(float width) { m_lineWidth = width; }
    float crossSectionWidth() const { return m_crossSectionWidth; }
    void setCrossSectionWidth(float width) { m_crossSectionWidth = width; }
    bool showCrossSection() const { return m_showCrossSection; }
    void setShowCrossSection(bool show) { m_showCrossSection = show; }
    RenderMode renderMode() const { return m_renderMode; }
    void setRenderMode(RenderMode mode) { m_renderMode = mode; }

private:
    Eigen::Vector3d m_color = Eigen::Vector3d::Ones();
    Eigen::Vector4f m_lineColor = Eigen::Vector4f::Ones();
    Eigen::Vector4f m_crossSectionColor = Eigen::Vector4f::Ones();
    Eigen::Vector4f m_highlightColor = Eigen::Vector4f::Ones();
    float m_lineWidth = 1.0f;
    float m_crossSectionWidth = 1.0f;
    bool m_showCrossSection = false;
    RenderMode m_renderMode = Surface;
};

/// A box drawn as a mesh; createMesh gives it its corners and orientation.
class GlBox : public GlMesh
{
public:
    GlBox() = default;
    ~GlBox() override;

    /// The box from the lower to the upper corner (in the box's own axes), turned by the orientation about the
    /// lower corner.
    void createMesh(const Eigen::Vector3d& lower, const Eigen::Vector3d& upper, const Eigen::Matrix3d& orientation);

    bool hasMesh() const { return m_hasMesh; }
    const Eigen::Vector3d& lower() const { return m_lower; }
    const Eigen::Vector3d& upper() const { return m_upper; }
    const Eigen::Matrix3d& orientation() const { return m_orientation; }

private:
    bool m_hasMesh = false;
    Eigen::Vector3d m_lower = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_upper = Eigen::Vector3d::Zero();
    Eigen::Matrix3d m_orientation = Eigen::Matrix3d::Identity();
};

} // namespace Ravelith
