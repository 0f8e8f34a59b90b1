#include <Ravelith/Image/Filters.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

using namespace Ravelith;

namespace {

/// Values that differ everywhere, so that every tap of a kernel shows.
std::vector<float> pattern(int n)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(std::sin(0.7 * i) * 10 + (i % 7));
    return v;
}

/// The 1-D weights the filter promises: radius k / 2, standard deviation (k / 2) / sigmas, normalised.
std::vector<double> weights(int k, double sigmas)
{
    const int r = k / 2;
    std::vector<double> w;
    double sum = 0;
    for (int t = -r; t <= r; ++t)
    {
        const double v = sigmas > 0 ? std::exp(-0.5 * std::pow(t * sigmas / r, 2)) : 1.0;
        w.push_back(v);
        sum += v;
    }
    for (double& v : w)
        v /= sum;
    return w;
}

/// A direct, non-separable convolution with clamped borders of a (W, H, S, C) volume.
std::vector<double> reference(const std::vector<float>& in, int W, int H, int S, int C, int kx, int ky, int kz,
                              double sigmas)
{
    auto wx = kx >= 2 && W > 1 ? weights(kx, sigmas) : std::vector<double>{1.0};
    auto wy = ky >= 2 && H > 1 ? weights(ky, sigmas) : std::vector<double>{1.0};
    auto wz = kz >= 2 && S > 1 ? weights(kz, sigmas) : std::vector<double>{1.0};
    const int rx = int(wx.size() / 2), ry = int(wy.size() / 2), rz = int(wz.size() / 2);
    std::vector<double> out(in.size());
    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < C; ++c)
                {
                    double acc = 0;
                    for (int dz = -rz; dz <= rz; ++dz)
                        for (int dy = -ry; dy <= ry; ++dy)
                            for (int dx = -rx; dx <= rx; ++dx)
                            {
                                const int xx = std::clamp(x + dx, 0, W - 1), yy = std::clamp(y + dy, 0, H - 1),
                                          zz = std::clamp(z + dz, 0, S - 1);
                                acc += wx[size_t(dx + rx)] * wy[size_t(dy + ry)] * wz[size_t(dz + rz)] *
                                       in[size_t(((zz * H + yy) * W + xx) * C + c)];
                            }
                    out[size_t(((z * H + y) * W + x) * C + c)] = acc;
                }
    return out;
}

void expectNear(const std::vector<float>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 1e-4) << "element " << i;
}

} // namespace

TEST(Filters, GaussMatchesDirectConvolution)
{
    struct Case
    {
        int W, H, S, C, kx, ky, kz;
        double sigmas;
    };
    const Case cases[] = {
        {7, 6, 5, 2, 3, 3, 3, 3.0},  // every axis, two channels
        {9, 5, 4, 1, 5, 3, 4, 3.0},  // anisotropic; an even size reaches k / 2 to each side
        {6, 6, 1, 3, 5, 5, 5, 2.0},  // one slice: z is left alone
        {8, 1, 1, 1, 3, 3, 3, 3.0},  // one row
        {5, 4, 3, 1, 9, 9, 9, 3.0},  // kernels wider than the image read clamped edges
        {5, 4, 3, 1, 3, 3, 3, 0.0},  // box kernel
        {5, 4, 3, 1, 1, 0, -2, 3.0}, // sizes below 2 leave the axes unfiltered
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << "x" << c.S << " k " << c.kx << c.ky << c.kz);
        const auto in = pattern(c.W * c.H * c.S * c.C);
        std::vector<float> out(in.size(), -1.f);
        Filters::gaussFilter(in.data(), out.data(), c.W, c.H, c.S, c.C, c.kx, c.ky, c.kz, c.sigmas);
        expectNear(out, reference(in, c.W, c.H, c.S, c.C, c.kx, c.ky, c.kz, c.sigmas));

        // In place gives the same.
        std::vector<float> inPlace = in;
        Filters::gaussFilter(inPlace.data(), inPlace.data(), c.W, c.H, c.S, c.C, c.kx, c.ky, c.kz, c.sigmas);
        EXPECT_EQ(inPlace, out);
    }
}

TEST(Filters, TwoAndThreeDimensionalForms)
{
    const int W = 6, H = 5, S = 4, C = 2;
    const auto in = pattern(W * H * S * C);
    std::vector<float> out3(in.size()), outAll(in.size());
    Filters::gaussFilter3d(in.data(), out3.data(), W, H, S, C, 5, 3.0);
    Filters::gaussFilter(in.data(), outAll.data(), W, H, S, C, 5, 5, 5, 3.0);
    EXPECT_EQ(out3, outAll);

    // The 2-D form smooths one plane of W x H.
    const auto plane = pattern(W * H * C);
    std::vector<float> out2(plane.size());
    Filters::gaussFilter2d(plane.data(), out2.data(), W, H, C, 3, 3.0);
    expectNear(out2, reference(plane, W, H, 1, C, 3, 3, 1, 3.0));

    // A constant image stays constant, also on a volume large enough for several blocks per row pass.
    std::vector<float> constant(size_t(70) * 60 * 3, 2.5f), smoothed(constant.size());
    Filters::gaussFilter3d(constant.data(), smoothed.data(), 70, 60, 3, 1, 7, 3.0);
    for (float v : smoothed)
        ASSERT_NEAR(v, 2.5f, 1e-5);
}

