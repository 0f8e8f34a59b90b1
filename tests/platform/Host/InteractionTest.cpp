/*
 * Plays the user's part in placing and dragging annotation points and in cropping an image, and
 * checks the state after each step. A manipulator changes the annotation it was given and moves
 * between Creating, Idle and Moving as clicks, presses and releases arrive. Views and view groups
 * draw an object together with its manipulator and let go of both when the owning interactive
 * object is destroyed. The cropping box turns voxel counts into a mesh in world units, so its
 * expected corners are worked out from size, spacing and crop. A short timer check closes the
 * file.
 */
#include <Ravelith/Core/Signal.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/GL/GlMesh.h>
#include <Ravelith/GL/GlPoint.h>
#include <Ravelith/Host/DisplayWidgetMulti.h>
#include <Ravelith/Host/InteractiveCroppingBox.h>
#include <Ravelith/Host/InteractiveObject.h>
#include <Ravelith/Host/PointBasedAnnotationManipulator.h>
#include <Ravelith/Host/View.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace Ravelith;

namespace {

using Manipulator = PointBasedAnnotationManipulator;

// Makes a zero-filled float image. The cropping tests use only its size, spacing and world matrix,
// so the pixel values do not matter.
std::shared_ptr<SharedImage> image(int width, int height, int slices, const Eigen::Vector3d& spacing)
{
    auto mem = MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, width, height, slices, 1));
    auto shared = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));
    shared->setSpacing(spacing);
    return shared;
}

} // namespace

// Walks through the manipulator's modes in order; the calls depend on each other, since dragging
// needs a pressed point and pressing needs a finished annotation.
TEST(PointAnnotations, TheUserPlacesThePointsThenDragsThem)
{
    GlPointBasedAnnotation line(2);
    EXPECT_EQ(line.color(), Eigen::Vector3d(1.0, 1.0, 0.0));
    line.setColor(Eigen::Vector3d(0.1, 0.2, 0.3));
    EXPECT_EQ(line.color(), Eigen::Vector3d(0.1, 0.2, 0.3));
    Manipulator manipulator(&line);
    EXPECT_EQ(manipulator.interactionMode(), Manipulator::Creating);
    EXPECT_FALSE(manipulator.press(0)); // nothing to hold while placing
    EXPECT_TRUE(manipulator.click(Eigen::Vector3d(1, 2, 3)));
    EXPECT_EQ(manipulator.interactionMode(), Manipulator::Creating);
    EXPECT_TRUE(manipulator.click(Eigen::Vector3d(4, 5, 6)));
    EXPECT_EQ(manipulator.interactionMode(), Manipulator::Idle);
    EXPECT_FALSE(manipulator.click(Eigen::Vector3d(7, 8, 9))); // complete
    ASSERT_EQ(line.points().size(), 2u);

    // The points have indices 0 and 1, so 2 holds nothing and the drag that follows has nothing to
    // move.
    EXPECT_FALSE(manipulator.press(2));
    EXPECT_FALSE(manipulator.drag(Eigen::Vector3d::Zero()));
    EXPECT_TRUE(manipulator.press(1));
    EXPECT_EQ(manipulator.interactionMode(), Manipulator::Moving);
    EXPECT_TRUE(manipulator.drag(Eigen::Vector3d(0, 0, 1)));
    EXPECT_EQ(line.points()[1], Eigen::Vector3d(0, 0, 1));
    EXPECT_TRUE(manipulator.release());
    // The first release ended the move, so there is nothing left to let go of.
    EXPECT_FALSE(manipulator.release());
    EXPECT_EQ(manipulator.interactionMode(), Manipulator::Idle);

    // The annotation's own setters keep to its number of points.
    GlPoint point;
    EXPECT_EQ(point.numPoints(), 1);
    EXPECT_FALSE(point.setPoints({Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones()}));
    // setPoint changes a point that exists already; the annotation is still empty, so index 0 is
    // refused until addPoint has run.
    EXPECT_FALSE(point.setPoint(0, Eigen::Vector3d::Ones()));
    EXPECT_TRUE(point.addPoint(Eigen::Vector3d::Ones()));
    EXPECT_FALSE(point.addPoint(Eigen::Vector3d::Zero()));
    EXPECT_TRUE(point.isComplete());
    EXPECT_EQ(Manipulator(&point).interactionMode(), Manipulator::Idle); // already placed
}

