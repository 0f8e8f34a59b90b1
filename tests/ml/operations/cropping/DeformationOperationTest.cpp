/*
 * Runs DeformationOperation, the warp given by a grid of control point displacements, on small
 * synthetic images and checks voxels, keypoints, boxes, errors and warnings. A displacement says
 * where an output position reads its input, so image content and the points on it move the
 * opposite way. The grid is checked by configure or, for an operation that was only constructed,
 * at its first image. Images are warped into new sets, and points and boxes then need as many
 * frames as the images had. The helpers build volumes whose elements hold their own index, so an
 * expected voxel can be computed by hand.
 */
#include "ml/model/ModelTestUtils.h"
#include "ml/operations/orientation/OrientationTesting.h"

#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/cropping/DeformationOperation.h>

#include <Ravelith/Image/Deformation.h>

using namespace OrientationTesting;

namespace {

/// A float image set of the frames, each w x h x s with the channels, spacing 1, element i holding i.
std::shared_ptr<SharedImageSet> volume(int w, int h, int s, int frames = 1, int channels = 1)
{
    return TestImages::set(frames, w, h, s, channels);
}

/// An item with "image", and a keypoint and a box set of the frames holding the given point and box.
DataItem item(std::shared_ptr<SharedImageSet> image, const Eigen::Vector3d& point, const Box& box, int frames = 1)
{
    DataItem result;
    result.set("image", std::move(image));
    // Each frame holds the same single point, so the table has `frames` rows, which process
    // compares with the number of image frames.
    result.set("points", KeypointSet(KeypointSet::Table(static_cast<size_t>(frames), {{point}})));
    result.set("boxes", BoundingBoxSet(BoundingBoxSet::Table(static_cast<size_t>(frames), {{box}})));
    return result;
}

// The tests compare whole exception texts, so the operation's bracketed prefix has to be part of
// what they expect.
std::string message(const std::string& text)
{
    return "[ML.DeformationOperation] " + text;
}

TEST(DeformationOperation, UnconfiguredKeepsGridKeypointsAndBoxes)
{
    auto op = makeUniqueOperation<DeformationOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_numSubdivisions.value(), Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(op->p_displacements.value(), std::vector<Eigen::Vector3f>(8, Eigen::Vector3f::Zero()));
    EXPECT_EQ(op->p_paddingMode.value(), PaddingMode::Zero);
    EXPECT_FALSE(op->p_adjustSize.value());

    auto input = volume(5, 4, 3);
    // A copy taken before the warp is the reference, so a change made to the input itself could
    // not hide.
    auto original = std::shared_ptr<SharedImageSet>(input->clone());
    const Box box{Eigen::Vector3d(0.5, -0.5, 0.25), Eigen::Vector3d(2, 1, 1)};
    DataItem data = item(input, Eigen::Vector3d(1, -1, 0.5), box);
    op->process(data);
    auto warped = images(data);
    // Even an identity warp yields a new image set and does not hand the input back.
    EXPECT_NE(warped, input);
    EXPECT_TRUE(sameVoxels(*warped, *original));
    EXPECT_TRUE(warped->get(0)->matrixToWorld().isApprox(original->get(0)->matrixToWorld()));
    EXPECT_TRUE(firstPoint(data).isApprox(Eigen::Vector3d(1, -1, 0.5)));
    EXPECT_TRUE(firstBox(data).center.isApprox(box.center));
    EXPECT_TRUE(firstBox(data).extent.isApprox(box.extent));
}

TEST(DeformationOperation, DisplacementsFillTheGridXFastest)
{
    std::vector<Eigen::Vector3f> displacements;
    // Each entry is different, so a lookup identifies its list position. The grid has (2 + 1) * (3
    // + 1) * (1 + 1) = 24 points and the index is x + 3 * (y + 4 * z): (0, 1, 0) is 3, (0, 0, 1)
    // is 12 and (2, 3, 1) is 2 + 3 * (3 + 4) = 23.
    for (int i = 0; i < 24; ++i)
        displacements.emplace_back(float(i), float(-i), 0.5f * float(i));
    DeformationOperation op(Eigen::Vector3i(2, 3, 1), displacements);
    EXPECT_EQ(op.numControlPoints(), 24);
    EXPECT_NO_THROW(op.checkConfiguration());
    auto set = volume(6, 6, 6);
    auto ffd = op.generateDeformation(*set->get(0));
    EXPECT_EQ(ffd->gridSize(), Eigen::Vector3i(3, 4, 2));
    EXPECT_EQ(ffd->controlDisplacement({1, 0, 0}), displacements[1]);
    EXPECT_EQ(ffd->controlDisplacement({0, 1, 0}), displacements[3]);
    EXPECT_EQ(ffd->controlDisplacement({0, 0, 1}), displacements[12]);
    EXPECT_EQ(ffd->controlDisplacement({2, 3, 1}), displacements[23]);
}

TEST(DeformationOperation, ConfigurationAndDimensionErrors)
{
    const std::vector<Eigen::Vector3f> eight(8, Eigen::Vector3f::Zero());
    struct Case
    {
        Eigen::Vector3i subdivisions;
        size_t displacements;
        const char* text;
    };
    // Apart from the first case, with 7 entries for 8 points, the small grids get a list of the
    // matching length, so only the subdivisions can be at fault: {0, 1, 1} has 1 * 2 * 2 = 4
    // points and {1, 1, -1} has 2 * 2 * 0 = 0. In the large ones 2147483647 + 1 is one past the
    // int range, and 70001 * 70001 * 2 = 9800280002 only leaves it as a product.
    for (const Case& c : {Case{{1, 1, 1}, 7, "Number of control points and displacements does not match"},
                          Case{{0, 1, 1}, 4, "The number of subdivisions of any of x and y cannot be 0."},
                          Case{{1, 0, 1}, 4, "The number of subdivisions of any of x and y cannot be 0."},
                          Case{{1, 1, -1}, 0, "Number of subdivisions must be positive or zero."},
                          // More control points than an int counts, by a factor alone or by their product.
                          Case{{2147483647, 1, 0},
                               0,
                               "Parameter 'num_subdivisions' asks for a grid of 2147483648×2×1 control points, more "
                               "than a deformation can hold"},
                          Case{{70000, 70000, 1},
                               0,
                               "Parameter 'num_subdivisions' asks for a grid of 70001×70001×2 control points, more "
                               "than a deformation can hold"}})
    {
        SCOPED_TRACE(c.text);
        Properties p;
        p.setParam("num_subdivisions", c.subdivisions);
        p.setParam("displacements", std::vector<Eigen::Vector3f>(c.displacements, Eigen::Vector3f::Zero()));
        DeformationOperation op;
        try
        {
            // Errors in the grid throw out of configure, while a refused padding word makes it
            // return false.
            op.configure(p);
            FAIL() << "no error";
        }
        catch (const OperationException& e)
        {
            EXPECT_EQ(std::string(e.what()), message(c.text));
        }
        // The unconfigured warp checks at its first image.
        DeformationOperation unchecked(c.subdivisions,
                                       std::vector<Eigen::Vector3f>(c.displacements, Eigen::Vector3f::Zero()));
        EXPECT_THROW(unchecked.processImages(volume(3, 3, 3)), OperationException);
    }
    // A list the random wrapper sizes itself is not checked against the grid.
    DeformationOperation wrapped(Eigen::Vector3i::Ones(), std::vector<Eigen::Vector3f>(3, Eigen::Vector3f::Zero()));
    // Dropping the requirement is what turns the count check off: 3 displacements pass although
    // the grid has 8 control points.
    wrapped.p_displacements.setRequired(ParamRequired::No);
    EXPECT_NO_THROW(wrapped.checkConfiguration());

    // The list matches the 2 * 2 * 1 = 4 control points and z may be 0 for flat images, so this
    // grid becomes an error only when an image with several slices arrives.
    DeformationOperation flatZ(Eigen::Vector3i(1, 1, 0), std::vector<Eigen::Vector3f>(4, Eigen::Vector3f::Zero()));
    try
    {
        flatZ.processImages(volume(3, 3, 3));
        FAIL() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  message("Deformation for 3D inputs is not implemented for the z number of subdivisions being "
                          "equal to 0."));
    }
    // Only x has more than one voxel here, which makes the input neither 2D nor 3D.
    DeformationOperation line;
    try
    {
        line.processImages(volume(5, 1, 1));
        FAIL() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), message("Deformation is only implemented for 2D or 3D inputs."));
    }
}

