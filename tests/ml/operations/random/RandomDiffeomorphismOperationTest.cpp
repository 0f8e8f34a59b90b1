// Random diffeomorphism: the velocity field it draws (grid, pose, noise and seed), its reuse, and the refusals.
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/imagemath/Noise.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/random/RandomDiffeomorphismOperation.h>

#include <Ravelith/Core/Pose.h>
#include <Ravelith/Core/Random.h>

#include "ml/operations/PointwiseTesting.h"

#include <climits>

using namespace PointwiseTesting;
using Op = RandomDiffeomorphismOperation;

namespace {

// Builds single-channel frames that share grid and spacing but not position.
std::shared_ptr<SharedImageSet> volume(int frames, int w, int h, int s, const Eigen::Vector3d& spacing)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int i = 0; i < frames; ++i)
    {
        auto img = makeImage<float>(w, h, s, 1, ImageMathTest::fa);
        img->setSpacing(spacing);
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        // Each frame is shifted by 5 along x, so frame 2 has a translation of 10. With distinct
        // matrices, a field that took its pose from the wrong frame would be noticed.
        pose(0, 3) = 5.0 * i;
        img->setMatrix(pose);
        set->add(img);
    }
    return set;
}

/// Every element of field image i against uniform noise of the seed + i in [-a, a].
void expectUniformField(const SharedImageSet& field, int seed, float a)
{
    for (int i = 0; i < field.size(); ++i)
    {
        const ImageDescriptor& d = field.get(i)->descriptor();
        // Each frame has its own noise stream, seeded with seed + i. The sum is formed in unsigned
        // arithmetic, so negative seeds and a seed near the upper limit wrap around without
        // undefined behaviour.
        const std::uint32_t h = ImageMath::internal::pcgHash(std::uint32_t(seed) + std::uint32_t(i));
        const auto& t = *TypedImage<float>::cast(field.mem(i));
        int mismatches = 0;
        for (int z = 0; z < d.slices(); ++z)
            for (int y = 0; y < d.height(); ++y)
                for (int x = 0; x < d.width(); ++x)
                    for (int c = 0; c < 3; ++c)
                    {
                        // The noise index steps by 4 per voxel although the field has three
                        // channels, so one index in four goes unused. In a field 6 wide, voxel (1,
                        // 2, 0), channel 1 has index 4 * (1 + 6 * 2) + 1 = 53.
                        const std::uint32_t g =
                            4u * (std::uint32_t(x) +
                                  std::uint32_t(d.width()) *
                                      (std::uint32_t(y) + std::uint32_t(d.height()) * std::uint32_t(z))) +
                            std::uint32_t(c);
                        const float v = ImageMath::internal::NoiseImpl::value(ImageMath::NoiseType::Uniform, -a, a, h,
                                                                              g);
                        // Values must match bit for bit and lie within the amplitude. Mismatches
                        // are counted so that a wrong field gives one failure per frame, not one
                        // per element.
                        mismatches += t.value(x, y, z, c) == v && v >= -a && v <= a ? 0 : 1;
                    }
        EXPECT_EQ(mismatches, 0) << "frame " << i;
    }
}

} // namespace

TEST(RandomDiffeomorphism, BuilderDefaultsAndRequiredKeys)
{
    auto op = makeUniqueOperation<Op>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_maxAbsDisplacement.value(), 20.0f);
    EXPECT_EQ(op->p_velocityFieldResolution.value(), Eigen::Vector3d(20, 20, 20));
    EXPECT_EQ(op->p_smoothingKernelHalfSize.value(), Eigen::Vector3d(1, 1, 1));
    EXPECT_TRUE(op->p_kernelSizeInMm.value());
    EXPECT_TRUE(op->p_smoothVelocityField.value());
    EXPECT_EQ(op->operation().p_paddingMode.value(), PaddingMode::Clamp);
    EXPECT_TRUE(op->operation().p_scaleAndSquare.value());
    EXPECT_EQ(op->operation().p_numIntegrationSteps.value(), 5);
    // No field exists until an image has been processed.
    EXPECT_FALSE(op->operation().velocityField);
    EXPECT_TRUE(op->doesNotModifyInput());

    // These two keys suffice for the builder, and both are required: the loop below removes each
    // in turn and expects no operation.
    Properties both;
    both.setParam("max_abs_displacement", "3");
    both.setParam("velocity_field_resolution", "10 10 10");
    auto configured = makeUniqueOperation<Op>(both);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->p_maxAbsDisplacement.value(), 3.0f);
    for (const char* missing : {"max_abs_displacement", "velocity_field_resolution"})
    {
        Properties p = both;
        p.removeParam(missing);
        EXPECT_FALSE(makeUniqueOperation<Op>(p)) << missing;
    }
}

