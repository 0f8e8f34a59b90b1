#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Host/AlgorithmController.h>
#include <Ravelith/Host/DataModel.h>
#include <Ravelith/Host/DefaultAlgorithmController.h>

#include <QApplication>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace Ravelith {

DataModel::DataModel() = default;

DataModel::~DataModel() = default;

void DataModel::add(std::unique_ptr<Data> data)
{
    if (data)
        m_data.push_back(std::move(data));
}

AlgorithmController::AlgorithmController(Algorithm* algorithm) : m_algorithm(algorithm) {}

AlgorithmController::~AlgorithmController() = default;

void AlgorithmController::init() {}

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
    if (!QApplication::instance())
        return;
    m_widget.reset(new QWidget());
    auto* layout = new QVBoxLayout(m_widget.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_widget->setWindowTitle(QString::fromStdString(m_title));
}

void DefaultAlgorithmController::WidgetDeleter::operator()(QWidget* widget) const
{
    delete widget;
}

QLayout* DefaultAlgorithmController::layout() const
{
    return m_widget ? m_widget->layout() : nullptr;
}

DefaultAlgorithmController::~DefaultAlgorithmController() = default;

void DefaultAlgorithmController::init()
{
    updatePropertiesWidget();
    m_initialized = true;
}

void DefaultAlgorithmController::onCompute()
{
    if (!m_algorithm)
        return;
    m_algorithm->compute();
    ++m_computeCount;
    OwningDataList output = m_algorithm->takeOutput();
    postprocessOutput(output);
    while (!output.empty())
    {
        auto data = output.extractItem(0);
        if (m_dataModel)
            m_dataModel->add(std::move(data));
    }
}

void DefaultAlgorithmController::onParameterChanged()
{
    updatePropertiesWidget();
    if (m_liveUpdate)
        onCompute();
}

void DefaultAlgorithmController::updatePropertiesWidget()
{
    m_shownProperties = Properties();
    if (m_algorithm)
        m_algorithm->configuration(&m_shownProperties);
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
    return static_cast<IoAlgorithm*>(m_algorithm);
}

} // namespace Ravelith
