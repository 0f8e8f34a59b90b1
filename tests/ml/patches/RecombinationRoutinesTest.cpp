/*
 * Checks the building blocks of patch recombination on their own: the weight map, the adding of
 * patches into a sum image with a count or weight-sum image beside it, the division that completes
 * the average, and the cast back to the element type of the patches. Small images are built in
 * memory, passed through one or two routines and compared with numbers worked out by hand. The
 * order of calls matters: create the accumulators, add the patches, then normalise once, because
 * normalising overwrites the sum in place. Where a gpu flag appears, it selects between the host
 * form and the expression form.
 */
#include <RavelithML/patches/RecombinationExpressions.h>
#include <RavelithML/patches/RecombinationImages.h>
#include <RavelithML/patches/RecombinePatchesOperation.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/TypedImage.h>

#include "RecombinationTesting.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace RecombinationTesting;
namespace R = Ravelith::ML::Recombination;

namespace {

/// The weight map of an image of the size and spacing, along x, from the CPU or the expression form.
std::vector<double> weightsAlongX(int n, bool gpu, double spacing = 1.0)
{
    // The y and z axes have size 1 and contribute a factor of 1, so the n values returned are the
    // falloff along x alone.
    auto image = makeImage<float>(Eigen::Vector3i(n, 1, 1));
    image->setSpacing(Eigen::Vector3d::Constant(spacing));
    return values(*R::createWeightsLike(*image, gpu));
}

// Makes a float accumulator in host memory. Its elements start at 0, which the clipping test
// relies on when it expects 0 in voxels that no patch reached.
std::unique_ptr<SharedImage> floatImage(const Eigen::Vector3i& size, int channels = 1)
{
    return R::createImage(ImageDescriptor(PixelTypes::FLOAT, size, channels), Eigen::Matrix4d::Identity(), false);
}

// The pixel type is derived from R::CountType instead of being written out, so the image keeps
// matching the cast in counts() if that type changes.
std::unique_ptr<SharedImage> countImage(const Eigen::Vector3i& size)
{
    return R::createImage(ImageDescriptor(Utils::imageTypeId<R::CountType>(), size, 1), Eigen::Matrix4d::Identity(),
                          false);
}

// The result of the cast is dereferenced without a test, so the image must hold float elements.
// The reference points into the image and must not outlive it.
TypedImage<float>& floats(SharedImage& image)
{
    return *TypedImage<float>::cast(image.mem());
}

TypedImage<R::CountType>& counts(SharedImage& image)
{
    return *TypedImage<R::CountType>::cast(image.mem());
}

const Eigen::Vector3i kZero = Eigen::Vector3i::Zero();

} // namespace

