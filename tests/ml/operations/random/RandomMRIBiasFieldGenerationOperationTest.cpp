/*
 * Checks the random bias field operation from its construction to its draws. It is built by name
 * or from properties, then run on a small image, where it passes a gate, checks its ranges, draws
 * the settings of the inner operation and lets that run. The draws are compared with a second
 * generator of the same seed, which must be asked for the same numbers in the same order. Invalid
 * ranges are reported by a run, not by the constructor, so the error tests build the operation
 * first and then run it.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/OperationException.h>
#include <RavelithML/operations/random/RandomMRIBiasFieldGenerationOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Random.h>

#include "ml/data/TestImages.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

using BiasFieldOp = RandomMRIBiasFieldGenerationOperation;

/// The message of the operation error of one run on a small image, or "" when there is none.
std::string runError(BiasFieldOp& op)
{
    DataItem item;
    item.set("img", TestImages::set(1, 4, 4, 2));
    try
    {
        // Other exception types are not caught and fail the test. The settings drawn in this run
        // stay in op, where the callers read them afterwards.
        op.process(item);
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return {};
}

} // namespace

TEST(RandomMRIBiasFieldGeneration, BuiltByNameWithItsDefaults)
{
    // The family has to be registered before the factory is asked for the operation by name.
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("RandomMRIBiasFieldGeneration", std::nullopt);
    auto* op = dynamic_cast<BiasFieldOp*>(created.get());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "RandomMRIBiasFieldGenerationOperation");
    EXPECT_EQ(op->p_centerBetaParams.value(), Eigen::Vector2d(1, 1));
    // The lower bound is 0.2f widened to double. The comparison is exact, so a plain 0.2 would not
    // match.
    EXPECT_EQ(op->p_amplitudeRange.value(), Eigen::Vector2d(0.20000000298023224, 0.5));
    EXPECT_EQ(op->p_lengthScaleRange.value(), Eigen::Vector2d(50, 400));
    EXPECT_EQ(op->p_distanceScalingRange.value(), Eigen::Vector2d(0.5, 1));
    EXPECT_EQ(op->p_invertProbability.value(), 0.0);
    EXPECT_EQ(op->p_probability.value(), 1.0);
    EXPECT_FALSE(op->operation().p_outputIsField.value());
    EXPECT_FALSE(op->doesNotModifyInput());

    // The five ranges and the inner "output_is_field" are required; the drawn keys are neither required nor
    // written.
    Properties p;
    p.setParam("center_beta_dist_params", Eigen::Vector2d(2, 2));
    p.setParam("field_amplitude_random_range", Eigen::Vector2d(0.1, 0.3));
    p.setParam("length_scale_mm_random_range", Eigen::Vector2d(20, 30));
    p.setParam("distance_scaling_random_range", Eigen::Vector2d(0.5, 0.5));
    p.setParam("invert_probability", 0.5);
    // Refused because output_is_field, a key of the inner operation, is still missing; the same
    // properties are accepted once it is added. The probability is not given either time, so it is
    // optional.
    EXPECT_FALSE(makeUniqueOperation<BiasFieldOp>(p));
    p.setParam("output_is_field", true);
    auto configured = makeUniqueOperation<BiasFieldOp>(p);
    ASSERT_TRUE(configured);
    EXPECT_TRUE(configured->operation().p_outputIsField.value());
    EXPECT_EQ(configured->p_invertProbability.value(), 0.5);
    const Properties written = configured->configuration();
    for (const char* key :
         {"probability", "center_beta_dist_params", "field_amplitude_random_range", "length_scale_mm_random_range",
          "distance_scaling_random_range", "invert_probability", "output_is_field"})
    {
        EXPECT_TRUE(written.contains(key)) << key;
    }
    for (const char* key : {"center", "field_amplitude", "invert_field", "length_scale_mm", "distance_scaling"})
    {
        EXPECT_FALSE(written.contains(key)) << key;
    }
}

TEST(RandomMRIBiasFieldGeneration, DrawsInOrder)
{
    const Eigen::Vector2d beta(2, 3), amplitude(0.3, 0.1), length(20, 80), scaling(0.5, 2);
    BiasFieldOp op(beta, amplitude, length, scaling, 0.5, false, 1.0);
    op.seedRandomEngine(11);
    // Seeded once like the operation and never reset, so an extra or missing draw in one call
    // would shift the numbers of the calls after it.
    Random::Generator twin(11);
    bool inverted = false, plain = false;
    for (int call = 0; call < 6; ++call)
    {
        EXPECT_EQ(runError(op), "");
        twin.getUniformReal<float>(0.f, 1.f); // the gate
        // The amplitude range is given as (0.3, 0.1), and its bounds go to the generator in that
        // order, without being sorted.
        const double a = twin.getUniformReal<double>(0.3, 0.1);
        const double l = twin.getUniformReal<double>(20, 80);
        Eigen::Vector3d s, c;
        for (int k = 0; k < 3; ++k)
            s[k] = twin.getUniformReal<double>(0.5, 2);
        // All three scalings are drawn before the first centre coordinate, so the two loops must
        // not be merged.
        for (int k = 0; k < 3; ++k)
            c[k] = twin.getBeta<double>(2, 3);
        // The inversion takes its draw last, and the field is inverted when the number lies below
        // the probability.
        const bool invert = twin.getUniformReal<double>(0.0, 1.0) < 0.5;
        const MRIBiasFieldGenerationOperation& inner = op.operation();
        EXPECT_EQ(inner.p_fieldAmplitude.value(), a);
        EXPECT_EQ(inner.p_lengthScale.value(), l);
        EXPECT_EQ(inner.p_distanceScaling.value(), s);
        EXPECT_EQ(inner.p_center.value(), c);
        EXPECT_EQ(inner.p_invertField.value(), invert);
        (invert ? inverted : plain) = true;
    }
    // Six calls have to show both outcomes, otherwise the inversion check would cover one branch
    // only.
    EXPECT_TRUE(inverted && plain);
    EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
}

TEST(RandomMRIBiasFieldGeneration, ChecksAtDrawTime)
{
    const Eigen::Vector2d ok(1, 1);
    const std::string prefix = "[ML.RandomMRIBiasFieldGenerationOperation] ";
    struct Case
    {
        Eigen::Vector2d beta, amplitude, length, scaling;
        double invert;
        std::string expected;
    };
    // Some rows break two rules at once to fix the order of the checks: the first has a beta
    // parameter of 0 and an amplitude of -1 but must report the beta, and the second reports the
    // amplitude although its length scale starts at 0. The last row passes every range check, a
    // scaling from 0 included, so its 1.5 is caught at the inversion.
    const std::vector<Case> cases = {
        {Eigen::Vector2d(0, 2), Eigen::Vector2d(-1, 0.3), ok, ok, 0.0,
         prefix + "Beta distribution parameters have to be positive"},
        {ok, Eigen::Vector2d(-0.1, 0.3), Eigen::Vector2d(0, 1), ok, 0.0,
         prefix + "Negative field amplitude not supported"},
        {ok, Eigen::Vector2d(0.5, 0.2), Eigen::Vector2d(0, 100), ok, 0.0, prefix + "Length scale needs to be positive"},
        {ok, ok, Eigen::Vector2d(120, 120), Eigen::Vector2d(-0.5, 1), 0.0,
         prefix + "Distance scaling needs to be non-negative"},
        {ok, ok, Eigen::Vector2d(120, 120), Eigen::Vector2d(0, 1), 1.5,
         prefix + "Inversion probability has to be in [0..1]"},
    };
    for (const Case& c : cases)
    {
        BiasFieldOp op(c.beta, c.amplitude, c.length, c.scaling, c.invert);
        // The rows that get as far as drawing use a length range of (120, 120), so a length scale
        // that differs from this one shows that the draws took place.
        const double before = op.operation().p_lengthScale.value();
        EXPECT_EQ(runError(op), c.expected);
        // Only the inversion check comes after the draws.
        EXPECT_EQ(op.operation().p_lengthScale.value() != before, c.invert > 1.0) << c.expected;
        // Even the last row leaves the inversion unset, since its check throws before the result
        // is stored.
        EXPECT_FALSE(op.operation().p_invertField.value());
    }
    // A gate that never opens leaves invalid settings unnoticed.
    BiasFieldOp closed(Eigen::Vector2d(0, 0), ok, ok, ok, 0.0, false, -1.0);
    // With a probability of -1 no gate draw from 0 to 1 is low enough, so the beta parameters of 0
    // are never checked.
    EXPECT_EQ(runError(closed), "");
    // A scaling range of (0, 0) passes the check; the inner operation refuses the zero scaling.
    BiasFieldOp zero(ok, ok, Eigen::Vector2d(120, 120), Eigen::Vector2d(0, 0), 1.0);
    // The tag names the inner operation, so the error comes after the wrapper has stored its
    // draws; the length scale of 120 and the inversion below confirm it.
    EXPECT_EQ(runError(zero), "[ML.MRIBiasFieldGenerationOperation] distance scaling needs to be positive");
    EXPECT_EQ(zero.operation().p_lengthScale.value(), 120.0);
    EXPECT_TRUE(zero.operation().p_invertField.value());
}
