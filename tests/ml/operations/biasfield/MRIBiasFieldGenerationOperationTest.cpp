/*
 * Runs the bias field operation on small volumes and checks its parameter validation, the
 * normalisation of the field, the preservation of means and its construction from properties. The
 * constructor takes length scale, amplitude, centre, distance scaling, inversion and the switch
 * that returns the field itself in place of the multiplied image. The helpers build a volume, run
 * the operation and reduce the interleaved result to a mean or a range per channel. Float sets are
 * changed in place, so a case that needs the input values has to copy them with stored() before
 * the run.
 */
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperation.h>
#include <RavelithML/registration/Families.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>
#include <limits>

using namespace PointwiseTesting;

namespace {

using Op = MRIBiasFieldGenerationOperation;
// NaN and the infinities serve both as refused parameters and as invalid voxels.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

/// A float volume of w × h × s voxels and the given channels with varied values.
std::shared_ptr<SharedImageSet> volume(int w, int h, int s, int channels = 1)
{
    // The values start at 1 and differ between voxels and channels, so a result that wrongly
    // depended on the image content would show up in the field checks.
    return std::make_shared<SharedImageSet>(makeImage<float>(w, h, s, channels, [](int x, int y, int z, int c) {
        return 1.0 + x + 2 * y + 3 * z + 5 * c;
    }));
}

// Mean of channel c over interleaved values: starts at c and steps by the channel count. The
// divisor is the number of voxels, so v has to hold whole voxels. For 6 values in 2 channels,
// channel 1 reads indices 1, 3 and 5 and divides by 3.
double meanOf(const std::vector<double>& v, int channels, int c)
{
    double sum = 0;
    for (size_t k = size_t(c); k < v.size(); k += size_t(channels))
        sum += v[k];
    return sum / double(v.size() / size_t(channels));
}

// Lowest and highest value of channel c, read with the same stride as in meanOf. The bounds start
// inverted, so the first number replaces both; an empty input returns them as they are, infinity
// first.
std::pair<double, double> rangeOf(const std::vector<double>& v, int channels, int c)
{
    double lo = kInf, hi = -kInf;
    for (size_t k = size_t(c); k < v.size(); k += size_t(channels))
    {
        lo = std::min(lo, v[k]);
        hi = std::max(hi, v[k]);
    }
    return {lo, hi};
}

/// The processed values of a copy of the set.
std::vector<double> run(const Op& op, const std::shared_ptr<SharedImageSet>& set)
{
    // The set is handed over as it is, and the values are read from the set that the operation
    // returns.
    return stored(*op.processImages(set));
}

} // namespace

