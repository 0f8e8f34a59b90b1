#include <Ravelith/Image/ExprKernels.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/StoreRule.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

namespace Ravelith::ImageMath::internal {

namespace {

/// Values evaluated per run: small enough for the first-level cache, large enough that the virtual call per
/// run does not count.
constexpr std::int64_t kRunValues = 2048;
/// Pixels below this count are reduced by one thread.
constexpr std::int64_t kParallelReductionPixels = 32768;

std::int64_t runPixels(int values)
{
    return std::max<std::int64_t>(1, kRunValues / std::max(1, values));
}

/// Runs body(thread, threads) on a team of the given size; the first exception is rethrown after the team.
template <typename F>
void parallel(int threads, F&& body)
{
    std::exception_ptr error;
#pragma omp parallel num_threads(threads)
    {
        try
        {
            body(omp_get_thread_num(), omp_get_num_threads());
        }
        catch (...)
        {
#pragma omp critical(RavelithExprKernelError)
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
}

/// The share of thread k of t over n items: the first n mod t threads take one more.
std::pair<std::int64_t, std::int64_t> share(std::int64_t n, int k, int t)
{
    const std::int64_t q = n / t, r = n % t;
    const std::int64_t begin = k < r ? k * (q + 1) : k * q + r;
    return {begin, begin + (k < r ? q + 1 : q)};
}

/// Evaluates the source over the pixels range(k, t) gives each thread k of a team of `threads`, run by run,
/// each thread with its own evaluator: reduce(evaluator, k, first, count) first, which reduces the run straight
/// from the evaluator where it can (true), else the run's values are evaluated and handed to
/// consume(k, first, count, values).
template <typename Range, typename Reduce, typename Consume>
void evaluateRuns(const ChunkSource& source, int threads, Range&& range, Reduce&& reduce, Consume&& consume)
{
    const std::int64_t run = runPixels(source.values());
    parallel(threads, [&](int k, int t) {
        const auto [i0, i1] = range(k, t);
        if (i0 >= i1)
            return;
        std::unique_ptr<ChunkEvaluator> evaluator = source.evaluator();
        std::vector<double> values;
        for (std::int64_t i = i0; i < i1; i += run)
        {
            const std::int64_t count = std::min(run, i1 - i);
            if (reduce(*evaluator, k, i, count))
                continue;
            values.resize(std::size_t(run * source.values()));
            evaluator->evaluate(i, count, values.data());
            consume(k, i, count, values.data());
        }
    });
}

/// The team of a reduction: one thread for small images; pixels are shared out evenly.
int reductionThreads(const ChunkSource& source)
{
    return source.pixels() < kParallelReductionPixels ? 1 : omp_get_max_threads();
}

/// Runs of a reduction whose result must not depend on the team: they start at multiples of the run length
/// whatever the team, and every thread takes whole runs.
struct FixedRuns
{
    explicit FixedRuns(const ChunkSource& source)
        : pixels(source.pixels())
        , length(runPixels(source.values()))
        , count(pixels > 0 ? (pixels + length - 1) / length : 0)
        // At least kParallelReductionPixels pixels per thread.
        , threads(int(std::min<std::int64_t>(reductionThreads(source),
                                             (pixels + kParallelReductionPixels - 1) / kParallelReductionPixels)))
    {
    }
    /// The pixels of thread k of t.
    std::pair<std::int64_t, std::int64_t> range(int k, int t) const
    {
        const auto [r0, r1] = share(count, k, t);
        return {r0 * length, std::min(pixels, r1 * length)};
    }
    std::int64_t pixels;
    std::int64_t length;
    std::int64_t count;
    int threads;
};

// Element conversion, one typed loop per pixel type (each compiled for AVX2 as well where clones are on).

template <typename T>
RAVELITH_KERNEL void loadTyped(const T* __restrict src, std::int64_t count, const ReadMap& map, double* __restrict out)
{
    if (map.identity())
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = static_cast<double>(src[i]);
    else
    {
        const double scale = map.scale, shift = map.shift;
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = static_cast<double>(src[i]) / scale - shift;
    }
}

template <typename T>
T storeValue(double v, const StoreMap& map)
{
    if (!map.raw)
        return StoreRule::store<T>((v + map.shift) * map.scale);
    if constexpr (std::is_integral_v<T>)
        if (map.integral)
            return StoreRule::store<T>(static_cast<std::int64_t>(v));
    return StoreRule::store<T>(v);
}

template <typename T>
RAVELITH_KERNEL void storeTyped(T* __restrict dst, std::int64_t count, const double* __restrict values,
                                const StoreMap& map)
{
    if (map.raw && !map.integral)
        for (std::int64_t i = 0; i < count; ++i)
            dst[i] = StoreRule::store<T>(values[i]);
    else if (!map.raw && map.shift == 0.0 && map.scale == 1.0)
        // (v + 0) * 1 is v + 0 (which turns -0 into +0).
        for (std::int64_t i = 0; i < count; ++i)
            dst[i] = StoreRule::store<T>(values[i] + 0.0);
    else if (!map.raw)
    {
        const double shift = map.shift, scale = map.scale;
        for (std::int64_t i = 0; i < count; ++i)
            dst[i] = StoreRule::store<T>((values[i] + shift) * scale);
    }
    else
        for (std::int64_t i = 0; i < count; ++i)
            dst[i] = storeValue<T>(values[i], map);
}

template <typename F>
void byType(int code, F&& f)
{
    Utils::dispatchPixelType(
        code, [&](auto tag) { f(tag); }, [] {});
}

// Reductions of runs of values evaluated into a buffer, value j of the run at v[j * stride], by the lane templates
// of the header (compiled here for each version of the kernels).

RAVELITH_KERNEL double sumRun(const double* v, std::int64_t n, std::int64_t stride)
{
    if (stride == 1)
        return laneSum(n, [v](std::int64_t j) { return v[j]; });
    return laneSum(n, [v, stride](std::int64_t j) { return v[j * stride]; });
}

RAVELITH_KERNEL void extremesRun(const double* v, std::int64_t n, std::int64_t stride, double& low, double& high)
{
    if (stride == 1)
        laneExtremes(n, [v](std::int64_t j) { return v[j]; }, low, high);
    else
        laneExtremes(n, [v, stride](std::int64_t j) { return v[j * stride]; }, low, high);
}

RAVELITH_KERNEL void momentsRun(const double* v, std::int64_t n, std::int64_t stride, const double* excluded,
                                double& count, double& mean, double& m2)
{
    if (stride == 1)
        laneMoments(n, [v](std::int64_t j) { return v[j]; }, excluded, count, mean, m2);
    else
        laneMoments(n, [v, stride](std::int64_t j) { return v[j * stride]; }, excluded, count, mean, m2);
}

/// Index of the first value equal to x, or -1.
std::int64_t findRun(const double* v, std::int64_t n, std::int64_t stride, double x)
{
    for (std::int64_t j = 0; j < n; ++j)
        if (v[j * stride] == x)
            return j;
    return -1;
}

/// Per thread, n values of type T, each thread's on cache lines of its own (threads update theirs once per
/// run; sharing a line with another thread would make every update wait for the other core).
template <typename T>
class PerThread
{
public:
    PerThread(int threads, int n, const T& initial = T())
        : m_stride((std::size_t(n) * sizeof(T) + 2 * kLine - 1) / kLine * kLine / sizeof(T) + 1)
        , m_data(std::size_t(threads) * m_stride, initial)
    {
    }
    T& at(int thread, int c) { return m_data[std::size_t(thread) * m_stride + std::size_t(c)]; }

private:
    static constexpr std::size_t kLine = 64;
    std::size_t m_stride;
    std::vector<T> m_data;
};

/// What one thread keeps of a minimum or maximum, per value of a pixel.
struct Extreme
{
    double value = std::nan("");
    std::int64_t at = -1; // linear pixel index; -1 while nothing was taken
};

} // namespace

// Element access.

void loadElements(const void* data, int code, std::int64_t first, std::int64_t count, const ReadMap& map, double* out)
{
    byType(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        loadTyped(static_cast<const T*>(data) + first, count, map, out);
    });
}

void gatherPixels(const void* data, int code, const std::int64_t* firstElements, std::int64_t pixels, int channels,
                  const float* border, const ReadMap& map, double* out)
{
    byType(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* src = static_cast<const T*>(data);
        for (std::int64_t j = 0; j < pixels; ++j)
        {
            double* o = out + j * channels;
            if (firstElements[j] < 0)
            {
                for (int c = 0; c < channels; ++c)
                    o[c] = c < 4 ? static_cast<double>(border[c]) : 0.0;
                continue;
            }
            loadTyped(src + firstElements[j], channels, map, o);
        }
    });
}

void storeElements(void* data, int code, std::int64_t first, std::int64_t count, const double* values,
                   const StoreMap& map)
{
    byType(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        storeTyped(static_cast<T*>(data) + first, count, values, map);
    });
}