namespace {

/// A direct box mean over w taps per axis (clamped edges) of a one-channel (W, H, S) volume; axes of one voxel
/// are left alone by the clamping itself.
std::vector<double> boxReference(const std::vector<float>& in, int W, int H, int S, int w)
{
    const int r = w / 2;
    const int rz = S > 1 ? r : 0;
    std::vector<double> out(in.size());
    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                double acc = 0;
                int taps = 0;
                for (int dz = -rz; dz <= rz; ++dz)
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx, ++taps)
                            acc += in[size_t((std::clamp(z + dz, 0, S - 1) * H + std::clamp(y + dy, 0, H - 1)) * W +
                                             std::clamp(x + dx, 0, W - 1))];
                out[size_t((z * H + y) * W + x)] = acc / taps;
            }
    return out;
}

/// A direct Laplacian: the sum of the neighbours along every axis (clamped) minus 2 per axis times the voxel.
std::vector<double> laplacianReference(const std::vector<float>& in, int W, int H, int S)
{
    auto at = [&](int x, int y, int z) {
        return double(in[size_t((std::clamp(z, 0, S - 1) * H + std::clamp(y, 0, H - 1)) * W + std::clamp(x, 0, W - 1))]);
    };
    std::vector<double> out(in.size());
    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                out[size_t((z * H + y) * W + x)] = at(x - 1, y, z) + at(x + 1, y, z) + at(x, y - 1, z) +
                                                   at(x, y + 1, z) + at(x, y, z - 1) + at(x, y, z + 1) -
                                                   6 * at(x, y, z);
    return out;
}

} // namespace

TEST(Filters, BoxAndLaplacianMatchDirectConvolution)
{
    struct Case
    {
        int W, H, S, window;
    };
    const Case cases[] = {
        {7, 6, 5, 5}, // the window of the generators
        {9, 5, 4, 3}, //
        {4, 3, 3, 7}, // a window wider than the image reads clamped edges
        {6, 5, 1, 5}, // one slice
        {8, 1, 1, 5}, // one row
        {5, 4, 3, 1}, // a window of one copies
        {300, 7, 3, 5}, // rows longer than one block of the line passes
        {9, 37, 70, 5}, // pieces of the box filter meet inside the volume, along y and along z
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << "x" << c.S << " window " << c.window);
        const auto in = pattern(c.W * c.H * c.S);
        std::vector<float> box(in.size(), -1.f), laplacian(in.size(), -1.f);
        if (c.S == 1)
        {
            Filters::boxFilter2d(in.data(), box.data(), c.W, c.H, c.window);
            Filters::laplacianFilter2d(in.data(), laplacian.data(), c.W, c.H, 3);
        }
        else
        {
            Filters::boxFilter3d(in.data(), box.data(), c.W, c.H, c.S, c.window);
            Filters::laplacianFilter3d(in.data(), laplacian.data(), c.W, c.H, c.S, 3);
        }
        expectNear(box, boxReference(in, c.W, c.H, c.S, c.window));
        expectNear(laplacian, laplacianReference(in, c.W, c.H, c.S));

        // In place gives the same.
        std::vector<float> boxInPlace = in, laplacianInPlace = in;
        Filters::boxFilter3d(boxInPlace.data(), boxInPlace.data(), c.W, c.H, c.S, c.window);
        Filters::laplacianFilter3d(laplacianInPlace.data(), laplacianInPlace.data(), c.W, c.H, c.S, 3);
        EXPECT_EQ(boxInPlace, box);
        EXPECT_EQ(laplacianInPlace, laplacian);
    }
}

TEST(Filters, BoxAndLaplacianRefuseSizesTheyDoNotOffer)
{
    std::vector<float> in(27, 1.f), out(27);
    for (int window : {0, -3, 2, 4})
        EXPECT_THROW(Filters::boxFilter3d(in.data(), out.data(), 3, 3, 3, window), std::invalid_argument) << window;
    for (int kernel : {1, 5, 0})
    {
        EXPECT_THROW(Filters::laplacianFilter3d(in.data(), out.data(), 3, 3, 3, kernel), std::invalid_argument);
        EXPECT_THROW(Filters::laplacianFilter2d(in.data(), out.data(), 9, 3, kernel), std::invalid_argument);
    }
}
