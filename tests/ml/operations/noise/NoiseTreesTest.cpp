// The trees of the shift-and-scale and clipping operations over every pixel type against a double reference.
#include <RavelithML/operations/noise/AdjustShiftScaleOperation.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperationTrees.h>
#include <RavelithML/operations/noise/ClipOperation.h>
#include <RavelithML/operations/noise/ClipOperationTrees.h>

#include "ml/operations/PointwiseTesting.h"

#include <algorithm>

using namespace PointwiseTesting;

namespace {

template <typename T>
class NoiseTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(NoiseTrees, ElementTypes);

// T is the element type of the reference, while type sets the pixel format of the images; the two
// are separate so that half float images can be checked with T = float.
template <typename T>
void checkAll(PixelType type = PixelType(Utils::pixelTypeId<T>()))
{
    {
        SCOPED_TRACE("uniform shift and scale");
        // The tree adds the shift before it divides by the scale: with shift -100 and scale 0.5,
        // the value 101 gives (101 - 100) / 0.5 = 2.
        checkTree<T>([](const SetLeaf& x, SetLeaf& out) { out = AdjustShiftScaleTrees::uniformTree(x, -100, 0.5); },
                     [](double v, int) { return (v - 100) / 0.5; }, 1, type);
    }
    {
        SCOPED_TRACE("per-channel shift and scale");
        checkTree<T>(
            [](const SetLeaf& x, SetLeaf& out) {
                // The vectors hold one entry per channel, so their length has to match the channel
                // count 2 given below. The value 1 becomes -198 in channel 0 and (1 + 5) / -3 = -2
                // in channel 1.
                out = AdjustShiftScaleTrees::perChannelTree(x, {-100, 5}, {0.5, -3});
            },
            [](double v, int c) { return c == 0 ? (v - 100) / 0.5 : (v + 5) / -3; }, 2, type);
    }
    {
        SCOPED_TRACE("clip");
        // Both bounds are exact in float, so the float limits and the double reference agree: 200
        // becomes 150 and -21 becomes -20.5.
        checkTree<T>([](const SetLeaf& x, SetLeaf& out) { out = ClipTrees::tree(x, -20.5f, 150.f); },
                     [](double v, int) { return std::min(std::max(v, -20.5), 150.0); }, 2, type);
    }
}

} // namespace

TYPED_TEST(NoiseTrees, MatchDoubleReference)
{
    checkAll<TypeParam>();
}

TEST(NoiseTrees, HalfFloatImagesEvaluateAsFloat)
{
    checkAll<float>(PixelTypes::HFLOAT);
}

TEST(NoiseTrees, ShaderTexts)
{
    using namespace Ravelith::ImageMath;
    EXPECT_EQ(ImgOps::divide{}.evalString("x", "s"), "(x)/(s)");
    EXPECT_EQ(ImgOps::divide{}.evalString("", ""), "()/()");
    EXPECT_EQ(ImgOps::max{}.evalString("x", "l"), "max((x), (l))");
    EXPECT_EQ(ImgOps::max{}.evalString("", ""), "max((), ())");

    auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::USHORT, 2, 2, 1, 2));
    SharedImageSet set(img);
    SetLeaf x(set);
    // The per-channel form names its operands channelWiseScalard and the uniform form scalard,
    // numbered in the order shift, scale.
    EXPECT_EQ(AdjustShiftScaleTrees::perChannelTree(x, {1, 2}, {3, 4}).evalString(true),
              "((image0)+(channelWiseScalard0))/(channelWiseScalard1)");
    EXPECT_EQ(AdjustShiftScaleTrees::uniformTree(x, 1, 2).evalString(true), "((image0)+(scalard0))/(scalard1)");
    // The maximum is nested inside the minimum, so the upper bound would win if the two bounds
    // crossed.
    EXPECT_EQ(ClipTrees::tree(x, 0.f, 1.f).evalString(true), "min((max((image0), (scalarf0))), (scalarf1))");
}
