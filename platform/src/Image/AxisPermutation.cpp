/*
 * Turns and flips images by moving whole voxels, without resampling. fromMatrix() reduces a matrix
 * to a source axis and a direction per output axis, outputDescriptor() reorders the geometry to
 * match, and permuteAxes() turns both into a start offset and three signed strides that
 * permuteKernel() walks.
 */
#include "AxisPermutation.h"

#include <Ravelith/Image/MemImage.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Ravelith::detail {

namespace {

constexpr double kTolerance = 1e-9;

/// Copies pixels of channels elements of type Word: output pixel (x, y, z) takes input pixel
/// base + x·step[0] + y·step[1] + z·step[2].
template <typename Word>
void permuteKernel(const Word* in, Word* out, const Eigen::Vector3i& dims, int channels, std::ptrdiff_t base,
                   const std::ptrdiff_t step[3])
{
    const std::ptrdiff_t c = channels;
    const size_t work = voxelCount(dims) * static_cast<size_t>(channels);
#pragma omp parallel for collapse(2) schedule(static) if (work > 65536)
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
        {
            const std::ptrdiff_t row = base + z * step[2] + y * step[1];
            // The row start is computed from y and z rather than carried over, so threads can
            // write rows in any order without overlapping.
            Word* dst = out + ((static_cast<std::ptrdiff_t>(z) * dims.y() + y) * dims.x()) * c;
            for (int x = 0; x < dims.x(); ++x, dst += c)
            {
                const Word* src = in + (row + x * step[0]) * c;
                for (std::ptrdiff_t k = 0; k < c; ++k)
                    dst[k] = src[k];
            }
        }
}

} // namespace

std::optional<AxisPermutation> AxisPermutation::fromMatrix(const Eigen::Matrix3d& outputToInput)
{
    AxisPermutation p;
    bool columnUsed[3] = {false, false, false};
    // Row r of the matrix gives input axis r; its one nonzero column is the output axis that runs along it.
    for (int r = 0; r < 3; ++r)
    {
        int column = -1;
        for (int c = 0; c < 3; ++c)
        {
            const double v = outputToInput(r, c);
            if (std::abs(v) <= kTolerance)
                continue;
            if (std::abs(std::abs(v) - 1.0) > kTolerance || column >= 0)
                return std::nullopt;
            column = c;
        }
        // Three rows with three different columns fill every slot of source and reversed, so no
        // default value survives.
        if (column < 0 || columnUsed[column])
            return std::nullopt;
        columnUsed[column] = true;
        // Example: rows (0, 1, 0), (-1, 0, 0), (0, 0, 1) give source {1, 0, 2} and reversed {true,
        // false, false}.
        p.source[column] = r;
        p.reversed[column] = outputToInput(r, column) < 0.0;
    }
    return p;
}

ImageDescriptor AxisPermutation::outputDescriptor(const ImageDescriptor& input) const
{
    ImageDescriptor out = input;
    Eigen::Vector3i dims;
    Eigen::Vector3d spacing;
    for (int a = 0; a < 3; ++a)
    {
        dims[a] = input.dimensions()[source[a]];
        spacing[a] = input.spacing()[source[a]];
    }
    out.setDimensions(dims);
    out.setSpacing(spacing, input.isMetric());
    return out;
}

std::unique_ptr<MemImage> permuteAxes(const MemImage& image, const AxisPermutation& permutation)
{
    const ImageDescriptor& in = image.descriptor();
    std::unique_ptr<MemImage> output = MemImage::create(permutation.outputDescriptor(in));
    // Strides count pixels, not bytes or channels; the cast keeps the slice size from overflowing
    // int.
    const std::ptrdiff_t inStride[3] = {1, in.width(), static_cast<std::ptrdiff_t>(in.width()) * in.height()};
    std::ptrdiff_t base = 0;
    std::ptrdiff_t step[3];
    for (int a = 0; a < 3; ++a)
    {
        const int s = permutation.source[a];
        step[a] = permutation.reversed[a] ? -inStride[s] : inStride[s];
        // A reversed axis starts at its last input voxel and steps back. With the example matrix
        // of fromMatrix() and a 4×3×2 input the strides are 1, 4, 12, so base = 2 · 4 = 8 and step
        // = {-4, 1, 12}: output (0, 0, 0) reads pixel 8 and output (2, 0, 0) reads pixel 0.
        if (permutation.reversed[a])
            base += (in.dimensions()[s] - 1) * inStride[s];
    }
    const Eigen::Vector3i dims = output->descriptor().dimensions();
    const int channels = in.channels();
    // Unsigned words carry the bits unchanged, so signed and floating-point types need no kernels
    // of their own.
    switch (in.typeSize())
    {
        case 1:
            permuteKernel(static_cast<const uint8_t*>(image.data()), static_cast<uint8_t*>(output->data()), dims,
                          channels, base, step);
            break;
        case 2:
            permuteKernel(static_cast<const uint16_t*>(image.data()), static_cast<uint16_t*>(output->data()), dims,
                          channels, base, step);
            break;
        case 4:
            permuteKernel(static_cast<const uint32_t*>(image.data()), static_cast<uint32_t*>(output->data()), dims,
                          channels, base, step);
            break;
        default:
            permuteKernel(static_cast<const uint64_t*>(image.data()), static_cast<uint64_t*>(output->data()), dims,
                          channels, base, step);
            break;
    }
    return output;
}

} // namespace Ravelith::detail
