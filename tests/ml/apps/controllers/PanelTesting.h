#pragma once

// What the panel tests of this folder share: the host's Qt application they run in and a look at a screenshot.
#include <Ravelith/Host/HostApplication.h>

#include <QApplication>
#include <QImage>

namespace PanelTesting {

/// The host's Qt application of the panel tests (offscreen in the tests), with its theme, made by the first caller;
/// it lives until the process ends.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "test_ml_apps_controllers";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new Ravelith::HostApplication(argc, argv); // the application keeps a pointer to itself
}

/// Whether the picture holds more than one colour (looking at every third pixel of every third row).
inline bool isVaried(const QImage& image)
{
    if (image.isNull())
        return false;
    const QRgb corner = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != corner)
                return true;
    return false;
}

} // namespace PanelTesting
