/*
 * Derives a window and level from the histogram of the current image and stores the same pair in
 * the 2D display options, the 3D ones or both, as the flags ask.
 */
#include <Ravelith/Image/AutoWindow.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Image/HistogramDataComponent.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace Ravelith::Utils {

void autoWindow(SharedImageSet& images, bool displayOptions2d, bool displayOptions3d, double lower, double upper)
{
    if (images.empty() || !(displayOptions2d || displayOptions3d))
        return;
    std::pair<double, double> windowLevel;
    try
    {
        windowLevel = HistogramDataComponent(&images).computeAutoWindowing(lower, upper, images.currentIndex());
    }
    catch (const std::runtime_error&)
    {
        return; // no readable pixels
    }
    const auto [window, level] = windowLevel;
    // The checks come before the first write, so an early return leaves the display options as
    // they were.
    if (!std::isfinite(window) || !std::isfinite(level))
        return;
    if (displayOptions2d)
        images.components().getOrCreate<DisplayOptions2d>(&images).setWindowLevel(window, level);
    if (displayOptions3d)
        images.components().getOrCreate<DisplayOptions3d>(&images).setWindowLevel(window, level);
}

} // namespace Ravelith::Utils
