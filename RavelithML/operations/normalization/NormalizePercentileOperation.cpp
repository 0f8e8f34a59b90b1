#include <RavelithML/data/DisplayOptionsUtils.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/normalization/ImplicitMakeFloat.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperationTrees.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/HistogramDataComponent.h>
#include <Ravelith/Image/IntensityMask.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Ravelith::ML {

NormalizePercentileOperation::NormalizePercentileOperation(float minPercentile, float maxPercentile, bool clampValues,
                                                           bool ignoreZeros)
    : Operation("NormalizePercentileOperation", EverythingButLabels)
    , p_minPercentile("min_percentile", 0.f, this, ParamRequired::Yes, "min")
    , p_maxPercentile("max_percentile", 1.f, this, ParamRequired::Yes, "max")
    , p_clampValues("clamp_values", false, this)
    , p_ignoreZeros("ignore_zeros", false, this)
{
    p_minPercentile.setFiniteOnly();
    p_maxPercentile.setFiniteOnly();
    p_minPercentile.setValue(minPercentile);
    p_maxPercentile.setValue(maxPercentile);
    p_clampValues.setValue(clampValues);
    p_ignoreZeros.setValue(ignoreZeros);
}

NormalizePercentileOperation::~NormalizePercentileOperation() = default;

bool NormalizePercentileOperation::configure(const Properties& properties)
{
    if (properties.contains("min_outlier") || properties.contains("max_outlier"))
        warnOperationUnexpectedBehaviour("Parameters 'min_outlier' or 'max_outlier' are not supported anymore");
    return Operation::configure(properties);
}

NormalizePercentileTrees::MappingExpr NormalizePercentileTrees::tree(const ImageLeaf& x, float lower, float range)
{
    return ImageMath::divideIfNotZero(x - lower, range);
}

NormalizePercentileTrees::ClampedExpr NormalizePercentileTrees::clampedTree(const ImageLeaf& x, float lower,
                                                                            float range)
{
    return tree(x, lower, range).clamp(0.0, 1.0);
}

std::vector<std::optional<std::pair<double, double>>>
NormalizePercentileOperation::windowsOfIntegerImages(SharedImageSet& input) const
{
    // The implicit conversion to float keeps the values of integer images of at most 16 bits read unmapped (every
    // such value is a float), so their percentiles are those of the converted image; the histogram counts the
    // stored integers in one pass instead of selecting among millions of equal floats. Masks (and the zero mask)
    // are left to the converted image, where they have always been rendered.
    std::vector<std::optional<std::pair<double, double>>> windows(std::size_t(input.size()));
    if (p_ignoreZeros.value())
        return windows;
    HistogramDataComponent histogram(&input);
    for (int k = 0; k < input.size(); ++k)
    {
        SharedImage& image = *input.get(k);
        const ImageDescriptor& d = image.descriptor();
        const int type = d.pixelType();
        const bool small = type == PixelTypes::UBYTE || type == PixelTypes::BYTE || type == PixelTypes::USHORT ||
                           type == PixelTypes::SHORT;
        if (!small || d.shift() != 0.0 || d.scale() != 1.0 || image.mask() || image.hasGl() || !image.mem())
            continue;
        windows[std::size_t(k)] = histogram.computeAutoWindowing(p_minPercentile.value(),
                                                                 1.0 - static_cast<double>(p_maxPercentile.value()), k,
                                                                 true);
    }
    return windows;
}

