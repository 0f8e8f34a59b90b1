/*
 * Implements the handler that draws framed sets through one display record per set. The first show
 * builds the record and subscribes to the set's signals; from then on a selection change runs
 * update, which brings the focused frame into a view listed in the record. Showing and hiding
 * mainly edit that list of views, and deletion of the set drops the record.
 */
#pragma once

#include <RavelithML/io/DisplayRecord.h>
#include <RavelithML/io/FrameSetDisplayHandler.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/Selection.h>
#include <Ravelith/GL/GlObject.h>
#include <Ravelith/Host/View.h>

namespace Ravelith::ML {

template <typename Set, typename Info>
FrameSetDisplayHandler<Set, Info>::FrameSetDisplayHandler() = default;

// The records go first, then the SignalReceiver base ends every subscription.
template <typename Set, typename Info>
FrameSetDisplayHandler<Set, Info>::~FrameSetDisplayHandler() = default;

template <typename Set, typename Info>
bool FrameSetDisplayHandler<Set, Info>::handlesType(const Data* data) const
{
    return dynamic_cast<const Set*>(data) != nullptr;
}

template <typename Set, typename Info>
bool FrameSetDisplayHandler<Set, Info>::canBeShownInView(const Data* data, const GUI::View& view) const
{
    const auto* set = dynamic_cast<const Set*>(data);
    if (!set)
        return false;
    const auto kind = viewClass(view);
    if (kind == ViewClass::NotShowable)
        return false;
    const auto [in2D, in3D] = Info::showableIn2D3D(*set);
    return kind == ViewClass::TwoD ? in2D : in3D;
}

template <typename Set, typename Info>
void FrameSetDisplayHandler<Set, Info>::show(Data* data, GUI::View& view)
{
    auto* set = dynamic_cast<Set*>(data);
    if (!set)
        return;
    // The key is the pointer to the Data base, so that hide, displayInfo and the deletion signal,
    // which have only that pointer, find the same record.
    const Data* key = set;
    auto it = m_displayInfos.find(key);
    if (it == m_displayInfos.end())
    {
        it = m_displayInfos.emplace(key, std::make_unique<Info>(set)).first;
        // Connected only where the record is created, hence once per record however often the set
        // is shown.
        set->signalDeleted.connect(this, &FrameSetDisplayHandler::onKeypointsDeleted);
    }
    Info& info = *it->second;

    // One subscription per (set, GL view): a repeated show would only run the same update again.
    GlView* glView = view.glView();
    if (info.m_followedViews.insert(glView).second)
    {
        const Selectable* selectable = set;
        set->signalSelectionChanged.connect(static_cast<SignalReceiver*>(this),
                                            [this, key, selectable, glView] { update(key, *selectable, glView); });
    }

    // Must come before the signal below, because update returns early for a view that is not
    // listed.
    if (!info.m_views.contains(glView) && canBeShownInView(set, view))
        info.m_views.insert(glView);

    // The objects reach the view through this signal: it runs update, which adds the focused
    // frame. Other listeners to the set's selection are called as well, even though the selection
    // has not changed.
    set->signalSelectionChanged.emitSignal();
}

template <typename Set, typename Info>
void FrameSetDisplayHandler<Set, Info>::update(const Data* key, const Selectable& set, GlView* glView)
{
    auto it = m_displayInfos.find(key);
    if (it == m_displayInfos.end())
    {
        Log::write(Log::Error, "", "Update, no display info");
        return;
    }
    Info& info = *it->second;
    if (!info.m_views.contains(glView))
        return;
    info.updateViews({glView}, set.selection().focus());
}

template <typename Set, typename Info>
void FrameSetDisplayHandler<Set, Info>::hide(Data* data, GUI::View& view)
{
    auto it = m_displayInfos.find(data);
    if (it == m_displayInfos.end())
        return;
    GlView* glView = view.glView();
    it->second->removeFromViews({glView});
    // The subscription stays and m_followedViews keeps the view. Update then does nothing for it,
    // and a later show only has to list the view again.
    it->second->m_views.erase(glView);
}

template <typename Set, typename Info>
void FrameSetDisplayHandler<Set, Info>::onViewDeleted(GUI::View& view)
{
    GlView* glView = view.glView();
    for (auto& entry : m_displayInfos)
        entry.second->m_views.erase(glView);
}

template <typename Set, typename Info>
void FrameSetDisplayHandler<Set, Info>::onKeypointsDeleted(const Data* data)
{
    m_displayInfos.erase(data);
}

template <typename Set, typename Info>
const Info* FrameSetDisplayHandler<Set, Info>::displayInfo(const Data* data) const
{
    auto it = m_displayInfos.find(data);
    return it == m_displayInfos.end() ? nullptr : it->second.get();
}

} // namespace Ravelith::ML
