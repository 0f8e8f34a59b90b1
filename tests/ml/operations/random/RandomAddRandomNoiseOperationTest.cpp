/*
 * Checks noise whose strength and seed are drawn anew for each item. The outer operation draws a
 * gate value, then an intensity and a noise seed, and passes both to its inner operation, where
 * the tests read them back. A twin generator with the same seed repeats those draws to predict
 * them. Configuration is checked for what it demands, what it rejects and what it writes back.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/random/RandomAddRandomNoiseOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>

#include "ml/data/TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Ravelith;
using namespace Ravelith::ML;

TEST(RandomAddRandomNoise, BuiltByNameWithItsDefaults)
{
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("RandomAddRandomNoise", std::nullopt);
    auto* op = dynamic_cast<RandomAddRandomNoiseOperation*>(created.get());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "RandomAddRandomNoiseOperation");
    EXPECT_EQ(op->p_intensityRange.value(), Eigen::Vector2d(0, 0));
    EXPECT_EQ(op->p_probability.value(), 1.0);
    EXPECT_EQ(op->operation().p_type.value(), "uniform");
    EXPECT_EQ(op->processingPolicy(), Operation::EverythingButLabels);

    // Without the range the configuration fails; with it, the written configuration lists the range, the
    // probability and the type, never the drawn intensity.
    Properties noRange;
    noRange.setParam("type", std::string("gaussian"));
    EXPECT_FALSE(makeUniqueOperation<RandomAddRandomNoiseOperation>(noRange));
    Properties p = noRange;
    p.setParam("intensity_range", Eigen::Vector2d(0.1, 0.3));
    p.setParam("probability", 0.5);
    // A fixed intensity does not survive configuration: the value is drawn per call, so the key
    // must be missing from what is written.
    p.setParam("intensity", 7.0);
    auto configured = makeUniqueOperation<RandomAddRandomNoiseOperation>(p);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->p_probability.value(), 0.5);
    const Properties written = configured->configuration();
    for (const char* key : {"type", "probability", "intensity_range"})
    {
        EXPECT_TRUE(written.contains(key)) << key;
    }
    EXPECT_FALSE(written.contains("intensity"));
    double probability = 0;
    written.param("probability", probability);
    EXPECT_EQ(probability, 0.5);

    Properties badType;
    badType.setParam("type", std::string("poisson"));
    badType.setParam("intensity_range", Eigen::Vector2d(0.1, 0.3));
    // An unknown type yields no operation even though the range is valid, so the type alone causes
    // this failure.
    EXPECT_FALSE(makeUniqueOperation<RandomAddRandomNoiseOperation>(badType));
}

TEST(RandomAddRandomNoise, ThreeDrawsPerAppliedCallWithFoldedIntensities)
{
    RandomAddRandomNoiseOperation op("uniform", Eigen::Vector2d(-0.2, 0.1), 0.7);
    // The inner probability starts at 0 so that the later check for 1 proves that process sets it.
    // Otherwise the inner gate could suppress noise which the outer gate had let through.
    op.operation().p_probability.setValue(0.0);
    op.seedRandomEngine(21);
    Random::Generator twin(21);
    DataItem item;
    item.set("img", TestImages::set(1, 4));
    int applied = 0;
    for (int call = 0; call < 30; ++call)
    {
        // The gate is drawn as a float and compared as a double, and a value above 0.7 skips the
        // call. A skipped call takes this single draw, an applied one takes three.
        const double gate = twin.getUniformReal<float>(0.f, 1.f);
        op.process(item);
        if (gate > 0.7)
            continue;
        ++applied;
        // Negative draws are folded to their magnitude: -0.15 becomes 0.15. The range -0.2 to 0.1
        // thus gives intensities from 0 to 0.2, not from 0 to 0.1.
        const double intensity = std::abs(twin.getUniformReal<double>(-0.2, 0.1));
        // The seed comes after the intensity and spans the whole unsigned range; swapping the two
        // draws would change both values.
        const unsigned int seed = twin.getUniformInteger<unsigned int>(0u, std::numeric_limits<unsigned int>::max());
        ASSERT_EQ(op.operation().p_intensity.value(), intensity) << call;
        EXPECT_GE(intensity, 0.0);
        EXPECT_LE(intensity, 0.2);
        EXPECT_EQ(op.operation().seed(), std::optional<uint32_t>(seed)) << call;
        EXPECT_EQ(op.operation().p_probability.value(), 1.0);
    }
    // Without an applied call the assertions in the loop would never have run.
    EXPECT_GT(applied, 0);
    EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
}

TEST(RandomAddRandomNoise, EqualSeedsAddEqualNoise)
{
    auto noisy = [](uint32_t seed) {
        RandomAddRandomNoiseOperation op("uniform", Eigen::Vector2d(0.5, 1.0), 1.0);
        op.seedRandomEngine(seed);
        DataItem item;
        item.set("img", TestImages::set(1, 8));
        op.process(item);
        auto* set = dynamic_cast<ImageElement*>(item.get("img"));
        // The pointer refers to memory held by the item, which ends with the lambda, so the eight
        // values are copied into the returned vector.
        const float* values = static_cast<const float*>(set->sis()->mem(0)->data());
        return std::vector<float>(values, values + 8);
    };
    const auto first = noisy(4);
    EXPECT_EQ(first, noisy(4));
    const auto clean = std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7};
    // Rules out that the two runs agree merely because no noise was added. The intensity here is
    // at least 0.5.
    EXPECT_NE(first, clean);
}
