/*
 * Runs one short example of each common step, from set assignment to a new image, a channel
 * combination and pixel coordinates.
 */
#include <RavelithML/imagemath/ImageExpressions.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ImageMath;

TEST(ImageMathSmoke, Compiles)
{
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 4, 3, 2, 1)));
    auto out = std::make_unique<SharedImageSet>();
    out->add(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, 4, 3, 2, 1)));
    TypedImage<float>::cast(set->mem(0))->fill(2.5f);
    Array<SharedImageSet> in(*set), o(*out);
    // Each pixel becomes 2.5 * 2 + 1 = 6, stored as uint8.
    o = in * 2.0 + 1;
    EXPECT_EQ(TypedImage<uint8_t>::cast(out->mem(0))->value(0), 6);
    // The clamp cuts 2.5 to 1.5 before 1 is subtracted, leaving 0.5.
    auto r = (in.clamp(0, 1.5) - 1).evaluateIntoImage<float>(true);
    EXPECT_FLOAT_EQ(TypedImage<float>::cast(r->mem(0))->value(0), 0.5f);
    // An image, a constant and a comparison each supply one channel.
    auto c = combineChannels(in, 3.0, in > 1);
    EXPECT_EQ(c.imgDesc().channels(), 3);
    auto img = makeCoordinates(*set->get(0), CoordinateType::Pixel).evaluateIntoImage<double>(false);
    EXPECT_EQ(img->descriptor().channels(), 3);
}
