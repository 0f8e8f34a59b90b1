#pragma once

#include <Ravelith/Image/ExprEngine.h>
#include <Ravelith/Image/ImageDescriptor.h>

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

/// Kernels compiled for AVX-512 (x86-64-v4), for AVX2 and for baseline x86-64, with the version the CPU
/// supports chosen when the library is loaded; the results are the same in every version (no fused
/// multiply-add, the same correctly rounded operations). The kernel tests compile each version alone, to run
/// it on any CPU that has it: RAVELITH_KERNEL_ONLY_DEFAULT, _AVX2 or _X86_64_V4.
#if defined(RAVELITH_KERNEL_ONLY_DEFAULT)
#define RAVELITH_KERNEL
#elif defined(RAVELITH_KERNEL_ONLY_AVX2)
#define RAVELITH_KERNEL __attribute__((target("avx2")))
#elif defined(RAVELITH_KERNEL_ONLY_X86_64_V4)
#define RAVELITH_KERNEL __attribute__((target("arch=x86-64-v4")))
#elif defined(__x86_64__) && !defined(__clang__)
#define RAVELITH_KERNEL __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define RAVELITH_KERNEL
#endif

/// The parallel loops of the image expression engine. A tree is compiled into one small piece of code, an
/// evaluator that computes the tree's values for a run of pixels into doubles; everything else (the split
/// over threads, reading elements of any pixel type, storing by the store rule, reductions) is compiled once,
/// here, and reached once per run of pixels, never per element.
namespace Ravelith::ImageMath::internal {

/// How a leaf reads its elements: real = stored / scale - shift; a raw leaf reads stored values unchanged.
struct ReadMap
{
    double scale = 1.0;
    double shift = 0.0;
    bool raw = true;

    static ReadMap of(const ImageDescriptor& d, bool raw) { return {d.scale(), d.shift(), raw}; }
    /// True when reading changes no value: raw, or scale 1 and shift 0.
    bool identity() const { return raw || (scale == 1.0 && shift == 0.0); }
};

/// How values become stored elements: (v + shift) * scale unless raw, then the store rule of the element type.
/// Integral values (trees whose values are integers: casts, comparisons, integer constants) stored raw into
/// integer elements keep their low bits as integers do.
struct StoreMap
{
    double shift = 0.0;
    double scale = 1.0;
    bool raw = true;
    bool integral = false;