void storeChannels(void* data, int code, int channels, std::int64_t first, std::int64_t pixels,
                   const unsigned long* list, int n, const double* values, const StoreMap& map)
{
    byType(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* dst = static_cast<T*>(data) + first * channels;
        for (std::int64_t j = 0; j < pixels; ++j)
            for (int k = 0; k < n; ++k)
                dst[j * channels + std::int64_t(list[k])] = storeValue<T>(values[j * n + k], map);
    });
}

// Drivers.

void assignKernel(const AssignTarget& target, const ChunkSource& source)
{
    const int n = source.values();
    const std::int64_t slicePixels = std::int64_t(source.width()) * source.height();
    const int S = source.slices();
    if (slicePixels <= 0 || S <= 0 || n <= 0)
        return;
    const std::int64_t run = runPixels(n);
    parallel(S <= 8 ? 1 : omp_get_max_threads(), [&](int k, int t) {
        const auto [z0, z1] = share(S, k, t);
        if (z0 >= z1)
            return;
        std::unique_ptr<ChunkEvaluator> evaluator = source.evaluator();
        std::vector<double> values;
        for (std::int64_t i = z0 * slicePixels, end = z1 * slicePixels; i < end; i += run)
        {
            const std::int64_t count = std::min(run, end - i);
            if (evaluator->evaluateInto(i, count, target))
                continue;
            values.resize(std::size_t(run * n));
            evaluator->evaluate(i, count, values.data());
            if (target.list)
                storeChannels(target.data, target.code, target.channels, i, count, target.list, n, values.data(),
                              target.map);
            else
                storeElements(target.data, target.code, i * n, count * n, values.data(), target.map);
        }
    });
}

