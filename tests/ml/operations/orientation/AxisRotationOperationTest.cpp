/*
 * Checks that quarter and half turns move voxels, spacing, masks, keypoints and boxes
 * consistently, while the image matrices stay as they were. The rotation works in place: a test
 * keeps its handle to the set, runs processImages or process, and reads the result through the
 * same handle. Where a reference is needed it is cloned or built a second time beforehand. Several
 * tests repeat their work with and without a GpuContext, so both implementations have to meet the
 * same expectations. The last test also covers the axis flip and feeds its result to a percentile
 * normalisation that depends on the mask.
 */
#include "OrientationTesting.h"

#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/orientation/AxisFlipOperation.h>
#include <RavelithML/operations/orientation/AxisRotationOperation.h>

#include <Ravelith/Core/Pose.h>
#include <Ravelith/Image/ExplicitMask.h>

#include <algorithm>

using namespace OrientationTesting;

namespace {

Eigen::Matrix4d rotation(const Eigen::Vector3d& degrees)
{
    return Pose::eulerToMat(Eigen::Vector3d::Zero(), degrees);
}

} // namespace

TEST(AxisRotationOperation, Errors)
{
    LogLevel level;
    struct Case
    {
        std::vector<std::string> axes;
        std::vector<int> angles;
        int slices;
        const char* message;
    };
    // Each row breaks one rule, and the expected text shows what is checked. The axis is quoted in
    // the case it was given, -360 is refused although it is a full turn, and a single-slice image
    // refuses 'X' even with angle 0, so the 2D check does not depend on the angle having an
    // effect.
    const Case cases[] = {
        {{"z", "x"}, {90}, 2, "Axes and angles vectors must have the same size"},
        {{"W"}, {90}, 2, "Wrong axis 'W'"},
        {{"z"},
         {45},
         2,
         "Unsupported angle '45'. Only rotations with 0, 90, 180 and 270 (+ and -) degrees are supported"},
        {{"z"},
         {-360},
         2,
         "Unsupported angle '-360'. Only rotations with 0, 90, 180 and 270 (+ and -) degrees are supported"},
        {{"y"}, {90}, 1, "2D images only support rotations around 'z'"},
        {{"X"}, {0}, 1, "2D images only support rotations around 'z'"},
    };
    for (const Case& c : cases)
    {
        AxisRotationOperation op(c.axes, c.angles);
        auto set = TestImages::set(1, 4, 3, c.slices);
        EXPECT_EQ(errorOf([&] { op.processImages(set); }), std::string("[ML.AxisRotationOperation] ") + c.message);
    }
    // Keypoints alone meet the operation matrix's own check.
    AxisRotationOperation mismatched({"z"}, {90, 90});
    // An item without images never reaches the size check that the first case above meets, which
    // is why the same kind of mismatch is reported here with a different text.
    DataItem points;
    points.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}}));
    EXPECT_EQ(errorOf([&] { mismatched.process(points); }),
              "[ML.AxisRotationOperation] Angles vector does not match axes vector");
}

TEST(AxisRotationOperation, Configuration)
{
    LogLevel level;
    auto props = [](std::vector<std::string> axes, std::vector<int> angles) {
        Properties p;
        p.setParam("axes", axes);
        p.setParam("angles", angles);
        return p;
    };
    auto accepted = makeUniqueOperation<AxisRotationOperation>(props({"Z"}, {90}));
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(makeUniqueOperation<AxisRotationOperation>(props({"x"}, {-270})));
    EXPECT_FALSE(makeUniqueOperation<AxisRotationOperation>(props({"w"}, {90})));
    EXPECT_FALSE(makeUniqueOperation<AxisRotationOperation>(props({"x", "y"}, {90})));
    Properties axesOnly;
    axesOnly.setParam("axes", std::vector<std::string>{"x"});
    EXPECT_FALSE(makeUniqueOperation<AxisRotationOperation>(axesOnly)) << "angles are required";

    // [-270] turns as [90] does; an empty list changes nothing.
    auto a = TestImages::set(1, 4, 3, 2), b = TestImages::set(1, 4, 3, 2), c = TestImages::set(1, 4, 3, 2);
    AxisRotationOperation({"x"}, {-270}).processImages(a);
    AxisRotationOperation({"X"}, {90}).processImages(b);
    EXPECT_TRUE(sameVoxels(*a, *b));
    // The operation changes the set it is given, so the reference has to be a deep copy taken
    // before the call.
    auto before = c->clone();
    AxisRotationOperation().processImages(c);
    EXPECT_TRUE(sameVoxels(*before, *c));
}