TEST(MRIBiasFieldGeneration, ChecksInOrderBeforeAnyChange)
{
    // Gives the message of the exception, so that the cases can compare the complete text.
    const auto error = [](Op& op, const std::shared_ptr<SharedImageSet>& set) {
        return errorOf([&] { op.processImages(set); });
    };
    const std::string prefix = "[ML.MRIBiasFieldGenerationOperation] ";
    const std::string length = prefix + "length scale parameter has to be positive";
    const std::string amplitude = prefix + "field scale parameter has to be non-negative";
    const std::string channels = prefix + "input image with more than 4 channels is not supported";
    const std::string scaling = prefix + "distance scaling needs to be positive";

    // A set whose second image has 5 channels: refused before the first one is converted or changed.
    auto set = setOf<uint8_t>({1, 2, 3});
    // With this image in the set the channel check would fail for each case below. A length or
    // amplitude message therefore proves that those checks run earlier.
    set->add(imageOf<float>({1, 2, 3, 4, 5}, 5));
    struct Case
    {
        double length;
        double amplitude;
        Eigen::Vector3d scaling;
        std::string expected;
    };
    // The rows break several rules at once to fix the order: length, amplitude, channels, then
    // scaling. The first row violates all four and reports the length. The last one has a valid
    // amplitude of 0 and a zero scaling, yet reports the channels.
    const std::vector<Case> cases = {
        {0.0, -1.0, Eigen::Vector3d(-1, 1, 1), length},  {kNaN, 0.4, Eigen::Vector3d::Ones(), length},
        {kInf, 0.4, Eigen::Vector3d::Ones(), length},    {100, -0.1, Eigen::Vector3d(0, 0, 0), amplitude},
        {100, kNaN, Eigen::Vector3d::Ones(), amplitude}, {100, kInf, Eigen::Vector3d::Ones(), amplitude},
        {100, 0.0, Eigen::Vector3d(0, 0, 0), channels},
    };
    for (const Case& c : cases)
    {
        Op op(c.length, c.amplitude, Eigen::Vector3d::Constant(0.25), c.scaling);
        EXPECT_EQ(error(op, set), c.expected) << c.length << " " << c.amplitude;
        // A null set is returned as null even with invalid parameters, so this exit lies ahead of
        // the checks.
        EXPECT_EQ(op.processImages(nullptr), nullptr);
    }
    // Still bytes with the old values: conversion to float may start only after the whole set has
    // passed.
    EXPECT_EQ(set->get(0)->descriptor().pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ(stored(*set, 0), std::vector<double>({1, 2, 3}));

    // Four channels is the largest accepted count; this set gets past the channel check and
    // reaches the scaling check.
    auto four = setOf<uint8_t>({1, 2, 3, 4}, 4);
    // (-1, 1, 1) has a positive mean of 1/3 and is still refused, so the components are checked
    // individually. Single zeros are accepted, as (0, 0, 1) in the next test shows, but not three
    // of them.
    for (const Eigen::Vector3d& s : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(-1, 1, 1), Eigen::Vector3d(kNaN, 1, 1),
                                     Eigen::Vector3d(1, kInf, 1)})
    {
        Op op(100, 0.4, Eigen::Vector3d::Constant(0.25), s);
        EXPECT_EQ(error(op, four), scaling) << s.transpose();
    }
    EXPECT_EQ(four->get(0)->descriptor().pixelType(), PixelTypes::UBYTE);
}

TEST(MRIBiasFieldGeneration, DistanceScalingIsNormalisedByItsMean)
{
    const auto field = [](const Eigen::Vector3d& s) {
        Op op(8.0, 0.5, Eigen::Vector3d(0.3, 0.6, 0.2), s, false, true);
        return run(op, volume(5, 4, 3));
    };
    // Dividing by the mean turns (2, 2, 2) into (1, 1, 1). In the next line (0, 0, 1) has mean 1/3
    // and (0, 0, 3) has mean 1, and both become (0, 0, 3).
    EXPECT_EQ(field(Eigen::Vector3d(2, 2, 2)), field(Eigen::Vector3d(1, 1, 1)));
    EXPECT_EQ(field(Eigen::Vector3d(0, 0, 1)), field(Eigen::Vector3d(0, 0, 3)));
    // Only z counts: every slice is constant.
    const auto z = field(Eigen::Vector3d(0, 0, 1));
    // A slice has 5 * 4 = 20 voxels, so index s * 20 is the first voxel of slice s.
    for (int s = 0; s < 3; ++s)
        for (int k = 1; k < 20; ++k)
            EXPECT_EQ(z[size_t(s * 20 + k)], z[size_t(s * 20)]);
    // Guards against a field that is constant everywhere, which would also satisfy the loop above.
    EXPECT_NE(z[0], z[20]);
}

