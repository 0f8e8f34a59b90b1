#pragma once

// The host's Qt application for the tests that show widgets.
#include <Ravelith/Host/HostApplication.h>

#include <QApplication>

#include <string>

namespace HostApplicationTesting {

/// Makes sure the host's Qt application exists (offscreen in the tests), with its theme, named after the test
/// program by its first caller; it lives until the process ends.
inline void ensureApplication(const char* programName)
{
    if (QApplication::instance())
        return;
    static std::string name = programName;
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    new Ravelith::HostApplication(argc, argv); // the application keeps a pointer to itself
}

} // namespace HostApplicationTesting
