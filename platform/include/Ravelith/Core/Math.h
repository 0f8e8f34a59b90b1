#pragma once

#include <Ravelith/Core/EigenFwd.h>

#include <vector>

namespace Ravelith::Math {

/// The axis-aligned orientation (one of the 48 signed permutation matrices: axes permuted and flipped) R for
/// which R·W⁻¹ comes closest to the reference D: the one with the largest trace((D·W)ᵀ·R). For an axis-aligned
/// W that is R = D·W. Ties go to the first in a fixed order (permutations in lexicographic order, then the sign
/// patterns from all positive on, x's sign changing fastest).
EigenFwd::Matrix3d findClosestAlignment(const EigenFwd::Matrix3d& orientation, const EigenFwd::Matrix3d& reference);

/// count distinct, fully saturated RGB colours (components in [0, 1]) with evenly spaced hues, the first one red.
/// With spread set, the hues are taken in an order that puts consecutive colours far apart on the colour wheel;
/// otherwise they go round the wheel in order. The same arguments always give the same colours; a count below 1
/// gives none.
std::vector<EigenFwd::Vector3d> generateUniqueColors(int count, bool spread);

namespace Interpolation {

/// Trilinear interpolation (Dims = 3) of a volume of `channels` interleaved channels (x fastest, then y, then z;
/// extent dims) at a continuous pixel position, voxel centres at integers: out[c] receives channel c. Each
/// coordinate must lie within 0 and its extent minus 1; a corner whose weight is 0 is not read, so a position
/// on the last voxel of an axis reads nothing beyond it. With 0 channels nothing is written. No checks.
template <typename T, int Dims>
void linear(const T* values, const EigenFwd::Vector3i& dims, int channels, const EigenFwd::Vector3d& position,
            double* out);

extern template void linear<float, 3>(const float*, const EigenFwd::Vector3i&, int, const EigenFwd::Vector3d&, double*);

} // namespace Interpolation

} // namespace Ravelith::Math
