#include <Ravelith/GL/GlObject.h>
#include <Ravelith/Host/InteractiveObject.h>
#include <Ravelith/Host/View.h>

namespace Ravelith::GUI {

View::View(std::unique_ptr<GlView> glView) : m_glView(std::move(glView)) {}

View::~View() = default;

void View::showData(Data* data)
{
    m_shown.push_back(data);
}

void View::hideData(const Data* data)
{
    m_hidden.push_back(data);
}

void View::addObject(GlObject* object)
{
    if (m_glView)
        m_glView->addObject(object);
}

void View::addObject(const InteractiveObject* object)
{
    if (!object)
        return;
    addObject(object->object());
    addObject(object->manipulator());
}

bool View::removeObject(GlObject* object)
{
    return m_glView && m_glView->removeObject(object);
}

bool View::removeObject(const InteractiveObject* object)
{
    if (!object)
        return false;
    const bool removedObject = removeObject(object->object());
    const bool removedManipulator = removeObject(object->manipulator());
    return removedObject || removedManipulator;
}

ViewGroup::ViewGroup(std::vector<View*> views) : m_views(std::move(views))
{
    std::erase(m_views, nullptr);
}

void ViewGroup::addObject(GlObject* object)
{
    for (View* view : m_views)
        view->addObject(object);
}

void ViewGroup::addObject(const InteractiveObject* object)
{
    for (View* view : m_views)
        view->addObject(object);
}

bool ViewGroup::removeObject(GlObject* object)
{
    bool removed = false;
    for (View* view : m_views)
        removed = view->removeObject(object) || removed;
    return removed;
}

bool ViewGroup::removeObject(const InteractiveObject* object)
{
    bool removed = false;
    for (View* view : m_views)
        removed = view->removeObject(object) || removed;
    return removed;
}

void View::clearRecords()
{
    m_shown.clear();
    m_hidden.clear();
}

} // namespace Ravelith::GUI
