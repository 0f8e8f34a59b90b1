/*
 * Compares the three element-wise expressions on image sets, a ratio with a lower bound on the
 * divisor, a threshold mask and a product, with a plain double computation. Small generator
 * functions fill the operand sets, SetLeaf wraps a set so that assigning to the leaf evaluates
 * into that set, and checkKernels runs the three in sequence. The sequence matters: the mask works
 * on the ratios left in the destination, and the product overwrites the numerators, so it comes
 * last. The tests run this for the listed element types and for half float, then cover an empty
 * destination and a pixel type without a kernel.
 */
#include <RavelithML/operations/orientation/ApproximateToHigherResolutionOperation.h>
#include <RavelithML/operations/orientation/ApproximateToHigherResolutionOperationTrees.h>

#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>

#include "ml/imagemath/ImageMathTestUtils.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML::ApproximateToHigherResolutionTrees;
using ImageMathTest::at;
using ImageMathTest::makeImage;
using ImageMathTest::UnknownTypeImage;

namespace {

// Width, height and channel count are not all equal and three frames exist, so that a selection
// can skip the middle one.
constexpr int W = 3, H = 2, C = 2, kFrames = 3;

// Stays within 1 to 20 and is never zero; the frame index takes part, so reading the wrong frame
// changes the value. For x=2, y=1, c=1, frame=2 the sum is 28, which wraps to 8 and gives 9.
double fx(int x, int y, int, int c, int frame)
{
    return 1 + (x * 7 + y * 3 + c + frame * 5) % 20;
}
/// 0 to 4: values below, at and above epsilon 2.
double fd(int x, int y, int, int c, int)
{
    // The sum wraps at 5: x=2, y=1, c=0 gives 4, while c=1 gives 0 again.
    return (x + 2 * y + c) % 5;
}

// The pixel type is passed apart from T because half float images are filled and read as float.
// The frame index reaches f as its last argument.
template <typename T>
std::unique_ptr<SharedImageSet> setOf(PixelType type, int frames, double (*f)(int, int, int, int, int))
{
    auto set = std::make_unique<SharedImageSet>();
    for (int k = 0; k < frames; ++k)
        set->add(makeImage<T>(
            W, H, 1, C, [&](int x, int y, int z, int c) { return f(x, y, z, c, k); }, type));
    return set;
}

// Returns a copy, so the values survive a later evaluation into the same set.
template <typename T>
std::vector<T> valuesOf(SharedImageSet& set, int frame)
{
    const auto& t = ImageMathTest::typed<T>(*set.get(frame));
    return std::vector<T>(t.pointer(), t.pointer() + t.numElements());
}

/// The three expressions over destinations of type code `type` (element type T), against a plain double
/// computation and the store rule: a one-image operand serves every frame, unselected frames stay.
template <typename T>
void checkKernels(PixelType type)
{
    // These assertions pin the type that each operator chain builds; a change in the operators or
    // their const handling stops the compilation here.
    static_assert(std::is_same_v<decltype(std::declval<SetLeaf&>() /
                                          ImageMath::max(std::declval<SetLeaf&>(), std::declval<Epsilon&>())),
                                 Ratio>);
    using MaskExpr = decltype(std::declval<SetLeaf&>() *
                              ImageMath::cast<int>(std::declval<SetLeaf&>() >= std::declval<Epsilon&>()));
    static_assert(std::is_same_v<MaskExpr, ML::ApproximateToHigherResolutionTrees::Mask>);
    static_assert(std::is_same_v<decltype(std::declval<SetLeaf&>() * std::declval<const SetLeaf&>()), Product>);
    const double eps = 2.0;
    auto X = setOf<T>(type, kFrames, fx);
    auto D = setOf<T>(type, 1, fd);
    auto B = setOf<T>(type, kFrames, [](int, int, int, int, int) { return 0.0; });
    SetLeaf x(*X), d(*D), b(*B);
    const Epsilon e(eps);

    // With epsilon 2, the first element gives 1 / max(0, 2) = 0.5, and x=2, y=1, c=0 in frame 0
    // gives 18 / 4 = 4.5 before the store rule converts it to T.
    b = x / ImageMath::max(d, e);
    for (int k = 0; k < kFrames; ++k)
        for (int y = 0; y < H; ++y)
            for (int i = 0; i < W; ++i)
                for (int c = 0; c < C; ++c)
                {
                    // The cast to T comes first because the images hold values of T, and the
                    // reference must start from the same numbers.
                    const double xv = static_cast<T>(fx(i, y, 0, c, k)), dv = static_cast<T>(fd(i, y, 0, c, 0));
                    ASSERT_EQ(at<T>(*B->get(k), i, y, 0, c), StoreRule::store<T>(xv / (eps > dv ? eps : dv)))
                        << k << " " << i << " " << y << " " << c;
                }

    // The mask on frames 0 and 2 only.
    B->setSelection(Selection(std::vector<int>{0, 2}));
    // Both snapshots must be taken before the next assignment, which reads and overwrites the same
    // set.
    const auto ratios = valuesOf<T>(*B, 0);
    const auto untouched = valuesOf<T>(*B, 1);
    // The comparison includes equality: at x=2, y=0, c=0 the value 2 meets epsilon 2 and the ratio
    // is kept, while at x=1 the value 1 clears it.
    b = b * ImageMath::cast<int>(d >= e);
    EXPECT_EQ(valuesOf<T>(*B, 1), untouched);
    const auto masked = valuesOf<T>(*B, 0);
    for (int y = 0; y < H; ++y)
        for (int i = 0; i < W; ++i)
            for (int c = 0; c < C; ++c)
            {
                // Channels are interleaved, so x=1, y=1, c=0 is element (1 * 3 + 1) * 2 + 0 = 8.
                const size_t n = size_t((y * W + i) * C + c);
                const double keep = static_cast<T>(fd(i, y, 0, c, 0)) >= eps ? 1.0 : 0.0;
                ASSERT_EQ(masked[n], StoreRule::store<T>(static_cast<double>(ratios[n]) * keep)) << n;
            }

    // The product, with a one-image second operand; values may leave the type's range (low bits kept).
    SetLeaf o(*X);
    // The second leaf is const, as the asserted Product type requires.
    const SetLeaf u(*D);
    o = o * u;
    for (int k = 0; k < kFrames; ++k)
        for (int y = 0; y < H; ++y)
            for (int i = 0; i < W; ++i)
                for (int c = 0; c < C; ++c)
                {
                    const double xv = static_cast<T>(fx(i, y, 0, c, k)), dv = static_cast<T>(fd(i, y, 0, c, 0));
                    ASSERT_EQ(at<T>(*X->get(k), i, y, 0, c), StoreRule::store<T>(xv * dv)) << k;
                }
}

template <typename T>
class ApproximateToHigherResolutionTypedTrees : public ::testing::Test
{
};
using ElementTypes = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(ApproximateToHigherResolutionTypedTrees, ElementTypes);

} // namespace

