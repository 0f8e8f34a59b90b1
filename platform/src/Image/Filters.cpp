#include <Ravelith/Image/Filters.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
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

/// Below this many voxels a pass runs on the calling thread.
constexpr std::int64_t kParallelFrom = 32768;

/// The box pass along x: every row of n floats of src becomes, in dst, the sum of 2r + 1 taps with clamped
/// edges times scale. Each row is copied (with its clamped border) before it is written, so src may be dst.
void boxRows(const float* src, float* dst, std::int64_t rows, int n, int r, float scale)
{
#pragma omp parallel if (rows * n >= kParallelFrom)
    {
        std::vector<float> padded(static_cast<size_t>(n + 2 * r));
        float* pad = padded.data();
#pragma omp for schedule(static)
        for (std::int64_t row = 0; row < rows; ++row)
        {
            const float* in = src + row * n;
            for (int t = 0; t < r; ++t)
            {
                pad[t] = in[0];
                pad[n + r + t] = in[n - 1];
            }
            std::memcpy(pad + r, in, static_cast<size_t>(n) * sizeof(float));
            float* out = dst + row * n;
            for (int x = 0; x < n; ++x)
                out[x] = pad[x];
            for (int t = 1; t <= 2 * r; ++t)
                for (int x = 0; x < n; ++x)
                    out[x] += pad[x + t];
            for (int x = 0; x < n; ++x)
                out[x] *= scale;
        }
    }
}

/// The box pass in place along an axis of n voxels of data seen as [outer][n][inner]: pieces of up to kBlock
/// consecutive inner elements of one outer group are copied, with r clamped lines on either side, into a
/// buffer of the thread, and the sums of 2r + 1 lines times scale are written back.
void boxLines(float* data, std::int64_t outer, int n, std::int64_t inner, int r, float scale)
{
    constexpr std::int64_t kBlock = 256;
    const std::int64_t blocks = (inner + kBlock - 1) / kBlock;
    const std::int64_t pieces = outer * blocks;
#pragma omp parallel if (outer * n * inner >= kParallelFrom)
    {
        std::vector<float> lines(static_cast<size_t>(n + 2 * r) * kBlock);
#pragma omp for schedule(static)
        for (std::int64_t p = 0; p < pieces; ++p)
        {
            const std::int64_t o = p / blocks;
            const std::int64_t i0 = (p % blocks) * kBlock;
            const std::int64_t width = std::min(kBlock, inner - i0);
            float* base = data + o * n * inner + i0;
            for (int a = -r; a < n + r; ++a)
                std::memcpy(lines.data() + (a + r) * width, base + std::clamp(a, 0, n - 1) * inner,
                            static_cast<size_t>(width) * sizeof(float));
            for (int a = 0; a < n; ++a)
            {
                float* out = base + a * inner;
                const float* first = lines.data() + a * width;
                for (std::int64_t i = 0; i < width; ++i)
                    out[i] = first[i];
                for (int t = 1; t <= 2 * r; ++t)
                {
                    const float* line = first + t * width;
                    for (std::int64_t i = 0; i < width; ++i)
                        out[i] += line[i];
                }
                for (std::int64_t i = 0; i < width; ++i)
                    out[i] *= scale;
            }
        }
    }
}

void boxFilter(const float* src, float* dst, int width, int height, int slices, int windowSize)
{
    if (windowSize < 1 || windowSize % 2 == 0)
        throw std::invalid_argument("The window of a box filter must be odd and positive, not " +
                                    std::to_string(windowSize) + ".");
    if (width <= 0 || height <= 0 || slices <= 0)
        return;
    const int r = windowSize / 2;
    const float scale = 1.0f / static_cast<float>(windowSize);
    const std::int64_t plane = std::int64_t(width) * height;
    if (r > 0 && width > 1)
        boxRows(src, dst, std::int64_t(height) * slices, width, r, scale);
    else if (src != dst)
        std::memmove(dst, src, static_cast<size_t>(plane * slices) * sizeof(float));
    if (r > 0 && height > 1)
        boxLines(dst, slices, height, width, r, scale);
    if (r > 0 && slices > 1)
        boxLines(dst, 1, slices, plane, r, scale);
}

void laplacianFilter(const float* src, float* dst, int width, int height, int slices, int kernelSize)
{
    if (kernelSize != 3)
        throw std::invalid_argument("The Laplacian filter offers the kernel size 3 only, not " +
                                    std::to_string(kernelSize) + ".");
    if (width <= 0 || height <= 0 || slices <= 0)
        return;
    const std::int64_t plane = std::int64_t(width) * height;
    const std::int64_t rows = std::int64_t(height) * slices;
    std::vector<float> copy;
    if (src == dst)
    {
        copy.assign(src, src + plane * slices);
        src = copy.data();
    }
#pragma omp parallel for schedule(static) if (rows * width >= kParallelFrom)
    for (std::int64_t row = 0; row < rows; ++row)
    {
        const int y = static_cast<int>(row % height);
        const std::int64_t z = row / height;
        const float* centre = src + row * width;
        const float* above = centre + (y > 0 ? -width : 0);
        const float* below = centre + (y + 1 < height ? width : 0);
        const float* before = centre + (z > 0 ? -plane : 0);
        const float* after = centre + (z + 1 < slices ? plane : 0);
        float* out = dst + row * width;
        for (int x = 0; x < width; ++x)
        {
            const float c = centre[x];
            const float left = centre[x > 0 ? x - 1 : 0];
            const float right = centre[x + 1 < width ? x + 1 : x];
            out[x] = (left - 2.0f * c + right) + (above[x] - 2.0f * c + below[x]) + (before[x] - 2.0f * c + after[x]);
        }
    }
}

} // namespace

void boxFilter2d(const float* src, float* dst, int width, int height, int windowSize)
{
    boxFilter(src, dst, width, height, 1, windowSize);
}

void boxFilter3d(const float* src, float* dst, int width, int height, int slices, int windowSize)
{
    boxFilter(src, dst, width, height, slices, windowSize);
}

void laplacianFilter2d(const float* src, float* dst, int width, int height, int kernelSize)
{
    laplacianFilter(src, dst, width, height, 1, kernelSize);
}

void laplacianFilter3d(const float* src, float* dst, int width, int height, int slices, int kernelSize)
{
    laplacianFilter(src, dst, width, height, slices, kernelSize);
}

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
