#pragma once

namespace Ravelith::Filters {

/// Gaussian smoothing of float images whose channels are interleaved, x fastest (element
/// ((z * height + y) * width + x) * channels + c).
///
/// The kernel of k voxels along an axis reaches k / 2 voxels (integer division) to either side of the centre and
/// its standard deviation is (k / 2) / sigmas: the kernel's half size spans `sigmas` standard deviations. The
/// weights are normalised to a sum of 1, and voxels beyond the border read the nearest edge voxel, so a constant
/// image stays constant. A kernel size below 2 (or an axis of one voxel) leaves that axis unfiltered; sigmas of 0
/// or below give a box kernel. The filter is separable and runs one pass per axis on OpenMP threads.
///
/// src and dst hold width * height * slices * channels floats each; they may be the same buffer.

/// Smooths along x and y.
void gaussFilter2d(const float* src, float* dst, int width, int height, int channels, int kernelSize, double sigmas);
/// Smooths along x, y and z.
void gaussFilter3d(const float* src, float* dst, int width, int height, int slices, int channels, int kernelSize,
                   double sigmas);
/// Smooths with its own kernel size along each axis.
void gaussFilter(const float* src, float* dst, int width, int height, int slices, int channels, int kernelX,
                 int kernelY, int kernelZ, double sigmas);

} // namespace Ravelith::Filters
