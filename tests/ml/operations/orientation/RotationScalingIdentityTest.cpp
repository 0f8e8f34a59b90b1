/*
 * Checks how rotating, scaling and resetting the matrix act on images and keypoints together.
 * Matrices map world to image coordinates, and the operations either change only the matrix, with
 * keypoints moved so that their image coordinates stay the same, or bake the change into new
 * voxels and leave the caller's set as it was. The helpers build one-frame items and map points
 * through a matrix, so expected positions can be computed independently. Exact comparisons mark
 * data that must not be touched; tolerances allow for rounding in recomputed values.
 */
#include "OrientationTesting.h"

#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/orientation/RotationOperation.h>
#include <RavelithML/operations/orientation/ScalingOperation.h>
#include <RavelithML/operations/orientation/SetMatrixToIdentityOperation.h>
#include <RavelithML/operations/random/RandomRotationOperation.h>

#include <Ravelith/Core/Pose.h>

#include <Eigen/LU>
#include <cmath>
#include <set>

using namespace OrientationTesting;

namespace {

/// An item with "image" (one 6×5×4 float frame with the matrix) and "points" holding the given keypoints.
DataItem itemWith(const Eigen::Matrix4d& matrix, std::vector<Eigen::Vector3d> points, int slices = 4)
{
    // The keypoints belong to frame 0, the only frame. One slice instead of the default four makes
    // the image two-dimensional, which the scaling tests rely on.
    DataItem item;
    auto set = TestImages::set(1, 6, 5, slices);
    set->setMatrix(0, matrix);
    item.set("image", set);
    item.set("points", KeypointSet(KeypointSet::Table{{std::move(points)}}));
    return item;
}

// Dropping the fourth coordinate without dividing is right only for affine matrices, whose last
// row is 0, 0, 0, 1.
Eigen::Vector3d apply(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
    return (m * Eigen::Vector4d(p.x(), p.y(), p.z(), 1.0)).head<3>();
}

// Refers into the item, so it shows the values after processing and is valid only while the item's
// keypoints live.
std::vector<Eigen::Vector3d>& points(DataItem& item)
{
    return dynamic_cast<KeypointsElement*>(item.get("points"))->keypoints()->keypoints[0][0];
}

} // namespace

TEST(RotationOperation, AnglesConfiguration)
{
    Log::CaptureSink log;
    Properties single;
    // A single number means a turn about z: 90 has to give the same angles and matrix as (0, 0,
    // 90).
    single.setParam("angles", 90);
    Properties triple;
    triple.setParam("angles", Eigen::Vector3d(0, 0, 90));
    auto fromSingle = makeUniqueOperation<RotationOperation>(single);
    auto fromTriple = makeUniqueOperation<RotationOperation>(triple);
    ASSERT_TRUE(fromSingle && fromTriple);
    EXPECT_EQ(fromSingle->p_angles.value(), Eigen::Vector3d(0, 0, 90));
    EXPECT_EQ(fromSingle->opMatrix(0), fromTriple->opMatrix(0));
    // The configuration reports the full triple even when a single number was given. The eval call
    // turns Eigen's zero expression into a plain vector for the default value.
    EXPECT_EQ(fromSingle->configuration().paramOr("angles", Eigen::Vector3d::Zero().eval()), Eigen::Vector3d(0, 0, 90));

    const std::string failure = "Wrong value for parameter 'angles' - either it was missing while required, or it "
                                "was present but wrongly formatted.";
    Properties wrong;
    wrong.setParam("angles", std::string("ninety"));
    wrong.setParam("apply_now", false);
    EXPECT_FALSE(makeUniqueOperation<RotationOperation>(wrong));
    EXPECT_TRUE(log.contains(failure, Log::Error, "ML.RotationOperation"));
    // Without clearing, the message of the previous failure would satisfy the next check as well.
    log.clear();
    EXPECT_FALSE(makeUniqueOperation<RotationOperation>(Properties()));
    EXPECT_TRUE(log.contains(failure, Log::Error, "ML.RotationOperation"));

    // Marked optional by the caller, an absent key keeps the angles.
    RotationOperation optional(Eigen::Vector3d(1, 2, 3));
    // Must precede configure, which would otherwise fail on the absent key as above.
    optional.p_angles.setRequired(ParamRequired::No);
    Properties notRequired;
    notRequired.setParam("apply_now", false);
    EXPECT_TRUE(optional.configure(notRequired));
    EXPECT_EQ(optional.p_angles.value(), Eigen::Vector3d(1, 2, 3));
    EXPECT_FALSE(optional.p_applyNow.value());
}

