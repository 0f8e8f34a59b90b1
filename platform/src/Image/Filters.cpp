#include <Ravelith/Image/Filters.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Ravelith::Filters {

namespace {

/// The normalised weights of a kernel of k voxels (2 * (k / 2) + 1 taps).
std::vector<float> gaussWeights(int k, double sigmas)
{
    const int radius = k / 2;
    std::vector<double> w(static_cast<size_t>(2 * radius + 1), 1.0);
    if (sigmas > 0)
    {
        const double sigma = radius / sigmas;
        for (int t = -radius; t <= radius; ++t)
            w[static_cast<size_t>(t + radius)] = std::exp(-0.5 * (t / sigma) * (t / sigma));
    }
    double sum = 0;
    for (double v : w)
        sum += v;
    std::vector<float> weights;
    weights.reserve(w.size());
    for (double v : w)
        weights.push_back(static_cast<float>(v / sum));
    return weights;
}

/// One pass over the axis of length n of a buffer seen as [outer][n][inner]:
/// out[o][a][i] = sum over t of w[t] * in[o][clamp(a + t - radius)][i]. in and out must not overlap.
void convolveAxis(const float* in, float* out, std::int64_t outer, int n, std::int64_t inner,
                  const std::vector<float>& weights)
{
    const int radius = static_cast<int>(weights.size() / 2);
    const float* w = weights.data();
    // Long rows are cut into blocks so that every pass has enough independent pieces for the threads.
    constexpr std::int64_t kBlock = 4096;
    const std::int64_t blocks = (inner + kBlock - 1) / kBlock;
    const std::int64_t pieces = outer * n * blocks;
#pragma omp parallel for schedule(static)
    for (std::int64_t p = 0; p < pieces; ++p)
    {
        const std::int64_t block = p % blocks;
        const std::int64_t line = p / blocks;
        const int a = static_cast<int>(line % n);
        const std::int64_t o = line / n;
        const std::int64_t i0 = block * kBlock;
        const std::int64_t i1 = std::min(inner, i0 + kBlock);
        float* dst = out + (o * n + a) * inner;
        for (std::int64_t i = i0; i < i1; ++i)
            dst[i] = 0.f;
        for (int t = -radius; t <= radius; ++t)
        {
            const int source = std::clamp(a + t, 0, n - 1);
            const float* src = in + (o * n + source) * inner;
            const float weight = w[t + radius];
            for (std::int64_t i = i0; i < i1; ++i)
                dst[i] += weight * src[i];
        }
    }
}

} // namespace

void gaussFilter(const float* src, float* dst, int width, int height, int slices, int channels, int kernelX,
                 int kernelY, int kernelZ, double sigmas)
{
    if (width <= 0 || height <= 0 || slices <= 0 || channels <= 0)
        return;
    const std::int64_t c = channels;
    const std::int64_t row = c * width;
    const std::int64_t plane = row * height;
    const std::int64_t total = plane * slices;

    struct Pass
    {
        std::int64_t outer;
        int n;
        std::int64_t inner;
        int k;
    };
    std::vector<Pass> passes;
    if (kernelX >= 2 && width > 1)
        passes.push_back({std::int64_t(height) * slices, width, c, kernelX});
    if (kernelY >= 2 && height > 1)
        passes.push_back({slices, height, row, kernelY});
    if (kernelZ >= 2 && slices > 1)
        passes.push_back({1, slices, plane, kernelZ});

    if (passes.empty())
    {
        if (src != dst)
            std::memmove(dst, src, static_cast<size_t>(total) * sizeof(float));
        return;
    }

    // The passes alternate between dst and a scratch buffer so that the last one writes dst; the first one
    // reads src, or a copy of it when src is dst.
    std::vector<float> copy;
    const float* in = src;
    if (src == dst)
    {
        copy.assign(src, src + total);
        in = copy.data();
    }
    std::vector<float> scratch(passes.size() > 1 ? static_cast<size_t>(total) : 0);
    for (size_t k = 0; k < passes.size(); ++k)
    {
        float* out = (passes.size() - k) % 2 == 1 ? dst : scratch.data();
        const Pass& p = passes[k];
        convolveAxis(in, out, p.outer, p.n, p.inner, gaussWeights(p.k, sigmas));
        in = out;
    }
}

void gaussFilter2d(const float* src, float* dst, int width, int height, int channels, int kernelSize, double sigmas)
{
    gaussFilter(src, dst, width, height, 1, channels, kernelSize, kernelSize, 1, sigmas);
}

void gaussFilter3d(const float* src, float* dst, int width, int height, int slices, int channels, int kernelSize,
                   double sigmas)
{
    gaussFilter(src, dst, width, height, slices, channels, kernelSize, kernelSize, kernelSize, sigmas);
}

} // namespace Ravelith::Filters
