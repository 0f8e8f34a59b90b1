/*
 * Connects algorithms to the host's panels and data model. The default controller builds a panel,
 * lets init fill it with a properties widget, and listens for edits there. An edit refreshes the
 * shown values and, with live update on, runs the algorithm, whose outputs are moved into the data
 * model. Without a QApplication there is no panel, yet computing still works.
 */
#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Host/AlgorithmController.h>
#include <Ravelith/Host/DataModel.h>
#include <Ravelith/Host/DefaultAlgorithmController.h>
#include <Ravelith/Host/IoController.h>
#include <Ravelith/Host/MainWindowBase.h>
#include <Ravelith/Host/PropertiesWidget.h>

#include <QApplication>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace Ravelith {

AlgorithmController::AlgorithmController(Algorithm* algorithm) : m_algorithm(algorithm) {}

AlgorithmController::~AlgorithmController() = default;

void AlgorithmController::setMainWindow(MainWindowBase* window)
{
    m_mainWindow = window;
    // The model comes with the window, so outputs of onCompute go to the model of the last
    // non-null window.
    if (window)
        m_dataModel = &window->dataModel();
}

void AlgorithmController::init() {}

void AlgorithmController::onSelectedDataChanged(const DataList&) {}

std::unique_ptr<AlgorithmController> createDefaultAlgorithmController(Algorithm* algorithm, std::string title,
                                                                      bool expandProperties, bool liveUpdate)
{
    return std::make_unique<DefaultAlgorithmController>(algorithm, std::move(title), expandProperties, liveUpdate);
}

AlgorithmControllerFactory::AlgorithmControllerFactory(std::string name) : m_name(std::move(name)) {}

AlgorithmControllerFactory::~AlgorithmControllerFactory() = default;

std::vector<std::string> AlgorithmControllerFactory::compatibleDataControllers(const DataList&) const
{
    return {};
}

DefaultAlgorithmController::DefaultAlgorithmController(Algorithm* algorithm, std::string title, bool expandProperties,
                                                       bool liveUpdate)
    : AlgorithmController(algorithm)
    , m_title(std::move(title))
    , m_expandProperties(expandProperties)
    , m_liveUpdate(liveUpdate)
{
    // Widgets cannot exist without an application; m_widget stays null and the methods below check
    // for that.
    if (!QApplication::instance())
        return;
    m_widget.reset(new QWidget());
    auto* layout = new QVBoxLayout(m_widget.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_widget->setWindowTitle(QString::fromStdString(m_title));
}

void DefaultAlgorithmController::WidgetDeleter::operator()(QWidget* widget) const
{
    // Qt deletes children with their parent, so the layout and the properties widget go too.
    delete widget;
}

QLayout* DefaultAlgorithmController::layout() const
{
    return m_widget ? m_widget->layout() : nullptr;
}

DefaultAlgorithmController::~DefaultAlgorithmController()
{
    // Nothing reaches the controller while its panel goes.
    disconnectAll();
    // The connected lambda captures this, so it must be cut before the members are destroyed.
    setParameterChangesConnected(false);
}

void DefaultAlgorithmController::init()
{
    // A second init finds the properties widget in place and just refreshes it.
    if (m_widget && !m_propertiesWidget)
    {
        m_propertiesWidget = new PropertiesWidget(m_widget.get());
        static_cast<QBoxLayout*>(m_widget->layout())->insertWidget(0, m_propertiesWidget);
        // An algorithm that declares no parameters is shown through its configuration instead; the
        // flag selects that path in the edit handler and in updatePropertiesWidget.
        m_showsConfiguration = m_algorithm && m_algorithm->parameters().empty();
        if (!m_showsConfiguration)
            m_propertiesWidget->configure(m_algorithm);
        setParameterChangesConnected(true);
    }
    updatePropertiesWidget();
    m_initialized = true;
}

// Repeated calls with the same value change nothing: an existing connection is not doubled, and a
// missing one is not cut.
void DefaultAlgorithmController::setParameterChangesConnected(bool connected)
{
    if (!connected && m_parameterConnection)
    {
        m_parameterConnection->disconnect();
        m_parameterConnection.reset();
    }
    else if (connected && m_propertiesWidget && !m_parameterConnection)
        m_parameterConnection = m_propertiesWidget->parameterChanged.connect([this](const std::string& name) {
            // The flag is set only with an algorithm present, so m_algorithm needs no check here.
            // The edited values reach the algorithm before onParameterChanged reads its
            // configuration back.
            if (m_showsConfiguration)
            {
                Properties edited;
                m_propertiesWidget->writeValues(edited);
                m_algorithm->configure(&edited);
            }
            onParameterChanged(name);
        });
}

void DefaultAlgorithmController::onCompute()
{
    if (!m_algorithm)
        return;
    m_algorithm->compute();
    ++m_computeCount;
    OwningDataList output = m_algorithm->takeOutput();
    // Subclasses can change the outputs here, before the data model sees them.
    postprocessOutput(output);
    while (!output.empty())
    {
        // Taking from the front keeps the algorithm's order. Items are extracted even without a
        // data model, since that is what ends the loop.
        auto data = output.extractItem(0);
        if (m_dataModel)
            m_dataModel->add(std::move(data));
    }
}

void DefaultAlgorithmController::onParameterChanged(const std::string&)
{
    // Comes before computing, so the panel reflects the edit when a live run starts.
    updatePropertiesWidget();
    if (m_liveUpdate)
        onCompute();
}

void DefaultAlgorithmController::updatePropertiesWidget()
{
    // Starts from an empty set, so that entries the algorithm no longer reports do not linger.
    m_shownProperties = Properties();
    if (m_algorithm)
        m_algorithm->configuration(&m_shownProperties);
    if (m_propertiesWidget && m_showsConfiguration)
        m_propertiesWidget->configure(m_shownProperties);
    else if (m_propertiesWidget)
        m_propertiesWidget->refresh();
}

void DefaultAlgorithmController::postprocessOutput(OwningDataList&) {}

IoController::IoController(IoAlgorithm* algorithm, bool showOptions, bool closeAfterCompute)
    : AlgorithmController(algorithm)
    , m_showOptions(showOptions)
    , m_closeAfterCompute(closeAfterCompute)
{
}

IoController::~IoController() = default;

IoAlgorithm* IoController::ioAlgorithm() const
{
    // The constructor accepts nothing but an IoAlgorithm, which makes the unchecked cast valid.
    return static_cast<IoAlgorithm*>(m_algorithm);
}

} // namespace Ravelith

// The class's meta-object code, made by moc from its header.
#include <Ravelith/Host/moc_DefaultAlgorithmController.cpp>
