#include <Ravelith/Core/Math.h>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Ravelith;

namespace {

/// A volume of exactly W * H * D * C floats on the heap (a read beyond it is reported by the address sanitizer).
struct Volume
{
    Eigen::Vector3i dims;
    int channels;
    std::vector<float> values;

    Volume(int w, int h, int d, int c) : dims(w, h, d), channels(c), values(std::size_t(w) * h * d * c)
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-10, 10);
        for (float& v : values)
            v = u(rng);
    }
    float at(int x, int y, int z, int c) const
    {
        return values[std::size_t(((z * dims[1] + y) * dims[0] + x) * channels + c)];
    }
    std::vector<double> sample(const Eigen::Vector3d& p) const
    {
        std::vector<double> out(std::size_t(channels), -1);
        Math::Interpolation::linear<float, 3>(values.data(), dims, channels, p, out.data());
        return out;
    }
};

} // namespace

TEST(Interpolation, IntegerPositionsReadTheirVoxelUpToTheLastOne)
{
    const Volume v(4, 3, 5, 2);
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const auto s = v.sample(Eigen::Vector3d(x, y, z));
                EXPECT_EQ(s[0], v.at(x, y, z, 0));
                EXPECT_EQ(s[1], v.at(x, y, z, 1));
            }
    // The last voxel, and positions on the last plane of each axis: nothing beyond the volume is read.
    EXPECT_EQ(v.sample(Eigen::Vector3d(3, 2, 4))[1], v.at(3, 2, 4, 1));
    EXPECT_NEAR(v.sample(Eigen::Vector3d(3, 1.25, 4))[0], 0.75 * v.at(3, 1, 4, 0) + 0.25 * v.at(3, 2, 4, 0), 1e-5);
}

TEST(Interpolation, WeightsAreTrilinearAndTheSameForEveryChannel)
{
    const Volume v(4, 3, 5, 2);
    const auto mid = v.sample(Eigen::Vector3d(1.5, 1, 2));
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(mid[std::size_t(c)], (double(v.at(1, 1, 2, c)) + v.at(2, 1, 2, c)) / 2, 1e-6);

    // Random positions against the product of the three linear weights, written out.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ux(0, 3), uy(0, 2), uz(0, 4);
    for (int i = 0; i < 50; ++i)
    {
        const Eigen::Vector3d p(ux(rng), uy(rng), uz(rng));
        const auto s = v.sample(p);
        const int x0 = int(std::floor(p[0])), y0 = int(std::floor(p[1])), z0 = int(std::floor(p[2]));
        for (int c = 0; c < 2; ++c)
        {
            double expected = 0;
            for (int dz = 0; dz < 2; ++dz)
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                    {
                        const double w = (dx ? p[0] - x0 : 1 - (p[0] - x0)) * (dy ? p[1] - y0 : 1 - (p[1] - y0)) *
                                         (dz ? p[2] - z0 : 1 - (p[2] - z0));
                        if (w != 0)
                            expected += w * v.at(x0 + dx, y0 + dy, z0 + dz, c);
                    }
            EXPECT_NEAR(s[std::size_t(c)], expected, 1e-9) << p.transpose();
        }
    }
}

TEST(Interpolation, OneSliceAndNoChannels)
{
    // A single slice is read at z = 0 only.
    const Volume flat(3, 3, 1, 1);
    EXPECT_NEAR(flat.sample(Eigen::Vector3d(0.5, 2, 0))[0], (double(flat.at(0, 2, 0, 0)) + flat.at(1, 2, 0, 0)) / 2,
                1e-6);

    // No channels: the output is left as it is.
    double out = 42;
    Math::Interpolation::linear<float, 3>(flat.values.data(), flat.dims, 0, Eigen::Vector3d(1, 1, 0), &out);
    EXPECT_EQ(out, 42);
}
