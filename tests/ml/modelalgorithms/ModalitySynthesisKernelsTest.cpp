#include <RavelithML/modelalgorithms/ModalitySynthesisKernels.h>

#include "ml/WithThreads.h"
#include "ml/operations/PointwiseTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace PointwiseTesting;
namespace MS = Ravelith::ML::ModalitySynthesis;
using Ravelith::ML::test::withThreads;

namespace {

/// The real value of element k (stored / scale − shift).
double realOf(SharedImage& image, std::size_t k)
{
    const ImageDescriptor& d = image.descriptor();
    return image.mem()->valueAsDouble(k) / d.scale() - d.shift();
}

/// The blend of images of element type T (pixel type `type`; the earlier one under shift 3 and scale 2, the later
/// one under shift 0.5 and scale 2) into a copy of the earlier one, over 8 slices on one thread and 9 on four, 9
/// on one thread too, against a plain double reference with the store rule.
template <typename T>
void checkBlend(PixelType type)
{
    const int W = 5, H = 3, C = 2;
    const float t = 0.3f;
    std::vector<std::shared_ptr<SharedImage>> nineSlices;
    for (const auto& [slices, threads] : std::vector<std::pair<int, int>>{{8, 1}, {9, 4}, {9, 1}})
    {
        SCOPED_TRACE(::testing::Message() << slices << " slices on " << threads << " threads");
        auto earlier = makeImage<T>(W, H, slices, C, pattern<T>, type);
        earlier->setShiftScale(3, 2);
        auto later = makeImage<T>(W, H, slices, C, ImageMathTest::fb, type);
        later->setShiftScale(0.5, 2);
        std::shared_ptr<SharedImage> blended(earlier->clone());
        withThreads(threads, [&] { MS::blendInto(*blended, *earlier, 1.0f - t, *later, t); });
        ASSERT_EQ(blended->descriptor().pixelType(), type);

        const std::size_t n = earlier->mem()->numElements();
        for (std::size_t k = 0; k < n; ++k)
        {
            const double v = realOf(*earlier, k) * double(1.0f - t) + realOf(*later, k) * double(t);
            ASSERT_EQ(blended->mem()->valueAsDouble(k), double(expectedStore<T>((v + 3) * 2))) << "element " << k;
        }
        if (slices == 9)
            nineSlices.push_back(blended);
    }
    ASSERT_EQ(nineSlices.size(), 2u);
    EXPECT_EQ(std::memcmp(nineSlices[0]->mem()->data(), nineSlices[1]->mem()->data(),
                          nineSlices[0]->descriptor().byteSize()),
              0);
}

template <typename T>
class BlendTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(BlendTrees, ElementTypes);

/// A one-element image of the pixel type holding the stored value.
std::shared_ptr<SharedImage> single(PixelType type, double value, double shift = 0, double scale = 1)
{
    return Utils::dispatchPixelType(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            return imageOf<T>({value}, 1, shift, scale, type);
        },
        [] { return std::shared_ptr<SharedImage>(); });
}

} // namespace

TYPED_TEST(BlendTrees, FollowTheDoubleReference)
{
    checkBlend<TypeParam>(PixelType(Utils::pixelTypeId<TypeParam>()));
}

TEST(BlendTrees, HalfFloatImagesAreBlendedAsFloat)
{
    checkBlend<float>(PixelTypes::HFLOAT);
}

