#pragma once

#include <Ravelith/Core/Signal.h>
#include <Ravelith/Data/DataComponent.h>

#include <string>

namespace Ravelith {

/// How a mesh is drawn: what colours its surface and how the surface is rendered. A new component draws a smooth
/// surface in one colour. Each setter emits its signal, with the new value, only when the value changes.
class MeshDisplayOptions : public DataComponent<MeshDisplayOptions>,
                           public PersistentDataComponent,
                           public DataComponentWithParentInterface
{
public:
    enum ColorMode : int
    {
        UniformColor = 0,
        NormalColors = 1,  ///< the vertex normal as a colour
        VertexColors = 2,
        VertexLabelColors = 3,
        FaceLabelColors = 4, ///< each face in the colour of its label
    };

    enum RenderMode : int
    {
        Points = 0,
        Wireframe = 1,
        SmoothSurface = 2,
        SmoothSurfaceWithEdges = 3,
        FlatSurface = 4, ///< each face shaded as one plane
    };

    explicit MeshDisplayOptions(Data* parent = nullptr) { m_parent = parent; }

    int colorMode() const { return m_colorMode; }
    int renderMode() const { return m_renderMode; }
    void setColorMode(int mode);
    void setRenderMode(int mode);

    std::string id() const override { return "MeshDisplayOptions"; }
    /// Keys "colorMode" and "renderMode"; missing keys keep their values.
    bool configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

    bool operator==(const MeshDisplayOptions& other) const
    {
        return m_colorMode == other.m_colorMode && m_renderMode == other.m_renderMode;
    }

    Signal<int> signalColorModeChanged;
    Signal<int> signalRenderModeChanged;

private:
    int m_colorMode = UniformColor;
    int m_renderMode = SmoothSurface;
};

} // namespace Ravelith