TEST(AxisRotationOperation, OperationMatrixComposesThePairs)
{
    AxisRotationOperation op({"x", "z"}, {90, 90});
    // The first pair stands leftmost in the product, so on a column vector the z turn acts before
    // the x turn. The comparison is exact, without a tolerance, so both sides have to come out bit
    // for bit equal.
    EXPECT_EQ(op.opMatrix(0), rotation(Eigen::Vector3d(90, 0, 0)) * rotation(Eigen::Vector3d(0, 0, 90)));
    EXPECT_EQ(AxisRotationOperation().opMatrix(3), Eigen::Matrix4d::Identity());
}

TEST(AxisRotationOperation, TwoDimensionalQuarterTurnSwapsWidthAndHeight)
{
    LogLevel level;
    for (bool gpu : {false, true})
    {
        // The optional ties the context to one pass of the loop: the CPU pass runs first without
        // any context, and the GPU pass releases its own at the end of the body.
        std::optional<GpuContext> context;
        if (gpu)
            context.emplace();
        auto set = TestImages::set(2, 4, 3, 1);
        // Unequal spacing makes a forgotten swap visible: 4 x 3 pixels with spacing (1, 2) have to
        // become 3 x 4 pixels with spacing (2, 1). The second image keeps its spacing and shows
        // that the whole set is turned.
        set->get(0)->setSpacing(Eigen::Vector3d(1, 2, 1));
        AxisRotationOperation op({"z"}, {90});
        op.processImages(set);
        EXPECT_EQ(set->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 4, 1));
        EXPECT_EQ(set->get(0)->descriptor().spacing(), Eigen::Vector3d(2, 1, 1));
        EXPECT_EQ(set->get(1)->descriptor().dimensions(), Eigen::Vector3i(3, 4, 1));
    }
}

TEST(AxisRotationOperation, AFailingPairLeavesTheEarlierOnesApplied)
{
    LogLevel level;
    auto set = TestImages::set(1, 4, 2, 1);
    // Pairs are checked and applied one after the other with no rollback. The z turn has already
    // made the 4 x 2 image 2 x 4 when 'w' throws, so a caller that catches the error holds a
    // partly rotated set.
    AxisRotationOperation op({"z", "w"}, {90, 90});
    EXPECT_EQ(errorOf([&] { op.processImages(set); }), "[ML.AxisRotationOperation] Wrong axis 'w'");
    EXPECT_EQ(set->get(0)->descriptor().dimensions(), Eigen::Vector3i(2, 4, 1));
}

TEST(AxisRotationOperation, ContentTurnsWithKeypointsAndMatricesStay)
{
    LogLevel level;
    // World to image: shifted, coronal, oblique.
    for (const Eigen::Matrix4d& matrix : {translation(Eigen::Vector3d(4, -2, 1)), coronalMatrix(), obliqueMatrix()})
        for (bool gpu : {false, true})
        {
            std::optional<GpuContext> context;
            if (gpu)
                context.emplace();
            // The lists go from one pair to three and mix signs and half turns, so a wrong order
            // of composition between voxels and keypoints would show up as a point on the wrong
            // pixel.
            for (const auto& [axes, angles] : std::vector<std::pair<std::vector<std::string>, std::vector<int>>>{
                     {{"z"}, {90}}, {{"x", "y"}, {-90, 180}}, {{"y", "z", "x"}, {270, -180, 90}}})
            {
                DataItem item;
                item.set("image", TestImages::set(1, 4, 3, 2));
                auto set = images(item);
                set->get(0)->setSpacing(Eigen::Vector3d(1, 2, 3));
                set->setMatrix(0, matrix);
                // A keypoint and a box on pixel (3, 1, 1), which holds a value of its own.
                const float value = pixel(*set, 3, 1, 1);
                // The world position is taken after spacing and matrix are set, because both enter
                // the conversion. Computed earlier, the point would not lie on the pixel whose
                // value was just read.
                const Eigen::Vector3d point = set->get(0)->pixelToWorld(Eigen::Vector3d(3, 1, 1));
                item.set("points", KeypointSet(KeypointSet::Table{{{point}}}));
                item.set("boxes", BoundingBoxSet(BoundingBoxSet::Table{{{Box{point, Eigen::Vector3d(1, 1, 1)}}}}));
                AxisRotationOperation op(axes, angles);
                op.process(item);
                EXPECT_EQ(set->matrix(0), matrix);
                // Since the matrix is unchanged, the content moves in world space and the keypoint
                // has to follow it. Mapping the moved point back through the turned image must
                // therefore hit a pixel centre, up to rounding error.
                const Eigen::Vector3d moved = set->get(0)->worldToPixel(firstPoint(item));
                const Eigen::Vector3i index = moved.array().round().cast<int>();
                EXPECT_LT((moved - index.cast<double>()).norm(), 1e-9) << gpu << "\n" << moved << "\n" << matrix;
                // This has to be an ASSERT: the index is used to read a pixel right below, and a
                // point outside the turned grid would make that read invalid.
                ASSERT_TRUE((index.array() >= 0).all() &&
                            (index.array() < set->get(0)->descriptor().dimensions().array()).all())
                    << index;
                EXPECT_EQ(pixel(*set, index.x(), index.y(), index.z()), value) << gpu << " " << axes.size();
                EXPECT_TRUE(firstBox(item).center.isApprox(firstPoint(item))) << firstBox(item).center;
            }
        }
}

