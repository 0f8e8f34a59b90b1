/*
 * Checks the point mappings of the deformation classes on small synthetic images. Free-form
 * deformations are driven by displacements at control points, dense ones by a displacement per
 * voxel, and the base class serves as the identity. Expected positions come from the
 * pixel-to-world mapping of the image or grid, so the tests do not depend on where the image lies
 * in the world.
 */
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Ravelith;

namespace {

// Builds an image filled with zeros in all channels. Most tests here use it just for its geometry,
// as the grid of a free-form deformation is laid over it.
std::shared_ptr<SharedImage> floatImage(int w, int h, int s, int channels = 1,
                                        const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones())
{
    auto mem = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, w, h, s, channels));
    for (size_t i = 0; i < mem->numElements(); ++i)
        mem->setValue(i, 0.0f);
    mem->setSpacing(spacing);
    return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));
}

TEST(FreeFormDeformation, GridSpansTheImageAndInterpolatesLinearly)
{
    auto image = floatImage(5, 7, 3, 1, Eigen::Vector3d(1.0, 2.0, 0.5));
    image->setMatrixToWorld(Eigen::Matrix4d::Identity());
    FreeFormDeformation ffd(image.get());
    // Subdivisions count cells, so an axis has one more control point than subdivisions: (2, 3, 1)
    // gives 3 × 4 × 2 points. Along x the voxel centres span 4 units, which puts the control
    // points 2 units apart.
    ffd.setSubdivisions(Eigen::Vector3i(2, 3, 1), true);
    EXPECT_EQ(ffd.gridSize(), Eigen::Vector3i(3, 4, 2));
    EXPECT_TRUE(ffd.isIdentity());

    // The corner control points sit on the corner voxel centres.
    EXPECT_TRUE(ffd.controlPointPosition({0, 0, 0}).isApprox(image->pixelToWorld({0, 0, 0})));
    EXPECT_TRUE(ffd.controlPointPosition({2, 3, 1}).isApprox(image->pixelToWorld({4, 6, 2})));

    ffd.setDisplacement({1, 0, 0}, Eigen::Vector3f(2.0f, -1.0f, 0.5f));
    EXPECT_FALSE(ffd.isIdentity());
    EXPECT_TRUE(ffd.displacement(ffd.controlPointPosition({1, 0, 0})).isApprox(Eigen::Vector3d(2.0, -1.0, 0.5)));
    EXPECT_TRUE(ffd.displacement(ffd.controlPointPosition({0, 0, 0})).isZero());
    // Halfway between (0,0,0) and (1,0,0) on the first row: half the displacement.
    const Eigen::Vector3d half = 0.5 * (ffd.controlPointPosition({0, 0, 0}) + ffd.controlPointPosition({1, 0, 0}));
    EXPECT_TRUE(ffd.displacement(half).isApprox(Eigen::Vector3d(1.0, -0.5, 0.25)));
    // Outside the grid the nearest grid position counts.
    EXPECT_TRUE(ffd.displacement(ffd.controlPointPosition({1, 0, 0}) - Eigen::Vector3d(0, 50, 0))
                    .isApprox(Eigen::Vector3d(2.0, -1.0, 0.5)));

    // Indices outside the grid are ignored; shrinking without reset keeps what still fits.
    ffd.setDisplacement({3, 0, 0}, Eigen::Vector3f::Ones());
    // Valid x indices are 0 to 2 here. Reading index 3 gives zero, so neither the write nor the
    // read reaches a neighbouring control point.
    EXPECT_TRUE(ffd.controlDisplacement({3, 0, 0}).isZero());
    // The grid is now 2 × 2 × 2. Displacements are kept by index and not by position: point (1, 0,
    // 0) was in the middle of the x axis and now sits at its far end, with the same value.
    ffd.setSubdivisions(Eigen::Vector3i(1, 1, 1), false);
    EXPECT_EQ(ffd.controlDisplacement({1, 0, 0}), Eigen::Vector3f(2.0f, -1.0f, 0.5f));
    ffd.setSubdivisions(Eigen::Vector3i(1, 1, 1), true);
    EXPECT_TRUE(ffd.isIdentity());
}