TYPED_TEST(ApproximateToHigherResolutionTypedTrees, MatchDoubleReference)
{
    // Derives the runtime type code from the element type, so the two cannot disagree.
    checkKernels<TypeParam>(PixelType(Utils::pixelTypeId<TypeParam>()));
}

TEST(ApproximateToHigherResolutionTrees, HalfFloatEvaluatesAsFloat)
{
    checkKernels<float>(PixelTypes::HFLOAT);
}

TEST(ApproximateToHigherResolutionTrees, EmptyDestinationEvaluatesNothing)
{
    // Operands that could never be combined: any prepared image would raise an error.
    auto X = setOf<float>(PixelTypes::FLOAT, 3, fx);
    // Two frames against three: neither one image for all frames nor one image per frame.
    auto D = setOf<float>(PixelTypes::FLOAT, 2, fd);
    SharedImageSet empty;
    SetLeaf b(empty);
    const SetLeaf x(*X), d(*D);
    EXPECT_NO_THROW(b = x / ImageMath::max(d, Epsilon(1.0)));
    EXPECT_EQ(empty.size(), 0);
}

TEST(ApproximateToHigherResolutionTrees, UnknownPixelTypeIsOnlyMarked)
{
    auto mem = std::make_shared<UnknownTypeImage>(ImageDescriptor(PixelType(5127), W, H, 1, C));
    auto image = std::make_shared<SharedImage>(mem);
    // The upload has to come before the byte is changed. The GPU copy then holds the old byte, and
    // finding 42 there at the end proves a second upload.
    image->syncGl();      // a GPU copy, up to date
    mem->m_bytes[0] = 42; // changed behind the image's back
    SharedImageSet dst(image);
    auto U = setOf<float>(PixelTypes::FLOAT, 1, fd);
    SetLeaf o(dst);
    const SetLeaf u(*U);
    o = o * u;
    // The operand is 0 at the first pixel, so a multiplication would have cleared this byte.
    EXPECT_EQ(mem->m_bytes[0], 42);
    EXPECT_EQ(mem->m_bytes[1], 7);
    // The memory copy was marked modified: bringing the GPU copy up to date uploads it.
    EXPECT_EQ(static_cast<const uint8_t*>(image->gl()->texture().data())[0], 42);
}
