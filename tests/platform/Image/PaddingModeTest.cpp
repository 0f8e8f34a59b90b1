/*
 * Checks that padding modes and their words convert both ways, ignoring case when reading, and
 * that anything else throws.
 */
#include <Ravelith/Image/PaddingMode.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Ravelith;

TEST(PaddingMode, WordsRoundTripInAnyCase)
{
    const std::vector<std::pair<PaddingMode, std::string>> modes = {{PaddingMode::Zero, "zero"},
                                                                    {PaddingMode::Mirror, "mirror"},
                                                                    {PaddingMode::Clamp, "clamp"}};
    for (const auto& [mode, word] : modes)
    {
        EXPECT_EQ(paddingModeToString(mode), word);
        EXPECT_EQ(stringToPaddingMode(word), mode);
    }
    // Pins the numeric value, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(PaddingMode::Clamp), 2);
    EXPECT_EQ(stringToPaddingMode("Mirror"), PaddingMode::Mirror);
    EXPECT_EQ(stringToPaddingMode("CLAMP"), PaddingMode::Clamp);
    EXPECT_EQ(stringToPaddingMode("zErO"), PaddingMode::Zero);
}

TEST(PaddingMode, RefusesOtherTexts)
{
    // Only a whole word matches: a longer word, a leading space, a number or two words are
    // refused.
    for (const std::string text : {"", "mirrored", " clamp", "1", "Mirror Clamp"})
        EXPECT_THROW(stringToPaddingMode(text), std::runtime_error) << text;
    // A value outside the enumerators throws too.
    EXPECT_THROW(paddingModeToString(static_cast<PaddingMode>(7)), std::runtime_error);
}
