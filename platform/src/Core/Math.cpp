#include <Ravelith/Core/Math.h>

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <limits>

namespace Ravelith::Math {

Eigen::Matrix3d findClosestAlignment(const Eigen::Matrix3d& orientation, const Eigen::Matrix3d& reference)
{
    const Eigen::Matrix3d target = reference * orientation;
    std::array<int, 3> perm{0, 1, 2};
    Eigen::Matrix3d best = Eigen::Matrix3d::Identity();
    double bestScore = -std::numeric_limits<double>::infinity();
    do
    {
        for (int signs = 0; signs < 8; ++signs)
        {
            // Row r of R has its entry in column perm[r]; trace(targetᵀ·R) sums the matching entries of target.
            double score = 0.0;
            for (int r = 0; r < 3; ++r)
                score += ((signs >> r) & 1 ? -1.0 : 1.0) * target(r, perm[r]);
            if (score > bestScore)
            {
                bestScore = score;
                best.setZero();
                for (int r = 0; r < 3; ++r)
                    best(r, perm[r]) = (signs >> r) & 1 ? -1.0 : 1.0;
            }
        }
    } while (std::next_permutation(perm.begin(), perm.end()));
    return best;
}

} // namespace Ravelith::Math