void NormalizePercentileOperation::normalise(SharedImage& image, std::pair<double, double> windowLevel) const
{
    const auto [window, level] = windowLevel;
    float lower = static_cast<float>(level - 0.5 * window);
    float upper = static_cast<float>(level + 0.5 * window);
    // Six significant digits, as a stream writes them.
    Log::write(Log::Trace, logCategory(), "minPercentileValue = {:g}", static_cast<double>(lower));
    Log::write(Log::Trace, logCategory(), "maxPercentileValue = {:g}", static_cast<double>(upper));
    // Percentile values that are not numbers give nothing to map by: no pixel was counted for them (all of them
    // masked out, zeros left out by ignore_zeros, or not numbers themselves), or one of them is infinite, which the
    // window and level do not carry back. Every pixel becomes 0, as with equal ones, rather than NaN.
    const bool notNumbers = std::isnan(lower) || std::isnan(upper);
    if (notNumbers)
    {
        warnOperationUnexpectedBehaviour("The percentile values are not numbers: no pixel counts for them (every "
                                         "pixel is masked out, or is zero with ignore_zeros, or is not a number), "
                                         "or one of them is infinite. Every pixel is mapped to 0.");
        lower = 0.f;
        upper = 0.f;
    }
    const float range = upper - lower;
    // Equal percentile values (a constant image or region, or a background that fills both percentiles) leave
    // nothing to divide by: every pixel becomes 0 rather than an infinity or NaN.
    if (range == 0.f && !notNumbers)
        warnOperationUnexpectedBehaviour(
            "The lower and upper percentile values are equal: every pixel is mapped to 0.");
    NormalizePercentileTrees::ImageLeaf x(image), out(image);
    if (p_clampValues.value())
        out = NormalizePercentileTrees::clampedTree(x, lower, range);
    else
        out = NormalizePercentileTrees::tree(x, lower, range);
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RAVELITH_BYTE_TABLE_AVX512 1
/// The table entries of sixteen bytes: the 256 entries held in sixteen registers, an entry picked by its low
/// five bits from a pair of them, the pair by its top three bits.
__attribute__((target("avx512f"))) inline __m512 lookUp16(const __m512 (&t)[16], const std::uint8_t* in)
{
    const __m512i index = _mm512_maskz_cvtepu8_epi32(__mmask16(0xFFFF),
                                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    __m512 pair[8];
    for (int k = 0; k < 8; ++k)
        pair[k] = _mm512_permutex2var_ps(t[2 * k], index, t[2 * k + 1]);
    const __mmask16 m5 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(32));
    const __mmask16 m6 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(64));
    const __mmask16 m7 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(128));
    const __m512 q0 = _mm512_mask_blend_ps(m5, pair[0], pair[1]), q1 = _mm512_mask_blend_ps(m5, pair[2], pair[3]);
    const __m512 q2 = _mm512_mask_blend_ps(m5, pair[4], pair[5]), q3 = _mm512_mask_blend_ps(m5, pair[6], pair[7]);
    const __m512 h0 = _mm512_mask_blend_ps(m6, q0, q1), h1 = _mm512_mask_blend_ps(m6, q2, q3);
    return _mm512_mask_blend_ps(m7, h0, h1);
}

/// out[i] = table[in[i]] for i in [begin, end), sixteen at a time; 64 equal bytes (a scan's background) are
/// one entry stored four times.
__attribute__((target("avx512f"))) void lookUpBytesAvx512(const std::uint8_t* in, float* out, std::int64_t begin,
                                                          std::int64_t end, const float* table)
{
    __m512 t[16];
    for (int k = 0; k < 16; ++k)
        t[k] = _mm512_loadu_ps(table + 16 * k);
    std::int64_t i = begin;
    for (; i + 64 <= end; i += 64)
    {
        const __m512i bytes = _mm512_loadu_si512(in + i);
        const __m512i same = _mm512_set1_epi32(static_cast<int>(std::uint32_t(in[i]) * 0x01010101u));
        if (_mm512_cmpeq_epi32_mask(bytes, same) == __mmask16(0xFFFF))
        {
            const __m512 v = _mm512_set1_ps(table[in[i]]);
            for (int q = 0; q < 4; ++q)
                _mm512_storeu_ps(out + i + 16 * q, v);
            continue;
        }
        for (int q = 0; q < 4; ++q)
            _mm512_storeu_ps(out + i + 16 * q, lookUp16(t, in + i + 16 * q));
    }
    for (; i + 16 <= end; i += 16)
        _mm512_storeu_ps(out + i, lookUp16(t, in + i));
    for (; i < end; ++i)
        out[i] = table[in[i]];
}
#endif

/// out[i] = table[in[i] - lowest] for the n elements of in, where lowest is the smallest value of T.
template <typename T>
void lookUp(const T* in, float* out, std::int64_t n, const float* table)
{
    constexpr std::int64_t lowest = std::numeric_limits<T>::min();
    // Threads take chunks as they come for them: parts of an image take different times (a scan's background).
    constexpr std::int64_t kChunk = 32768;
    const std::int64_t chunks = (n + kChunk - 1) / kChunk;
#if defined(RAVELITH_BYTE_TABLE_AVX512)
    if constexpr (sizeof(T) == 1)
        if (__builtin_cpu_supports("avx512f"))
        {
            // Indexed by the stored byte as unsigned.
            float byByte[256];
            for (int b = 0; b < 256; ++b)
                byByte[b] = table[static_cast<std::int64_t>(static_cast<T>(static_cast<std::uint8_t>(b))) - lowest];
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(in);
#pragma omp parallel for schedule(dynamic, 1)
            for (std::int64_t k = 0; k < chunks; ++k)
                lookUpBytesAvx512(bytes, out, k * kChunk, std::min(n, (k + 1) * kChunk), byByte);
            return;
        }
#endif
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t k = 0; k < chunks; ++k)
        for (std::int64_t i = k * kChunk, end = std::min(n, (k + 1) * kChunk); i < end; ++i)
            out[i] = table[in[i] - lowest];
}

} // namespace

