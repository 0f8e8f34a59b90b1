/*
 * Checks mirroring of image sets along named axes, and the variant that flips two-dimensional sets
 * along y once and marks them with a "topDown" property. Pixels move while the image matrices
 * stay, so keypoints and boxes in the same item have to be mirrored in world space to remain on
 * the same content. Items from flipItem are processed on the CPU and, inside a GpuContext, on the
 * default device, and both paths must agree. Expected pixels follow from the counting pattern of
 * frame 0, in which x runs fastest.
 */
#include "OrientationTesting.h"

#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/orientation/ApplyTopDownFlagOperation.h>
#include <RavelithML/operations/orientation/AxisFlipOperation.h>

#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>
#include <Ravelith/Image/TrackingSequence.h>

using namespace OrientationTesting;

namespace {

/// An item with a float set of the size (frame 0 holds 0, 1, 2, ...), a keypoint and a box.
DataItem flipItem(int w, int h, int s)
{
    // Points and boxes do not depend on the size, so items of different sizes can be compared. The
    // keypoint has no zero coordinate, so mirroring through the origin moves it along whichever
    // axis is flipped.
    DataItem item;
    item.set("image", TestImages::set(2, w, h, s));
    item.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(0.3, -1.0, 0.5)}}}));
    item.set("boxes", BoundingBoxSet(BoundingBoxSet::Table{
                          {{Box{Eigen::Vector3d(0.5, 0.25, 0.0), Eigen::Vector3d(1.0, 2.0, 3.0)}}}}));
    return item;
}

// With gpu set, the device choice is left at its default, so the caller needs a live GpuContext
// when the operation runs.
std::unique_ptr<AxisFlipOperation> flip(std::vector<std::string> axes, bool gpu)
{
    auto op = std::make_unique<AxisFlipOperation>(std::move(axes));
    if (!gpu)
        op->setComputingDevice(ComputingDevice::ForceCPU);
    return op;
}

/// Runs the operation on one set.
void run(Operation& op, std::shared_ptr<SharedImageSet> set)
{
    // Only the pointer is moved. Callers keep their own and look through it for changes made in
    // place.
    op.process(std::move(set));
}

} // namespace

TEST(AxisFlipOperation, FlipsThatChangeNothing)
{
    LogLevel level;
    struct Case
    {
        std::vector<std::string> axes;
        int w, h, s;
    };
    // A mirrored index is size - 1 - index, so along an axis of size 1 index 0 stays 0.
    const Case cases[] = {
        {{}, 3, 4, 2},         // empty list
        {{"x", "X"}, 3, 4, 2}, // twice along x, in either case
        {{"z"}, 3, 4, 1},      // z of two-dimensional images
        {{"y"}, 3, 1, 1},      // y of images one row high
    };
    for (bool gpu : {false, true})
    {
        // Being optional, the context exists in the GPU pass alone. It is declared outside the
        // inner loop so that it outlives the operations that use it.
        std::optional<GpuContext> context;
        if (gpu)
            context.emplace();
        for (const Case& c : cases)
        {
            DataItem item = flipItem(c.w, c.h, c.s);
            DataItem reference = flipItem(c.w, c.h, c.s);
            auto op = flip(c.axes, gpu);
            op->process(item);
            EXPECT_TRUE(sameVoxels(*images(item), *images(reference))) << c.axes.size() << gpu;
            // A flip along one axis leaves a single layer of pixels unchanged but can still move a
            // point lying off that layer, so points and boxes are compared just for the empty and
            // the cancelling list.
            if (c.axes.size() != 1)
            {
                EXPECT_EQ(firstPoint(item), firstPoint(reference));
                EXPECT_EQ(firstBox(item).center, firstBox(reference).center);
            }
        }
    }
}

TEST(AxisFlipOperation, UpperAndLowerCaseFlipAlike)
{
    DataItem upper = flipItem(3, 4, 2), lower = flipItem(3, 4, 2);
    flip({"X", "Z"}, false)->process(upper);
    flip({"x", "z"}, false)->process(lower);
    EXPECT_TRUE(sameVoxels(*images(upper), *images(lower)));
    DataItem original = flipItem(3, 4, 2);
    // In a 3 x 4 x 2 image, flipping x and z brings pixel (2, 0, 1) to (0, 0, 0).
    EXPECT_EQ(pixel(*images(upper), 0, 0, 0), pixel(*images(original), 2, 0, 1));
}

