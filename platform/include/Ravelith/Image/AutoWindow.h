#pragma once

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::Utils {

/// Sets the display window of an image set from its intensities: the window and level of the interval from the
/// quantile `lower` to the quantile 1 - `upper` of the set's current image (HistogramDataComponent::
/// computeAutoWindowing with the image's mask), so that the fraction `lower` of the values lies below the window
/// and the fraction `upper` above it; 0.0 and 0.0 window the whole range. The window goes to the set's
/// DisplayOptions2d when `displayOptions2d` is set and to its DisplayOptions3d when `displayOptions3d` is set (each
/// added when missing). A set without images, or whose current image holds no finite value or no readable
/// pixels, keeps its window.
void autoWindow(SharedImageSet& images, bool displayOptions2d, bool displayOptions3d, double lower, double upper);

} // namespace Ravelith::Utils