TEST(RotationOperation, MatricesOnlyTurnAboutTheCentre)
{
    const Eigen::Matrix4d c = obliqueMatrix();
    // The centre of the turn is the world point that the matrix sends to the image origin, hence
    // the inverse applied to zero.
    const Eigen::Vector3d centre = apply(c.inverse(), Eigen::Vector3d::Zero());
    const Eigen::Vector3d offset(2, 1, 0);

    RotationOperation still(Eigen::Vector3d::Zero(), false, false);
    DataItem unchanged = itemWith(c, {centre + offset});
    still.process(unchanged);
    EXPECT_TRUE(images(unchanged)->matrix(0).isApprox(c, 1e-12));
    EXPECT_TRUE(points(unchanged)[0].isApprox(centre + offset, 1e-12));

    RotationOperation turn(Eigen::Vector3d(0, 0, 90), false, false);
    // In this mode the matrix of the given set itself is changed, in contrast to the baking mode
    // tested further down.
    EXPECT_FALSE(turn.doesNotModifyInput());
    DataItem item = itemWith(c, {centre, centre + offset});
    turn.process(item);
    const Eigen::Matrix4d q = images(item)->matrix(0);
    // Taking R from the operation keeps the test independent of the sign and order convention for
    // angles.
    const Eigen::Matrix3d r = turn.opMatrix(0).block<3, 3>(0, 0);
    // A world point w gets the image coordinates C₃·R·(w − centre).
    EXPECT_TRUE((q.block<3, 3>(0, 0).isApprox(c.block<3, 3>(0, 0) * r, 1e-12)));
    EXPECT_TRUE(apply(q, centre).isZero(1e-12));
    // Keypoints keep their image coordinates, so they turn about the centre.
    EXPECT_TRUE(points(item)[0].isApprox(centre, 1e-12));
    // Equal image coordinates mean C₃·R·(w − centre) = C₃·offset, so w = centre + Rᵀ·offset; the
    // transpose is the inverse of a rotation.
    EXPECT_TRUE(points(item)[1].isApprox(centre + r.transpose() * offset, 1e-12));
    EXPECT_TRUE(apply(q, points(item)[1]).isApprox(apply(c, centre + offset), 1e-12));
}

TEST(RotationOperation, ApplyNowErrors)
{
    LogLevel level;
    RotationOperation cpu(Eigen::Vector3d(0, 0, 90));
    // Baking is on by default, and forcing the CPU makes it fail with an error rather than fall
    // back to another way.
    cpu.setComputingDevice(ComputingDevice::ForceCPU);
    DataItem item = itemWith(obliqueMatrix(), {Eigen::Vector3d(1, 2, 3)});
    EXPECT_EQ(errorOf([&] { cpu.process(item); }),
              "[ML.RotationOperation] was forced to run on CPU but is not yet implemented. Please change the computing "
              "device or set apply_now to False.");
    EXPECT_EQ(images(item)->matrix(0), obliqueMatrix());

    // A grid too large to bake into: the item keeps its image.
    RotationOperation huge(Eigen::Vector3d(0, 0, 90), true);
    // The matrix maps world to image, so at 1e-12 one image unit spans 1e12 world units.
    DataItem tiny = itemWith(Eigen::Vector4d(1e-12, 1e-12, 1e-12, 1).asDiagonal(), {});
    EXPECT_EQ(errorOf([&] { huge.process(tiny); }),
              "[ML.RotationOperation] Impossible to apply the rotation to this input image.");
    ASSERT_TRUE(images(tiny));
}