TEST(FreeFormDeformation, FlatImageWithoutZSubdivisionsUsesOnePlane)
{
    auto image = floatImage(4, 4, 1);
    FreeFormDeformation ffd(image.get());
    ffd.setSubdivisions(Eigen::Vector3i(1, 1, 0), true);
    EXPECT_EQ(ffd.gridSize(), Eigen::Vector3i(2, 2, 1));
    ffd.setDisplacement({1, 1, 0}, Eigen::Vector3f(1.0f, 1.0f, 0.0f));
    // With a single plane the z coordinate has no influence, so a point 9 units off the slice
    // still takes the full displacement of the corner (1, 1, 0).
    EXPECT_TRUE(ffd.displacement(image->pixelToWorld({3, 3, 0}) + Eigen::Vector3d(0, 0, 9))
                    .isApprox(Eigen::Vector3d(1.0, 1.0, 0.0)));
}

TEST(FreeFormDeformation, CubicBSplineReproducesConstantsAndIsSmooth)
{
    auto image = floatImage(9, 9, 9);
    FreeFormDeformation ffd(image.get());
    ffd.setSubdivisions(Eigen::Vector3i(2, 2, 2), true);
    ffd.setInterpolation(FreeFormDeformation::CubicBSpline);
    // Runs through all 3 · 3 · 3 control points with x fastest; i = 14 gives (2, 1, 1).
    for (int i = 0; i < 27; ++i)
        ffd.setDisplacement({i % 3, (i / 3) % 3, i / 9}, Eigen::Vector3f(1.0f, 2.0f, 3.0f));
    // B-spline weights sum to 1, so equal control displacements must come back unchanged, also
    // near the border, where the support reaches past the grid.
    EXPECT_TRUE(ffd.displacement(image->pixelToWorld({2.3, 5.1, 7.9})).isApprox(Eigen::Vector3d(1, 2, 3), 1e-6));
    // Raises x from 1 to 5 at the middle control point, which lies on voxel (4, 4, 4). A uniform
    // cubic B-spline weights it there by (2/3)³ = 8/27, so the expected x is about 1 + 4 · 8/27 ≈
    // 2.19.
    ffd.setDisplacement({1, 1, 1}, Eigen::Vector3f(5.0f, 2.0f, 3.0f));
    // Not interpolating: the centre moves by less than its control point's displacement, but more than 1.
    const double centre = ffd.displacement(image->pixelToWorld({4, 4, 4})).x();
    EXPECT_GT(centre, 1.0);
    EXPECT_LT(centre, 5.0);
}

TEST(FreeFormDeformation, APointThatIsNotANumberTakesTheDisplacementOfTheGridsStart)
{
    // A NaN coordinate makes every grid coordinate NaN, through the world-to-grid matrix: the point is displaced as
    // the first control point is, as a dense deformation samples its first voxel, and its other coordinates stay
    // numbers.
    auto image = floatImage(5, 5, 5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto interpolation : {FreeFormDeformation::Linear, FreeFormDeformation::CubicBSpline})
    {
        SCOPED_TRACE(interpolation);
        FreeFormDeformation ffd(image.get());
        ffd.setSubdivisions(Eigen::Vector3i(2, 2, 2), true);
        ffd.setInterpolation(interpolation);
        ffd.setDisplacement({0, 0, 0}, Eigen::Vector3f(1.0f, -0.5f, 0.25f));
        ffd.setDisplacement({2, 1, 1}, Eigen::Vector3f(3.0f, 2.0f, 1.0f));
        // The expected value is sampled and not written out, because the B-spline blends
        // neighbouring control points and does not return the first displacement itself.
        const Eigen::Vector3d start = ffd.displacement(image->pixelToWorld({0.0, 0.0, 0.0}));
        // Without this check, a deformation that answers NaN with zero could pass the comparison
        // below.
        ASSERT_FALSE(start.isZero());
        const Eigen::Vector3d point(nan, 1.5, 2.5);
        EXPECT_EQ(ffd.displacement(point), start);
        const Eigen::Vector3d mapped = ffd.mapPoint(point);
        EXPECT_TRUE(std::isnan(mapped.x()));
        EXPECT_TRUE(std::isfinite(mapped.y()) && std::isfinite(mapped.z())) << mapped.transpose();
    }
}

