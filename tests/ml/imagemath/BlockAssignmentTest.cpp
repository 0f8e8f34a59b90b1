// Assignment to block views: the tree's values go into the view's box of the image.
#include "ImageMathTestUtils.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

TEST(Evaluation, BlockViewsAreWrittenInPlaceOfTheirBox)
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

    // Boxes outside the image or of another extent than the tree are refused, nothing written.
    EXPECT_THROW(fill({4, 0, 0}, {3, 1, 1}, 7.f), ExprError);
    EXPECT_THROW(fill({-1, 0, 0}, {2, 1, 1}, 7.f), ExprError);
    EXPECT_THROW(Array<SharedImage>(*flat).block({0, 0, 0}, {2, 2, 1}) = Array<SharedImage>(*source) + 1, ExprError);
    EXPECT_EQ(at<int16_t>(*img, 5, 0, 0, 0), expectedStore<int16_t>(6));
}
