/*
 * Checks that a new voxel spacing changes the geometry of a DataItem without resampling it: voxels
 * and matrix stay, while keypoints move with the image content. The tests build oblique frames
 * with one helper, run the operation in place on the item and read the item back. For refused
 * input they check both the exact error text and that the item still has its old spacing, matrix
 * and points.
 */
#include "OrientationTesting.h"

#include <RavelithML/operations/orientation/SetSpacingOperation.h>

#include <Ravelith/Core/Pose.h>

#include <Eigen/LU>

using namespace OrientationTesting;

namespace {

// The defaults give one 6×5×4 frame. One slice makes it a 2D image, and a width of 7 keeps the
// matrix but changes the extent, which is enough for two images to differ in their descriptor
// world.
std::shared_ptr<SharedImageSet> image(int frames = 1, int slices = 4, int width = 6)
{
    auto set = TestImages::set(frames, width, 5, slices);
    for (int i = 0; i < frames; ++i)
        set->setMatrix(i, obliqueMatrix());
    return set;
}

} // namespace

TEST(SetSpacingOperation, KeepsVoxelsAndMatrixAndScalesKeypoints)
{
    auto set = image();
    const auto original = set->clone();
    // The matrix maps world to image, so its inverse gives the world position of the image origin,
    // the fixed point of the scaling. A keypoint at image (0, 1.5, 0) must land at (0, 3, 0) when
    // the spacing goes from 1 to 2.
    const Eigen::Vector3d centre = (obliqueMatrix().inverse() * Eigen::Vector4d(0, 0, 0, 1)).head<3>();
    const Eigen::Vector3d alongY = obliqueMatrix().block<3, 3>(0, 0).transpose() * Eigen::Vector3d(0, 1.5, 0);
    DataItem item;
    item.set("image", set);
    // Not selected, so not compared: it takes the image's matrix and the new spacing all the same.
    item.set("other", image(1, 4, 7));
    item.set("points", KeypointSet(KeypointSet::Table{{{centre + alongY}}}));
    SetSpacingOperation spacing(Eigen::Vector3d(2, 2, 2));
    spacing.setApplyTo(std::unordered_set<std::string>{"image", "points"});
    spacing.process(item);

    EXPECT_TRUE(sameVoxels(*images(item), *original));
    for (const char* name : {"image", "other"})
    {
        const auto result = images(item, name);
        EXPECT_TRUE(result->matrix(0).isApprox(obliqueMatrix(), 1e-12)) << name;
        EXPECT_EQ(result->get(0)->descriptor().spacing(), Eigen::Vector3d(2, 2, 2)) << name;
    }
    EXPECT_TRUE(firstPoint(item).isApprox(centre + 2 * alongY, 1e-12));
}

TEST(SetSpacingOperation, FlatImagesKeepZ)
{
    DataItem item;
    item.set("image", image(1, 1));
    SetSpacingOperation accepted(Eigen::Vector3d(0.5, 0.5, 1));
    accepted.process(item);
    EXPECT_EQ(images(item)->get(0)->descriptor().spacing(), Eigen::Vector3d(0.5, 0.5, 1));

    // The frame's z spacing is 1, so this asks for a z scaling of 2. The x and y values match what
    // the accepted run left behind, and that spacing must survive the error.
    SetSpacingOperation refused(Eigen::Vector3d(0.5, 0.5, 2));
    EXPECT_EQ(errorOf([&] { refused.process(item); }),
              "[ML.SetSpacingOperation] SetSpacingOperation requires z scaling of 1 for 2D images.");
    EXPECT_EQ(images(item)->get(0)->descriptor().spacing(), Eigen::Vector3d(0.5, 0.5, 1));
}

TEST(SetSpacingOperation, ChecksBeforeAnythingChanges)
{
    LogLevel level;
    struct Case
    {
        std::function<DataItem()> make;
        const char* message;
    };
    const KeypointSet::Table twoFrames{{{Eigen::Vector3d(1, 2, 3)}}, {{Eigen::Vector3d(1, 2, 3)}}};
    const Case cases[] = {
        {[] {
             DataItem item;
             item.set("image", image());
             item.set("label", image(1, 4, 7));
             return item;
         },
         "SetSpacingOperation requires all image elements to have the same descriptor world"},
        {[] {
             DataItem item;
             item.set("image", image(2));
             return item;
         },
         "SetSpacingOperation requires batch size 1 for image element"},
        {[&] {
             DataItem item;
             item.set("points", KeypointSet(twoFrames));
             return item;
         },
         "SetSpacingOperation requires at least one image element"},
        {[&] {
             DataItem item;
             item.set("image", image());
             // One image frame against two keypoint frames: batch sizes 1 and 2.
             item.set("points", KeypointSet(twoFrames));
             return item;
         },
         "SetSpacingOperation requires all active data elements to have the same batch size"},
    };
    for (const Case& c : cases)
    {
        DataItem item = c.make();
        SetSpacingOperation spacing(Eigen::Vector3d(2, 2, 2));
        EXPECT_EQ(errorOf([&] { spacing.process(item); }), std::string("[ML.SetSpacingOperation] ") + c.message);
        // The cases with bad images carry no points, and one case has points only, so both lookups
        // need a guard.
        if (item.get("image"))
        {
            EXPECT_EQ(images(item)->get(0)->descriptor().spacing(), Eigen::Vector3d(1, 1, 1));
            EXPECT_EQ(images(item)->matrix(0), obliqueMatrix());
        }
        if (item.get("points"))
        {
            EXPECT_EQ(firstPoint(item), Eigen::Vector3d(1, 2, 3));
        }
    }
}
