/*
 * Checks how Utils::autoWindow turns pixel values into display options. The helpers build small
 * frames with known values, and each test reads the window and level back from the components of
 * the set. Results are written into the set itself, so successive calls in a test build on what
 * earlier ones left there.
 */
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Image/AutoWindow.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

using namespace Ravelith;

namespace {

/// A frame of 4 × 3 float pixels with the values.
std::shared_ptr<SharedImage> frameOf(const std::vector<float>& values)
{
    // The image has 4 · 3 · 1 · 1 = 12 elements, and std::copy checks no bounds, so values must
    // not hold more than that.
    auto mem = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, 4, 3, 1, 1));
    std::copy(values.begin(), values.end(), mem->pointer());
    return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));
}

std::vector<float> ramp(float from)
{
    std::vector<float> values(12);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = from + static_cast<float>(i);
    return values;
}

// Returns (-1, -1) when the set has no 2-D options, so a missing component shows up as a failed
// comparison instead of a null dereference.
std::pair<double, double> windowLevel2d(const SharedImageSet& set)
{
    const auto* options = set.components().get<DisplayOptions2d>();
    return options ? std::make_pair(options->window(), options->level()) : std::make_pair(-1.0, -1.0);
}

std::pair<double, double> windowLevel3d(const SharedImageSet& set)
{
    const auto* options = set.components().get<DisplayOptions3d>();
    return options ? std::make_pair(options->window(), options->level()) : std::make_pair(-1.0, -1.0);
}

} // namespace

TEST(AutoWindow, WindowsTheRangeOfTheCurrentImage)
{
    // Values 10 ... 21 in the first frame, -100 ... -89 in the second.
    SharedImageSet set(frameOf(ramp(10.f)));
    set.add(frameOf(ramp(-100.f)));
    // The first frame stays current after the add, so the result is 21 - 10 = 11 and (10 + 21) / 2
    // = 15.5; the negative values of the second must not widen it.
    Utils::autoWindow(set, true, true, 0.0, 0.0);
    EXPECT_EQ(windowLevel2d(set), std::make_pair(11.0, 15.5));
    EXPECT_EQ(windowLevel3d(set), std::make_pair(11.0, 15.5));

    // The fractions cut the ends: positions 0.1 · 11 and 0.8 · 11 of the sorted values.
    Utils::autoWindow(set, true, false, 0.1, 0.2);
    EXPECT_DOUBLE_EQ(windowLevel2d(set).first, 18.8 - 11.1);
    EXPECT_DOUBLE_EQ(windowLevel2d(set).second, (18.8 + 11.1) / 2);
    // The 3-D flag was false in the second call, so these options keep the result of the first.
    EXPECT_EQ(windowLevel3d(set), std::make_pair(11.0, 15.5));

    // Only the options asked for are made.
    SharedImageSet only3d(frameOf(ramp(0.f)));
    Utils::autoWindow(only3d, false, true, 0.0, 0.0);
    EXPECT_EQ(only3d.components().get<DisplayOptions2d>(), nullptr);
    EXPECT_EQ(windowLevel3d(only3d), std::make_pair(11.0, 5.5));
}

TEST(AutoWindow, ASetWithoutFiniteValuesKeepsItsWindow)
{
    SharedImageSet nan(frameOf(std::vector<float>(12, std::numeric_limits<float>::quiet_NaN())));
    nan.components().add(std::make_unique<DisplayOptions2d>(&nan))->setWindowLevel(3.0, 4.0);
    Utils::autoWindow(nan, true, true, 0.0, 0.0);
    EXPECT_EQ(windowLevel2d(nan), std::make_pair(3.0, 4.0));
    // With nothing to measure, existing options stay as they are and missing ones are not created
    // either.
    EXPECT_EQ(nan.components().get<DisplayOptions3d>(), nullptr);

    SharedImageSet empty;
    Utils::autoWindow(empty, true, true, 0.0, 0.0);
    EXPECT_TRUE(empty.components().empty());
}