// Single values: rounding half away from zero, wrapping without clamping, single-precision weights in double
// arithmetic, intensity mappings, and operands of other pixel types read in their own.
TEST(BlendTrees, StoredValues)
{
    struct Operand
    {
        PixelType type;
        double stored;
        double shift = 0;
        double scale = 1;
    };
    struct Case
    {
        std::string what;
        Operand a, b;
        float wa, wb;
        /// The destination; without a type, a copy of a.
        Operand destination;
        double expected;
    };
    const PixelType none = PixelType(0);
    const std::vector<Case> cases = {
        {"17.5 rounds up", {PixelTypes::UBYTE, 10}, {PixelTypes::UBYTE, 20}, 0.25f, 0.75f, {none, 0}, 18},
        {"-2.5 rounds down", {PixelTypes::BYTE, -5}, {PixelTypes::BYTE, 0}, 0.5f, 0.5f, {none, 0}, -3},
        {"2.5 rounds up", {PixelTypes::BYTE, 5}, {PixelTypes::BYTE, 0}, 0.5f, 0.5f, {none, 0}, 3},
        {"300 wraps", {PixelTypes::UBYTE, 200}, {PixelTypes::UBYTE, 100}, 1.f, 1.f, {none, 0}, 44},
        {"-1 wraps", {PixelTypes::UBYTE, 0}, {PixelTypes::UBYTE, 1}, 1.f, -1.f, {none, 0}, 255},
        {"40000 wraps", {PixelTypes::SHORT, 20000}, {PixelTypes::SHORT, 20000}, 1.f, 1.f, {none, 0}, -25536},
        {"float weights in double", {PixelTypes::DOUBLE, 10}, {PixelTypes::DOUBLE, 20}, 0.1f, 0.9f, {none, 0},
         18.999999538064003},
        {"int32 of 18.9999995", {PixelTypes::INT, 10}, {PixelTypes::INT, 20}, 0.1f, 0.9f, {none, 0}, 19},
        {"float of 18.9999995", {PixelTypes::FLOAT, 10}, {PixelTypes::FLOAT, 20}, 0.1f, 0.9f, {none, 0}, 19},
        {"mappings, plain destination", {PixelTypes::UBYTE, 100, 0, 2}, {PixelTypes::UBYTE, 40, 10, 1}, 0.5f, 0.5f,
         {PixelTypes::DOUBLE, 0}, 40},
        {"mappings, destination of scale 2", {PixelTypes::UBYTE, 100, 0, 2}, {PixelTypes::UBYTE, 40, 10, 1}, 0.5f,
         0.5f, {none, 0}, 80},
        {"operands in their own types", {PixelTypes::UBYTE, 10}, {PixelTypes::FLOAT, 20.5}, 0.5f, 0.5f, {none, 0},
         15},
        {"uint32 beyond int32", {PixelTypes::UINT, 4000000000.0}, {PixelTypes::UINT, 0}, 1.f, 0.f, {none, 0},
         4000000000.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto a = single(c.a.type, c.a.stored, c.a.shift, c.a.scale);
        auto b = single(c.b.type, c.b.stored, c.b.shift, c.b.scale);
        std::shared_ptr<SharedImage> destination =
            c.destination.type == none
                ? std::shared_ptr<SharedImage>(a->clone())
                : single(c.destination.type, c.destination.stored, c.destination.shift, c.destination.scale);
        MS::blendInto(*destination, *a, c.wa, *b, c.wb);
        EXPECT_EQ(destination->mem()->valueAsDouble(0), c.expected);
        // The operands are only read.
        EXPECT_EQ(a->mem()->valueAsDouble(0), c.a.stored);
        EXPECT_EQ(b->mem()->valueAsDouble(0), c.b.stored);
    }
}

TEST(BlendTrees, OperandsOfAnotherLayoutAreRefused)
{
    auto earlier = makeImage<float>(4, 3, 1, 1, ImageMathTest::fa);
    const std::vector<std::shared_ptr<SharedImage>> others = {
        makeImage<float>(5, 3, 1, 1, ImageMathTest::fb),
        makeImage<float>(4, 2, 1, 1, ImageMathTest::fb),
        makeImage<float>(4, 3, 2, 1, ImageMathTest::fb),
        makeImage<float>(4, 3, 1, 2, ImageMathTest::fb),
    };
    for (const auto& other : others)
    {
        SCOPED_TRACE(::testing::Message() << other->descriptor().dimensions().transpose() << ", "
                                          << other->descriptor().channels() << " channels");
        std::unique_ptr<SharedImage> destination = earlier->clone();
        EXPECT_THROW(MS::blendInto(*destination, *earlier, 0.5f, *other, 0.5f), ImageMath::ExprError);
        EXPECT_THROW(MS::blendInto(*destination, *other, 0.5f, *earlier, 0.5f), ImageMath::ExprError);
        EXPECT_EQ(std::memcmp(destination->mem()->data(), earlier->mem()->data(), earlier->descriptor().byteSize()),
                  0);
    }
}

TEST(BlendTrees, DeviceStrategyAndImageCount)
{
    // An image leaf allows the GPU for at most 4 channels of a type other than int32, uint32 and double; each
    // product takes its image's strategy, the sum the smaller of the two.
    using ImageMath::DeviceStrategy;
    constexpr DeviceStrategy cpu = DeviceStrategy::CPU, gpu = DeviceStrategy::GPUIfAvailable;
    struct Case
    {
        PixelType a, b;
        int channels;
        DeviceStrategy earlier, later, sum;
    };
    const std::vector<Case> cases = {
        {PixelTypes::UBYTE, PixelTypes::UBYTE, 1, gpu, gpu, gpu},
        {PixelTypes::FLOAT, PixelTypes::FLOAT, 4, gpu, gpu, gpu},
        {PixelTypes::FLOAT, PixelTypes::FLOAT, 5, cpu, cpu, cpu},
        {PixelTypes::INT, PixelTypes::INT, 1, cpu, cpu, cpu},
        {PixelTypes::UINT, PixelTypes::UINT, 1, cpu, cpu, cpu},
        {PixelTypes::DOUBLE, PixelTypes::DOUBLE, 1, cpu, cpu, cpu},
        {PixelTypes::FLOAT, PixelTypes::INT, 1, gpu, cpu, cpu},
        {PixelTypes::DOUBLE, PixelTypes::SHORT, 2, cpu, gpu, cpu},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.a << " and " << c.b << ", " << c.channels << " channels");
        SharedImage a(ImageDescriptor(c.a, 2, 2, 1, c.channels)), b(ImageDescriptor(c.b, 2, 2, 1, c.channels));
        const MS::BlendExpr tree = MS::blend(a, 0.5f, b, 0.5f);
        EXPECT_EQ(static_cast<int>(tree.lhsExpr().deviceStrategy()), static_cast<int>(c.earlier));
        EXPECT_EQ(static_cast<int>(tree.rhsExpr().deviceStrategy()), static_cast<int>(c.later));
        EXPECT_EQ(static_cast<int>(tree.deviceStrategy()), static_cast<int>(c.sum));
        EXPECT_EQ(tree.numImgs(), 1);
        EXPECT_EQ(tree.lhsExpr().numImgs(), 1);
    }
}