    static StoreMap of(const ImageDescriptor& d, bool raw, bool integral = false)
    {
        return {d.shift(), d.scale(), raw, integral};
    }
};

/// Where an assignment writes: the destination's memory (pixel type code, channels per pixel) and, for a
/// channel list, the channel each value of a pixel goes to (n entries; the other channels keep their values).
struct AssignTarget
{
    void* data = nullptr;
    int code = 0;
    int channels = 1;
    const unsigned long* list = nullptr;
    StoreMap map;
};

/// The reductions of a run of values, value(j) for j = 0 to n - 1. Each keeps kReductionLanes partials: value j
/// goes to partial j mod kReductionLanes, each partial takes its values in order, and the partials are combined in
/// their order. The partials do not depend on each other, so the compiler keeps them in vector registers. These
/// templates are the one definition of that order: the kernels apply them to values evaluated into a buffer, and an
/// evaluator to the values of its expression as it computes them, with the same bits.
constexpr int kReductionLanes = 32;

/// Reading ahead: a loop over values in memory asks, once per kReductionLanes values, for the memory that it reads
/// kReadAheadBytes further on, so that the loads of the next values find it in the caches. The processor's own
/// prefetcher stops at the end of each page, and a loop whose values cost a conversion and a few operations each
/// keeps too few loads in flight to reach the memory's speed. It changes no value.
constexpr std::int64_t kReadAheadBytes = 4096;

/// Asks for the bytes from p + kReadAheadBytes to p + kReadAheadBytes + bytes - 1 to be brought into the caches. An
/// address beyond the memory asks for nothing; nothing there is read.
[[gnu::always_inline]] inline void readAhead(const void* p, std::int64_t bytes)
{
    constexpr std::int64_t line = 64;
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(p) + std::uintptr_t(kReadAheadBytes);
    for (std::int64_t b = 0; b < bytes; b += line)
        __builtin_prefetch(reinterpret_cast<const void*>(from + std::uintptr_t(b)));
}

/// In the lane templates, before value(j) to value(j + kReductionLanes - 1): a value source that reads memory asks
/// for what it reads ahead (value.readAhead(j)); any other has nothing to do.
template <typename V>
[[gnu::always_inline]] inline void laneReadAhead(const V& value, std::int64_t j)
{
    if constexpr (requires { value.readAhead(j); })
        value.readAhead(j);
}

template <typename V>
[[gnu::always_inline]] inline double laneSum(std::int64_t n, V&& value)
{
    double l[kReductionLanes] = {};
    std::int64_t j = 0;
    for (; j + kReductionLanes <= n; j += kReductionLanes)
    {
        laneReadAhead(value, j);
        for (int u = 0; u < kReductionLanes; ++u)
            l[u] += value(j + u);
    }
    for (int u = 0; j < n; ++j, ++u)
        l[u] += value(j);
    double s = l[0];
    for (int u = 1; u < kReductionLanes; ++u)
        s += l[u];
    return s;
}

template <typename V>
[[gnu::always_inline]] inline double laneSquaredDeviation(std::int64_t n, V&& value, double mean)
{
    double l[kReductionLanes] = {};
    std::int64_t j = 0;
    for (; j + kReductionLanes <= n; j += kReductionLanes)
    {
        laneReadAhead(value, j);
        for (int u = 0; u < kReductionLanes; ++u)
        {
            const double d = value(j + u) - mean;
            l[u] += d * d;
        }
    }
    for (int u = 0; j < n; ++j, ++u)
    {
        const double d = value(j) - mean;
        l[u] += d * d;
    }
    double s = l[0];
    for (int u = 1; u < kReductionLanes; ++u)
        s += l[u];
    return s;
}

/// The sum of the values that differ from excluded, whose number goes to count. The value and the count are chosen
/// into values of their own before they are added, which the compiler vectorises (choices inside the additions it
/// leaves as jumps).
template <typename V>
[[gnu::always_inline]] inline double laneSumWithout(std::int64_t n, V&& value, double excluded, double& count)
{
    double l[kReductionLanes] = {}, k[kReductionLanes] = {};
    std::int64_t j = 0;
    for (; j + kReductionLanes <= n; j += kReductionLanes)
    {
        laneReadAhead(value, j);
        for (int u = 0; u < kReductionLanes; ++u)
        {
            const double x = value(j + u);
            const double in = x != excluded ? 1.0 : 0.0;
            const double kept = x != excluded ? x : 0.0;
            l[u] += kept;
            k[u] += in;
        }
    }
    for (int u = 0; j < n; ++j, ++u)
    {
        const double x = value(j);
        const double in = x != excluded ? 1.0 : 0.0;
        const double kept = x != excluded ? x : 0.0;
        l[u] += kept;
        k[u] += in;
    }
    double s = l[0], c = k[0];
    for (int u = 1; u < kReductionLanes; ++u)
    {
        s += l[u];
        c += k[u];
    }
    count = c;
    return s;
}

/// The squared deviations from mean of the values that differ from excluded. An excluded value is replaced by the
/// mean, whose deviation is 0 (where the mean is not finite, no deviation is: the sum is not finite either way): a
/// choice between loaded values, which the compiler vectorises in every version (a choice of the computed square it
/// leaves as a jump).
template <typename V>
[[gnu::always_inline]] inline double laneSquaredDeviationWithout(std::int64_t n, V&& value, double mean,
                                                                 double excluded)
{
    double l[kReductionLanes] = {};
    std::int64_t j = 0;
    for (; j + kReductionLanes <= n; j += kReductionLanes)
    {
        laneReadAhead(value, j);
        for (int u = 0; u < kReductionLanes; ++u)
        {
            const double x = value(j + u);
            const double d = (x != excluded ? x : mean) - mean;
            l[u] += d * d;
        }
    }
    for (int u = 0; j < n; ++j, ++u)
    {
        const double x = value(j);
        const double d = (x != excluded ? x : mean) - mean;
        l[u] += d * d;
    }
    double s = l[0];
    for (int u = 1; u < kReductionLanes; ++u)
        s += l[u];
    return s;
}

/// The count, mean and sum of squared deviations from the mean of the values (of those that differ from *excluded
/// where excluded is given): the sum first, then the deviations from the mean it gives, in a second pass over the
/// values. A run without values gives count, mean and m2 0.
template <typename V>
[[gnu::always_inline]] inline void laneMoments(std::int64_t n, V&& value, const double* excluded, double& count,
                                               double& mean, double& m2)
{
    if (!excluded)
    {
        mean = laneSum(n, value) / double(n);
        count = double(n);
        m2 = laneSquaredDeviation(n, value, mean);
        return;
    }
    const double sum = laneSumWithout(n, value, *excluded, count);
    mean = count > 0 ? sum / count : 0.0;
    m2 = count > 0 ? laneSquaredDeviationWithout(n, value, mean, *excluded) : 0.0;
}

/// The smallest and the greatest value that is not NaN, in one pass; +inf and -inf where none is smaller (greater).
template <typename V>
[[gnu::always_inline]] inline void laneExtremes(std::int64_t n, V&& value, double& low, double& high)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lo[kReductionLanes], hi[kReductionLanes];
    for (int u = 0; u < kReductionLanes; ++u)
    {
        lo[u] = inf;
        hi[u] = -inf;
    }
    std::int64_t j = 0;
    for (; j + kReductionLanes <= n; j += kReductionLanes)
    {
        laneReadAhead(value, j);
        for (int u = 0; u < kReductionLanes; ++u)
        {
            const double x = value(j + u);
            lo[u] = x < lo[u] ? x : lo[u];
            hi[u] = x > hi[u] ? x : hi[u];
        }
    }
    for (int u = 0; j < n; ++j, ++u)
    {
        const double x = value(j);
        lo[u] = x < lo[u] ? x : lo[u];
        hi[u] = x > hi[u] ? x : hi[u];
    }
    low = lo[0];
    high = hi[0];
    for (int u = 1; u < kReductionLanes; ++u)
    {
        low = lo[u] < low ? lo[u] : low;
        high = hi[u] > high ? hi[u] : high;
    }
}

