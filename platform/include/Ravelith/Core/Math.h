#pragma once

#include <Ravelith/Core/EigenFwd.h>

namespace Ravelith::Math {

/// The axis-aligned orientation (one of the 48 signed permutation matrices: axes permuted and flipped) R for
/// which R·W⁻¹ comes closest to the reference D: the one with the largest trace((D·W)ᵀ·R). For an axis-aligned
/// W that is R = D·W. Ties go to the first in a fixed order (permutations in lexicographic order, then the sign
/// patterns from all positive on, x's sign changing fastest).
EigenFwd::Matrix3d findClosestAlignment(const EigenFwd::Matrix3d& orientation, const EigenFwd::Matrix3d& reference);

} // namespace Ravelith::Math
