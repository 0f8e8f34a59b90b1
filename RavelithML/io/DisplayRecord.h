#pragma once

#include <set>
#include <vector>

namespace Ravelith {
class GlObject;
class GlView;
namespace GUI {
class View;
}
} // namespace Ravelith

namespace Ravelith::ML {

/// How a host view draws: from its GL view. A view without GL view, or with one that is neither a slice nor a
/// volume view, shows no set; a slice view rendering in 3-D counts as 3-D.
enum class ViewClass
{
    NotShowable,
    TwoD,
    ThreeD,
};
ViewClass viewClass(const GUI::View& view);

/// What a display handler keeps of one shown set: the display objects of each frame (built once, shared by
/// every view) and the GL views in which the set is shown.
class FrameDisplayRecord
{
public:
    using Views = std::set<GlView*>;

    FrameDisplayRecord() = default;
    FrameDisplayRecord(const FrameDisplayRecord&) = delete;
    FrameDisplayRecord& operator=(const FrameDisplayRecord&) = delete;
    virtual ~FrameDisplayRecord();

    /// Adds the display objects of the frame (every frame for -1) to each view; an object a view holds
    /// already is not added again.
    void addToViews(const Views& views, int frame);
    /// Removes the display objects of every frame from each view.
    void removeFromViews(const Views& views);
    /// Brings the frame's objects into each view and makes only that frame's objects visible.
    void updateViews(const Views& views, int frame);

    virtual int numFrames() const = 0;
    /// The display objects of the frame; none outside the frames.
    virtual std::vector<GlObject*> frameObjects(int frame) const = 0;

    /// The GL views in which the set is shown.
    Views m_views;
    /// The GL views for which the handler follows the set's selection already (one subscription each).
    Views m_followedViews;
};

} // namespace Ravelith::ML