TEST(RotationOperation, ApplyNowByZeroKeepsTheImage)
{
    LogLevel level;
    // Takes the base class so that the fixed and the random rotation go through the same checks.
    auto check = [](Operation& op) {
        DataItem item = itemWith(translation({-1, 2, 3}), {Eigen::Vector3d(1, 0, 0)}, 2);
        const auto input = images(item);
        // The comparison needs a copy made beforehand, because the input set could itself be
        // written to.
        const auto original = input->clone();
        EXPECT_EQ(errorOf([&] { op.process(item); }), "no error") << op.name();
        EXPECT_TRUE(sameVoxels(*images(item), *original)) << op.name();
        EXPECT_TRUE(images(item)->matrix(0).isApprox(translation({-1, 2, 3}), 1e-12)) << op.name();
        EXPECT_TRUE(sameVoxels(*input, *original));
        EXPECT_TRUE(points(item)[0].isApprox(Eigen::Vector3d(1, 0, 0), 1e-12)) << op.name();
    };
    RotationOperation none(Eigen::Vector3d::Zero());
    check(none);
    Properties noRange;
    // A range of zero leaves 0 as the only angle to draw, so the random operation becomes
    // predictable.
    noRange.setParam("angles_range", Eigen::Vector3d::Zero().eval());
    auto random = makeUniqueOperation<RandomRotationOperation>(noRange);
    ASSERT_TRUE(random);
    check(*random);
}

TEST(RotationOperation, ApplyNowBakesACopy)
{
    RotationOperation turn(Eigen::Vector3d(0, 0, 90));
    EXPECT_TRUE(turn.doesNotModifyInput());
    DataItem item = itemWith(translation({-1, 2, 0}), {Eigen::Vector3d(1, 0, 0)}, 1);
    const auto input = images(item);
    const auto original = input->clone();
    turn.process(item);

    // The caller's set is as it was; the result holds the turned voxels.
    EXPECT_EQ(input->matrix(0), translation({-1, 2, 0}));
    EXPECT_TRUE(sameVoxels(*input, *original));
    const auto result = images(item);
    // The item must hold a new set; otherwise the caller's images would have been replaced in
    // place.
    ASSERT_NE(result, input);
    // The grid stays 6×5 after a quarter turn; width and height are not swapped.
    EXPECT_EQ(result->mem(0)->descriptor().dimensions(), Eigen::Vector3i(6, 5, 1));
    // The turn now sits in the voxels, so the matrix must not contain it too, or it would count
    // twice.
    EXPECT_TRUE((result->matrix(0).block<3, 3>(0, 0).isIdentity(1e-12)));
}

TEST(RotationOperation, LabelMapsAreBakedNearest)
{
    auto valuesAfterTurn = [](Data::Modality modality) {
        auto set = TestImages::set(1, 8, 8, 1);
        set->setModality(modality);
        // At 30 degrees most sampling points fall between pixels, so interpolation would show as
        // fractional values.
        RotationOperation turn(Eigen::Vector3d(0, 0, 30));
        const auto baked = turn.processImages(set);
        std::set<float> values;
        for (size_t i = 0; i < baked->mem(0)->descriptor().numElements(); ++i)
            values.insert(valueAt(*baked, 0, i));
        return values;
    };
    // The source holds the whole numbers 0 to 63, and a label map must not gain values in between.
    for (float v : valuesAfterTurn(Data::LABEL))
        EXPECT_TRUE(v >= 0 && v < 64 && v == std::floor(v)) << v;
    bool fractional = false;
    // The same turn without the label modality does interpolate, which shows that the modality
    // makes the difference.
    for (float v : valuesAfterTurn(Data::NA))
        fractional = fractional || v != std::floor(v);
    EXPECT_TRUE(fractional);
}

