#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/HistogramDataComponent.h>
#include <Ravelith/Image/IntensityMask.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace Ravelith;

namespace {

/// A set of one image of element type T with the stored values (channels interleaved), under shift and scale.
template <typename T>
std::unique_ptr<SharedImageSet> setOf(const std::vector<double>& stored, int width, int height, int slices,
                                      int channels, double shift = 0, double scale = 1)
{
    std::shared_ptr<TypedImage<T>> mem = TypedImage<T>::create(ImageDescriptor(Utils::imageTypeId<T>(), width, height,
                                                                               slices, channels));
    std::transform(stored.begin(), stored.end(), mem->pointer(), [](double v) { return static_cast<T>(v); });
    auto image = std::make_shared<SharedImage>(mem);
    image->setShiftScale(shift, scale);
    return std::make_unique<SharedImageSet>(image);
}

/// The quantile p of the values, by the definition of the component, from a full sort.
double sortedQuantile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const double position = p * double(values.size() - 1);
    const size_t low = size_t(std::floor(position));
    const double w = position - double(low);
    return w == 0 ? values[low] : values[low] + w * (values[low + 1] - values[low]);
}

HistogramDataComponent& histogramOf(SharedImageSet& set)
{
    return *set.components().add(std::make_unique<HistogramDataComponent>(&set));
}

} // namespace

TEST(HistogramDataComponent, QuantilesMatchASortedReferenceWithAndWithoutMask)
{
    // Large enough for the parallel passes, with duplicates, negative values and a wide spread of magnitudes.
    const int W = 64, H = 48, Z = 20, C = 2;
    std::mt19937 rng(7);
    std::normal_distribution<double> normal(0, 1);
    std::vector<double> stored(size_t(W) * H * Z * C);
    for (double& v : stored)
        v = std::round(std::exp(3 * normal(rng)) * (normal(rng) < 0 ? -1 : 1) * 4) / 4;
    stored[17] = 1e30;
    auto set = setOf<float>(stored, W, H, Z, C, 10, 2);
    HistogramDataComponent& histogram = histogramOf(*set);

    std::vector<double> real;
    for (double v : stored)
        real.push_back(static_cast<float>(v) / 2.0 - 10.0);
    const std::vector<double> fractions = {0, 0.01, 0.02, 0.25, 0.5, 0.5000001, 0.98, 1};
    const std::vector<double> q = histogram.quantiles(0, fractions);
    for (size_t i = 0; i < fractions.size(); ++i)
        EXPECT_DOUBLE_EQ(q[i], sortedQuantile(real, fractions[i])) << fractions[i];

    // The mask leaves out every pixel whose channels all hold the masked stored value.
    float* data = static_cast<float*>(set->mem(0)->data());
    for (size_t p = 0; p < stored.size() / C; p += 3)
        data[p * C] = data[p * C + 1] = 20;
    set->get(0)->setMask(std::make_shared<IntensityMask>(set->img(0), 20.0));
    std::vector<double> counted;
    for (size_t p = 0; p < stored.size() / C; ++p)
        if (p % 3 != 0)
            for (int c = 0; c < C; ++c)
                counted.push_back(set->mem(0)->valueAsDouble(p * C + c) / 2.0 - 10.0);
    const auto [window, level] = histogram.computeAutoWindowing(0.1, 0.2, 0, true);
    const double low = sortedQuantile(counted, 0.1), high = sortedQuantile(counted, 0.8);
    EXPECT_DOUBLE_EQ(window, high - low);
    EXPECT_DOUBLE_EQ(level, (low + high) / 2);
    // Without the flag every pixel counts.
    std::vector<double> all;
    for (size_t k = 0; k < stored.size(); ++k)
        all.push_back(data[k] / 2.0 - 10.0);
    EXPECT_DOUBLE_EQ(histogram.quantiles(0, {0.3}, false)[0], sortedQuantile(all, 0.3));
    EXPECT_NE(sortedQuantile(all, 0.3), sortedQuantile(counted, 0.3));
}

TEST(HistogramDataComponent, FloatsAsStoredMatchASortedReferenceForEveryTeam)
{
    // Floats read as stored and without a mask: many equal values (a few per bucket), NaN, both zeros, the
    // infinities, a subnormal and extremes, over two channels.
    const int W = 64, H = 48, Z = 20, C = 2;
    std::vector<double> stored(size_t(W) * H * Z * C);
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = double(i * 7 % 1000) * 0.5 - 100;
    const std::vector<std::pair<size_t, double>> special = {
        {3, NAN}, {50, NAN}, {999, -0.0}, {1000, 0.0}, {1001, -0.0}, {4000, INFINITY}, {4001, -INFINITY},
        {7000, 1e-40}, {7001, -3e38}, {7002, 3e38}, {stored.size() - 1, NAN}};
    for (const auto& [at, v] : special)
        stored[at] = v;
    auto set = setOf<float>(stored, W, H, Z, C);
    std::vector<double> real;
    for (double v : stored)
        if (!std::isnan(v))
            real.push_back(static_cast<float>(v));
    const std::vector<double> fractions = {0, 1e-5, 0.01, 0.25, 0.5, 0.7500001, 0.99, 0.99999, 1};
    const int before = omp_get_max_threads();
    for (const int team : {1, 3, 8})
    {
        SCOPED_TRACE(team);
        omp_set_num_threads(team);
        const std::vector<double> q = histogramOf(*set).quantiles(0, fractions);
        for (size_t i = 0; i < fractions.size(); ++i)
            EXPECT_DOUBLE_EQ(q[i], sortedQuantile(real, fractions[i])) << fractions[i];
    }
    omp_set_num_threads(before);
}

