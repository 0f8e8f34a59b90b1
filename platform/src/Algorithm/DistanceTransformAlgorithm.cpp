#include <Ravelith/Algorithm/DistanceTransformAlgorithm.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "MaskVoxels.h"
#include "OneImageSet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace Ravelith {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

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

/// The lower envelope of the parabolas (q - p)² + f(p) over one line of values `Step` floats apart, in whole
/// numbers: each thread keeps one for its lines.
template <int Step>
class Envelope
{
public:
    explicit Envelope(int n)
        : m_sites(std::size_t(n) + 2), m_heights(std::size_t(n) + 2), m_meetNum(std::size_t(n) + 2),
          m_meetDen(std::size_t(n) + 2), m_owners(std::size_t(n) + 1)
    {
    }

    /// Replaces line[q] (q < n, each value at line + q * Step) by min over p of (q - p)² + line[p], over the finite values, which are whole
    /// numbers; with `border`, two more sites of height 0 stand at -1 and n. +infinity everywhere when there is
    /// no site.
    ///
    /// Values of 0 stay 0, and they bound the runs of other values: for q inside a run, a site beyond the 0 at
    /// either end of the run is farther than that 0 and no lower, so each run is worked out on its own with the
    /// zeros (or the border sites, or nothing, at the ends of the line) as its outer sites.
    void run(float* line, int n, bool border)
    {
        int q = 0;
        while (q < n)
        {
            if (line[q * Step] == 0.0f)
            {
                ++q;
                continue;
            }
            const int first = q;
            while (q < n && line[q * Step] != 0.0f)
                ++q;
            runSegment(line, first, q, first > 0 || border, q < n || border);
        }
    }

private:
    /// The lower envelope over the sites of line[first, end) and, when asked, the sites of height 0 at first - 1
    /// and end, written to line[first, end).
    ///
    /// The parabolas go on a stack from left to right, each with the point where it meets the one below it (from
    /// there on it is the lower), kept as a fraction num / den with den > 0; a new parabola drops those it meets
    /// before they meet theirs. Fractions are compared by cross-multiplying whole numbers, exactly (the terms
    /// stay far below 2^63 for any line shorter than about 10^5 voxels), and the stack's order needs no division.
    /// Then each parabola's first whole position is counted in m_owners, so that a running sum over the line
    /// names the lowest parabola at every position without a branch.
    void runSegment(float* line, int first, int end, bool before, bool after)
    {
        int* site = m_sites.data();
        std::int64_t* height = m_heights.data();
        std::int64_t* meetNum = m_meetNum.data();
        std::int64_t* meetDen = m_meetDen.data();
        int top = -1;
        const auto add = [&](int u, std::int64_t h) {
            if (top < 0)
            {
                top = 0, site[0] = u, height[0] = h;
                return;
            }
            std::int64_t num, den;
            for (;;)
            {
                const std::int64_t p = site[top];
                num = (std::int64_t(u) * u + h) - (p * p + height[top]);
                den = 2 * (u - p);
                if (top == 0 || num * meetDen[top] > meetNum[top] * den)
                    break;
                --top;
            }
            ++top;
            site[top] = u, height[top] = h, meetNum[top] = num, meetDen[top] = den;
        };
        if (before)
            add(first - 1, 0);
        for (int q = first; q < end; ++q)
            if (line[q * Step] != kInf)
                add(q, std::int64_t(line[q * Step]));
        if (after)
            add(end, 0);
        if (top < 0)
            return; // every value is +infinity already
        int* owners = m_owners.data();
        std::fill(owners + first, owners + end + 1, 0);
        owners[first] = 1;
        for (int k = 1; k <= top; ++k)
        {
            // The first whole position past the meeting point: the quotient of doubles is exact to well under one
            // (the terms are below 2^53), truncation then rounds it up at most once, mended by one comparison.
            std::int64_t whole = std::int64_t(double(meetNum[k]) / double(meetDen[k]));
            whole -= whole * meetDen[k] > meetNum[k];
            ++owners[std::clamp<std::int64_t>(whole + 1, first, end)];
        }
        int k = -1;
        for (int q = first; q < end; ++q)
        {
            k += owners[q];
            const std::int64_t d = q - site[k];
            line[q * Step] = float(d * d + height[k]);
        }
    }

