/*
 * Runs the inversion on small sets and compares the stored numbers with values worked out by hand.
 * The operation changes the set it is given and returns that same set, so the tests keep their
 * pointer and read the result through it. Besides the pixels, the display level changes sign,
 * while target labels are left alone under the default policy.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/intensity/InvertOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>

using namespace PointwiseTesting;

namespace {

std::vector<double> inverted(const std::shared_ptr<SharedImageSet>& set)
{
    InvertOperation op;
    EXPECT_EQ(op.processImages(set), set);
    return stored(*set);
}

} // namespace

TEST(Invert, NegatesRealIntensitiesAndWrapsIntegers)
{
    // Negation wraps modulo the range of the type: for 8 bits, -10 is stored as 256 - 10 = 246 and
    // -255 as 1.
    EXPECT_EQ(inverted(setOf<uint8_t>({0, 10, 255})), std::vector<double>({0, 246, 1}));
    EXPECT_EQ(inverted(setOf<uint16_t>({1})), std::vector<double>({65535}));
    EXPECT_EQ(inverted(setOf<uint32_t>({1})), std::vector<double>({4294967295.0}));
    // The lowest signed value has no positive counterpart: 128 does not fit into 8 signed bits and
    // wraps back to -128.
    EXPECT_EQ(inverted(setOf<int8_t>({-128, 5})), std::vector<double>({-128, -5}));
    EXPECT_EQ(inverted(setOf<int16_t>({-32768})), std::vector<double>({-32768}));
    EXPECT_EQ(inverted(setOf<int32_t>({2147483647, -7})), std::vector<double>({-2147483647, 7}));
    // Stored 200 under shift 128 is 72; -72 is stored as 56.
    EXPECT_EQ(inverted(setOf<uint8_t>({200}, 1, 128, 1)), std::vector<double>({56}));
}

TEST(Invert, TwiceRestoresValuesAndLevels)
{
    auto set = setOf<float>({1.5, -2, 0});
    // The options are attached before the operation runs, so that the test can tell an update of
    // the existing component from a replacement. With window 80, the displayed range 260 to 340
    // becomes -340 to -260.
    auto& options = set->components().getOrCreate<DisplayOptions2d>(set.get());
    options.setWindowLevel(80, 300);
    InvertOperation op;
    op.processImages(set);
    EXPECT_EQ(stored(*set), std::vector<double>({-1.5, 2, -0.0}));
    EXPECT_EQ(set->components().get<DisplayOptions2d>(), &options); // the same component
    EXPECT_EQ(options.level(), -300);
    EXPECT_EQ(options.window(), 80);
    // Created when absent, from the new component's level.
    auto* options3d = set->components().get<DisplayOptions3d>();
    ASSERT_TRUE(options3d);
    EXPECT_EQ(options3d->level(), -DisplayOptions3d().level());

    op.processImages(set);
    EXPECT_EQ(stored(*set), std::vector<double>({1.5, -2, 0}));
    EXPECT_EQ(options.level(), 300);
    EXPECT_EQ(options3d->level(), DisplayOptions3d().level());

    // Wrapping negation is its own inverse, as in 7 to 249 to 7 for 8 bits. Function pointers
    // carry no default arguments, hence the full argument list in the call below.
    for (auto make : {setOf<uint8_t>, setOf<int16_t>, setOf<uint32_t>})
    {
        auto twice = make({0, 7, 100}, 1, 0, 1);
        op.processImages(twice);
        op.processImages(twice);
        EXPECT_EQ(stored(*twice), std::vector<double>({0, 7, 100}));
    }
}

TEST(Invert, LabelsUnderTheDefaultPolicyAndEmptySets)
{
    auto op = makeUniqueOperation<InvertOperation>(std::nullopt);
    ASSERT_TRUE(op);
    DataItem item;
    item.set("label", setOf<float>({1, 2}));
    item.get("label")->tagAsTarget();
    item.set("vector", std::make_shared<VectorElement>(setOf<float>({1, 2}, 2)));
    op->process(item);
    auto values = [&](const std::string& name) {
        return stored(*std::dynamic_pointer_cast<SharedImageSet>(item.get(name)->content()));
    };
    EXPECT_EQ(values("label"), std::vector<double>({1, 2}));
    EXPECT_EQ(values("vector"), std::vector<double>({-1, -2}));

    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op->processImages(empty), empty);
    // An empty set must not gain the display options that are otherwise created when absent.
    EXPECT_EQ(empty->components().size(), 0u);
}