TEST(MRIBiasFieldGeneration, OutputIsFieldHasMeanOneAndRangeOfTheAmplitude)
{
    for (const bool invert : {false, true})
        for (const double amplitude : {0.4, 1.0})
        {
            Op op(6.0, amplitude, Eigen::Vector3d(0.2, 0.7, 0.5), Eigen::Vector3d::Ones(), invert, true);
            auto set = volume(6, 5, 4, 2);
            const auto v = run(op, set);
            EXPECT_EQ(set->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
            for (int c = 0; c < 2; ++c)
            {
                // The mean is held at 1 by moving the field, while the amplitude sets the distance
                // between its lowest and highest value. Inversion must change neither.
                EXPECT_NEAR(meanOf(v, 2, c), 1.0, 1e-6) << invert << amplitude;
                const auto [lo, hi] = rangeOf(v, 2, c);
                EXPECT_NEAR(hi - lo, amplitude, 1e-6);
                EXPECT_GE(lo, 0.0);
            }
            // The field depends on the position alone, so both channels agree exactly although
            // their input values differ by 5.
            for (size_t k = 0; k < v.size(); k += 2)
                EXPECT_EQ(v[k], v[k + 1]);
        }

    // A large amplitude keeps the minimum at 0, the mean then lies above 1.
    Op large(6.0, 5.0, Eigen::Vector3d(0.2, 0.7, 0.5), Eigen::Vector3d::Ones(), false, true);
    const auto v = run(large, volume(6, 5, 4));
    EXPECT_NEAR(rangeOf(v, 1, 0).first, 0.0, 1e-6);
    // With the minimum already at 0, moving the field down to a mean of 1 would make values
    // negative. Staying non-negative takes precedence over the mean.
    EXPECT_GT(meanOf(v, 1, 0), 1.0);
}

TEST(MRIBiasFieldGeneration, FlatFieldsAndZeroAmplitude)
{
    // Amplitude 0 gives 1.0 everywhere with "output_is_field", with or without inversion.
    for (const bool invert : {false, true})
    {
        Op op(10.0, 0.0, Eigen::Vector3d::Constant(0.25), Eigen::Vector3d::Ones(), invert, true);
        // 3 * 3 * 2 = 18 voxels, compared exactly: no rounding error from a normalisation is
        // accepted.
        EXPECT_EQ(run(op, volume(3, 3, 2)), std::vector<double>(18, 1.0));
    }
    // One voxel: the Gaussian is constant; left as it is, or 1.0 in every channel.
    Op field(10.0, 0.4, Eigen::Vector3d::Constant(0.25), Eigen::Vector3d::Ones(), false, true);
    // With one voxel the maximum equals the minimum, so there is no range that could be scaled to
    // the amplitude 0.4. The field becomes 1.0 and the multiplication below leaves 7 and 9 as they
    // were.
    EXPECT_EQ(run(field, setOf<uint8_t>({7, 9}, 2)), std::vector<double>({1.0, 1.0}));
    Op multiply(10.0, 0.4);
    EXPECT_EQ(run(multiply, setOf<uint8_t>({7, 9}, 2)), std::vector<double>({7.0, 9.0}));
}

TEST(MRIBiasFieldGeneration, ZeroAmplitudeKeepsTheImage)
{
    for (const bool invert : {false, true})
    {
        auto set = volume(5, 4, 3, 3);
        // Copied before the run, because the operation writes into this same set.
        const auto input = stored(*set);
        Op op(7.0, 0.0, Eigen::Vector3d::Constant(0.25), Eigen::Vector3d::Ones(), invert);
        EXPECT_EQ(op.processImages(set), set); // float input: changed in place
        // Exact comparison: restoring the mean must not add a rounding error when the field has no
        // effect.
        EXPECT_EQ(stored(*set), input);
    }
}

TEST(MRIBiasFieldGeneration, MultiplicationRestoresTheValidMeans)
{
    auto image = makeImage<float>(6, 5, 3, 2, [](int x, int y, int z, int c) { return 10.0 + x * y - z + 4 * c; });
    // Refers to the image's own memory. The operation changes a float image in place, so t shows
    // the processed values further down.
    auto& t = *TypedImage<float>::cast(image->mem());
    t.setValue(1, 1, 1, 0, float(kNaN));
    t.setValue(2, 3, 0, 1, float(kInf));
    t.setValue(4, 0, 2, 0, float(-kInf));
    auto set = std::make_shared<SharedImageSet>(image);
    // Taken once, ahead of both passes. The second pass works on the output of the first, and its
    // means still have to match these.
    const auto before = Op::validMeans(*image);

    for (const bool invert : {false, true})
    {
        Op op(5.0, 0.8, Eigen::Vector3d(0.1, 0.9, 0.4), Eigen::Vector3d(1, 0.5, 2), invert);
        const auto input = stored(*set);
        const auto v = run(op, set);
        EXPECT_NE(v, input);
        const auto after = Op::validMeans(*image);
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(after[c], before[c], 1e-4) << invert;
        // Invalid voxels stay invalid.
        EXPECT_TRUE(std::isnan(t.value(1, 1, 1, 0)));
        EXPECT_TRUE(std::isinf(t.value(2, 3, 0, 1)));
    }
}

TEST(MRIBiasFieldGeneration, ValidMeansCountInvalidVoxelsInTheDenominator)
{
    // The voxels are (1, 2), (NaN, 4), (5, inf), (7, 8) and (-inf, 10). One bad channel drops the
    // voxel for both channels, so the finite 4, 5 and 10 are left out of the sums as well.
    auto image = imageOf<float>({1, 2, kNaN, 4, 5, kInf, 7, 8, -kInf, 10}, 2);
    // Voxels 1, 2 and 4 have a non-finite channel: channel sums 1 + 7 and 2 + 8 over 5 voxels.
    const Eigen::VectorXd means = Op::validMeans(*image);
    EXPECT_DOUBLE_EQ(means[0], 8.0 / 5.0);
    EXPECT_DOUBLE_EQ(means[1], 10.0 / 5.0);
    // Integer images: every voxel is valid.
    auto integers = imageOf<int16_t>({-3, 4, 5, 6}, 2);
    // (-3 + 5) / 2 = 1 and (4 + 6) / 2 = 5.
    EXPECT_EQ(Op::validMeans(*integers), Eigen::Vector2d(1.0, 5.0));
}

TEST(MRIBiasFieldGeneration, ImagesOfASetAreIndependent)
{
    Op op(6.0, 0.5, Eigen::Vector3d(0.2, 0.4, 0.6), Eigen::Vector3d::Ones(), false, true);
    auto a = volume(4, 5, 3);
    auto b = volume(7, 2, 2);
    auto both = volume(4, 5, 3);
    // Constant here but varied in b: the returned fields still have to match, because only the
    // grid matters. The two grids differ, so a range or centre carried over from the first image
    // would be noticed.
    both->add(makeImage<float>(7, 2, 2, 1, [](int, int, int, int) { return 1.0; }));
    const auto set = op.processImages(both);
    EXPECT_EQ(stored(*set, 0), run(op, a));
    EXPECT_EQ(stored(*set, 1), run(op, b));
}

TEST(MRIBiasFieldGeneration, BuilderAndParameters)
{
    // The family has to be registered before the factory can find the operation by name.
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("MRIBiasFieldGeneration", std::nullopt);
    auto* op = dynamic_cast<Op*>(created.get());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "MRIBiasFieldGenerationOperation");
    // The starting value and the declared default are separate numbers: a new operation holds 100,
    // while defaultValue() reports 200.
    EXPECT_EQ(op->p_lengthScale.value(), 100.0);
    EXPECT_EQ(op->p_lengthScale.defaultValue(), std::optional<double>(200.0));
    EXPECT_EQ(op->p_fieldAmplitude.value(), 0.4);
    EXPECT_EQ(op->p_center.value(), Eigen::Vector3d::Constant(0.25));
    EXPECT_EQ(op->p_distanceScaling.value(), Eigen::Vector3d::Ones());
    EXPECT_FALSE(op->p_invertField.value());
    EXPECT_FALSE(op->p_outputIsField.value());
    EXPECT_FALSE(op->doesNotModifyInput());

    Properties only;
    only.setParam("field_amplitude", 0.3);
    // Without properties the operation is built with its starting values, but once properties are
    // given, the amplitude alone is not enough and the result is null.
    EXPECT_FALSE(makeUniqueOperation<Op>(only));

    Properties all;
    all.setParam("length_scale_mm", 50.0);
    all.setParam("field_amplitude", 0.3);
    all.setParam("center", Eigen::Vector3d(0.1, 0.2, 0.3));
    all.setParam("distance_scaling", Eigen::Vector3d(1, 2, 3));
    all.setParam("invert_field", true);
    all.setParam("output_is_field", true);
    auto configured = makeUniqueOperation<Op>(all);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->p_lengthScale.value(), 50.0);
    EXPECT_EQ(configured->p_center.value(), Eigen::Vector3d(0.1, 0.2, 0.3));
    EXPECT_TRUE(configured->p_invertField.value());
    EXPECT_TRUE(configured->p_outputIsField.value());
}