    std::vector<int> m_sites;
    std::vector<std::int64_t> m_heights, m_meetNum, m_meetDen;
    std::vector<int> m_owners;
};

/// Squared distances along x, row by row, into `out` (n voxels in storage order), to the nearest voxel of mask
/// value `feature`; the voxel (x, y, z) of the mask is at mask[z * maskPlane + y * maskRow + x].
void rowPass(const std::uint8_t* mask, std::int64_t maskRow, std::int64_t maskPlane, const Eigen::Vector3i& n,
             std::uint8_t feature, bool border, float* out)
{
    const int W = n.x(), H = n.y();
    const std::int64_t rows = std::int64_t(H) * n.z();
#pragma omp parallel for schedule(static) if (rows * W >= MaskVoxels::kParallelFrom)
    for (std::int64_t r = 0; r < rows; ++r)
        rowDistances(mask + (r / H) * maskPlane + (r % H) * maskRow, W, feature, border && W > 1, out + r * W);
}

/// Runs the envelope over lines of n values `stride` apart: for o < outer and i < inner, the line starting at
/// values + o * outerStride + i (lines i and i + 1 at neighbouring addresses). Results go to the same places of
/// `to` (to + o * toOuter + i, steps toStride apart), as square roots with Root; `to` may be `values`.
///
/// Lines are taken kBlock at a time: each step along the axis copies one cache line's worth of values into a
/// small block of the thread, where the envelope runs over each line in the cache, and copies it back. Blocks are
/// shared out dynamically (their work depends on the mask).
template <bool Root>
void linePass(float* values, int outer, int inner, int n, std::int64_t outerStride, std::int64_t stride, bool border,
              float* to, std::int64_t toOuter, std::int64_t toStride)
{
    constexpr int kBlock = 16;
    constexpr int kAhead = 8;
    const int blocks = (inner + kBlock - 1) / kBlock;
    const std::int64_t pieces = std::int64_t(outer) * blocks;
#pragma omp parallel if (pieces * kBlock * n >= MaskVoxels::kParallelFrom)
    {
        Envelope<kBlock> envelope(n);
        const std::unique_ptr<float[]> block(new float[std::size_t(n) * kBlock]);
        float* b = block.get();
#pragma omp for schedule(dynamic, 8)
        for (std::int64_t piece = 0; piece < pieces; ++piece)
        {
            const std::int64_t o = piece / blocks;
            const int i0 = int(piece % blocks) * kBlock;
            const int width = std::min(kBlock, inner - i0);
            const float* from = values + o * outerStride + i0;
            for (int q = 0; q < n; ++q)
            {
                const float* row = from + q * stride;
                // Rows far apart in memory: ask for the values a few steps ahead while these are copied.
                if (q + kAhead < n)
                    __builtin_prefetch(row + kAhead * stride);
                std::copy_n(row, width, b + q * kBlock);
            }
            for (int j = 0; j < width; ++j)
                envelope.run(b + j, n, border);
            float* dst = to + o * toOuter + i0;
            for (int q = 0; q < n; ++q)
            {
                const float* in = b + q * kBlock;
                float* row = dst + q * toStride;
                if (Root)
                    for (int j = 0; j < width; ++j)
                        row[j] = std::sqrt(in[j]);
                else
                    std::copy_n(in, width, row);
            }
        }
    }
}

/// Squared Euclidean distances in voxels² from every voxel of a box of n voxels to the nearest feature voxel
/// (mask value `feature`), worked out in `work` (n voxels in storage order); with `border`, the voxels beyond the
/// box along every axis of extent above 1 are features. The mask voxel (x, y, z) of the box is at
/// mask[z * maskPlane + y * maskRow + x]. The results (their square roots with Root) go to to[z * toPlane +
/// y * toRow + x], which may be `work`.
template <bool Root>
void distancePasses(const std::uint8_t* mask, std::int64_t maskRow, std::int64_t maskPlane, const Eigen::Vector3i& n,
                    std::uint8_t feature, bool border, float* work, float* to, std::int64_t toRow,
                    std::int64_t toPlane)
{
    const int W = n.x(), H = n.y(), S = n.z();
    const std::int64_t plane = std::int64_t(W) * H;
    rowPass(mask, maskRow, maskPlane, n, feature, border, work);
    if (H > 1)
        linePass<false>(work, S, W, H, plane, W, border, work, plane, W);
    if (S > 1 || Root || to != work)
        linePass<Root>(work, H, W, S, W, plane, border && S > 1, to, toRow, toPlane);
}

