#include <Ravelith/Image/Filters.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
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

/// out[i] = (rows[0][i] + rows[1][i] + … + rows[taps − 1][i]) × scale for i < n, summed in that order; the
/// common tap counts are unrolled so that the loop runs once over out.
template <int Taps>
[[gnu::always_inline]] inline void sumRowsFixed(const float* const* rows, float* out, std::int64_t n, float scale)
{
    for (std::int64_t i = 0; i < n; ++i)
    {
        float sum = rows[0][i];
        for (int t = 1; t < Taps; ++t)
            sum += rows[t][i];
        out[i] = sum * scale;
    }
}

/// Compiled for AVX2 and for baseline x86-64, with the version the processor supports chosen when the library
/// is loaded: the same additions in the same order (no fused multiply-add), so the same values, twice as wide.
#if defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void sumRows(const float* const* rows, int taps, float* out, std::int64_t n, float scale)
{
    switch (taps)
    {
        case 3: sumRowsFixed<3>(rows, out, n, scale); return;
        case 5: sumRowsFixed<5>(rows, out, n, scale); return;
        case 7: sumRowsFixed<7>(rows, out, n, scale); return;
        default: break;
    }
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = rows[0][i];
    for (int t = 1; t < taps; ++t)
        for (std::int64_t i = 0; i < n; ++i)
            out[i] += rows[t][i];
    for (std::int64_t i = 0; i < n; ++i)
        out[i] *= scale;
}

/// The box filter in one pass over the volume, src into dst (which must not overlap). The volume is cut into
/// pieces of up to kRows rows by kSlices slices. For each slice a piece needs (rz more on either side, clamped),
/// the rows it needs (ry more on either side, clamped) are summed along x (rx taps on either side, clamped) into
/// a buffer of the thread, and those rows along y into a ring of 2 rz + 1 tiles of the thread; each slice of the
/// piece is then the sum of the tiles around it, written straight to dst. The buffers stay in the thread's
/// cache, so the volume is read once and written once, and every sum runs along whole rows. Each sum is scaled
/// by one over its number of taps, and the taps are added in the order of the direct convolution's axes.
void boxVolume(const float* src, float* dst, int width, int height, int slices, int rx, int ry, int rz)
{
    constexpr int kRows = 32;
    constexpr int kSlices = 64;
    const float scaleX = 1.0f / static_cast<float>(2 * rx + 1);
    const float scaleY = 1.0f / static_cast<float>(2 * ry + 1);
    const float scaleZ = 1.0f / static_cast<float>(2 * rz + 1);
    const int rowBlocks = (height + kRows - 1) / kRows;
    const int sliceBlocks = (slices + kSlices - 1) / kSlices;
    const std::int64_t pieces = std::int64_t(rowBlocks) * sliceBlocks;
    const std::int64_t plane = std::int64_t(width) * height;
    const std::int64_t tile = std::int64_t(kRows) * width;
    const int tapsZ = 2 * rz + 1;
#pragma omp parallel if (plane * slices >= kParallelFrom)
    {
        const std::unique_ptr<float[]> padded(new float[static_cast<size_t>(width + 2 * rx)]);
        const std::unique_ptr<float[]> rows(
            new float[static_cast<size_t>(kRows + 2 * ry) * static_cast<size_t>(width)]);
        const std::unique_ptr<float[]> ring(new float[static_cast<size_t>(rz > 0 ? tapsZ * tile : 0)]);
        std::vector<const float*> taps(static_cast<size_t>(2 * std::max({rx, ry, rz}) + 1));
        float* pad = padded.get();
#pragma omp for schedule(static)
        for (std::int64_t p = 0; p < pieces; ++p)
        {
            const int y0 = static_cast<int>(p % rowBlocks) * kRows;
            const int y1 = std::min(height, y0 + kRows);
            const int z0 = static_cast<int>(p / rowBlocks) * kSlices;
            const int z1 = std::min(slices, z0 + kSlices);
            // Rows y0 to y1 of slice z (clamped) summed along x, then y, into out (rows `width` apart).
            const auto planeSums = [&](int z, float* out) {
                const float* in = src + std::clamp(z, 0, slices - 1) * plane;
                for (int y = y0 - ry; y < y1 + ry; ++y)
                {
                    const float* row = in + std::int64_t(std::clamp(y, 0, height - 1)) * width;
                    float* sums = rows.get() + std::int64_t(y - y0 + ry) * width;
                    if (rx == 0)
                    {
                        std::memcpy(sums, row, static_cast<size_t>(width) * sizeof(float));
                        continue;
                    }
                    for (int t = 0; t < rx; ++t)
                    {
                        pad[t] = row[0];
                        pad[width + rx + t] = row[width - 1];
                    }
                    std::memcpy(pad + rx, row, static_cast<size_t>(width) * sizeof(float));
                    for (int t = 0; t <= 2 * rx; ++t)
                        taps[static_cast<size_t>(t)] = pad + t;
                    sumRows(taps.data(), 2 * rx + 1, sums, width, scaleX);
                }
                for (int y = y0; y < y1; ++y)
                {
                    for (int t = 0; t <= 2 * ry; ++t)
                        taps[static_cast<size_t>(t)] = rows.get() + std::int64_t(y - y0 + t) * width;
                    sumRows(taps.data(), 2 * ry + 1, out + std::int64_t(y - y0) * width, width, scaleY);
                }
            };
            if (rz == 0)
            {
                for (int z = z0; z < z1; ++z)
                    planeSums(z, dst + z * plane + std::int64_t(y0) * width);
                continue;
            }
            // Slot of slice j (rz before the first of the piece to rz after its last): (j - z0 + rz) mod taps.
            const auto slot = [&](int j) { return ring.get() + ((j - z0 + rz) % tapsZ) * tile; };
            for (int j = z0 - rz; j < z0 + rz; ++j)
                planeSums(j, slot(j));
            for (int z = z0; z < z1; ++z)
            {
                planeSums(z + rz, slot(z + rz));
                for (int y = y0; y < y1; ++y)
                {
                    for (int t = 0; t < tapsZ; ++t)
                        taps[static_cast<size_t>(t)] = slot(z - rz + t) + std::int64_t(y - y0) * width;
                    sumRows(taps.data(), tapsZ, dst + z * plane + std::int64_t(y) * width, width, scaleZ);
                }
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
    const std::int64_t count = std::int64_t(width) * height * slices;
    if (r == 0 || (width == 1 && height == 1 && slices == 1))
    {
        if (src != dst)
            std::memmove(dst, src, static_cast<size_t>(count) * sizeof(float));
        return;
    }
    // Slices are read while others are written: in place, they are read from a copy.
    std::vector<float> copy;
    if (src == dst)
    {
        copy.assign(src, src + count);
        src = copy.data();
    }
    boxVolume(src, dst, width, height, slices, width > 1 ? r : 0, height > 1 ? r : 0, slices > 1 ? r : 0);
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