TEST(ScalingOperation, MatricesAndKeypoints)
{
    const Eigen::Matrix4d c = obliqueMatrix();
    const Eigen::Vector3d centre = apply(c.inverse(), Eigen::Vector3d::Zero());
    // One image unit along the image's y axis, in world coordinates.
    const Eigen::Vector3d axisY = c.block<3, 3>(0, 0).inverse() * Eigen::Vector3d(0, 1.5, 0);

    ScalingOperation scaling(Eigen::Vector3d(2, 2, 2), false);
    DataItem item = itemWith(c, {centre, centre + axisY});
    scaling.process(item);
    // Enlarging by 2 halves the world-to-image matrix. Multiplying from the left halves the
    // translation too, so the centre still maps to the origin.
    const Eigen::Matrix4d half = Eigen::Vector4d(0.5, 0.5, 0.5, 1).asDiagonal();
    EXPECT_TRUE(images(item)->matrix(0).isApprox(half * c, 1e-12));
    EXPECT_TRUE(points(item)[0].isApprox(centre, 1e-12));
    // The image offset of 1.5 along y is kept: the doubled world offset maps to 3 under the old
    // matrix and to 1.5 under the halved one.
    EXPECT_TRUE(points(item)[1].isApprox(centre + 2 * axisY, 1e-12));

    // A 2-D frame ignores the z factor and stays in its plane: its third row is the one it had.
    ScalingOperation flat(Eigen::Vector3d(2, 2, 5), false);
    DataItem slice = itemWith(c, {}, 1);
    flat.process(slice);
    const Eigen::Matrix4d inPlane = Eigen::Vector4d(0.5, 0.5, 1, 1).asDiagonal();
    EXPECT_TRUE(images(slice)->matrix(0).isApprox(inPlane * c, 1e-12));
    // Exact equality: the factor 5 given for z must not reach this row at all.
    EXPECT_EQ(images(slice)->matrix(0).row(2), c.row(2));
}

TEST(ScalingOperation, ApplyNowScalesASliceWithinItsPlaneWherever)
{
    LogLevel level;
    // The same 5×4 slice scaled by 2 shows the same content at the origin, at z = 37 and tilted out of the xy plane.
    auto scaled = [](const Eigen::Matrix4d& placement) {
        ScalingOperation scaling(Eigen::Vector3d(2, 2, 2));
        DataItem item = itemWith(placement, {}, 1);
        auto original = TestImages::set(1, 5, 4, 1);
        original->setMatrix(0, placement);
        // Replaces the 6×5 slice from the helper by a 5×4 one, on which the expected values below
        // are based.
        item.set("image", original);
        scaling.process(item);
        EXPECT_TRUE(images(item)->matrix(0).isApprox(placement, 1e-12));
        return images(item);
    };
    const auto atOrigin = scaled(Eigen::Matrix4d::Identity());
    // Pixel (0, 0) shows what lay at (1, 0.75), about the centre (2, 1.5).
    EXPECT_NEAR(pixel(*atOrigin, 0, 0), 0.75 * 5 + 1, 1e-4);
    // Pixel (x, y) holds y * 5 + x. Halving the distance to the centre (2, 1.5) takes (2, 2) to
    // (2, 1.75), which gives 10.75.
    EXPECT_NEAR(pixel(*atOrigin, 2, 2), 1.75 * 5 + 2, 1e-4);
    for (const Eigen::Matrix4d& placement :
         {translation({0, 0, -37}), Pose::eulerToMat(Eigen::Vector3d(4, -2, 37), Eigen::Vector3d(30, 15, 10))})
    {
        const auto result = scaled(placement);
        // Covers all 5 * 4 pixels; the placement in the world must not change what the slice
        // shows.
        for (size_t i = 0; i < 20; ++i)
            EXPECT_NEAR(valueAt(*result, 0, i), valueAt(*atOrigin, 0, i), 1e-4) << i << "\n" << placement;
    }
}