TEST(HistogramDataComponent, IntegerPixelsNaNAndEmptyCases)
{
    auto set = setOf<int16_t>({5, -3, 7, 1, 1}, 5, 1, 1, 1);
    HistogramDataComponent& histogram = histogramOf(*set);
    EXPECT_EQ(histogram.quantiles(0, {0, 0.25, 0.5, 1, -1, 2}), std::vector<double>({-3, 1, 1, 7, -3, 7}));
    EXPECT_DOUBLE_EQ(histogram.quantiles(0, {0.875})[0], 6.0);
    const auto [window, level] = histogram.computeAutoWindowing(NAN, 0, 0);
    EXPECT_TRUE(std::isnan(window));
    EXPECT_TRUE(std::isnan(level));

    // NaN values are not counted; an image with no counted value gives NaN.
    auto withNaN = setOf<double>({NAN, 4, NAN, 2}, 4, 1, 1, 1);
    EXPECT_EQ(histogramOf(*withNaN).quantiles(0, {0, 1}), std::vector<double>({2, 4}));
    auto allNaN = setOf<float>({NAN, NAN}, 2, 1, 1, 1);
    EXPECT_TRUE(std::isnan(histogramOf(*allNaN).quantiles(0, {0.5})[0]));

    EXPECT_THROW(histogram.quantiles(1, {0.5}), std::out_of_range);
    EXPECT_THROW(HistogramDataComponent().quantiles(0, {0.5}), std::logic_error);
}

TEST(HistogramDataComponent, SmallIntegersAreCountedExactlyUnderAnyMapping)
{
    // Integers of at most 16 bits are counted value by value; every mapping, mask and channel count must give
    // the quantiles of the sorted real values. Large enough for the parallel pass.
    const int W = 97, H = 31, Z = 13, C = 2;
    std::mt19937 rng(3);
    const std::vector<double> fractions = {0, 0.01, 0.25, 0.5, 0.7654321, 0.99, 1};
    const auto check = [&](auto tag, double low, double high) {
        using T = typename decltype(tag)::type;
        std::uniform_int_distribution<int> value{int(low), int(high)};
        std::vector<double> stored(size_t(W) * H * Z * C);
        for (double& v : stored)
            v = rng() % 3 == 0 ? 0 : value(rng); // runs of one value, as a scan's background
        for (auto [shift, scale] : {std::pair{0.0, 1.0}, std::pair{10.0, 2.0}, std::pair{-0.5, 0.3}, std::pair{3.0, -2.0}})
        {
            SCOPED_TRACE(std::to_string(sizeof(T)) + " bytes, shift " + std::to_string(shift) + " scale " +
                         std::to_string(scale));
            auto set = setOf<T>(stored, W, H, Z, C, shift, scale);
            HistogramDataComponent& histogram = histogramOf(*set);
            std::vector<double> real, kept;
            for (size_t k = 0; k < stored.size(); ++k)
            {
                real.push_back(stored[k] / scale - shift);
                if (stored[(k / C) * C] != 0 || stored[(k / C) * C + 1] != 0)
                    kept.push_back(real.back());
            }
            const std::vector<double> q = histogram.quantiles(0, fractions);
            for (size_t i = 0; i < fractions.size(); ++i)
                EXPECT_EQ(q[i], sortedQuantile(real, fractions[i])) << fractions[i];
            // Pixels whose channels all hold stored 0 left out by a mask.
            set->get(0)->setMask(std::make_shared<IntensityMask>(set->img(0), 0.0));
            const std::vector<double> m = histogram.quantiles(0, fractions, true);
            for (size_t i = 0; i < fractions.size(); ++i)
                EXPECT_EQ(m[i], sortedQuantile(kept, fractions[i])) << fractions[i];
        }
    };
    check(std::type_identity<uint8_t>{}, 0, 255);
    check(std::type_identity<int8_t>{}, -128, 127);
    check(std::type_identity<uint16_t>{}, 0, 65535);
    check(std::type_identity<int16_t>{}, -32768, 32767);
}

TEST(HistogramDataComponent, IsATemporaryComponentAddedOncePerSet)
{
    auto set = setOf<float>({1, 2}, 2, 1, 1, 1);
    HistogramDataComponent* first = &histogramOf(*set);
    EXPECT_EQ(&histogramOf(*set), first);
    EXPECT_EQ(set->components().size(), 1u);
    EXPECT_EQ(first->id(), "");
    // A copy of the set holds a histogram of the copy.
    auto copy = set->clone();
    ASSERT_TRUE(copy->components().get<HistogramDataComponent>());
    EXPECT_EQ(copy->components().get<HistogramDataComponent>()->imageSet(), copy.get());
}
