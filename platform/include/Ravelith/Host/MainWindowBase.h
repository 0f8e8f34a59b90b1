#pragma once

#include <Ravelith/Core/Utils.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Host/AnnotationModel.h>
#include <Ravelith/Host/ApplicationController.h>
#include <Ravelith/Host/DataModel.h>
#include <Ravelith/Host/DisplayWidgetMulti.h>

#include <utility>

namespace Ravelith {

/// The host application's main window, as its controllers see it: the data model, the annotations made for its
/// data, the display area, the data the user selected and the application controller.
class MainWindowBase : public Utils::NotCopyable
{
public:
    MainWindowBase();
    ~MainWindowBase();

    DataModel& dataModel() { return m_dataModel; }
    AnnotationModel& annotationModel() { return m_annotations; }
    DisplayWidgetMulti& displayWidget() { return m_display; }
    ApplicationController& applicationController() { return m_applicationController; }

    /// The data objects selected in the data list (not owned), in selection order.
    DataList selectedData() const { return m_selection; }
    void setSelectedData(DataList selection) { m_selection = std::move(selection); }

private:
    // The data model refers to the annotations, which refer to its data: made first, they go last.
    AnnotationModel m_annotations;
    DataModel m_dataModel;
    DisplayWidgetMulti m_display;
    ApplicationController m_applicationController;
    DataList m_selection;
};

} // namespace Ravelith
