/*
 * Checks the mapping factor * value + bias on real intensities, with lists that hold either one
 * entry for all channels or one entry per channel. Lists are validated against the whole set
 * before the first pixel is written, so a refused call leaves the data as it was. Accepted calls
 * work in place and return the set they were given.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/intensity/LinearIntensityMappingOperation.h>

#include "ml/operations/PointwiseTesting.h"

using namespace PointwiseTesting;

namespace {

const std::string kMappingPrefix = "[ML.LinearIntensityMappingOperation] ";

} // namespace

TEST(LinearIntensityMapping, RefusesListsThatDoNotFitBeforeWritingAnything)
{
    struct Case
    {
        int channels;
        std::vector<double> factor, bias;
        std::string error;
    };
    // The fourth row misfits in both lists and expects the message about factor, which fixes the
    // order of the checks. A single entry fits any channel count, so the fifth and sixth rows fail
    // on bias alone.
    const Case cases[] = {
        {3, {}, {1}, "factor and bias must not be empty"},
        {3, {1}, {}, "factor and bias must not be empty"},
        {3, {1, 2}, {0}, "factor has 2 elements but image has 3 channels"},
        {3, {1, 2}, {1, 2}, "factor has 2 elements but image has 3 channels"},
        {3, {1, 2, 3}, {1, 2}, "bias has 2 elements but image has 3 channels"},
        {1, {1}, {1, 2}, "bias has 2 elements but image has 1 channels"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        auto set = setOf<float>({1, 2, 3, 4, 5, 6}, c.channels);
        LinearIntensityMappingOperation op(c.factor, c.bias);
        EXPECT_EQ(errorOf([&] { op.processImages(set); }), kMappingPrefix + c.error);
        EXPECT_EQ(stored(*set), std::vector<double>({1, 2, 3, 4, 5, 6}));
    }

    // An empty list does not matter for an empty set.
    LinearIntensityMappingOperation op(std::vector<double>{1}, std::vector<double>{});
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op.processImages(empty), empty);
}

TEST(LinearIntensityMapping, EveryImageOfTheSetMustFitThePerChannelLists)
{
    for (int channels : {2, 4})
    {
        auto set = std::make_shared<SharedImageSet>();
        // This image fits the three biases and comes first. If validation and writing alternated
        // image by image, it would already hold 2, 14, 26 when the second one is refused.
        set->add(imageOf<float>({1, 2, 3}, 3));
        set->add(imageOf<float>(std::vector<double>(size_t(channels), 5.0), channels));
        // Confirms that img(-1) is the fitting image, so a channel check that looked only there
        // would miss the other one.
        ASSERT_EQ(set->img(-1)->channels(), 3);
        LinearIntensityMappingOperation op(std::vector<double>{2}, std::vector<double>{0, 10, 20});
        EXPECT_EQ(errorOf([&] { op.processImages(set); }),
                  kMappingPrefix + "bias has 3 elements but image has " + std::to_string(channels) + " channels");
        EXPECT_EQ(stored(*set, 0), std::vector<double>({1, 2, 3}));
        EXPECT_EQ(stored(*set, 1), std::vector<double>(size_t(channels), 5.0));
    }
}

TEST(LinearIntensityMapping, MapsRealIntensities)
{
    auto map = [](const std::shared_ptr<SharedImageSet>& set, std::vector<double> factor, std::vector<double> bias) {
        LinearIntensityMappingOperation op(factor, bias);
        EXPECT_EQ(op.processImages(set), set);
        return stored(*set);
    };
    auto defaults = makeUniqueOperation<LinearIntensityMappingOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->p_factor.value(), std::vector<double>({1.0}));
    EXPECT_EQ(defaults->p_bias.value(), std::vector<double>({0.0}));
    // 0.1 has no exact float representation, so the expected numbers take the same route through a
    // float set instead of being written as doubles.
    auto same = setOf<float>({0.1, -7.25, 3e30});
    defaults->processImages(same);
    EXPECT_EQ(stored(*same), stored(*setOf<float>({0.1, -7.25, 3e30})));

    EXPECT_EQ(map(setOf<float>({1, 2, 3}, 3), {2}, {1}), std::vector<double>({3, 5, 7}));
    // The single factor is spread over the channels while the biases repeat per pixel: 4, 5, 6
    // becomes 2 * 4 + 0 = 8, 2 * 5 + 10 = 20 and 2 * 6 + 20 = 32.
    EXPECT_EQ(map(setOf<float>({1, 2, 3, 4, 5, 6}, 3), {2}, {0, 10, 20}), std::vector<double>({2, 14, 26, 8, 20, 32}));
    EXPECT_EQ(map(setOf<float>({1, 1, 1, 1}, 4), {1, 2, 3, 4}, {0}), std::vector<double>({1, 2, 3, 4}));
    EXPECT_EQ(map(setOf<float>(std::vector<double>(6, 1.0), 6), {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 1}),
              std::vector<double>({1, 2, 3, 4, 5, 7}));
    // Stored 100 under shift 10 and scale 2 is 40; 3 · 40 - 20 = 100 is stored as 220. Stored 200 is 90, and
    // 250 would be stored as 520: its low 8 bits are kept.
    auto scaled = setOf<uint8_t>({100, 200}, 1, 10, 2);
    EXPECT_EQ(map(scaled, {3}, {-20}), std::vector<double>({220, 520 - 512}));
    // The descriptor keeps its mapping, and results are stored under it: a real 100 is written as
    // (100 + 10) * 2 = 220.
    EXPECT_EQ(scaled->get(0)->descriptor().shift(), 10.0);
}
