#pragma once

#include <Ravelith/Core/EigenFwd.h>
#include <Ravelith/Image/PaddingMode.h>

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

/// The voxel of an axis of `length` voxels that padding position j (any integer; inside the axis for 0 <= j <
/// length) takes its value from: j itself inside; outside, Mirror reflects j about the edge voxels without
/// repeating them (period 2 (length - 1); every position of a one-voxel axis takes voxel 0), Clamp takes the
/// nearest voxel, and Zero takes none (-1).
int paddedSourceIndex(int j, int length, PaddingMode mode);

/// Pads src into dst by the voxels before and after each axis; a negative amount removes that many voxels at
/// that end. dst must have src's pixel type and channels and the dimensions src + before + after, and every
/// axis must keep at least one voxel of src; false (nothing written) otherwise.
///
/// Voxel i of dst along an axis corresponds to voxel j = i - before of src. Voxels with j inside src are
/// copied; the others take, axis by axis, the voxel paddedSourceIndex gives on the whole src axis (so voxels
/// that a negative amount removes still serve as mirror sources for the other end). Zero keeps what dst holds
/// there, or sets the elements to 0 when zeroBorder is set. Stored elements are copied
/// unchanged (no intensity mapping).
bool computePadded(const MemImage& src, MemImage& dst, PaddingMode mode, const EigenFwd::Vector3i& before,
                   const EigenFwd::Vector3i& after, bool zeroBorder);

/// Copies the stored elements (every channel) of the box of `extent` voxels at sourceOffset in source to the box at
/// destinationOffset in destination. Both images must have the same pixel type and channel count, no extent may
/// be negative and the box must lie inside both images; false (nothing written) otherwise. Slices are copied in
/// parallel; the two boxes may overlap when source and destination are the same image.
bool copyPixelData(const MemImage& source, const EigenFwd::Vector3i& sourceOffset, MemImage& destination,
                   const EigenFwd::Vector3i& destinationOffset, const EigenFwd::Vector3i& extent);

/// A new image holding the box of the given size at the offset (voxels counted from the first voxel) with
/// src's pixel type, channels, spacing, shift and scale; null when the size is not positive or the box does
/// not lie inside src.
std::unique_ptr<MemImage> createCropped(const MemImage& src, const EigenFwd::Vector3i& size,
                                        const EigenFwd::Vector3i& offset);

} // namespace ImageProcessing
} // namespace Ravelith
