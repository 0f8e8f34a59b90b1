/*
 * Checks resampling of image sets onto other pixel grids by comparing output values, descriptors
 * and placements with results worked out by hand. The helpers build small sets from value lists,
 * describe target grids, run the algorithm and read pixels back as doubles. A target grid comes
 * from explicit descriptors, from a reference set, or from a spacing or dimension setting. The
 * tests go from grids that must reproduce the input, through interpolation, rounding and
 * averaging, to the pairing of frames with targets, the attributes of the output and the settings.
 * Many of them reuse one algorithm object, so its parameters carry over from one run to the next
 * until they are set again.
 */
#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Data/DataSourceComponent.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>

using namespace Ravelith;

namespace {

/// A world placement with a rotation and a translation that are not whole numbers.
Eigen::Matrix4d placement()
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // The axis is normalized because AngleAxis expects a unit vector; otherwise the block would
    // not be a pure rotation.
    m.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
    m.block<3, 1>(0, 3) = Eigen::Vector3d(12.3, -7.7, 101.1);
    return m;
}

// The values repeat cyclically over all elements, channels running fastest, so a list of one value
// gives a constant image. The list must not be empty, since its size is the divisor of the index,
// and its entries must fit T.
template <typename T>
std::shared_ptr<TypedImage<T>> makeImage(const Eigen::Vector3i& dims, int channels, const Eigen::Vector3d& spacing,
                                         const std::vector<double>& values)
{
    ImageDescriptor d(Utils::imageTypeId<T>(), dims, channels);
    d.setSpacing(spacing);
    std::shared_ptr<TypedImage<T>> image = TypedImage<T>::create(d);
    for (size_t i = 0; i < d.numElements(); ++i)
        image->setValue(i, static_cast<T>(values[i % values.size()]));
    return image;
}

// Wraps one image as a set with a single frame. The spacing belongs to the image descriptor while
// the placement is set on the shared image, so tests can vary them separately.
template <typename T>
std::unique_ptr<SharedImageSet> makeSet(const Eigen::Vector3i& dims, int channels, const Eigen::Vector3d& spacing,
                                        const std::vector<double>& values,
                                        const Eigen::Matrix4d& toWorld = Eigen::Matrix4d::Identity())
{
    auto set = std::make_unique<SharedImageSet>();
    auto image =
        std::make_shared<SharedImage>(std::shared_ptr<MemImage>(makeImage<T>(dims, channels, spacing, values)));
    image->setMatrixToWorld(toWorld);
    set->add(image);
    return set;
}

/// Runs the algorithm and hands over its one output set (null when there is none).
std::unique_ptr<SharedImageSet> run(ImageResamplingAlgorithm& algorithm)
{
    algorithm.compute();
    // Taking the output moves ownership out of the algorithm, so a result stays valid when the
    // same algorithm runs again.
    OwningDataList output = algorithm.takeOutput();
    EXPECT_LE(output.size(), 1u);
    return output.extractFirstImage();
}

// Doubles let one kind of expected list serve every element type. If the frame does not hold T,
// the check fails without ending the test, and the list comes back empty.
template <typename T>
std::vector<double> valuesOf(const SharedImageSet& set, int frame = 0)
{
    const auto* image = TypedImage<T>::cast(set.mem(frame));
    EXPECT_NE(image, nullptr);
    std::vector<double> values;
    if (image)
        for (size_t i = 0; i < image->numElements(); ++i)
            values.push_back(static_cast<double>(image->value(i)));
    return values;
}

// The UBYTE type is just a filler: the target contributes dimensions, spacing and placement, while
// the output keeps the input's pixel type. The matrix places the centre of the grid, so grids of
// different size with the same matrix are concentric.
ImageDescriptorWorld grid(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing,
                          const Eigen::Matrix4d& toWorld = Eigen::Matrix4d::Identity())
{
    ImageDescriptor d(PixelTypes::UBYTE, dims);
    d.setSpacing(spacing);
    return ImageDescriptorWorld(d, toWorld);
}

