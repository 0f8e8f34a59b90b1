#pragma once

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Signal.h>
#include <Ravelith/Host/AlgorithmController.h>

#include <QObject>

#include <memory>
#include <string>

class QLayout;
class QWidget;

namespace Ravelith {

class OwningDataList;
class PropertiesWidget;

/// The generic controller of an algorithm: a panel with the algorithm's parameters and a way to compute it.
/// The panel is a Qt widget, built when a Qt application exists (without one, the controller works headless
/// and widget() and layout() are null). An algorithm without registered parameters, which keeps its settings in
/// its configuration, gets a panel of its configuration tree instead: an edit configures the algorithm with the
/// edited tree, and updatePropertiesWidget shows its configuration anew.
///
/// A Qt object, so that a host finds a controller's class by name, casts it (qobject_cast) and reaches the slots
/// that derived controllers declare by their names and signatures; it declares no slots or signals of its own.
/// Like every header of Qt objects, this one is for the sources built against Qt; others make the controller
/// through createDefaultAlgorithmController (AlgorithmController.h). It is the signal receiver of the platform
/// signals that derived controllers connect to (their connections end with the controller; one whose callbacks
/// use its own members ends them first, with disconnectAll).
class DefaultAlgorithmController : public QObject, public AlgorithmController, public SignalReceiver
{
    Q_OBJECT

public:
    /// expandProperties: the parameter panel starts expanded; liveUpdate: a parameter change computes again.
    /// An empty title lets the host title the controller after the algorithm.
    DefaultAlgorithmController(Algorithm* algorithm, std::string title, bool expandProperties, bool liveUpdate);
    ~DefaultAlgorithmController() override;

    const std::string& title() const { return m_title; }
    bool expandProperties() const { return m_expandProperties; }
    bool liveUpdate() const { return m_liveUpdate; }
    bool isInitialized() const { return m_initialized; }

    /// The controller's panel and its layout, or null without a Qt application.
    QWidget* widget() const { return m_widget.get(); }
    QLayout* layout() const;
    /// The parameter panel, the first entry of the layout; null before init and without a Qt application.
    PropertiesWidget* propertiesWidget() const { return m_propertiesWidget; }

    /// Builds the parameter panel, whose changes reach onParameterChanged.
    void init() override;
    /// Runs the algorithm, passes its output through postprocessOutput and hands what is left to the data
    /// model.
    virtual void onCompute();
    /// The parameter of the name changed: refreshes the panel, and computes again with live updates.
    virtual void onParameterChanged(const std::string& name);
    /// Shows the algorithm's current parameters in the panel.
    virtual void updatePropertiesWidget();

    /// The parameters the panel currently shows.
    const Properties& shownProperties() const { return m_shownProperties; }
    int computeCount() const { return m_computeCount; }

protected:
    /// Lets a derived controller take objects out of the output or change them before the data model gets
    /// them; nothing by default.
    virtual void postprocessOutput(OwningDataList& output);
    /// Connects the panel's parameterChanged to onParameterChanged, or ends that connection (no effect without
    /// a panel or when already so).
    void setParameterChangesConnected(bool connected);

private:
    struct WidgetDeleter
    {
        void operator()(QWidget* widget) const;
    };
    std::unique_ptr<QWidget, WidgetDeleter> m_widget;
    PropertiesWidget* m_propertiesWidget = nullptr;
    std::shared_ptr<SignalConnection> m_parameterConnection;
    std::string m_title;
    bool m_expandProperties = false;
    bool m_liveUpdate = false;
    bool m_initialized = false;
    /// The panel shows the algorithm's configuration tree (the algorithm registers no parameters).
    bool m_showsConfiguration = false;
    int m_computeCount = 0;
    Properties m_shownProperties;
};

} // namespace Ravelith
