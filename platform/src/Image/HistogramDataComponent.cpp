#include <Ravelith/Image/HistogramDataComponent.h>

#include <Ravelith/Image/Mask.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace Ravelith {

namespace {

// The selection runs in two passes over the pixels: the first counts the values per bucket of their order
// key, the second gathers the values of the few buckets that hold a wanted rank, among which std::nth_element
// finds the exact value. The buckets are the top bits of the float's order key, so they follow the
// distribution (and outliers cannot squeeze all values into one bucket).
constexpr int kBucketBits = 16;
constexpr size_t kBuckets = size_t(1) << kBucketBits;

/// The bucket of a value: the top bits of a key that orders like the float nearest to the value. Rounding
/// to float is monotone, so values of a lower bucket are never greater than those of a higher one.
inline uint32_t bucketOf(double value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(value));
    const uint32_t key = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return key >> (32 - kBucketBits);
}

/// The bucket of a stored float: bucketOf(x) for every value but NaN, which gets kBuckets (not counted).
inline uint32_t floatBucket(float x)
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint32_t key = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return std::isnan(x) ? static_cast<uint32_t>(kBuckets) : key >> (32 - kBucketBits);
}

/// Values of a float image whose buckets are taken at once (a loop over plain floats, vectorised).
constexpr int64_t kFloatBlock = 1024;

/// The buckets of m <= kFloatBlock stored floats.
void floatBuckets(const float* data, int64_t m, uint32_t* buckets)
{
    for (int64_t j = 0; j < m; ++j)
        buckets[j] = floatBucket(data[j]);
}

/// Adds the buckets of n stored floats to counts (kBuckets entries), NaN left out.
void countFloatBuckets(const float* data, int64_t n, uint64_t* counts)
{
    // Two tables in turn: values of one bucket one after another would otherwise each wait for the increment
    // before. 32-bit counts, added to the caller's before they could overflow.
    std::vector<uint32_t> tables(2 * (kBuckets + 1), 0);
    uint32_t* even = tables.data();
    uint32_t* odd = even + kBuckets + 1;
    const auto flush = [&] {
        for (size_t b = 0; b < kBuckets; ++b)
            counts[b] += uint64_t(even[b]) + odd[b];
        std::fill(tables.begin(), tables.end(), 0u);
    };
    uint32_t buckets[kFloatBlock];
    int64_t unflushed = 0;
    for (int64_t i = 0; i < n; i += kFloatBlock)
    {
        const int64_t m = std::min(kFloatBlock, n - i);
        floatBuckets(data + i, m, buckets);
        int64_t j = 0;
        for (; j + 1 < m; j += 2)
        {
            ++even[buckets[j]];
            ++odd[buckets[j + 1]];
        }
        if (j < m)
            ++even[buckets[j]];
        unflushed += m;
        if (unflushed >= (int64_t(1) << 31))
        {
            flush();
            unflushed = 0;
        }
    }
    flush();
}

/// The counted values of one image: its memory copy read as real intensities, NaN values and the pixels
/// that the mask image holds 0 for left out. Threads of one team split the pixels the same way in every pass.
struct CountedValues
{
    const MemImage* mem = nullptr;
    const uint8_t* mask = nullptr;
    int64_t pixels = 0;
    int64_t channels = 0;
    double scale = 1.0;
    double shift = 0.0;

    std::pair<int64_t, int64_t> rangeOf(int thread, int threads) const
    {
        const int64_t q = pixels / threads, r = pixels % threads;
        const int64_t begin = thread * q + std::min<int64_t>(thread, r);
        return {begin, begin + q + (thread < r ? 1 : 0)};
    }

    /// Calls f(value) for every counted value of the pixels [begin, end).
    template <typename F>
    void forEach(int64_t begin, int64_t end, F&& f) const
    {
        Utils::dispatchPixelType(
            mem->type(),
            [&](auto tag) {
                using T = typename decltype(tag)::type;
                if (scale == 1.0 && shift == 0.0)
                    scan<T, false>(begin, end, f);
                else
                    scan<T, true>(begin, end, f);
            },
            [] {});
    }

