#include <Ravelith/Image/Filters.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
