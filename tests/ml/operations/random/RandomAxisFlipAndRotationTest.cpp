/*
 * Checks two operations that pick a random subset of candidate axes, one to flip and one to rotate
 * about. For each call a twin generator makes the gate draw and then one integer draw per
 * candidate, where 0 takes the axis; rotation adds an angle draw directly after each axis taken.
 * The axes and angles found in the inner operation must equal the twin's. Configuration is checked
 * under the current and the older parameter names.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/random/RandomAxisFlipOperation.h>
#include <RavelithML/operations/random/RandomAxisRotationOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>

#include "ml/data/TestImages.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

// The key is a parameter because the same list is given under "axes" and under the older names
// "flip_axes" and "rotation_axes".
Properties axesUnder(const std::string& key, std::vector<std::string> axes)
{
    Properties p;
    p.setParam(key, axes);
    return p;
}

} // namespace

TEST(RandomAxisFlip, OneDrawPerCandidateZeroTakesIt)
{
    // The capital Y is deliberate input: the selected list keeps the spelling of the candidate.
    RandomAxisFlipOperation op({"x", "Y", "z"}, 1.0);
    op.seedRandomEngine(8);
    Random::Generator twin(8);
    DataItem item;
    item.set("img", TestImages::set(1, 2, 2, 2));
    for (int call = 0; call < 10; ++call)
    {
        twin.getUniformReal<float>(0.f, 1.f);
        std::vector<std::string> expected;
        for (const char* axis : {"x", "Y", "z"})
        {
            if (twin.getUniformInteger<int>(0, 1) == 0)
                expected.push_back(axis);
        }
        op.process(item);
        // The list may be empty when each candidate draws 1, and process has to accept that.
        ASSERT_EQ(op.operation().p_axes.value(), expected) << call;
    }
    EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
}

TEST(RandomAxisRotation, AngleDrawFollowsEachTakenCandidate)
{
    RandomAxisRotationOperation op({"x", "y", "z"}, 1.0);
    op.seedRandomEngine(12);
    Random::Generator twin(12);
    DataItem item;
    item.set("img", TestImages::set(1, 2, 2, 2));
    // The order of this table matters as much as its content, since the draw is an index into it:
    // 2 stands for -180 and 5 for 270.
    const std::vector<int> table = {-90, 90, -180, 180, -270, 270};
    EXPECT_EQ(RandomAxisRotationOperation::angles(), table);
    for (int call = 0; call < 10; ++call)
    {
        twin.getUniformReal<float>(0.f, 1.f);
        std::vector<std::string> axes;
        std::vector<int> angles;
        for (const char* axis : {"x", "y", "z"})
        {
            // A candidate that is not taken costs no angle draw. Taking x and z but not y makes
            // five draws after the gate: x, its angle, y, z, its angle.
            if (twin.getUniformInteger<int>(0, 1) == 1)
                continue;
            axes.push_back(axis);
            // Pushing axis and angle together keeps both lists the same length, with equal
            // positions belonging together.
            angles.push_back(table[twin.getUniformInteger<unsigned long>(0ul, 5ul)]);
        }
        op.process(item);
        ASSERT_EQ(op.operation().p_axes.value(), axes) << call;
        ASSERT_EQ(op.operation().p_angles.value(), angles) << call;
    }
    EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
}

TEST(RandomAxisFlipAndRotation, ConfigurationAndBuilders)
{
    registerOperationFamily();
    for (const char* name : {"RandomAxisFlip", "RandomAxisRotation"})
    {
        auto created = getCppOperationFactory()->create(name, std::nullopt);
        ASSERT_TRUE(created) << name;
        EXPECT_EQ(created->name(), std::string(name) + "Operation");
        // No properties at all means a default operation, whereas an empty set of properties is a
        // configuration that lacks its axes and fails.
        EXPECT_FALSE(getCppOperationFactory()->create(name, Properties())) << name;
    }

    RandomAxisRotationOperation rotation;
    ASSERT_TRUE(rotation.configure(axesUnder("axes", {"x", "Z"})));
    EXPECT_EQ(rotation.p_axes.value(), (std::vector<std::string>{"x", "Z"}));
    const Properties written = rotation.configuration();
    // The angles are drawn per call, so writing them would record a passing state.
    EXPECT_FALSE(written.contains("angles"));
    std::vector<std::string> axes;
    EXPECT_TRUE(written.param("axes", axes));
    EXPECT_EQ(axes, (std::vector<std::string>{"x", "Z"}));
    EXPECT_TRUE(rotation.configure(axesUnder("rotation_axes", {"y"})));
    // A second configuration replaces the axes of the first instead of adding to them.
    EXPECT_EQ(rotation.p_axes.value(), std::vector<std::string>{"y"});

    // A word other than x, y or z fails: under "axes" in the inner operation, under the old name in the check.
    RandomAxisFlipOperation flip;
    EXPECT_FALSE(flip.configure(axesUnder("axes", {"x", "w"})));
    // One bad word rejects the whole list; the valid "x" before it is not kept.
    EXPECT_TRUE(flip.p_axes.value().empty());
    EXPECT_FALSE(flip.configure(axesUnder("flip_axes", {"w"})));
    EXPECT_FALSE(rotation.configure(axesUnder("axes", {"q"})));

    // The sink is opened after the configurations above, so the messages they log cannot satisfy
    // or spoil the checks below.
    Log::CaptureSink log;
    RandomAxisFlipOperation renamed;
    ASSERT_TRUE(renamed.configure(axesUnder("flip_axes", {"x"})));
    EXPECT_EQ(renamed.p_axes.value(), std::vector<std::string>{"x"});
    EXPECT_TRUE(log.contains("Using deprecated parameter 'flip_axes'. Please use: 'axes' instead.", Log::Warning,
                             "ML.RandomAxisFlipOperation"));
    // The wrapper reads the old name, which takes effect: the operation that it wraps, which reads "axes" alone, is
    // not given it to name as a key that nothing reads.
    EXPECT_FALSE(log.contains("Parameter 'flip_axes' was specified but not used"));
}
