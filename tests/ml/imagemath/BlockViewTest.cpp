#include "ImageMathTestUtils.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

TEST(Evaluation, BlockViewsWithWrapModes)
{
    // 3 x 2 x 1 image of 3 channels, stored 20 + 10x + y + c under shift 10, scale 2.
    auto img = makeImage<uint8_t>(3, 2, 1, 3, [](int x, int y, int, int c) { return 20 + 10 * x + y + c; });
    img->setShiftScale(10, 2);
    auto real = [](int x, int y, int c) { return (20 + 10 * x + y + c) / 2.0 - 10; };
    auto out = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 5, 2, 1, 3));
    Array<SharedImage> lo(*out);

    Array<SharedImage> border(*img, false, MagFilter::Nearest, Wrap::ClampToBorder, {1, 2, 3, 4});
    lo = border.block({-1, 0, 0}, {5, 2, 1});
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(at<float>(*out, 0, 1, 0, c), c + 1.f); // outside: border colour, unmapped
        EXPECT_EQ(at<float>(*out, 4, 0, 0, c), c + 1.f);
        EXPECT_EQ(at<float>(*out, 1, 1, 0, c), real(0, 1, c));
        EXPECT_EQ(at<float>(*out, 3, 0, 0, c), real(2, 0, c));
    }
    Array<SharedImage> edge(*img, false, MagFilter::Nearest, Wrap::ClampToEdge, {1, 2, 3, 4});
    lo = edge.block({-1, 0, 0}, {5, 2, 1});
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(at<float>(*out, 0, 1, 0, c), real(0, 1, c)); // nearest edge pixel
        EXPECT_EQ(at<float>(*out, 4, 0, 0, c), real(2, 0, c));
    }

    // A slab in x and z: block x runs along image x, block y along image z.
    auto vol = makeImage<float>(20, 8, 30, 1, [](int x, int y, int z, int) { return x + 100 * y + 1000 * z; });
    auto slab = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 10, 20, 1, 1));
    Array<SharedImage> ls(*slab);
    ls = Array<SharedImage>(*vol).block({4, 5, 6}, {10, 1, 20});
    EXPECT_EQ(at<float>(*slab, 0, 0), 4 + 500 + 6000);
    EXPECT_EQ(at<float>(*slab, 3, 7), 7 + 500 + 13000);
    // A line along z becomes a row.
    auto line = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 7, 1, 1, 1));
    Array<SharedImage> ll(*line);
    ll = Array<SharedImage>(*vol).block({2, 3, 4}, {1, 1, 7});
    EXPECT_EQ(at<float>(*line, 6), 2 + 300 + 10000);
}
