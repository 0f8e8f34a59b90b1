// Per-channel extremes of one image through the read-only leaf random intensity mapping measures with (its
// kernels).
#include <RavelithML/operations/random/RandomLinearIntensityMappingOperation.h>
#include <RavelithML/operations/random/RandomLinearIntensityMappingOperationTrees.h>

#include "ml/imagemath/ImageMathTestUtils.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

namespace {
using ConstImageLeaf = Ravelith::ML::RandomLinearIntensityMappingTrees::MeasuredLeaf;
}

TEST(ImageExtremes, ChannelsPixelTypesAndPositions)
{
    // Half floats are held as floats and reduced as such.
    auto half = makeImage<float>(
        3, 1, 1, 1, [](int x, int, int, int) { return 5131 + x * 0.5; }, PixelType(5131));
    ReductionPositions positions;
    const Eigen::VectorXd hi = ConstImageLeaf(*half).max(&positions);
    ASSERT_EQ(hi.size(), 1);
    EXPECT_EQ(hi[0], 5132.0);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0], Eigen::Vector4i(2, 0, 0, 0));

    // Six channels give six entries, and positions are appended after what the vector held.
    auto six = makeImage<float>(2, 2, 2, 6, [](int x, int y, int z, int c) { return c * 10 - (x + 2 * y + 4 * z); });
    const Eigen::VectorXd lo = ConstImageLeaf(*six).min(&positions);
    ASSERT_EQ(lo.size(), 6);
    ASSERT_EQ(positions.size(), 7u);
    for (int c = 0; c < 6; ++c)
    {
        EXPECT_EQ(lo[c], c * 10 - 7.0);
        EXPECT_EQ(positions[std::size_t(c) + 1], Eigen::Vector4i(1, 1, 1, 0));
    }

    // A pixel type without evaluation: nothing, and the positions stay as they were.
    SharedImage unknown(std::make_shared<UnknownTypeImage>(ImageDescriptor(PixelType(5127), 2, 2, 1, 1), 1));
    EXPECT_EQ(ConstImageLeaf(unknown).min(&positions).size(), 0);
    EXPECT_EQ(ConstImageLeaf(unknown).max(&positions).size(), 0);
    EXPECT_EQ(positions.size(), 7u);

    // Real values undo shift and scale; raw leaves read what is stored.
    auto mapped = makeImage<unsigned char>(2, 1, 1, 1, [](int x, int, int, int) { return 4 + 10 * x; });
    mapped->setShiftScale(10, 2);
    EXPECT_EQ(ConstImageLeaf(*mapped).min()[0], -8.0);
    EXPECT_EQ(ConstImageLeaf(*mapped, true).min()[0], 4.0);
    EXPECT_EQ(ConstImageLeaf(*mapped).max()[0], -3.0);
}
