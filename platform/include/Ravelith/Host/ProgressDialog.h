#pragma once

#include <Ravelith/Algorithm/Progress.h>

#include <memory>

class QWidget;

namespace Ravelith {

/// The host's progress dialog: a Progress whose frameless window shows the last opened running task (its
/// description, and its current step out of its steps) with a "Cancel" button that cancels the work. The window
/// is built when a Qt application exists (headless, widget() is null) and appears once show() is called. Tasks
/// report to it from the GUI thread.
class ProgressDialog : public Progress
{
public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    ~ProgressDialog() override;

    /// The dialog's window, or null without a Qt application.
    QWidget* widget() const;
    void show();

protected:
    void taskStarted(const Task& task) override;
    void taskUpdated(const Task& task) override;
    void taskEnded(const Task& task) override;

private:
    struct Window;
    /// Shows the state of the last running task, or an empty window when none runs.
    void showLastTask();

    std::unique_ptr<Window> m_window;
};

} // namespace Ravelith
