/*
 * Checks the predicates that decide whether an item is kept: one asks for elements, the others for
 * non-zero input or target images. A table of items runs through all three, a typed test repeats
 * the image checks for each pixel type, and the last test finds the predicates by their registered
 * names. An image check also passes when the item has no image of its kind, so an item that fails
 * does so because of an image it holds. The target tag on a set decides which of the two image
 * checks looks at it.
 */
#include "NumberedReader.h"
#include "ml/imagemath/ImageMathTestUtils.h"

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/loaders/FilterFunctions.h>
#include <RavelithML/registration/Families.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace Ravelith;
using namespace Ravelith::ML;
using ImageMathTest::makeImage;
using ImageMathTest::makeSet;

namespace {

/// A 3 x 2 float image whose pixel (x, y) of channel c holds values[(y * 3 + x) * channels + c]; the rest 0.
std::shared_ptr<SharedImage> image(std::vector<double> values, int channels = 1)
{
    // Fills short lists up with zeros to 6 values per channel, so a case names just the leading
    // pixels; a longer list would be cut.
    values.resize(static_cast<std::size_t>(6 * channels), 0.0);
    return makeImage<float>(3, 2, 1, channels, [&](int x, int y, int, int c) {
        return values[static_cast<std::size_t>((y * 3 + x) * channels + c)];
    });
}

std::shared_ptr<SharedImageSet> setOf(std::vector<std::shared_ptr<SharedImage>> images, bool target = false)
{
    std::shared_ptr<SharedImageSet> set = makeSet(images);
    // The tag applies to the whole set. Without it the set counts as an input.
    if (target)
        tagAsTarget(*set);
    return set;
}

/// An input image that passes, for items that test their target.
std::shared_ptr<SharedImageSet> goodInput()
{
    return setOf({image({1})});
}

// One row of the table: a builder for the item and the result expected from each predicate.
struct Case
{
    const char* name;
    // Called when the row is tested, so each row gets an item of its own.
    std::function<DataItem()> make;
    bool notEmpty;
    // Also true when the item has no input image at all; the target result works the same way.
    bool nonZeroInput;
    bool nonZeroTarget;
};

} // namespace

TEST(FilterFunctions, Predicates)
{
    // Items whose elements differ in frame count are warned about.
    ML::testing::LogLevelGuard quiet(Log::Error);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The three flags follow the order of the fields: not empty, non-zero input, non-zero target.
    const Case cases[] = {
        {"no elements", [] { return DataItem(); }, false, true, true},
        {"no image elements",
         [] {
             DataItem item;
             item.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}}));
             item.set("boxes", BoundingBoxSet(BoundingBoxSet::Table{{}}));
             // a single-pixel set is a vector element, never examined even when zero and a target
             item.set("vector", setOf({makeImage<float>(1, 1, 1, 4, [](int, int, int, int) { return 0.0; })}, true));
             item.set("tensor", TensorSet(std::make_shared<Tensor>()));
             return item;
         },
         true, true, true},
        {"target without images",
         [] {
             // A target set with zero images has nothing that could be zero, so the target check
             // passes.
             DataItem item;
             auto empty = std::make_shared<SharedImageSet>();
             tagAsTarget(*empty);
             item.set("label", std::shared_ptr<DataElement>(std::make_shared<ImageElement>(empty)));
             item.set("input", goodInput());
             return item;
         },
         true, true, true},
        {"all-zero label map",
         [] {
             // Fails the target check alone; the input check takes no notice of tagged sets.
             DataItem item;
             item.set("input", goodInput());
             item.set("label", setOf({image({})}, true));
             return item;
         },
         true, true, false},
        {"all-zero input",
         [] {
             // The mirror case: the zero input fails its check, while the label has a 1 at pixel
             // (2, 0), value index 2.
             DataItem item;
             item.set("input", setOf({image({})}));
             item.set("label", setOf({image({0, 0, 1})}, true));
             return item;
         },
         true, false, true},
        {"one non-zero pixel in the third of three channels",
         [] {
             // Value index 8 is (0 * 3 + 2) * 3 + 2, which is pixel (2, 0) in the third channel. A
             // check of the first channel alone would miss it.
             DataItem item;
             item.set("input", setOf({image({0, 0, 0, 0, 0, 0, 0, 0, 0.5}, 3)}));
             return item;
         },
         true, true, true},
        {"values that cancel",
         [] {
             // The pixels add up to 0, so a plain sum would take this image for an empty one.
             DataItem item;
             item.set("input", setOf({image({-1, 1})}));
             return item;
         },
         true, true, true},
        {"one NaN",
         [&] {
             // The 1 beside it does not help: a NaN in the image makes the input check fail.
             DataItem item;
             item.set("input", setOf({image({1, nan})}));
             return item;
         },
         true, false, true},
        {"one infinity",
         [&] {
             // An infinity fails the check like a NaN. There is no input image, so the input check
             // still passes.
             DataItem item;
             item.set("label", setOf({image({0, 0, -inf})}, true));
             return item;
         },
         true, true, false},
        {"stored zeros with a shift",
         [] {
             // All stored values are 0, but the shift of 2 gives them a non-zero meaning, and the
             // check has to take it into account.
             DataItem item;
             auto shifted = makeImage<uint8_t>(3, 2, 1, 1, [](int, int, int, int) { return 0.0; });
             shifted->setShiftScale(2, 1);
             item.set("input", setOf({shifted}));
             return item;
         },
         true, true, true},
        {"one non-zero frame of three",
         [] {
             // One non-zero frame is enough for a set; the 3 sits at pixel (2, 1) of the middle
             // frame. The label has two frames, both zero, and fails.
             DataItem item;
             item.set("input", setOf({image({}), image({0, 0, 0, 0, 0, 3}), image({})}));
             item.set("label", setOf({image({}), image({})}, true));
             return item;
         },
         true, true, false},
        {"one element under two names",
         [] {
             // A good input does not make up for a zero one: each input set has to pass. "again"
             // names the same element as "zero".
             DataItem item;
             item.set("input", goodInput());
             item.set("zero", setOf({image({})}));
             item.set("again", item.elements().find("zero")->second);
             return item;
         },
         true, false, true},
    };
    for (const Case& c : cases)
    {
        const DataItem item = c.make();
        EXPECT_EQ(isNotEmpty(item), c.notEmpty) << c.name;
        EXPECT_EQ(hasNonZeroInputImage(item), c.nonZeroInput) << c.name;
        EXPECT_EQ(hasNonZeroTargetImage(item), c.nonZeroTarget) << c.name;
    }
}