/// The first and last positions of a row of n mask bytes holding a value other than 0; (n, -1) when none does.
/// Whole words of zeros are skipped at a time.
std::pair<int, int> rowExtent(const std::uint8_t* row, int n)
{
    const auto zeroWord = [row](int at) {
        std::uint64_t word;
        std::memcpy(&word, row + at, sizeof word);
        return word == 0;
    };
    int first = 0;
    while (first + 8 <= n && zeroWord(first))
        first += 8;
    while (first < n && !row[first])
        ++first;
    if (first == n)
        return {n, -1};
    int last = n - 1;
    while (last - 7 > first && zeroWord(last - 7))
        last -= 8;
    while (!row[last])
        --last;
    return {first, last};
}

/// Inner distances (each mask voxel's distance to the nearest voxel outside the mask, beyond the image included;
/// 0 elsewhere) into out. Only the box of the mask voxels grown by one voxel (within the image) is transformed,
/// with border sites: every voxel around the mask's box is outside the mask, and one beyond the grown box is
/// farther from each mask voxel than a voxel of the grown layer or the border. Growing keeps every axis of the
/// image longer than one voxel longer than one voxel in the box, so that the border counts along it. The last
/// pass writes the box's distances straight into out; the rest of out is set to 0 beside it.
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
            const auto [first, last] = rowExtent(m + z * plane + std::int64_t(y) * W, W);
            if (last < 0)
                continue;
            x0 = std::min(x0, first), x1 = std::max(x1, last);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
            z0 = std::min(z0, z), z1 = std::max(z1, z);
        }
    Eigen::Vector3i lo(0, 0, 0), hi(-1, -1, -1); // no mask voxel: an empty box, zeros everywhere
    if (x1 >= 0)
    {
        lo = Eigen::Vector3i(x0 - 1, y0 - 1, z0 - 1).cwiseMax(0);
        hi = Eigen::Vector3i(x1 + 1, y1 + 1, z1 + 1).cwiseMin(n - Eigen::Vector3i::Ones());
    }
    // Zeros around the box.
#pragma omp parallel for schedule(static) if (plane * S >= MaskVoxels::kParallelFrom)
    for (std::int64_t r = 0; r < std::int64_t(H) * S; ++r)
    {
        float* row = out + r * W;
        const int y = int(r % H), z = int(r / H);
        if (y < lo.y() || y > hi.y() || z < lo.z() || z > hi.z())
            std::fill_n(row, W, 0.0f);
        else
        {
            std::fill_n(row, lo.x(), 0.0f);
            std::fill_n(row + hi.x() + 1, W - 1 - hi.x(), 0.0f);
        }
    }
    if (x1 < 0)
        return;
    const Eigen::Vector3i size = hi - lo + Eigen::Vector3i::Ones();
    const std::unique_ptr<float[]> work(new float[std::size_t(size.prod())]);
    const std::int64_t corner = lo.z() * plane + std::int64_t(lo.y()) * W + lo.x();
    distancePasses<true>(m + corner, W, plane, size, 0, true, work.get(), out + corner, W, plane);
}

/// The distance map of one frame's mask into out (n voxels).
void distanceMap(const MaskVoxels::Mask& mask, const Eigen::Vector3i& n, int mode, bool innerDistance,
                 float* out, float* scratch)
{
    const std::int64_t count = std::int64_t(n.x()) * n.y() * n.z();
    const std::int64_t row = n.x(), plane = row * n.y();
    const std::uint8_t* m = mask.data();
    if (mode == DistanceTransformAlgorithm::SignedDistance)
    {
        distancePasses<false>(m, row, plane, n, 1, false, out, out, row, plane);
        distancePasses<false>(m, row, plane, n, 0, true, scratch, scratch, row, plane);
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
    distancePasses<true>(m, row, plane, n, 1, false, out, out, row, plane);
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