TEST(ScalingOperation, Errors)
{
    Log::CaptureSink log;
    const std::string refused = "[ML.ScalingOperation] Scales must all be strictly positive.";
    EXPECT_EQ(errorOf([] { ScalingOperation(Eigen::Vector3d(1, 0, 1)); }), refused);
    EXPECT_EQ(errorOf([] { ScalingOperation(Eigen::Vector3d(1, 1, -1)); }), refused);
    Properties zero;
    zero.setParam("scales", Eigen::Vector3d(0, 1, 1));
    // Through the builder the same refusal becomes a logged error and an empty result instead of
    // an exception.
    EXPECT_FALSE(makeUniqueOperation<ScalingOperation>(zero));
    EXPECT_TRUE(log.contains("Scales must all be strictly positive.", Log::Error));

    ScalingOperation later;
    // Assigning the parameter directly skips the constructor's check, so processing has to check
    // the scales again.
    later.p_scales = Eigen::Vector3d(-1, 1, 1);
    DataItem item = itemWith(obliqueMatrix(), {});
    EXPECT_EQ(errorOf([&] { later.process(item); }), refused);

    // Keypoints of a frame that the image does not have.
    ScalingOperation scaling(Eigen::Vector3d(2, 2, 2), false);
    // The image has one frame while the table set next has two, so the second frame has no matrix.
    DataItem twoFrames = itemWith(obliqueMatrix(), {});
    twoFrames.set("points",
                  KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}, {{Eigen::Vector3d(1, 2, 3)}}}));
    EXPECT_EQ(errorOf([&] { scaling.process(twoFrames); }), "[ML.ScalingOperation] Invalid frame index");
}

TEST(ScalingOperation, ApplyNowKeepsTheGrid)
{
    LogLevel level;
    ScalingOperation scaling(Eigen::Vector3d(2, 2, 1));
    auto set = TestImages::set(1, 8, 8, 1);
    set->get(0)->setSpacing(Eigen::Vector3d(0.5, 0.5, 1));
    // In the plane of the image: a turn about z and a shift within z = 0.
    const Eigen::Matrix4d c = Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 30)) *
                              translation({-5, 3, 0});
    // Neither the turn about z nor the shift has a z part, so the slice stays in the plane z = 0.
    set->setMatrix(0, c);
    DataItem item;
    item.set("image", set);
    scaling.process(item);
    const auto result = images(item);
    ASSERT_NE(result, set);
    EXPECT_TRUE(result->matrix(0).isApprox(c, 1e-12));
    // The caller's set keeps its exact matrix, since the result is a separate set.
    EXPECT_EQ(set->matrix(0), c);
    EXPECT_EQ(result->mem(0)->descriptor().dimensions(), Eigen::Vector3i(8, 8, 1));
    // The content grows but the spacing does not: scaling must not be expressed through the pixel
    // size as well.
    EXPECT_EQ(result->get(0)->descriptor().spacing(), Eigen::Vector3d(0.5, 0.5, 1));
    // The content is stretched about the centre: pixel (1, 1) now shows what lay at (2.25, 2.25).
    EXPECT_NEAR(pixel(*result, 1, 1), 2.25 * 8 + 2.25, 1e-4);
}

TEST(SetMatrixToIdentityOperation, KeypointsTakeTheirImageCoordinates)
{
    const Eigen::Matrix4d c = obliqueMatrix();
    const Eigen::Vector3d p(1, -2, 4);
    DataItem item = itemWith(c, {p});
    SetMatrixToIdentityOperation identity;
    identity.process(item);
    EXPECT_TRUE(images(item)->matrix(0).isApprox(Eigen::Matrix4d::Identity(), 1e-12));
    // Under an identity matrix world and image coordinates coincide, so the keypoint has to move
    // to c·p to stay on the same image content.
    EXPECT_TRUE(points(item)[0].isApprox(apply(c, p), 1e-12));
}
