#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperationTrees.h>

#include "ml/LogLevelGuard.h"
#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Image/HistogramDataComponent.h>
#include <Ravelith/Image/IntensityMask.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

using namespace PointwiseTesting;

namespace {

/// The values 0, 1, ..., n - 1 (quantile p is p (n - 1)).
std::vector<double> ramp(int n)
{
    std::vector<double> values(size_t(n), 0);
    std::iota(values.begin(), values.end(), 0);
    return values;
}

} // namespace

TEST(NormalizePercentile, DefaultsAndRequiredKeys)
{
    auto op = makeUniqueOperation<NormalizePercentileOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_minPercentile.value(), 0.f);
    EXPECT_EQ(op->p_maxPercentile.value(), 1.f);
    EXPECT_FALSE(op->p_clampValues.value());
    EXPECT_FALSE(op->p_ignoreZeros.value());

    {
        Log::CaptureSink log;
        Properties onlyMin;
        onlyMin.setParam("min_percentile", 0.1f);
        EXPECT_FALSE(makeUniqueOperation<NormalizePercentileOperation>(onlyMin));
        EXPECT_TRUE(log.contains("Missing required configure parameter 'max_percentile'"));
        Properties none;
        none.setParam("clamp_values", true);
        EXPECT_FALSE(makeUniqueOperation<NormalizePercentileOperation>(none));
        EXPECT_TRUE(log.contains("Missing required configure parameter 'min_percentile'"));
    }
    Properties aliases;
    aliases.setParam("min", 0.02f);
    aliases.setParam("max", 0.98f);
    Log::CaptureSink log;
    auto fromAliases = makeUniqueOperation<NormalizePercentileOperation>(aliases);
    ASSERT_TRUE(fromAliases);
    EXPECT_EQ(fromAliases->p_minPercentile.value(), 0.02f);
    EXPECT_EQ(fromAliases->p_maxPercentile.value(), 0.98f);
    EXPECT_TRUE(log.contains("Using deprecated parameter 'min'. Please use: 'min_percentile' instead."));

    Properties outliers;
    outliers.setParam("min_percentile", 0.f);
    outliers.setParam("max_percentile", 1.f);
    outliers.setParam("max_outlier", 3.f);
    ASSERT_TRUE(makeUniqueOperation<NormalizePercentileOperation>(outliers));
    EXPECT_EQ(log.count("Parameters 'min_outlier' or 'max_outlier' are not supported anymore", Log::Warning,
                        "ML.NormalizePercentileOperation"),
              1u);
}

TEST(NormalizePercentile, MapsPercentilesToZeroAndOne)
{
    // 101 values 0..100: the 0.1 and 0.3 quantiles are 10 and 30 (lower 10, range 20).
    auto set = setOf<float>(ramp(101));
    NormalizePercentileOperation(0.1f, 0.3f).processImages(set);
    const auto values = stored(*set);
    EXPECT_FLOAT_EQ(values[10], 0);
    EXPECT_FLOAT_EQ(values[20], 0.5);
    EXPECT_FLOAT_EQ(values[30], 1);
    EXPECT_FLOAT_EQ(values[40], 1.5);
    EXPECT_FLOAT_EQ(values[0], -0.5);

    auto clamped = setOf<float>(ramp(101));
    NormalizePercentileOperation(0.1f, 0.3f, true).processImages(clamped);
    EXPECT_EQ(stored(*clamped)[40], 1);
    EXPECT_EQ(stored(*clamped)[0], 0);
    EXPECT_FLOAT_EQ(stored(*clamped)[20], 0.5);
    for (auto* set : {&*clamped})
    {
        EXPECT_EQ(set->components().getAll<HistogramDataComponent>().size(), 1u);
        EXPECT_EQ(set->components().get<DisplayOptions2d>()->window(), 1.0);
        EXPECT_EQ(set->components().get<DisplayOptions3d>()->level(), 0.5);
    }
    // A second run reuses the histogram and the display options.
    NormalizePercentileOperation(0.f, 1.f).processImages(clamped);
    EXPECT_EQ(clamped->components().size(), 3u);

    // Inverted percentiles are accepted: lower 90, upper 10.
    auto inverted = setOf<float>(ramp(101));
    NormalizePercentileOperation(0.9f, 0.1f).processImages(inverted);
    EXPECT_FLOAT_EQ(stored(*inverted)[90], 0);
    EXPECT_FLOAT_EQ(stored(*inverted)[10], 1);
}