namespace {
// Has no members; it just carries the pixel type into the typed test.
template <typename T>
class TypedFilterFunctions : public ::testing::Test
{
};
using PixelTypes = PixelTypeList::apply<::testing::Types>;
// The types come from PixelTypeList, so a type added there is tested as well.
TYPED_TEST_SUITE(TypedFilterFunctions, PixelTypes);
} // namespace

TYPED_TEST(TypedFilterFunctions, ZeroAndNonZeroImagesOfEveryPixelType)
{
    using T = TypeParam;
    // For signed types the most negative value with values that a plain sum would cancel it with.
    std::vector<std::vector<double>> nonZero = {{0, 0, 0, 0, 0, 1},
                                                {static_cast<double>(std::numeric_limits<T>::max())}};
    // Holds for floating point types too, which therefore get the -1 and 1 pair.
    if constexpr (std::is_signed_v<T>)
    {
        const double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
        nonZero.push_back({-1, 1});
        // For 8 bits this is -128 + 127 + 1 = 0. The lowest value is also one whose absolute value
        // does not fit the type.
        if constexpr (std::is_integral_v<T>)
            nonZero.push_back({lowest, 127, 1});
    }
    for (const auto& values : nonZero)
    {
        DataItem item;
        item.set("input", setOf({makeImage<T>(3, 2, 1, 1, [&](int x, int y, int, int) {
                     const std::size_t i = static_cast<std::size_t>(y * 3 + x);
                     // Pixels past the end of the list are 0.
                     return i < values.size() ? values[i] : 0.0;
                 })}));
        EXPECT_TRUE(hasNonZeroInputImage(item)) << ::testing::PrintToString(values);
    }
    DataItem zero;
    // Tagged as a target, so the other image check also runs for each type.
    zero.set("label", setOf({makeImage<T>(3, 2, 1, 1, [](int, int, int, int) { return 0.0; })}, true));
    EXPECT_FALSE(hasNonZeroTargetImage(zero));
}

TEST(FilterFunctions, RegisteredUnderTheirNames)
{
    ML::testing::registerFilterFunctionsOnce();
    auto& registry = Singleton<FilterFunctionRegistry>::instance();
    DataItem zeroInput;
    zeroInput.set("input", setOf({image({})}));
    DataItem zeroTarget;
    zeroTarget.set("label", setOf({image({})}, true));
    // Stops the test if a name is missing, before the entries are dereferenced below.
    ASSERT_TRUE(registry.getItem("is_empty") && registry.getItem("has_zero_input_image") &&
                registry.getItem("has_zero_target_image"));
    // The functions answer whether to keep an item, the opposite of what their names say:
    // "is_empty" returns false for an empty item.
    EXPECT_FALSE((*registry.getItem("is_empty"))(DataItem()));
    EXPECT_FALSE((*registry.getItem("has_zero_input_image"))(zeroInput));
    // The item has only a target, so the input check finds nothing to reject.
    EXPECT_TRUE((*registry.getItem("has_zero_input_image"))(zeroTarget));
    EXPECT_FALSE((*registry.getItem("has_zero_target_image"))(zeroTarget));
}
