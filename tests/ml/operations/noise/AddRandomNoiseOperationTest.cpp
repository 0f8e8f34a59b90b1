/*
 * Pins how random noise is added to image sets. Gamma noise is sampled from the operation's own
 * engine and written into the input set, while uniform, gaussian and shot noise go through a host
 * algorithm that delivers a new set. A call on a set first makes one uniform draw for the
 * probability, and only then draws samples or a seed, so the number and order of draws decide
 * whether results can be reproduced. Several tests replay those draws on a reference generator
 * with the same seed and compare engine states, samples or seeds.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/noise/AddRandomNoiseOperation.h>

#include <Ravelith/Algorithm/AddNoiseAlgorithm.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>
#include <random>

using namespace PointwiseTesting;

namespace {

/// A float set of n values, each `value`, under shift and scale.
std::shared_ptr<SharedImageSet> floats(int n, double value, double shift = 0, double scale = 1)
{
    // The 1 is the channel count, so the set holds n single-channel pixels.
    return setOf<float>(std::vector<double>(size_t(n), value), 1, shift, scale);
}

// Supplies both keys because a configuration with an intensity but no type is refused, as the
// first test shows.
Properties typeAndIntensity(const std::string& type, double intensity)
{
    Properties p;
    p.setParam("type", type);
    p.setParam("intensity", intensity);
    return p;
}

} // namespace

TEST(AddRandomNoise, DistributionWordsAndConfiguration)
{
    auto op = makeUniqueOperation<AddRandomNoiseOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_type.value(), "uniform");
    EXPECT_EQ(op->p_intensity.value(), 0.0);
    EXPECT_EQ(op->p_probability.value(), 1.0);

    try
    {
        // An unknown word makes the constructor throw, whereas configure answers the same word
        // with false. FAIL is reached only if nothing was thrown.
        AddRandomNoiseOperation("poisson", 1.0, 1.0);
        FAIL() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid noise distribution: poisson");
    }

    // Words are accepted in any of these spellings and written back in lower case, so a saved
    // configuration is normalised: "GAMMA" comes back as "gamma".
    for (const auto& [word, lower] :
         {std::pair("Gaussian", "gaussian"), std::pair("GAMMA", "gamma"), std::pair("Shot", "shot")})
    {
        ASSERT_TRUE(op->configure(typeAndIntensity(word, 1.0))) << word;
        std::string written;
        EXPECT_TRUE(op->configuration().param("type", written));
        EXPECT_EQ(written, lower);
    }
    EXPECT_FALSE(op->configure(typeAndIntensity("poisson", 1.0)));
    // The refused "poisson" must leave the operation as the last good configure set it, which was
    // "Shot" at the end of the loop. Both the written word and the enum are checked, so the two
    // cannot drift apart.
    std::string written;
    op->configuration().param("type", written);
    EXPECT_EQ(written, "shot");
    EXPECT_EQ(op->distribution(), NoiseDistribution::Shot);

    Log::CaptureSink log;
    Properties old;
    old.setParam("type", std::string("uniform"));
    old.setParam("random_range", 0.5);
    // The sink has to exist before this line, since the deprecation warning is logged while the
    // operation is being built. The old key's value 0.5 lands in p_intensity.
    auto fromOld = makeUniqueOperation<AddRandomNoiseOperation>(old);
    ASSERT_TRUE(fromOld);
    EXPECT_EQ(fromOld->p_intensity.value(), 0.5);
    EXPECT_TRUE(log.contains("Using deprecated parameter 'random_range'. Please use: 'intensity' instead.",
                             Log::Warning, "ML.AddRandomNoiseOperation"));
    Properties noType;
    noType.setParam("intensity", 1.0);
    EXPECT_FALSE(makeUniqueOperation<AddRandomNoiseOperation>(noType));
}

TEST(AddRandomNoise, NoNoiseStillDrawsOncePerCall)
{
    // Intensity 0 (the default), a negative one and ones that are not finite numbers add nothing, and the
    // probability draw is made all the same.
    for (double intensity : {0.0, -1.0, double(NAN), double(INFINITY)})
        for (const char* type : {"gamma", "uniform"})
        {
            SCOPED_TRACE(::testing::Message() << type << " " << intensity);
            AddRandomNoiseOperation op(type, intensity, 1.0);
            op.seedRandomEngine(5);
            // Stands in for the operation's engine: same seed, and one float draw per call. If the
            // operation skipped its draw at zero intensity, or drew twice, the engine states would
            // differ after the loop.
            Random::Generator reference(5);
            auto set = floats(4, 1.5);
            for (int call = 0; call < 3; ++call)
            {
                EXPECT_EQ(op.processImages(set), set);
                reference.getUniformReal<float>(0.f, 1.f);
            }
            EXPECT_EQ(stored(*set), std::vector<double>(4, 1.5));
            EXPECT_TRUE(op.randomGenerator().engine() == reference.engine());
            // With nothing to add, the host algorithm is not even created, for "uniform" as well
            // as for "gamma".
            EXPECT_FALSE(op.hostAlgorithm());
        }
    AddRandomNoiseOperation op;
    EXPECT_EQ(op.processImages(nullptr), nullptr);
    // A null set returns before the probability draw, so the engine still equals that of a freshly
    // constructed generator.
    EXPECT_TRUE(op.randomGenerator().engine() == Random::Generator().engine());
}

TEST(AddRandomNoise, GammaNoiseInRealUnitsFromTheOperationsEngine)
{
    // Shift 100, scale 2: stored 200 is real 0; the sample s is added in real units, ((s + 0) + 100) * 2.
    AddRandomNoiseOperation op("gamma", 1.5, 1.0);
    op.seedRandomEngine(11);
    auto set = floats(6, 200, 100, 2);
    EXPECT_EQ(op.processImages(set), set);
    Random::Generator reference(11);
    // Uses up the probability draw, so that the reference engine stands where the operation's
    // engine begins sampling.
    reference.getUniformReal<float>(0.f, 1.f);
    for (double v : stored(*set))
    {
        // The intensity 1.5 serves as both shape and scale. A new distribution object for each
        // value keeps cached state from carrying over between samples, so this must match the way
        // the operation draws.
        const double s = std::gamma_distribution<double>(1.5, 1.5)(reference.engine());
        // With s = 0.5 the stored value would be (0.5 + 100) * 2 = 201. The sum is formed in
        // double and narrowed to float only once, which the exact comparison depends on.
        EXPECT_EQ(v, double(static_cast<float>(((s + 0.0) + 100) * 2)));
    }

    // Mean of Gamma(2, 2) is 4.
    AddRandomNoiseOperation strong("gamma", 2.0, 1.0);
    strong.seedRandomEngine(1);
    auto big = floats(20000, 10);
    strong.processImages(big);
    double sum = 0;
    for (double v : stored(*big))
    {
        EXPECT_GE(v, 10.0);
        sum += v - 10.0;
    }
    // Gamma(2, 2) has variance 2 * 2 * 2 = 8, a standard deviation of about 2.83. Over 20000
    // samples the mean scatters by about 0.02, so 0.1 leaves five times that.
    EXPECT_NEAR(sum / 20000, 4.0, 0.1);
}

// Separates two kinds of failure: a pixel type that is found unsuitable part-way through the set,
// and a device setting that is refused before any pixel is written.
TEST(AddRandomNoise, GammaNoiseFailures)
{
    AddRandomNoiseOperation op("gamma", 1.0, 1.0);
    auto set = floats(3, 1.0);
    set->add(imageOf<int16_t>({1, 2, 3}));
    EXPECT_EQ(errorOf([&] { op.processImages(set); }), "[ML.AddRandomNoiseOperation] Input image is not float");
    // The float image comes first and already carries noise when the int16 image raises the error,
    // so a caller that catches it holds a partly changed set.
    EXPECT_NE(stored(*set, 0), std::vector<double>(3, 1.0));
    EXPECT_EQ(stored(*set, 1), std::vector<double>({1, 2, 3}));

    auto untouched = floats(3, 1.0);
    op.setComputingDevice(ComputingDevice::ForceGPU);
    EXPECT_EQ(errorOf([&] { op.processImages(untouched); }),
              "[ML.AddRandomNoiseOperation]  was forced to run on GPU but gamma noise is not implemented for that "
              "yet.");
    EXPECT_EQ(stored(*untouched), std::vector<double>(3, 1.0));
    // Only ForceGPU is refused for gamma noise; these two settings run without an error on the
    // same set.
    for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::GPUIfGlImage})
    {
        op.setComputingDevice(device);
        op.processImages(untouched);
    }
    EXPECT_NE(stored(*untouched), std::vector<double>(3, 1.0));
}

TEST(AddRandomNoise, HostAlgorithmMakesANewSetWithTheHostsCodes)
{
    // The numbers are the host algorithm's own codes, which do not follow the order of the words
    // here: gaussian is 0, uniform 1 and shot 2.
    for (const auto& [word, code] : {std::pair("uniform", 1), std::pair("gaussian", 0), std::pair("shot", 2)})
    {
        SCOPED_TRACE(word);
        AddRandomNoiseOperation op(word, 0.5, 1.0);
        op.seedRandomEngine(9);
        auto input = setOf<float>({1, 2, 3, 4});
        auto output = op.processImages(input);
        ASSERT_TRUE(output);
        EXPECT_NE(output, input);
        EXPECT_EQ(stored(*input), std::vector<double>({1, 2, 3, 4}));
        EXPECT_NE(stored(*output), stored(*input));
        ASSERT_TRUE(op.hostAlgorithm());
        EXPECT_EQ(op.hostAlgorithm()->p_noiseType.value(), code);
        EXPECT_EQ(op.hostAlgorithm()->p_intensity.value(), 0.5f);
        // The seed is the second draw of the call.
        Random::Generator reference(9);
        reference.getUniformReal<float>(0.f, 1.f);
        EXPECT_EQ(op.hostAlgorithm()->p_randomSeed.value(), reference.getUniformInteger<int>(0, 2147483647));
        // The pointer is kept to show that a second call reuses the existing algorithm object
        // instead of creating another.
        const AddNoiseAlgorithm* algorithm = op.hostAlgorithm();
        op.processImages(input);
        EXPECT_EQ(op.hostAlgorithm(), algorithm);
    }
}

TEST(AddRandomNoise, SameSeedSameDecisionsAndNoise)
{
    // Records a run as one flat list: a marker for whether the input set itself came back, the
    // resulting values, and the host algorithm's seed if there is one. For gaussian noise a new
    // set means that noise was added; gamma returns the input set in either case, so there the
    // values carry the decision.
    auto run = [](const char* type) {
        AddRandomNoiseOperation op(type, 1.0, 0.5);
        op.seedRandomEngine(21);
        std::vector<double> out;
        for (int call = 0; call < 20; ++call)
        {
            auto input = floats(2, 3.0);
            auto result = op.processImages(input);
            out.push_back(result == input ? -1.0 : 1.0);
            for (double v : stored(*result))
                out.push_back(v);
            if (op.hostAlgorithm())
                out.push_back(op.hostAlgorithm()->p_randomSeed.value());
        }
        return out;
    };
    for (const char* type : {"gamma", "gaussian"})
    {
        const auto a = run(type);
        EXPECT_EQ(a, run(type)) << type;
        // Both decisions occur with probability 0.5 over 20 calls.
        EXPECT_NE(std::count(a.begin(), a.end(), -1.0), 0);
    }
    // Probability 1 always, -1 never.
    AddRandomNoiseOperation always("gamma", 1.0, 1.0), never("gamma", 1.0, -1.0);
    for (int call = 0; call < 10; ++call)
    {
        auto a = floats(1, 0.0), b = floats(1, 0.0);
        always.processImages(a);
        never.processImages(b);
        EXPECT_GT(stored(*a)[0], 0.0);
        EXPECT_EQ(stored(*b)[0], 0.0);
    }
}

TEST(AddRandomNoise, IntegerBackgroundDoesNotWrapAround)
{
    // A uint8 scan's background of zeros and its brightest voxels: noise pushes some beyond 0 and 255, which stay
    // at the ends of the range instead of turning white or black.
    std::vector<double> values(4000, 0.0);
    // The first 3000 values stay 0 and the last 1000 become 255, so both ends of the uint8 range
    // are covered.
    std::fill(values.begin() + 3000, values.end(), 255.0);
    for (const char* type : {"gaussian", "uniform"})
    {
        SCOPED_TRACE(type);
        AddRandomNoiseOperation op(type, 2.0, 1.0);
        op.seedRandomEngine(7);
        const auto result = stored(*op.processImages(setOf<uint8_t>(values)));
        size_t changed = 0;
        for (size_t k = 0; k < result.size(); ++k)
        {
            // Noise of -3 on a 0 must be stored as 0; wrapped around it would be 253 and break the
            // limit of 20. In the same way 255 + 3 would wrap to 2 and fall below 235. The count
            // of changed values makes sure that noise was applied at all, since an untouched image
            // would pass both limits.
            changed += result[k] != values[k];
            if (k < 3000)
                EXPECT_LE(result[k], 20.0) << k;
            else
                EXPECT_GE(result[k], 235.0) << k;
        }
        EXPECT_GT(changed, 1000u);
    }
}
