#pragma once

#include <memory>

namespace Ravelith {

class MemImage;

/// Functions that compute images from images on the CPU.
namespace ImageProcessing {

/// An image axis.
enum Axis : int
{
    X = 0,
    Y = 1,
    Z = 2,
};

/// Mirrors the image in place along the axis: the voxel at index i along it trades places with the one at
/// n - 1 - i. Other axis values log an error and change nothing.
void computeFlipped(MemImage& image, Axis axis);

/// A new image holding the image turned by the angle (degrees, a whole multiple of 90 of either sign) about the
/// axis through its centre, then mirrored along flipAxis unless that is -1. Dimensions and spacing follow the
/// turn; voxels are moved, never interpolated. Turning by R (Pose::eulerToMat of the angle about the axis) puts
/// at image coordinate q the voxel found at R·q before, which is what baking the world-to-image matrix R into the
/// voxels gives. Null, with an error logged, for another angle or axis.
std::unique_ptr<MemImage> createRotated(const MemImage& image, Axis axis, int degrees, int flipAxis = -1);

} // namespace ImageProcessing
} // namespace Ravelith