namespace {

/// Stores the values of one row of a block (n per pixel, in block order) into the pixels of the image that it
/// covers.
void storeBlockRow(const AssignTarget& target, const BlockTarget& block, int width, int by, int bz, int n,
                   const double* values)
{
    const int dims[3] = {block.width, block.height, block.slices};
    // Image position of block pixel (0, by, bz), and the element step of one block pixel along x.
    std::int64_t at[3] = {0, 0, 0};
    at[block.axisMap[0]] = block.offset[0];
    at[block.axisMap[1]] = std::int64_t(block.offset[1]) + by;
    at[block.axisMap[2]] = std::int64_t(block.offset[2]) + bz;
    for (int b = 1; b < 3; ++b)
        if (at[block.axisMap[b]] < 0 || at[block.axisMap[b]] >= dims[block.axisMap[b]])
            return;
    const int a = block.axisMap[0];
    const std::int64_t x0 = std::max<std::int64_t>(0, -at[a]);
    const std::int64_t x1 = std::min<std::int64_t>(width, dims[a] - at[a]);
    if (x0 >= x1)
        return;
    const std::int64_t strides[3] = {1, block.width, std::int64_t(block.width) * block.height};
    const std::int64_t first = at[0] + at[1] * strides[1] + at[2] * strides[2] + x0 * strides[a];
    const int C = target.channels;
    if (target.list)
        for (std::int64_t x = x0; x < x1; ++x)
            storeChannels(target.data, target.code, C, first + (x - x0) * strides[a], 1, target.list, n, values + x * n,
                          target.map);
    else if (a == 0)
        storeElements(target.data, target.code, first * C, (x1 - x0) * n, values + x0 * n, target.map);
    else
        for (std::int64_t x = x0; x < x1; ++x)
            storeElements(target.data, target.code, (first + (x - x0) * strides[a]) * C, n, values + x * n, target.map);
}

} // namespace