TEST(PointAnnotations, ViewsAndViewGroupsDrawTheObjectAndItsManipulator)
{
    DisplayWidgetMulti display(2, 1);
    EXPECT_NE(dynamic_cast<GlSliceView*>(display.view2D(1)->glView()), nullptr);
    EXPECT_NE(dynamic_cast<GlVolumeView*>(display.view3D(0)->glView()), nullptr);
    using Views = std::vector<GUI::View*>;
    EXPECT_EQ(display.views(DisplayWidgetMulti::AllViews), (Views{display.view2D(0), display.view2D(1), display.view3D(0)}));
    EXPECT_EQ(display.views(DisplayWidgetMulti::Views2D), (Views{display.view2D(0), display.view2D(1)}));
    EXPECT_EQ(display.views(DisplayWidgetMulti::Views3D), (Views{display.view3D(0)}));
    EXPECT_TRUE(display.views(7).empty());
    ASSERT_NE(display.viewGroup(0), nullptr);
    EXPECT_EQ(display.viewGroup(0)->views(), display.views(0));
    EXPECT_EQ(display.viewGroup(1), nullptr);
    EXPECT_EQ(display.viewGroup(-1), nullptr);

    auto* point = new GlPoint();
    auto* manipulator = new Manipulator(point);
    // With true the interactive object owns both raw pointers; they must not be deleted elsewhere.
    auto interactive = std::make_unique<Interactive<GlPoint, Manipulator>>(point, manipulator, true);
    EXPECT_EQ(interactive->object(), point);
    EXPECT_EQ(interactive->manipulator(), manipulator);
    EXPECT_EQ(static_cast<InteractiveObject&>(*interactive).object(), point);

    display.viewGroup(0)->addObject(interactive.get());
    for (GUI::View* view : display.views(0))
        EXPECT_EQ(view->glView()->objects(), (std::vector<GlObject*>{point, manipulator}));
    // Takes the object out of one of the three views. The group's removal then still finds it in
    // the other two and succeeds once, and a further call finds it nowhere.
    EXPECT_TRUE(display.view2D(0)->removeObject(interactive.get()));
    EXPECT_FALSE(display.view2D(0)->removeObject(interactive.get()));
    EXPECT_TRUE(display.viewGroup(0)->removeObject(interactive.get()));
    EXPECT_FALSE(display.viewGroup(0)->removeObject(interactive.get()));
    EXPECT_TRUE(point->views().empty());

    // A view without drawing surface ignores objects; destroying an object takes it out of the views.
    GUI::View bare;
    bare.addObject(point);
    EXPECT_FALSE(bare.removeObject(point));
    display.view2D(1)->addObject(interactive.get());
    // Destroys the point and its manipulator while a view still lists them.
    interactive.reset();
    EXPECT_TRUE(display.view2D(1)->glView()->objects().empty());
}