Eigen::Matrix4d translation(const Eigen::Vector3d& t)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 3) = t;
    return m;
}

// An empty fixture whose parameter is the element type; the tests on it are instantiated for each
// type in PixelTypeList.
template <typename T>
class ResamplingIdentity : public ::testing::Test
{
};
using ElementTypes = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(ResamplingIdentity, ElementTypes);

} // namespace

// Resampling onto the image's own grid reproduces every element, whatever the interpolation, the reduction,
// the placement and the values (the extremes of each type included).
TYPED_TEST(ResamplingIdentity, OwnGridReproducesEveryElement)
{
    using T = TypeParam;
    // A fixed seed keeps the values the same from run to run.
    Random::Generator random(17);
    // lowest() is used rather than min(), which for floating types is the smallest positive value.
    // The 204 values fill 7 * 5 * 4 * 3 = 420 elements, so each of them, the extremes included,
    // occurs at least twice.
    std::vector<double> values = {static_cast<double>(std::numeric_limits<T>::lowest()),
                                  static_cast<double>(std::numeric_limits<T>::max()), 0.0, 1.0};
    // Integer types get whole numbers from 0 to 100, which even a signed 8-bit type can hold.
    for (int i = 0; i < 200; ++i)
        values.push_back(std::is_floating_point_v<T> ? random.getUniformReal(-1e6, 1e6)
                                                     : std::round(random.getUniformReal(0.0, 100.0)));
    const Eigen::Vector3d spacing(0.7, 1.3, 2.1);
    const auto set = makeSet<T>(Eigen::Vector3i(7, 5, 4), 3, spacing, values, placement());
    // The expectation is read back from the image and not taken from the list, because storing a
    // double as T can already round it.
    const std::vector<double> expected = valuesOf<T>(*set);

    // Four ways lead to the same grid: no target at all, the image's own descriptor, its own
    // spacing with the extent preserved, and its own dimensions.
    for (int interpolation : {0, 1})
        for (int reduction : {0, 1})
            for (int way = 0; way < 4; ++way)
            {
                SCOPED_TRACE(testing::Message()
                             << "interpolation " << interpolation << " reduction " << reduction << " way " << way);
                ImageResamplingAlgorithm algorithm(set.get());
                algorithm.p_interpolationMode = interpolation;
                algorithm.p_reductionMode = reduction;
                if (way == 1)
                    algorithm.setInput(set.get(), {set->get(0)->descriptorWorld()});
                if (way == 2)
                {
                    algorithm.p_preserveExtent = true;
                    algorithm.setTargetSpacing(spacing);
                }
                if (way == 3)
                    algorithm.setTargetDimensions(Eigen::Vector3i(7, 5, 4));
                const auto out = run(algorithm);
                ASSERT_NE(out, nullptr);
                ASSERT_EQ(out->size(), 1);
                // The whole descriptor is compared, so the pixel type, channels and spacing must
                // survive as well as the dimensions.
                EXPECT_EQ(out->mem(0)->descriptor(), set->mem(0)->descriptor());
                EXPECT_TRUE(out->get(0)->matrixToWorld().isApprox(placement()));
                EXPECT_EQ(valuesOf<T>(*out), expected);
            }
}

