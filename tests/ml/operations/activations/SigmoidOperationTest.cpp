/*
 * Checks the sigmoid 1 / (1 + e^(-scale * x)) in its forms: values computed on the CPU, the
 * generated shader expression, the display range set afterwards and the fallback for images with
 * too many channels. The value tests go through one helper that runs the operation in place and
 * returns the stored pixels, so expected numbers for integer or scaled images are stored values,
 * not real ones.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/activations/SigmoidOperation.h>
#include <RavelithML/operations/activations/SigmoidOperationTrees.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/GL/ContextManager.h>

#include <cmath>

using namespace PointwiseTesting;

namespace {

std::vector<double> sigmoid(const std::shared_ptr<SharedImageSet>& set, float scale = 1.f)
{
    SigmoidOperation op(scale);
    // The same set must come back, which is what makes reading the result from the argument valid.
    EXPECT_EQ(op.processImages(set), set);
    return stored(*set);
}

} // namespace

TEST(Sigmoid, ValuesAndSaturation)
{
    auto defaults = makeUniqueOperation<SigmoidOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->p_scale.value(), 1.f);

    EXPECT_EQ(sigmoid(setOf<double>({0, 1, -1})),
              std::vector<double>({0.5, 1 / (1 + std::exp(-1.0)), 1 / (1 + std::exp(1.0))}));
    // Scale 0 makes the exponent 0 for each finite input, even -1e300, hence 0.5 throughout.
    EXPECT_EQ(sigmoid(setOf<double>({0, 3, -1e300}), 0.f), std::vector<double>({0.5, 0.5, 0.5}));
    // The exponent is -(-2) * 2 = 4.
    EXPECT_EQ(sigmoid(setOf<double>({2}), -2.f), std::vector<double>({1 / (1 + std::exp(4.0))}));
    // e^(-x) overflows or vanishes: exactly 0 and 1, no NaN.
    EXPECT_EQ(sigmoid(setOf<double>({-1000, 1000, -INFINITY, INFINITY})), std::vector<double>({0, 1, 0, 1}));
    // In float, e^200 overflows to infinity and e^-200 vanishes, giving 1 / inf = 0 and 1 / 1 = 1.
    EXPECT_EQ(sigmoid(setOf<float>({-200, 200})), std::vector<double>({0, 1}));
    // Integers hold 1 where the sigmoid is at least 0.5.
    EXPECT_EQ(sigmoid(setOf<uint8_t>({0, 1, 200})), std::vector<double>({1, 1, 1}));
    // The sigmoid of -1 is about 0.27 and rounds to 0, while that of 0 is exactly 0.5 and rounds
    // up to 1.
    EXPECT_EQ(sigmoid(setOf<int8_t>({-1, 0, 5})), std::vector<double>({0, 1, 1}));
    // A storage mapping stays: stored 100 under scale 100 is 1.
    auto scaled = setOf<uint16_t>({100}, 1, 0, 100);
    // The sigmoid of 1 is about 0.731, which goes back under scale 100 as 73.1 and is rounded to
    // 73.
    EXPECT_EQ(sigmoid(scaled), std::vector<double>({std::round(100 / (1 + std::exp(-1.0)))}));
    EXPECT_EQ(scaled->get(0)->descriptor().scale(), 100.0);
}

TEST(Sigmoid, ShaderText)
{
    EXPECT_EQ(SigmoidGlsl{1.f}("image0"), "1.0f / (1.0f + exp(-1 * (image0)))");
    EXPECT_EQ(SigmoidGlsl{0.5f}("x"), "1.0f / (1.0f + exp(-0.5 * (x)))");
    // A negative scale is put in parentheses, as "--2" would be read as a decrement in GLSL.
    EXPECT_EQ(SigmoidGlsl{-2.f}("x"), "1.0f / (1.0f + exp(-(-2) * (x)))");
    EXPECT_EQ(SigmoidGlsl{0.1f}("x"), "1.0f / (1.0f + exp(-0.1 * (x)))");

    auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 2, 2));
    SharedImageSet set(img);
    EXPECT_EQ(SigmoidTrees::tree(SetLeaf(set), 1.f).evalString(true), "1.0f / (1.0f + exp(-1 * (image0)))");
}

TEST(Sigmoid, DisplayOptionsShowTheUnitRange)
{
    auto set = setOf<float>({1, 2});
    auto& options = set->components().getOrCreate<DisplayOptions2d>(set.get());
    // Created beforehand with another window, so the pointer comparison below shows that existing
    // options are updated and not replaced. The 3D options are not created here and must come from
    // the operation.
    options.setWindowLevel(80, 300);
    sigmoid(set);
    EXPECT_EQ(set->components().get<DisplayOptions2d>(), &options);
    for (double value : {options.window(), set->components().get<DisplayOptions3d>()->window()})
        EXPECT_EQ(value, 1.0);
    EXPECT_EQ(options.level(), 0.5);
    EXPECT_EQ(set->components().get<DisplayOptions3d>()->level(), 0.5);
}

TEST(Sigmoid, MoreThanFourChannelsFallBackToTheCpuWithOneWarning)
{
    // Reports a context as current, so that the channel limit of the GPU path comes into play. It
    // is reset after the loop to keep later tests in this process unaffected.
    GL::ContextManager::setCurrentForTesting(true);
    Log::CaptureSink log;
    // One instance serves both runs; the count of 1 below shows that the second run does not
    // repeat the warning.
    SigmoidOperation op;
    for (int run = 0; run < 2; ++run)
    {
        auto set = std::make_shared<SharedImageSet>(makeImage<float>(2, 2, 1, 5, [](int, int, int, int) { return 0; }));
        op.processImages(set);
        EXPECT_EQ(stored(*set), std::vector<double>(20, 0.5));
    }
    GL::ContextManager::setCurrentForTesting(false);
    EXPECT_EQ(log.count("has to use fallback to CPU, encountered with more than 4 channels.", Log::Warning,
                        "ML.SigmoidOperation"),
              1u);
}
