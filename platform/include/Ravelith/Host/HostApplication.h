#pragma once

#include <QApplication>

namespace Ravelith {

/// The host application's Qt application, made first thing in the host's main (and by the tests that show
/// panels): it gives every widget the host's theme, which the pages and panels of plug-ins are made for.
class HostApplication : public QApplication
{
public:
    /// argc and argv must outlive the application, as for QApplication.
    HostApplication(int& argc, char** argv);
    ~HostApplication() override;

    /// The host's theme: Qt's Fusion style with a dark palette, and an application style sheet under which a check
    /// box's indicator is drawn apart in each state: unticked (a light outline), ticked (filled, with a tick),
    /// partly ticked (filled, with a bar) and disabled (grey, still with its tick or bar). A widget's own style
    /// sheet keeps these looks wherever it says nothing of them.
    static void applyTheme(QApplication& application);
};

} // namespace Ravelith