TEST(AxisFlipOperation, MatricesStayAndKeypointsFollowThePixels)
{
    LogLevel level;
    // World to image: shifted, coronal, oblique.
    for (const Eigen::Matrix4d& matrix : {translation(Eigen::Vector3d(5, -7, 2)), coronalMatrix(), obliqueMatrix()})
        for (bool gpu : {false, true})
        {
            std::optional<GpuContext> context;
            if (gpu)
                context.emplace();
            for (int axis = 0; axis < 3; ++axis)
            {
                // Three different sizes, with three different spacings below, make a mix-up of
                // axes show in the result.
                DataItem item = flipItem(4, 3, 2);
                auto set = images(item);
                set->get(0)->setSpacing(Eigen::Vector3d(1, 2, 3));
                set->setMatrix(0, matrix);
                // Frame 1 gets a matrix of its own, so the later check would notice if frame 0's
                // matrix were written to all frames.
                set->setMatrix(1, translation(Eigen::Vector3d(1, 1, 1)));
                // A keypoint and a box on the centre of pixel (1, 2, 0), which holds a known value.
                const Eigen::Vector3i pixelIndex(1, 2, 0);
                const float value = pixel(*set, 1, 2, 0);
                // The spacing and matrix must be set before this, because the world position of
                // the pixel depends on them.
                firstPoint(item) = set->get(0)->pixelToWorld(pixelIndex.cast<double>());
                firstBox(item).center = firstPoint(item);
                auto op = flip({std::string(1, "xyz"[axis])}, gpu);
                op->process(item);

                EXPECT_EQ(set->matrix(0), matrix);
                EXPECT_EQ(set->matrix(1), translation(Eigen::Vector3d(1, 1, 1)));
                Eigen::Vector3i mirrored = pixelIndex;
                // From (1, 2, 0) in a 4 x 3 x 2 image this gives (2, 2, 0) for x, (1, 0, 0) for y
                // and (1, 2, 1) for z.
                mirrored[axis] = set->get(0)->descriptor().dimensions()[axis] - 1 - pixelIndex[axis];
                const Eigen::Vector3d expected = set->get(0)->pixelToWorld(mirrored.cast<double>());
                EXPECT_TRUE(firstPoint(item).isApprox(expected)) << axis << gpu << "\n" << firstPoint(item);
                EXPECT_EQ(pixel(*set, mirrored.x(), mirrored.y(), mirrored.z()), value) << axis << gpu;
                EXPECT_TRUE(firstBox(item).center.isApprox(expected));
                // A mirrored box need not stay aligned with the world axes under an oblique
                // matrix, so its extent is compared for the other two matrices.
                if (matrix != obliqueMatrix())
                {
                    EXPECT_TRUE(firstBox(item).extent.isApprox(Eigen::Vector3d(1, 2, 3)));
                }
            }
        }
}

TEST(AxisFlipOperation, WrongAxes)
{
    LogLevel level;
    AxisFlipOperation op({"x"});
    Properties p;
    p.setParam("axes", std::vector<std::string>{"y", "w"});
    EXPECT_FALSE(op.configure(p));
    // The list is rejected as a whole: the valid "y" is not taken over, and the earlier axes
    // remain.
    EXPECT_EQ(op.p_axes.value(), std::vector<std::string>{"x"});
    EXPECT_FALSE(op.configure(Properties())) << "axes are required";

    for (bool gpu : {false, true})
    {
        std::optional<GpuContext> context;
        if (gpu)
            context.emplace();
        // The constructor accepts an unknown axis, so the error appears when processing, on either
        // path, and names the axis in lower case.
        auto direct = flip({"W"}, gpu);
        DataItem item = flipItem(3, 4, 1);
        try
        {
            direct->process(item);
            ADD_FAILURE() << "no error";
        }
        catch (const OperationException& e)
        {
            EXPECT_STREQ(e.what(), "[ML.AxisFlipOperation] Wrong axis 'w'");
        }
    }
}

// The fixture is empty; it exists to run the test once for each pixel type in the list.
template <typename T>
class AxisFlipTyped : public ::testing::Test
{
};
using PixelTypes8 = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(AxisFlipTyped, PixelTypes8);

TYPED_TEST(AxisFlipTyped, GpuPathAndComputeFlippedGiveTheSameVoxels)
{
    const PixelType type = PixelTypeList::codeOf<TypeParam>();
    for (bool label : {false, true})
    {
        auto cpu = TestImages::set(2, 3, 4, 5, 2, type);
        auto gpu = TestImages::set(2, 3, 4, 5, 2, type);
        if (label)
        {
            cpu->setModality(Data::LABEL);
            gpu->setModality(Data::LABEL);
        }
        // Both y entries cancel, and so do "z" and "Z", which leaves a single flip along x.
        const std::vector<std::string> axes{"x", "y", "z", "y", "Z"};
        {
            // The context is limited to this block, so it is gone before the CPU run below, and
            // the operation is destroyed before it.
            GpuContext context;
            AxisFlipOperation op(axes);
            op.processImages(gpu);
        }
        AxisFlipOperation reference(axes);
        reference.setComputingDevice(ComputingDevice::ForceCPU);
        reference.processImages(cpu);
        EXPECT_TRUE(sameVoxels(*cpu, *gpu));
        // Direct mirroring along x (y and z twice cancel out).
        auto direct = TestImages::set(2, 3, 4, 5, 2, type);
        // This third result bypasses the operation, so a mistake shared by both of its paths would
        // still be found.
        for (int i = 0; i < 2; ++i)
            ImageProcessing::computeFlipped(*direct->mem(i), ImageProcessing::X);
        EXPECT_TRUE(sameVoxels(*direct, *gpu));
        EXPECT_EQ(gpu->matrix(0), Eigen::Matrix4d::Identity());
    }
}

