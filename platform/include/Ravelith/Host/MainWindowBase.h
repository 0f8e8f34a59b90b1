#pragma once

#include <Ravelith/Core/Utils.h>
#include <Ravelith/Host/AnnotationModel.h>
#include <Ravelith/Host/DataModel.h>
#include <Ravelith/Host/DisplayWidgetMulti.h>

namespace Ravelith {

/// The host application's main window, as its controllers see it: the data model, the annotations made for its
/// data and the display area.
class MainWindowBase : public Utils::NotCopyable
{
public:
    MainWindowBase();
    ~MainWindowBase();

    DataModel& dataModel() { return m_dataModel; }
    AnnotationModel& annotationModel() { return m_annotations; }
    DisplayWidgetMulti& displayWidget() { return m_display; }

private:
    // The data model refers to the annotations, which refer to its data: made first, they go last.
    AnnotationModel m_annotations;
    DataModel m_dataModel;
    DisplayWidgetMulti m_display;
};

} // namespace Ravelith
