#include <Ravelith/Core/Math.h>

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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

namespace Interpolation {

template <typename T, int Dims>
void linear(const T* values, const Eigen::Vector3i& dims, int channels, const Eigen::Vector3d& position, double* out)
{
    static_assert(Dims == 3, "trilinear interpolation only");
    if (channels <= 0)
        return;
    const Eigen::Vector3d base = position.array().floor();
    const Eigen::Vector3d f = position - base;
    const std::int64_t W = dims[0], WH = std::int64_t(dims[0]) * dims[1];
    const std::int64_t v = std::int64_t(base[0]) + std::int64_t(base[1]) * W + std::int64_t(base[2]) * WH;
    // The corners in the order they are added, in pairs: (x, y, z + 1) and (x, y, z), then (x, y + 1, z + 1) and
    // (x, y + 1, z), then (x + 1, y, z) and (x + 1, y, z + 1), then (x + 1, y + 1, z) and (x + 1, y + 1, z + 1).
    const std::int64_t index[8] = {v + WH, v, v + W + WH, v + W, v + 1, v + 1 + WH, v + W + 1, v + W + WH + 1};
    const double weight[8] = {
        f[2] * (1 - f[1]) * (1 - f[0]), (1 - f[2]) * (1 - f[1]) * (1 - f[0]),
        f[2] * f[1] * (1 - f[0]),       (1 - f[2]) * f[1] * (1 - f[0]),
        (1 - f[2]) * (1 - f[1]) * f[0], f[2] * (1 - f[1]) * f[0],
        (1 - f[2]) * f[1] * f[0],       f[2] * f[1] * f[0],
    };
    // A corner of weight 0 adds 0 and is not read: its voxel may lie beyond the volume, and an infinite or undefined
    // value there would make the sum NaN. The sum is the same, bit for bit, as one that adds 0 times a finite value.
    std::int64_t at[8];
    for (int k = 0; k < 8; ++k)
        at[k] = index[k] * channels;
    const auto term = [&](int k, int c) { return weight[k] == 0 ? 0.0 : weight[k] * double(values[at[k] + c]); };
    for (int c = 0; c < channels; ++c)
    {
        double sum = 0;
        for (int k = 0; k < 8; k += 2)
            sum += term(k, c) + term(k + 1, c);
        out[c] = sum;
    }
}

template void linear<float, 3>(const float*, const Eigen::Vector3i&, int, const Eigen::Vector3d&, double*);

} // namespace Interpolation

} // namespace Ravelith::Math
