#pragma once

#include <memory>

namespace Ravelith {

class MemImage;
template <typename T>
class TypedImage;

/// Functions that compute images from images on the CPU: geometry and whole-image conversions.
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

/// How createFloat represents the intensities of its result.
enum Normalization : int
{
    /// The real values (stored / scale − shift), stored under shift 0 and scale 1.
    RealValues = 3,
};

/// A float copy of the image with its sizes, channels and spacing (metric flag included). With RealValues every
/// element holds the real value of the input's element, narrowed to float once. Throws std::invalid_argument
/// for another normalization.
std::unique_ptr<TypedImage<float>> createFloat(const MemImage& image, Normalization normalization);

} // namespace ImageProcessing
} // namespace Ravelith
