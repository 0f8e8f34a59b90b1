/*
 * Bakes image matrices into the voxel grid and checks the result against index arithmetic, against
 * the direct rotate and flip functions, and against hand-computed samples. Signed permutation
 * matrices and quarter turns must move voxels without changing a value, so those tests demand
 * equality; oblique angles are compared with a linear function within a tolerance. The typed tests
 * repeat the exact cases for each type in the pixel type list. The closing tests cover the matrix
 * helpers that the cases are built from, and the arguments the rotate function refuses.
 */
#include <Ravelith/Algorithm/BakeTransformationAlgorithm.h>
#include <Ravelith/Core/Math.h>
#include <Ravelith/Core/Pose.h>
#include <Ravelith/Image/ExplicitMask.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace Ravelith;

namespace {

// An empty fixture: it only carries the type parameter, so that each typed test runs once per
// pixel type.
template <typename T>
class BakeTyped : public ::testing::Test
{
};
using Types = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(BakeTyped, Types);

/// An image whose element i holds i + 1 (as T holds it), with a non-uniform spacing.
template <typename T>
std::shared_ptr<MemImage> ramp(int w, int h, int s, int channels)
{
    auto image = TypedImage<T>::create(ImageDescriptor(PixelTypeList::codeOf<T>(), w, h, s, channels));
    // Counting from 1 keeps 0 out of the input, so a zero in a result can only come from the
    // border. The typed tests use at most 3 * 4 * 5 * 2 = 120 elements, which fits even a signed
    // 8-bit type.
    for (size_t i = 0; i < image->numElements(); ++i)
        image->setValue(i, static_cast<T>(i + 1));
    // Three different spacings, so that axes swapped without their spacing are noticed.
    image->setSpacing(Eigen::Vector3d(0.5, 1.0, 2.0));
    return std::shared_ptr<MemImage>(std::move(image));
}

// Dimensions and byte sizes are compared first, so memcmp reads within both buffers. Spacing is
// not part of the comparison; a caller that cares checks it separately.
bool sameBytes(const MemImage& a, const MemImage& b)
{
    return a.descriptor().dimensions() == b.descriptor().dimensions() && a.byteSize() == b.byteSize() &&
           std::memcmp(a.data(), b.data(), a.byteSize()) == 0;
}

// Bakes into a new set with the default size adjustment. The input set keeps its matrix and
// pixels, so tests can compare against it afterwards or bake it again.
std::unique_ptr<SharedImageSet> bake(SharedImageSet& set, bool nearest = false)
{
    BakeTransformationAlgorithm algorithm(&set);
    algorithm.setNearestInterpolation(nearest);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    return algorithm.takeOutput().extractFirstImage();
}

/// The 48 signed permutation matrices.
std::vector<Eigen::Matrix3d> signedPermutations()
{
    std::vector<Eigen::Matrix3d> result;
    // Must start sorted: next_permutation returns false after the last ordering, so a later start
    // would skip some of the 6.
    std::array<int, 3> perm{0, 1, 2};
    do
        for (int signs = 0; signs < 8; ++signs)
        {
            Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
            // Row r has its entry in column perm[r], negated if bit r of signs is set: signs = 5
            // negates rows 0 and 2. Half of the matrices are mirrorings, not rotations.
            for (int r = 0; r < 3; ++r)
                m(r, perm[r]) = (signs >> r) & 1 ? -1.0 : 1.0;
            result.push_back(m);
        }
    while (std::next_permutation(perm.begin(), perm.end()));
    return result;
}

} // namespace

