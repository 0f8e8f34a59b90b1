/*
 * Bakes small images with known deformations and compares the result voxel by voxel with values
 * worked out by hand. The helpers build the input: ramp gives pixels that reveal where they came
 * from, constantShift gives a deformation whose effect is a plain offset, and bake runs the
 * algorithm and takes its output. The deformation hangs on the image, not on the algorithm, so
 * tests can swap it between runs of the same algorithm object. The last test covers the flow
 * algorithm, which writes its result into a deformation already attached to the output set.
 */
#include <Ravelith/Algorithm/BakeDeformationAlgorithm.h>
#include <Ravelith/Algorithm/VectorFieldFlowAlgorithm.h>
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

using namespace Ravelith;

namespace {

/// A w x h image of c uint8 channels, element i holding 10 + i.
std::shared_ptr<SharedImage> ramp(int w, int h, int c = 1)
{
    // The largest image made here has 25 elements, so the values stay below 256 and each element
    // is distinct.
    auto mem = TypedImage<uint8_t>::create(ImageDescriptor(PixelTypes::UBYTE, w, h, 1, c));
    for (size_t i = 0; i < mem->numElements(); ++i)
        mem->setValue(i, static_cast<uint8_t>(10 + i));
    return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));
}

/// A dense deformation on the image's grid moving every position by d.
std::shared_ptr<GlDenseDeformation> constantShift(const SharedImage& image, const Eigen::Vector3d& d)
{
    auto dense = std::make_shared<GlDenseDeformation>(&image);
    // One vector is needed per voxel of the grid: a 4 x 1 x 1 image gets 4 of them.
    dense->setDisplacementValues(std::vector<Eigen::Vector3d>(size_t(image.descriptor().dimensions().prod()), d));
    return dense;
}

// The reference points into an image held by the set, so the set must outlive it. The cast result
// is dereferenced at once, so the frame must hold uint8 pixels.
const TypedImage<uint8_t>& pixels(const SharedImageSet& set, int i = 0)
{
    return *TypedImage<uint8_t>::cast(set.get(i)->mem());
}

// Runs the algorithm with its current settings, so it can be called again after a setter. A wrong
// status is recorded but does not stop the test, so the result can be null and callers check it
// before use.
std::unique_ptr<SharedImageSet> bake(BakeDeformationAlgorithm& algorithm)
{
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    return algorithm.takeOutput().extractFirstImage();
}

TEST(BakeDeformationAlgorithm, WithoutDeformationCopiesIntoANewSet)
{
    // Two frames of two channels, so that a bake handling just the first frame or the first
    // channel would be noticed.
    SharedImageSet set(ramp(4, 3, 2));
    set.add(ramp(4, 3, 2));
    set.setModality(Data::LABEL);
    BakeDeformationAlgorithm algorithm(&set, nullptr);
    auto out = bake(algorithm);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(out->modality(), Data::LABEL);
    // Compares the image pointers: the output must hold its own image even though there is nothing
    // to deform.
    EXPECT_NE(out->get(0), set.get(0));
    // The bound comes from frame 0 while frame 1 is compared; both have 4 * 3 * 2 = 24 elements.
    for (size_t i = 0; i < pixels(set).numElements(); ++i)
        EXPECT_EQ(pixels(*out, 1).value(i), pixels(set, 1).value(i));
    EXPECT_TRUE(out->get(0)->matrixToWorld().isApprox(set.get(0)->matrixToWorld()));
}