std::unique_ptr<TypedImage<float>>
NormalizePercentileOperation::convertAndNormalise(const MemImage& from, std::pair<double, double> windowLevel) const
{
    std::unique_ptr<TypedImage<float>> result;
    Utils::dispatchPixelType(
        from.descriptor().pixelType(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            if constexpr (std::is_integral_v<T> && sizeof(T) <= 2)
            {
                // What normalise() makes of every stored value, by the same trees on a float image holding them
                // (each is a float): the table gives the converted image's result bit for bit.
                constexpr int kValues = 1 << (8 * sizeof(T));
                constexpr int lowest = std::numeric_limits<T>::min();
                auto values = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT,
                                                                        Eigen::Vector3i(kValues, 1, 1), 1));
                for (int v = 0; v < kValues; ++v)
                    values->pointer()[v] = static_cast<float>(lowest + v);
                SharedImage table(std::shared_ptr<MemImage>(std::move(values)));
                normalise(table, windowLevel);

                // The converted image as the conversion makes it.
                const ImageDescriptor& d = from.descriptor();
                ImageDescriptor out(PixelTypes::FLOAT, d.dimensions(), d.channels());
                out.setSpacing(d.spacing(), d.isMetric());
                result = TypedImage<float>::create(out);
                lookUp(static_cast<const T*>(from.data()), result->pointer(),
                       static_cast<std::int64_t>(d.numElements()),
                       static_cast<const TypedImage<float>*>(table.mem())->pointer());
            }
        },
        [] {});
    return result;
}

std::shared_ptr<SharedImageSet> NormalizePercentileOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    const float minPercentile = p_minPercentile.value(), maxPercentile = p_maxPercentile.value();
    if (minPercentile < 0.f || minPercentile > 1.f || maxPercentile < 0.f || maxPercentile > 1.f)
        throwOperationError("Min/max percentiles must be in [0;1]");
    prepareInputForDevice(*input);
    const std::vector<std::optional<std::pair<double, double>>> fromInput = windowsOfIntegerImages(*input);
    // Images whose percentiles come from the input are normalised while they are converted (one pass instead
    // of a conversion and a mapping); where the conversion does not reach them (GPU), they are mapped after it.
    std::vector<char> normalisedWhileConverting(fromInput.size(), 0);
    const FloatConversion convert = [&](int index, const MemImage& from) -> std::unique_ptr<TypedImage<float>> {
        if (index < 0 || index >= static_cast<int>(fromInput.size()) || !fromInput[std::size_t(index)])
            return nullptr;
        std::unique_ptr<TypedImage<float>> made = convertAndNormalise(from, *fromInput[std::size_t(index)]);
        normalisedWhileConverting[std::size_t(index)] = made != nullptr;
        return made;
    };
    std::shared_ptr<SharedImageSet> set = implicitMakeFloat(*this, std::move(input), convert);

    for (int k = 0; k < set->size(); ++k)
    {
        SharedImage& image = *set->get(k);
        HistogramDataComponent& histogram = set->components().getOrCreate<HistogramDataComponent>(set.get());
        if (k < static_cast<int>(fromInput.size()) && fromInput[std::size_t(k)])
        {
            if (!normalisedWhileConverting[std::size_t(k)])
                normalise(image, *fromInput[std::size_t(k)]);
            continue;
        }
        const std::shared_ptr<Mask> savedMask = image.mask();
        if (p_ignoreZeros.value())
        {
            auto zeros = std::make_shared<IntensityMask>(image.img(), 0.0);
            const ImageDescriptor& d = image.descriptor();
            zeros->setMaskedValue(static_cast<float>((0.0 + d.shift()) * d.scale()));
            image.setMask(zeros);
        }
        std::pair<double, double> windowLevel;
        try
        {
            windowLevel = histogram.computeAutoWindowing(minPercentile, 1.0 - static_cast<double>(maxPercentile), k,
                                                         true);
        }
        catch (...)
        {
            image.setMask(savedMask);
            throw;
        }
        image.setMask(savedMask);
        normalise(image, windowLevel);
    }
    forEachDisplayOptions(*set, [](auto& options) { options.setWindowLevel(1.0, 0.5); });
    return set;
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::NormalizePercentileTrees::ImageLeaf,
                                          Ravelith::ML::NormalizePercentileTrees::MappingExpr);

RAVELITH_REGISTER_OPERATION(NormalizePercentileOperation);