// A grid that coincides with the input's is copied (in parallel above 65536 elements) with what reading each
// pixel with weight 1 gives: every integer element unchanged, floating ones as 0 + 1 * v (-0 becomes +0).
TEST(ImageResampling, OwnGridOfALargeImageKeepsElements)
{
    // 34040 pixels of 2 channels are 68080 elements, just above the limit for the parallel copy.
    const Eigen::Vector3i dims(40, 37, 23); // 34040 pixels of 2 channels
    const Eigen::Vector3d spacing(0.5, 0.8, 1.7);
    std::vector<double> values;
    // The period of 997 does not divide the row length or the slice size, so elements copied to a
    // wrong place do not easily match by chance.
    for (int i = 0; i < 997; ++i)
        values.push_back(double((i * 7919) % 65536));
    const auto shorts = makeSet<std::uint16_t>(dims, 2, spacing, values, placement());
    ImageResamplingAlgorithm algorithm(shorts.get(), std::vector{shorts->get(0)->descriptorWorld()});
    const auto copied = run(algorithm);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(valuesOf<std::uint16_t>(*copied), valuesOf<std::uint16_t>(*shorts));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The five values probe what a plain copy or an inexact weight would get wrong: a negative
    // zero, a NaN and a number close to the largest float among them.
    const auto floats = makeSet<float>(dims, 2, spacing, {-0.0, 1.25, nan, -7.5, 3e38}, placement());
    algorithm.setInput(floats.get(), {floats->get(0)->descriptorWorld()});
    const auto out = run(algorithm);
    ASSERT_NE(out, nullptr);
    const float* p = TypedImage<float>::cast(out->mem(0))->pointer();
    // The pattern has period 5 and 68080 is a multiple of 5, so reading up to p[i + 4] stays
    // inside the buffer. A comparison of whole lists would not do here, as NaN is unequal to
    // itself and -0 equals +0.
    for (std::size_t i = 0; i < 2 * std::size_t(dims.prod()); i += 5)
    {
        ASSERT_EQ(p[i], 0.0f);
        // -0.0f == 0.0f holds, so the sign has to be tested on its own.
        ASSERT_FALSE(std::signbit(p[i])) << i;
        ASSERT_EQ(p[i + 1], 1.25f);
        ASSERT_TRUE(std::isnan(p[i + 2]));
        ASSERT_EQ(p[i + 3], -7.5f);
        ASSERT_EQ(p[i + 4], 3e38f);
    }
}

TYPED_TEST(ResamplingIdentity, IntegerShiftsMoveValuesAndFillZeros)
{
    using T = TypeParam;
    // One row of 5 pixels, 2 channels; the target grid lies 2 pixels further along x.
    const auto set = makeSet<T>(Eigen::Vector3i(5, 1, 1), 2, Eigen::Vector3d(1.5, 1, 1),
                                {10, 11, 20, 21, 30, 31, 40, 41, 50, 51}, placement());
    // The translation stands on the right, so it acts along the image's own x axis before the
    // rotation. A shift of 3.0 at a spacing of 1.5 is 2 pixels: output pixel 0 reads input pixel
    // 2, which holds 30 and 31.
    Eigen::Matrix4d shifted = placement() * translation(Eigen::Vector3d(3.0, 0, 0));
    for (int interpolation : {0, 1})
    {
        // A new algorithm for each mode starts with edge extension off again, after the previous
        // pass switched it on.
        ImageResamplingAlgorithm algorithm(set.get(), std::vector{grid({5, 1, 1}, {1.5, 1, 1}, shifted)});
        algorithm.p_interpolationMode = interpolation;
        const auto out = run(algorithm);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(valuesOf<T>(*out), (std::vector<double>{30, 31, 40, 41, 50, 51, 0, 0, 0, 0}));
        algorithm.p_extendEdges = true;
        const auto extended = run(algorithm);
        // Output pixels 3 and 4 fall on input indices 5 and 6, beyond the last index 4, and now
        // repeat the last pixel with both of its channels.
        EXPECT_EQ(valuesOf<T>(*extended), (std::vector<double>{30, 31, 40, 41, 50, 51, 50, 51, 50, 51}));
    }
}