TEST(BakeDeformationAlgorithm, ZeroFreeFormDeformationBakesToTheInput)
{
    // The settings of the training-data generator: linear sampling, clamped edges, the grid kept.
    auto mem = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, 7, 6, 5, 1));
    // Values run from -2 to 5.5 in steps of 0.75, which float holds exactly. The period 11 divides
    // none of the index steps 1, 7 and 42 along x, y and z, so neighbours along an axis always
    // differ and a misplaced read shows up.
    for (size_t i = 0; i < mem->numElements(); ++i)
        mem->setValue(i, float(i % 11) * 0.75f - 2.0f);
    auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));
    auto deformation = std::make_shared<FreeFormDeformation>(image.get());
    // Three subdivisions per axis have four control points, hence the loops from 0 to 3 below,
    // which zero all 64.
    deformation->setSubdivisions({3, 3, 3}, true);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                deformation->setDisplacement({x, y, z}, Eigen::Vector3f::Zero());
    image->setDeformation(deformation);
    SharedImageSet set(image);
    BakeDeformationAlgorithm algorithm(&set);
    algorithm.setAdjustSize(false);
    algorithm.setNearestInterpolation(false);
    algorithm.setSamplerWrapping(GL::Sampler::ClampToEdge);
    auto out = bake(algorithm);
    ASSERT_TRUE(out);
    const auto& in = *TypedImage<float>::cast(image->mem());
    const auto& baked = *TypedImage<float>::cast(out->get()->mem());
    ASSERT_EQ(baked.descriptor().dimensions(), in.descriptor().dimensions());
    // Equality is exact on purpose: with linear sampling, a position off by a rounding error would
    // mix in a neighbour and change the value.
    for (size_t i = 0; i < in.numElements(); ++i)
        EXPECT_EQ(baked.value(i), in.value(i)) << i;
}

TEST(BakeDeformationAlgorithm, ReadsAtTheDeformedPositionWithTheWrapMode)
{
    auto image = ramp(4, 1, 4);
    image->setDeformation(constantShift(*image, Eigen::Vector3d(1.0, 0, 0)));
    SharedImageSet set(image);
    // setAdjustSize is not called, and the expected values rely on the default keeping the input
    // grid. A grid that moved with the content would show no shift.
    BakeDeformationAlgorithm algorithm(&set);
    algorithm.setBorderColor(Eigen::Vector4d(0, 0, 0, 1));
    algorithm.setSamplerWrapping(GL::Sampler::ClampToBorder);
    auto out = bake(algorithm);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->get(0)->deformation());
    EXPECT_TRUE(image->deformation()); // the input keeps its deformation and pixels
    EXPECT_EQ(pixels(set).value(0, 0, 0, 0), 10);
    // Output voxel x shows input voxel x + 1; the last reads the border colour.
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(pixels(*out).value(x, 0, 0, c), pixels(set).value(x + 1, 0, 0, c));
    // The last voxel reads position 4, beyond the last index 3. The border colour arrives as plain
    // pixel values: its fourth component 1 is stored as 1, not scaled to 255.
    EXPECT_EQ(pixels(*out).value(3, 0, 0, 0), 0);
    EXPECT_EQ(pixels(*out).value(3, 0, 0, 3), 1);

    // Position 4 is clamped to index 3.
    algorithm.setSamplerWrapping(GL::Sampler::ClampToEdge);
    out = bake(algorithm);
    EXPECT_EQ(pixels(*out).value(3, 0, 0, 2), pixels(set).value(3, 0, 0, 2));
    // Mirroring about the outer edge of voxel 3 also sends position 4 back to index 3.
    algorithm.setSamplerWrapping(GL::Sampler::MirroredRepeat);
    out = bake(algorithm);
    EXPECT_EQ(pixels(*out).value(3, 0, 0, 1), pixels(set).value(3, 0, 0, 1));
}

TEST(BakeDeformationAlgorithm, NearestOrLinearSampling)
{
    // The row holds 10, 11, 12, 13, so linear sampling at position p gives 10 + p.
    auto image = ramp(4, 1);
    image->setDeformation(constantShift(*image, Eigen::Vector3d(0.25, 0, 0)));
    SharedImageSet set(image);
    BakeDeformationAlgorithm algorithm(&set);
    auto linear = bake(algorithm);
    EXPECT_EQ(pixels(*linear).value(1, 0), 11); // 11.25 rounded
    // The set shares this image, so the new deformation reaches the algorithm without setting its
    // input again.
    image->setDeformation(constantShift(*image, Eigen::Vector3d(0.75, 0, 0)));
    linear = bake(algorithm);
    EXPECT_EQ(pixels(*linear).value(1, 0), 12); // 11.75 rounded
    image->setDeformation(constantShift(*image, Eigen::Vector3d(0.4, 0, 0)));
    algorithm.setNearestInterpolation(true);
    // Voxel 1 reads position 1.4, whose nearest voxel is 1, holding 11.
    auto nearest = bake(algorithm);
    EXPECT_EQ(pixels(*nearest).value(1, 0), 11);
}