TEST(DeformationOperation, FlatImagesDropTheZEntriesWithAWarning)
{
    test::LogCapture log;
    std::vector<Eigen::Vector3f> displacements(8, Eigen::Vector3f::Zero());
    displacements[1] = Eigen::Vector3f(1, 2, 3); // control point (1, 0)
    displacements[4] = Eigen::Vector3f(9, 9, 9); // would be (0, 0, 1): ignored
    DeformationOperation op(Eigen::Vector3i(1, 1, 1), displacements);
    auto flat = volume(4, 4, 1);
    auto ffd = op.generateDeformation(*flat->get(0));
    // The z size shrinks to 1, so only the first 2 * 2 = 4 entries of the list are used.
    EXPECT_EQ(ffd->gridSize(), Eigen::Vector3i(2, 2, 1));
    // The z part of a used entry is dropped too, which keeps the flat image in its plane: (1, 2,
    // 3) becomes (1, 2, 0).
    EXPECT_EQ(ffd->controlDisplacement({1, 0, 0}), Eigen::Vector3f(1, 2, 0));
    // This index lies outside the 2 x 2 x 1 grid, and the lookup answers zero instead of entry 4.
    EXPECT_TRUE(ffd->controlDisplacement({0, 0, 1}).isZero());
    EXPECT_EQ(log.count("Received 2D image but control points have been specified for z dimension - will ignore "
                        "last entries."),
              1u);
    // A second image through the same operation adds no further warning, so the count stays at 1.
    op.generateDeformation(*flat->get(0));
    EXPECT_EQ(log.count("Received 2D image but control points have been specified for z dimension"), 1u);

    // With no subdivisions in x and y, nothing can vary in the plane once z is ignored. The
    // operation logs this and does not throw.
    DeformationOperation onlyZ(Eigen::Vector3i(0, 0, 1), displacements);
    onlyZ.generateDeformation(*flat->get(0));
    EXPECT_TRUE(log.has("Deformation for 2D input but only the z dimension number of subdivisions is positive - this "
                        "operation will have no actual effect."));
}

