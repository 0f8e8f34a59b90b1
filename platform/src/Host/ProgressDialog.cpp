#include <Ravelith/Host/ProgressDialog.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

namespace Ravelith {

struct ProgressDialog::Window
{
    std::unique_ptr<QWidget> widget;
    QLabel* description = nullptr;
    QProgressBar* bar = nullptr;
};

ProgressDialog::ProgressDialog(QWidget* parent) : m_window(std::make_unique<Window>())
{
    if (!QApplication::instance())
        return;
    m_window->widget = std::make_unique<QWidget>(parent, Qt::Dialog | Qt::FramelessWindowHint);
    QWidget* widget = m_window->widget.get();
    auto* layout = new QVBoxLayout(widget);
    m_window->description = new QLabel(widget);
    // The description names the files of the work: it is shown as it is written, never taken for markup.
    m_window->description->setTextFormat(Qt::PlainText);
    m_window->bar = new QProgressBar(widget);
    auto* buttons = new QHBoxLayout();
    auto* cancelButton = new QPushButton(QWidget::tr("Cancel"), widget);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    layout->addWidget(m_window->description);
    layout->addWidget(m_window->bar);
    layout->addLayout(buttons);
    QObject::connect(cancelButton, &QPushButton::clicked, widget, [this] { cancel(); });
    showLastTask();
}

ProgressDialog::~ProgressDialog() = default;

QWidget* ProgressDialog::widget() const
{
    return m_window->widget.get();
}

void ProgressDialog::show()
{
    if (m_window->widget)
        m_window->widget->show();
}

void ProgressDialog::taskStarted(const Task&)
{
    showLastTask();
}

void ProgressDialog::taskUpdated(const Task&)
{
    showLastTask();
}

void ProgressDialog::taskEnded(const Task&)
{
    showLastTask();
}

void ProgressDialog::showLastTask()
{
    if (!m_window->widget)
        return;
    const std::vector<TaskState> states = tasks();
    const TaskState state = states.empty() ? TaskState{} : states.back();
    m_window->description->setText(QString::fromStdString(state.description));
    // Without a known number of steps the bar shows that work is going on.
    m_window->bar->setRange(0, std::max(state.numSteps, 0));
    m_window->bar->setValue(state.numSteps > 0 ? state.currentStep : 0);
}

} // namespace Ravelith