    template <typename T, bool Mapped, typename F>
    void scan(int64_t begin, int64_t end, F& f) const
    {
        const T* data = static_cast<const T*>(mem->data());
        for (int64_t p = begin; p < end; ++p)
        {
            if (mask && mask[p] == 0)
                continue;
            for (int64_t c = 0; c < channels; ++c)
            {
                double v = static_cast<double>(data[p * channels + c]);
                if constexpr (Mapped)
                    v = v / scale - shift;
                if (!std::isnan(v))
                    f(v);
            }
        }
    }
};

/// True for the pixel types whose values are counted one by one: integers of at most 16 bits.
bool countable(int type)
{
    return type == PixelTypes::UBYTE || type == PixelTypes::BYTE || type == PixelTypes::USHORT ||
           type == PixelTypes::SHORT;
}

/// The counts of the stored values of an integer image, smallest value first.
struct CountedIntegers
{
    int64_t lowest = 0; ///< the stored value of counts[0]
    std::vector<uint64_t> counts;
    uint64_t n = 0;

    /// The stored value of rank r (0 <= r < n) among the counted values sorted ascending.
    int64_t storedAt(uint64_t r) const
    {
        uint64_t seen = 0;
        for (size_t v = 0; v < counts.size(); ++v)
        {
            seen += counts[v];
            if (r < seen)
                return lowest + static_cast<int64_t>(v);
        }
        return lowest + static_cast<int64_t>(counts.size()) - 1;
    }
};

/// Counts the stored values of the counted pixels, each thread its own counts, added in thread order.
CountedIntegers countIntegers(const CountedValues& values, int threads)
{
    CountedIntegers result;
    Utils::dispatchPixelType(
        values.mem->type(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            if constexpr (std::is_integral_v<T> && sizeof(T) <= 2)
            {
                constexpr size_t kValues = size_t(1) << (8 * sizeof(T));
                result.lowest = std::numeric_limits<T>::min();
                std::vector<uint64_t> counts(static_cast<size_t>(threads) * kValues, 0);
                const T* data = static_cast<const T*>(values.mem->data());
                const uint8_t* mask = values.mask;
                const int64_t channels = values.channels;
                // Chunks of pixels handed out as threads come for them: counts add up in any order, and how
                // fast a part of the image is counted depends on what it holds (a scan's background is quick).
                constexpr int64_t kChunk = 32768;
                const int64_t chunks = (values.pixels + kChunk - 1) / kChunk;
#pragma omp parallel num_threads(threads)
                {
                    const int t = omp_get_thread_num();
                    uint64_t* own = counts.data() + static_cast<size_t>(t) * kValues;
                    const auto slot = [](T v) {
                        return static_cast<size_t>(static_cast<int64_t>(v) - int64_t(std::numeric_limits<T>::min()));
                    };
                    if (mask)
                    {
#pragma omp for schedule(dynamic, 1) nowait
                        for (int64_t k = 0; k < chunks; ++k)
                            for (int64_t p = k * kChunk; p < std::min(values.pixels, (k + 1) * kChunk); ++p)
                                if (mask[p] != 0)
                                    for (int64_t c = 0; c < channels; ++c)
                                        ++own[slot(data[p * channels + c])];
                    }
                    else if constexpr (sizeof(T) == 1)
                    {
                        // Eight counts per value in turn: in runs of one value (a scan's background) each
                        // increment would otherwise wait for the one before. A block of 16 equal bytes is
                        // counted at once.
                        constexpr int kWays = 8;
                        uint64_t ways[kWays][kValues] = {};
#pragma omp for schedule(dynamic, 1) nowait
                        for (int64_t k = 0; k < chunks; ++k)
                        {
                            int64_t i = k * kChunk * channels;
                            const int64_t last = std::min(values.pixels, (k + 1) * kChunk) * channels;
                            for (; i + 2 * kWays <= last; i += 2 * kWays)
                            {
                                uint64_t words[2];
                                std::memcpy(words, data + i, sizeof words);
                                const uint64_t same =
                                    uint64_t(static_cast<uint8_t>(data[i])) * 0x0101010101010101ull;
                                if (words[0] == same && words[1] == same)
                                {
                                    ways[0][slot(data[i])] += 2 * kWays;
                                    continue;
                                }
                                for (int w = 0; w < kWays; ++w)
                                    ++ways[w][slot(data[i + w])];
                                for (int w = 0; w < kWays; ++w)
                                    ++ways[w][slot(data[i + kWays + w])];
                            }
                            for (; i < last; ++i)
                                ++ways[0][slot(data[i])];
                        }
                        for (size_t v = 0; v < kValues; ++v)
                            for (int w = 0; w < kWays; ++w)
                                own[v] += ways[w][v];
                    }
                    else
                    {
#pragma omp for schedule(dynamic, 1) nowait
                        for (int64_t k = 0; k < chunks; ++k)
                            for (int64_t i = k * kChunk * channels;
                                 i < std::min(values.pixels, (k + 1) * kChunk) * channels; ++i)
                                ++own[slot(data[i])];
                    }
                }
                result.counts.assign(kValues, 0);
                for (int t = 0; t < threads; ++t)
                    for (size_t v = 0; v < kValues; ++v)
                        result.counts[v] += counts[static_cast<size_t>(t) * kValues + v];
                for (uint64_t c : result.counts)
                    result.n += c;
            }
        },
        [] {});
    return result;
}

} // namespace

