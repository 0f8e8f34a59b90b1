// Random linear intensity mapping: the draws against a twin generator, per-channel pairs, the refusals and the
// fallback for bounds that are not finite.
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/random/RandomLinearIntensityMappingOperation.h>

#include <Ravelith/Core/Random.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>
#include <limits>

using namespace PointwiseTesting;
using MappingOp = RandomLinearIntensityMappingOperation;

namespace {

const std::string kTag = "[ML.RandomLinearIntensityMappingOperation] ";
const std::string kFallback = "Randomization bounds are not finite. Skipping random linear intensity mapping.";

DataItem itemOf(std::shared_ptr<SharedImageSet> images)
{
    DataItem item;
    item.set("image", std::move(images));
    return item;
}

// The cast is dereferenced without a check, so the item must hold an image element under "image",
// which is where itemOf puts it.
std::vector<double> valuesOf(const DataItem& item)
{
    return stored(*dynamic_cast<const ImageElement*>(item.get("image"))->sis());
}

/// 0, 25, 50, 75, 100 on one channel.
std::shared_ptr<SharedImageSet> ramp()
{
    return setOf<float>({0, 25, 50, 75, 100});
}

} // namespace

TEST(RandomLinearIntensityMapping, DefaultsDrawThreeNumbersAndChangeNothing)
{
    // nullopt selects the defaults, whereas the empty Properties further down are refused: once a
    // configuration is given, random_range has to be in it.
    auto op = makeUniqueOperation<MappingOp>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_randomRange.value(), std::vector<double>{0.0});
    EXPECT_TRUE(op->p_randomBiasRange.value().empty());
    EXPECT_EQ(op->p_probability.value(), 1.0);
    Properties onlyRange;
    onlyRange.setParam("random_range", "0.1");
    EXPECT_TRUE(makeUniqueOperation<MappingOp>(onlyRange));
    EXPECT_FALSE(makeUniqueOperation<MappingOp>(Properties()));

    op->seedRandomEngine(3);
    // The copy is taken after seeding and before the run, so both generators start from the same
    // state and then advance separately.
    Random::Generator twin = op->randomGenerator();
    DataItem item = itemOf(ramp());
    op->process(item);
    EXPECT_EQ(valuesOf(item), (std::vector<double>{0, 25, 50, 75, 100}));
    // One draw for the gate, one for the factor and one for the bias. With a range of 0 the factor
    // and bias intervals shrink to a point, yet both numbers are still drawn, so the next integer
    // of the two generators must agree.
    twin.getUniformReal<float>(0.f, 1.f);
    twin.getUniformReal<double>(1.0, 1.0);
    twin.getUniformReal<double>(-0.0, 0.0);
    EXPECT_EQ(op->randomGenerator().getUniformInteger<int>(0, 1 << 30), twin.getUniformInteger<int>(0, 1 << 30));
}

TEST(RandomLinearIntensityMapping, OnePairFromTheWholeRange)
{
    for (unsigned seed : {1u, 2u, 3u})
    {
        MappingOp op(0.2, 1.0);
        op.seedRandomEngine(seed);
        Random::Generator twin = op.randomGenerator();
        DataItem item = itemOf(ramp());
        op.process(item);
        twin.getUniformReal<float>(0.f, 1.f);
        // No bias range is given, so the range of 0.2 bounds both numbers: the factor lies in 1 -
        // 0.2 to 1 + 0.2, the bias within plus or minus 0.2 * 100 = 20, where 100 is the span of
        // the ramp. The factor has to be drawn first.
        const double factor = twin.getUniformReal<double>(0.8, 1.2);
        const double bias = twin.getUniformReal<double>(-20.0, 20.0);
        EXPECT_GE(factor, 0.8);
        EXPECT_LE(factor, 1.2);
        EXPECT_GE(bias, -20.0);
        EXPECT_LE(bias, 20.0);
        EXPECT_EQ(op.operation().p_factor.value(), std::vector<double>{factor});
        EXPECT_EQ(op.operation().p_bias.value(), std::vector<double>{bias});
        // Voxel 4 holds 100 before the run. The image stores floats, so the expected value is
        // narrowed to float before the comparison.
        EXPECT_FLOAT_EQ(float(valuesOf(item)[4]), float(100 * factor + bias));
    }

    // Three channels with one range: one pair, span = largest maximum − smallest minimum.
    MappingOp shared(std::vector<double>{0.1}, {0.5}, 1.0);
    shared.seedRandomEngine(4);
    Random::Generator twin = shared.randomGenerator();
    DataItem item = itemOf(setOf<float>({0, 10, -5, 1, 30, 2}, 3));
    shared.process(item);
    twin.getUniformReal<float>(0.f, 1.f);
    EXPECT_EQ(shared.operation().p_factor.value(), std::vector<double>{twin.getUniformReal<double>(0.9, 1.1)});
    // The voxels (0, 10, -5) and (1, 30, 2) give a span of 30 - (-5) = 35, and 0.5 * 35 = 17.5.
    // The bias range of 0.5 is used here instead of the 0.1 that bounds the factor.
    EXPECT_EQ(shared.operation().p_bias.value(), std::vector<double>{twin.getUniformReal<double>(-17.5, 17.5)});

    // A constant image: the bias bound is 0, the factor is still drawn.
    MappingOp flat(0.3, 1.0);
    DataItem constant = itemOf(setOf<float>({4, 4, 4}));
    flat.process(constant);
    EXPECT_EQ(flat.operation().p_bias.value(), std::vector<double>{0.0});
    EXPECT_NE(flat.operation().p_factor.value(), std::vector<double>{1.0});
}

