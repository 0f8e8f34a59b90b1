#include <Ravelith/Algorithm/DistanceTransformAlgorithm.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "MaskVoxels.h"
#include "OneImageSet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Ravelith {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kInfD = std::numeric_limits<double>::infinity();

/// Squared distances along one row to the nearest feature voxel (mask value `feature`), by two scans; with
/// `border`, the positions -1 and n are features too. +infinity where the row holds none.
void rowDistances(const std::uint8_t* mask, int n, std::uint8_t feature, bool border, float* out)
{
    bool seen = border;
    int last = -1;
    for (int x = 0; x < n; ++x)
    {
        if (mask[x] == feature)
            seen = true, last = x;
        const float d = float(x - last);
        out[x] = seen ? d * d : kInf;
    }
    seen = border;
    int next = n;
    for (int x = n - 1; x >= 0; --x)
    {
        if (mask[x] == feature)
            seen = true, next = x;
        if (seen)
        {
            const float d = float(next - x);
            out[x] = std::min(out[x], d * d);
        }
    }
}

/// The lower envelope of the parabolas (q - p)² + f(p) over one line: each thread keeps one for its lines.
class Envelope
{
public:
    explicit Envelope(int n)
        : line(std::size_t(n)), m_sites(std::size_t(n) + 2), m_heights(std::size_t(n) + 2),
          m_boundNum(std::size_t(n) + 3), m_boundDen(std::size_t(n) + 3)
    {
    }

    /// The values of the line being worked on.
    std::vector<float> line;

    /// Replaces line[q] by min over p of (q - p)² + line[p], over the finite values; with `border`, two more
    /// sites of height 0 stand at -1 and n. +infinity everywhere when there is no site.
    ///
    /// Values of 0 stay 0, and they bound the runs of other values: for q inside a run, a site beyond the 0 at
    /// either end of the run is farther than that 0 and no lower, so each run is worked out on its own with the
    /// zeros (or the border sites, or nothing, at the ends of the line) as its outer sites.
    void run(int n, bool border)
    {
        int q = 0;
        while (q < n)
        {
            if (line[std::size_t(q)] == 0.0f)
            {
                ++q;
                continue;
            }
            const int first = q;
            while (q < n && line[std::size_t(q)] != 0.0f)
                ++q;
            runSegment(first, q, first > 0 || border, q < n || border);
        }
    }

private:
    /// The lower envelope over the sites of line[first, end) and, when asked, the sites of height 0 at first - 1
    /// and end, written to line[first, end).
    void runSegment(int first, int end, bool before, bool after)
    {
        m_top = -1;
        if (before)
            add(first - 1, 0.0);
        for (int q = first; q < end; ++q)
            if (line[std::size_t(q)] != kInf)
                add(q, line[std::size_t(q)]);
        if (after)
            add(end, 0.0);
        if (m_top < 0)
            return; // every value is +infinity already
        m_boundNum[std::size_t(m_top) + 1] = kInfD;
        m_boundDen[std::size_t(m_top) + 1] = 1.0;
        std::size_t k = 0;
        for (int q = first; q < end; ++q)
        {
            while (m_boundNum[k + 1] < q * m_boundDen[k + 1])
                ++k;
            const double d = q - m_sites[k];
            line[std::size_t(q)] = float(d * d + m_heights[k]);
        }
    }

    /// Appends the parabola of the site q with height h, dropping those it hides (the first never is). Where two
    /// parabolas meet is kept as a fraction (numerator, positive denominator) and compared by cross-multiplying:
    /// every term is a whole number far below 2^53, so the comparisons are exact and need no division.
    void add(int q, double h)
    {
        double num = 0.0, den = 1.0;
        while (m_top > 0)
        {
            const std::size_t k = std::size_t(m_top);
            const double p = m_sites[k];
            num = (h + double(q) * q) - (m_heights[k] + p * p);
            den = 2.0 * (q - p);
            if (num * m_boundDen[k] > m_boundNum[k] * den)
                break;
            --m_top;
        }
        if (m_top == 0)
        {
            const double p = m_sites[0];
            num = (h + double(q) * q) - (m_heights[0] + p * p);
            den = 2.0 * (q - p);
        }
        const std::size_t k = std::size_t(++m_top);
        m_sites[k] = q;
        m_heights[k] = h;
        m_boundNum[k] = k == 0 ? -kInfD : num;
        m_boundDen[k] = k == 0 ? 1.0 : den;
    }

    std::vector<double> m_sites, m_heights, m_boundNum, m_boundDen;
    int m_top = -1;
};