HistogramDataComponent::HistogramDataComponent(SharedImageSet* set)
{
    m_parent = set;
}

HistogramDataComponent::~HistogramDataComponent() = default;

std::unique_ptr<DataComponentBase> HistogramDataComponent::clone() const
{
    return std::make_unique<HistogramDataComponent>(*this);
}

SharedImageSet* HistogramDataComponent::imageSet() const
{
    return dynamic_cast<SharedImageSet*>(m_parent);
}

std::vector<double> HistogramDataComponent::quantiles(int index, const std::vector<double>& fractions,
                                                      bool useMask) const
{
    const SharedImageSet* set = imageSet();
    if (!set)
        throw std::logic_error("HistogramDataComponent: the component belongs to no image set");
    if (index < 0 || index >= set->size())
        throw std::out_of_range("HistogramDataComponent: the set has no image " + std::to_string(index));
    SharedImage& image = *set->get(index);
    const MemImage* mem = image.mem();
    if (!mem || !Utils::dispatchPixelType(
                    mem->type(), [](auto) { return true; }, [] { return false; }))
        throw std::runtime_error("HistogramDataComponent: image " + std::to_string(index) + " has no readable pixels");

    std::unique_ptr<TypedImage<uint8_t>> maskImage;
    if (useMask && image.mask())
    {
        maskImage = image.mask()->createMaskImage(*mem);
        if (!maskImage)
            throw std::runtime_error("HistogramDataComponent: the mask of image " + std::to_string(index) +
                                     " cannot be rendered");
    }

    const ImageDescriptor& d = mem->descriptor();
    CountedValues values;
    values.mem = mem;
    values.mask = maskImage ? maskImage->pointer() : nullptr;
    values.pixels = static_cast<int64_t>(d.numPixels());
    values.channels = d.channels();
    values.scale = d.scale();
    values.shift = d.shift();

    const int threads = std::max(1, std::min<int>(omp_get_max_threads(), static_cast<int>(values.pixels / 4096) + 1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> result(fractions.size(), nan);

    // The ranks each fraction needs: one, or two to interpolate between.
    struct Position
    {
        uint64_t low, high;
        double weight;
    };
    const auto positionsOf = [&fractions](uint64_t n) {
        std::vector<Position> positions(fractions.size(), {0, 0, 0});
        for (size_t i = 0; i < fractions.size(); ++i)
        {
            if (std::isnan(fractions[i]))
                continue;
            const double position = std::clamp(fractions[i], 0.0, 1.0) * static_cast<double>(n - 1);
            const uint64_t low = std::min<uint64_t>(static_cast<uint64_t>(std::floor(position)), n - 1);
            const double weight = position - static_cast<double>(low);
            positions[i] = {low, weight > 0 && low + 1 < n ? low + 1 : low, weight};
        }
        return positions;
    };
    const auto interpolate = [&](const std::vector<Position>& positions, auto&& valueAt) {
        for (size_t i = 0; i < fractions.size(); ++i)
        {
            if (std::isnan(fractions[i]))
                continue;
            const double a = valueAt(positions[i].low), b = valueAt(positions[i].high);
            const double w = positions[i].weight;
            result[i] = a == b ? a : std::isfinite(a) && std::isfinite(b) ? a + w * (b - a) : (1 - w) * a + w * b;
        }
    };

    // Integers of at most 16 bits read through an increasing mapping: their values are counted exactly, one
    // count per stored value, in one pass; the value of a rank is then the mapped stored value holding it.
    if (countable(mem->type()) && values.scale > 0 && std::isfinite(values.scale) && std::isfinite(values.shift))
    {
        const CountedIntegers counted = countIntegers(values, threads);
        if (counted.n == 0)
            return result;
        const std::vector<Position> positions = positionsOf(counted.n);
        interpolate(positions, [&](uint64_t rank) {
            const int64_t stored = counted.storedAt(rank);
            return values.scale == 1.0 && values.shift == 0.0
                       ? static_cast<double>(stored)
                       : static_cast<double>(stored) / values.scale - values.shift;
        });
        return result;
    }

    // Float pixels read as stored and without a mask are taken straight from memory: their buckets are those of
    // their own bits.
    const float* floats = mem->type() == PixelTypes::FLOAT && !values.mask && values.scale == 1.0 &&
                                  values.shift == 0.0
                              ? static_cast<const float*>(mem->data())
                              : nullptr;

    // Pass 1: per-thread counts per bucket.
    std::vector<uint64_t> counts(static_cast<size_t>(threads) * kBuckets, 0);
#pragma omp parallel num_threads(threads)
    {
        const int t = omp_get_thread_num();
        const auto [begin, end] = values.rangeOf(t, threads);
        uint64_t* own = counts.data() + static_cast<size_t>(t) * kBuckets;
        if (floats)
            countFloatBuckets(floats + begin * values.channels, (end - begin) * values.channels, own);
        else
            values.forEach(begin, end, [own](double v) { ++own[bucketOf(v)]; });
    }
    std::vector<uint64_t> total(kBuckets, 0);
    for (int t = 0; t < threads; ++t)
        for (size_t b = 0; b < kBuckets; ++b)
            total[b] += counts[static_cast<size_t>(t) * kBuckets + b];
    uint64_t n = 0;
    std::vector<uint64_t> before(kBuckets);
    for (size_t b = 0; b < kBuckets; ++b)
    {
        before[b] = n;
        n += total[b];
    }

    if (n == 0)
        return result;

    // The buckets that hold the ranks the fractions need.
    struct Wanted
    {
        uint64_t rank;
        uint32_t bucket;
        double value = 0;
    };
    std::vector<Wanted> wanted;
    auto want = [&](uint64_t rank) {
        const uint32_t bucket = static_cast<uint32_t>(std::upper_bound(before.begin(), before.end(), rank) -
                                                      before.begin() - 1);
        wanted.push_back({rank, bucket});
        return wanted.size() - 1;
    };
    const std::vector<Position> positions = positionsOf(n);
    std::vector<size_t> lowSlot(positions.size()), highSlot(positions.size());
    for (size_t i = 0; i < fractions.size(); ++i)
    {
        if (std::isnan(fractions[i]))
            continue;
        lowSlot[i] = want(positions[i].low);
        highSlot[i] = want(positions[i].high);
    }

    // Pass 2: gather the values of the wanted buckets, each thread into its own slots.
    std::vector<uint32_t> buckets;
    for (const Wanted& w : wanted)
        buckets.push_back(w.bucket);
    std::sort(buckets.begin(), buckets.end());
    buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
    std::vector<std::vector<double>> gathered(buckets.size());
    for (size_t k = 0; k < buckets.size(); ++k)
        gathered[k].resize(total[buckets[k]]);
    // For floats taken straight from memory: per bucket, 1 + its place among the wanted ones, or 0.
    std::vector<uint16_t> slotOf;
    if (floats && buckets.size() < 65535)
    {
        slotOf.assign(kBuckets + 1, 0);
        for (size_t k = 0; k < buckets.size(); ++k)
            slotOf[buckets[k]] = static_cast<uint16_t>(k + 1);
    }
#pragma omp parallel num_threads(threads)
    {
        const int t = omp_get_thread_num();
        const auto [begin, end] = values.rangeOf(t, threads);
        std::vector<double*> out(buckets.size());
        for (size_t k = 0; k < buckets.size(); ++k)
        {
            uint64_t offset = 0;
            for (int s = 0; s < t; ++s)
                offset += counts[static_cast<size_t>(s) * kBuckets + buckets[k]];
            out[k] = gathered[k].data() + offset;
        }
        if (!slotOf.empty())
        {
            const float* data = floats + begin * values.channels;
            const int64_t n = (end - begin) * values.channels;
            uint32_t blockBuckets[kFloatBlock];
            for (int64_t i = 0; i < n; i += kFloatBlock)
            {
                const int64_t m = std::min(kFloatBlock, n - i);
                floatBuckets(data + i, m, blockBuckets);
                for (int64_t j = 0; j < m; ++j)
                    if (const uint16_t slot = slotOf[blockBuckets[j]])
                        *out[slot - 1]++ = static_cast<double>(data[i + j]);
            }
        }
        else
            values.forEach(begin, end, [&](double v) {
                const uint32_t b = bucketOf(v);
                for (size_t k = 0; k < buckets.size(); ++k)
                    if (buckets[k] == b)
                    {
                        *out[k]++ = v;
                        break;
                    }
            });
    }

    for (Wanted& w : wanted)
    {
        std::vector<double>& in =
            gathered[size_t(std::lower_bound(buckets.begin(), buckets.end(), w.bucket) - buckets.begin())];
        auto nth = in.begin() + static_cast<std::ptrdiff_t>(w.rank - before[w.bucket]);
        std::nth_element(in.begin(), nth, in.end());
        w.value = *nth;
    }
    // The slots are in the order the positions asked for them: low then high per fraction.
    std::vector<double> slotValue(wanted.size());
    for (size_t k = 0; k < wanted.size(); ++k)
        slotValue[k] = wanted[k].value;
    std::vector<Position> slots = positions;
    for (size_t i = 0; i < fractions.size(); ++i)
        slots[i] = {lowSlot[i], highSlot[i], positions[i].weight};
    interpolate(slots, [&](uint64_t slot) { return slotValue[size_t(slot)]; });
    return result;
}

std::pair<double, double> HistogramDataComponent::computeAutoWindowing(double lower, double upper, int index,
                                                                       bool useMask) const
{
    const std::vector<double> q = quantiles(index, {lower, 1.0 - upper}, useMask);
    return {q[1] - q[0], (q[0] + q[1]) * 0.5};
}

} // namespace Ravelith
