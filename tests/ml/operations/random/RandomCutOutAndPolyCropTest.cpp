/*
 * Tests three random operations, cutting boxes out of an image, cropping by random points and
 * jittering keypoints, mostly by replaying their draws. A twin generator with the same seed
 * repeats the expected calls in the expected order, and comparing the next raw output shows that
 * neither side drew more or less. Calls to randomizeOperation skip the probability gate, while
 * process on a data item draws it first, so the twin has to follow whichever path is used. Where
 * no seed is set, the tests check ranges instead of exact values. Bad bounds must be refused
 * before they use up random numbers.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/random/RandomCutOutOperation.h>
#include <RavelithML/operations/random/RandomKeypointJitterOperation.h>
#include <RavelithML/operations/random/RandomPolyCropOperation.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>

#include "RandomVariantTesting.h"
#include "ml/operations/PointwiseTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace RandomVariantTesting;
using PointwiseTesting::errorOf;

namespace {

// Reads frame 0 as float without checking the cast, so the item needs a float image under "img".
// The pointer refers to the image's own memory and must not outlive it.
const float* pixelsOf(const DataItem& item)
{
    return static_cast<const float*>(dynamic_cast<const ImageElement*>(item.get("img"))->sis()->mem(0)->data());
}

} // namespace

TEST(RandomCutOut, DefaultsCutNothingAndWarnOnce)
{
    auto op = makeUniqueOperation<RandomCutOutOperation>(std::nullopt);
    op->setComputingDevice(ComputingDevice::ForceCPU);
    Log::CaptureSink log;
    // Pixels in these sets hold their own index, which is why pixel 5 is expected to be 5 when
    // nothing is cut.
    DataItem item = itemWith(spacedSet(100, 100, 1));
    op->process(item);
    // The second run is there for the warning count: two runs, one message.
    op->process(item);
    EXPECT_TRUE(op->operation().p_size.value().empty());
    EXPECT_TRUE(op->operation().p_fillValue.value().empty());
    EXPECT_TRUE(op->operation().p_offset.value().empty());
    EXPECT_EQ(pixelsOf(item)[5], 5.f);
    EXPECT_EQ(log.count("lower bound and upper bound cutout sizes are smaller than spacing. Size sampled uniformly "
                        "within image size.",
                        Log::Warning, "ML.RandomCutOutOperation"),
              1u);
}

// Fixes the order of draws: the box count, then all fill values, then all sizes, then all offsets.
// Drawing box by box would use the same numbers for different purposes and break reproducibility
// for a given seed.
TEST(RandomCutOut, DrawOrderCountFillsSizesOffsets)
{
    RandomCutOutOperation op(Eigen::Vector3d(2, 2, 2), Eigen::Vector3d(5, 5, 5), Eigen::Vector2f(0, 10),
                             Eigen::Vector2i(1, 3), ParamUnit::MM, 1.0);
    op.seedRandomEngine(17);
    Random::Generator twin(17);
    // The z spacing of 0.5 differs from x and y, so a mix-up of millimetres and voxels would show
    // in the offsets.
    DataItem item = itemWith(spacedSet(20, 20, 10, Eigen::Vector3d(1, 1, 0.5)));
    const Eigen::Vector3d spacing(1, 1, 0.5);
    const Eigen::Vector3i dims(20, 20, 10);
    for (int call = 0; call < 5; ++call)
    {
        // Called directly, so there is no gate draw for the twin to match.
        op.randomizeOperation(item.get("img"));
        const int count = twin.getUniformInteger<int>(1, 3);
        std::vector<float> fills(static_cast<size_t>(count));
        for (float& fill : fills)
            fill = twin.getUniformReal<float>(0.f, 10.f);
        std::vector<Eigen::Vector3d> sizes(static_cast<size_t>(count));
        for (auto& size : sizes)
            for (int axis = 0; axis < 3; ++axis)
                size[axis] = twin.getUniformReal<double>(2.0, 5.0);
        std::vector<Eigen::Vector3d> offsets(static_cast<size_t>(count));
        // An offset depends on the size already drawn for its box. A size of 4.3 mm along z is 8.6
        // voxels at spacing 0.5, cut to 8, which leaves offsets 0 to 2 of 10 slices; along x it is
        // 4 voxels and leaves 0 to 16.
        for (size_t box = 0; box < offsets.size(); ++box)
            for (int axis = 0; axis < 3; ++axis)
                offsets[box][axis] =
                    twin.getUniformInteger<int>(0, dims[axis] - static_cast<int>(sizes[box][axis] / spacing[axis]));
        ASSERT_EQ(op.operation().p_fillValue.value(), fills);
        ASSERT_EQ(op.operation().p_size.value(), sizes);
        ASSERT_EQ(op.operation().p_offset.value(), offsets);
        // Sizes keep the unit of their bounds while offsets are whole voxels, so the two lists
        // must be read with different units.
        EXPECT_EQ(op.operation().p_sizeUnits.value(), ParamUnit::MM);
        EXPECT_EQ(op.operation().p_offsetUnits.value(), ParamUnit::Voxel);
    }

    // A keypoint element draws nothing and keeps the lists.
    DataItem points;
    points.set("points", KeypointSet());
    const auto sizes = op.operation().p_size.value();
    op.randomizeOperation(points.get("points"));
    EXPECT_EQ(op.operation().p_size.value(), sizes);
    // This also covers the five rounds above, since any surplus draw there would leave the
    // generators apart.
    EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
}

TEST(RandomCutOut, FixedCountAndValueAndFractionBounds)
{
    // Equal lower and upper bounds pin the result: two boxes, both filled with 5, whatever the
    // seed gives for size and place.
    RandomCutOutOperation boxes(Eigen::Vector3d(3, 3, 0), Eigen::Vector3d(6, 6, 0), Eigen::Vector2f(5, 5),
                                Eigen::Vector2i(2, 2), ParamUnit::MM, 1.0);
    boxes.setComputingDevice(ComputingDevice::ForceCPU);
    boxes.seedRandomEngine(1);
    DataItem item = itemWith(spacedSet(20, 20, 1));
    // The keypoints travel in the same item, so the run has to get past them with the lists drawn
    // for the image intact.
    item.set("points", KeypointSet());
    boxes.process(item);
    EXPECT_EQ(boxes.operation().p_fillValue.value(), std::vector<float>(2, 5.f));
    ASSERT_EQ(boxes.operation().p_offset.value().size(), 2u);
    const Eigen::Vector3d offset = boxes.operation().p_offset.value()[0];
    // With one slice the index is y * 20 + x, the first pixel of box 0. An overlap with the other
    // box does no harm to the check, as both use the same fill.
    EXPECT_EQ(pixelsOf(item)[static_cast<size_t>(offset.y() * 20 + offset.x())], 5.f);

    // Fractions are scaled by the image extent: 0.1 to 0.2 of 100 pixels gives sizes from 10 to
    // 20.
    RandomCutOutOperation fraction(Eigen::Vector3d(0.1, 0.1, 0), Eigen::Vector3d(0.2, 0.2, 0), Eigen::Vector2f(0, 1),
                                   Eigen::Vector2i(3, 3), ParamUnit::Fraction, 1.0);
    DataItem large = itemWith(spacedSet(100, 100, 1));
    for (int call = 0; call < 5; ++call)
    {
        fraction.randomizeOperation(large.get("img"));
        for (size_t box = 0; box < 3; ++box)
        {
            const Eigen::Vector3d size = fraction.operation().p_size.value()[box];
            EXPECT_GE(size.head<2>().minCoeff(), 10.0);
            EXPECT_LE(size.head<2>().maxCoeff(), 20.0);
            // The z bounds are 0, yet a box must cover the single slice, so its size there is 1
            // and the only possible offset is 0.
            EXPECT_EQ(size.z(), 1.0);
            EXPECT_EQ(fraction.operation().p_offset.value()[box].z(), 0.0);
        }
    }
}

TEST(RandomCutOut, RefusedBoundsComeBeforeAnyDraw)
{
    struct Case
    {
        Eigen::Vector3d lower, upper;
        Eigen::Vector2f values;
        Eigen::Vector2i number;
        ParamUnit unit;
        const char* message;
    };
    // Each row breaks one rule and keeps the other bounds valid, so the message identifies the
    // check that fired. In the last row only x is reversed, 3 against 2, which shows that one axis
    // is enough.
    const Case cases[] = {
        {{1, 1, 1},
         {2, 2, 2},
         {0, 1},
         {3, 2},
         ParamUnit::MM,
         "lower bound of number of cutouts higher than upper bound."},
        {{1, 1, 1}, {2, 2, 2}, {0, 1}, {-1, 2}, ParamUnit::MM, "lower bound of number of cutouts is negative."},
        {{1, 1, 1},
         {2, 2, 2},
         {2, 1},
         {1, 2},
         ParamUnit::MM,
         "lower bound of cutout fill value higher than upper bound."},
        {{1, 1, 1}, {2, 2, 2}, {0, 1}, {1, 2}, static_cast<ParamUnit>(7), "Cutout size units not supported"},
        {{3, 1, 1}, {2, 2, 2}, {0, 1}, {1, 2}, ParamUnit::Voxel, "lower bound of cutout size higher than upper bound."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        RandomCutOutOperation op(c.lower, c.upper, c.values, c.number, c.unit, 1.0);
        op.seedRandomEngine(3);
        Random::Generator twin(3);
        DataItem item = itemWith(spacedSet(10, 10, 10));
        EXPECT_EQ(errorOf([&] { op.process(item); }), std::string("[ML.RandomCutOutOperation] ") + c.message);
        // The gate is the one draw that process makes before the bounds are examined; the
        // generators agree only if the refusal comes before the box count is drawn.
        twin.getUniformReal<float>(0.f, 1.f);
        EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
        // A refused run leaves no drawn sizes behind; the list holds a single unit box.
        EXPECT_EQ(op.operation().p_size.value(), std::vector<Eigen::Vector3d>{Eigen::Vector3d(1, 1, 1)});
        EXPECT_EQ(pixelsOf(item)[0], 0.f);
    }

    // An upper bound past the image falls back to spacing and extent on every axis.
    Log::CaptureSink log;
    // Only x is out of range, with 30 against an extent of 10; the y and z bounds of 2 to 3 would
    // have fitted.
    RandomCutOutOperation wide(Eigen::Vector3d(2, 2, 2), Eigen::Vector3d(30, 3, 3), Eigen::Vector2f(0, 0),
                               Eigen::Vector2i(4, 4), ParamUnit::MM, 1.0);
    DataItem item = itemWith(spacedSet(10, 10, 10));
    wide.randomizeOperation(item.get("img"));
    EXPECT_TRUE(log.contains("upper bound of random cutout size exceeds image dimensions. Size sampled randomly within "
                             "image size.",
                             Log::Warning));
    // The accepted range is 1 to 10 on each axis, not 2 to 3, because the given bounds are dropped
    // as a whole.
    for (const Eigen::Vector3d& size : wide.operation().p_size.value())
    {
        EXPECT_GE(size.minCoeff(), 1.0);
        EXPECT_LE(size.maxCoeff(), 10.0);
    }
}

TEST(RandomCutOut, SizeBoundsReadOneOrThreeNumbers)
{
    struct Case
    {
        const char* text;
        Eigen::Vector3d expected;
    };
    // A single number is spread over the three axes, while a list of three is taken as it stands.
    const Case cases[] = {{"2", {2, 2, 2}}, {"[1, 2, 3]", {1, 2, 3}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The constructor bounds of 4 and 5 differ from the texts, so values left over from
        // construction would be noticed.
        RandomCutOutOperation op(Eigen::Vector3d(4, 4, 4), Eigen::Vector3d(5, 5, 5));
        ASSERT_TRUE(op.configure(props({{"cutout_size_lower", c.text},
                                        {"cutout_size_upper", c.text},
                                        {"cutout_value_range", "0 1"},
                                        {"cutout_number_range", "1 2"},
                                        {"cutout_size_units", "VOXEL"}})));
        EXPECT_EQ(op.p_sizeLower.value(), c.expected);
        EXPECT_EQ(op.p_sizeUpper.value(), c.expected);
        EXPECT_EQ(op.p_sizeUnits.value(), ParamUnit::Voxel);
    }
    // Two numbers are no three: nothing is filled in.
    EXPECT_FALSE(makeUniqueOperation<RandomCutOutOperation>(props({{"cutout_size_lower", "[1, 2]"},
                                                                   {"cutout_size_upper", "2"},
                                                                   {"cutout_value_range", "0 1"},
                                                                   {"cutout_number_range", "1 2"}})));
    // Takes away one key at a time from a full set; the builder must then return nothing instead
    // of falling back to a default.
    for (const char* missing : {"cutout_size_lower", "cutout_size_upper", "cutout_value_range", "cutout_number_range"})
    {
        SCOPED_TRACE(missing);
        Properties p = props({{"cutout_size_lower", "1"},
                              {"cutout_size_upper", "2"},
                              {"cutout_value_range", "0 1"},
                              {"cutout_number_range", "1 2"}});
        p.removeParam(missing);
        EXPECT_FALSE(makeUniqueOperation<RandomCutOutOperation>(p));
    }
}

TEST(RandomPolyCrop, RadiusChecksAndRejection)
{
    // Points lie in [-1, 1] on each axis, so in a plane the farthest one is a corner at √2. No
    // point could reach 1.5, and rejection sampling would not end.
    RandomPolyCropOperation tooLarge(Eigen::Vector2i(5, 10), 1.5);
    DataItem planar = itemWith(spacedSet(8, 8, 1));
    EXPECT_EQ(errorOf([&] { tooLarge.randomizeOperation(planar.get("img")); }),
              "[ML.RandomPolyCropOperation] Got minRadius = 1.5 while it must be less than 1.4142135623730951");
    RandomPolyCropOperation row(Eigen::Vector2i(5, 10), 1.0);
    // Only one axis is longer than a voxel here, so the limit drops to √1 = 1. The bound is
    // strict: a radius of exactly 1 is refused as well.
    DataItem line = itemWith(spacedSet(8, 1, 1));
    EXPECT_EQ(errorOf([&] { row.randomizeOperation(line.get("img")); }),
              "[ML.RandomPolyCropOperation] Got minRadius = 1 while it must be less than 1");

    RandomPolyCropOperation reversed(Eigen::Vector2i(4, 3), 0.5);
    reversed.seedRandomEngine(2);
    Random::Generator twin(2);
    EXPECT_EQ(errorOf([&] { reversed.randomizeOperation(planar.get("img")); }),
              "[ML.RandomPolyCropOperation] lower bound of number of points higher than upper bound.");
    // No gate is involved on this path, so the generator must still be in its seeded state.
    EXPECT_EQ(reversed.randomGenerator().getRaw(), twin.getRaw());

    // Just below √2 hardly any point qualifies: the draw gives up instead of running on.
    RandomPolyCropOperation corner(Eigen::Vector2i(1, 1), 1.4142135);
    // The corner lies at about 1.41421356, so this radius passes the upper limit, but only tiny
    // areas at the four corners qualify. The cap on tries turns a practically endless loop into an
    // error.
    EXPECT_EQ(errorOf([&] { corner.randomizeOperation(planar.get("img")); }),
              "[ML.RandomPolyCropOperation] Could not draw a point outside minRadius = 1.4142135 after 10000 tries.");
}

TEST(RandomPolyCrop, PointsOutsideTheRadiusInDrawOrder)
{
    // One slice gives points in the plane with z at 0, several slices give points in space, and
    // the number of draws per try changes from two to three.
    for (int slices : {1, 4})
    {
        SCOPED_TRACE(slices);
        RandomPolyCropOperation op(Eigen::Vector2i(5, 10), 1.0);
        op.seedRandomEngine(30);
        Random::Generator twin(30);
        DataItem item = itemWith(spacedSet(8, 8, slices));
        op.randomizeOperation(item.get("img"));
        const int count = twin.getUniformInteger<int>(5, 10);
        std::vector<Eigen::Vector3d> expected;
        while (static_cast<int>(expected.size()) < count)
        {
            // Coordinates are drawn in the order z, y, x. A rejected point has used its draws too,
            // so the twin must repeat the rejection and not just the accepted points.
            Eigen::Vector3d point = Eigen::Vector3d::Zero();
            if (slices > 1)
                point.z() = twin.getUniformReal<double>(-1.0, 1.0);
            point.y() = twin.getUniformReal<double>(-1.0, 1.0);
            point.x() = twin.getUniformReal<double>(-1.0, 1.0);
            if (point.norm() >= 1.0)
                expected.push_back(point);
        }
        EXPECT_EQ(op.operation().p_points.value(), expected);
        for (const Eigen::Vector3d& point : op.operation().p_points.value())
        {
            EXPECT_GE(point.norm(), 1.0);
        }
        // Agreement here means that the number of rejected tries matched as well.
        EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
    }

    // No points leave the image as it is.
    RandomPolyCropOperation none(Eigen::Vector2i(0, 0), 1.0);
    none.setComputingDevice(ComputingDevice::ForceCPU);
    DataItem item = itemWith(spacedSet(8, 8, 1));
    none.process(item);
    EXPECT_TRUE(none.operation().p_points.value().empty());
    // Each pixel still holds its own index, so none has been overwritten.
    for (size_t i = 0; i < 64; ++i)
    {
        EXPECT_EQ(pixelsOf(item)[i], static_cast<float>(i));
    }
}

TEST(RandomKeypointJitter, TwoOrThreeNormalDrawsPerPoint)
{
    struct Case
    {
        const char* what;
        KeypointSet::Table table;
        int coordinates;
    };
    // The tables nest frames, channels and points, with empty channels among them. The planar case
    // has three points and takes 3 * 2 = 6 draws. In the next case a single z of 0.5 makes the
    // whole set spatial, so all three points, even the one in the other frame, take three draws
    // each, 9 in total.
    const Case cases[] = {
        {"planar", {{{{1, 2, 0}, {3, 4, 0}}, {}}, {{{5, 6, 0}}}}, 2},
        {"one off the plane", {{{{1, 2, 0}, {3, 4, 0.5}}}, {{{5, 6, 0}}}}, 3},
        {"empty", {{{}, {}}, {}}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RandomKeypointJitterOperation op(0.5);
        op.seedRandomEngine(7);
        Random::Generator twin(7);
        // The set gets its own copy of the table, which leaves the case's table as the unjittered
        // reference.
        auto points = std::make_shared<KeypointSet>(c.table);
        // Handing over the keypoints directly draws no gate, so the twin starts with the first
        // jitter value.
        const auto result = op.process(points);
        ASSERT_TRUE(result);
        for (size_t f = 0; f < c.table.size(); ++f)
            for (size_t ch = 0; ch < c.table[f].size(); ++ch)
                for (size_t i = 0; i < c.table[f][ch].size(); ++i)
                {
                    // Noise is added in the order frame, channel, point, axis, and the comparison
                    // is exact, so any other order would fail.
                    Eigen::Vector3d expected = c.table[f][ch][i];
                    for (int axis = 0; axis < c.coordinates; ++axis)
                        expected[axis] += twin.getNormal<double>(0.0, 0.5);
                    EXPECT_EQ(result->keypoints[f][ch][i], expected);
                    if (c.coordinates == 2)
                    {
                        // Points of a planar set must stay at z = 0 exactly, not just nearly.
                        EXPECT_EQ(result->keypoints[f][ch][i].z(), 0.0);
                    }
                }
        EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
    }
}
