/*
 * Checks how an operation described by one 4x4 matrix moves image matrices, boxes and keypoints. A
 * small subclass supplies the matrix and writes the new image matrices; each test fills a
 * DataItem, runs process on it, and reads the result from the same item or from the image set that
 * the item shares with the test. The expected values are worked out by hand from the rotation, or
 * from the rule that a point keeps its place in the world. The last test covers inputs that must
 * end in an OperationException.
 */
#include "TestOperations.h"

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/MatrixBasedOperation.h>

#include <Ravelith/Image/TrackedSharedImageSet.h>
#include <Ravelith/Image/TrackingSequence.h>

#include <Eigen/Geometry>
#include <cmath>
#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

/// Applies one matrix to every image (the pattern of the geometric operations).
class MatrixOperation : public MatrixBasedOperation
{
public:
    explicit MatrixOperation(const Eigen::Matrix4d& op, bool keepCenter = true)
        : MatrixBasedOperation("MatrixOperation")
        , m_op(op)
        , m_keepCenter(keepCenter)
    {
    }
    Eigen::Matrix4d opMatrix(int) const override { return m_op; }
    bool keepSameCenter() const override { return m_keepCenter; }
    // Changes the matrices in place and hands back the same pointer. The tests rely on this: they
    // keep their own pointer to the set and read its matrices after process.
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
    {
        for (int i = 0; i < images->size(); ++i)
            images->setMatrix(i, newImageMatrix(i, opMatrix(i), false));
        return images;
    }

private:
    Eigen::Matrix4d m_op;
    bool m_keepCenter;
};

// The angle is in degrees and is turned into radians here; a positive one turns x towards y. The
// translation part stays zero, so a shift found later comes from the image matrix.
Eigen::Matrix4d rotationZ(double degrees)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    return m;
}

Eigen::Matrix4d translation(const Eigen::Vector3d& t)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 3) = t;
    return m;
}

} // namespace

TEST(MatrixBasedOperation, KeepSameCenterRule)
{
    LogLevel level;
    const Eigen::Vector3d c(10, -4, 2);
    const Eigen::Matrix4d r = rotationZ(90);
    // Each pass needs a new item and a new set, since process overwrites the image matrix that the
    // expectation starts from.
    for (bool keep : {false, true})
    {
        DataItem item;
        auto images = TestImages::set(1, 4, 4);
        images->setMatrix(0, translation(c));
        item.set("image", images);
        MatrixOperation op(r, keep);
        op.process(item);
        const Eigen::Matrix4d n = images->matrix(0);
        const Eigen::Matrix3d linear = n.block<3, 3>(0, 0);
        EXPECT_TRUE(linear.isApprox(r.block<3, 3>(0, 0))) << keep;
        // The linear part is the rotation in both cases, and the flag decides the shift. With keep
        // true, c is rotated too: 90 degrees about z takes (10, -4, 2) to (4, 10, 2). With keep
        // false it stays (10, -4, 2).
        const Eigen::Vector3d expected = keep ? Eigen::Vector3d(r.block<3, 3>(0, 0) * c) : c;
        const Eigen::Vector3d shift = n.block<3, 1>(0, 3);
        EXPECT_TRUE(shift.isApprox(expected)) << keep << "\n" << n;
    }
}

