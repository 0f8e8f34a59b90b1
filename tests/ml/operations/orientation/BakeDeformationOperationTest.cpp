/*
 * Checks that baking resamples an image through its dense deformation into a new set, leaving the
 * input and the keypoints alone. A constant shift is attached to each image, which makes the
 * expected samples easy to work out: an output position p shows the input content at p + d. With
 * the size adjustment the grid moves by -d, so the pixel values stay and the positions change;
 * without it the grid stays and the values change.
 */
#include "OrientationTesting.h"

#include <RavelithML/operations/orientation/BakeDeformationOperation.h>

#include <Ravelith/Algorithm/BakeDeformationAlgorithm.h>
#include <Ravelith/Image/Deformation.h>

using namespace OrientationTesting;

namespace {

/// Attaches to every image of the set a dense deformation moving every position by d.
void shiftAll(SharedImageSet& set, const Eigen::Vector3d& d)
{
    for (int i = 0; i < set.size(); ++i)
    {
        SharedImage* image = set.get(i);
        auto dense = std::make_shared<GlDenseDeformation>(image);
        // The field holds one vector per pixel, so its length has to equal the product of the
        // dimensions, for example 5 * 2 * 1 = 10.
        dense->setDisplacementValues(std::vector<Eigen::Vector3d>(size_t(image->descriptor().dimensions().prod()), d));
        image->setDeformation(dense);
    }
}

TEST(BakeDeformationOperation, NullEmptyAndKeypoints)
{
    BakeDeformationOperation op;
    EXPECT_EQ(op.processImages(nullptr), nullptr);
    auto empty = std::make_shared<SharedImageSet>();
    auto baked = op.processImages(empty);
    ASSERT_TRUE(baked);
    // Even an empty set comes back as a new object, so callers may not rely on pointer identity to
    // detect that nothing was baked.
    EXPECT_NE(baked, empty);
    EXPECT_TRUE(baked->empty());

    auto set = TestImages::set(2, 4, 3);
    shiftAll(*set, Eigen::Vector3d(1, 0, 0));
    DataItem data;
    data.set("image", set);
    data.set("points", KeypointSet(KeypointSet::Table(2, {{Eigen::Vector3d(0.5, 0, 0)}})));
    op.process(data);
    EXPECT_EQ(firstPoint(data), Eigen::Vector3d(0.5, 0, 0));
    ASSERT_EQ(images(data)->size(), 2);
    // The size adjustment (on by default) moves the grid with the content.
    EXPECT_EQ(pixel(*images(data), 0, 1), pixel(*set, 0, 1));
    // With d = (1, 0, 0) the new pixel 0 lies where input pixel -1 would be, and samples -1 + 1 =
    // 0. That is why the pixel values agree above.
    EXPECT_TRUE(images(data)->get(1)->pixelToWorld({0, 0, 0}).isApprox(set->get(1)->pixelToWorld({-1, 0, 0})));
    EXPECT_TRUE(set->get(0)->deformation()); // the input keeps its deformations
}

TEST(BakeDeformationOperation, SamplingGridAndDevice)
{
    // The operation takes ownership below; the raw pointer is kept just to read the device flag
    // and is valid as long as the operation holds the algorithm.
    auto* algorithm = new BakeDeformationAlgorithm();
    BakeDeformationOperation op(false);
    op.setBakeAlgorithm(std::unique_ptr<BakeDeformationAlgorithm>(algorithm));

    auto intensity = TestImages::set(1, 5, 2);
    shiftAll(*intensity, Eigen::Vector3d(0.5, 0, 0));
    auto linear = op.processImages(intensity);
    // Pixel 1 samples at 1 + 0.5, halfway between the values 1 and 2, and linear interpolation
    // gives 1.5.
    EXPECT_FLOAT_EQ(pixel(*linear, 1, 0), 1.5f);
    EXPECT_EQ(linear->get(0)->descriptor().dimensions(), Eigen::Vector3i(5, 2, 1));
    EXPECT_TRUE(linear->get(0)->matrixToWorld().isApprox(intensity->get(0)->matrixToWorld()));
    EXPECT_TRUE(algorithm->p_useCPU.value());

    auto labels = TestImages::set(1, 5, 2);
    labels->setModality(Data::LABEL);
    shiftAll(*labels, Eigen::Vector3d(0.5, 0, 0));
    const float label = pixel(*op.processImages(labels), 1, 0);
    // The sample lies exactly between two pixels, so either neighbour is a correct nearest value,
    // but a blend such as 1.5 is not.
    EXPECT_TRUE(label == 1.f || label == 2.f) << label;

    // With a GPU at hand the device flag goes back to the GPU; the size adjustment moves the grid.
    GpuContext gpu;
    op.p_adjustSize = true;
    // This replaces the earlier shift of 0.5 and does not add to it: the grid is expected to move
    // by 2, not by 2.5.
    shiftAll(*intensity, Eigen::Vector3d(2, 0, 0));
    auto adjusted = op.processImages(intensity);
    EXPECT_FALSE(algorithm->p_useCPU.value());
    EXPECT_TRUE(adjusted->get(0)->pixelToWorld({0, 0, 0}).isApprox(intensity->get(0)->pixelToWorld({-2, 0, 0})));
    EXPECT_EQ(pixel(*adjusted, 0, 1), pixel(*intensity, 0, 1));
}

} // namespace