TYPED_TEST(BakeTyped, SignedPermutationsMoveVoxelsExactly)
{
    using T = TypeParam;
    for (const Eigen::Matrix3d& p : signedPermutations())
    {
        SharedImageSet set(ramp<T>(3, 4, 5, 2));
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m.block<3, 3>(0, 0) = p;
        // A translation beside the permutation, so that the world positions compared below are not
        // centred on the origin.
        m.block<3, 1>(0, 3) = Eigen::Vector3d(1.5, -2.0, 4.0);
        set.setMatrix(0, m);
        auto baked = bake(set);
        ASSERT_TRUE(baked) << p;
        SharedImage& in = *set.get(0);
        SharedImage& out = *baked->get(0);
        const Eigen::Matrix3d orientation = out.matrix().block<3, 3>(0, 0);
        // Zero tolerance: the baked image must have no trace of the orientation left in its
        // matrix.
        EXPECT_TRUE(orientation.isIdentity(0.0));
        const auto& src = *TypedImage<T>::cast(in.mem());
        const auto& dst = *TypedImage<T>::cast(out.mem());
        // 3 * 4 * 5 voxels, in whatever order the axes end up.
        EXPECT_EQ(dst.descriptor().dimensions().prod(), 60);
        // Every output voxel shows what the input showed at the same world point.
        for (int z = 0; z < dst.slices(); ++z)
            for (int y = 0; y < dst.height(); ++y)
                for (int x = 0; x < dst.width(); ++x)
                {
                    // Goes from the output voxel through world space to the input index. The
                    // position must hit a voxel centre up to rounding error; otherwise the rounded
                    // index would hide a shifted grid.
                    const Eigen::Vector3d source = in.worldToPixel(out.pixelToWorld(Eigen::Vector3d(x, y, z)));
                    const Eigen::Vector3i i = source.array().round().cast<int>();
                    ASSERT_LT((source - i.cast<double>()).norm(), 1e-9);
                    for (int c = 0; c < 2; ++c)
                        ASSERT_EQ(dst.value(x, y, z, c), src.value(i.x(), i.y(), i.z(), c)) << p;
                }
    }
}

TYPED_TEST(BakeTyped, CreateRotatedEqualsTheBake)
{
    using T = TypeParam;
    // The range includes 0 degrees. There canBakeTransformation would answer false, yet a run must
    // still succeed and leave the image as it is.
    for (int axis = 0; axis < 3; ++axis)
        for (int degrees = -270; degrees <= 270; degrees += 90)
        {
            std::shared_ptr<MemImage> image = ramp<T>(2, 3, 4, 3);
            Eigen::Vector3d angles = Eigen::Vector3d::Zero();
            angles[axis] = degrees;
            // The set gets a clone, since this bake works in place and the original is still
            // needed for createRotated.
            SharedImageSet set(image->clone());
            set.setMatrix(0, Pose::eulerToMat(Eigen::Vector3d::Zero(), angles));
            BakeTransformationAlgorithm algorithm(&set);
            algorithm.setCreateNew(false);
            algorithm.compute();
            ASSERT_EQ(algorithm.status(), Algorithm::Success);
            // With setCreateNew(false) the result replaces the image in the set, so there is no
            // output to take.
            EXPECT_TRUE(algorithm.takeOutput().empty());
            auto rotated = ImageProcessing::createRotated(*image, static_cast<ImageProcessing::Axis>(axis), degrees);
            ASSERT_TRUE(rotated);
            EXPECT_TRUE(sameBytes(*rotated, *set.mem(0))) << axis << " " << degrees;
            // Checked separately because sameBytes ignores the spacing.
            EXPECT_EQ(rotated->descriptor().spacing(), set.mem(0)->descriptor().spacing());
        }
}

TYPED_TEST(BakeTyped, FlipMatricesEqualComputeFlipped)
{
    using T = TypeParam;
    for (int axis = 0; axis < 3; ++axis)
    {
        std::shared_ptr<MemImage> image = ramp<T>(3, 4, 5, 2);
        SharedImageSet set(image->clone());
        Eigen::Matrix4d flip = Eigen::Matrix4d::Identity();
        // A mirroring is its own inverse, so the direction in which the matrix is read makes no
        // difference.
        flip(axis, axis) = -1;
        set.setMatrix(0, flip);
        auto baked = bake(set);
        // Works in place on the original, which is independent of the clone that was baked.
        ImageProcessing::computeFlipped(*image, static_cast<ImageProcessing::Axis>(axis));
        EXPECT_TRUE(sameBytes(*image, *baked->mem(0))) << axis;
        ImageProcessing::computeFlipped(*image, static_cast<ImageProcessing::Axis>(axis));
        EXPECT_TRUE(sameBytes(*image, *ramp<T>(3, 4, 5, 2))) << "flipping twice restores the image";
    }
}

