/*
 * Checks that rectifying sets the rotation part of the image and label matrices to identity, keeps
 * their translation and moves keypoints along, and that unsuitable items are refused with an exact
 * message. The items come from itemWith, which gives every frame the same oblique matrix; a test
 * then disturbs one matrix, frame count or keypoint table to provoke a single error.
 */
#include "OrientationTesting.h"

#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/orientation/RectifyRotationOperation.h>

#include <Ravelith/Core/Pose.h>

using namespace OrientationTesting;

namespace {

std::shared_ptr<SharedImageSet> frames(int count, const Eigen::Matrix4d& matrix = obliqueMatrix())
{
    auto set = TestImages::set(count, 4, 3, 2);
    for (int i = 0; i < count; ++i)
        set->setMatrix(i, matrix);
    return set;
}

/// An item with "image" and, when labels > 0, label maps "label0", "label1", ... (tagged as targets).
DataItem itemWith(int images, int labels, int count = 1)
{
    // The first image is named "image" without a number and later ones "image1", "image2" and so
    // on. Each element gets its own set, so a test can change one matrix without touching the
    // others.
    DataItem item;
    for (int i = 0; i < images; ++i)
        item.set(i == 0 ? "image" : "image" + std::to_string(i), frames(count));
    for (int i = 0; i < labels; ++i)
    {
        item.set("label" + std::to_string(i), frames(count));
        // The target tag is what makes an image count as a label; the name plays no part in the
        // expected counts.
        item.get("label" + std::to_string(i))->tagAsTarget();
    }
    return item;
}

} // namespace

TEST(RectifyRotationOperation, ElementCounts)
{
    LogLevel level;
    struct Case
    {
        int images, labels, total, targets;
    };
    // In order: two non-label images, two labels, a label without an image, and nothing at all.
    // The total includes the labels, so one image with two labels reports 3 and 2.
    for (const Case& c : {Case{2, 0, 2, 0}, Case{1, 2, 3, 2}, Case{0, 1, 1, 1}, Case{0, 0, 0, 0}})
    {
        DataItem item = itemWith(c.images, c.labels);
        RectifyRotationOperation rectify;
        EXPECT_EQ(errorOf([&] { rectify.process(item); }),
                  "[ML.RectifyRotationOperation] RectifyRotationOperation requires exactly one non-label ImageElement "
                  "and at most one label ImageElement. Found " +
                      std::to_string(c.total) + " image(s) total, " + std::to_string(c.targets) +
                      " of which are labels.");
    }
}

TEST(RectifyRotationOperation, ImageAndLabelMustAgree)
{
    LogLevel level;
    const std::string different = "[ML.RectifyRotationOperation] RectifyRotationOperation requires all ImageElements "
                                  "to have the same matrices. Different matrices would be rectified differently, "
                                  "breaking spatial correspondence.";
    // One difference must be refused and the other passes as rounding noise. The 1e-10 below only
    // tells the two cases apart; the test does not pin the exact tolerance.
    for (const double delta : {1e-6, 1e-14})
    {
        DataItem item = itemWith(1, 1);
        Eigen::Matrix4d shifted = obliqueMatrix();
        shifted(0, 1) += delta;
        images(item, "label0")->setMatrix(0, shifted);
        RectifyRotationOperation rectify;
        EXPECT_EQ(errorOf([&] { rectify.process(item); }), delta > 1e-10 ? different : "no error") << delta;
        if (delta > 1e-10)
        {
            // Exact equality: the refusal leaves the image matrix untouched.
            EXPECT_EQ(images(item)->matrix(0), obliqueMatrix());
        }
    }

    // The frames carry equal matrices, so only the count of 3 against 2 can cause the error.
    DataItem counts = itemWith(1, 0, 3);
    counts.set("label", frames(2));
    counts.get("label")->tagAsTarget();
    RectifyRotationOperation rectify;
    EXPECT_EQ(errorOf([&] { rectify.process(counts); }),
              "[ML.RectifyRotationOperation] All ImageElements must have the same number of frames.");
}

TEST(RectifyRotationOperation, AlignsRotationsAndMovesKeypointsWithTheImages)
{
    DataItem item = itemWith(1, 1, 2);
    const Eigen::Vector3d p(1.5, -2, 0.5);
    item.set("points", KeypointSet(KeypointSet::Table{{{p}}, {{p}}}));
    RectifyRotationOperation rectify;
    rectify.process(item);
    for (const char* name : {"image", "label0"})
        for (int i = 0; i < 2; ++i)
        {
            const Eigen::Matrix4d m = images(item, name)->matrix(i);
            // Zero tolerance: the rotation part must be exactly identity, without rounding
            // residue.
            EXPECT_TRUE((m.block<3, 3>(0, 0).isIdentity(0.0))) << name;
            EXPECT_EQ(m.col(3), obliqueMatrix().col(3)) << name;
        }
    // The keypoint keeps its image coordinates under the new matrix.
    const Eigen::Vector4d before = obliqueMatrix() * Eigen::Vector4d(p.x(), p.y(), p.z(), 1);
    // The new matrix is identity plus the old translation t, so from R·p + t = moved + t the
    // keypoint must end at R·p.
    const Eigen::Vector3d& moved = firstPoint(item);
    const Eigen::Vector4d after = images(item)->matrix(0) * Eigen::Vector4d(moved.x(), moved.y(), moved.z(), 1);
    EXPECT_TRUE(after.isApprox(before, 1e-12));

    // Keypoints of a frame that the image does not have.
    DataItem beyond = itemWith(1, 0, 1);
    // The table has two frames and the image one, so index 1 is the first without a matrix.
    beyond.set("points", KeypointSet(KeypointSet::Table{{{p}}, {{p}}}));
    LogLevel level;
    EXPECT_EQ(errorOf([&] { rectify.process(beyond); }), "[ML.RectifyRotationOperation] Frame index 1 out of bounds.");
}
