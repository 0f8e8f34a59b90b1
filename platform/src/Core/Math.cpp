#include <Ravelith/Core/Math.h>

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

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

namespace {

Eigen::Vector3d hueToRgb(double hue)
{
    // Full saturation and value: one component at 1, one at 0, one ramping between them.
    const double h = hue * 6.0;
    const int sector = std::min(5, static_cast<int>(h));
    const double f = h - sector;
    switch (sector)
    {
        case 0: return {1.0, f, 0.0};
        case 1: return {1.0 - f, 1.0, 0.0};
        case 2: return {0.0, 1.0, f};
        case 3: return {0.0, 1.0 - f, 1.0};
        case 4: return {f, 0.0, 1.0};
        default: return {1.0, 0.0, 1.0 - f};
    }
}

} // namespace

std::vector<Eigen::Vector3d> generateUniqueColors(int count, bool spread)
{
    std::vector<Eigen::Vector3d> colors;
    if (count < 1)
        return colors;
    // Spreading walks the evenly spaced hues with a step near count / golden ratio that is coprime to count,
    // so that every hue is visited exactly once.
    int step = 1;
    if (spread && count > 2)
    {
        step = std::max(1, static_cast<int>(std::lround(count * 0.6180339887498949)));
        while (std::gcd(step, count) != 1)
            ++step;
    }
    colors.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        const long long index = (static_cast<long long>(i) * step) % count;
        colors.push_back(hueToRgb(static_cast<double>(index) / count));
    }
    return colors;
}

} // namespace Ravelith::Math