void assignBlockKernel(const AssignTarget& target, const BlockTarget& block, const ChunkSource& source, bool staged)
{
    const int n = source.values();
    const int W = source.width();
    const int H = source.height();
    const int S = source.slices();
    if (W <= 0 || H <= 0 || S <= 0 || n <= 0)
        return;
    const std::int64_t rowValues = std::int64_t(W) * n;
    const int threads = S <= 8 ? 1 : omp_get_max_threads();
    if (staged)
    {
        std::vector<double> values(std::size_t(rowValues * H * S));
        parallel(threads, [&](int k, int t) {
            const auto [z0, z1] = share(S, k, t);
            if (z0 >= z1)
                return;
            std::unique_ptr<ChunkEvaluator> evaluator = source.evaluator();
            evaluator->evaluate(z0 * W * H, (z1 - z0) * W * H, values.data() + z0 * H * rowValues);
        });
        parallel(threads, [&](int k, int t) {
            const auto [z0, z1] = share(S, k, t);
            for (std::int64_t z = z0; z < z1; ++z)
                for (int y = 0; y < H; ++y)
                    storeBlockRow(target, block, W, y, int(z), n, values.data() + (z * H + y) * rowValues);
        });
        return;
    }
    parallel(threads, [&](int k, int t) {
        const auto [z0, z1] = share(S, k, t);
        if (z0 >= z1)
            return;
        std::unique_ptr<ChunkEvaluator> evaluator = source.evaluator();
        std::vector<double> values(static_cast<std::size_t>(rowValues));
        for (std::int64_t z = z0; z < z1; ++z)
            for (int y = 0; y < H; ++y)
            {
                evaluator->evaluate((z * H + y) * W, W, values.data());
                storeBlockRow(target, block, W, y, int(z), n, values.data());
            }
    });
}