TEST(ImageResampling, FinerGridNearestKeepsInputValuesLinearInterpolates)
{
    // 2 x 2 pixels upsampled to 4 x 4 by a target spacing keeping the extent.
    const auto set = makeSet<float>(Eigen::Vector3i(2, 2, 1), 1, Eigen::Vector3d(1, 1, 1), {0, 10, 20, 30});
    ImageResamplingAlgorithm algorithm(set.get());
    algorithm.p_preserveExtent = true;
    algorithm.setTargetSpacing(Eigen::Vector3d(0.5, 0.5, 1.0));

    algorithm.p_interpolationMode = 0;
    auto out = run(algorithm);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->mem(0)->descriptor().dimensions(), Eigen::Vector3i(4, 4, 1));
    EXPECT_TRUE(out->mem(0)->descriptor().spacing().isApprox(Eigen::Vector3d(0.5, 0.5, 1.0)));
    std::vector<double> nearest = valuesOf<float>(*out);
    // Comparing as sets shows that no new value appeared and that none of the four was lost,
    // without fixing which way ties between pixels go.
    EXPECT_EQ(std::set<double>(nearest.begin(), nearest.end()), (std::set<double>{0, 10, 20, 30}));
    EXPECT_EQ(nearest[0], 0);
    EXPECT_EQ(nearest[15], 30);

    // Pixel centres of the fine grid lie at input indices -0.25, 0.25, 0.75, 1.25 (edges clamp).
    algorithm.p_interpolationMode = 1;
    out = run(algorithm);
    ASSERT_NE(out, nullptr);
    // Along x the weights give 0, 2.5, 7.5 and 10. The second row lies at y index 0.25 and adds
    // 0.25 * 20 = 5 to each, the third adds 15 and the last, clamped, 20. The outer points are
    // beyond the pixel centres but still within the image's extent, so they are not filled with
    // zeros.
    EXPECT_EQ(valuesOf<float>(*out),
              (std::vector<double>{0, 2.5, 7.5, 10, 5, 7.5, 12.5, 15, 15, 17.5, 22.5, 25, 20, 22.5, 27.5, 30}));
}

TEST(ImageResampling, FinerGridThroughInputPixelsReadsThemExactly)
{
    // 3 pixels onto 5 of half the spacing: every other output pixel lies on an input pixel.
    const auto set = makeSet<uint16_t>(Eigen::Vector3i(3, 1, 1), 1, Eigen::Vector3d(0.3, 1, 1), {65535, 3, 0},
                                       placement());
    // Both grids share their centre: the input pixels lie at -0.3, 0 and 0.3, the output pixels at
    // -0.3, -0.15, 0, 0.15 and 0.3.
    ImageResamplingAlgorithm algorithm(set.get(), std::vector{grid({5, 1, 1}, {0.15, 1, 1}, placement())});
    const auto out = run(algorithm);
    ASSERT_NE(out, nullptr);
    // The pixels in between are means: (65535 + 3) / 2 = 32769, and (3 + 0) / 2 = 1.5, which
    // rounds to 2. The others must be exact even at the largest value of the type.
    EXPECT_EQ(valuesOf<uint16_t>(*out), (std::vector<double>{65535, 32769, 3, 2, 0}));
}

TEST(ImageResampling, IntegerResultsRoundHalfAwayFromZero)
{
    // A single target pixel at the centre of two input pixels reads their mean.
    auto check = [](auto zero, std::vector<double> pair, double expected) {
        using T = decltype(zero);
        // The first argument serves to pass the element type; its value is not used.
        const auto set = makeSet<T>(Eigen::Vector3i(2, 1, 1), 1, Eigen::Vector3d(1, 1, 1), pair);
        ImageResamplingAlgorithm algorithm(set.get(), std::vector{grid({1, 1, 1}, {1, 1, 1})});
        const auto out = run(algorithm);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(valuesOf<T>(*out), std::vector<double>{expected}) << pair[0] << " " << pair[1];
    };
    check(uint8_t(), {0, 1}, 1);
    check(int8_t(), {-1, 0}, -1);
    // The mean 2.5 tells the rules apart: rounding half to even would give 2. Likewise -2.5 must
    // become -3 and not -2.
    check(int16_t(), {2, 3}, 3);
    check(int16_t(), {-3, -2}, -3);
    // The mean 4294967294.5 needs more digits than a float has, and rounding it up must still end
    // at the type's maximum without wrapping. The next case does the same at the lowest int32_t.
    check(uint32_t(), {4294967294.0, 4294967295.0}, 4294967295.0);
    check(int32_t(), {-2147483648.0, -2147483647.0}, -2147483648.0);
    // Floating types keep the fraction.
    check(float(), {1, 2}, 1.5);
}