TEST(ApplyTopDownFlagOperation, FlipsTwoDimensionalSetsOnce)
{
    LogLevel level;
    auto op = makeUniqueOperation<ApplyTopDownFlagOperation>(std::nullopt);
    auto volume = TestImages::set(1, 3, 4, 2);
    auto marked = TestImages::set(1, 3, 4, 1);
    marked->properties().setParam("topDown", true);
    auto plane = TestImages::set(1, 3, 4, 1);
    for (const auto& untouched : {volume, marked})
    {
        // The run may change the set in place, so a copy is needed for comparison.
        auto before = untouched->clone();
        run(*op, untouched);
        EXPECT_TRUE(sameVoxels(*before, *untouched));
    }
    // A skipped volume must not be marked, since the property records a flip that did not take
    // place.
    EXPECT_FALSE(volume->properties().contains("topDown"));

    run(*op, plane);
    bool topDown = false;
    EXPECT_TRUE(plane->properties().param("topDown", topDown) && topDown);
    // Row 0 now holds row 3 of the 3 x 4 image: 3 * 3 + 1 = 10. A second flip would bring back 1.
    EXPECT_EQ(pixel(*plane, 1, 0), 10.f);
    run(*op, plane);
    EXPECT_EQ(pixel(*plane, 1, 0), 10.f) << "a second run leaves the set alone";
}

TEST(ApplyTopDownFlagOperation, AlwaysFlipsAlongY)
{
    LogLevel level;
    Properties p;
    // The axis given here has to be overridden without writing to the caller's properties, which
    // is checked below.
    p.setParam("axes", std::vector<std::string>{"x"});
    auto op = makeUniqueOperation<ApplyTopDownFlagOperation>(p);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "ApplyTopDownFlagOperation");
    std::vector<std::string> given;
    EXPECT_TRUE(p.param("axes", given));
    EXPECT_EQ(given, std::vector<std::string>{"x"}) << "the caller's properties keep their axes";
    auto plane = TestImages::set(1, 3, 4, 1);
    run(*op, plane);
    // A flip along y puts 3 * 3 + 0 = 9 here; one along x would put 2.
    EXPECT_EQ(pixel(*plane, 0, 0), 9.f);
}

TEST(ApplyTopDownFlagOperation, ErrorsAndWarningsCarryItsName)
{
    LogLevel level;
    ApplyTopDownFlagOperation op;
    Log::CaptureSink sink;
    // An empty set gives a logged warning and no exception, so the sink has to be in place before
    // this call.
    op.processImages(std::make_shared<SharedImageSet>());
    EXPECT_TRUE(sink.contains("Input SharedImageSet is empty.", 3, "ML.ApplyTopDownFlagOperation"));

    auto tracked = std::make_shared<TrackedSharedImageSet>();
    tracked->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 3, 4)));
    tracked->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 3, 4)));
    tracked->addTracking(std::make_unique<TrackingSequence>());
    tracked->tracking(0)->add(Eigen::Matrix4d::Identity());
    // The sequence must be added before index 0 can be selected. With tracking in use, the set
    // refuses matrices set one by one, which makes the flip fail.
    tracked->setUseTracking(0);
    DataItem item;
    item.set("image", std::shared_ptr<SharedImageSet>(tracked));
    try
    {
        op.process(item);
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException& e)
    {
        // Searching backwards from position 0 can match nowhere but at the start, so this tests
        // the prefix and leaves the rest of the message open.
        EXPECT_EQ(std::string(e.what()).rfind("[ML.ApplyTopDownFlagOperation] Cannot set matrices individually", 0), 0u)
            << e.what();
    }
}

TEST(ApplyTopDownFlagOperation, KeypointsAndBoxesMoveOnlyWithTheirImages)
{
    LogLevel level;
    // A volume is not flipped: its keypoints and boxes stay where they are.
    DataItem volume = flipItem(3, 4, 2);
    // These values also serve for the plane below, whose points and boxes start out the same.
    const Eigen::Vector3d point = firstPoint(volume);
    const Eigen::Vector3d centre = firstBox(volume).center;
    ApplyTopDownFlagOperation op;
    op.process(volume);
    EXPECT_EQ(firstPoint(volume), point);
    EXPECT_EQ(firstBox(volume).center, centre);

    // A plane is flipped along y, and they with it; a second run leaves both alone.
    DataItem plane = flipItem(3, 4, 1);
    op.process(plane);
    EXPECT_EQ(firstPoint(plane), Eigen::Vector3d(point.x(), -point.y(), point.z()));
    EXPECT_EQ(firstBox(plane).center, Eigen::Vector3d(centre.x(), -centre.y(), centre.z()));
    // The mark left by the first run must stop the points as well as the pixels; mirrored again, y
    // would return from 1 to -1.
    op.process(plane);
    EXPECT_EQ(firstPoint(plane), Eigen::Vector3d(point.x(), -point.y(), point.z()));
}
