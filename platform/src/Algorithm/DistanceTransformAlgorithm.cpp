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
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Ravelith {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

/// The passes keep their values in columns of kBlock neighbouring voxels along x: the value of x goes to
/// out[(x / kBlock) * columnStride + x % kBlock], so that the lines of a column along y or z take one cache line
/// per step and the envelope runs over kBlock lines at a time in the cache.
constexpr int kBlock = 16;

/// Copies `width` values (at most kBlock): a whole column's row as one fixed-size move, not a call.
inline void copyLanes(const float* from, int width, float* to)
{
    if (width == kBlock)
        std::copy_n(from, kBlock, to);
    else
        std::copy_n(from, width, to);
}

/// The first position from `from` on (n when none) of a row of n mask bytes where the byte is other than 0
/// (`nonzero`) or is 0 (not `nonzero`): sixteen bytes at a time where the processor has them.
int findByte(const std::uint8_t* mask, int from, int n, bool nonzero)
{
    int f = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; f + 16 <= n; f += 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + f));
        const unsigned zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        const unsigned hits = nonzero ? ~zeros & 0xFFFFu : zeros;
        if (hits != 0)
            return f + __builtin_ctz(hits);
    }
#endif
    while (f < n && (mask[f] != 0) != nonzero)
        ++f;
    return f;
}

/// Squared distances along one row to the nearest feature voxel (mask value `feature`; every byte other than 0
/// counts as 1); with `border`, the positions -1 and n are features too. +infinity where the row holds none.
/// The row is taken run by run: between two features each value depends on its position alone, so the loop
/// over a run has no branch. Worked out in `row` (n values), then copied to its place in columns (see kBlock).
void rowDistances(const std::uint8_t* mask, int n, std::uint8_t feature, bool border, float* row, float* out,
                  std::int64_t columnStride)
{
    const bool inside = feature != 0;
    // Without a feature on one side, one far beyond it stands in, farther than any on the other side.
    constexpr int kFar = 1 << 30;
    int previous = border ? -1 : -kFar;
    int x = 0;
    while (x < n)
    {
        int f = findByte(mask, x, n, inside);
        const int next = f < n ? f : border ? n : n + kFar;
        if (previous == -kFar && next == n + kFar)
        {
            std::fill_n(row, n, kInf); // no feature at all
            break;
        }
        for (int i = x; i < f; ++i)
        {
            const float d = float(std::min(i - previous, next - i));
            row[i] = d * d;
        }
        const int end = findByte(mask, f, n, !inside);
        std::fill(row + f, row + end, 0.0f);
        f = end;
        previous = f - 1;
        x = f;
    }
    for (int c = 0; c * kBlock < n; ++c)
        copyLanes(row + c * kBlock, std::min(kBlock, n - c * kBlock), out + c * columnStride);
}

/// The lower envelope of the parabolas (q - p)² + f(p) over one line of values `Step` floats apart, in whole
/// numbers: each thread keeps one for its lines.
template <int Step>
class Envelope
{
public:
    explicit Envelope(int n)
        : m_stack(std::size_t(n) + 2), m_owners(std::size_t(n) + 1),
          m_padded((std::size_t(3) * std::size_t(n) + 16) * kBlock), m_found(std::size_t(n) * kBlock),
          m_reaches(std::size_t(n) / 4 + 1)
    {
    }

    /// Room for searchRows over lines of n values: its padded rows, its reach for every four rows, its results.
    float* padded() { return m_padded.data(); }
    int* reaches() { return m_reaches.data(); }
    float* found() { return m_found.data(); }