TEST(NormalizePercentile, EqualPercentilesMapEveryPixelToZero)
{
    // Both percentiles fall on 5 (lower 5, range 0): no division, every pixel 0, with or without clamping, for
    // float images and for integer ones mapped through their table; a warning once per operation.
    const std::vector<double> values = {1, 5, 5, 5, 9};
    for (const bool clamp : {false, true})
    {
        SCOPED_TRACE(clamp ? "clamped" : "not clamped");
        Log::CaptureSink log;
        NormalizePercentileOperation op(0.4f, 0.6f, clamp);
        for (auto set : {setOf<float>(values), setOf<uint8_t>(values), setOf<int16_t>(values)})
            EXPECT_EQ(stored(*op.processImages(set)), std::vector<double>(values.size(), 0.0));
        EXPECT_EQ(log.count("The lower and upper percentile values are equal: every pixel is mapped to 0.",
                            Log::Warning, "ML.NormalizePercentileOperation"),
                  1u);
    }
    // The same guard in the shader text of the GPU path.
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 1));
    EXPECT_EQ(NormalizePercentileTrees::tree(NormalizePercentileTrees::ImageLeaf(*image), 5.f, 0.f).evalString(true),
              "(float(length(scalarf1) != 0.0) * ((image0)-(scalarf0)))/(scalarf1 + float(length(scalarf1) == 0.0))");

    // A range that is not 0 still divides: 1 and 9 around the percentiles 3 and 7.
    auto wide = setOf<float>({1, 3, 5, 7, 9});
    NormalizePercentileOperation(0.25f, 0.75f).processImages(wide);
    EXPECT_EQ(stored(*wide), std::vector<double>({-0.5, 0, 0.5, 1, 1.5}));

    // With errors on unexpected behaviour, the equal percentiles are refused before the image changes.
    NormalizePercentileOperation strict(0.4f, 0.6f);
    strict.setErrorOnUnexpectedBehaviour(true);
    auto kept = setOf<float>(values);
    EXPECT_THROW(strict.processImages(kept), OperationException);
    EXPECT_EQ(stored(*kept), values);
}

TEST(NormalizePercentile, PercentilesThatAreNotNumbersMapEveryPixelToZero)
{
    // Zeros alone with ignore_zeros (float, and integer converted first) and values that are not numbers leave
    // no pixel for the percentiles, and an infinite percentile leaves no lower value: every pixel becomes 0, not
    // NaN, with a warning of its own once per operation.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::string warning = "The percentile values are not numbers: no pixel counts for them (every pixel is "
                                "masked out, or is zero with ignore_zeros, or is not a number), or one of them is "
                                "infinite. Every pixel is mapped to 0.";
    for (const bool clamp : {false, true})
    {
        SCOPED_TRACE(clamp ? "clamped" : "not clamped");
        Log::CaptureSink log;
        NormalizePercentileOperation ignoringZeros(0.01f, 0.99f, clamp, true);
        for (auto set : {setOf<float>({0, 0, 0, 0}), setOf<uint8_t>({0, 0, 0, 0}), setOf<int16_t>({0, 0, 0, 0})})
            EXPECT_EQ(stored(*ignoringZeros.processImages(set)), std::vector<double>(4, 0.0));
        NormalizePercentileOperation counted(0.f, 1.f, clamp);
        for (const std::vector<double>& values :
             {std::vector<double>{nan, nan, nan}, std::vector<double>{1, 2, inf}, std::vector<double>{-inf, 2, 3}})
            EXPECT_EQ(stored(*counted.processImages(setOf<float>(values))), std::vector<double>(values.size(), 0.0));
        EXPECT_EQ(log.count(warning, Log::Warning, "ML.NormalizePercentileOperation"), 2u);
        EXPECT_FALSE(log.contains("The lower and upper percentile values are equal"));
    }
    // With errors on unexpected behaviour it is refused before the image changes.
    NormalizePercentileOperation strict(0.01f, 0.99f);
    strict.setErrorOnUnexpectedBehaviour(true);
    auto kept = setOf<float>({nan, nan});
    EXPECT_THROW(strict.processImages(kept), OperationException);
    for (const double value : stored(*kept))
        EXPECT_TRUE(std::isnan(value));
}

