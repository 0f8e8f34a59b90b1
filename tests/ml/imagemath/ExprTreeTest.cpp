/*
 * Builds small expression trees over blank images and checks what they report about themselves; no
 * pixel is evaluated. Leaves wrap images or image sets, operators join leaves and constants into
 * nodes, and a node's answer is derived from its operands: the device strategy, the pixel type,
 * the geometry, the number of images and the list of runtime-typed leaves. The last test calls the
 * helpers for descriptors and for kept extremes directly, with hand-made input.
 */
#include "ImageMathTestUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

namespace {

// Channels come second here but last in the ImageDescriptor constructor, so the call reorders
// them. The default is one channel of 4 x 3 x 1 pixels.
std::shared_ptr<SharedImage> blank(PixelType type, int channels = 1, int w = 4, int h = 3, int s = 1)
{
    return std::make_shared<SharedImage>(ImageDescriptor(type, w, h, s, channels));
}

} // namespace

TEST(ExprTree, DeviceStrategyIsTheMinimumOverTheTree)
{
    struct Case
    {
        PixelType type;
        int channels;
        DeviceStrategy expected;
    };
    // Pixel type and channel count both decide a leaf's strategy. FLOAT with 4 channels may use
    // the GPU while the same type with 5 falls back to the CPU, and INT, UINT and DOUBLE give CPU
    // even with a single channel.
    for (const Case& c :
         {Case{PixelTypes::FLOAT, 4, DeviceStrategy::GPUIfAvailable}, Case{PixelTypes::FLOAT, 5, DeviceStrategy::CPU},
          Case{PixelTypes::INT, 1, DeviceStrategy::CPU}, Case{PixelTypes::UINT, 1, DeviceStrategy::CPU},
          Case{PixelTypes::DOUBLE, 1, DeviceStrategy::CPU}, Case{PixelTypes::BYTE, 1, DeviceStrategy::GPUIfAvailable},
          Case{PixelTypes::USHORT, 2, DeviceStrategy::GPUIfAvailable}})
    {
        auto img = blank(c.type, c.channels);
        Array<SharedImage> leaf(*img);
        EXPECT_EQ(leaf.deviceStrategy(), c.expected) << c.type << " x" << c.channels;
        // Constants report GPUIfAvailable themselves, so adding them to a tree leaves the minimum
        // at the image leaf's strategy.
        EXPECT_EQ((leaf * 2.0 + 1).deviceStrategy(), c.expected);
    }
    auto f = blank(PixelTypes::FLOAT), i = blank(PixelTypes::INT);
    Array<SharedImage> lf(*f), li(*i);
    // One CPU operand is enough: the FLOAT leaf could use the GPU, the INT leaf cannot, so the sum
    // reports CPU.
    EXPECT_EQ((lf + li).deviceStrategy(), DeviceStrategy::CPU);
    EXPECT_EQ(lf.channels({0, 0, 0, 0}).deviceStrategy(), DeviceStrategy::GPUIfAvailable);
    // The node's own channel count matters too. The leaf has one channel, but picking it five
    // times, or broadcasting it to five, gives a result too wide for the GPU path.
    EXPECT_EQ(lf.channels({0, 0, 0, 0, 0}).deviceStrategy(), DeviceStrategy::CPU);
    EXPECT_EQ(lf.broadcast(5).deviceStrategy(), DeviceStrategy::CPU);
    // An explicit strategy replaces the derived one in both directions, down to CPU and up to GPU.
    EXPECT_EQ(lf.withDeviceStrategy(DeviceStrategy::CPU).deviceStrategy(), DeviceStrategy::CPU);
    EXPECT_EQ(lf.withDeviceStrategy(DeviceStrategy::GPU).deviceStrategy(), DeviceStrategy::GPU);
    EXPECT_EQ((Scalar<int>(1) + 2.0).deviceStrategy(), DeviceStrategy::GPUIfAvailable);
    EXPECT_EQ(select(lf > 0, li, 1).deviceStrategy(), DeviceStrategy::CPU);
}

