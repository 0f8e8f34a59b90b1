/*
 * Checks tanh(scale * x) run in place on images: values for float and integer pixels, the shader
 * expression, the scale parameter on its way through the builder and back into the configuration,
 * and the display range of -1 to 1. As for the other activations, the helper returns stored
 * values, so integer and scaled images show the rounded result.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/activations/TanhOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>

#include <cmath>

using namespace PointwiseTesting;

namespace {

std::vector<double> tanhOf(const std::shared_ptr<SharedImageSet>& set)
{
    TanhOperation op;
    EXPECT_EQ(op.processImages(set), set);
    return stored(*set);
}

} // namespace

TEST(Tanh, Values)
{
    auto values = tanhOf(setOf<float>({-2, 0, 0.5, 3, INFINITY, -INFINITY, NAN}));
    // Holds six values for seven inputs: NaN compares unequal to everything and is checked on its
    // own below.
    const double expected[] = {-0.9640276, 0, 0.4621172, 0.9950548, 1, -1};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(values[i], expected[i], 1e-7) << i;
    EXPECT_EQ(values[1], 0);
    EXPECT_TRUE(std::isnan(values[6]));

    // tanh(1) is 0.76 and rounds to 1, so only 0 stays 0.
    EXPECT_EQ(tanhOf(setOf<uint8_t>({0, 1, 2, 255})), std::vector<double>({0, 1, 1, 1}));
    EXPECT_EQ(tanhOf(setOf<int16_t>({-300, -1, 0, 4})), std::vector<double>({-1, -1, 0, 1}));
    // Stored 500 under scale 1000 is 0.5: tanh(0.5) · 1000 = 462.1.
    EXPECT_EQ(tanhOf(setOf<uint16_t>({500}, 1, 0, 1000)), std::vector<double>({462}));
    // With the default scale the factor is left out of the text.
    EXPECT_EQ(TanhGlsl{}("image0"), "tanh(image0)");
}

TEST(Tanh, ScaleIsAFactorOnTheIntensity)
{
    auto defaults = makeUniqueOperation<TanhOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->p_scale.value(), 1.f);
    // The scale multiplies x inside tanh, as the sigmoid's multiplies it inside the exponential.
    for (const float scale : {3.f, 0.01f, -2.f})
    {
        SCOPED_TRACE(scale);
        Log::CaptureSink log;
        Properties p;
        p.setParam("scale", scale);
        auto op = makeUniqueOperation<TanhOperation>(p);
        ASSERT_TRUE(op);
        // A builder that did not read "scale" would leave the parameter unused and log this.
        EXPECT_FALSE(log.contains("was specified but not used"));
        float written = 0;
        EXPECT_TRUE(op->configuration().param("scale", written));
        EXPECT_EQ(written, scale);
        auto set = setOf<double>({0.5, -4});
        op->processImages(set);
        // The scale is widened from float, since 0.01f is not exactly 0.01 and the comparison is
        // exact.
        EXPECT_EQ(stored(*set), std::vector<double>({std::tanh(0.5 * double(scale)), std::tanh(-4 * double(scale))}));
    }
    EXPECT_EQ(TanhGlsl{0.01f}("image0"), "tanh(0.01 * (image0))");
    // The negative factor is put in parentheses, the positive one is not.
    EXPECT_EQ(TanhGlsl{-2.f}("image0"), "tanh((-2) * (image0))");
}

TEST(Tanh, DisplayOptionsShowMinusOneToOne)
{
    auto set = setOf<float>({1, 2});
    auto& options = set->components().getOrCreate<DisplayOptions3d>(set.get());
    tanhOf(set);
    EXPECT_EQ(set->components().get<DisplayOptions3d>(), &options);
    // Window 2 around level 0 spans -1 to 1.
    EXPECT_EQ(options.window(), 2.0);
    EXPECT_EQ(options.level(), 0.0);
    ASSERT_TRUE(set->components().get<DisplayOptions2d>());
    EXPECT_EQ(set->components().get<DisplayOptions2d>()->window(), 2.0);
    EXPECT_EQ(set->components().get<DisplayOptions2d>()->level(), 0.0);

    auto empty = std::make_shared<SharedImageSet>();
    // An empty set comes back as it is, without display options being created.
    EXPECT_EQ(TanhOperation().processImages(empty), empty);
    EXPECT_TRUE(empty->components().empty());
}