/// Runs the envelope over every line of `out` along one axis: in each of `outer` groups, `inner` lines of n values
/// `stride` apart, the line i of group o starting at lineStart(o, i), lines i and i + 1 at neighbouring addresses.
/// Lines are taken kBlock at a time, so that each step along the axis reads and writes whole cache lines, and
/// the blocks are shared out dynamically (their work depends on the mask). A line of zeros (every voxel a feature)
/// stays as it is.
template <typename Start>
void envelopePass(float* out, int outer, int inner, int n, std::int64_t stride, bool border, Start lineStart)
{
    constexpr int kBlock = 64;
    constexpr int kAhead = 8;
    const int blocks = (inner + kBlock - 1) / kBlock;
    const std::int64_t pieces = std::int64_t(outer) * blocks;
#pragma omp parallel if (pieces * kBlock * n >= MaskVoxels::kParallelFrom)
    {
        Envelope envelope(n);
        float* line = envelope.line.data();
        std::vector<float> block(std::size_t(n) * kBlock);
#pragma omp for schedule(dynamic, 4)
        for (std::int64_t piece = 0; piece < pieces; ++piece)
        {
            const int o = int(piece / blocks);
            const int i0 = int(piece % blocks) * kBlock;
            const int width = std::min(kBlock, inner - i0);
            float* base = out + lineStart(o, i0);
            bool changes = false;
            for (int q = 0; q < n; ++q)
            {
                const float* from = base + q * stride;
                // Lines far apart in memory: ask for the values a few steps ahead while these are copied.
                if (q + kAhead < n)
                    for (int j = 0; j < width; j += 16)
                        __builtin_prefetch(from + kAhead * stride + j);
                float* to = block.data() + std::size_t(q) * kBlock;
                for (int j = 0; j < width; ++j)
                {
                    to[j] = from[j];
                    changes = changes || from[j] != 0.0f;
                }
            }
            if (!changes)
                continue;
            for (int j = 0; j < width; ++j)
            {
                bool zeros = true;
                for (int q = 0; q < n; ++q)
                {
                    line[q] = block[std::size_t(q) * kBlock + std::size_t(j)];
                    zeros = zeros && line[q] == 0.0f;
                }
                if (zeros)
                    continue;
                envelope.run(n, border);
                for (int q = 0; q < n; ++q)
                    block[std::size_t(q) * kBlock + std::size_t(j)] = line[q];
            }
            for (int q = 0; q < n; ++q)
                std::copy_n(block.data() + std::size_t(q) * kBlock, width, base + q * stride);
        }
    }
}

/// Squared Euclidean distances in voxels² from every voxel to the nearest feature voxel (mask value `feature`),
/// written to out; with `border`, the voxels beyond the image along every axis of extent above 1 are features.
void squaredDistances(const std::uint8_t* mask, const Eigen::Vector3i& n, std::uint8_t feature, bool border,
                      float* out)
{
    const int W = n.x(), H = n.y(), S = n.z();
    const std::int64_t plane = std::int64_t(W) * H;
    const std::int64_t rows = std::int64_t(H) * S;
#pragma omp parallel for schedule(static) if (rows * W >= MaskVoxels::kParallelFrom)
    for (std::int64_t r = 0; r < rows; ++r)
        rowDistances(mask + r * W, W, feature, border && W > 1, out + r * W);
    if (H > 1)
        envelopePass(out, S, W, H, W, border, [&](int z, int x) { return z * plane + x; });
    if (S > 1)
        envelopePass(out, H, W, S, plane, border, [&](int y, int x) { return std::int64_t(y) * W + x; });
}