TEST(BakeTransformationAlgorithm, NinetyDegreesSwapExtentsAndRotateAboutTheCentre)
{
    SharedImageSet set(ramp<float>(4, 2, 1, 1));
    // The translation moves the centre off the origin; without it, turning about the origin and
    // about the centre would look the same.
    Eigen::Matrix4d m = Pose::eulerToMat(Eigen::Vector3d(3, 1, 0), Eigen::Vector3d(0, 0, 90));
    set.setMatrix(0, m);
    auto baked = bake(set);
    EXPECT_EQ(baked->get(0)->descriptor().dimensions(), Eigen::Vector3i(2, 4, 1));
    // The spacing follows its axis: x and y exchange 0.5 and 1.0, and z stays at 2.0.
    EXPECT_EQ(baked->get(0)->descriptor().spacing(), Eigen::Vector3d(1.0, 0.5, 2.0));
    // The baked image lies where the input's centre was.
    const Eigen::Vector3d centre = set.get(0)->matrixToWorld().block<3, 1>(0, 3);
    // The translation column is the world position of the image centre, so it can be compared
    // although the two grids have different extents.
    const Eigen::Vector3d bakedCentre = baked->get(0)->matrixToWorld().block<3, 1>(0, 3);
    EXPECT_TRUE(bakedCentre.isApprox(centre));
    // Adjusting the size off keeps the grid.
    BakeTransformationAlgorithm keep(&set);
    keep.setAdjustSize(false);
    keep.compute();
    EXPECT_EQ(keep.takeOutput().extractFirstImage()->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 2, 1));
}

TEST(BakeTransformationAlgorithm, FortyFiveDegreesAreInterpolatedLinearly)
{
    // f = 1 + x + 2y over the pixel indices; a linear function is reproduced by linear interpolation.
    auto image = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, 20, 20, 1, 1));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            image->setValue(x, y, 0, 0, 1.f + x + 2.f * y);
    SharedImageSet set(std::shared_ptr<MemImage>(std::move(image)));
    set.setMatrix(0, Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 45)));
    auto baked = bake(set);
    SharedImage& in = *set.get(0);
    SharedImage& out = *baked->get(0);
    const auto& dst = *TypedImage<float>::cast(out.mem());
    // The turned square is 20 * sqrt(2) = 28.28 voxels wide, which is rounded up to 29.
    EXPECT_EQ(dst.width(), 29);
    int inside = 0, outside = 0;
    for (int y = 0; y < dst.height(); ++y)
        for (int x = 0; x < dst.width(); ++x)
        {
            const Eigen::Vector3d p = in.worldToPixel(out.pixelToWorld(Eigen::Vector3d(x, y, 0)));
            // Between the outermost voxel centres all the samples come from the image. In the
            // strip up to one voxel further out, image and border mix, so neither branch checks
            // it.
            if (p.x() >= 0 && p.x() <= 19 && p.y() >= 0 && p.y() <= 19)
            {
                EXPECT_NEAR(dst.value(x, y), 1.0 + p.x() + 2.0 * p.y(), 1e-3);
                ++inside;
            }
            else if (p.x() < -1 || p.x() > 20 || p.y() < -1 || p.y() > 20)
            {
                EXPECT_EQ(dst.value(x, y), 0.f) << "zero border outside";
                ++outside;
            }
        }
    // Guards against a loop that passes because it hardly reached one of the branches.
    EXPECT_GT(inside, 300);
    EXPECT_GT(outside, 100);
    // Nearest interpolation only gives values of the input.
    auto nearest = bake(set, true);
    const auto& n = *TypedImage<float>::cast(nearest->mem(0));
    // The input and the zero border hold whole numbers only, so a fraction would reveal blending.
    for (size_t i = 0; i < n.numElements(); ++i)
        EXPECT_EQ(n.value(i), std::round(n.value(i)));
}

