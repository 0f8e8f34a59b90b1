#include "ImageMathTestUtils.h"

#include <RavelithML/imagemath/BlockAssignments.h>

#include <Ravelith/Image/GlImage.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

namespace {

template <typename T>
class TypedBlockAssignment : public ::testing::Test
{
};
using ElementTypes = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(TypedBlockAssignment, ElementTypes);

} // namespace

TYPED_TEST(TypedBlockAssignment, BlockIntoBlockCopiesStoredValuesAndWritesOnlyInsideTheImage)
{
    using T = TypeParam;
    auto src = makeImage<T>(4, 3, 2, 2, [](int x, int y, int z, int c) { return 1 + x + 4 * y + 12 * z + 30 * c; });
    auto dst = makeImage<T>(3, 3, 2, 2, [](int, int, int, int) { return 99; });
    // Block of 3 x 2 x 2 at (-1, 2, 0): only x 0..1 of row y 2 lie inside the destination.
    SharedBlockLeaf target = SharedImageLeaf(*dst).block({-1, 2, 0}, {3, 2, 2});
    target = SharedImageLeaf(*src).block({1, 0, 0}, {3, 2, 2});
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 2; ++c)
                {
                    const double expected = y == 2 && x < 2 ? 1 + (x + 2) + 12 * z + 30 * c : 99;
                    EXPECT_EQ(at<T>(*dst, x, y, z, c), static_cast<T>(expected)) << x << " " << y << " " << z;
                }
}

TEST(BlockAssignment, FillOfABlockPartlyOutsideItsImage)
{
    auto img = makeImage<int16_t>(5, 4, 1, 1, [](int, int, int, int) { return 7; });
    SharedBlockLeaf corner = SharedImageLeaf(*img).block({3, -2, 0}, {4, 4, 1});
    corner = Scalar<double>(-2.5);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(at<int16_t>(*img, x, y), x >= 3 && y < 2 ? -3 : 7) << x << " " << y;
}

TEST(BlockAssignment, ImageIntoASlabWhoseUnitAxisIsNotLast)
{
    // A 1 x 3 x 4 image into the slab x = 2 of a 4 x 3 x 4 volume: the block's axes are reordered (y, z, x).
    auto src = makeImage<float>(1, 3, 4, 1, [](int, int y, int z, int) { return y + 10 * z; });
    auto vol = makeImage<float>(4, 3, 4, 1, [](int, int, int, int) { return -1; });
    SharedBlockLeaf slab = SharedImageLeaf(*vol).block({2, 0, 0}, {1, 3, 4});
    slab = SharedImageLeaf(*src);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(at<float>(*vol, x, y, z), x == 2 ? y + 10 * z : -1);
}

TEST(BlockAssignment, OverlappingBlocksOfOneImageReadBeforeWriting)
{
    // Twelve slices, so that the slices are shared among threads: the shift by one slice must read the
    // values from before the assignment.
    auto img = makeImage<int32_t>(2, 2, 12, 1, [](int x, int y, int z, int) { return x + 2 * y + 100 * z; });
    SharedImageLeaf leaf(*img);
    SharedBlockLeaf upper = leaf.block({0, 0, 1}, {2, 2, 11});
    upper = leaf.block({0, 0, 0}, {2, 2, 11});
    for (int z = 0; z < 12; ++z)
        EXPECT_EQ(at<int32_t>(*img, 1, 1, z), 3 + 100 * std::max(0, z - 1)) << z;
}

TEST(BlockAssignment, ADestinationWithoutMemoryCopyIsLeftAlone)
{
    auto gl = std::make_shared<SharedImage>(std::make_shared<GlImage>(ImageDescriptor(PixelTypes::FLOAT, 3, 3, 1, 1)));
    SharedBlockLeaf block = SharedImageLeaf(*gl).block({0, 0, 0}, {2, 2, 1});
    block = Scalar<double>(5.0);
    EXPECT_FALSE(gl->hasMem());
}

TEST(BlockAssignment, BlockViewsAreWrittenInPlaceOfTheirBox)
{
    // 6 x 4 x 10 volume of 2 channels under shift 1, scale 2, stored 0 everywhere; 10 slices use the parallel
    // split.
    auto img = makeImage<int16_t>(6, 4, 10, 2, [](int, int, int, int) { return 0; });
    img->setShiftScale(1, 2);
    Array<SharedImage> leaf(*img);
    auto fill = [&](Eigen::Vector3i offset, Eigen::Vector3i size, float value) {
        leaf.block(offset, size) = Scalar<float>(value);
    };
    fill({1, 1, 2}, {3, 2, 7}, 4.f);  // rows along x
    fill({5, 0, 0}, {1, 4, 10}, 2.f); // a slab in y and z: rows of the box run along image y
    fill({0, 3, 9}, {1, 1, 1}, 1.5f);
    for (int z = 0; z < 10; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                for (int c = 0; c < 2; ++c)
                {
                    double real = -1; // stored 0
                    if (x >= 1 && x < 4 && y >= 1 && y < 3 && z >= 2 && z < 9)
                        real = 4;
                    if (x == 5)
                        real = 2;
                    if (x == 0 && y == 3 && z == 9)
                        real = 1.5;
                    ASSERT_EQ(at<int16_t>(*img, x, y, z, c), expectedStore<int16_t>((real + 1) * 2))
                        << x << " " << y << " " << z << " " << c;
                }

    // A tree over another image of the box's extent.
    auto source = makeImage<float>(2, 3, 1, 2, [](int x, int y, int, int c) { return 10 * x + y + 100 * c; });
    auto flat = makeImage<float>(4, 4, 1, 2, [](int, int, int, int) { return -1; });
    Array<SharedImage>(*flat).block({1, 0, 0}, {2, 3, 1}) = Array<SharedImage>(*source) + 1;
    EXPECT_EQ(at<float>(*flat, 2, 2, 0, 1), 10 + 2 + 100 + 1);
    EXPECT_EQ(at<float>(*flat, 0, 2, 0, 1), -1);
    EXPECT_EQ(at<float>(*flat, 1, 3, 0, 0), -1);

    // Boxes reaching outside the image write only their voxels inside it; a tree of another extent than the box is
    // refused, nothing written.
    fill({4, 0, 0}, {3, 1, 1}, 7.f);
    fill({-1, 0, 0}, {2, 1, 1}, 7.f);
    EXPECT_EQ(at<int16_t>(*img, 5, 0, 0, 1), expectedStore<int16_t>(16));
    EXPECT_EQ(at<int16_t>(*img, 0, 0, 0, 0), expectedStore<int16_t>(16));
    EXPECT_EQ(at<int16_t>(*img, 3, 0, 0, 0), expectedStore<int16_t>(0));
    EXPECT_THROW(Array<SharedImage>(*flat).block({0, 0, 0}, {2, 2, 1}) = Array<SharedImage>(*source) + 1, ExprError);
    EXPECT_EQ(at<float>(*flat, 0, 0, 0, 0), -1);
}
