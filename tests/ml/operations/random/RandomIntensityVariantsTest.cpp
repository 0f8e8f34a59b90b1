/*
 * Checks random inversion, gamma correction, smoothing and resolution reduction against a twin
 * generator that shares the operation's seed and repeats its draws. Items go either through
 * process, where the gate takes a number before the parameters, or straight to randomizeOperation,
 * which has no gate draw. The drawn parameters are read from the wrapped operation, and pixel
 * copies taken before a run show what changed and that label maps did not. Other cases cover
 * absent elements, ranges without a value and settings that are refused.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/random/RandomGammaCorrectionOperation.h>
#include <RavelithML/operations/random/RandomInvertOperation.h>
#include <RavelithML/operations/random/RandomResolutionReductionOperation.h>
#include <RavelithML/operations/random/RandomSmoothOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Random.h>

#include "RandomVariantTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace RandomVariantTesting;

namespace {

// Copies the values of the first image, so the result stays valid as a record when the item is
// processed later. The element must be an image with float pixels, as the data is read as such
// without a check.
std::vector<float> pixels(const DataItem& item, const std::string& name)
{
    const auto* element = dynamic_cast<const ImageElement*>(item.get(name));
    const auto* values = static_cast<const float*>(element->sis()->mem(0)->data());
    return std::vector<float>(values, values + element->sis()->mem(0)->descriptor().numElements());
}

// Image and label map are built from the same arguments and start with equal pixels. The target
// tag is what makes the label map exempt from the intensity changes.
DataItem imageAndLabels()
{
    DataItem item = itemWith(spacedSet(4, 4, 1));
    item.set("labels", spacedSet(4, 4, 1));
    item.get("labels")->tagAsTarget();
    return item;
}

} // namespace

TEST(RandomInvert, InvertsWhenTheGatePassesAndLeavesLabels)
{
    // The factory knows the operation by name once the family is registered, so this has to come
    // before create.
    registerOperationFamily();
    auto op = getCppOperationFactory()->create("RandomInvert", props({{"seed", "3"}, {"device", "ForceCPU"}}));
    ASSERT_TRUE(op);
    Random::Generator twin(3);
    int inverted = 0;
    for (int call = 0; call < 20; ++call)
    {
        DataItem item = imageAndLabels();
        const auto before = pixels(item, "img");
        op->process(item);
        // No probability is configured, so the default of 0.5 applies. The gate passes for a draw
        // up to and including that value, and it is the sole draw of a run.
        const bool passes = twin.getUniformReal<float>(0.f, 1.f) <= 0.5f;
        inverted += passes ? 1 : 0;
        EXPECT_EQ(pixels(item, "img")[1], passes ? -before[1] : before[1]) << call;
        // The labels began with the same pixels as the image, so its earlier copy serves as their
        // reference too.
        EXPECT_EQ(pixels(item, "labels"), before);
    }
    // Both outcomes must occur among the 20 calls, otherwise one branch of the check above would
    // never have been tried.
    EXPECT_GT(inverted, 0);
    EXPECT_LT(inverted, 20);
    EXPECT_EQ(op->randomGenerator().getRaw(), twin.getRaw());
}

TEST(RandomGammaCorrection, DrawsGammaAroundOne)
{
    RandomGammaCorrectionOperation op(0.3, 1.0);
    op.seedRandomEngine(11);
    Random::Generator twin(11);
    for (int call = 0; call < 10; ++call)
    {
        DataItem item = imageAndLabels();
        const auto labels = pixels(item, "labels");
        op.setComputingDevice(ComputingDevice::ForceCPU);
        op.process(item);
        // Skips the number that the gate took; the next one is the gamma.
        twin.getUniformReal<float>(0.f, 1.f);
        // The bounds are formed in float, as in 1.0f - 0.3f, because gamma is compared exactly and
        // bounds rounded otherwise could give another number.
        const float r = 0.3f;
        const double gamma = twin.getUniformReal<float>(1.0f - r, r + 1.0f);
        ASSERT_EQ(op.operation().p_gamma.value(), gamma);
        EXPECT_GE(gamma, 0.7 - 1e-6);
        EXPECT_LT(gamma, 1.3 + 1e-6);
        EXPECT_EQ(pixels(item, "labels"), labels);
    }

    // A range of 0 gives the identity curve.
    RandomGammaCorrectionOperation identity;
    // The 3 is there to be overwritten: finding 1 afterwards shows that the call wrote the
    // parameter even without an element.
    identity.operation().p_gamma.setValue(3.0);
    identity.randomizeOperation(static_cast<const DataElement*>(nullptr));
    EXPECT_EQ(identity.operation().p_gamma.value(), 1.0);
}

// Isotropic smoothing takes one number for the three axes, otherwise each axis takes its own.
// These draws are in double precision.
TEST(RandomSmooth, DrawsOneOrThreeHalfSizes)
{
    struct Case
    {
        Eigen::Vector2d bounds;
        bool inMm;
        bool isotropic;
        double upper;
    };
    // In voxels the upper end is the second bound plus 1, so 2 to 5 draws from 2 up to 6. In
    // millimetres the bound is used as it stands, which gives 5.
    const Case cases[] = {
        {{1, 1}, false, true, 2.0},
        {{2, 5}, true, true, 5.0},
        {{2, 5}, false, true, 6.0},
        {{2, 5}, false, false, 6.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.upper + (c.isotropic ? 0 : 100));
        RandomSmoothOperation op(c.bounds, c.inMm, c.isotropic, 1.0);
        op.seedRandomEngine(5);
        Random::Generator twin(5);
        for (int call = 0; call < 5; ++call)
        {
            op.randomizeOperation(static_cast<const DataElement*>(nullptr));
            Eigen::Vector3d expected;
            if (c.isotropic)
                expected = Eigen::Vector3d::Constant(twin.getUniformReal<double>(c.bounds[0], c.upper));
            else
                for (int axis = 0; axis < 3; ++axis)
                    expected[axis] = twin.getUniformReal<double>(c.bounds[0], c.upper);
            ASSERT_EQ(op.operation().p_halfKernelSize.value(), expected);
            EXPECT_GE(expected.minCoeff(), c.bounds[0]);
            // The upper end is exclusive, so a draw in voxels from bounds 1 and 1 stays below 2.
            EXPECT_LT(expected.maxCoeff(), c.upper);
        }
    }
}

TEST(RandomSmooth, ConfigurationAndBoundsWithoutValue)
{
    auto op = makeUniqueOperation<RandomSmoothOperation>(
        props({{"kernel_size_in_mm", "1"}, {"half_kernel_size", "4"}, {"device", "ForceCPU"}}));
    ASSERT_TRUE(op);
    // This key is passed on to the wrapped smoothing, while the kernel size given beside it is
    // replaced by the draw and left out of the written configuration.
    EXPECT_TRUE(op->operation().p_kernelSizeInMm.value());
    const Properties written = op->configuration();
    EXPECT_TRUE(written.contains("kernel_size_in_mm"));
    EXPECT_TRUE(written.contains("half_kernel_bounds"));
    EXPECT_TRUE(written.contains("isotropic"));
    EXPECT_FALSE(written.contains("half_kernel_size"));

    // An item without any element still gets its draw.
    DataItem empty;
    op->process(empty);
    // The default bounds are both 1 and nothing is added in millimetres, so the draw is 1 and no
    // longer the configured 4.
    EXPECT_GE(op->operation().p_halfKernelSize.value().x(), 1.0);
    EXPECT_LT(op->operation().p_halfKernelSize.value().x(), 1.0 + 1e-9);

    // An empty text is accepted as a range without a value, and the operation is made. The error
    // comes when a run needs the bounds.
    auto unset = makeUniqueOperation<RandomSmoothOperation>(props({{"half_kernel_bounds", ""}}));
    ASSERT_TRUE(unset);
    EXPECT_FALSE(unset->p_halfKernelBounds.value().has_value());
    // A recognisable size that must survive, showing that the failed run stopped before it wrote
    // the parameter.
    unset->operation().p_halfKernelSize.setValue(Eigen::Vector3d(3, 3, 3));
    DataItem item = itemWith(spacedSet(8, 8, 1));
    try
    {
        unset->process(item);
        FAIL() << "expected an OperationException";
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.RandomSmoothOperation] half_kernel_bounds holds no value.");
    }
    EXPECT_EQ(unset->operation().p_halfKernelSize.value(), Eigen::Vector3d(3, 3, 3));

    // Smoothing runs on the drawn size.
    RandomSmoothOperation smoothing(Eigen::Vector2d(1, 1), false, true, 1.0);
    smoothing.setComputingDevice(ComputingDevice::ForceCPU);
    DataItem ramp = itemWith(spacedSet(8, 8, 1));
    const auto before = pixels(ramp, "img");
    smoothing.process(ramp);
    EXPECT_NE(pixels(ramp, "img"), before);
}

// An axis is drawn from its present spacing up to the maximum, so the target is not finer than the
// image.
TEST(RandomResolutionReduction, DrawsBetweenCoarsestSpacingAndMaximum)
{
    RandomResolutionReductionOperation op(Eigen::Vector3d(4, 4, 4), 1.0);
    op.seedRandomEngine(8);
    Random::Generator twin(8);
    // The z spacing of 2 raises the lower end for that axis alone: x and y draw from 1 to 4, z
    // from 2 to 4.
    DataItem volume = itemWith(spacedSet(4, 4, 4, Eigen::Vector3d(1, 1, 2)));
    for (int call = 0; call < 10; ++call)
    {
        op.randomizeOperation(volume.get("img"));
        Eigen::Vector3d expected;
        expected.x() = twin.getUniformReal<float>(1.f, 4.f);
        expected.y() = twin.getUniformReal<float>(1.f, 4.f);
        expected.z() = twin.getUniformReal<float>(2.f, 4.f);
        ASSERT_EQ(op.operation().p_targetSpacing.value(), expected);
        EXPECT_GE(expected.z(), 2.0);
    }

    // Planar data keeps its z spacing and draws two numbers.
    DataItem planar = itemWith(spacedSet(4, 4, 1, Eigen::Vector3d(1, 1, 3)));
    op.randomizeOperation(planar.get("img"));
    const double x = twin.getUniformReal<float>(1.f, 4.f);
    const double y = twin.getUniformReal<float>(1.f, 4.f);
    // The z value is the image's own 3, not the maximum of 4, and the raw numbers below confirm
    // that no third draw was made.
    EXPECT_EQ(op.operation().p_targetSpacing.value(), Eigen::Vector3d(x, y, 3));
    EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());

    // Frames of mixed spacing start every axis at the largest; a maximum below it draws exactly that.
    auto mixed = spacedSet(4, 4, 1, Eigen::Vector3d(1, 1, 1), 2);
    mixed->get(1)->setSpacing(Eigen::Vector3d(2, 3, 0.5));
    DataItem mixedItem = itemWith(mixed);
    RandomResolutionReductionOperation unchanged;
    unchanged.randomizeOperation(mixedItem.get("img"));
    // Taken per axis over the two frames: the larger of 1 and 2, of 1 and 3, and of 1 and 0.5.
    EXPECT_EQ(unchanged.operation().p_targetSpacing.value(), Eigen::Vector3d(2, 3, 1));

    // Nothing is drawn for keypoints or without an element.
    DataItem points;
    points.set("points", KeypointSet());
    // A marker value that the two calls below must leave in place.
    unchanged.operation().p_targetSpacing.setValue(Eigen::Vector3d(5, 5, 5));
    unchanged.randomizeOperation(points.get("points"));
    unchanged.randomizeOperation(static_cast<const DataElement*>(nullptr));
    EXPECT_EQ(unchanged.operation().p_targetSpacing.value(), Eigen::Vector3d(5, 5, 5));
}

TEST(RandomResolutionReduction, MaxSpacingReadsOneOrThreeNumbers)
{
    struct Case
    {
        const char* text;
        Eigen::Vector3d expected;
    };
    // One number fills the three axes here, unlike the rotation range, where it sets z alone.
    const Case cases[] = {{"2", {2, 2, 2}}, {"[1, 2, 3]", {1, 2, 3}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        RandomResolutionReductionOperation op(Eigen::Vector3d(7, 7, 7));
        ASSERT_TRUE(op.configure(props({{"max_spacing", c.text}})));
        EXPECT_EQ(op.p_maxSpacing.value(), c.expected);
    }
    // Two numbers are no three: refused, nothing filled in.
    RandomResolutionReductionOperation two(Eigen::Vector3d(7, 7, 7));
    EXPECT_FALSE(two.configure(props({{"max_spacing", "[1, 2]"}})));
    EXPECT_EQ(two.p_maxSpacing.value(), Eigen::Vector3d(7, 7, 7));
    RandomResolutionReductionOperation op;
    // The maximum has to be given: settings without it are refused even though the operation
    // already holds a default.
    EXPECT_FALSE(op.configure(props({{"probability", "1"}})));
}