// The expected numbers follow exp(-(1.5 d)^2), where d is the distance of the voxel centre from
// the middle half of the axis, divided by a quarter of the axis length. For 64 voxels the middle
// half runs from 16 to 48; voxel 0 has its centre at 0.5, so d = 15.5 / 16 and the weight is
// exp(-2.1116) = 0.12105.
TEST(RecombinationWeights, FalloffAlongOneAxis)
{
    for (bool gpu : {false, true})
    {
        SCOPED_TRACE(gpu);
        const auto w64 = weightsAlongX(64, gpu);
        EXPECT_NEAR(w64[0], 0.12105, 5e-6);
        EXPECT_NEAR(w64[63], 0.12105, 5e-6);
        EXPECT_NEAR(w64[1], 0.15757, 5e-6);
        EXPECT_NEAR(w64[62], 0.15757, 5e-6);
        EXPECT_NEAR(w64[15], 0.99781, 5e-6);
        EXPECT_NEAR(w64[48], 0.99781, 5e-6);
        // The centres 16.5 to 47.5 lie on the plateau, where the weight has to be exactly 1, not
        // merely close to it.
        for (int i = 16; i <= 47; ++i)
            EXPECT_EQ(w64[i], 1.0) << i;

        // Here the border is 2 voxels wide: the centre at 0.5 gives d = 0.75 and exp(-1.2656) =
        // 0.2821, the centre at 1.5 gives d = 0.25 and 0.8688.
        const std::vector<double> expected8{0.2821, 0.8688, 1, 1, 1, 1, 0.8688, 0.2821};
        const auto w8 = weightsAlongX(8, gpu);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(w8[i], expected8[i], 5e-5) << i;
        // Three voxels leave a border of 0.75, so the first centre has d = 0.25 / 0.75 and the
        // weight exp(-0.25) = 0.7788.
        const auto w3 = weightsAlongX(3, gpu);
        EXPECT_NEAR(w3[0], 0.7788, 5e-5);
        EXPECT_EQ(w3[1], 1.0);
        EXPECT_NEAR(w3[2], 0.7788, 5e-5);

        // With one or two voxels no centre lies outside the middle half, so a flat axis does not
        // damp the other axes.
        EXPECT_EQ(weightsAlongX(1, gpu), std::vector<double>{1.0});
        EXPECT_EQ(weightsAlongX(2, gpu), (std::vector<double>{1.0, 1.0}));
        // 6 voxels: the centres of voxels 1 and 4 lie exactly on the plateau border.
        const auto w6 = weightsAlongX(6, gpu);
        EXPECT_EQ(w6[1], 1.0);
        EXPECT_EQ(w6[4], 1.0);
        // The centre at 0.5 is 1 away from the border at 1.5, so d = 2 / 3 and the exponent is
        // exactly -1.
        EXPECT_NEAR(w6[0], std::exp(-1.0), 1e-6);
        // The falloff is measured in voxels, so another spacing must give the identical map.
        EXPECT_EQ(weightsAlongX(8, gpu, 0.3), w8);
    }
}

