#pragma once

#include <Ravelith/Core/Utils.h>

#include <Eigen/Core>

#include <vector>

namespace Ravelith {

class GlView;

/// Something a GL view draws. Views hold their objects by address; destroying an object removes it from every
/// view that still holds it, and destroying a view makes its objects forget it.
class GlObject : public Utils::NotCopyable
{
public:
    GlObject() = default;
    virtual ~GlObject();

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }

    /// The views that hold this object, each once, in the order they first received it.
    const std::vector<GlView*>& views() const { return m_views; }

private:
    friend class GlView;
    bool m_visible = true;
    std::vector<GlView*> m_views;
};

/// A display object that annotates data, drawn in its colour (RGB, components in [0, 1]; yellow by default), with a
/// label (its name or value) drawn beside it unless hidden.
class GlAnnotation : public GlObject
{
public:
    bool isLabelVisible() const { return m_labelVisible; }
    void setLabelVisible(bool visible) { m_labelVisible = visible; }
    const Eigen::Vector3d& color() const { return m_color; }
    void setColor(const Eigen::Vector3d& color) { m_color = color; }

private:
    bool m_labelVisible = true;
    Eigen::Vector3d m_color{1.0, 1.0, 0.0};
};

/// A drawing surface with an ordered list of display objects (an object may be added more than once).
class GlView : public Utils::NotCopyable
{
public:
    GlView() = default;
    virtual ~GlView();

    /// Appends the object (a null object is ignored).
    void addObject(GlObject* object);
    /// Takes every occurrence of the object out of the list; false when the view did not hold it.
    bool removeObject(GlObject* object);
    const std::vector<GlObject*>& objects() const { return m_objects; }
    bool contains(const GlObject* object) const;
    /// How often the object is in the list.
    int count(const GlObject* object) const;

private:
    friend class GlObject;
    std::vector<GlObject*> m_objects;
};

/// A view of planar slices through the data; it can also render its slices in 3-D.
class GlSliceView : public GlView
{
public:
    bool is3D() const { return m_is3D; }
    void set3D(bool is3D) { m_is3D = is3D; }

private:
    bool m_is3D = false;
};

/// A three-dimensional volume rendering view.
class GlVolumeView : public GlView
{
};

} // namespace Ravelith
