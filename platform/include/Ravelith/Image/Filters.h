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

/// Mean filters of one-channel float images (x fastest): every voxel becomes the mean of the window of
/// windowSize voxels along each axis centred on it, voxels beyond the border reading the nearest edge voxel (so
/// a constant image stays constant). The window size must be odd and positive (1 copies the image); another
/// size throws std::invalid_argument. Separable, one pass per axis on OpenMP threads; src and dst hold
/// width * height (* slices) floats each and may be the same buffer. An axis of one voxel is left alone.

/// Averages over windowSize x windowSize voxels of a plane.
void boxFilter2d(const float* src, float* dst, int width, int height, int windowSize);
/// Averages over windowSize x windowSize x windowSize voxels.
void boxFilter3d(const float* src, float* dst, int width, int height, int slices, int windowSize);

/// Discrete Laplacians of one-channel float images (x fastest): the sum over the axes of the second difference
/// f(i - 1) - 2 f(i) + f(i + 1), voxels beyond the border reading the nearest edge voxel (so a constant image
/// gives 0, and an axis of one voxel contributes nothing). The kernel size is the extent of the stencil along
/// each axis; only 3 (the 5-point stencil in a plane, the 7-point one in a volume) is offered, and another size
/// throws std::invalid_argument. src and dst hold width * height (* slices) floats each and may be the same
/// buffer. Rows are computed on OpenMP threads.

/// The Laplacian of a plane, along x and y.
void laplacianFilter2d(const float* src, float* dst, int width, int height, int kernelSize);
/// The Laplacian of a volume, along x, y and z.
void laplacianFilter3d(const float* src, float* dst, int width, int height, int slices, int kernelSize);

} // namespace Ravelith::Filters