TEST(DeformationOperation, ContentKeypointsAndBoxesMoveTogether)
{
    // 5 x 5 image centred at the origin, control points at -2, 0 and 2 along x and y.
    auto image = std::make_shared<SharedImageSet>();
    auto mem = MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, 5, 5, 1, 1));
    static_cast<float*>(mem->data())[1 * 5 + 2] = 100.f; // pixel (2, 1): world (0, -1)
    image->add(std::shared_ptr<MemImage>(std::move(mem)));
    std::vector<Eigen::Vector3f> displacements(9, Eigen::Vector3f::Zero());
    // Output position p reads the input at p + d(p), so the centre reads (0, -1). Points need the
    // inverse mapping, the p for which p + d(p) is the old position: for (0, -1) that is (0, 0).
    displacements[4] = Eigen::Vector3f(0, -1, 0); // the centre control point
    DeformationOperation op(Eigen::Vector3i(2, 2, 0), displacements);
    const Box box{Eigen::Vector3d::Zero(), Eigen::Vector3d(4, 4, 0)};
    DataItem data = item(image, Eigen::Vector3d(0, -1, 0), box);
    // The input starts with a deformation of its own, so the null check after process shows that
    // none is left on it.
    image->get(0)->setDeformation(std::make_shared<Deformation>());
    op.process(data);
    // The content at (0, -1) is read at (0, 0) = pixel (2, 2), and the keypoint on it goes there too.
    EXPECT_LT(firstPoint(data).norm(), 1e-6);
    EXPECT_FLOAT_EQ(pixel(*images(data), 2, 2), 100.f);
    EXPECT_TRUE(image->get(0)->deformation() == nullptr);

    // Control point (1, 0) at (0, -2) moved by (0, 1): the box's corners stay, but its lower edge midpoint
    // moves out to (0, -3), so the hull of the 27 points grows.
    displacements[4].setZero();
    displacements[1] = Eigen::Vector3f(0, 1, 0);
    // Assigning the parameter is enough to change the warp, because the next process builds its
    // deformation from the current values.
    op.p_displacements = displacements;
    data = item(image, Eigen::Vector3d(0, -2, 0), box);
    op.process(data);
    // The result lies below the grid, which ends at y = -2, and still gets the border
    // displacement: -3 + 1 = -2, the old position.
    EXPECT_TRUE(firstPoint(data).isApprox(Eigen::Vector3d(0, -3, 0)));
    // The hull now spans y from -3 to 2: the centre is (-3 + 2) / 2 = -0.5 and the extent, a full
    // side length, is 5. In x nothing moves, so 4 remains.
    EXPECT_NEAR(firstBox(data).center.y(), -0.5, 1e-9);
    EXPECT_NEAR(firstBox(data).extent.y(), 5.0, 1e-9);
    EXPECT_NEAR(firstBox(data).extent.x(), 4.0, 1e-9);
}

