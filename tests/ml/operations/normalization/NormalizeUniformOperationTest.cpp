/*
 * Checks that NormalizeUniformOperation maps the value range of each image and channel linearly
 * onto a target range, 0 to 1 by default. Small hand-made sets go through processImages, and the
 * tests compare the stored pixels, the descriptor, the display options and which set object comes
 * back. Integer and half float input must give a new float set, while a set of float images is
 * changed in place. The last test covers how two parameters together choose the processing policy.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>

#include <cmath>
#include <optional>

using namespace PointwiseTesting;

namespace {

// The loops pass trivially when there are no options, so the size checks are what prove that
// exactly one 2D and one 3D entry exist, not a missing or a doubled one.
void expectWindow(SharedImageSet& set, double window, double level)
{
    for (DisplayOptions2d* o : set.components().getAll<DisplayOptions2d>())
        EXPECT_EQ(std::make_pair(o->window(), o->level()), std::make_pair(window, level));
    for (DisplayOptions3d* o : set.components().getAll<DisplayOptions3d>())
        EXPECT_EQ(std::make_pair(o->window(), o->level()), std::make_pair(window, level));
    EXPECT_EQ(set.components().getAll<DisplayOptions2d>().size(), 1u);
    EXPECT_EQ(set.components().getAll<DisplayOptions3d>().size(), 1u);
}

} // namespace

TEST(NormalizeUniform, IntegerSetsGiveNewFloatSetsAndFloatSetsChangeInPlace)
{
    auto defaults = makeUniqueOperation<NormalizeUniformOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->p_min.value(), 0.f);
    EXPECT_EQ(defaults->p_max.value(), 1.f);

    // The range is -100 to 300, 400 wide, so 0 becomes 100 / 400 = 0.25 and 100 becomes 200 / 400
    // = 0.5.
    auto int16 = setOf<int16_t>({-100, 300, 0, 100});
    auto result = defaults->processImages(int16);
    ASSERT_NE(result, int16);
    EXPECT_EQ(result->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(result->get(0)->descriptor().shift(), 0.0);
    EXPECT_EQ(stored(*result), std::vector<double>({0, 1, 0.25, 0.5}));
    EXPECT_EQ(stored(*int16), std::vector<double>({-100, 300, 0, 100}));
    // The window is max - min and the level their midpoint, here 1 - 0 and (0 + 1) / 2.
    expectWindow(*result, 1, 0.5);

    // Float: the same set, its shift and scale kept; real values are mapped (stored 30, 40, 50 are 5, 10, 15).
    auto floats = setOf<float>({30, 40, 50}, 1, -10, 2);
    EXPECT_EQ(NormalizeUniformOperation(0, 10).processImages(floats), floats);
    EXPECT_EQ(floats->get(0)->descriptor().shift(), -10);
    // The mapped real values 0, 5 and 10 are stored as (value + shift) * scale: (0 - 10) * 2 =
    // -20, then -10 and 0.
    EXPECT_EQ(stored(*floats), std::vector<double>({-20, -10, 0}));

    // uint8 and float: two new float images, each from its own range; the float input stays.
    auto mixed = setOf<uint8_t>({10, 20, 30});
    mixed->add(imageOf<float>({-1, 1}));
    auto both = NormalizeUniformOperation().processImages(mixed);
    ASSERT_EQ(both->size(), 2);
    EXPECT_EQ(stored(*both, 0), std::vector<double>({0, 0.5, 1}));
    EXPECT_EQ(stored(*both, 1), std::vector<double>({0, 1}));
    // One image that is not float makes the whole result a new set, so even the float member must
    // be copied rather than overwritten.
    EXPECT_EQ(stored(*mixed, 1), std::vector<double>({-1, 1}));

    // Half float is not float: a new image.
    auto half = std::make_shared<SharedImageSet>(imageOf<float>({2, 4}, 1, 0, 1, PixelTypes::HFLOAT));
    auto fromHalf = NormalizeUniformOperation().processImages(half);
    EXPECT_NE(fromHalf, half);
    EXPECT_EQ(fromHalf->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(stored(*fromHalf), std::vector<double>({0, 1}));
}

TEST(NormalizeUniform, ChannelsRangesAndWindows)
{
    // Three channels, each from its own range; the constant channel becomes "min".
    auto set = setOf<float>({0, 5, 7, 10, 5, -7}, 3);
    NormalizeUniformOperation(-1, 1).processImages(set);
    // Channels are interleaved: the first runs from 0 to 10 and gives -1 and 1, the second is 5
    // twice and gives -1 twice, the third runs from 7 to -7 and gives 1 and -1.
    EXPECT_EQ(stored(*set), std::vector<double>({-1, -1, 1, 1, -1, -1}));
    expectWindow(*set, 2, 0);

    // NaN values take no part in the range and stay NaN.
    auto withNaN = setOf<float>({NAN, 2, -4});
    NormalizeUniformOperation().processImages(withNaN);
    EXPECT_TRUE(std::isnan(stored(*withNaN)[0]));
    EXPECT_EQ(stored(*withNaN)[1], 1);
    EXPECT_EQ(stored(*withNaN)[2], 0);

    auto inverted = setOf<float>({2, 4, 3});
    NormalizeUniformOperation(1, 0).processImages(inverted);
    EXPECT_EQ(stored(*inverted), std::vector<double>({1, 0, 0.5}));
    // With min above max the window keeps its sign: 0 - 1 = -1.
    expectWindow(*inverted, -1, 0.5);
    // A second run updates the display options it made.
    NormalizeUniformOperation(0, 1).processImages(inverted);
    // The size checks inside expectWindow would fail here if the second run added new options
    // beside the first ones.
    expectWindow(*inverted, 1, 0.5);
}

TEST(NormalizeUniform, DeprecatedApplyToLabel)
{
    struct Case
    {
        std::optional<bool> applyToLabel;
        std::string policy;
        Operation::ProcessingPolicy expected;
    };
    // An empty policy means the parameter is not set. The last row gives both parameters, and
    // processing_policy wins.
    const Case cases[] = {{std::nullopt, "", Operation::EverythingButLabels},
                          {true, "", Operation::Everything},
                          {false, "", Operation::EverythingButLabels},
                          {true, "0", Operation::EverythingButLabels}};
    for (const Case& c : cases)
    {
        // A new sink for each case starts the count at zero, and it must exist before the
        // operation is built to catch the warning.
        Log::CaptureSink log;
        Properties p;
        if (c.applyToLabel)
            p.setParam("apply_to_label", *c.applyToLabel);
        if (!c.policy.empty())
            p.setParam("processing_policy", c.policy);
        auto op = makeUniqueOperation<NormalizeUniformOperation>(p);
        ASSERT_TRUE(op);
        EXPECT_EQ(op->processingPolicy(), c.expected);
        EXPECT_EQ(log.count("Using deprecated parameter 'apply_to_label'. Please use: 'processing_policy' instead.",
                            Log::Warning, "ML.NormalizeUniformOperation"),
                  c.applyToLabel ? 1u : 0u);
    }
    // Labels are normalised under Everything.
    DataItem item;
    item.set("label", setOf<uint8_t>({2, 4}));
    item.get("label")->tagAsTarget();
    Properties p;
    p.setParam("apply_to_label", true);
    makeUniqueOperation<NormalizeUniformOperation>(p)->process(item);
    // An integer set is replaced and not changed in place, so the result is fetched from the item
    // again.
    EXPECT_EQ(stored(*std::dynamic_pointer_cast<SharedImageSet>(item.get("label")->content())),
              std::vector<double>({0, 1}));
}