TEST(ImageResampling, TargetSpacingAndDimensionsKeepTheExtent)
{
    const auto set = makeSet<float>(Eigen::Vector3i(10, 4, 3), 1, Eigen::Vector3d(1, 2, 3), {1}, placement());
    ImageResamplingAlgorithm algorithm(set.get());

    // The input measures 10 x 8 x 9, so a spacing of 3 gives 3.33, 2.67 and 3 pixels, each rounded
    // to 3.
    algorithm.setTargetSpacing(Eigen::Vector3d(3, 3, 3));
    algorithm.p_preserveExtent = false;
    auto out = run(algorithm);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->mem(0)->descriptor().dimensions(), Eigen::Vector3i(3, 3, 3));
    // Without preserving the extent the requested spacing is kept exactly, and the grid covers 9 x
    // 9 x 9 instead of 10 x 8 x 9.
    EXPECT_TRUE(out->mem(0)->descriptor().spacing().isApprox(Eigen::Vector3d(3, 3, 3)));
    EXPECT_TRUE(out->get(0)->matrixToWorld().isApprox(placement()));

    algorithm.p_preserveExtent = true;
    out = run(algorithm);
    EXPECT_EQ(out->mem(0)->descriptor().dimensions(), Eigen::Vector3i(3, 3, 3));
    // Now the extent is kept and the spacing gives way: 10 / 3, 8 / 3 and 9 / 3.
    EXPECT_TRUE(out->mem(0)->descriptor().spacing().isApprox(Eigen::Vector3d(10.0 / 3, 8.0 / 3, 3)));
    // Inside the input, a constant image stays constant.
    for (double v : valuesOf<float>(*out))
        EXPECT_FLOAT_EQ(v, 1.0f);

    // Setting dimensions also switches the target mode, replacing the spacing set before. The
    // spacing follows from the extent: 10 / 5 = 2, 8 / 8 = 1 and 9 / 1 = 9.
    algorithm.setTargetDimensions(Eigen::Vector3i(5, 8, 1));
    EXPECT_EQ(algorithm.p_targetMode.value(), ImageResamplingAlgorithm::TargetDimensions);
    out = run(algorithm);
    EXPECT_EQ(out->mem(0)->descriptor().dimensions(), Eigen::Vector3i(5, 8, 1));
    EXPECT_TRUE(out->mem(0)->descriptor().spacing().isApprox(Eigen::Vector3d(2, 1, 9)));
    EXPECT_TRUE(out->get(0)->matrixToWorld().isApprox(placement()));

    // Settings that give no grid fail without output.
    Log::CaptureSink capture;
    algorithm.setTargetDimensions(Eigen::Vector3i(0, 8, 1));
    EXPECT_EQ(run(algorithm), nullptr);
    EXPECT_EQ(algorithm.status(), Algorithm::Error);
    algorithm.setTargetSpacing(Eigen::Vector3d(1, 0, 1));
    EXPECT_EQ(run(algorithm), nullptr);
    EXPECT_EQ(capture.count("The target settings give no valid grid for image 0.", Log::Error,
                            "ImageResamplingAlgorithm"),
              2u);

    // A target descriptor without pixels fails the same way.
    algorithm.setInput(set.get(), {grid({4, 0, 1}, {1, 1, 1})});
    EXPECT_EQ(run(algorithm), nullptr);
    EXPECT_TRUE(capture.contains("Cannot resample image 0 onto a grid of 4 x 0 x 1 pixels.", Log::Error,
                                 "ImageResamplingAlgorithm"));
}