TEST(BakeTransformationAlgorithm, WrapModes)
{
    // World x maps to twice image x: output voxels 0..3 read input indices -1.5, 0.5, 2.5 and 4.5.
    struct Case
    {
        GL::Sampler::Wrap wrap;
        std::array<float, 4> expected;
    };
    // The row holds 1, 2, 3, 4 and halves round up, so the indices read are -1, 1, 3 and 5.
    // Indices 1 and 3 give 2 and 4 in each mode. Clamping turns -1 and 5 into 0 and 3, giving 1
    // and 4; mirroring turns them into 0 and 2, giving 1 and 3.
    const Case cases[] = {
        {GL::Sampler::ClampToBorder, {7, 2, 4, 7}},
        {GL::Sampler::ClampToEdge, {1, 2, 4, 4}},
        {GL::Sampler::MirroredRepeat, {1, 2, 4, 3}},
    };
    for (const Case& c : cases)
    {
        SharedImageSet set(ramp<float>(4, 1, 1, 1));
        // Replaces the uneven spacing set by ramp, so that one index step is one world unit.
        set.get(0)->setSpacing(Eigen::Vector3d::Ones());
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m(0, 0) = 2;
        set.setMatrix(0, m);
        BakeTransformationAlgorithm algorithm(&set);
        algorithm.setAdjustSize(false);
        algorithm.setNearestInterpolation(true);
        algorithm.setSamplerWrapping(c.wrap);
        // 7 does not occur in the input, so it identifies a read of the border.
        algorithm.setBorderColor(Eigen::Vector4d(7, 0, 0, 0));
        algorithm.compute();
        auto out = algorithm.takeOutput().extractFirstImage();
        ASSERT_TRUE(out);
        const auto& values = *TypedImage<float>::cast(out->mem(0));
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(values.value(x, 0), c.expected[static_cast<size_t>(x)]) << c.wrap << " " << x;
    }
}

TEST(BakeTransformationAlgorithm, MasksAreBakedWithTheImage)
{
    auto maskImage = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelTypes::UBYTE, 4, 2, 1, 1));
    // One marked voxel in a corner; half a turn about z takes (0, 0) to (3, 1) in a 4 x 2 image.
    maskImage->setValue(0, 0, 0, 0, 255);
    SharedImageSet set(ramp<float>(4, 2, 1, 1));
    set.get(0)->setMask(std::make_shared<ExplicitMask>(std::shared_ptr<TypedImage<uint8_t>>(std::move(maskImage))));
    set.setMatrix(0, Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 180)));
    auto baked = bake(set);
    // The mask must still be an explicit one after the bake; any other kind gives null here.
    auto* mask = dynamic_cast<ExplicitMask*>(baked->get(0)->mask().get());
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->maskImage()->value(3, 1), 255);
    EXPECT_EQ(mask->maskImage()->value(0, 0), 0);
}

