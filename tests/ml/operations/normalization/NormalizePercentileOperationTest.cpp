#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>

#include "ml/LogLevelGuard.h"
#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Image/HistogramDataComponent.h>
#include <Ravelith/Image/IntensityMask.h>

#include <cmath>
#include <numeric>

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

TEST(NormalizePercentile, EqualPercentilesGiveInfinitiesAndNaN)
{
    auto set = setOf<float>({1, 5, 5, 5, 9});
    NormalizePercentileOperation(0.4f, 0.6f).processImages(set);
    const auto values = stored(*set);
    EXPECT_EQ(values[0], -INFINITY);
    EXPECT_TRUE(std::isnan(values[1]));
    EXPECT_EQ(values[4], INFINITY);
    auto clamped = setOf<float>({1, 5, 9});
    NormalizePercentileOperation(0.5f, 0.5f, true).processImages(clamped);
    EXPECT_EQ(stored(*clamped)[0], 0);
    EXPECT_TRUE(std::isnan(stored(*clamped)[1]));
    EXPECT_EQ(stored(*clamped)[2], 1);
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