TEST(ImageResampling, TargetSpacingKeepsATwoDimensionalImageOneSlice)
{
    // A slice of 3 mm, as a volume cut into slices gives them: a finer target spacing along z adds no slices.
    const auto set = makeSet<float>(Eigen::Vector3i(8, 9, 1), 1, Eigen::Vector3d(2, 1.5, 3), {1}, placement());
    ImageResamplingAlgorithm algorithm(set.get());
    algorithm.setTargetSpacing(Eigen::Vector3d(1, 1, 1));
    for (const bool preserve : {true, false})
    {
        algorithm.p_preserveExtent = preserve;
        const auto out = run(algorithm);
        ASSERT_NE(out, nullptr);
        const ImageDescriptor& d = out->mem(0)->descriptor();
        // The extent is 16 x 13.5 x 3. Along x and y that gives 16 and 13.5, rounded to 14; along
        // z it would give 3 slices, but a single slice stays single.
        EXPECT_EQ(d.dimensions(), Eigen::Vector3i(16, 14, 1)) << "preserve extent " << preserve;
        // With the extent preserved, the one slice keeps its thickness of 3; otherwise it takes
        // the requested spacing of 1.
        EXPECT_DOUBLE_EQ(d.spacing().z(), preserve ? 3.0 : 1.0);
        EXPECT_TRUE(out->get(0)->matrixToWorld().isApprox(placement()));
    }
}

TEST(ImageResampling, AveragingOverReducedPixels)
{
    // 8 pixels onto 2: lookup reads the centre (input index 1.5), averaging the mean of four samples.
    const auto set = makeSet<double>(Eigen::Vector3i(8, 1, 1), 1, Eigen::Vector3d(1, 1, 1), {0, 0, 0, 8, 4, 4, 4, 4});
    ImageResamplingAlgorithm algorithm(set.get());
    algorithm.setTargetDimensions(Eigen::Vector3i(2, 1, 1));
    algorithm.p_reductionMode = ImageResamplingAlgorithm::Lookup;
    EXPECT_EQ(valuesOf<double>(*run(algorithm)), (std::vector<double>{0, 4}));
    algorithm.p_reductionMode = ImageResamplingAlgorithm::Average;
    EXPECT_EQ(valuesOf<double>(*run(algorithm)), (std::vector<double>{2, 4}));
    // Nearest interpolation never averages.
    algorithm.p_interpolationMode = 0;
    const std::vector<double> nearest = valuesOf<double>(*run(algorithm));
    for (double v : nearest)
        EXPECT_TRUE(v == 0 || v == 8 || v == 4) << v;
}

