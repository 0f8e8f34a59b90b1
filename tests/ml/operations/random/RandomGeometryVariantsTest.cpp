/*
 * Replays the draws of random crops, rotations, scalings and deformations with a twin generator
 * started from the same seed. The twin repeats the calls in the expected order, and the values
 * written into the wrapped operation's parameters must equal its numbers. A run through process
 * first takes a number for the probability gate, while randomizeOperation goes straight to the
 * parameters, so the twin has to follow the path used. Where the next raw numbers of both
 * generators are compared, a draw too many or too few shows up. Further cases cover how ranges are
 * read, refused or kept.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/random/RandomCropOperation.h>
#include <RavelithML/operations/random/RandomDeformationOperation.h>
#include <RavelithML/operations/random/RandomRotationOperation.h>
#include <RavelithML/operations/random/RandomScalingOperation.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>

#include "RandomVariantTesting.h"
#include "ml/operations/PointwiseTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace RandomVariantTesting;
using PointwiseTesting::errorOf;

namespace {

/// The cuts of one border as the crop draws them.
Eigen::Vector3i twinCuts(Random::Generator& twin, const Eigen::Vector3i& extent, const Eigen::Vector3d& range)
{
    // Three numbers are taken in the order x, y, z, even for an axis whose range is 0. The product
    // is formed in float and truncated, as a different precision could shift a cut by one voxel.
    // With 100 voxels and a range of 0.2 the draw stays within 0 to 0.1, so one end loses at most
    // 10.
    Eigen::Vector3i cuts;
    for (int axis = 0; axis < 3; ++axis)
        cuts[axis] = static_cast<int>(static_cast<float>(extent[axis]) *
                                      twin.getUniformReal<float>(0.0f, 0.5f * static_cast<float>(range[axis])));
    return cuts;
}

// Size of the first image of the named element. The name must belong to an image element, because
// the result of the cast is used directly.
Eigen::Vector3i dimensionsOf(const DataItem& item, const std::string& name)
{
    const auto* element = dynamic_cast<const ImageElement*>(item.get(name));
    return element->sis()->get(0)->descriptor().dimensions();
}

} // namespace

// With the gate's number a processed item costs seven draws: the gate, three cuts at the low ends,
// then three at the high ends.
TEST(RandomCrop, SixDrawsPerRunAndPlanarImagesKeepTheirSlice)
{
    RandomCropOperation op(Eigen::Vector3d(0.2, 0.2, 0.0), 1.0);
    op.seedRandomEngine(9);
    Random::Generator twin(9);
    const Eigen::Vector3i extent(100, 100, 1);
    for (int call = 0; call < 10; ++call)
    {
        DataItem item = itemWith(spacedSet(100, 100, 1));
        item.set("labels", spacedSet(100, 100, 1));
        item.get("labels")->tagAsTarget();
        op.setComputingDevice(ComputingDevice::ForceCPU);
        op.process(item);
        // The gate takes its number even at probability 1; leaving this out would shift the later
        // draws of the twin by one.
        twin.getUniformReal<float>(0.f, 1.f);
        Eigen::Vector3i low = twinCuts(twin, extent, Eigen::Vector3d(0.2, 0.2, 0.0));
        Eigen::Vector3i high = twinCuts(twin, extent, Eigen::Vector3d(0.2, 0.2, 0.0));
        // The z numbers must be drawn to keep the twin in step, but a single slice is not cut.
        low.z() = high.z() = 0;
        ASSERT_EQ(op.operation().p_offset.value(), low);
        ASSERT_EQ(op.operation().p_size.value(), extent - low - high);
        // Both ends together lose at most the range: 100 - 10 - 10 = 80.
        EXPECT_GE(op.operation().p_size.value().x(), 80);
        EXPECT_GE(op.operation().p_size.value().y(), 80);
        EXPECT_EQ(op.operation().p_size.value().z(), 1);
        // The image and its label map are cut alike.
        EXPECT_EQ(dimensionsOf(item, "img"), op.operation().p_size.value());
        EXPECT_EQ(dimensionsOf(item, "labels"), op.operation().p_size.value());
    }
    // Checked once after ten runs, since a surplus or missing draw in an earlier run would still
    // leave the generators apart.
    EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());

    // A planar image never loses its slice, whatever the z range.
    RandomCropOperation planar(Eigen::Vector3d(0, 0, 1), 1.0);
    DataItem flat = itemWith(spacedSet(10, 10, 1));
    // No seed is set, as the expected size does not depend on the numbers drawn.
    planar.randomizeOperation(flat.get("img"));
    EXPECT_EQ(planar.operation().p_size.value(), Eigen::Vector3i(10, 10, 1));

    // (0, 0, 1) on a volume cuts z only, up to half of the slices at each end.
    RandomCropOperation zOnly(Eigen::Vector3d(0, 0, 1), 1.0);
    zOnly.seedRandomEngine(4);
    DataItem volume = itemWith(spacedSet(6, 6, 20));
    bool cut = false;
    for (int call = 0; call < 10; ++call)
    {
        zOnly.randomizeOperation(volume.get("img"));
        const Eigen::Vector3i& size = zOnly.operation().p_size.value();
        const Eigen::Vector3i& offset = zOnly.operation().p_offset.value();
        EXPECT_EQ(size.head<2>(), Eigen::Vector2i(6, 6));
        EXPECT_EQ(offset.head<2>(), Eigen::Vector2i(0, 0));
        // Half of the range 1 applies to each end, so the offset is at most 0.5 * 20 = 10 slices.
        EXPECT_LE(offset.z(), 10);
        EXPECT_GE(size.z(), 1);
        // One call may cut nothing: draws below 0.05 at both ends truncate to 0 of 20 slices. The
        // flag therefore gathers over the ten calls.
        cut = cut || size.z() < 20;
    }
    EXPECT_TRUE(cut);
}

// The box lives in the wrapped crop and outlasts a run, so the result without a reference depends
// on what was drawn before.
TEST(RandomCrop, WithoutReferenceImageTheLastBoxIsReused)
{
    RandomCropOperation op(Eigen::Vector3d(0.2, 0.2, 0.2), 1.0);
    op.setComputingDevice(ComputingDevice::ForceCPU);
    // Only keypoints are non-targets: the reference is the keypoint set; the target image is cropped with the
    // box it already holds, which before any draw is empty and refused.
    DataItem item;
    item.set("points", KeypointSet());
    item.set("labels", spacedSet(10, 10, 1));
    item.get("labels")->tagAsTarget();
    Log::CaptureSink log;
    EXPECT_EQ(errorOf([&] { op.process(item); }),
              "[ML.CropOperation] Resolved size is equal to zero. Crop size: [0, 0, 0]");
    EXPECT_EQ(log.count("No reference image element to compute the crop parameters.", Log::Warning,
                        "ML.RandomCropOperation"),
              1u);

    // Drawing for a separate image gives the crop a valid box, which the next run on the item
    // without an image then applies to its labels.
    DataItem image = itemWith(spacedSet(10, 10, 1));
    op.randomizeOperation(image.get("img"));
    const Eigen::Vector3i size = op.operation().p_size.value();
    const Eigen::Vector3i offset = op.operation().p_offset.value();
    op.process(item);
    EXPECT_EQ(op.operation().p_size.value(), size);
    EXPECT_EQ(op.operation().p_offset.value(), offset);
    EXPECT_EQ(dimensionsOf(item, "labels"), size);

    // With this flag set the missing reference is thrown as an error, in the words that were
    // logged as a warning above.
    op.setErrorOnUnexpectedBehaviour(true);
    EXPECT_EQ(errorOf([&] { op.randomizeOperation(static_cast<const DataElement*>(nullptr)); }),
              "[ML.RandomCropOperation] No reference image element to compute the crop parameters.");
}

// A single number is taken as the angle about z, three numbers as x, y and z; other forms are
// refused and leave the range as it was.
TEST(RandomRotation, AnglesRangeReadingAndDraws)
{
    {
        Log::CaptureSink log;
        auto single = makeUniqueOperation<RandomRotationOperation>(props({{"angles_range", "30"}}));
        ASSERT_TRUE(single);
        EXPECT_EQ(single->p_anglesRange.value(), Eigen::Vector3d(0, 0, 30));
        // Starts at zero so that the comparison below can only succeed with numbers read back from
        // the written configuration.
        Eigen::Vector3d written = Eigen::Vector3d::Zero();
        EXPECT_TRUE(single->configuration().param("angles_range", written));
        EXPECT_EQ(written, Eigen::Vector3d(0, 0, 30));
        EXPECT_FALSE(log.contains("was specified but not used"));
    }
    // The empty text stands for settings that lack the key altogether, which is refused like a
    // malformed value.
    for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{
             {"10 20 30", true}, {"[10, 20]", false}, {"abc", false}, {"", false}})
    {
        SCOPED_TRACE(text);
        Log::CaptureSink log;
        // The start value differs from the one in the accepted text, so the check can tell a kept
        // range from one that was overwritten.
        RandomRotationOperation op(Eigen::Vector3d(1, 2, 3));
        const Properties p = text.empty() ? props({{"probability", "1"}}) : props({{"angles_range", text}});
        EXPECT_EQ(op.configure(p), ok);
        EXPECT_EQ(op.p_anglesRange.value(), ok ? Eigen::Vector3d(10, 20, 30) : Eigen::Vector3d(1, 2, 3));
        EXPECT_EQ(log.contains("Wrong value for parameter 'angles_range' - either it was missing while required, or it "
                               "was present but wrongly formatted.",
                               Log::Error, "ML.RandomRotationOperation"),
                  !ok);
    }

    // A volume takes three draws (x, y, z), planar data one.
    RandomRotationOperation op(Eigen::Vector3d(10, 20, 30));
    // Volume and planar calls alternate on one generator, so each round must take 3 + 1 numbers or
    // the following round no longer matches.
    op.seedRandomEngine(2);
    Random::Generator twin(2);
    DataItem volume = itemWith(spacedSet(4, 4, 4));
    DataItem planar = itemWith(spacedSet(4, 4, 1));
    for (int call = 0; call < 5; ++call)
    {
        op.randomizeOperation(volume.get("img"));
        Eigen::Vector3d expected;
        for (int axis = 0; axis < 3; ++axis)
        {
            // Gives the bounds 10, 20 and 30 for x, y and z. They are float because the draw is
            // made in single precision and compared exactly.
            const float bound = static_cast<float>(10 * (axis + 1));
            expected[axis] = twin.getUniformReal<float>(-bound, bound);
        }
        ASSERT_EQ(op.operation().p_angles.value(), expected);
        op.randomizeOperation(planar.get("img"));
        ASSERT_EQ(op.operation().p_angles.value(), Eigen::Vector3d(0, 0, twin.getUniformReal<float>(-30.f, 30.f)));
    }
    // Without an element nothing is drawn, which the raw numbers compared next confirm.
    op.randomizeOperation(static_cast<const DataElement*>(nullptr));
    EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
}

// Just the range of the active mode is checked: a linear range of 1.5 passes in log mode, and a
// log range of 0.5 passes in linear mode.
TEST(RandomScaling, RangeChecksInTheirOwnMode)
{
    const std::string linear = "[ML.RandomScalingOperation] Scaling range must be between 0. and 1. ";
    const std::string log = "[ML.RandomScalingOperation] Log scaling range must be no less than 1.";
    EXPECT_EQ(errorOf([] { RandomScalingOperation(Eigen::Vector3d(0.5, 1.5, 0.5)); }), linear);
    EXPECT_EQ(errorOf([] { RandomScalingOperation(Eigen::Vector3d(-0.1, 0.5, 0.5)); }), linear);
    EXPECT_EQ(errorOf([] { RandomScalingOperation(Eigen::Vector3d(1.5, 1.5, 1.5), Eigen::Vector3d(2, 2, 2), true); }),
              "");
    EXPECT_EQ(errorOf([] { RandomScalingOperation(Eigen::Vector3d(0.5, 0.5, 0.5), Eigen::Vector3d(2, 0.5, 2), true); }),
              log);
    EXPECT_EQ(errorOf([] { RandomScalingOperation(Eigen::Vector3d(0.5, 0.5, 0.5), Eigen::Vector3d(2, 0.5, 2)); }), "");

    RandomScalingOperation op;
    EXPECT_EQ(errorOf([&] { op.configure(props({{"scales_range", "1.5"}})); }), linear);
    // The range is stored before the check throws, so the operation holds the refused 1.5
    // afterwards.
    EXPECT_EQ(op.p_scalesRange.value(), Eigen::Vector3d::Constant(1.5));
    // Switching the mode makes the stored 1.5 acceptable, because the linear range is no longer
    // the one checked.
    EXPECT_EQ(errorOf([&] { EXPECT_TRUE(op.configure(props({{"log_parametrization", "1"}}))); }), "");
    EXPECT_EQ(errorOf([&] { op.configure(props({{"log_scales_range", "[0.5, 2, 2]"}})); }), log);
    EXPECT_EQ(op.p_logScalesRange.value(), Eigen::Vector3d(0.5, 2, 2));
    // Two numbers are no three: refused, the range kept.
    EXPECT_FALSE(op.configure(props({{"log_scales_range", "[0.5, 3]"}})));
    // Text that cannot be read returns false and writes nothing, whereas a readable value outside
    // the limits throws after it was stored. The numbers seen here are thus those of the previous
    // call.
    EXPECT_EQ(op.p_logScalesRange.value(), Eigen::Vector3d(0.5, 2, 2));
    // Through the builder a refused range gives no operation.
    EXPECT_FALSE(makeUniqueOperation<RandomScalingOperation>(props({{"scales_range", "2"}})));
}

TEST(RandomScaling, LinearAndLogDraws)
{
    // The x range of 1 lets the factor come down to 0 and so reach the floor, the y range of 0
    // pins the factor to 1, and z varies between 0.5 and 1.5.
    RandomScalingOperation linear(Eigen::Vector3d(1, 0, 0.5));
    linear.seedRandomEngine(6);
    Random::Generator twin(6);
    DataItem volume = itemWith(spacedSet(4, 4, 4));
    DataItem planar = itemWith(spacedSet(4, 4, 1));
    int floored = 0;
    // The floor applies when the x draw lies below -0.999, about one call in 2000, hence the large
    // number of calls.
    for (int call = 0; call < 4000; ++call)
    {
        linear.randomizeOperation(volume.get("img"));
        Eigen::Vector3d expected;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float bound = static_cast<float>(Eigen::Vector3d(1, 0, 0.5)[axis]);
            // The sum is formed in float and then compared with the floor in double. A draw of
            // -0.9995 gives about 0.0005 and is raised to 0.001, which keeps the scale above zero.
            expected[axis] = std::max(static_cast<double>(1.0f + twin.getUniformReal<float>(-bound, bound)), 0.001);
        }
        ASSERT_EQ(linear.operation().p_scales.value(), expected);
        EXPECT_EQ(expected.y(), 1.0);
        floored += expected.x() == 0.001 ? 1 : 0;
    }
    EXPECT_GT(floored, 0);
    linear.randomizeOperation(planar.get("img"));
    const double x = std::max(static_cast<double>(1.0f + twin.getUniformReal<float>(-1.f, 1.f)), 0.001);
    // The zero range still costs a number, so planar data takes two draws, and z stays at 1
    // without one.
    const double y = 1.0f + twin.getUniformReal<float>(-0.f, 0.f);
    EXPECT_EQ(linear.operation().p_scales.value(), Eigen::Vector3d(x, y, 1));

    RandomScalingOperation logScaled(Eigen::Vector3d::Constant(0.5), Eigen::Vector3d(2, 1, 4), true);
    logScaled.seedRandomEngine(6);
    Random::Generator logTwin(6);
    for (int call = 0; call < 20; ++call)
    {
        logScaled.randomizeOperation(volume.get("img"));
        Eigen::Vector3d expected;
        for (int axis = 0; axis < 3; ++axis)
        {
            // The draw is symmetric in the logarithm: a range of 2 gives about -0.693 to 0.693,
            // which the exponential turns into factors from 0.5 to 2. A range of 1 has the
            // logarithm 0 and gives exactly 1.
            const double bound = std::log(Eigen::Vector3d(2, 1, 4)[axis]);
            expected[axis] = std::exp(static_cast<double>(logTwin.getUniformReal<float>(static_cast<float>(-bound),
                                                                                        static_cast<float>(bound))));
        }
        ASSERT_EQ(logScaled.operation().p_scales.value(), expected);
        EXPECT_EQ(expected.y(), 1.0);
        // The bounds are rounded to float before the draw, so a factor may pass 0.5 or 2 by a tiny
        // amount.
        EXPECT_GE(expected.x(), 0.5 - 1e-6);
        EXPECT_LE(expected.x(), 2.0 + 1e-6);
    }
    logScaled.randomizeOperation(planar.get("img"));
    EXPECT_EQ(logScaled.operation().p_scales.value().z(), 1.0);
}

// The number of displacements follows from the grid, with one more control point than subdivisions
// along an axis.
TEST(RandomDeformation, DisplacementsPerControlPoint)
{
    struct Case
    {
        Eigen::Vector3i subdivisions;
        int slices;
        float bound;
        size_t points;
    };
    // The second case has 3 * 4 * 2 = 24 points. The third is planar, where z has a single layer:
    // 2 * 2 * 1 = 4.
    const Case cases[] = {
        {{1, 1, 1}, 4, 1.f, 8},
        {{2, 3, 1}, 4, 2.5f, 24},
        {{1, 1, 1}, 1, 1.f, 4},
        {{1, 1, 1}, 4, 0.f, 8},
    };
    for (const auto& c : cases)
    {
        // Gives the cases distinct labels: 81, 242, 41 and 80.
        SCOPED_TRACE(c.points * 10 + static_cast<size_t>(c.bound));
        RandomDeformationOperation op(c.subdivisions, c.bound);
        op.seedRandomEngine(12);
        Random::Generator twin(12);
        DataItem item = itemWith(spacedSet(6, 6, c.slices));
        op.randomizeOperation(item.get("img"));
        const auto& displacements = op.operation().p_displacements.value();
        ASSERT_EQ(displacements.size(), c.points);
        for (const Eigen::Vector3f& displacement : displacements)
        {
            // Numbers are taken in the order z, y, x for a point, the reverse of the other
            // operations here. Planar data skips the z draw and keeps a z displacement of 0.
            Eigen::Vector3f expected = Eigen::Vector3f::Zero();
            if (c.slices > 1)
                expected.z() = twin.getUniformReal<float>(-c.bound, c.bound);
            expected.y() = twin.getUniformReal<float>(-c.bound, c.bound);
            expected.x() = twin.getUniformReal<float>(-c.bound, c.bound);
            ASSERT_EQ(displacement, expected);
            EXPECT_LE(displacement.cwiseAbs().maxCoeff(), c.bound);
        }
        // Planar data overwrites the z subdivisions of the wrapped operation with 0, which gives
        // the grid its single layer.
        EXPECT_EQ(op.operation().p_numSubdivisions.value().z(), c.slices > 1 ? c.subdivisions.z() : 0);
        EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
    }

    // A bound of 0 is the identity.
    RandomDeformationOperation still(Eigen::Vector3i::Ones(), 0.f);
    still.setComputingDevice(ComputingDevice::ForceCPU);
    DataItem item = itemWith(spacedSet(6, 6, 4));
    const auto* before = static_cast<const float*>(dynamic_cast<ImageElement*>(item.get("img"))->sis()->mem(0)->data());
    // A copy is needed because the values are compared after the item itself has been processed.
    const std::vector<float> original(before, before + 6 * 6 * 4);
    still.process(item);
    const auto* after = static_cast<const float*>(dynamic_cast<ImageElement*>(item.get("img"))->sis()->mem(0)->data());
    for (size_t i = 0; i < original.size(); ++i)
    {
        EXPECT_NEAR(after[i], original[i], 1e-3) << i;
    }

    // After planar data the grid stays flat in z and a later volume fails with the deformation's error.
    RandomDeformationOperation flat;
    flat.setComputingDevice(ComputingDevice::ForceCPU);
    DataItem planar = itemWith(spacedSet(6, 6, 1));
    // Leaves 0 as the z subdivisions in the operation, and this state carries over into the run on
    // the volume.
    flat.process(planar);
    DataItem volume = itemWith(spacedSet(6, 6, 4));
    EXPECT_EQ(errorOf([&] { flat.process(volume); }),
              "[ML.DeformationOperation] Deformation for 3D inputs is not implemented for the z number of subdivisions "
              "being equal to 0.");
}
