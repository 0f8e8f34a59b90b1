#pragma once

#include <Ravelith/Core/Utils.h>

#include <memory>
#include <vector>

namespace Ravelith {

namespace GUI {
class View;
}

/// The host's display area: a number of 2-D (slice) views and 3-D views, each of which can be hidden.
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

    /// Hides or shows one of this widget's views (others, and null, are ignored).
    void hideView(GUI::View* view);
    void showView(GUI::View* view);
    bool isViewHidden(const GUI::View* view) const;

private:
    std::vector<std::unique_ptr<GUI::View>> m_views2D;
    std::vector<std::unique_ptr<GUI::View>> m_views3D;
    std::vector<const GUI::View*> m_hidden;
};

} // namespace Ravelith
