/*
 * Checks trilinear interpolation of a small multi-channel float volume against values worked out
 * in the tests themselves. Volume fills a heap buffer with repeatable random numbers and passes
 * its pointer, sizes and channel count to Math::Interpolation::linear; the tests compare the
 * result with voxels looked up through at and weighted by hand. Much of the code concerns corners
 * of weight 0: they may lie outside the buffer or hold infinity or NaN, so the reference sums skip
 * them and the sampler is expected to do the same.
 */
#include <Ravelith/Core/Math.h>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace Ravelith;

namespace {

/// A volume of exactly W * H * D * C floats on the heap (a read beyond it is reported by the address sanitizer).
struct Volume
{
    Eigen::Vector3i dims;
    int channels;
    std::vector<float> values;

    // The size_t factor comes first, so the whole product is computed in that type; 4 * 3 * 5 * 2
    // gives 120 floats.
    Volume(int w, int h, int d, int c) : dims(w, h, d), channels(c), values(std::size_t(w) * h * d * c)
    {
        // The fixed seed gives volumes of equal size equal values, so a failure can be repeated.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-10, 10);
        for (float& v : values)
            v = u(rng);
    }
    float at(int x, int y, int z, int c) const
    {
        // Channels vary fastest, then x, y and z. With sizes 4, 3, 5 and 2 channels, voxel (1, 2,
        // 3) in channel 1 is at ((3 * 3 + 2) * 4 + 1) * 2 + 1 = 91.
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
                // Exact equality can be asked for: one corner has weight 1, the others 0, and a
                // float converts to double without loss.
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
    // Halfway in x and whole in y and z, so only voxels 1 and 2 along x count, each with weight
    // 0.5.
    const auto mid = v.sample(Eigen::Vector3d(1.5, 1, 2));
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(mid[std::size_t(c)], (double(v.at(1, 1, 2, c)) + v.at(2, 1, 2, c)) / 2, 1e-6);

    // Random positions against the product of the three linear weights, written out.
    std::mt19937 rng(3);
    // The upper bounds are the last voxel index of each axis, which keeps the positions inside the
    // grid.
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
                        // For p[0] = 1.25, x0 is 1: the corner at dx = 0 gets 0.75 and the one at
                        // dx = 1 gets 0.25.
                        const double w = (dx ? p[0] - x0 : 1 - (p[0] - x0)) * (dy ? p[1] - y0 : 1 - (p[1] - y0)) *
                                         (dz ? p[2] - z0 : 1 - (p[2] - z0));
                        // On a last plane the upper corner has weight 0 and lies outside the
                        // volume, so at must not be called for it.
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

TEST(Interpolation, CornersOfWeightZeroAreNotReadWhateverTheyHold)
{
    // Zero times infinity or NaN is NaN, so a corner of weight 0 that is read and multiplied
    // spoils the whole sum.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The sum of weight times value over the corners of weight above 0.
    auto weighted = [](const Volume& v, const Eigen::Vector3d& p, int c) {
        const Eigen::Vector3i lo = p.array().floor().cast<int>();
        double sum = 0;
        for (int i = 0; i < 8; ++i)
        {
            // The bits of i choose the corner: i = 5 gives d = (1, 0, 1).
            const Eigen::Vector3i d(i & 1, (i >> 1) & 1, (i >> 2) & 1);
            double w = 1;
            for (int a = 0; a < 3; ++a)
                w *= d[a] ? p[a] - lo[a] : 1 - (p[a] - lo[a]);
            if (w != 0)
                sum += w * v.at(lo.x() + d.x(), lo.y() + d.y(), lo.z() + d.z(), c);
        }
        return sum;
    };
    // Positions with corners of weight 0: on voxels, faces and edges, the last voxel, and one inside a cell.
    const Eigen::Vector3d positions[] = {{2, 1, 3}, {1.5, 2, 4}, {3, 1.25, 2}, {0.5, 0, 1},
                                         {3, 2, 4}, {0, 0.5, 0}, {1, 1, 1},    {2.25, 0.5, 3.75}};
    struct Case
    {
        const char* name;
        // An empty list means that the whole volume is filled with +inf.
        std::vector<std::pair<Eigen::Vector3i, float>> set; ///< voxels given a value in both channels
    };
    // Voxel 0 has weight only at position (0, 0.5, 0); the other seven results must stay finite
    // when it alone is changed. In the fourth case voxel (2, 1, 3) is +inf and its x neighbour
    // -inf, so reading that neighbour at weight 0 would turn infinity into NaN.
    const Case cases[] = {
        {"+inf in voxel 0", {{{0, 0, 0}, inf}}},
        {"-inf in voxel 0", {{{0, 0, 0}, -inf}}},
        {"NaN in voxel 0", {{{0, 0, 0}, nan}}},
        {"corners of the positions",
         {{{2, 1, 3}, inf},
          {{3, 1, 3}, -inf},
          {{1, 2, 4}, nan},
          {{2, 2, 4}, inf},
          {{3, 1, 2}, -inf},
          {{1, 1, 1}, nan},
          {{0, 1, 0}, inf}}},
        {"everywhere +inf", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Volume v(4, 3, 5, 2);
        if (c.set.empty())
            std::fill(v.values.begin(), v.values.end(), inf);
        // The same index as in Volume::at, with the sizes 4, 3 and 2 written out.
        for (const auto& [voxel, value] : c.set)
            for (int k = 0; k < 2; ++k)
                v.values[std::size_t(((voxel.z() * 3 + voxel.y()) * 4 + voxel.x()) * 2 + k)] = value;
        for (const Eigen::Vector3d& p : positions)
            for (int k = 0; k < 2; ++k)
            {
                // The reference may itself be NaN: at (2.25, 0.5, 3.75) both +inf and -inf carry
                // weight in the fourth case. NaN equals nothing and the difference of two
                // infinities is NaN, hence the three separate comparisons.
                const double expected = weighted(v, p, k), sampled = v.sample(p)[std::size_t(k)];
                if (std::isnan(expected))
                    EXPECT_TRUE(std::isnan(sampled)) << p.transpose();
                else if (std::isinf(expected))
                    EXPECT_EQ(sampled, expected) << p.transpose();
                else
                    EXPECT_NEAR(sampled, expected, 1e-9) << p.transpose();
            }
    }
}