/// Computes the values of an expression over runs of pixels. Pixels are numbered linearly (x fastest, then y,
/// then z) over the grid the evaluator was made for; an evaluator is used by one thread at a time.
///
/// An evaluator may also reduce a run of pixels straight from its expression, for value k of a pixel what the lane
/// templates above give for the values evaluate() writes (with the same bits): the values then go nowhere. A loop
/// that stores every value it computes runs only as far ahead of its loads from memory as the store buffer lets it,
/// and reads an image in memory more slowly than one that only adds the values up. False, with nothing written,
/// where the evaluator leaves the reduction to evaluate() and the kernels.
class ChunkEvaluator
{
public:
    virtual ~ChunkEvaluator() = default;
    /// Writes the values of pixels first to first + count - 1: value k of pixel first + j goes to out[j * n + k],
    /// with n the number of values per pixel of the source.
    virtual void evaluate(std::int64_t first, std::int64_t count, double* out) = 0;
    /// Evaluates pixels first to first + count - 1 straight into the target's elements when the evaluator can
    /// (it knows the target's element type); false, with nothing written, when it cannot.
    virtual bool evaluateInto(std::int64_t, std::int64_t, const AssignTarget&) { return false; }
    /// Per value k of the pixels first to first + count - 1, sums[k] = laneSum of the values.
    virtual bool sum(std::int64_t, std::int64_t, double*) { return false; }
    /// Per value k, laneMoments of the values into counts[k], means[k] and m2s[k] (excluded null: every value).
    virtual bool moments(std::int64_t, std::int64_t, const double*, double*, double*, double*) { return false; }
    /// Per value k, laneExtremes of the values into lows[k] and highs[k].
    virtual bool extremes(std::int64_t, std::int64_t, double*, double*) { return false; }
};

/// An expression ready to run: its grid and its number of values per pixel, and a factory of evaluators (one
/// per thread, each over its own copy of the tree).
class ChunkSource
{
public:
    ChunkSource(int width, int height, int slices, int values)
        : m_width(width)
        , m_height(height)
        , m_slices(slices)
        , m_values(values)
    {
    }
    virtual ~ChunkSource() = default;
    virtual std::unique_ptr<ChunkEvaluator> evaluator() const = 0;

    int width() const { return m_width; }
    int height() const { return m_height; }
    int slices() const { return m_slices; }
    /// Values per pixel.
    int values() const { return m_values; }
    std::int64_t pixels() const { return std::int64_t(m_width) * m_height * m_slices; }

private:
    int m_width;
    int m_height;
    int m_slices;
    int m_values;
};

/// Evaluates the source into the target, whose grid is the source's. Slices are split statically over the
/// threads, one thread for at most 8 slices (with t threads the first S mod t take one slice more); every
/// element is read and written by the same thread, reads first, so a destination may be an operand. An
/// exception of the source is rethrown once all threads have finished.
void assignKernel(const AssignTarget& target, const ChunkSource& source);