    /// Replaces line[q] (q < n, each value at line + q * Step) by min over p of (q - p)² + line[p], over the
    /// finite values, which are whole numbers; with `border`, two more sites of height 0 stand at -1 and n.
    /// +infinity everywhere when there is no site.
    ///
    /// Values of 0 stay 0, and they bound the runs of other values: for q inside a run, a site beyond the 0 at
    /// either end of the run is farther than that 0 and no lower, so each run is worked out on its own with the
    /// zeros (or the border sites, or nothing, at the ends of the line) as its outer sites.
    void run(float* line, int n, bool border)
    {
        // Values are never negative, so a value is 0 exactly when its bits are: compared as whole numbers, which
        // is cheaper than as floats.
        const auto zero = [line](int q) {
            std::uint32_t bits;
            std::memcpy(&bits, line + q * Step, sizeof bits);
            return bits == 0;
        };
        int q = 0;
        while (q < n)
        {
            if (zero(q))
            {
                ++q;
                continue;
            }
            const int first = q;
            while (q < n && !zero(q))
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
        Parabola* stack = m_stack.data();
        int top = -1;
        const auto add = [&](int u, std::int64_t h) {
            const std::int64_t key = std::int64_t(u) * u + h;
            if (top < 0)
            {
                // The first is the lowest from the start: a meeting point of -1 / 0 is before any other.
                stack[0] = {key, -1, 0, u, h};
                top = 0;
                return;
            }
            std::int64_t num, den;
            for (;;)
            {
                const Parabola& t = stack[top];
                num = key - t.key;
                den = 2 * std::int64_t(u - t.site);
                if (num * t.meetDen > t.meetNum * den)
                    break;
                --top;
            }
            stack[++top] = {key, num, den, u, h};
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
            const Parabola& p = stack[k];
            std::int64_t whole = std::int64_t(double(p.meetNum) / double(p.meetDen));
            whole -= whole * p.meetDen > p.meetNum;
            ++owners[std::clamp<std::int64_t>(whole + 1, first, end)];
        }
        int k = -1;
        for (int q = first; q < end; ++q)
        {
            k += owners[q];
            const std::int64_t d = q - stack[k].site;
            line[q * Step] = float(d * d + stack[k].height);
        }
    }

    /// A parabola of the envelope: its key (site² + height), where it meets the one below it on the stack
    /// (meetNum / meetDen), its site and its height.
    struct Parabola
    {
        std::int64_t key, meetNum, meetDen;
        int site;
        std::int64_t height;
    };
    std::vector<Parabola> m_stack;
    std::vector<int> m_owners;
    std::vector<float> m_padded, m_found;
    std::vector<int> m_reaches;
};

// kBlock floats, one row of a column, as one vector: the compiler splits it into what the processor has.
// Vectors are passed by reference, so that no function passes one by value (whose ABI depends on the target).
using Lanes = float __attribute__((vector_size(kBlock * sizeof(float))));

[[gnu::always_inline]] inline void loadLanes(Lanes& v, const float* p)
{
    std::memcpy(&v, p, sizeof v);
}

[[gnu::always_inline]] inline void storeLanes(float* p, const Lanes& v)
{
    std::memcpy(p, &v, sizeof v);
}

/// a = max(a, b) lane by lane.
[[gnu::always_inline]] inline void raise(Lanes& a, const Lanes& b)
{
    a = a > b ? a : b;
}

/// best = min(best, min(f(at - offset), f(at + offset)) + square) lane by lane: one step of searchRows.
[[gnu::always_inline]] inline void lower(Lanes& best, const float* at, std::int64_t offset, float square)
{
    Lanes below, above;
    loadLanes(below, at - offset);
    loadLanes(above, at + offset);
    const Lanes nearer = (below < above ? below : above) + square;
    best = nearer < best ? nearer : best;
}

[[gnu::always_inline]] inline float largest(const Lanes& lanes)
{
    Lanes v = lanes;
    raise(v, __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7));
    raise(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11));
    raise(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
    raise(v, __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    return v[0];
}

/// Values up to this are left to searchRows: every sum it forms stays below 2^23, a whole number float holds
/// exactly.
constexpr float kSearchLimit = float(1 << 22);
/// Steps of searchRows per row that holds a value other than 0, about the time the envelope takes for a row.
constexpr int kSearchCost = 48;

/// Where the distances are short, the lower envelope over the lines of a block is found faster by looking
/// around each position for all kBlock lines at once: out[q] = min over k <= K of f(q ± k) + k², where K bounds
/// how far the lowest site can be: K² >= f(q) (the site at q itself is no higher), and with `border` K is at
/// most the distance to the border sites (height 0, at -1 and n). block holds n rows of kBlock values (row q at
/// block + q * kBlock, `width` lines of them). The rows are copied into `padded` ((3 n + 16) rows) between rows
/// of border sites or +infinity, so that the search needs no bounds; lines beyond width read 0 there.
///
/// Rows are taken four at a time with one K for the four (the largest), so that the processor has four
/// independent chains of minima to work on and the number of steps is known before they start. Returns false,
/// leaving out as it was, where that would cost more than the envelope (the sum of the steps against the rows
/// that hold any value other than 0), and where a value is above kSearchLimit or +infinity.
///
/// Compiled for AVX-512, AVX2 and baseline x86-64, chosen when the library is loaded.
#if defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
bool searchRows(const float* block, int n, int width, bool border, float* padded, int* reaches, float* out)
{
    const int most = n + 8; // rows of padding the copy leaves room for
    float* rows = padded + std::int64_t(most) * kBlock;
    std::int64_t cost = 0, busy = 0;
    int reach = 0;
    for (int q0 = 0; q0 < n; q0 += 4)
    {
        Lanes high = Lanes{};
        for (int q = q0; q < std::min(q0 + 4, n); ++q)
        {
            float* row = rows + std::int64_t(q) * kBlock;
            const float* from = block + std::int64_t(q) * kBlock;
            __builtin_prefetch(from + 32 * kBlock);
            if (width == kBlock)
                std::memcpy(row, from, sizeof(Lanes));
            else
            {
                std::copy_n(from, width, row);
                std::fill(row + width, row + kBlock, 0.0f);
            }
            Lanes values;
            loadLanes(values, row);
            raise(high, values);
        }
        const float m = largest(high);
        reaches[q0 / 4] = 0;
        if (!(m <= kSearchLimit))
            return false;
        if (m == 0.0f)
            continue;
        int k = int(std::sqrt(m));
        k += float(k) * float(k) < m; // the least k with k² >= m
        if (border)
        {
            // The border sites are farthest from the row of the four nearest to the middle of the line.
            const int middle = std::min(std::max((n - 1) / 2, q0), std::min(q0 + 3, n - 1));
            k = std::min(k, std::min(middle + 1, n - middle));
        }
        if (k > n)
            return false;
        reaches[q0 / 4] = k;
        cost += 4 * std::int64_t(k);
        busy += std::min(4, n - q0);
        reach = std::max(reach, k);
    }
    if (cost > kSearchCost * busy)
        return false;
    // Steps go four at a time, so the search reads up to 3 rows past K, from rows up to 3 past the first of four.
    const int pad = std::min(reach + 8, most);
    for (int i = 1; i <= pad; ++i)
    {
        const float value = border && i == 1 ? 0.0f : kInf;
        std::fill_n(rows - std::int64_t(i) * kBlock, kBlock, value);
        std::fill_n(rows + std::int64_t(n + i - 1) * kBlock, kBlock, value);
    }
    int q = 0;
    for (; q + 4 <= n; q += 4)
    {
        const float* at = rows + std::int64_t(q) * kBlock;
        Lanes best0, best1, best2, best3;
        loadLanes(best0, at);
        loadLanes(best1, at + kBlock);
        loadLanes(best2, at + 2 * kBlock);
        loadLanes(best3, at + 3 * kBlock);
        const int last = reaches[q / 4];
        for (int k = 1; k <= last;)
            for (int i = 0; i < 4; ++i, ++k)
            {
                const std::int64_t offset = std::int64_t(k) * kBlock;
                const float square = float(k) * float(k);
                lower(best0, at, offset, square);
                lower(best1, at + kBlock, offset, square);
                lower(best2, at + 2 * kBlock, offset, square);
                lower(best3, at + 3 * kBlock, offset, square);
            }
        float* to = out + std::int64_t(q) * kBlock;
        storeLanes(to, best0);
        storeLanes(to + kBlock, best1);
        storeLanes(to + 2 * kBlock, best2);
        storeLanes(to + 3 * kBlock, best3);
    }
    for (; q < n; ++q)
    {
        const float* at = rows + std::int64_t(q) * kBlock;
        Lanes best;
        loadLanes(best, at);
        const int last = reaches[q / 4];
        for (int k = 1; k <= last; ++k)
            lower(best, at, std::int64_t(k) * kBlock, float(k) * float(k));
        storeLanes(out + std::int64_t(q) * kBlock, best);
    }
    return true;
}

/// Working values in columns, aligned so that each row of a column (kBlock floats) is one cache line.
struct ColumnBuffer
{
    explicit ColumnBuffer(std::size_t count) : values(new float[count + kBlock]) {}
    float* get() const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(values.get());
        constexpr std::uintptr_t line = kBlock * sizeof(float);
        return reinterpret_cast<float*>((at + line - 1) / line * line);
    }
    std::unique_ptr<float[]> values;
};