/// Inner distances (each mask voxel's distance to the nearest voxel outside the mask, beyond the image included;
/// 0 elsewhere) into out. Only the box of the mask voxels grown by one voxel (within the image) is transformed,
/// with border sites: every voxel around the mask's box is outside the mask, and one beyond the grown box is
/// farther from each mask voxel than a voxel of the grown layer or the border. Growing keeps every axis of the
/// image longer than one voxel longer than one voxel in the box, so that the border counts along it.
void innerDistanceMap(const std::uint8_t* m, const Eigen::Vector3i& n, float* out)
{
    const int W = n.x(), H = n.y(), S = n.z();
    const std::int64_t plane = std::int64_t(W) * H;
    int x0 = W, y0 = H, z0 = S, x1 = -1, y1 = -1, z1 = -1;
#pragma omp parallel for schedule(static) reduction(min : x0, y0, z0) reduction(max : x1, y1, z1) \
    if (plane * S >= MaskVoxels::kParallelFrom)
    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
        {
            const std::uint8_t* row = m + z * plane + std::int64_t(y) * W;
            int first = 0;
            while (first < W && !row[first])
                ++first;
            if (first == W)
                continue;
            int last = W - 1;
            while (!row[last])
                --last;
            x0 = std::min(x0, first), x1 = std::max(x1, last);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
            z0 = std::min(z0, z), z1 = std::max(z1, z);
        }
    if (x1 < 0) // no mask voxel: zeros everywhere
    {
#pragma omp parallel for schedule(static) if (plane * S >= MaskVoxels::kParallelFrom)
        for (int z = 0; z < S; ++z)
            std::fill_n(out + z * plane, plane, 0.0f);
        return;
    }
    const Eigen::Vector3i lo = Eigen::Vector3i(x0 - 1, y0 - 1, z0 - 1).cwiseMax(0);
    const Eigen::Vector3i hi = Eigen::Vector3i(x1 + 1, y1 + 1, z1 + 1).cwiseMin(n - Eigen::Vector3i::Ones());
    const Eigen::Vector3i size = hi - lo + Eigen::Vector3i::Ones();
    const std::int64_t boxRows = std::int64_t(size.y()) * size.z();
    MaskVoxels::Mask boxMask(std::size_t(boxRows * size.x()));
    const std::unique_ptr<float[]> boxOut(new float[boxMask.size()]);
#pragma omp parallel for schedule(static) if (boxRows * size.x() >= MaskVoxels::kParallelFrom)
    for (std::int64_t r = 0; r < boxRows; ++r)
    {
        const std::int64_t y = lo.y() + r % size.y(), z = lo.z() + r / size.y();
        std::copy_n(m + z * plane + y * W + lo.x(), size.x(), boxMask.data() + r * size.x());
    }
    squaredDistances(boxMask.data(), size, 0, true, boxOut.get());
    // Rows through the box take its distances between zeros; the other rows are zeros.
#pragma omp parallel for schedule(static) if (plane * S >= MaskVoxels::kParallelFrom)
    for (std::int64_t r = 0; r < std::int64_t(H) * S; ++r)
    {
        float* row = out + r * W;
        const int y = int(r % H), z = int(r / H);
        if (y < lo.y() || y > hi.y() || z < lo.z() || z > hi.z())
        {
            std::fill_n(row, W, 0.0f);
            continue;
        }
        const float* in = boxOut.get() + (std::int64_t(z - lo.z()) * size.y() + (y - lo.y())) * size.x();
        std::fill_n(row, lo.x(), 0.0f);
        for (int x = 0; x < size.x(); ++x)
            row[lo.x() + x] = std::sqrt(in[x]);
        std::fill_n(row + hi.x() + 1, W - 1 - hi.x(), 0.0f);
    }
}

/// The distance map of one frame's mask into out (n voxels).
void distanceMap(const MaskVoxels::Mask& mask, const Eigen::Vector3i& n, int mode, bool innerDistance,
                 float* out, float* scratch)
{
    const std::int64_t count = std::int64_t(n.x()) * n.y() * n.z();
    const std::uint8_t* m = mask.data();
    if (mode == DistanceTransformAlgorithm::SignedDistance)
    {
        squaredDistances(m, n, 1, false, out);
        squaredDistances(m, n, 0, true, scratch);
#pragma omp parallel for schedule(static) if (count >= MaskVoxels::kParallelFrom)
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = m[i] ? 0.5f - std::sqrt(scratch[i]) : std::sqrt(out[i]) - 0.5f;
        return;
    }
    if (innerDistance)
    {
        innerDistanceMap(m, n, out);
        return;
    }
    // Feature voxels read 0 already: the other side of the mask keeps 0.
    squaredDistances(m, n, 1, false, out);
#pragma omp parallel for schedule(static) if (count >= MaskVoxels::kParallelFrom)
    for (std::int64_t i = 0; i < count; ++i)
        out[i] = std::sqrt(out[i]);
}

} // namespace

DistanceTransformAlgorithm::DistanceTransformAlgorithm(SharedImageSet* input) : m_input(input) {}

DistanceTransformAlgorithm::~DistanceTransformAlgorithm() = default;

bool DistanceTransformAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    return createOnOneImageSet<DistanceTransformAlgorithm>(data, created);
}

void DistanceTransformAlgorithm::compute()
{
    m_output.reset();
    const int mode = p_distanceMode;
    int status = MaskVoxels::inputStatus(m_input);
    if (status == Success && mode != UnsignedDistance && mode != SignedDistance)
        status = Unsupported;
    if (status != Success)
    {
        setStatus(status);
        return;
    }
    std::size_t largest = 0;
    for (int f = 0; f < m_input->size(); ++f)
        largest = std::max(largest, m_input->get(f)->descriptor().numPixels());

    std::unique_ptr<float[]> scratch(mode == SignedDistance ? new float[largest] : nullptr);
    auto output = std::make_unique<SharedImageSet>();
    for (int f = 0; f < m_input->size(); ++f)
    {
        SharedImage* frame = m_input->get(f);
        const ImageDescriptor& in = frame->descriptor();
        const auto mask = MaskVoxels::read(*frame->mem());
        if (!mask)
        {
            setStatus(Unsupported);
            return;
        }
        ImageDescriptor d(PixelTypes::FLOAT, in.dimensions(), 1);
        d.setSpacing(in.spacing(), in.isMetric());
        auto image = std::make_shared<SharedImage>(d);
        image->setMatrix(frame->matrix());
        distanceMap(*mask, in.dimensions(), mode, p_innerDistance, TypedImage<float>::cast(image->mem())->pointer(),
                    scratch.get());
        image->setDirtyMem();
        output->add(image);
    }
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList DistanceTransformAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith
