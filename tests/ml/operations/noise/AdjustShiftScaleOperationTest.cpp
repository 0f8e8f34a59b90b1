/*
 * Pins the mapping (value + shift) / scale, applied in place to the real intensities of a set with
 * either one value for all channels or one per channel. Value counts are checked against the
 * channels of every image before anything is written, so a refused call leaves the set as it was.
 * Results go back into the pixel type of the image, where integers are rounded and keep their low
 * bits. At item level the tests pin which elements are touched.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>

using namespace PointwiseTesting;

namespace {

// Errors are compared as whole strings, so the operation's name in brackets belongs to the
// expected text.
const std::string kPrefix = "[ML.AdjustShiftScaleOperation] ";

/// The stored values after applying shift and scale to the set.
std::vector<double> adjusted(const std::shared_ptr<SharedImageSet>& set, std::vector<double> shift,
                             std::vector<double> scale)
{
    AdjustShiftScaleOperation op(std::move(shift), std::move(scale));
    // Returning the same pointer shows that the work is done in place, so the set read on the next
    // line is the one passed in.
    EXPECT_EQ(op.processImages(set), set);
    return stored(*set);
}

} // namespace

TEST(AdjustShiftScale, RefusesValueCountsInOrderBeforeWritingAnything)
{
    struct Case
    {
        int channels;
        std::vector<double> shift, scale;
        std::string error;
    };
    const std::string between = "the size of 'shift' and 'scale' must be between 1 and 4";
    const std::string shiftCount = "the size of 'shift' must be 1 or match the image channels";
    const std::string equal = "the size of 'shift' and 'scale' must be equal";
    const std::string scaleCount = "the size of 'scale' must be 1 or match the image channels";
    // The order of the checks shows in the mixed cases. Six values are refused even for six
    // channels, because the limit of 4 comes first. Shift {1} with scale {1, 2} on 3 channels has
    // unequal sizes, yet reports the scale count, so that check precedes the one for equality.
    // Scale {1, 2, 3} passes the count and only then fails as unequal.
    const Case cases[] = {
        {3, {}, {1}, between},
        {3, {1}, {}, between},
        {6, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, between},
        {3, {1, 2}, {1, 2}, shiftCount},
        {3, {1, 2, 3}, {2}, equal},
        {3, {1}, {1, 2, 3}, equal},
        {3, {1}, {1, 2}, scaleCount},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        // Six values make two pixels of 3 channels or one pixel of 6.
        auto set = setOf<float>({1, 2, 3, 4, 5, 6}, c.channels);
        AdjustShiftScaleOperation op(c.shift, c.scale);
        EXPECT_EQ(errorOf([&] { op.processImages(set); }), kPrefix + c.error);
        EXPECT_EQ(stored(*set), std::vector<double>({1, 2, 3, 4, 5, 6}));
    }

    // One value each serves any channel count.
    EXPECT_EQ(adjusted(setOf<float>({1, 2, 3, 4, 5, 6}, 6), {1}, {2}), std::vector<double>({1, 1.5, 2, 2.5, 3, 3.5}));
}

TEST(AdjustShiftScale, EveryImageOfTheSetMustFitThePerChannelValues)
{
    // The representative image has 3 channels, another image 2 or 4: refused with the operation's own error
    // before any image is written.
    for (int channels : {2, 4})
    {
        auto set = std::make_shared<SharedImageSet>();
        set->add(imageOf<float>({1, 2, 3}, 3));
        set->add(imageOf<float>(std::vector<double>(size_t(channels), 5.0), channels));
        // Fixes the premise of the test: the representative image fits the three values, so the
        // error can only come from looking at the other image too.
        ASSERT_EQ(set->img(-1)->channels(), 3);
        AdjustShiftScaleOperation op({1, 2, 3}, {1, 1, 1});
        EXPECT_EQ(errorOf([&] { op.processImages(set); }),
                  kPrefix + "the size of 'shift' must be 1 or match the image channels");
        EXPECT_EQ(stored(*set, 0), std::vector<double>({1, 2, 3}));
        EXPECT_EQ(stored(*set, 1), std::vector<double>(size_t(channels), 5.0));
    }
}

TEST(AdjustShiftScale, MapsRealIntensitiesAndStoresByTheRule)
{
    // (10 + 2) / 4 = 3, (11 + 2) / 4 = 3.25 is stored as 3, and (12 + 2) / 4 = 3.5 as 4. On the
    // negative side, -7 / 2 = -3.5 becomes -4.
    EXPECT_EQ(adjusted(setOf<uint8_t>({10, 11, 12}), {2}, {4}), std::vector<double>({3, 3, 4}));
    EXPECT_EQ(adjusted(setOf<int16_t>({-7}), {0}, {2}), std::vector<double>({-4}));
    // Integer results keep their low bits.
    EXPECT_EQ(adjusted(setOf<uint8_t>({0}), {-1}, {1}), std::vector<double>({255}));
    // 255 + 1 = 256 leaves 0 in eight bits. The int8 case below gives 100 + 200 = 300, and 300 -
    // 256 = 44.
    EXPECT_EQ(adjusted(setOf<uint8_t>({255}), {1}, {1}), std::vector<double>({0}));
    EXPECT_EQ(adjusted(setOf<int8_t>({100}), {200}, {1}), std::vector<double>({44}));

    // A scale of 0 is not refused; float pixels follow IEEE division, so 1 / 0 gives infinity and
    // 0 / 0 gives NaN. NaN equals nothing, itself included, hence the isnan check.
    const auto zero = adjusted(setOf<float>({1, 0}), {0}, {0});
    EXPECT_EQ(zero[0], INFINITY);
    EXPECT_TRUE(std::isnan(zero[1]));

    // One pixel with a pair of values per channel: (4 + 0) / 1 = 4, (4 + 1) / 2 = 2.5 and (4 + 2)
    // / 4 = 1.5.
    EXPECT_EQ(adjusted(setOf<float>({4, 4, 4}, 3), {0, 1, 2}, {1, 2, 4}), std::vector<double>({4, 2.5, 1.5}));

    // Stored 100 under scale 2 is 50; (50 + 10) / 2 = 30 is stored as 60. The descriptor stays.
    auto scaled = setOf<int16_t>({100}, 1, 0, 2);
    EXPECT_EQ(adjusted(scaled, {10}, {2}), std::vector<double>({60}));
    EXPECT_EQ(scaled->get(0)->descriptor().scale(), 2.0);
    EXPECT_EQ(scaled->get(0)->descriptor().shift(), 0.0);
}

TEST(AdjustShiftScale, BuilderDefaultsAndDeprecatedNames)
{
    auto defaults = makeUniqueOperation<AdjustShiftScaleOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    // Shift 0 and scale 1 leave intensities unchanged, so an operation built without properties is
    // the identity.
    EXPECT_EQ(defaults->p_shift.value(), std::vector<double>({0.0}));
    EXPECT_EQ(defaults->p_scale.value(), std::vector<double>({1.0}));
    EXPECT_FALSE(defaults->doesNotModifyInput());

    Log::CaptureSink log;
    Properties p;
    // Both the old and the new key are given on purpose: the deprecated one wins, so p_shift ends
    // up as 1 and not 5.
    p.setParam("adjust_shift", std::vector<double>{1});
    p.setParam("shift", std::vector<double>{5});
    p.setParam("scale", std::vector<double>{1});
    auto op = makeUniqueOperation<AdjustShiftScaleOperation>(p);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_shift.value(), std::vector<double>({1}));
    EXPECT_TRUE(log.contains("Using deprecated parameter 'adjust_shift'. Please use: 'shift' instead.", Log::Warning,
                             "ML.AdjustShiftScaleOperation"));

    // Defaults serve only a build without properties. Once properties are passed, a missing shift
    // is an error and no operation results.
    Properties onlyScale;
    onlyScale.setParam("scale", std::vector<double>{1});
    EXPECT_FALSE(makeUniqueOperation<AdjustShiftScaleOperation>(onlyScale));
    EXPECT_TRUE(log.contains("Missing required configure parameter 'shift'"));
}

TEST(AdjustShiftScale, OnlyImagesOfTheItemThatAreNotLabels)
{
    DataItem item;
    item.set("image", setOf<float>({1, 1}));
    item.set("label", setOf<float>({1, 1}));
    // The target tag is what marks this element as a label; its pixels are the same as those of
    // the image.
    item.get("label")->tagAsTarget();
    item.set("vector", std::make_shared<VectorElement>(setOf<float>({1})));
    // Image pixels become (1 + 1) / 1 = 2, while the label and the vector element must keep their
    // 1.
    AdjustShiftScaleOperation({1}, {1}).process(item);
    auto values = [&](const std::string& name) {
        return stored(*std::dynamic_pointer_cast<SharedImageSet>(item.get(name)->content()));
    };
    EXPECT_EQ(values("image"), std::vector<double>({2, 2}));
    EXPECT_EQ(values("label"), std::vector<double>({1, 1}));
    EXPECT_EQ(values("vector"), std::vector<double>({1}));
}