/// Copies n rows of `width` values (at most kBlock; row q at from + q * fromStride) into a block of n rows of
/// kBlock values.
void readRows(const float* from, std::int64_t fromStride, int n, int width, float* block)
{
    constexpr int kAhead = 8;
    for (int q = 0; q < n; ++q)
    {
        const float* row = from + q * fromStride;
        // Rows far apart in memory: ask for the values a few steps ahead while these are copied.
        if (q + kAhead < n)
            __builtin_prefetch(row + kAhead * fromStride);
        copyLanes(row, width, block + q * kBlock);
    }
}

/// out[j] = √in[j] for j < width (at most kBlock): four at a time where the processor has them, since a square
/// root one by one costs more than the rest of the copy. A whole aligned row is streamed past the caches (these
/// are results: nothing reads them soon); callers fence before the values are read elsewhere.
void squareRoots(const float* in, int width, float* out)
{
    int j = 0;
#if defined(__SSE2__)
    if (width == kBlock)
    {
        if ((reinterpret_cast<std::uintptr_t>(out) & 15) == 0)
            for (; j < kBlock; j += 4)
                _mm_stream_ps(out + j, _mm_sqrt_ps(_mm_loadu_ps(in + j)));
        else
            for (; j < kBlock; j += 4)
                _mm_storeu_ps(out + j, _mm_sqrt_ps(_mm_loadu_ps(in + j)));
        return;
    }
    for (; j + 4 <= width; j += 4)
        _mm_storeu_ps(out + j, _mm_sqrt_ps(_mm_loadu_ps(in + j)));
#endif
    for (; j < width; ++j)
        out[j] = std::sqrt(in[j]);
}

