/*
 * Sorts host views into 2-D, 3-D and not showable, and moves the display objects of a framed set
 * in and out of GL views. Adding and removing change what a view holds, while updating also
 * switches visibility, which belongs to the shared objects and not to a view.
 */
#include <RavelithML/io/DisplayRecord.h>

#include <Ravelith/GL/GlObject.h>
#include <Ravelith/Host/View.h>

namespace Ravelith::ML {

ViewClass viewClass(const GUI::View& view)
{
    const GlView* glView = view.glView();
    // Without a GL view the pointer is null, both casts give null, and the result is NotShowable.
    if (const auto* slice = dynamic_cast<const GlSliceView*>(glView))
        return slice->is3D() ? ViewClass::ThreeD : ViewClass::TwoD;
    if (dynamic_cast<const GlVolumeView*>(glView))
        return ViewClass::ThreeD;
    return ViewClass::NotShowable;
}

FrameDisplayRecord::~FrameDisplayRecord() = default;

void FrameDisplayRecord::addToViews(const Views& views, int frame)
{
    for (GlView* view : views)
    {
        if (!view)
            continue;
        for (int f = 0; f < numFrames(); ++f)
        {
            if (frame != -1 && f != frame)
                continue;
            for (GlObject* object : frameObjects(f))
                if (!view->contains(object))
                    view->addObject(object);
        }
    }
}

void FrameDisplayRecord::removeFromViews(const Views& views)
{
    for (GlView* view : views)
    {
        if (!view)
            continue;
        for (int f = 0; f < numFrames(); ++f)
            for (GlObject* object : frameObjects(f))
                view->removeObject(object);
    }
}

void FrameDisplayRecord::updateViews(const Views& views, int frame)
{
    const auto current = frameObjects(frame);
    for (GlView* view : views)
    {
        // Skipping an empty frame also keeps a focus of -1 from reaching addToViews, where it
        // would mean all frames. The visibility loop below still runs and then hides the objects
        // of every frame.
        if (!view || current.empty())
            continue;
        bool complete = true;
        for (GlObject* object : current)
            complete = complete && view->contains(object);
        if (!complete)
            addToViews({view}, frame);
    }
    // The objects are shared, so this holds in every view at once.
    for (int f = 0; f < numFrames(); ++f)
        for (GlObject* object : frameObjects(f))
            object->setVisible(f == frame);
}

} // namespace Ravelith::ML