template <typename T>
class AxisRotationTyped : public ::testing::Test
{
};
using PixelTypes8 = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(AxisRotationTyped, PixelTypes8);

TYPED_TEST(AxisRotationTyped, GpuAndCpuGiveTheSameVoxels)
{
    const PixelType type = PixelTypeList::codeOf<TypeParam>();
    for (bool label : {false, true})
    {
        auto cpu = TestImages::set(2, 2, 3, 4, 2, type);
        auto gpu = TestImages::set(2, 2, 3, 4, 2, type);
        if (label)
        {
            cpu->setModality(Data::LABEL);
            gpu->setModality(Data::LABEL);
        }
        // The chain turns around all three axes and ends with a pair of angle 0, which must leave
        // the result of the earlier ones alone on both devices.
        const std::vector<std::string> axes{"x", "y", "z", "y"};
        const std::vector<int> angles{90, -180, 270, 0};
        {
            // The context exists just for the GPU run. The reference is additionally forced to the
            // CPU, so the two results cannot come from the same path by accident.
            GpuContext context;
            AxisRotationOperation(axes, angles).processImages(gpu);
        }
        AxisRotationOperation reference(axes, angles);
        reference.setComputingDevice(ComputingDevice::ForceCPU);
        reference.processImages(cpu);
        EXPECT_TRUE(sameVoxels(*cpu, *gpu)) << label;
        EXPECT_EQ(gpu->matrix(1), Eigen::Matrix4d::Identity());
    }
}

TEST(AxisRotationOperation, FlipsAndTurnsMoveTheMaskOnTheCpu)
{
    // Pixel (x, y) of the 5×3 image holds 5 y + x; its mask lets only the pixels holding 0 and 1 count, so a
    // following percentile normalisation from 0 to 1 keeps every value when the mask went along with the pixels.
    auto masked = [] {
        auto set = TestImages::set(1, 5, 3, 1);
        auto mask = std::make_shared<ExplicitMask>(5, 3, 1);
        uint8_t* counts = mask->maskImage()->pointer();
        std::fill(counts, counts + 15, uint8_t(0));
        // The fill before this clears all 5 * 3 = 15 entries, so exactly the first two pixels
        // count.
        counts[0] = counts[1] = 255;
        set->get(0)->setMask(mask);
        return set;
    };
    AxisFlipOperation flip({"x"});
    flip.setComputingDevice(ComputingDevice::ForceCPU);
    AxisRotationOperation turn({"z"}, {90});
    for (Operation* op : std::initializer_list<Operation*>{&flip, &turn})
    {
        DataItem item;
        item.set("image", masked());
        op->process(item);
        const auto set = images(item);
        const MemImage& pixels = *set->mem(0);
        ASSERT_TRUE(set->get(0)->mask()) << op->name();
        const auto mask = set->get(0)->mask()->createMaskImage(pixels);
        ASSERT_TRUE(mask) << op->name();
        std::vector<float> counted, before;
        // The turn makes the image 3 x 5, but the number of pixels stays 15, so one linear loop
        // over image and mask serves both operations.
        for (size_t i = 0; i < 15; ++i)
        {
            before.push_back(valueAt(*set, 0, i));
            if (mask->pointer()[i])
                counted.push_back(valueAt(*set, 0, i));
        }
        // The operations reorder the pixels: after the x flip the pixel holding 1 comes before the
        // one holding 0. Sorting makes the comparison independent of that.
        std::sort(counted.begin(), counted.end());
        EXPECT_EQ(counted, (std::vector<float>{0, 1})) << op->name();

        // With 0 and 1 as the counted extremes, a value v maps to (v - 0) / (1 - 0) = v. Had the
        // mask stayed behind in the flip, it would cover the pixels holding 4 and 3, and the
        // values would be shifted by 3.
        NormalizePercentileOperation normalize(0.f, 1.f);
        normalize.process(item);
        for (size_t i = 0; i < 15; ++i)
            EXPECT_FLOAT_EQ(valueAt(*images(item), 0, i), before[i]) << op->name() << " " << i;
    }
}
