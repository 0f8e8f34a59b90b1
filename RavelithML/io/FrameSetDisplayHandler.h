#pragma once

#include <Ravelith/Core/Signal.h>
#include <Ravelith/Host/DataDisplayHandler.h>

#include <memory>
#include <unordered_map>

namespace Ravelith {
class GlView;
class Selectable;
} // namespace Ravelith

namespace Ravelith::ML {

/// The common part of the keypoint and the box display handler: it draws a set of frames (Set) through a
/// display record (Info, a FrameDisplayRecord built from a const Set*, with a static showableIn2D3D(const Set&)
/// giving the pair (2-D, 3-D)).
///
/// The display objects of a set are built at its first show, shared by every view that shows it, and follow the
/// set's focused frame: only that frame's objects are visible. The record lives until the set is deleted or the
/// handler is destroyed; later edits of the set are not drawn.
template <typename Set, typename Info>
class FrameSetDisplayHandler : public DataDisplayHandler, public SignalReceiver
{
public:
    FrameSetDisplayHandler();
    ~FrameSetDisplayHandler() override;

    bool handlesType(const Data* data) const override;
    bool canBeShownInView(const Data* data, const GUI::View& view) const override;
    void show(Data* data, GUI::View& view) override;
    void hide(Data* data, GUI::View& view) override;
    void onViewDeleted(GUI::View& view) override;

    /// Drops the record of a set that is being deleted, with its display objects.
    void onKeypointsDeleted(const Data* data);

    /// The record of the set, or null when it was never shown (or has been deleted).
    const Info* displayInfo(const Data* data) const;

private:
    /// Runs on the set's selection change: shows the focused frame in the GL view if the set is shown there.
    void update(const Data* key, const Selectable& set, GlView* glView);

    std::unordered_map<const Data*, std::unique_ptr<Info>> m_displayInfos;
};

} // namespace Ravelith::ML