TEST(ImageResampling, FramesAndTargets)
{
    auto set = makeSet<uint8_t>(Eigen::Vector3i(3, 3, 1), 1, Eigen::Vector3d(1, 1, 1), {1});
    // The second frame is filled with 2 and the first with 1, so a value tells which frame an
    // output came from.
    set->add(std::make_shared<SharedImage>(
        std::shared_ptr<MemImage>(makeImage<uint8_t>(Eigen::Vector3i(3, 3, 1), 1, Eigen::Vector3d(1, 1, 1), {2}))));
    const auto a = grid({2, 2, 1}, {1, 1, 1});
    // This grid lies on the input's last row, at y = 1, with x from -0.75 to 0.75, so its points
    // all fall inside the 3 x 3 image.
    const auto b = grid({4, 1, 1}, {0.5, 1, 1}, translation(Eigen::Vector3d(0, 1, 0)));
    const auto c = grid({1, 1, 1}, {1, 1, 1});

    // As many targets as frames: pairwise.
    ImageResamplingAlgorithm algorithm(set.get(), std::vector{a, b});
    auto out = run(algorithm);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(out->mem(0)->descriptor().dimensions(), Eigen::Vector3i(2, 2, 1));
    EXPECT_EQ(valuesOf<uint8_t>(*out, 1), (std::vector<double>{2, 2, 2, 2}));
    EXPECT_TRUE(out->get(1)->matrixToWorld().isApprox(b.matrixToWorld()));

    // One target takes every frame.
    algorithm.setInput(set.get(), {c});
    out = run(algorithm);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(valuesOf<uint8_t>(*out, 0), std::vector<double>{1});
    EXPECT_EQ(valuesOf<uint8_t>(*out, 1), std::vector<double>{2});

    // One frame goes onto every target; a reference set gives its frames' descriptors.
    auto single = makeSet<uint8_t>(Eigen::Vector3i(3, 3, 1), 1, Eigen::Vector3d(1, 1, 1), {7});
    ImageResamplingAlgorithm onReference(single.get(), set.get());
    out = run(onReference);
    ASSERT_EQ(out->size(), 2);
    // Parentheses matter: this is a list of nine sevens, one for each pixel of a 3 x 3 frame,
    // whereas braces would make a list of 9 and 7.
    EXPECT_EQ(valuesOf<uint8_t>(*out, 1), std::vector<double>(9, 7));
    algorithm.setInput(single.get(), {a, b, c});
    out = run(algorithm);
    ASSERT_EQ(out->size(), 3);
    EXPECT_EQ(out->mem(1)->descriptor().dimensions(), Eigen::Vector3i(4, 1, 1));

    // Other counts, no input and empty input fail without output.
    Log::CaptureSink capture;
    // Three targets and two frames fit none of the pairings: the counts differ and neither of them
    // is one.
    algorithm.setInput(set.get(), {a, b, c});
    EXPECT_EQ(run(algorithm), nullptr);
    EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
    EXPECT_TRUE(capture.contains("Number of target descriptors (3) does not fit the number of images (2).", Log::Error,
                                 "ImageResamplingAlgorithm"));
    algorithm.setInput(nullptr);
    EXPECT_EQ(run(algorithm), nullptr);
    SharedImageSet empty;
    algorithm.setInput(&empty);
    EXPECT_EQ(run(algorithm), nullptr);
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST(ImageResampling, OutputSetAttributes)
{
    auto set = makeSet<float>(Eigen::Vector3i(2, 2, 2), 4, Eigen::Vector3d(1, 1, 1), {3});
    set->setName("input");
    set->setModality(Data::LABEL);
    set->properties().setParam("topDown", true);
    set->components().add(std::make_unique<DataSourceComponent>());
    set->setTimestamp(0, 4.5);

    ImageResamplingAlgorithm algorithm(set.get());
    auto plain = run(algorithm);
    ASSERT_NE(plain, nullptr);
    // Modality and timestamp reach the output even without keeping attributes, whereas the name
    // and the components stay behind.
    EXPECT_EQ(plain->modality(), Data::LABEL);
    EXPECT_EQ(plain->get(0)->modality(), Data::LABEL);
    EXPECT_EQ(plain->name(), "");
    EXPECT_TRUE(plain->components().empty());
    EXPECT_EQ(plain->mem(0)->descriptor().channels(), 4);
    EXPECT_DOUBLE_EQ(plain->timestamp(0), 4.5);

    algorithm.p_keepAttributes = true;
    auto kept = run(algorithm);
    EXPECT_EQ(kept->name(), "input");
    // The fallback is false, so this passes just when the property was really carried over.
    EXPECT_TRUE(kept->properties().paramOr("topDown", false));
    EXPECT_NE(kept->components().get<DataSourceComponent>(), nullptr);
    // The input is never changed.
    EXPECT_EQ(set->size(), 1);
}

TEST(ImageResampling, HalfFloatAndShiftScaleAreKept)
{
    // The descriptor is built by hand because the helpers derive the pixel type from the element
    // type, and half-float images are accessed as float too.
    ImageDescriptor d(PixelTypes::HFLOAT, Eigen::Vector3i(2, 1, 1), 1);
    d.setShiftScale(-3.0, 2.0);
    std::shared_ptr<MemImage> mem = MemImage::create(d);
    auto* typed = TypedImage<float>::cast(mem.get());
    ASSERT_NE(typed, nullptr);
    typed->setValue(size_t(0), 1.0f);
    typed->setValue(size_t(1), 2.0f);
    SharedImageSet set(mem);
    ImageResamplingAlgorithm algorithm(&set, std::vector{grid({1, 1, 1}, {1, 1, 1})});
    const auto out = run(algorithm);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->mem(0)->descriptor().pixelType(), PixelTypes::HFLOAT);
    // Shift and scale come from the input, as the target grid sets neither. They are not applied
    // to the values: 1.5 is the mean of the stored 1 and 2.
    EXPECT_DOUBLE_EQ(out->mem(0)->descriptor().shift(), -3.0);
    EXPECT_DOUBLE_EQ(out->mem(0)->descriptor().scale(), 2.0);
    EXPECT_EQ(valuesOf<float>(*out), std::vector<double>{1.5});
}

