#pragma once

#include <Ravelith/GL/Sampler.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace Ravelith::detail {

/// Continuous indices this close to a whole index are taken as that index, so that grids that coincide read the
/// voxels exactly despite rounding in the matrix products.
constexpr double kSnap = 1e-6;

/// How an image is read between and beyond its voxels.
struct Sampling
{
    bool nearest = false;
    GL::Sampler::Wrap wrap = GL::Sampler::ClampToBorder;
    Eigen::Vector4d border = Eigen::Vector4d::Zero(); ///< in stored values, one per channel up to four
};

/// Index i along an axis of n voxels under the wrap mode; -1 for the border.
inline int wrapIndex(int i, int n, GL::Sampler::Wrap wrap)
{
    if (i >= 0 && i < n)
        return i;
    if (wrap == GL::Sampler::ClampToEdge)
        return std::clamp(i, 0, n - 1);
    if (wrap == GL::Sampler::MirroredRepeat)
    {
        const long long period = 2LL * n;
        long long m = i % period;
        if (m < 0)
            m += period;
        return static_cast<int>(m < n ? m : period - 1 - m);
    }
    return -1;
}

/// Up to two voxels along one axis with their weights.
struct Taps
{
    int index[2] = {0, 0};
    double weight[2] = {1.0, 0.0};
    int count = 1;
};

inline Taps axisTaps(double c, int n, const Sampling& s)
{
    Taps t;
    const double whole = std::round(c);
    if (std::abs(c - whole) < kSnap)
        c = whole;
    if (!std::isfinite(c) || std::abs(c) > 1e9)
    {
        t.index[0] = wrapIndex(-1, 1, GL::Sampler::ClampToBorder);
        return t;
    }
    if (s.nearest)
    {
        t.index[0] = wrapIndex(static_cast<int>(std::floor(c + 0.5)), n, s.wrap);
        return t;
    }
    const int i0 = static_cast<int>(std::floor(c));
    const double f = c - i0;
    t.index[0] = wrapIndex(i0, n, s.wrap);
    if (f > 0.0)
    {
        t.index[1] = wrapIndex(i0 + 1, n, s.wrap);
        t.weight[0] = 1.0 - f;
        t.weight[1] = f;
        t.count = 2;
    }
    return t;
}

/// The stored values of every channel of the image at continuous pixel coordinate c, accumulated into acc
/// (which the caller zeroes).
template <typename T>
void sampleVoxel(const TypedImage<T>& in, const Eigen::Vector3i& dims, const Eigen::Vector3d& c, const Sampling& s,
                 double* acc)
{
    const int channels = in.channels();
    const T* src = in.pointer();
    const Taps t[3] = {axisTaps(c.x(), dims.x(), s), axisTaps(c.y(), dims.y(), s), axisTaps(c.z(), dims.z(), s)};
    for (int k = 0; k < t[2].count; ++k)
        for (int j = 0; j < t[1].count; ++j)
            for (int i = 0; i < t[0].count; ++i)
            {
                const double w = t[2].weight[k] * t[1].weight[j] * t[0].weight[i];
                const int xi = t[0].index[i], yi = t[1].index[j], zi = t[2].index[k];
                if (xi < 0 || yi < 0 || zi < 0)
                {
                    for (int ch = 0; ch < channels && ch < 4; ++ch)
                        acc[ch] += w * s.border[ch];
                    continue;
                }
                const T* p = src + in.linearIndex(xi, yi, zi);
                for (int ch = 0; ch < channels; ++ch)
                    acc[ch] += w * static_cast<double>(p[ch]);
            }
}

} // namespace Ravelith::detail