TEST(RandomLinearIntensityMapping, OnePairPerChannel)
{
    // Channel 0 spans 0..10, channel 1 spans -4..4.
    MappingOp op(std::vector<double>{0.1, 0.2}, {}, 1.0);
    op.seedRandomEngine(8);
    Random::Generator twin = op.randomGenerator();
    DataItem item = itemOf(setOf<float>({0, -4, 10, 4, 5, 0}, 2));
    op.process(item);
    // The gate is drawn once for the whole image, then factor and bias of channel 0, then those of
    // channel 1. Each bias bound is the channel's range times its own span: 0.1 * 10 = 1 and 0.2 *
    // 8 = 1.6.
    twin.getUniformReal<float>(0.f, 1.f);
    const double f0 = twin.getUniformReal<double>(0.9, 1.1);
    const double b0 = twin.getUniformReal<double>(-1.0, 1.0);
    const double f1 = twin.getUniformReal<double>(0.8, 1.2);
    const double b1 = twin.getUniformReal<double>(-1.6, 1.6);
    EXPECT_EQ(op.operation().p_factor.value(), (std::vector<double>{f0, f1}));
    EXPECT_EQ(op.operation().p_bias.value(), (std::vector<double>{b0, b1}));
}

TEST(RandomLinearIntensityMapping, RefusalsAndFallback)
{
    struct Case
    {
        std::vector<double> range, bias;
        std::string error;
    };
    for (const Case& k : {Case{{}, {}, "random_range must not be empty"},
                          Case{{0.1, 0.2}, {}, "random_range has 2 elements but image has 3 channels"},
                          Case{{0.1}, {0.1, 0.2}, "random_bias_range has 2 elements but image has 3 channels"}})
    {
        MappingOp op(k.range, k.bias, 1.0);
        DataItem item = itemOf(setOf<float>({1, 2, 3, 4, 5, 6}, 3));
        // The list sizes are checked when the operation runs, not when it is built, and a refusal
        // has to come before any voxel is written.
        EXPECT_EQ(errorOf([&] { op.process(item); }), kTag + k.error);
        EXPECT_EQ(valuesOf(item), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    }

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Fallback
    {
        std::string what;
        std::vector<double> range;
        std::shared_ptr<SharedImageSet> images;
    };
    for (const Fallback& k : {Fallback{"infinite voxel", {0.2}, setOf<float>({1, inf, 3})},
                              Fallback{"all-NaN channel, one pair", {0.2}, setOf<float>({1, nan, 3, nan}, 2)},
                              Fallback{"all-NaN channel, per channel", {0.2, 0.1}, setOf<float>({1, nan, 3, nan}, 2)},
                              Fallback{"infinite range", {inf}, ramp()}})
    {
        MappingOp op(k.range, {}, 1.0);
        // A factor of 3 is set beforehand so that the reset to 1 can be seen; a factor merely left
        // alone would fail the check below.
        op.operation().p_factor.setValue({3.0});
        Log::CaptureSink log;
        DataItem item = itemOf(k.images);
        op.process(item);
        EXPECT_EQ(log.count(kFallback, Log::Warning, "ML.RandomLinearIntensityMappingOperation"), 1u) << k.what;
        // The fallback is the identity mapping as a single pair, even in the row that gives one
        // range per channel.
        EXPECT_EQ(op.operation().p_factor.value(), std::vector<double>{1.0}) << k.what;
        EXPECT_EQ(op.operation().p_bias.value(), std::vector<double>{0.0}) << k.what;
    }

    // A pixel type without evaluation has no extremes: the fallback too, never an empty vector read.
    auto unknown = std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(
        std::make_shared<ImageMathTest::UnknownTypeImage>(ImageDescriptor(PixelType(5127), 2, 2, 1, 1), 1)));
    ImageElement element(unknown);
    MappingOp op(0.2, 1.0);
    op.operation().p_factor.setValue({3.0});
    // Called directly rather than through process, so no gate is drawn and the inner mapping does
    // not run on the image.
    op.randomizeOperation(&element);
    EXPECT_EQ(op.operation().p_factor.value(), std::vector<double>{1.0});
}