// Follows one box through valid, repeated and excessive crops while counting its signals.
TEST(InteractiveCroppingBox, CropsAreKeptValidAndEveryChangeIsSignalled)
{
    auto img = image(8, 6, 4, Eigen::Vector3d(2.0, 1.0, 0.5));
    InteractiveCroppingBox box(img, Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero());
    EXPECT_EQ(box.image(), img.get());
    EXPECT_EQ(box.object(), box.box());
    int changes = 0;
    SignalReceiver receiver;
    box.signalChanged.connect(&receiver, [&changes] { ++changes; });

    // Around the whole image: from the outer corner of the first voxel, 16 x 6 x 2 world units.
    const GlBox& mesh = *box.box();
    ASSERT_TRUE(mesh.hasMesh());
    // The box is centred on the world origin: 8 voxels of 2.0 give 16 units, from -8 to 8, and
    // likewise 6 give -3 to 3 and 2 give -1 to 1.
    EXPECT_TRUE(mesh.lower().isApprox(Eigen::Vector3d(-8.0, -3.0, -1.0)));
    EXPECT_TRUE(mesh.upper().isApprox(Eigen::Vector3d(8.0, 3.0, 1.0)));

    EXPECT_TRUE(box.setCropOffsets(Eigen::Vector3i(1, 0, 2), Eigen::Vector3i(3, 1, 0)));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(box.cropOffsets().first, Eigen::Vector3i(1, 0, 2));
    EXPECT_EQ(box.cropOffsets().second, Eigen::Vector3i(3, 1, 0));
    // Whole pixel coordinates are voxel centres, so a lower crop of 1 starts at 0.5, a crop of 0
    // at -0.5 and a crop of 2 at 1.5.
    EXPECT_TRUE(mesh.lower().isApprox(img->pixelToWorld(Eigen::Vector3d(0.5, -0.5, 1.5))));
    // Kept voxels are 8-1-3 = 4, 6-0-1 = 5 and 4-2-0 = 2; times the spacing that is 8, 5 and 1.
    EXPECT_TRUE((mesh.upper() - mesh.lower()).isApprox(Eigen::Vector3d(8.0, 5.0, 1.0)));
    // The same crops again change nothing, so the result is false and no signal is sent.
    EXPECT_FALSE(box.setCropOffsets(Eigen::Vector3i(1, 0, 2), Eigen::Vector3i(3, 1, 0)));
    EXPECT_EQ(changes, 1);

    // Negative crops count as 0; each axis keeps a voxel, the upper crop giving way first.
    EXPECT_TRUE(box.setCropOffsets(Eigen::Vector3i(-2, 9, 3), Eigen::Vector3i(9, -1, 1)));
    // On x, -2 becomes 0 and 9 is cut to 7, leaving one of 8 voxels. On y, 9 is cut to 5 of 6. On
    // z, 3 and 1 would use up all 4, so the upper crop drops to 0.
    EXPECT_EQ(box.cropOffsets().first, Eigen::Vector3i(0, 5, 3));
    EXPECT_EQ(box.cropOffsets().second, Eigen::Vector3i(7, 0, 0));
    EXPECT_EQ(changes, 2);

    EXPECT_THROW(InteractiveCroppingBox(nullptr, Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero()),
                 std::invalid_argument);

    // The mesh follows a turned image along the image's own axes.
    auto turned = image(4, 4, 4, Eigen::Vector3d::Ones());
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    turned->setMatrixToWorld(toWorld);
    InteractiveCroppingBox turnedBox(turned, Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero());
    EXPECT_TRUE(turnedBox.box()->orientation().isApprox(toWorld.topLeftCorner<3, 3>()));
    EXPECT_TRUE(turnedBox.box()->lower().isApprox(turned->pixelToWorld(Eigen::Vector3d::Constant(-0.5))));
}

TEST(InteractiveCroppingBox, CropBoxGivesTheKeptExtentAndItsMiddleVoxel)
{
    struct Case
    {
        Eigen::Vector3i dims, lower, upper, extent, position;
    };
    // The position is the lower crop plus half the extent, rounded down. In the third row x keeps
    // 10-2-3 = 5 and gives 2 + 5/2 = 4. In the last row 4-3-2 would be -1, so the extent is 0 and
    // the position stays at 3.
    const Case cases[] = {
        {{8, 6, 1}, {0, 0, 0}, {0, 0, 0}, {8, 6, 1}, {4, 3, 0}},
        {{7, 5, 3}, {0, 0, 0}, {0, 0, 0}, {7, 5, 3}, {3, 2, 1}},
        {{10, 10, 10}, {2, 1, 0}, {3, 0, 4}, {5, 9, 6}, {4, 5, 3}},
        {{4, 4, 4}, {3, 0, 0}, {2, 0, 0}, {0, 4, 4}, {3, 2, 2}}, // nothing left on x
    };
    for (const Case& c : cases)
    {
        const auto crop = InteractiveCroppingBox::cropBox(c.dims, c.lower, c.upper);
        EXPECT_EQ(crop.extent, c.extent) << c.dims.transpose();
        EXPECT_EQ(crop.position, c.position) << c.dims.transpose();
    }
}

TEST(Timer, SleepBlocksForAtLeastTheTime)
{
    // A steady clock is never set back, so the difference is real elapsed time. No upper limit is
    // checked, since a busy machine may wake the thread late.
    const auto start = std::chrono::steady_clock::now();
    Timer::sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    Timer::sleep(0);
    // Zero and negative times have to be accepted; the check is that both calls return.
    Timer::sleep(-5);
}
