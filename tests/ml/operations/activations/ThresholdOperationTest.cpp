/*
 * Checks the threshold operation, which turns each value into 1 where it is strictly greater than
 * the threshold and into 0 elsewhere. The main question is where the result goes: into the input
 * set or into a new uint8 set, depending on the options and on the images. Further tests compare
 * under storage mappings and with NaN, and follow the parameters from the builder to an item with
 * a vector and a label. Both kinds of display options must show the range 0 to 1 afterwards.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/activations/ThresholdOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <RavelithML/data/DisplayOptionsUtils.h>

#include <cmath>

using namespace PointwiseTesting;

namespace {

PixelType typeOf(const SharedImageSet& set, int i = 0)
{
    return set.get(i)->descriptor().pixelType();
}

void expectUnitDisplayRange(SharedImageSet& set)
{
    auto* flat = set.components().get<DisplayOptions2d>();
    auto* volume = set.components().get<DisplayOptions3d>();
    ASSERT_TRUE(flat && volume);
    // Window 1 around level 0.5 spans exactly 0 to 1.
    EXPECT_EQ(flat->window(), 1.0);
    EXPECT_EQ(flat->level(), 0.5);
    EXPECT_EQ(volume->window(), 1.0);
    EXPECT_EQ(volume->level(), 0.5);
}

} // namespace

TEST(Threshold, WhereTheResultGoes)
{
    // The first three fields describe the setup: uint8 output requested, a uint8 image added as
    // second, and a storage scale of 2 on the first image. The last one is the expected outcome.
    struct Case
    {
        bool toUbyte;
        bool withUbyte;
        bool mapped;
        bool inPlace;
    };
    // A mapped image leads to a new set in each row. Without a mapping the operation works in
    // place, unless uint8 is requested and the set holds no uint8 image yet.
    const Case cases[] = {
        {false, false, false, true}, {false, true, false, true},  {false, false, true, false},
        {false, true, true, false},  {true, false, false, false}, {true, false, true, false},
        {true, true, false, true},   {true, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.toUbyte << c.withUbyte << c.mapped);
        auto set = setOf<float>({0.2, 0.8}, 1, 0, c.mapped ? 2 : 1);
        if (c.withUbyte)
            set->add(imageOf<uint8_t>({0, 7}));
        // Any matrix other than the identity will do: it shows below that a new set takes over the
        // placement.
        set->get(0)->setMatrix(Eigen::Matrix4d::Identity() * 2);
        ThresholdOperation op(0.3, c.toUbyte);
        auto result = op.processImages(set);
        ASSERT_TRUE(result);
        // Compares the pointers, so in place means the very same set object.
        EXPECT_EQ(result == set, c.inPlace);
        expectUnitDisplayRange(*result);
        ASSERT_EQ(result->size(), set->size());
        // Real values 0.2 and 0.8 (0.1 and 0.4 under scale 2).
        EXPECT_EQ(stored(*result), std::vector<double>({0, 1}));
        if (c.inPlace)
        {
            // The first image stays float even in the row that requests uint8, because the work is
            // done in place there.
            EXPECT_EQ(typeOf(*result), PixelTypes::FLOAT);
            continue;
        }
        // The input must be untouched when a new set is made. The expected values are float
        // literals because the pixels were rounded to float when stored.
        EXPECT_EQ(stored(*set), std::vector<double>({0.2f, 0.8f}));
        for (int i = 0; i < result->size(); ++i)
        {
            const ImageDescriptor& d = result->get(i)->descriptor();
            EXPECT_EQ(d.pixelType(), PixelTypes::UBYTE);
            // The new images carry the identity mapping, so 0 and 1 are both the stored and the
            // real values, even if the input had scale 2.
            EXPECT_EQ(d.shift(), 0.0);
            EXPECT_EQ(d.scale(), 1.0);
            EXPECT_EQ(d.dimensions(), set->get(i)->descriptor().dimensions());
        }
        EXPECT_EQ(result->get(0)->matrix(), set->get(0)->matrix());
    }
    // An empty set: a new empty set when uint8 is asked for, else the input; both show [0, 1].
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(ThresholdOperation(0, false).processImages(empty), empty);
    auto newEmpty = ThresholdOperation(0, true).processImages(empty);
    ASSERT_TRUE(newEmpty);
    EXPECT_NE(newEmpty, empty);
    EXPECT_EQ(newEmpty->size(), 0);
    expectUnitDisplayRange(*newEmpty);
    EXPECT_EQ(ThresholdOperation().processImages(nullptr), nullptr);
}

TEST(Threshold, ComparesRealValues)
{
    auto masked = [](std::shared_ptr<SharedImageSet> set, double t) {
        return stored(*ThresholdOperation(t, false).processImages(set));
    };
    // A comparison with NaN is false, so a NaN pixel becomes 0 and a NaN threshold gives 0
    // everywhere. The pixel equal to the threshold gives 0 as well.
    const auto nans = masked(setOf<float>({0.5, NAN, 0.6}), 0.5);
    EXPECT_EQ(nans, std::vector<double>({0, 0, 1}));
    EXPECT_EQ(masked(setOf<float>({-1, 0.5, 7}), NAN), std::vector<double>({0, 0, 0}));
    // uint16 under shift 1024: stored 1000 and 1100 are -24 and 76.
    EXPECT_EQ(masked(setOf<uint16_t>({1000, 1100}, 1, 1024, 1), 0), std::vector<double>({0, 1}));
    // int16 under scale 2: stored 1000 is 500.
    EXPECT_EQ(masked(setOf<int16_t>({1000}, 1, 0, 2), 499), std::vector<double>({1}));
    // The real value is 1000 / 2 = 500, and 500 > 500 is false.
    EXPECT_EQ(masked(setOf<int16_t>({1000}, 1, 0, 2), 500), std::vector<double>({0}));
    // A uint8 label map in place: every value above 0 becomes 1, never 255.
    EXPECT_EQ(masked(setOf<uint8_t>({0, 1, 128, 255}), 0), std::vector<double>({0, 1, 1, 1}));
}

TEST(Threshold, ConfigurationAndElements)
{
    auto defaults = makeUniqueOperation<ThresholdOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->p_value.value(), 0.0);
    EXPECT_FALSE(defaults->p_toUbyte.value());
    // Passing no properties gives the defaults, but a property set that lacks the threshold value
    // yields no operation.
    EXPECT_FALSE(makeUniqueOperation<ThresholdOperation>(Properties()));

    Log::CaptureSink log;
    Properties both;
    // Both names are given with different values: the deprecated one wins, and the vector below
    // can tell them apart.
    both.setParam("threshold", 0.25);
    both.setParam("value", 0.75);
    both.setParam("to_ubyte", true);
    auto op = makeUniqueOperation<ThresholdOperation>(both);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_value.value(), 0.25);
    EXPECT_TRUE(op->p_toUbyte.value());
    EXPECT_TRUE(log.contains("Using deprecated parameter 'threshold'. Please use: 'value' instead.", Log::Warning,
                             "ML.ThresholdOperation"));

    DataItem item;
    item.set("vector", std::make_shared<VectorElement>(setOf<float>({0.1, 0.5}, 2)));
    item.set("label", setOf<float>({0.1, 0.5}));
    item.get("label")->tagAsTarget();
    op->process(item);
    // Looks the content up by name after processing, because with uint8 output the element holds a
    // new set.
    auto content = [&](const std::string& name) {
        return std::dynamic_pointer_cast<SharedImageSet>(item.get(name)->content());
    };
    // 0.1 is below 0.25 and 0.5 is above it. Under 0.75 both would be 0.
    EXPECT_EQ(stored(*content("vector")), std::vector<double>({0, 1}));
    EXPECT_EQ(typeOf(*content("vector")), PixelTypes::UBYTE);
    // The element tagged as target is skipped under the default policy and keeps its values.
    EXPECT_EQ(stored(*content("label")), std::vector<double>({0.1f, 0.5f}));
}
