// The trees of the linear mapping, inversion and float conversion over every pixel type against a double
// reference.
#include <RavelithML/operations/intensity/InvertOperation.h>
#include <RavelithML/operations/intensity/InvertOperationTrees.h>
#include <RavelithML/operations/intensity/LinearIntensityMappingOperation.h>
#include <RavelithML/operations/intensity/LinearIntensityMappingOperationTrees.h>
#include <RavelithML/operations/intensity/MakeFloatOperation.h>
#include <RavelithML/operations/intensity/MakeFloatOperationTrees.h>

#include "ml/operations/PointwiseTesting.h"

using namespace PointwiseTesting;

namespace {

// The fixture holds no state. It lets the test framework instantiate the suite for the entries of
// ElementTypes and hand the current one to the test body as TypeParam.
template <typename T>
class IntensityTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(IntensityTrees, ElementTypes);

/// The float conversion of an image of element type T: real (or raw) values narrowed once.
template <typename T>
void checkFloatConversion(PixelType type)
{
    // The flag goes to both leaves. When it is off, the shift and scale of the source are undone
    // on reading; when it is on, the stored numbers pass through. With shift 3 and scale 2, a
    // stored 10 gives 10 / 2 - 3 = 2 in the first round and 10 in the second.
    for (bool raw : {false, true})
    {
        auto in = makeImage<T>(5, 3, 9, 2, pattern<T>, type);
        in->setShiftScale(3, 2);
        auto out = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 5, 3, 9, 2));
        SharedImageSet source(in), destination(out);
        MakeFloatTrees::FloatSetLeaf(destination, raw) = SetLeaf(source, raw);
        auto& input = ImageMathTest::typed<T>(*in);
        auto& result = ImageMathTest::typed<float>(*out);
        for (size_t i = 0; i < input.numElements(); ++i)
        {
            const double s = input.value(i);
            // The reference is computed in double and rounded to float once, so a tree that also
            // rounds an intermediate result can miss this exact comparison.
            ASSERT_EQ(result.value(i), static_cast<float>(raw ? s : s / 2 - 3)) << i;
        }
    }
}

template <typename T>
void checkAll(PixelType type = PixelType(Utils::pixelTypeId<T>()))
{
    {
        SCOPED_TRACE("uniform linear mapping");
        checkTree<T>([](const SetLeaf& x, SetLeaf& out) { out = LinearIntensityMappingTrees::uniformTree(x, 3, -50); },
                     [](double v, int) { return 3 * v + -50; }, 1, type);
    }
    {
        SCOPED_TRACE("per-channel linear mapping");
        checkTree<T>(
            [](const SetLeaf& x, SetLeaf& out) {
                // Different coefficients per channel expose a mix-up between them: a value of 100
                // becomes 250 in channel 0 and 200 in channel 1.
                out = LinearIntensityMappingTrees::perChannelTree(x, Eigen::Vector2d(3, -1), Eigen::Vector2d(-50, 300));
            },
            [](double v, int c) { return c == 0 ? 3 * v + -50 : -1 * v + 300; }, 2, type);
    }
    {
        SCOPED_TRACE("inversion");
        checkTree<T>([](const SetLeaf& x, SetLeaf& out) { out = InvertTrees::tree(x); },
                     [](double v, int) { return -v; }, 3, type);
    }
    {
        SCOPED_TRACE("float conversion");
        checkFloatConversion<T>(type);
    }
}

} // namespace

TYPED_TEST(IntensityTrees, MatchDoubleReference)
{
    checkAll<TypeParam>();
}

TEST(IntensityTrees, HalfFloatImagesEvaluateAsFloat)
{
    // The pixel type is passed explicitly because the default, derived from float, would not
    // select half-float images.
    checkAll<float>(PixelTypes::HFLOAT);
}