/// Copies `width` values (at most kBlock) to out; a whole aligned row is streamed past the caches, as in
/// squareRoots (the pass that reads them comes after every row is written).
void storeRow(const float* in, int width, float* out)
{
#if defined(__SSE2__)
    if (width == kBlock && (reinterpret_cast<std::uintptr_t>(out) & 15) == 0)
    {
        for (int j = 0; j < kBlock; j += 4)
            _mm_stream_ps(out + j, _mm_loadu_ps(in + j));
        return;
    }
#endif
    copyLanes(in, width, out);
}

/// The lower envelope over the first `width` lines of a block (n rows of kBlock values), by searchRows where
/// that is cheaper, else line by line in place; then copies the rows to to + q * toStride (their square roots
/// with Root).
template <bool Root>
void envelopeRows(float* block, int n, int width, bool border, Envelope<kBlock>& envelope, float* to,
                  std::int64_t toStride)
{
    const float* result = block;
    if (n > 1 || border) // else one site, which is its own envelope
    {
        if (searchRows(block, n, width, border, envelope.padded(), envelope.reaches(), envelope.found()))
            result = envelope.found();
        else
            for (int j = 0; j < width; ++j)
                envelope.run(block + j, n, border);
    }
    for (int q = 0; q < n; ++q)
    {
        const float* in = result + q * kBlock;
        float* row = to + q * toStride;
        if (Root)
            squareRoots(in, width, row);
        else
            storeRow(in, width, row);
    }
}

/// Volumes of at least this many slices, none larger than kPlaneLimit voxels, take the passes along x and y
/// slice by slice: each thread works a slice out in its cache and writes it once.
constexpr int kSlicesForPlanes = 8;
constexpr std::int64_t kPlaneLimit = std::int64_t(1) << 20;

/// The voxels a box of n voxels takes in columns (see kBlock): x rounded up to whole columns.
std::int64_t columnsSize(const Eigen::Vector3i& n)
{
    return std::int64_t((n.x() + kBlock - 1) / kBlock) * kBlock * n.y() * n.z();
}

