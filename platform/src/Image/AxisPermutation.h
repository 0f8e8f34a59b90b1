#pragma once

#include <Ravelith/Image/ImageDescriptor.h>

#include <Eigen/Core>

#include <memory>
#include <optional>

namespace Ravelith {
class MemImage;
}

namespace Ravelith::detail {

/// A rearrangement of an image's axes that moves whole voxels: output axis a runs along input axis source[a],
/// backwards when reversed[a]. Rotations by multiples of 90 degrees and flips are such rearrangements.
struct AxisPermutation
{
    int source[3] = {0, 1, 2};
    bool reversed[3] = {false, false, false};

    /// From the matrix taking output image coordinates (millimetres around the centre) to input image coordinates;
    /// none unless every entry is 0 or ±1 (within 1e-9) with one nonzero entry per row and column.
    static std::optional<AxisPermutation> fromMatrix(const Eigen::Matrix3d& outputToInput);

    /// The input descriptor with dimensions and spacing taken along the output axes.
    ImageDescriptor outputDescriptor(const ImageDescriptor& input) const;
};

/// A new image whose voxels are those of the image, rearranged; values are copied bit for bit.
std::unique_ptr<MemImage> permuteAxes(const MemImage& image, const AxisPermutation& permutation);

} // namespace Ravelith::detail