TEST(RandomDiffeomorphism, FieldCoversEachFrameWithUniformNoise)
{
    // The field is compared with raw noise below, which works only while it is not smoothed.
    Op op(Eigen::Vector3d(4, 4, 4), 20.f, Eigen::Vector3d::Ones(), true, false);
    op.seedRandomEngine(12);
    // Copied after seeding and before the run, so the twin starts from the state the operation
    // will use.
    Random::Generator twin = op.randomGenerator();
    auto images = volume(3, 12, 8, 8, Eigen::Vector3d(2, 2, 2));
    DataItem item;
    item.set("image", images);
    op.process(item);

    // The gate comes first, then a single seed from the whole int range. The three frames share
    // that seed and add their index to it, so more frames do not mean more draws.
    twin.getUniformReal<float>(0.f, 1.f);
    const int seed = twin.getUniformInteger<int>(INT_MIN, INT_MAX);
    // One draw per run: the generators agree afterwards.
    EXPECT_EQ(op.randomGenerator().getUniformInteger<int>(0, 1000), twin.getUniformInteger<int>(0, 1000));

    const std::shared_ptr<SharedImageSet> field = op.operation().velocityField;
    ASSERT_TRUE(field);
    ASSERT_EQ(field->size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const ImageDescriptor& d = field->get(i)->descriptor();
        EXPECT_EQ(d.pixelType(), PixelTypes::FLOAT);
        EXPECT_EQ(d.channels(), 3);
        EXPECT_EQ(d.spacing(), Eigen::Vector3d(4, 4, 4));
        // The field covers the same extent with coarser voxels: 12 * 2 mm / 4 mm = 6 along x and 8
        // * 2 mm / 4 mm = 4 along y and z.
        EXPECT_EQ(d.dimensions(), Eigen::Vector3i(6, 4, 4));
        EXPECT_TRUE(field->get(i)->matrix().isApprox(images->get(i)->matrix())) << i;
    }
    expectUniformField(*field, seed, 20.f);

    // Two-dimensional images give single-slice fields; a resolution of 0 keeps the image grid.
    Op flat(Eigen::Vector3d(4, 4, 4), 5.f, Eigen::Vector3d::Ones(), true, false);
    DataItem slice;
    slice.set("image", volume(1, 12, 8, 1, Eigen::Vector3d(1, 1, 1)));
    flat.process(slice);
    ASSERT_TRUE(flat.operation().velocityField);
    // Along x and y 12 / 4 = 3 and 8 / 4 = 2. Along z 1 / 4 would leave no voxel, but the slice is
    // kept.
    EXPECT_EQ(flat.operation().velocityField->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 2, 1));

    // A zero on x alone switches off resampling for all axes, so the 20 given for y and z has no
    // effect on the grid.
    Op same(Eigen::Vector3d(0, 20, 20), 5.f, Eigen::Vector3d::Ones(), true, false);
    Log::CaptureSink log;
    DataItem grid;
    grid.set("image", volume(1, 6, 5, 4, Eigen::Vector3d(1, 1, 1)));
    same.process(grid);
    EXPECT_TRUE(log.contains("Target resolution is 0 in one dimensions. Returning image without resampling."));
    ASSERT_TRUE(same.operation().velocityField);
    EXPECT_EQ(same.operation().velocityField->get(0)->descriptor().dimensions(), Eigen::Vector3i(6, 5, 4));
    // Only the grid is taken from the image: the input has one channel, while a displacement needs
    // three.
    EXPECT_EQ(same.operation().velocityField->get(0)->descriptor().channels(), 3);
}

TEST(RandomDiffeomorphism, AResolutionThatGivesNoGridIsAnError)
{
    // 1e-9 asks for a field of 8 * 10^9 voxels along x: refused naming the key, before anything is made.
    Op op(Eigen::Vector3d(1e-9, 4, 4), 2.f, Eigen::Vector3d::Ones(), true, false);
    // Eight voxels of 1 mm at a resolution of 1e-9 give the 8000000000 in the message; y and z
    // come to 4 / 4 = 1.
    DataItem item;
    item.set("image", volume(1, 8, 4, 4, Eigen::Vector3d(1, 1, 1)));
    EXPECT_EQ(errorOf([&] { op.process(item); }),
              "[ML.RandomDiffeomorphismOperation] Parameter 'velocity_field_resolution' asks for an image of "
              "8000000000×1×1 voxels of 3 channels, more than an image can hold");
    // The refusal must leave no partly made field behind that a later item without an image would
    // pick up.
    EXPECT_FALSE(op.operation().velocityField);
}