TEST(NormalizePercentile, IgnoreZerosLeavesZerosOutOfTheSearchOnly)
{
    // Without the zeros the values are 10..20: lower 10, upper 20.
    std::vector<double> values = {0, 0, 0, 0, 0, 0};
    for (int v = 10; v <= 20; ++v)
        values.push_back(v);
    auto set = setOf<float>(values);
    auto mask = std::make_shared<IntensityMask>(nullptr, -1.0);
    set->get(0)->setMask(mask);
    NormalizePercentileOperation(0.f, 1.f, false, true).processImages(set);
    EXPECT_EQ(set->get(0)->mask(), mask);
    const auto result = stored(*set);
    EXPECT_EQ(result[0], -1); // (0 - 10) / 10
    EXPECT_EQ(result[6], 0);
    EXPECT_EQ(result.back(), 1);

    // Under shift 5 the stored value of intensity 0 is 5.
    auto shifted = setOf<int16_t>({5, 5, 15, 25}, 1, 5, 1);
    auto result2 = NormalizePercentileOperation(0.f, 1.f, false, true).processImages(shifted);
    EXPECT_EQ(stored(*result2), std::vector<double>({-1, -1, 0, 1}));
}

TEST(NormalizePercentile, RangeCheckAndImplicitConversion)
{
    for (auto [low, high] : {std::pair{-0.1f, 0.5f}, std::pair{0.1f, 1.5f}})
    {
        auto set = setOf<float>({1, 2, 3});
        EXPECT_EQ(errorOf([&] { NormalizePercentileOperation(low, high).processImages(set); }),
                  "[ML.NormalizePercentileOperation] Min/max percentiles must be in [0;1]");
        EXPECT_EQ(stored(*set), std::vector<double>({1, 2, 3}));
        EXPECT_TRUE(set->components().empty());
    }

    Log::CaptureSink log;
    NormalizePercentileOperation op;
    auto floats = setOf<float>({0, 4});
    EXPECT_EQ(op.processImages(floats), floats);
    EXPECT_FALSE(log.contains("implicit"));

    auto mixed = setOf<float>({0, 4});
    mixed->add(imageOf<int16_t>({2, 6}));
    auto converted = op.processImages(mixed);
    ASSERT_NE(converted, mixed);
    EXPECT_EQ(converted->get(1)->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(stored(*converted, 0), std::vector<double>({0, 1}));
    EXPECT_EQ(stored(*converted, 1), std::vector<double>({0, 1}));
    EXPECT_EQ(stored(*mixed, 1), std::vector<double>({2, 6}));
    op.processImages(mixed);
    EXPECT_EQ(log.count("Input was not float - adding an implicit MakeFloatOperation.", Log::Warning,
                        "ML.NormalizePercentileOperation"),
              1u);
    // The display options of the converted set are set there (the set's components came along).
    EXPECT_EQ(converted->components().getAll<DisplayOptions2d>().size(), 1u);

    NormalizePercentileOperation strict;
    strict.setErrorOnUnexpectedBehaviour(true);
    auto int16 = setOf<int16_t>({2, 6});
    EXPECT_EQ(errorOf([&] { strict.processImages(int16); }),
              "[ML.NormalizePercentileOperation] Input was not float - adding an implicit MakeFloatOperation.");
    EXPECT_EQ(stored(*int16), std::vector<double>({2, 6}));
}

TEST(NormalizePercentile, TracesThePercentileValuesAtLevelZeroOnly)
{
    std::vector<double> values = {12.5, 20};
    for (int level : {0, 1})
    {
        Ravelith::ML::testing::LogLevelGuard guard(level);
        Log::CaptureSink log;
        auto set = setOf<float>(values);
        NormalizePercentileOperation().processImages(set);
        EXPECT_EQ(log.count("minPercentileValue = 12.5", Log::Trace, "ML.NormalizePercentileOperation"),
                  level == 0 ? 1u : 0u);
        EXPECT_EQ(log.count("maxPercentileValue = 20", Log::Trace, "ML.NormalizePercentileOperation"),
                  level == 0 ? 1u : 0u);
    }
}

TEST(NormalizePercentile, IntegerImagesGiveTheValuesOfTheirFloatConversion)
{
    // Percentiles of integer images are counted on the input and bytes are mapped straight into the converted
    // image; the result must be that of the same values given as float, bit for bit. Large enough for the
    // parallel passes, with a background of zeros as in a scan, and the percentiles between values.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> value(-300, 300);
    std::vector<double> values(100003);
    for (double& v : values)
        v = rng() % 5 < 2 ? 0 : value(rng);
    const auto asBytes = [&] {
        std::vector<double> bytes;
        for (double v : values)
            bytes.push_back(std::fabs(v) > 255 ? 255 : std::fabs(v));
        return bytes;
    };
    const auto bitsOf = [](const SharedImageSet& set) {
        const MemImage& mem = *set.mem(0);
        EXPECT_EQ(mem.descriptor().pixelType(), PixelTypes::FLOAT);
        const float* p = static_cast<const float*>(mem.data());
        std::vector<uint32_t> bits(mem.numElements());
        std::memcpy(bits.data(), p, bits.size() * sizeof(float));
        return bits;
    };
    struct Case
    {
        const char* name;
        std::shared_ptr<SharedImageSet> input;
        std::vector<double> real;
    };
    const std::vector<double> bytes = asBytes();
    const std::vector<double> shorts = values;
    std::vector<double> halved;
    for (double v : bytes)
        halved.push_back(v / 2.0 - 1.0);
    const std::vector<double> evenBytes(bytes.begin(), bytes.end() - 1);
    // Long runs of one value (a scan's background and a saturated part) around the random values.
    std::vector<double> runs(40000, 0.0);
    runs.insert(runs.end(), bytes.begin(), bytes.begin() + 5001);
    runs.insert(runs.end(), 20000, 255.0);
    runs.insert(runs.end(), bytes.begin(), bytes.begin() + 33);
    std::vector<double> signedBytes, wideShorts;
    for (double v : values)
    {
        signedBytes.push_back(std::clamp(v, -128.0, 127.0));
        wideShorts.push_back(std::fabs(v) * 200.0);
    }
    const std::vector<Case> cases = {
        {"uint8", setOf<uint8_t>(bytes), bytes},
        {"uint8 with runs", setOf<uint8_t>(runs), runs},
        {"int8", setOf<int8_t>(signedBytes), signedBytes},
        {"int16", setOf<int16_t>(shorts), shorts},
        {"uint16", setOf<uint16_t>(wideShorts), wideShorts},
        {"uint8 with two channels", setOf<uint8_t>(evenBytes, 2), evenBytes},
        {"uint8 mapped", setOf<uint8_t>(bytes, 1, 1.0, 2.0), halved},
    };
    Log::CaptureSink log;
    for (const Case& c : cases)
        for (bool clamp : {true, false})
            for (auto [low, high] : {std::pair{0.01f, 0.99f}, std::pair{0.f, 1.f}, std::pair{0.3f, 0.7f}})
            {
                SCOPED_TRACE(std::string(c.name) + (clamp ? " clamped" : "") + " " + std::to_string(low));
                const NormalizePercentileOperation op(low, high, clamp);
                auto reference = setOf<float>(c.real);
                op.processImages(reference);
                auto input = c.input->clone();
                const std::vector<double> before = stored(*input);
                auto converted = op.processImages(std::shared_ptr<SharedImageSet>(std::move(input)));
                EXPECT_EQ(bitsOf(*converted), bitsOf(*reference));
                EXPECT_EQ(converted->components().getAll<HistogramDataComponent>().size(), 1u);
            }
    // A set of a byte image and a float image: both are converted, the byte image normalised while it is.
    for (bool clamp : {true, false})
    {
        const NormalizePercentileOperation op(0.05f, 0.95f, clamp);
        auto mixed = setOf<uint8_t>(runs);
        mixed->add(setOf<float>(halved)->get(0)->clone());
        auto mixedReference = setOf<float>(runs);
        mixedReference->add(setOf<float>(halved)->get(0)->clone());
        op.processImages(mixedReference);
        auto result = op.processImages(mixed);
        for (int i = 0; i < 2; ++i)
        {
            SharedImageSet one, oneReference;
            one.add(result->get(i)->clone());
            oneReference.add(mixedReference->get(i)->clone());
            EXPECT_EQ(bitsOf(one), bitsOf(oneReference)) << "image " << i << (clamp ? " clamped" : "");
        }
    }
    // A masked byte image keeps its percentiles from the converted image and its mask.
    auto masked = setOf<uint8_t>(bytes);
    masked->get(0)->setMask(std::make_shared<IntensityMask>(masked->img(0), 0.0));
    auto maskedReference = setOf<float>(bytes);
    maskedReference->get(0)->setMask(std::make_shared<IntensityMask>(maskedReference->img(0), 0.0));
    const NormalizePercentileOperation op(0.1f, 0.9f, true);
    op.processImages(maskedReference);
    EXPECT_EQ(bitsOf(*op.processImages(masked)), bitsOf(*maskedReference));
}