TEST(DeformationOperation, FrameCountsOfKeypointsAndBoxesMustMatch)
{
    DeformationOperation op;
    DataItem data;
    data.set("image", volume(3, 3, 3, 2));
    data.set("points", KeypointSet(KeypointSet::Table(1, {{Eigen::Vector3d::Zero()}})));
    try
    {
        // Two image frames meet one frame of points. The text speaks of a missing image, but the
        // differing count is what triggers it here.
        op.process(data);
        FAIL() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), message("Cannot apply deformation on points without image"));
    }
    // A direct call with one frame of boxes is refused as well, whereas a null point set comes
    // back as null.
    EXPECT_THROW(op.processBoxes(std::make_shared<BoundingBoxSet>(BoundingBoxSet::Table(1))), OperationException);
    EXPECT_EQ(op.processPoints(nullptr), nullptr);

    // Without an image element nothing changes.
    DataItem pointsOnly;
    pointsOnly.set("points", KeypointSet(KeypointSet::Table(2, {{Eigen::Vector3d(1, 2, 3)}})));
    op.process(pointsOnly);
    EXPECT_EQ(firstPoint(pointsOnly), Eigen::Vector3d(1, 2, 3));
}

TEST(DeformationOperation, SamplingAndPadding)
{
    // Every control point moves by 3 voxels in x: output x reads input x + 3.
    const std::vector<Eigen::Vector3f> shift(4, Eigen::Vector3f(3, 0, 0));
    auto rgba = volume(5, 2, 1, 1, 4);
    DeformationOperation zero(Eigen::Vector3i(1, 1, 0), shift, PaddingMode::Zero);
    auto out = zero.processImages(rgba);
    const float* v = static_cast<const float*>(out->mem(0)->data());
    EXPECT_EQ(v[0], 12.f); // element (3, 0) channel 0
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(v[4 * 4 + c], c == 3 ? 1.f : 0.f) << c; // pixel (4, 0) is outside: (0, 0, 0, 1)
    DeformationOperation clamp(Eigen::Vector3i(1, 1, 0), shift, PaddingMode::Clamp);
    out = clamp.processImages(rgba);
    // Clamping brings the read position 4 + 3 = 7 back to x = 4, where channel 1 holds 4 * 4 + 1 =
    // 17.
    EXPECT_EQ(static_cast<const float*>(out->mem(0)->data())[4 * 4 + 1], 17.f); // the edge pixel (4, 0)

    // Half a voxel: intensities interpolate, label maps read the nearest voxel.
    const std::vector<Eigen::Vector3f> half(4, Eigen::Vector3f(0.5f, 0, 0));
    DeformationOperation op(Eigen::Vector3i(1, 1, 0), half, PaddingMode::Clamp);
    auto intensity = volume(4, 2, 1);
    // Output pixel 1 is read at 1.5, halfway between the values 1 and 2.
    EXPECT_FLOAT_EQ(pixel(*op.processImages(intensity), 1, 0), 1.5f);
    auto labels = volume(4, 2, 1);
    // The modality selects the interpolation; the voxel data is the same as in the intensity
    // image.
    labels->setModality(Data::LABEL);
    const float label = pixel(*op.processImages(labels), 1, 0);
    // Position 1.5 is equally far from both neighbours, so either is accepted. A blend of 1.5
    // would be a label the map does not contain.
    EXPECT_TRUE(label == 1.f || label == 2.f) << label;
}

TEST(DeformationOperation, RefusedPaddingWordAppliesNothing)
{
    test::LogCapture log;
    DeformationOperation op;
    Properties p;
    p.setParam("padding_mode", std::string("sideways"));
    // This value is valid and differs from the default false, so finding false afterwards proves
    // that configure applies all properties or none.
    p.setParam("adjust_size", true);
    p.setParam("num_subdivisions", Eigen::Vector3i(1, 1, 1));
    p.setParam("displacements", std::vector<Eigen::Vector3f>(8, Eigen::Vector3f::Zero()));
    EXPECT_FALSE(op.configure(p));
    EXPECT_FALSE(op.p_adjustSize.value());
    EXPECT_EQ(op.p_paddingMode.value(), PaddingMode::Zero);
    EXPECT_TRUE(log.has("configure: ", Log::Error, "ML.DeformationOperation"));

    // Only the word changes, which shows that it alone caused the refusal and that the operation
    // can still be configured afterwards.
    p.setParam("padding_mode", std::string("clamp"));
    EXPECT_TRUE(op.configure(p));
    EXPECT_EQ(op.p_paddingMode.value(), PaddingMode::Clamp);
    EXPECT_TRUE(op.p_adjustSize.value());
}

} // namespace