// Leaves over memory images are evaluated on the CPU: made from a typed image or copied (typed nodes hold copies
// of their leaves), they report CPU; only a leaf converted from an image leaf keeps that leaf's strategy.
TEST(ExprTree, TypedLeavesRunOnTheCpu)
{
    auto img = blank(PixelTypes::UBYTE);
    Array<SharedImage> leaf(*img);
    ASSERT_EQ(leaf.deviceStrategy(), DeviceStrategy::GPUIfAvailable);
    TypedImage<uint8_t>& memory = typed<uint8_t>(*img);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((Array<TypedImage<uint8_t>, uint8_t>(memory).deviceStrategy()), DeviceStrategy::CPU);

    const auto converted = leaf.convertToMemImgExpr<uint8_t>();
    EXPECT_EQ(converted.deviceStrategy(), DeviceStrategy::GPUIfAvailable);
    const auto copy = converted;
    EXPECT_EQ(copy.deviceStrategy(), DeviceStrategy::CPU);
    const auto block = leaf.block({0, 0, 0}, {2, 2, 1}).convertToMemImgExpr<uint8_t>();
    EXPECT_EQ(block.deviceStrategy(), DeviceStrategy::GPUIfAvailable);
    const auto blockCopy = block;
    EXPECT_EQ(blockCopy.deviceStrategy(), DeviceStrategy::CPU);
    EXPECT_EQ(divideIfNotZero(leaf, leaf).convertToMemImgExpr<uint8_t>().deviceStrategy(), DeviceStrategy::CPU);
    EXPECT_EQ((leaf * 2.0).convertToMemImgExpr<uint8_t>().deviceStrategy(), DeviceStrategy::CPU);
}