TEST(BakeDeformationAlgorithm, AdjustedGridHoldsTheMovedContentWhereMapPointPutsIt)
{
    auto image = ramp(5, 3);
    // Content at p appears at mapPoint(p) = p - 2 in x: the adjusted grid moves with it and keeps all voxels.
    image->setDeformation(constantShift(*image, Eigen::Vector3d(2.0, 0, 0)));
    SharedImageSet set(image);
    BakeDeformationAlgorithm algorithm(&set);
    algorithm.setAdjustSize(true);
    auto out = bake(algorithm);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(5, 3, 1));
    // Output voxel 0 lies where input pixel -2 would be; sampling there adds the displacement 2
    // and reads input voxel 0. The same holds for every voxel, so the pixels come out in their old
    // order.
    EXPECT_TRUE(out->get(0)->pixelToWorld({0, 0, 0}).isApprox(image->pixelToWorld({-2, 0, 0})));
    for (size_t i = 0; i < pixels(set).numElements(); ++i)
        EXPECT_EQ(pixels(*out).value(i), pixels(set).value(i));

    algorithm.setAdjustSize(false);
    out = bake(algorithm);
    EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(5, 3, 1));
    EXPECT_TRUE(out->get(0)->matrixToWorld().isApprox(image->matrixToWorld()));
}

TEST(BakeDeformationAlgorithm, MissingInputGivesNoOutput)
{
    BakeDeformationAlgorithm algorithm;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
    // Taking the output after a refused run is allowed and yields no image.
    EXPECT_FALSE(algorithm.takeOutput().extractFirstImage());
}

TEST(VectorFieldFlowAlgorithm, EulerStepsOfAConstantAndALinearField)
{
    auto grid = ramp(5, 5);
    // Clones, so that attaching deformations to the two sets leaves the grid image without one.
    SharedImageSet velocity(grid->clone());
    SharedImageSet output(grid->clone());
    velocity.get(0)->setDeformation(constantShift(*grid, Eigen::Vector3d(1.0, -2.0, 0.0)));
    // The test keeps its own pointer to the output deformation, since the flow fills this object
    // in place.
    auto target = std::make_shared<GlDenseDeformation>(grid.get());
    output.get(0)->setDeformation(target);

    VectorFieldFlowAlgorithm flow(&velocity, &output, nullptr, nullptr);
    // Four steps of 0.25 add up to time 1, so a constant velocity gives a displacement equal to
    // itself, also between voxel centres.
    flow.setStepLength(0.25f);
    flow.setNumSteps(4);
    flow.compute();
    ASSERT_EQ(flow.status(), Algorithm::Success);
    EXPECT_TRUE(target->displacement(Eigen::Vector3d(0.3, 0.2, 0)).isApprox(Eigen::Vector3d(1.0, -2.0, 0.0)));

    // v(x) = (x, 0, 0): two half steps give x * 1.5 * 1.5 - x.
    std::vector<Eigen::Vector3d> linear;
    // Scan order with x fastest: i = 7 is column 2 of row 1.
    for (int i = 0; i < 25; ++i)
        linear.push_back(Eigen::Vector3d(grid->pixelToWorld({double(i % 5), double(i / 5), 0}).x(), 0, 0));
    auto v = std::make_shared<GlDenseDeformation>(grid.get());
    v->setDisplacementValues(linear);
    velocity.get(0)->setDeformation(v);
    flow.setStepLength(0.5f);
    flow.setNumSteps(2);
    // The target still holds the first run's result, which must be replaced and not added to.
    flow.compute();
    // Pixel 1 lies one voxel left of the centre, x = -1. The first step leads to -1.5, between the
    // voxels at -2 and -1, where interpolation reproduces the linear field; the second ends at
    // -2.25, a displacement of -1.25.
    const Eigen::Vector3d p = grid->pixelToWorld({1, 2, 0});
    EXPECT_NEAR(target->displacement(p).x(), 1.25 * p.x(), 1e-12);

    // This output set has no deformation to write into, which counts as incomplete input.
    SharedImageSet bare(grid->clone());
    VectorFieldFlowAlgorithm missing(&velocity, &bare);
    missing.compute();
    EXPECT_EQ(missing.status(), Algorithm::IncompleteInput);
}

} // namespace