/// Where an assignment into a block of an image writes: the image's grid, and the block's offset in block axis
/// order with, per block axis, the image axis it runs along (axes in any order).
struct BlockTarget
{
    int width = 0;
    int height = 0;
    int slices = 0;
    std::array<int, 3> offset = {0, 0, 0};
    std::array<int, 3> axisMap = {0, 1, 2};
};

/// Evaluates the source, whose grid is the block's (in block axis order), into the pixels of the target image
/// the block covers; pixels of the block outside the image are computed but not stored. Slices of the block
/// are split over the threads as in assignKernel. With staged, every value is computed before the first is
/// stored, so the source may read any pixel of the destination; otherwise each row is stored as soon as it is
/// computed. An exception of the source is rethrown once all threads have finished (nothing is stored then
/// when staged).
void assignBlockKernel(const AssignTarget& target, const BlockTarget& block, const ChunkSource& source, bool staged);

enum class ReductionOp
{
    Sum,
    Min,
    Max,
};

/// Per value of a pixel, the sum, or the smallest (greatest) value that is not NaN (NaN when there is none).
/// Pixels are split statically over the threads (one thread below 32768 pixels). A sum adds the sums of runs of
/// pixels that do not depend on the number of threads, in their order, so any team gives the bits one thread
/// gives; extremes are exact anyway. A run that the source's evaluator reduces itself (its sum, or its extremes for
/// a minimum or maximum) is not evaluated. With positions (minimum and maximum), the first pixel holding each
/// extreme is appended per value: (x, y, z, 0), or (-1, -1, -1, 0) when there is no value; a run that its evaluator
/// reduces is then evaluated where it holds a better value than the runs before, to find where it first does.
Eigen::VectorXd reduceKernel(ReductionOp op, const ChunkSource& source, ReductionPositions* positions);

/// Count, mean and sum of squared deviations from the mean, per value of a pixel (count, mean and m2 0 for a value
/// that no pixel contributes to).
struct Moments
{
    Eigen::VectorXd count;
    Eigen::VectorXd mean;
    Eigen::VectorXd m2;

    /// Adds the moments of other values (pairwise combination; no cancellation on data with a large mean); an
    /// empty Moments takes the other's.
    void combine(const Moments& other);
};

/// The moments of the source in one pass: every run of pixels is reduced exactly in two passes over its values,
/// which it holds in the first-level cache, and the runs are combined pairwise in their order. Runs do not depend on
/// the number of threads, so neither does the result: any team gives the bits that one thread gives. With excluded,
/// the values equal to it take no part (NaN equals nothing: a NaN value always takes part, and a NaN excluded leaves
/// every value in).
Moments momentsKernel(const ChunkSource& source, std::optional<double> excluded = std::nullopt);

/// Per value of a pixel, the smallest and the greatest value that is not NaN (NaN where there is none).
struct Extrema
{
    Eigen::VectorXd min;
    Eigen::VectorXd max;

    /// Keeps the smaller minimum and the greater maximum of both, per value (NaN only where both are NaN); an
    /// empty Extrema takes the other's.
    void combine(const Extrema& other);
};

/// The smallest and greatest values of the source in one pass over it (each run of pixels is evaluated once and
/// searched for both).
Extrema extremaKernel(const ChunkSource& source);

/// Reads count elements from element first of memory of pixel type code, as values by the map.
void loadElements(const void* data, int code, std::int64_t first, std::int64_t count, const ReadMap& map, double* out);

/// Reads the channels elements of each of the pixels whose first element index is given; an index of -1
/// gives border[c] (0 beyond the fourth channel), unmapped.
void gatherPixels(const void* data, int code, const std::int64_t* firstElements, std::int64_t pixels, int channels,
                  const float* border, const ReadMap& map, double* out);

/// Stores count values into elements first to first + count - 1.
void storeElements(void* data, int code, std::int64_t first, std::int64_t count, const double* values,
                   const StoreMap& map);

/// Stores n values per pixel, for pixels first to first + pixels - 1 of an image of the given channels, value k
/// into channel list[k].
void storeChannels(void* data, int code, int channels, std::int64_t first, std::int64_t pixels,
                   const unsigned long* list, int n, const double* values, const StoreMap& map);

} // namespace Ravelith::ImageMath::internal