TEST(RandomDiffeomorphism, ItemsWithoutAnImageReuseTheLastField)
{
    // Makes a fresh item for each run, with a target label map and keypoints but no plain image
    // from which a field could be drawn.
    auto labelsAndPoints = [] {
        DataItem item;
        item.set("label", setOf<unsigned char>({0, 1, 1, 0, 2, 2, 0, 1}));
        item.get("label")->tagAsTarget();
        // One frame with one point, like the label map.
        item.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(2, 0, 0)}}}));
        return item;
    };

    // No field drawn yet: the inner operation refuses, it never reads a missing field.
    Op op(Eigen::Vector3d(4, 4, 4), 2.f, Eigen::Vector3d::Ones(), true, false);
    DataItem first = labelsAndPoints();
    EXPECT_EQ(errorOf([&] { op.process(first); }),
              "[ML.DiffeomorphismOperation] Expected one velocity field for each image in the SharedImageSet.");

    // A single frame, because the inner operation wants one field per image and the label map
    // processed next has one frame as well.
    DataItem withImage;
    withImage.set("image", volume(1, 8, 1, 1, Eigen::Vector3d(1, 1, 1)));
    op.process(withImage);
    // Holding the pointer allows a check on identity later: the same object must be in use, not an
    // equal field drawn anew.
    const std::shared_ptr<SharedImageSet> field = op.operation().velocityField;
    ASSERT_TRUE(field);
    // Taken after the first two runs, so their draws do not matter and only those of the last run
    // are compared.
    Random::Generator twin = op.randomGenerator();
    DataItem second = labelsAndPoints();
    op.process(second);
    EXPECT_EQ(op.operation().velocityField, field);
    // Only the gate was drawn.
    twin.getUniformReal<float>(0.f, 1.f);
    EXPECT_EQ(op.randomGenerator().getUniformInteger<int>(0, 1000), twin.getUniformInteger<int>(0, 1000));
}

TEST(RandomDiffeomorphism, KeypointsOfASliceStayInItsPlane)
{
    // A rotated and shifted slice is used besides the identity, because with the identity alone
    // the slice plane is also the world plane z = 0 and a displacement along the wrong z axis
    // could go unnoticed.
    const Eigen::Matrix4d tilted = Pose::eulerToMat(Eigen::Vector3d(3, -2, 7), Eigen::Vector3d(25, -10, 40));
    // The larger amplitude exceeds the 24 by 20 slice, so points can be pushed well beyond its
    // border.
    for (float amplitude : {2.f, 40.f})
        for (const Eigen::Matrix4d& placement : {Eigen::Matrix4d::Identity().eval(), tilted})
        {
            Op op(Eigen::Vector3d(4, 4, 4), amplitude, Eigen::Vector3d::Ones(), true, false);
            op.seedRandomEngine(5);
            auto slice = volume(1, 24, 20, 1, Eigen::Vector3d(1, 1, 1));
            // The placement has to be set before the points are made, since pixelToWorld depends
            // on it.
            slice->setMatrix(0, placement);
            std::vector<Eigen::Vector3d> points;
            for (const Eigen::Vector3d& pixel :
                 {Eigen::Vector3d(3, 4, 0), Eigen::Vector3d(12, 10, 0), Eigen::Vector3d(20, 15, 0)})
                points.push_back(slice->get(0)->pixelToWorld(pixel));
            DataItem item;
            item.set("image", slice);
            item.set("points", KeypointSet(KeypointSet::Table{{points}}));
            op.process(item);
            // Frame 0, channel 0 holds all the points, in the order in which they were passed in.
            const auto& moved = dynamic_cast<KeypointsElement*>(item.get("points"))->keypoints()->keypoints[0][0];
            ASSERT_EQ(moved.size(), 3u);
            double travelled = 0.0;
            for (size_t k = 0; k < 3; ++k)
            {
                // The matrix takes world positions to image coordinates, where the slice is the
                // plane z = 0. Any z left over is therefore the distance by which a point has left
                // the slice, whatever its tilt.
                const Eigen::Vector4d image = placement *
                                              Eigen::Vector4d(moved[k].x(), moved[k].y(), moved[k].z(), 1.0);
                EXPECT_NEAR(image.z(), 0.0, 1e-9) << amplitude << " point " << k << "\n" << placement;
                travelled += (moved[k] - points[k]).norm();
            }
            // Points that had not moved at all would also pass the plane check, so the total
            // distance must be above zero.
            EXPECT_GT(travelled, 0.0) << amplitude;
        }
}
