#pragma once

namespace Ravelith {

/// How an image is read between its pixel centres.
enum class InterpolationMode : int
{
    Nearest = 0, ///< the value of the nearest pixel (label maps)
    Linear = 1,  ///< linear interpolation between the neighbouring pixels along each axis
};

} // namespace Ravelith