TEST(ImageResampling, SettingsAndCreation)
{
    ImageResamplingAlgorithm algorithm(nullptr, nullptr);
    int changes = 0;
    algorithm.p_preserveExtent.signalChanged.connect([&] { ++changes; });
    // Setting a parameter to the value it already has sends no signal, which also shows that the
    // default is false.
    algorithm.p_preserveExtent = false;
    EXPECT_EQ(changes, 0);
    algorithm.p_preserveExtent = true;
    EXPECT_EQ(changes, 1);

    const Properties config = algorithm.configuration();
    for (const char* key : {"preserveExtent", "interpolationMode", "reductionMode", "keepAttributes", "extendEdges",
                            "forceCPU", "targetMode", "targetSpacing", "targetDimensions"})
        EXPECT_TRUE(config.contains(key)) << key;

    // Where the images keep their grid, no value is interpolated and no point outside them is read: the keys of
    // both say so; where the grid changes, they act.
    const auto withoutEffect = [](const ParameterBase& parameter) {
        // Collects the first reason found; an empty string means the parameter acts. An effect may
        // come without a function, so that is tested before the call.
        std::string why;
        for (const SettingEffect& effect : parameter.effects())
            if (why.empty() && effect.withoutEffect)
                why = effect.withoutEffect(Properties(), parameter.name());
        return why;
    };
    SharedImageSet one;
    // One combination of target mode and explicit targets, and whether the parameters should then
    // report that they have no effect.
    struct Case
    {
        int targetMode;
        bool targets;
        bool named;
    };
    // The grid is kept just in the first case, with mode 0 and no targets. Modes 1 and 2 set a new
    // grid, and in the last case the targets do so despite mode 0.
    for (const Case& c : {Case{0, false, true}, Case{1, false, false}, Case{2, false, false}, Case{0, true, false}})
    {
        const auto resampling =
            c.targets ? std::make_unique<ImageResamplingAlgorithm>(&one, std::vector{grid({2, 2, 2}, {1, 1, 1})})
                      : std::make_unique<ImageResamplingAlgorithm>(&one, nullptr);
        resampling->p_targetMode = c.targetMode;
        for (const ParameterBase* parameter :
             std::vector<const ParameterBase*>{&resampling->p_interpolationMode, &resampling->p_extendEdges})
            EXPECT_EQ(!withoutEffect(*parameter).empty(), c.named)
                << parameter->name() << " in mode " << c.targetMode << (c.targets ? " with targets" : "");
    }

    SharedImageSet a, b;
    PointCloud cloud;
    Algorithm* created = nullptr;
    // One image set is enough and a second serves as reference; an empty list, other data or a
    // third set is refused.
    EXPECT_TRUE(ImageResamplingAlgorithm::createCompatible(DataList{&a}, nullptr));
    EXPECT_FALSE(ImageResamplingAlgorithm::createCompatible(DataList{}, nullptr));
    EXPECT_FALSE(ImageResamplingAlgorithm::createCompatible(DataList{&a, &cloud}, nullptr));
    EXPECT_FALSE(ImageResamplingAlgorithm::createCompatible(DataList{&a, &b, &a}, nullptr));
    ASSERT_TRUE(ImageResamplingAlgorithm::createCompatible(DataList{&a, &b}, &created));
    // The caller owns what createCompatible hands back, so it is wrapped before the next assertion
    // can leave the test.
    std::unique_ptr<Algorithm> owned(created);
    auto* resampling = dynamic_cast<ImageResamplingAlgorithm*>(created);
    ASSERT_NE(resampling, nullptr);
    EXPECT_EQ(resampling->input(), &a);
    EXPECT_EQ(resampling->reference(), &b);
    // The third argument keeps the reference although the input changes; without it, setInput
    // clears the reference.
    resampling->setInput(&b, {}, true);
    EXPECT_EQ(resampling->reference(), &b);
    resampling->setInput(&b);
    EXPECT_EQ(resampling->reference(), nullptr);
}
