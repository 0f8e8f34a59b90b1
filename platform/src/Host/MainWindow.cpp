#include <Ravelith/Data/DataList.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/GL/GlPointCloud.h>
#include <Ravelith/Host/AnnotationModel.h>
#include <Ravelith/Host/DataModel.h>
#include <Ravelith/Host/DisplayWidgetMulti.h>
#include <Ravelith/Host/InteractiveObject.h>
#include <Ravelith/Host/MainWindowBase.h>
#include <Ravelith/Host/View.h>

#include <algorithm>

namespace Ravelith {

Annotation::Annotation(std::unique_ptr<InteractiveObject> object, Data* data) : m_object(std::move(object)), m_data(data)
{
}

Annotation::~Annotation() = default;

GlObject* Annotation::graphic() const
{
    return m_object ? m_object->object() : nullptr;
}

InteractiveObject::InteractiveObject(GlObject* object, GlObject* manipulator, bool takeOwnership)
    : m_object(object)
    , m_manipulator(manipulator)
    , m_ownsObjects(takeOwnership)
{
}

InteractiveObject::~InteractiveObject()
{
    if (!m_ownsObjects)
        return;
    delete m_manipulator;
    if (m_object != m_manipulator)
        delete m_object;
}

AnnotationModel::AnnotationModel() = default;

AnnotationModel::~AnnotationModel() = default;

Annotation* AnnotationModel::add(std::unique_ptr<GlObject> graphic, Data* data)
{
    if (!graphic)
        return nullptr;
    auto object = std::make_unique<InteractiveObject>(graphic.release(), nullptr, true);
    m_annotations.push_back(std::make_unique<Annotation>(std::move(object), data));
    return m_annotations.back().get();
}

Annotation* AnnotationModel::add(std::unique_ptr<InteractiveObject> object, Data* parent, int frame)
{
    if (!object)
        return nullptr;
    m_annotations.push_back(std::make_unique<Annotation>(std::move(object), nullptr));
    Annotation* annotation = m_annotations.back().get();
    annotation->m_parent = parent;
    annotation->m_frame = parent && frame >= 0 ? frame : -1;
    return annotation;
}

std::vector<Annotation*> AnnotationModel::getAnnotations(const Data* parent, bool includeHidden) const
{
    std::vector<Annotation*> attached;
    if (!parent)
        return attached;
    for (const auto& annotation : m_annotations)
        if (annotation->m_parent == parent &&
            (includeHidden || (annotation->graphic() && annotation->graphic()->isVisible())))
            attached.push_back(annotation.get());
    return attached;
}

std::vector<Annotation*> AnnotationModel::getAll() const
{
    std::vector<Annotation*> all;
    all.reserve(m_annotations.size());
    for (const auto& annotation : m_annotations)
        all.push_back(annotation.get());
    return all;
}

bool AnnotationModel::holds(const Annotation* annotation) const
{
    return annotation && std::any_of(m_annotations.begin(), m_annotations.end(),
                                     [annotation](const auto& held) { return held.get() == annotation; });
}

bool AnnotationModel::move(Annotation* annotation, Data* parent)
{
    if (!holds(annotation))
        return false;
    annotation->m_parent = parent;
    if (!parent)
        annotation->m_frame = -1;
    return true;
}

bool AnnotationModel::moveToFrame(Annotation* annotation, int frame)
{
    if (!holds(annotation) || !annotation->m_parent || frame < 0)
        return false;
    annotation->m_frame = frame;
    return true;
}

DisplayWidgetMulti::DisplayWidgetMulti(int views2D, int views3D)
{
    for (int i = 0; i < views2D; ++i)
        m_views2D.push_back(std::make_unique<GUI::View>(std::make_unique<GlSliceView>()));
    for (int i = 0; i < views3D; ++i)
        m_views3D.push_back(std::make_unique<GUI::View>(std::make_unique<GlVolumeView>()));
    m_group = std::make_unique<GUI::ViewGroup>(views(AllViews));
}

std::vector<GUI::View*> DisplayWidgetMulti::views(int filter) const
{
    std::vector<GUI::View*> result;
    if (filter == AllViews || filter == Views2D)
        for (const auto& view : m_views2D)
            result.push_back(view.get());
    if (filter == AllViews || filter == Views3D)
        for (const auto& view : m_views3D)
            result.push_back(view.get());
    return result;
}

GUI::ViewGroup* DisplayWidgetMulti::viewGroup(int index) const
{
    return index == 0 ? m_group.get() : nullptr;
}

DisplayWidgetMulti::~DisplayWidgetMulti() = default;

GUI::View* DisplayWidgetMulti::view2D(int index) const
{
    return index >= 0 && index < numViews2D() ? m_views2D[static_cast<size_t>(index)].get() : nullptr;
}

GUI::View* DisplayWidgetMulti::view3D(int index) const
{
    return index >= 0 && index < numViews3D() ? m_views3D[static_cast<size_t>(index)].get() : nullptr;
}

void DisplayWidgetMulti::hideView(GUI::View* view)
{
    const auto owns = [view](const auto& views) {
        return std::any_of(views.begin(), views.end(), [view](const auto& own) { return own.get() == view; });
    };
    if (view && (owns(m_views2D) || owns(m_views3D)) && !isViewHidden(view))
        m_hidden.push_back(view);
}

void DisplayWidgetMulti::showView(GUI::View* view)
{
    std::erase(m_hidden, view);
}

bool DisplayWidgetMulti::isViewHidden(const GUI::View* view) const
{
    return view && std::find(m_hidden.begin(), m_hidden.end(), view) != m_hidden.end();
}

MainWindowBase::MainWindowBase() : m_dataModel(&m_annotations) {}

MainWindowBase::~MainWindowBase() = default;

DataModel::DataModel(AnnotationModel* annotations) : m_annotations(annotations) {}

DataModel::~DataModel() = default;

void DataModel::take(std::unique_ptr<Data> data, const std::string& groupName, Data* group)
{
    if (!data)
        return;
    if (auto* cloud = dynamic_cast<PointCloud*>(data.get()); cloud && m_annotations)
        m_annotations->add(std::make_unique<GlPointCloud>(cloud, false), cloud);
    m_data.push_back({std::move(data), groupName, group});
}

void DataModel::add(std::unique_ptr<Data> data)
{
    take(std::move(data), {}, nullptr);
}

bool DataModel::add(OwningDataList list, const std::string& groupName, Data* group)
{
    if (list.empty())
        return false;
    while (!list.empty())
        take(list.extractItem(0), groupName, group);
    return true;
}

std::string DataModel::groupName(size_t index) const
{
    return index < m_data.size() ? m_data[index].groupName : std::string();
}

} // namespace Ravelith