TEST(RecombinationWeights, TwoDimensionalMapAndBothFormsAgree)
{
    // The image has two channels, but the map has one weight per voxel; with more, index 8 + x
    // would not reach the middle row.
    auto flat = makeImage<short>(Eigen::Vector3i(8, 3, 1), 2);
    const auto map = values(*R::createWeightsLike(*flat, false));
    const auto w8 = weightsAlongX(8, false);
    for (int x = 0; x < 8; ++x)
        EXPECT_FLOAT_EQ(map[8 + x], w8[x]); // middle row: y factor 1, z factor 1

    auto image = makeImage<float>(Eigen::Vector3i(9, 5, 4));
    image->setSpacing(Eigen::Vector3d(0.7, 1.3, 2.0));
    auto cpu = R::createWeightsLike(*image, false);
    auto gpu = R::createWeightsLike(*image, true);
    EXPECT_EQ(gpu->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(gpu->descriptor().channels(), 1);
    EXPECT_EQ(gpu->descriptor().spacing(), image->descriptor().spacing());
    const auto a = values(*cpu);
    const auto b = values(*gpu);
    // The two forms calculate separately, so they are held to 2e-7, a few float steps just below
    // 1, and not to equality.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 2e-7) << i;
}

TEST(RecombinationAccumulation, DefaultAveragesStoredValues)
{
    auto sum = floatImage(Eigen::Vector3i(1, 1, 1));
    auto count = countImage(Eigen::Vector3i(1, 1, 1));
    // The stored values add up to 1 + 2 + 6 = 9 over three coverings, which gives the mean 3.
    for (double v : {1.0, 2.0, 6.0})
    {
        auto patch = makeImage<unsigned char>(Eigen::Vector3i(1, 1, 1), 1, {v});
        patch->setShiftScale(10.0, 2.0); // stored values are added, shift and scale ignored
        R::addPixelData(patch->mem(), kZero, floats(*sum), counts(*count), kZero, Eigen::Vector3i::Ones());
    }
    EXPECT_EQ(floats(*sum).pointer()[0], 9.0f);
    EXPECT_EQ(counts(*count).pointer()[0], 3u);
    R::normalizeByCount(floats(*sum), counts(*count));
    EXPECT_EQ(floats(*sum).pointer()[0], 3.0f);
}

TEST(RecombinationAccumulation, CountsBeyond255Coverings)
{
    auto sum = floatImage(Eigen::Vector3i(1, 1, 1));
    auto count = countImage(Eigen::Vector3i(1, 1, 1));
    auto patch = makeImage<unsigned char>(Eigen::Vector3i(1, 1, 1), 1, {7.0});
    // 300 coverings of 7 add up to 2100. An 8-bit counter would wrap to 44 and give about 47.7
    // instead of 7.
    for (int i = 0; i < 300; ++i)
        R::addPixelData(patch->mem(), kZero, floats(*sum), counts(*count), kZero, Eigen::Vector3i::Ones());
    R::normalizeByCount(floats(*sum), counts(*count));
    EXPECT_FLOAT_EQ(floats(*sum).pointer()[0], 7.0f);
}

TEST(RecombinationAccumulation, WeightedAveragesAndFloorsTinyWeights)
{
    auto sum = floatImage(Eigen::Vector3i(1, 1, 1));
    auto weightSum = floatImage(Eigen::Vector3i(1, 1, 1));
    // The sum is 4 * 0.5 + 8 * 0.25 = 4 over a weight of 0.75, and 4 / 0.75 is 5.3333335 in float.
    // Weights need not add up to 1.
    for (auto [v, w] : {std::pair{4.0, 0.5}, std::pair{8.0, 0.25}})
    {
        auto patch = makeImage<short>(Eigen::Vector3i(1, 1, 1), 1, {v});
        auto weight = makeImage<float>(Eigen::Vector3i(1, 1, 1), 1, {w});
        R::addPixelDataWithWeights(patch->mem(), floats(*weight), kZero, floats(*sum), floats(*weightSum), kZero,
                                   Eigen::Vector3i::Ones());
    }
    EXPECT_EQ(floats(*sum).pointer()[0], 4.0f);
    EXPECT_EQ(floats(*weightSum).pointer()[0], 0.75f);
    R::normalizeByWeights(floats(*sum), floats(*weightSum));
    EXPECT_EQ(floats(*sum).pointer()[0], 5.3333335f);

    // The divisor is floored at FLT_EPSILON, which is 2^-23. A sum of 1 over 1e-8 and over the
    // floor itself therefore both give 2^23 = 8388608.
    for (float w : {1e-8f, FLT_EPSILON})
    {
        auto s = makeImage<float>(Eigen::Vector3i(2, 1, 1), 1, {1.0});
        auto ws = makeImage<float>(Eigen::Vector3i(2, 1, 1), 1, {w});
        R::normalizeByWeights(floats(*s), floats(*ws));
        EXPECT_EQ(floats(*s).pointer()[1], 8388608.0f) << w;
    }
}

TEST(RecombinationAccumulation, ConversionOfStoredValuesToFloat)
{
    auto sum = floatImage(Eigen::Vector3i(1, 1, 1));
    auto weightSum = floatImage(Eigen::Vector3i(1, 1, 1));
    // The stored double is narrowed to float before it is multiplied, so the expected value is the
    // float nearest to 1/3 times 0.75.
    auto third = makeImage<double>(Eigen::Vector3i(1, 1, 1), 1, {1.0 / 3.0});
    auto weight = makeImage<float>(Eigen::Vector3i(1, 1, 1), 1, {0.75});
    R::addPixelDataWithWeights(third->mem(), floats(*weight), kZero, floats(*sum), floats(*weightSum), kZero,
                               Eigen::Vector3i::Ones());
    EXPECT_EQ(floats(*sum).pointer()[0], 0.3333333432674408f * 0.75f);

    auto intSum = floatImage(Eigen::Vector3i(1, 1, 1));
    auto count = countImage(Eigen::Vector3i(1, 1, 1));
    // 2^24 + 1 has no float of its own and becomes the even neighbour 2^24, so large integers lose
    // their last bits as soon as they are added.
    auto big = makeImage<int>(Eigen::Vector3i(1, 1, 1), 1, {16777217.0});
    R::addPixelData(big->mem(), kZero, floats(*intSum), counts(*count), kZero, Eigen::Vector3i::Ones());
    EXPECT_EQ(floats(*intSum).pointer()[0], 16777216.0f);
}

TEST(RecombinationAccumulation, ClipsToTheOutputImage)
{
    auto patch = makeImage<unsigned short>(Eigen::Vector3i(6, 2, 1), 1, {}, 1.0); // 1 .. 12
    auto sum = floatImage(Eigen::Vector3i(6, 2, 1));
    auto count = countImage(Eigen::Vector3i(6, 2, 1));
    // The patch starts three columns left of the image, so its columns 3 to 5 land on columns 0 to
    // 2: 4, 5, 6 from the first row and 10, 11, 12 from the second.
    R::addPixelData(patch->mem(), kZero, floats(*sum), counts(*count), Eigen::Vector3i(-3, 0, 0),
                    Eigen::Vector3i(6, 2, 1));
    EXPECT_EQ(values(*sum), (std::vector<double>{4, 5, 6, 0, 0, 0, 10, 11, 12, 0, 0, 0}));
    EXPECT_EQ(values(*count), (std::vector<double>{1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0}));

    auto lower = floatImage(Eigen::Vector3i(6, 2, 1));
    auto lowerCount = countImage(Eigen::Vector3i(6, 2, 1));
    // Moved down by one, the first row of the patch lands on the second row of the image and the
    // second row is dropped.
    R::addPixelData(patch->mem(), kZero, floats(*lower), counts(*lowerCount), Eigen::Vector3i(0, 1, 0),
                    Eigen::Vector3i(6, 2, 1));
    EXPECT_EQ(values(*lower), (std::vector<double>{0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}));

    // Both offsets place the patch flush against the image without a shared voxel: x = 6 is one
    // past the last column, and a height of 2 from y = -2 ends just before row 0. Nothing is
    // written and nothing is thrown.
    for (const Eigen::Vector3i& outside : {Eigen::Vector3i(6, 0, 0), Eigen::Vector3i(0, -2, 0)})
    {
        auto s = floatImage(Eigen::Vector3i(6, 2, 1));
        auto c = countImage(Eigen::Vector3i(6, 2, 1));
        R::addPixelData(patch->mem(), kZero, floats(*s), counts(*c), outside, Eigen::Vector3i(6, 2, 1));
        EXPECT_EQ(values(*s), std::vector<double>(12, 0.0));
        EXPECT_EQ(values(*c), std::vector<double>(12, 0.0));
    }
}

namespace {

// One conversion case: the target pixel type as an integer, the accumulated value, and the stored
// value expected after the cast.
struct CastRow
{
    int type;
    double sum;
    double expected;
};

} // namespace

// Halves are rounded away from zero first, then the integer is reduced modulo the range of the
// target. As BYTE, 127.5 becomes 128 and wraps to -128, and 300.4 becomes 300 and leaves 44; as
// UBYTE, -0.6 becomes -1 and so 255. The floating targets keep their fraction.
TEST(RecombinationCastBack, RoundsAndWrapsWithoutClamping)
{
    const std::vector<CastRow> rows{
        {PixelTypes::BYTE, 2.5, 3},
        {PixelTypes::BYTE, -0.5, -1},
        {PixelTypes::BYTE, -2.5, -3},
        {PixelTypes::BYTE, 127.5, -128},
        {PixelTypes::BYTE, 300.4, 44},
        {PixelTypes::UBYTE, -1.0, 255},
        {PixelTypes::UBYTE, -0.6, 255},
        {PixelTypes::UBYTE, 255.5, 0},
        {PixelTypes::SHORT, -32768.5, 32767},
        {PixelTypes::USHORT, 65535.5, 0},
        {PixelTypes::INT, 1.5, 2},
        {PixelTypes::UINT, -1.2, 4294967295.0},
        {PixelTypes::DOUBLE, 2.5, 2.5},
        {PixelTypes::HFLOAT, 5131.25, 5131.25},
    };
    for (const CastRow& row : rows)
        for (bool gpu : {false, true})
        {
            SCOPED_TRACE(testing::Message() << row.type << " " << row.sum << " gpu " << gpu);
            auto sum = R::createImage(ImageDescriptor(PixelTypes::FLOAT, 2, 1, 1, 1), Eigen::Matrix4d::Identity(), gpu);
            floats(*sum).setValue(0, static_cast<float>(row.sum));
            floats(*sum).setValue(1, static_cast<float>(row.sum));
            sum->setDirtyMem();
            // A count of 1 leaves the sum undivided, so the result shows the rounding and wrapping
            // alone.
            auto count = makeImage<R::CountType>(Eigen::Vector3i(2, 1, 1), 1, {1.0});
            auto out = RecombinePatchesOperation::normalizeAndCastBack(*sum, *count, PixelType(row.type), 3.0, 0.5,
                                                                       RecombineMode::Default, gpu);
            ASSERT_TRUE(out);
            EXPECT_EQ(int(out->descriptor().pixelType()), row.type);
            EXPECT_EQ(out->descriptor().shift(), 3.0);
            EXPECT_EQ(out->descriptor().scale(), 0.5);
            EXPECT_EQ(valueAt(*out, 1), row.expected);
        }
}

// A FLOAT target is treated differently from the types above: the shift 5 and scale 3 passed in do
// not reach the descriptor, which reads 0 and 1.
TEST(RecombinationCastBack, FloatTargetIsTheSumImage)
{
    auto sum = floatImage(Eigen::Vector3i(3, 1, 1), 2);
    for (int i = 0; i < 6; ++i)
        floats(*sum).setValue(i, 6.0f + i);
    // One weight per voxel divides both of its channels, so the sums 6 to 11 become 3 to 5.5.
    auto weights = makeImage<float>(Eigen::Vector3i(3, 1, 1), 1, {2.0});
    auto out = RecombinePatchesOperation::normalizeAndCastBack(*sum, *weights, PixelTypes::FLOAT, 5.0, 3.0,
                                                               RecombineMode::Weighted, false);
    EXPECT_EQ(out->descriptor().shift(), 0.0);
    EXPECT_EQ(out->descriptor().scale(), 1.0);
    EXPECT_EQ(values(*out), (std::vector<double>{3, 3.5, 4, 4.5, 5, 5.5}));

    // Two voxels cannot normalise three. The inner catch checks the text and rethrows, so that
    // EXPECT_THROW still sees the exception.
    auto wrong = makeImage<float>(Eigen::Vector3i(2, 1, 1));
    EXPECT_THROW(
        {
            try
            {
                RecombinePatchesOperation::normalizeAndCastBack(*sum, *wrong, PixelTypes::FLOAT, 0, 1,
                                                                RecombineMode::Default, false);
            }
            catch (const OperationException& e)
            {
                EXPECT_STREQ(e.what(), "[RecombinePatchesOperation] recombination images and weights have "
                                       "incompatible descriptors.");
                throw;
            }
        },
        OperationException);
}

TEST(RecombinationImages, CreateImage)
{
    // An unsupported pixel type number yields a null image and no exception, so callers have to
    // test the result.
    EXPECT_FALSE(R::createImage(ImageDescriptor(PixelType(5128), 2), Eigen::Matrix4d::Identity(), false));

    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld(0, 3) = 4.0;
    ImageDescriptor d(PixelTypes::USHORT, 3, 2, 1, 2);
    d.setShiftScale(1024.0, 1.0);
    d.setSpacing(Eigen::Vector3d(0.5, 1, 2));
    // In host memory the fill is the stored value 0 whatever the shift is. The two paths therefore
    // differ for this descriptor with its shift of 1024, and would agree for a shift of 0.
    for (bool gpu : {false, true})
    {
        auto image = R::createImage(d, toWorld, gpu);
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->descriptor().isApprox(d));
        EXPECT_TRUE(image->matrixToWorld().isApprox(toWorld));
        // On the GPU the fill is the real value 0, stored under the shift.
        EXPECT_EQ(values(*image), std::vector<double>(12, gpu ? 1024.0 : 0.0)) << gpu;
    }
}

TEST(RecombinationCastBack, RoundingGlslCopiesTheOperand)
{
    // The wrapper pairs a host functor with its GLSL text, so the rounding rule exists in two
    // places that must be kept in step.
    const ImageMath::ImgOps::unaryLambdaWrapper<R::RoundHalfAway, R::RoundGlsl> round({}, {});
    // Braces in the operand are copied as they stand and not filled in as placeholders.
    EXPECT_EQ(round.evalString("a{0}b{}"), "round(a{0}b{})");
    EXPECT_EQ(round.evalString(""), "round()");
    EXPECT_EQ(round(2.5), 3.0);
    EXPECT_EQ(round(-0.5), -1.0);
}
