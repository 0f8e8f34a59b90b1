#pragma once

#include <Ravelith/Core/Utils.h>

#include <memory>
#include <vector>

namespace Ravelith {

namespace GUI {
class View;
class ViewGroup;
} // namespace GUI

/// The host's display area: a number of 2-D (slice) views and 3-D views, each of which can be hidden. The 2-D
/// views draw through a GlSliceView, the 3-D views through a GlVolumeView. All views form view group 0.
class DisplayWidgetMulti : public Utils::NotCopyable
{
public:
    explicit DisplayWidgetMulti(int views2D = 3, int views3D = 1);
    ~DisplayWidgetMulti();

    /// The view at the index, or null.
    GUI::View* view2D(int index) const;
    GUI::View* view3D(int index) const;
    int numViews2D() const { return static_cast<int>(m_views2D.size()); }
    int numViews3D() const { return static_cast<int>(m_views3D.size()); }

    /// Which views views() lists.
    enum ViewFilter : int
    {
        AllViews = 0,
        Views2D = 1,
        Views3D = 2,
    };
    /// The views of the filter, 2-D views before 3-D views (nothing for an unknown filter).
    std::vector<GUI::View*> views(int filter) const;
    /// The view group at the index (only 0, every view of the widget), or null.
    GUI::ViewGroup* viewGroup(int index) const;

    /// Hides or shows one of this widget's views (others, and null, are ignored).
    void hideView(GUI::View* view);
    void showView(GUI::View* view);
    bool isViewHidden(const GUI::View* view) const;

private:
    std::vector<std::unique_ptr<GUI::View>> m_views2D;
    std::vector<std::unique_ptr<GUI::View>> m_views3D;
    std::unique_ptr<GUI::ViewGroup> m_group;
    std::vector<const GUI::View*> m_hidden;
};

} // namespace Ravelith