TEST(Deformation, MapPointInvertsDeform)
{
    auto image = floatImage(11, 11, 11);
    FreeFormDeformation ffd(image.get());
    ffd.setSubdivisions(Eigen::Vector3i(2, 2, 2), true);
    // The control points are 10 / 2 = 5 units apart. Displacements this small against that
    // distance do not fold space, so each point has one inverse to find.
    ffd.setDisplacement({1, 1, 1}, Eigen::Vector3f(1.5f, -1.0f, 0.5f));
    ffd.setDisplacement({2, 1, 0}, Eigen::Vector3f(-0.5f, 0.75f, 1.0f));
    for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1.2, -2.5, 3.0),
                                    Eigen::Vector3d(4, 4, -4), Eigen::Vector3d(-3.3, 2.1, 0.7)})
    {
        const Eigen::Vector3d q = ffd.mapPoint(p);
        // The tolerance leaves room for a numerical inverse; the identity below has to be exact.
        EXPECT_LT((ffd.deform(q) - p).norm(), 1e-7) << p.transpose();
    }
    Deformation identity;
    EXPECT_EQ(identity.mapPoint(Eigen::Vector3d(1, 2, 3)), Eigen::Vector3d(1, 2, 3));
}

TEST(GlDenseDeformation, ReadsRealValuesInterpolatesAndOwnsItsCopy)
{
    auto mem = TypedImage<int16_t>::create(ImageDescriptor(PixelTypes::SHORT, 3, 1, 1, 2));
    // stored = (real + shift) * scale with shift 1, scale 2: stored 2 * (v + 1).
    const double real[3][2] = {{0.0, 1.0}, {2.0, -1.0}, {4.0, 0.0}};
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 2; ++c)
            mem->setValue(static_cast<size_t>(x * 2 + c), static_cast<int16_t>(2 * (real[x][c] + 1)));
    // Reading back gives real = stored / 2 - 1. The middle voxel stores (6, 0), which stands for
    // (2, -1).
    mem->setShiftScale(1.0, 2.0);
    auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));

    // The constructor takes just the grid from the image; the deformation stays the identity until
    // displacements are set.
    GlDenseDeformation dense(image.get());
    EXPECT_TRUE(dense.isIdentity());
    EXPECT_TRUE(dense.displacement(Eigen::Vector3d(1, 2, 3)).isZero());
    dense.setDisplacement(image.get());
    // Drops the test's reference to the image, so the values read from here on must come from the
    // deformation's own copy. The grid is fetched from it for the same reason.
    image.reset();
    ASSERT_FALSE(dense.isIdentity());
    const ImageDescriptorWorld grid = dense.grid();
    // The image has two channels, so the z component of the displacement is zero.
    EXPECT_TRUE(dense.displacement(grid.pixelToWorld({1, 0, 0})).isApprox(Eigen::Vector3d(2, -1, 0)));
    EXPECT_TRUE(dense.displacement(grid.pixelToWorld({1.5, 0, 0})).isApprox(Eigen::Vector3d(3, -0.5, 0)));
    // Positions past the last voxel are clamped to it, here from x = 7 to x = 2.
    EXPECT_TRUE(dense.displacement(grid.pixelToWorld({7, 0, 0})).isApprox(Eigen::Vector3d(4, 0, 0)));
    std::unique_ptr<Deformation> copy = dense.clone();
    EXPECT_TRUE(copy->displacement(grid.pixelToWorld({2, 0, 0})).isApprox(Eigen::Vector3d(4, 0, 0)));

    // The number of vectors must match the 3 voxels of the grid; any other count tried here is
    // refused through the return value. The accepted vectors may carry a z component, although the
    // image had two channels.
    EXPECT_FALSE(dense.setDisplacementValues(std::vector<Eigen::Vector3d>(2)));
    EXPECT_TRUE(dense.setDisplacementValues(std::vector<Eigen::Vector3d>(3, Eigen::Vector3d(1, 1, 1))));
    EXPECT_TRUE(dense.displacement(Eigen::Vector3d(100, 0, 0)).isApprox(Eigen::Vector3d(1, 1, 1)));
}

} // namespace