Eigen::VectorXd reduceKernel(ReductionOp op, const ChunkSource& source, ReductionPositions* positions)
{
    const int n = source.values();
    const bool extreme = op != ReductionOp::Sum;
    if (!extreme)
    {
        // Every run's sum, added in run order after the team: the same bits for every team size.
        const FixedRuns runs(source);
        std::vector<double> sums(std::size_t(runs.count) * std::size_t(n));
        evaluateRuns(
            source, runs.threads, [&](int k, int t) { return runs.range(k, t); },
            [&](ChunkEvaluator& evaluator, int, std::int64_t first, std::int64_t count) {
                return evaluator.sum(first, count, sums.data() + first / runs.length * n);
            },
            [&](int, std::int64_t first, std::int64_t count, const double* values) {
                double* s = sums.data() + first / runs.length * n;
                for (int c = 0; c < n; ++c)
                    s[c] = sumRun(values + c, count, n);
            });
        Eigen::VectorXd result = Eigen::VectorXd::Zero(n);
        for (std::int64_t r = 0; r < runs.count; ++r)
            for (int c = 0; c < n; ++c)
                result[c] += sums[std::size_t(r * n + c)];
        return result;
    }
    const int threads = reductionThreads(source);
    const bool isMax = op == ReductionOp::Max;
    auto better = [isMax](double a, double b) { return isMax ? a > b : a < b; };

    PerThread<Extreme> kept(threads, n);
    // A run's extremes, per value, where its evaluator reduces it straight from its expression.
    PerThread<double> runLows(threads, n), runHighs(threads, n);
    // The values of a run, evaluated where the run holds a better value than those before and the position of its
    // first occurrence is asked for.
    PerThread<std::vector<double>> runValues(threads, 1);
    // Keeps value c of a run whose best value is best, found at j (-1: not found, the run has none of that value);
    // with a better value than those kept, at(c) gives where it first occurs.
    const auto keep = [&](int k, int c, double best, std::int64_t first, auto&& at) {
        Extreme& e = kept.at(k, c);
        if (e.at >= 0 && !better(best, e.value))
            return;
        const std::int64_t j = at(c);
        if (j < 0)
            return;
        e.value = best;
        e.at = first + j;
    };
    evaluateRuns(
        source, threads, [&](int k, int t) { return share(source.pixels(), k, t); },
        [&](ChunkEvaluator& evaluator, int k, std::int64_t first, std::int64_t count) {
            if (!evaluator.extremes(first, count, &runLows.at(k, 0), &runHighs.at(k, 0)))
                return false;
            std::vector<double>& values = runValues.at(k, 0);
            bool evaluated = false;
            for (int c = 0; c < n; ++c)
            {
                const double low = runLows.at(k, c), high = runHighs.at(k, c);
                // A run of NaN only leaves both searches at their start (+inf above -inf); any value makes
                // low <= high.
                keep(k, c, isMax ? high : low, first, [&](int v) -> std::int64_t {
                    if (!(low <= high))
                        return -1;
                    if (!positions)
                        return 0;
                    if (!evaluated)
                    {
                        values.resize(std::size_t(count * n));
                        evaluator.evaluate(first, count, values.data());
                        evaluated = true;
                    }
                    return findRun(values.data() + v, count, n, isMax ? high : low);
                });
            }
            return true;
        },
        [&](int k, std::int64_t first, std::int64_t count, const double* values) {
            for (int c = 0; c < n; ++c)
            {
                double low, high;
                extremesRun(values + c, count, n, low, high);
                // The run holds a better value (or the first value at all): find where it first occurs. A run
                // whose best is the start value holds it only when some value equals it (else all are NaN).
                keep(k, c, isMax ? high : low, first,
                     [&](int v) { return findRun(values + v, count, n, isMax ? high : low); });
            }
        });

    Eigen::VectorXd result(n);
    for (int c = 0; c < n; ++c)
    {
        // Threads in order; ties keep the earlier thread, so the first pixel holding the extreme wins.
        Extreme best;
        for (int k = 0; k < threads; ++k)
        {
            const Extreme& e = kept.at(k, c);
            if (e.at >= 0 && (best.at < 0 || better(e.value, best.value)))
                best = e;
        }
        result[c] = best.value;
        if (positions)
        {
            if (best.at < 0)
                positions->push_back(Eigen::Vector4i(-1, -1, -1, 0));
            else
            {
                const std::int64_t W = source.width(), H = source.height();
                positions->push_back(Eigen::Vector4i(int(best.at % W), int((best.at / W) % H), int(best.at / (W * H)),
                                                     0));
            }
        }
    }
    return result;
}

namespace {

/// Adds the moments of other values (per value a count, a mean and a sum of squared deviations) to those of n
/// values, value by value; a count of 0 adds nothing, and takes the other's moments.
void addMoments(double* count, double* mean, double* m2, int n, const double* countB, const double* meanB,
                const double* m2B)
{
    for (int c = 0; c < n; ++c)
    {
        const double a = count[c], b = countB[c];
        if (b <= 0)
            continue;
        if (a <= 0)
        {
            count[c] = b;
            mean[c] = meanB[c];
            m2[c] = m2B[c];
            continue;
        }
        const double total = a + b;
        const double d = meanB[c] - mean[c];
        mean[c] += d * (b / total);
        m2[c] += m2B[c] + d * d * (a * b / total);
        count[c] = total;
    }
}

} // namespace

void Moments::combine(const Moments& other)
{
    if (other.count.size() == 0)
        return;
    if (count.size() == 0)
    {
        *this = other;
        return;
    }
    addMoments(count.data(), mean.data(), m2.data(), int(mean.size()), other.count.data(), other.mean.data(),
               other.m2.data());
}

