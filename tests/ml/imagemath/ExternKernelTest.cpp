/*
 * Runs one expression through the template instances of ScaledKernel.cpp, first as an assignment
 * to an image set and then as a maximum with its position.
 */
#include "ImageMathTestUtils.h"
#include "ScaledKernel.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

TEST(Evaluation, ExplicitlyInstantiatedAssignment)
{
    auto in = makeSet({makeImage<uint16_t>(3, 3, 1, 1, [](int x, int y, int, int) { return x + y; })});
    auto out = makeSet({makeImage<float>(3, 3, 1, 1, [](int, int, int, int) { return 0; })});
    SetLeaf li(*in), lo(*out);
    lo = li * 2.0 + 1; // links against the instance of ScaledKernel.cpp
    // The input holds x + y, so pixel (2, 2) is 4 and gives 4 * 2 + 1 = 9.
    EXPECT_EQ(at<float>(*out->get(0), 2, 2), 9.f);
    ReductionPositions where;
    EXPECT_EQ((li * 2.0 + 1).max(&where)[0], 9.0); // the reduction instance of ScaledKernel.cpp
    EXPECT_EQ(where[0], Eigen::Vector4i(2, 2, 0, 0));
}