TEST(BakeTransformationAlgorithm, WhatCanBeBaked)
{
    SharedImageSet empty;
    EXPECT_FALSE(BakeTransformationAlgorithm::canBakeTransformation(empty));
    SharedImageSet set(ramp<float>(2, 2, 1, 1));
    EXPECT_FALSE(BakeTransformationAlgorithm::canBakeTransformation(set)) << "identity";
    // A translation alone leaves the voxel axes aligned with the world, so there is nothing to
    // resample.
    set.setMatrix(0, Pose::eulerToMat(Eigen::Vector3d(1, 2, 3), Eigen::Vector3d::Zero()));
    EXPECT_FALSE(BakeTransformationAlgorithm::canBakeTransformation(set)) << "a translation";
    set.setMatrix(0, Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(10, 0, 0)));
    EXPECT_TRUE(BakeTransformationAlgorithm::canBakeTransformation(set));
    Eigen::Matrix4d singular = Eigen::Matrix4d::Identity();
    // A zero on the diagonal flattens z, so the matrix has no inverse.
    singular(2, 2) = 0;
    set.setMatrix(0, singular);
    EXPECT_FALSE(BakeTransformationAlgorithm::canBakeTransformation(set));

    // A run that cannot bake changes nothing and reports an error.
    BakeTransformationAlgorithm algorithm(&set);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Error);
    EXPECT_TRUE(algorithm.takeOutput().empty());
    BakeTransformationAlgorithm none;
    none.compute();
    EXPECT_EQ(none.status(), Algorithm::IncompleteInput);
}

TEST(Geometry, FindClosestAlignment)
{
    const std::vector<Eigen::Matrix3d> all = signedPermutations();
    // Every fifth target orientation, 10 of the 48, is paired with all 48 inputs. Inputs already
    // on the axes must give the exact product.
    for (size_t d = 0; d < all.size(); d += 5)
        for (const Eigen::Matrix3d& w : all)
            EXPECT_EQ(Math::findClosestAlignment(w, all[d]), all[d] * w);
    // An oblique orientation goes to the nearest axes.
    const Eigen::Matrix3d oblique =
        Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 100)).block<3, 3>(0, 0);
    // The quarter turn about z: 100 degrees is 10 away from 90 but 80 away from 180.
    Eigen::Matrix3d expected;
    expected << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    EXPECT_EQ(Math::findClosestAlignment(oblique, Eigen::Matrix3d::Identity()), expected);
}

TEST(Geometry, EulerToMat)
{
    const Eigen::Matrix4d m = Pose::eulerToMat(Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0, 0, 90));
    Eigen::Matrix4d expected;
    expected << 0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1;
    // In double precision the cosine of 90 degrees computed from pi is about 6e-17, not 0, so this
    // equality needs quarter turns to be treated exactly.
    EXPECT_EQ(m, expected) << "exact at multiples of 90 degrees";
    const Eigen::Matrix3d rx = Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(30, 0, 0)).block<3, 3>(0, 0);
    const Eigen::Matrix3d rz = Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 40)).block<3, 3>(0, 0);
    const Eigen::Matrix3d both =
        Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(30, 0, 40)).block<3, 3>(0, 0);
    // Matrices act on column vectors, so the right-hand factor rx is applied first.
    EXPECT_TRUE(both.isApprox(rz * rx)) << "x first, then z";
    EXPECT_EQ(Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(-270, 0, 0)),
              Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(90, 0, 0)));
}

TEST(ImageProcessing, RefusedArguments)
{
    auto image = ramp<float>(2, 2, 1, 1);
    // Refused in turn: an angle that is no multiple of 90, a rotation axis beyond Z, and a mirror
    // axis out of range.
    EXPECT_FALSE(ImageProcessing::createRotated(*image, ImageProcessing::Z, 45));
    EXPECT_FALSE(ImageProcessing::createRotated(*image, static_cast<ImageProcessing::Axis>(3), 90));
    EXPECT_FALSE(ImageProcessing::createRotated(*image, ImageProcessing::Z, 90, 5));
    // Rotating then mirroring: a 2x2 image turned by 180 degrees and mirrored along x is mirrored along y.
    auto turned = ImageProcessing::createRotated(*image, ImageProcessing::Z, 180, ImageProcessing::X);
    auto flipped = image->clone();
    ImageProcessing::computeFlipped(*flipped, ImageProcessing::Y);
    // The half turn takes (x, y) to (1 - x, 1 - y), and mirroring along x then gives (x, 1 - y),
    // which is the flip along y.
    EXPECT_TRUE(sameBytes(*turned, *flipped));
}
