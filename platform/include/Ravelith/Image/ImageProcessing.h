#pragma once

#include <Ravelith/Image/PaddingMode.h>

#include <Eigen/Core>

#include <memory>

namespace Ravelith {

class MemImage;

/// Whole-image operations on memory images.
namespace ImageProcessing {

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
bool computePadded(const MemImage& src, MemImage& dst, PaddingMode mode, const Eigen::Vector3i& before,
                   const Eigen::Vector3i& after, bool zeroBorder);

/// A new image holding the box of the given size at the offset (voxels counted from the first voxel) with
/// src's pixel type, channels, spacing, shift and scale; null when the size is not positive or the box does
/// not lie inside src.
std::unique_ptr<MemImage> createCropped(const MemImage& src, const Eigen::Vector3i& size,
                                        const Eigen::Vector3i& offset);

} // namespace ImageProcessing
} // namespace Ravelith
