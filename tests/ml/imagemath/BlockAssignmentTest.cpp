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