/// Squared Euclidean distances in voxels² from every voxel of a box of n voxels to the nearest feature voxel
/// (mask value `feature`); with `border`, the voxels beyond the box along every axis of extent above 1 are
/// features. The mask voxel (x, y, z) of the box is at mask[z * maskPlane + y * maskRow + x]. The values are
/// worked out in `work` (columnsSize(n) values), whose voxel (x, y, z) is at
/// ((x / kBlock * H + y) * S + z) * kBlock + x % kBlock, and the results (their square roots with Root) go to
/// to[z * toPlane + y * toRow + x].
///
/// Passes along x, then y, then z. The first two run slice by slice where slices are many and small (each
/// thread works a slice out in its cache; in `sliceOrder` when given, the slices with the most work first, so
/// that the threads finish together), else each over the whole box; the last one writes `to`. Blocks of lines
/// are shared out dynamically (their work depends on the mask).
template <bool Root>
void distancePasses(const std::uint8_t* mask, std::int64_t maskRow, std::int64_t maskPlane, const Eigen::Vector3i& n,
                    std::uint8_t feature, bool border, float* work, float* to, std::int64_t toRow, std::int64_t toPlane,
                    const int* sliceOrder = nullptr)
{
    const int W = n.x(), H = n.y(), S = n.z();
    const int columns = (W + kBlock - 1) / kBlock;
    const std::int64_t lineBlock = std::int64_t(S) * kBlock; // a column's lines along z, for one y
    const std::int64_t columnStride = H * lineBlock;
    const std::int64_t plane = std::int64_t(W) * H;
    const bool parallel = plane * S >= MaskVoxels::kParallelFrom;
    const bool borderX = border && W > 1, borderY = border && H > 1, borderZ = border && S > 1;
    const auto widthOf = [W](int column) { return std::min(kBlock, W - column * kBlock); };
    if (S >= kSlicesForPlanes && plane <= kPlaneLimit)
    {
#pragma omp parallel if (parallel)
        {
            Envelope<kBlock> envelope(H);
            const ColumnBuffer slice(std::size_t(columns) * H * kBlock);
            const std::unique_ptr<float[]> row(new float[std::size_t(W)]);
#pragma omp for schedule(dynamic, 1)
            for (int i = 0; i < S; ++i)
            {
                const int z = sliceOrder ? sliceOrder[i] : i;
                for (int y = 0; y < H; ++y)
                    rowDistances(mask + z * maskPlane + y * maskRow, W, feature, borderX, row.get(),
                                 slice.get() + std::int64_t(y) * kBlock, std::int64_t(H) * kBlock);
                for (int c = 0; c < columns; ++c)
                    envelopeRows<false>(slice.get() + std::int64_t(c) * H * kBlock, H, widthOf(c), borderY, envelope,
                                        work + c * columnStride + z * kBlock, lineBlock);
            }
#if defined(__SSE2__)
            _mm_sfence(); // the streamed rows are in memory before the threads meet
#endif
        }
    }
    else
    {
        const std::int64_t rows = std::int64_t(H) * S;
#pragma omp parallel if (parallel)
        {
            const std::unique_ptr<float[]> row(new float[std::size_t(W)]);
#pragma omp for schedule(static)
            for (std::int64_t r = 0; r < rows; ++r)
            {
                const std::int64_t y = r % H, z = r / H;
                rowDistances(mask + z * maskPlane + y * maskRow, W, feature, borderX, row.get(),
                             work + y * lineBlock + z * kBlock, columnStride);
            }
        }
        if (H > 1)
        {
            const std::int64_t pieces = std::int64_t(columns) * S;
#pragma omp parallel if (parallel)
            {
                Envelope<kBlock> envelope(H);
                const ColumnBuffer block(std::size_t(H) * kBlock);
#pragma omp for schedule(dynamic, 8)
                for (std::int64_t piece = 0; piece < pieces; ++piece)
                {
                    const int c = int(piece / S);
                    float* lines = work + c * columnStride + (piece % S) * kBlock;
                    readRows(lines, lineBlock, H, widthOf(c), block.get());
                    envelopeRows<false>(block.get(), H, widthOf(c), borderY, envelope, lines, lineBlock);
                }
#if defined(__SSE2__)
                _mm_sfence(); // the streamed rows are in memory before the threads meet
#endif
            }
        }
    }
    // Along z: each column's lines for one y lie together.
    const std::int64_t pieces = std::int64_t(columns) * H;
#pragma omp parallel if (parallel)
    {
        Envelope<kBlock> envelope(S);
#pragma omp for schedule(dynamic, 8) nowait
        for (std::int64_t piece = 0; piece < pieces; ++piece)
        {
            const int c = int(piece / H);
            const std::int64_t y = piece % H;
            envelopeRows<Root>(work + c * columnStride + y * lineBlock, S, widthOf(c), borderZ, envelope,
                               to + y * toRow + c * kBlock, toPlane);
        }
#if defined(__SSE2__)
        _mm_sfence(); // the streamed results are in memory before the threads meet
#endif
    }
}

/// Sets n floats to 0, streaming the aligned part past the caches where the processor can: nothing reads them
/// soon, so fetching their cache lines first would only double the traffic. Callers fence before the values
/// are read elsewhere.
void zeros(float* p, std::int64_t n)
{
#if defined(__SSE2__)
    std::int64_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(p + i) & 15) != 0; ++i)
        p[i] = 0.0f;
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        _mm_stream_ps(p + i, zero);
    for (; i < n; ++i)
        p[i] = 0.0f;
#else
    std::fill_n(p, n, 0.0f);