TEST(ExprTree, ResultPixelTypes)
{
    auto u8 = blank(PixelTypes::UBYTE), i16 = blank(PixelTypes::SHORT), f = blank(PixelTypes::FLOAT);
    Array<SharedImage> a(*u8), s(*i16);
    Array<SharedImage, float> fixed(*f);
    EXPECT_EQ((a > 3).imgDesc().pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ((3 < a).imgDesc().pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ((s > 3.5).imgDesc().pixelType(), PixelTypes::UBYTE);
    // Operand order matters for arithmetic on a runtime-typed leaf. With the SHORT image on the
    // left the result stays SHORT, even times 2.0, while the constant 2.0 on the left makes it
    // DOUBLE. Comparisons give UBYTE whatever their operands are.
    EXPECT_EQ((s * 2.0).imgDesc().pixelType(), PixelTypes::SHORT);
    EXPECT_EQ((2.0 * s).imgDesc().pixelType(), PixelTypes::DOUBLE);
    EXPECT_EQ((s - a).imgDesc().pixelType(), PixelTypes::SHORT);
    EXPECT_EQ((fixed * 2).imgDesc().pixelType(), PixelTypes::DOUBLE);
    EXPECT_EQ((Scalar<int>(1) + 2).imgDesc().pixelType(), PixelTypes::INT);
    EXPECT_EQ((Scalar<float>(1) + 2.0).imgDesc().pixelType(), PixelTypes::DOUBLE);
    // Casting a comparison to int does not change the reported type, which stays UBYTE.
    EXPECT_EQ((s > 3).cast<int>().imgDesc().pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ(abs(s).imgDesc().pixelType(), PixelTypes::SHORT);
    EXPECT_EQ(abs(Scalar<float>(1)).imgDesc().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(channelLength(fixed).imgDesc().pixelType(), PixelTypes::DOUBLE);
}

TEST(ExprTree, ImageCountsAndDescriptors)
{
    std::vector<std::shared_ptr<SharedImage>> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(blank(PixelTypes::FLOAT, 3, 6, 5, 2));
    auto set5 = makeSet(five);
    auto set1 = makeSet({blank(PixelTypes::FLOAT, 3, 6, 5, 2)});
    Array<SharedImageSet> a(*set5), b(*set1);
    EXPECT_EQ(a.numImgs(), 5);
    EXPECT_EQ((a + 1.0).numImgs(), 5);
    EXPECT_EQ((1.0 + a).numImgs(), 5);
    // A set of one image combines with a set of five, and the larger count wins even when the
    // single image stands on the left. Constants count as 0 images, so they never raise the
    // number.
    EXPECT_EQ((b + a).numImgs(), 5);
    EXPECT_EQ((Scalar<double>(1) * 2).numImgs(), 0);
    EXPECT_EQ(Scalar<double>(1).broadcast(3).numImgs(), 0);

    const ImageDescriptor d = (a * 2.0).imgDesc();
    EXPECT_EQ(d.width(), 6);
    EXPECT_EQ(d.height(), 5);
    EXPECT_EQ(d.slices(), 2);
    EXPECT_EQ(d.channels(), 3);
    // The three image channels and the constant's single one add up to 4.
    EXPECT_EQ(combineChannels(a, 1.0).imgDesc().channels(), 4);
    EXPECT_EQ(channelSum(a).imgDesc().channels(), 1);
    EXPECT_EQ(a.channels({2, 1}).imgDesc().channels(), 2);
    const ImageDescriptor cw = (a - std::vector<double>{1, 2, 3}).imgDesc();
    EXPECT_EQ(cw.channels(), 3);
    EXPECT_EQ(cw.width(), 6);
    const ImageDescriptor sd = Scalar<float>(2).imgDesc();
    EXPECT_EQ(sd.pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(sd.width() * sd.height() * sd.slices() * sd.channels(), 1);
    EXPECT_FALSE(sd.isMetric());

    EXPECT_THROW(Scalar<float>(1).broadcast(-1), std::length_error);
}

TEST(ExprTree, BlockViewsRearrangeAxes)
{
    auto img = blank(PixelTypes::FLOAT, 1, 30, 30, 30);
    Array<SharedImage> leaf(*img);
    struct Case
    {
        Eigen::Vector3i size;
        Eigen::Vector3i expected;
        std::array<int, 3> map;
    };
    // Axes of size 1 move behind the longer ones, which keep their order; map[i] names the source
    // axis shown as view axis i. Size {10, 1, 20} becomes {10, 20, 1} with map {0, 2, 1}. Blocks
    // whose flat axes are already last, or that are flat in all three, keep the identity map.
    for (const Case& c : {Case{{10, 1, 20}, {10, 20, 1}, {0, 2, 1}}, Case{{1, 1, 7}, {7, 1, 1}, {2, 0, 1}},
                          Case{{1, 8, 1}, {8, 1, 1}, {1, 2, 0}}, Case{{3, 4, 5}, {3, 4, 5}, {0, 1, 2}},
                          Case{{2, 3, 1}, {2, 3, 1}, {0, 1, 2}}, Case{{1, 3, 4}, {3, 4, 1}, {1, 2, 0}},
                          Case{{1, 1, 1}, {1, 1, 1}, {0, 1, 2}}})
    {
        auto block = leaf.block({4, 5, 6}, c.size);
        EXPECT_EQ(block.imgDesc().dimensions(), c.expected) << c.size.transpose();
        EXPECT_EQ(block.blockGeometry().axisMap, c.map) << c.size.transpose();
    }
    const auto slab = leaf.block({4, 5, 6}, {10, 1, 20});
    const auto& g = slab.blockGeometry();
    // The offset is stored in view order: {4, 5, 6} read through the map {0, 2, 1} gives {4, 6,
    // 5}. Swapping two axes is its own inverse, so inverseMap equals the map here.
    EXPECT_EQ(g.offset, (std::array<int, 3>{4, 6, 5}));
    EXPECT_EQ(g.inverseMap, (std::array<int, 3>{0, 2, 1}));
}

TEST(ExprTree, RuntimeTypedLeavesInTreeOrder)
{
    auto a = blank(PixelTypes::FLOAT), b = blank(PixelTypes::UBYTE);
    Array<SharedImage> la(*a), lb(*b);
    Array<SharedImage, float> fixed(*a);
    auto tree = select(la > 1, fixed, lb * 2);
    auto leaves = internal::getVoidArrays(tree);
    // Only the two leaves whose value type is known at run time are listed, in the order
    // condition, then branches. The leaf declared with float is left out although it sits between
    // them.
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0]->exprInterface()->imgDesc().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(leaves[1]->exprInterface()->imgDesc().pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ(tree.children().size(), 3u);

    // Sampler state changes reach every image leaf.
    EXPECT_TRUE(tree.setWrap(Wrap::ClampToBorder));
    // The setter returns whether anything changed, so repeating the same wrap mode gives false.
    EXPECT_FALSE(tree.setWrap(Wrap::ClampToBorder));
    EXPECT_FALSE(la.setMagFilter(MagFilter::Nearest));
}

TEST(ExprEngine, CombineDescriptorsAndArgExtremes)
{
    ImageDescriptor img(PixelTypes::SHORT, 7, 5, 3, 2);
    img.setShiftScale(10, 2);
    const ImageDescriptor constant = internal::scalarDescriptor(PixelTypes::DOUBLE);
    // The constant comes first, yet the image supplies size, channels, shift and pixel type; the
    // constant's DOUBLE is not taken over.
    ImageDescriptor c = internal::combineImageDescriptors({constant, img}, false);
    EXPECT_EQ(c.dimensions(), Eigen::Vector3i(7, 5, 3));
    EXPECT_EQ(c.channels(), 2);
    EXPECT_EQ(c.pixelType(), PixelTypes::SHORT);
    EXPECT_EQ(c.shift(), 10);
    // With the flag set, channels add up instead of having to agree: 2 + 1 = 3. The pixel type
    // passed last overrides the image's SHORT.
    EXPECT_EQ(internal::combineImageDescriptors({img, constant}, true, PixelTypes::FLOAT).channels(), 3);
    EXPECT_EQ(internal::combineImageDescriptors({img, constant}, true, PixelTypes::FLOAT).pixelType(),
              PixelTypes::FLOAT);
    // A constant broadcast to several channels is still one pixel: the image decides the geometry.
    c = internal::combineImageDescriptors({internal::scalarDescriptor(PixelTypes::FLOAT, 2), img}, false);
    EXPECT_EQ(c.dimensions(), Eigen::Vector3i(7, 5, 3));
    EXPECT_EQ(c.shift(), 10);
    EXPECT_EQ(c.pixelType(), PixelTypes::SHORT);

    internal::Vec4Candidates kept(2, Eigen::Vector4d(0, 0, 0, 5));
    // Candidates are compared by their fourth component, and the whole vector is replaced with it.
    // In slot 0, 4 is below 5 and wins.
    internal::vec4argmin(kept, {Eigen::Vector4d(1, 2, 3, 4), Eigen::Vector4d(1, 1, 1, 5)});
    EXPECT_EQ(kept[0], Eigen::Vector4d(1, 2, 3, 4));
    EXPECT_EQ(kept[1], Eigen::Vector4d(0, 0, 0, 5)); // ties keep the kept candidate
    // A comparison with NaN is false, so the NaN candidate leaves slot 0 alone, while 6 beats 5 in
    // slot 1.
    internal::vec4argmax(kept, {Eigen::Vector4d(9, 9, 9, std::nan("")), Eigen::Vector4d(2, 2, 2, 6)});
    EXPECT_EQ(kept[0], Eigen::Vector4d(1, 2, 3, 4));
    EXPECT_EQ(kept[1], Eigen::Vector4d(2, 2, 2, 6));
}
