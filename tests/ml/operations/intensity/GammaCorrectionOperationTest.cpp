#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/intensity/GammaCorrectionOperation.h>
#include <RavelithML/operations/intensity/GammaCorrectionOperationTrees.h>

#include "ml/operations/PointwiseTesting.h"

#include <cfloat>
#include <cmath>
#include <cstring>

using namespace PointwiseTesting;

namespace {

template <typename T>
class GammaTyped : public ::testing::Test
{
};
TYPED_TEST_SUITE(GammaTyped, ElementTypes);

/// The corrected real value of v for an image range [min, max] (single-precision bounds).
double corrected(double v, float min, float max, double gamma)
{
    const double range = double(max - min);
    return range * std::pow((v - double(min)) / range, gamma) + double(min);
}

/// A set of one image of T, two rows, holding the values (channels interleaved): 1-D images never go to the
/// GPU.
template <typename T>
std::shared_ptr<SharedImageSet> grid(const std::vector<double>& values, int channels = 1, double shift = 0,
                                     double scale = 1)
{
    const int width = static_cast<int>(values.size()) / channels / 2;
    auto img = makeImage<T>(width, 2, 1, channels,
                            [&](int x, int y, int, int c) { return values[size_t((y * width + x) * channels + c)]; });
    img->setShiftScale(shift, scale);
    return std::make_shared<SharedImageSet>(img);
}

} // namespace

// With a current context every pixel type the GPU takes is corrected (the engine falls back to the CPU
// here); int32, uint32 and double never go to the GPU and need float images.
TYPED_TEST(GammaTyped, CorrectedWhereTheGpuIsDecidedElseFloatOnly)
{
    using T = TypeParam;
    const std::vector<double> values = {10, 20, 40, 70, 100, 13, 55, 90};
    const double shift = 3, scale = 2;
    GammaCorrectionOperation op(0.5);
    auto set = grid<T>(values, 2, shift, scale);
    GlContext context;
    const bool gpu = !std::is_same_v<T, int> && !std::is_same_v<T, unsigned> && !std::is_same_v<T, double>;
    if (!gpu)
    {
        EXPECT_EQ(errorOf([&] { op.processImages(set); }), "[ML.GammaCorrectionOperation] Input image must be float");
        EXPECT_EQ(stored(*set), values);
        return;
    }
    EXPECT_EQ(op.processImages(set), set);
    // One range over both channels: stored 10 and 100 are real 2 and 47.
    const float min = float(10 / scale - shift), max = float(100 / scale - shift);
    const auto result = stored(*set);
    for (size_t k = 0; k < values.size(); ++k)
        EXPECT_EQ(result[k],
                  double(expectedStore<T>((corrected(values[k] / scale - shift, min, max, 0.5) + shift) * scale)))
            << k;
}

TEST(GammaCorrection, CpuPathNeedsFloatImagesAndKeepsEarlierOnes)
{
    GammaCorrectionOperation op(2.0);
    auto set = setOf<float>({0, 1, 2, 4});
    set->add(imageOf<uint8_t>({0, 100, 200}));
    set->add(imageOf<float>({0, 2}));
    EXPECT_EQ(errorOf([&] { op.processImages(set); }), "[ML.GammaCorrectionOperation] Input image must be float");
    EXPECT_EQ(stored(*set, 0), std::vector<double>({0, 0.25, 1, 4}));
    EXPECT_EQ(stored(*set, 1), std::vector<double>({0, 100, 200}));
    EXPECT_EQ(stored(*set, 2), std::vector<double>({0, 2}));

    // ForceCPU with a context: still the CPU path.
    GlContext context;
    op.setComputingDevice(ComputingDevice::ForceCPU);
    auto bytes = grid<uint8_t>({0, 100, 200, 50});
    EXPECT_NE(errorOf([&] { op.processImages(bytes); }), "");
}

TEST(GammaCorrection, RangesPerImageAndNarrowRangesUntouched)
{
    GammaCorrectionOperation op(2.0);
    auto set = setOf<float>({-1, 0, 1, 3});
    set->add(imageOf<float>({10, 20, 30}));
    // A range below FLT_EPSILON: left bit for bit, also in integer images on the GPU path.
    set->add(imageOf<float>({1.f, std::nextafter(1.f, 2.f)}));
    op.processImages(set);
    for (auto [image, values] :
         {std::pair(0, std::vector<double>({-1, 0, 1, 3})), std::pair(1, std::vector<double>({10, 20, 30}))})
    {
        const float min = float(values.front()), max = float(values.back());
        const auto result = stored(*set, image);
        for (size_t k = 0; k < values.size(); ++k)
            EXPECT_EQ(result[k], double(float(corrected(values[k], min, max, 2.0))));
    }
    EXPECT_EQ(stored(*set, 0), std::vector<double>({-1, -0.75, 0, 3}));
    EXPECT_EQ(stored(*set, 2), std::vector<double>({1, double(std::nextafter(1.f, 2.f))}));

    GlContext context;
    auto constant = grid<uint8_t>({7, 7, 7, 7});
    op.processImages(constant);
    EXPECT_EQ(stored(*constant), std::vector<double>({7, 7, 7, 7}));

    // Gamma 1 reproduces.
    GammaCorrectionOperation identity;
    auto same = grid<int16_t>({-5, 3, 17, 100});
    identity.processImages(same);
    EXPECT_EQ(stored(*same), std::vector<double>({-5, 3, 17, 100}));
}

TEST(GammaCorrection, ShaderTextAndConfiguration)
{
    EXPECT_EQ(GammaGlsl({-1.f, 3.f, 3, 2.0})("image0"), "4 * pow((image0-(-1))/4, vec3(2)) + (-1)");
    EXPECT_EQ(GammaGlsl({0.5f, 1.f, 1, 0.7})("x"), "0.5 * pow((x-(0.5))/0.5, float(0.7)) + (0.5)");
    auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 3));
    EXPECT_EQ(GammaCorrectionTrees::tree(GammaCorrectionTrees::ImageLeaf(*img), -1.f, 3.f, 2.0, 3).evalString(true),
              "4 * pow((image0-(-1))/4, vec3(2)) + (-1)");

    auto defaults = makeUniqueOperation<GammaCorrectionOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->p_gamma.value(), 1.0);
    EXPECT_FALSE(makeUniqueOperation<GammaCorrectionOperation>(Properties()));
    Properties p;
    p.setParam("gamma", 0.8);
    auto op = makeUniqueOperation<GammaCorrectionOperation>(p);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_gamma.value(), 0.8);

    // Labels are left alone by default.
    DataItem item;
    item.set("label", setOf<float>({0, 1, 2}));
    item.get("label")->tagAsTarget();
    op->process(item);
    EXPECT_EQ(stored(*std::dynamic_pointer_cast<SharedImageSet>(item.get("label")->content())),
              std::vector<double>({0, 1, 2}));
}