#endif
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
    // The work of each slice, for the order of the slices: the lengths its rows' mask voxels span.
    std::vector<std::int64_t> spans(std::size_t(S), 0);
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
            spans[std::size_t(z)] += last - first + 1;
        }
    Eigen::Vector3i lo(0, 0, 0), hi(-1, -1, -1); // no mask voxel: an empty box, zeros everywhere
    if (x1 >= 0)
    {
        lo = Eigen::Vector3i(x0 - 1, y0 - 1, z0 - 1).cwiseMax(0);
        // Along x the box starts at a multiple of kBlock, so that its columns lie on whole cache lines of the
        // image's rows (where those are aligned); the voxels this adds are outside the mask, like the grown layer.
        lo.x() -= lo.x() % kBlock;
        hi = Eigen::Vector3i(x1 + 1, y1 + 1, z1 + 1).cwiseMin(n - Eigen::Vector3i::Ones());
    }
    // Zeros around the box.
#pragma omp parallel if (plane * S >= MaskVoxels::kParallelFrom)
    {
#pragma omp for schedule(static) nowait
        for (std::int64_t r = 0; r < std::int64_t(H) * S; ++r)
        {
            float* row = out + r * W;
            const int y = int(r % H), z = int(r / H);
            if (y < lo.y() || y > hi.y() || z < lo.z() || z > hi.z())
                zeros(row, W);
            else
            {
                zeros(row, lo.x());
                zeros(row + hi.x() + 1, W - 1 - hi.x());
            }
        }
#if defined(__SSE2__)
        _mm_sfence(); // the streamed zeros are in memory before the threads meet
#endif
    }
    if (x1 < 0)
        return;
    const Eigen::Vector3i size = hi - lo + Eigen::Vector3i::Ones();
    const ColumnBuffer work(std::size_t(columnsSize(size)));
    const std::int64_t corner = lo.z() * plane + std::int64_t(lo.y()) * W + lo.x();
    std::vector<int> order(std::size_t(size.z()));
    for (int i = 0; i < size.z(); ++i)
        order[std::size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return spans[std::size_t(lo.z() + a)] > spans[std::size_t(lo.z() + b)]; });
    distancePasses<true>(m + corner, W, plane, size, 0, true, work.get(), out + corner, W, plane, order.data());
}

/// The distance map of one frame's mask into out (n voxels).
void distanceMap(const std::uint8_t* m, const Eigen::Vector3i& n, int mode, bool innerDistance, float* out,
                 float* scratch)
{
    const std::int64_t count = std::int64_t(n.x()) * n.y() * n.z();
    const std::int64_t row = n.x(), plane = row * n.y();
    if (innerDistance && mode != DistanceTransformAlgorithm::SignedDistance)
    {
        innerDistanceMap(m, n, out);
        return;
    }
    const ColumnBuffer work(std::size_t(columnsSize(n)));
    if (mode == DistanceTransformAlgorithm::SignedDistance)
    {
        distancePasses<false>(m, row, plane, n, 1, false, work.get(), out, row, plane);
        distancePasses<false>(m, row, plane, n, 0, true, work.get(), scratch, row, plane);
#pragma omp parallel for schedule(static) if (count >= MaskVoxels::kParallelFrom)
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = m[i] ? 0.5f - std::sqrt(scratch[i]) : std::sqrt(out[i]) - 0.5f;
        return;
    }
    // Feature voxels read 0 already: the other side of the mask keeps 0.
    distancePasses<true>(m, row, plane, n, 1, false, work.get(), out, row, plane);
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
        // Bytes whose real value is the stored one are a mask as they are (any value but 0 is inside).
        MemImage* mem = frame->mem();
        const bool bytes = in.pixelType() == PixelTypes::UBYTE && in.shift() == 0.0 && in.scale() == 1.0;
        std::optional<MaskVoxels::Mask> mask;
        if (!bytes && !(mask = MaskVoxels::read(*mem)))
        {
            setStatus(Unsupported);
            return;
        }
        ImageDescriptor d(PixelTypes::FLOAT, in.dimensions(), 1);
        d.setSpacing(in.spacing(), in.isMetric());
        auto image = std::make_shared<SharedImage>(d);
        image->setMatrix(frame->matrix());
        distanceMap(bytes ? static_cast<const std::uint8_t*>(mem->data()) : mask->data(), in.dimensions(), mode,
                    p_innerDistance, TypedImage<float>::cast(image->mem())->pointer(), scratch.get());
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