TEST(MatrixBasedOperation, BoxesAndKeypointsFollowTheImages)
{
    LogLevel level;
    // Without image elements, frame n is mapped by the inverse of the operation matrix.
    DataItem item;
    item.set("boxes",
             BoundingBoxSet(BoundingBoxSet::Table{{{Box{Eigen::Vector3d::Zero(), Eigen::Vector3d(2, 2, 2)}}}}));
    item.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 0, 0)}}}));
    MatrixOperation op(rotationZ(-45));
    op.process(item);
    auto boxes = dynamic_cast<BoundingBoxElement*>(item.get("boxes"))->boxes();
    const Box& box = boxes->boxes[0][0][0];
    EXPECT_TRUE(box.center.isZero(1e-12));
    // The result is the axis-aligned box around the turned one: 2 cos 45 + 2 sin 45 = 2 sqrt(2) in
    // x and y, while z keeps its 2. The sign of the angle makes no difference here.
    EXPECT_TRUE(box.extent.isApprox(Eigen::Vector3d(2 * std::sqrt(2.0), 2 * std::sqrt(2.0), 2)));
    auto points = dynamic_cast<KeypointsElement*>(item.get("points"))->keypoints();
    // This point does depend on the sign. The inverse of -45 degrees is +45, which takes (1, 0, 0)
    // to a positive y; the matrix itself would give a negative one.
    EXPECT_TRUE(points->keypoints[0][0][0].isApprox(Eigen::Vector3d(std::sqrt(0.5), std::sqrt(0.5), 0)));

    // With an image, a keypoint keeps its place under the new image matrix: N p' = C p.
    DataItem withImage;
    auto images = TestImages::set(1, 4, 4);
    const Eigen::Matrix4d c = translation(Eigen::Vector3d(3, 1, 0)) * rotationZ(30);
    images->setMatrix(0, c);
    withImage.set("image", images);
    const Eigen::Vector3d p(2, 5, 1);
    withImage.set("points", KeypointSet(KeypointSet::Table{{{p}}}));
    MatrixOperation rotate(rotationZ(60));
    rotate.process(withImage);
    const Eigen::Matrix4d n = images->matrix(0);
    const Eigen::Vector3d moved =
        dynamic_cast<KeypointsElement*>(withImage.get("points"))->keypoints()->keypoints[0][0][0];
    EXPECT_TRUE((n * moved.homogeneous()).isApprox(c * p.homogeneous()));
}

TEST(MatrixBasedOperation, IdentityChangesNothing)
{
    LogLevel level;
    DataItem item = sampleItem();
    auto images = dynamic_cast<SISBasedElement*>(item.get("image"))->sis();
    // The second frame gets a matrix other than the identity, so that resetting the matrices, or
    // handling just frame 0, would show.
    images->setMatrix(1, translation(Eigen::Vector3d(1, 2, 3)));
    MatrixOperation op(Eigen::Matrix4d::Identity());
    op.process(item);
    EXPECT_TRUE(images->matrix(1).isApprox(translation(Eigen::Vector3d(1, 2, 3))));
    EXPECT_EQ(dynamic_cast<KeypointsElement*>(item.get("points"))->keypoints()->keypoints[1][0][0],
              Eigen::Vector3d(4, 5, 6));
}

TEST(MatrixBasedOperation, RefusedInputs)
{
    LogLevel level;
    // A tracked set whose frames do not map one to one to matrices.
    auto tracked = std::make_shared<TrackedSharedImageSet>();
    tracked->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 1)));
    tracked->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 1)));
    auto sequence = std::make_unique<TrackingSequence>();
    sequence->add(Eigen::Matrix4d::Identity());
    tracked->addTracking(std::move(sequence));
    tracked->setUseTracking(0);
    // Two images share a tracking sequence of one matrix. The refusal below depends on this state,
    // so the test stops here if it does not hold.
    ASSERT_FALSE(tracked->hasOneToOneMatrixMapping());
    DataItem item;
    item.set("image", std::static_pointer_cast<SharedImageSet>(tracked));
    MatrixOperation op(rotationZ(10));
    try
    {
        op.process(item);
        FAIL();
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.MatrixOperation] Cannot set matrices individually to this image set (the input set "
                               "does not have a one-to-one image/matrix mapping - please check your data or execute "
                               "the operation EnsureOneToOneMatrixMappingOperation before.");
    }

    // A matrix that cannot be inverted is an error, not NaN coordinates.
    DataItem points;
    points.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 0, 0)}}}));
    Eigen::Matrix4d singular = Eigen::Matrix4d::Identity();
    // A zero on the diagonal makes the determinant zero. The item has no image, so the keypoints
    // need the inverse, which does not exist.
    singular(2, 2) = 0;
    MatrixOperation flatten(singular);
    EXPECT_THROW(flatten.process(points), OperationException);
}