Moments momentsKernel(const ChunkSource& source, std::optional<double> excluded)
{
    const int n = source.values();
    const FixedRuns runs(source);
    Moments result{Eigen::VectorXd::Zero(n), Eigen::VectorXd::Zero(n), Eigen::VectorXd::Zero(n)};
    if (runs.count <= 0)
        return result;
    // Every run's moments, exact in two passes over its values, folded in run order after the team: the same
    // bits for every team size.
    std::vector<double> counts(std::size_t(runs.count) * std::size_t(n)), means(counts.size()), m2s(counts.size());
    const double* without = excluded ? &*excluded : nullptr;
    evaluateRuns(
        source, runs.threads, [&](int k, int t) { return runs.range(k, t); },
        [&](ChunkEvaluator& evaluator, int, std::int64_t first, std::int64_t count) {
            const std::size_t at = std::size_t(first / runs.length * n);
            return evaluator.moments(first, count, without, counts.data() + at, means.data() + at, m2s.data() + at);
        },
        [&](int, std::int64_t first, std::int64_t count, const double* values) {
            const std::size_t at = std::size_t(first / runs.length * n);
            for (int c = 0; c < n; ++c)
            {
                const std::size_t i = at + std::size_t(c);
                momentsRun(values + c, count, n, without, counts[i], means[i], m2s[i]);
            }
        });
    for (std::int64_t r = 0; r < runs.count; ++r)
        addMoments(result.count.data(), result.mean.data(), result.m2.data(), n, counts.data() + r * n,
                   means.data() + r * n, m2s.data() + r * n);
    return result;
}

void Extrema::combine(const Extrema& other)
{
    if (min.size() == 0)
    {
        *this = other;
        return;
    }
    for (Eigen::Index c = 0; c < min.size(); ++c)
    {
        if (!std::isnan(other.min[c]) && (std::isnan(min[c]) || other.min[c] < min[c]))
            min[c] = other.min[c];
        if (!std::isnan(other.max[c]) && (std::isnan(max[c]) || other.max[c] > max[c]))
            max[c] = other.max[c];
    }
}

Extrema extremaKernel(const ChunkSource& source)
{
    const int n = source.values();
    const int threads = reductionThreads(source);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    PerThread<double> lows(threads, n, nan);
    PerThread<double> highs(threads, n, nan);
    // A run's extremes, per value, before they are kept.
    PerThread<double> runLows(threads, n), runHighs(threads, n);
    const auto keep = [&](int k) {
        for (int c = 0; c < n; ++c)
        {
            const double low = runLows.at(k, c), high = runHighs.at(k, c);
            // A run of NaN only leaves both searches at their start (+inf above -inf); any value makes
            // low <= high.
            if (!(low <= high))
                continue;
            double& l = lows.at(k, c);
            double& h = highs.at(k, c);
            if (std::isnan(l) || low < l)
                l = low;
            if (std::isnan(h) || high > h)
                h = high;
        }
    };
    evaluateRuns(
        source, threads, [&](int k, int t) { return share(source.pixels(), k, t); },
        [&](ChunkEvaluator& evaluator, int k, std::int64_t first, std::int64_t count) {
            if (!evaluator.extremes(first, count, &runLows.at(k, 0), &runHighs.at(k, 0)))
                return false;
            keep(k);
            return true;
        },
        [&](int k, std::int64_t, std::int64_t count, const double* values) {
            for (int c = 0; c < n; ++c)
                extremesRun(values + c, count, n, runLows.at(k, c), runHighs.at(k, c));
            keep(k);
        });
    Extrema result{Eigen::VectorXd::Constant(n, nan), Eigen::VectorXd::Constant(n, nan)};
    for (int k = 0; k < threads; ++k)
    {
        Extrema partial{Eigen::VectorXd(n), Eigen::VectorXd(n)};
        for (int c = 0; c < n; ++c)
        {
            partial.min[c] = lows.at(k, c);
            partial.max[c] = highs.at(k, c);
        }
        result.combine(partial);
    }
    return result;
}

} // namespace Ravelith::ImageMath::internal
