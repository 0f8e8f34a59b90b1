#pragma once

#include <Ravelith/Core/EigenFwd.h>
#include <Ravelith/Image/InterpolationMode.h>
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
    /// The stored values, each narrowed to float once, under the input's shift and scale: the real values are
    /// kept (up to that narrowing).
    KeepValues = 0,
    /// The real values mapped linearly onto [0, 1]: the smallest real value of the image (over every channel)
    /// becomes 0 and the largest 1, computed in double and narrowed once; stored under shift 0 and scale 1. NaN
    /// elements take no part in the range and stay NaN; an image of one value becomes 0 everywhere.
    UnitRange = 2,
    /// The real values (stored / scale − shift), stored under shift 0 and scale 1.
    RealValues = 3,
};

/// A float copy of the image with its sizes, channels and spacing (metric flag included), its elements as the
/// normalization says. Throws std::invalid_argument for another normalization (1 among them).
std::unique_ptr<TypedImage<float>> createFloat(const MemImage& image, Normalization normalization);

/// A new image of exactly the given dimensions over the same extent as the image (the spacing becomes extent
/// divided by dimensions), resampled by ImageResamplingAlgorithm::resampleImage with the interpolation, the
/// reduction mode (ImageResamplingAlgorithm::ReductionMode: 0 reads at the new pixel's centre, 1 averages
/// samples spread over it when it covers several pixels) and extendEdges (reads beyond the image take the edge
/// value instead of 0; on this grid only averaging can reach there). Pixel type, channels, shift and scale are
/// the image's; dimensions equal to the image's give a copy. Null, with an error logged, for a dimension below 1
/// or a reduction mode other than 0 and 1.
std::unique_ptr<MemImage> createResampledToDimensions(const MemImage& image, const EigenFwd::Vector3i& dimensions,
                                                      bool extendEdges, int reductionMode,
                                                      InterpolationMode interpolation);

/// Inverts the intensities in place: every element v becomes min + max − v, min and max being the smallest and
/// largest element of its channel (perChannel) or of the whole image. The range maps onto itself, so every
/// pixel type holds the result exactly (floats up to one rounding); NaN stays NaN and takes no part in the range.
void computeInverted(MemImage& image, bool perChannel);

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

/// A new image of the dimensions image + before + after, filled by computePadded with the mode and zeroBorder
/// (Clamp repeats the edge voxels). Null when computePadded refuses (an axis would keep no voxel).
std::unique_ptr<MemImage> createPadded(const MemImage& image, PaddingMode mode, const EigenFwd::Vector3i& before,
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
