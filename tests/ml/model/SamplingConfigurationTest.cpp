/*
 * Checks how SamplingConfiguration reads the YAML of a Sampling block into typed parameters, and
 * how the file version given to its constructor changes the outcome. A configuration is built for
 * a version, configure is given text, and the p_ members are then read or a ParamException is
 * expected. The version decides, among other things, the default of SkipUnpadding, whether
 * two-value vectors are read and whether the mirror padding keys are refused. Where a warning
 * matters, a LogCapture is created before configure, so that it receives what configure logs.
 */
#include "ModelTestUtils.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/model/SamplingConfiguration.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::LogCapture;
using Ravelith::ML::test::yaml;

namespace {
// Turns the outcome into text, so that one comparison checks both that the content is refused and
// the exact message. Accepted content gives "no error", which a test can expect as well. An
// exception of another type is not caught here and fails the calling test.
std::string configureError(int version, const std::string& text)
{
    SamplingConfiguration sampling(version);
    try
    {
        sampling.configure(yaml(text).get());
    }
    catch (const ParamException& e)
    {
        return e.what();
    }
    return "no error";
}
} // namespace

TEST(SamplingConfiguration, DefaultsGiveTheNineSplittingKeys)
{
    const SamplingConfiguration sampling(-1);
    EXPECT_EQ(sampling.p_maxSizeSubdivision.value(), Eigen::Vector3i(-1, -1, -1));
    EXPECT_EQ(sampling.p_dimensionDivisor.value(), Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(sampling.p_paddingMode.value(), PaddingMode::Mirror);
    EXPECT_EQ(sampling.p_paddingMode.type(), PropertiesDetail::Choice);

    const Properties split = sampling.toSplitImagesAlgorithmProperties();
    // The whole vector is compared, so the names must come in this alphabetical order, and a
    // missing or additional key fails.
    const std::vector<std::string> keys = {"device",      "dimensionDivisor", "ensureInputImageMultipleOfDivisor",
                                           "extendImage", "maxSize",          "overlap",
                                           "paddingMode", "skipUnpadding",    "weighted"};
    EXPECT_EQ(split.paramNames(), keys);
    EXPECT_EQ(split.paramText("device"), "CPU");
    EXPECT_EQ(split.paramText("paddingMode"), "mirror");
    // The fallback of zeros differs from the expected value, so an absent key cannot pass for one
    // that holds -1.
    EXPECT_EQ(split.paramOr("maxSize", Eigen::Vector3i(0, 0, 0)), Eigen::Vector3i(-1, -1, -1));
    EXPECT_FALSE(split.contains("mirrorPadding"));
}

TEST(SamplingConfiguration, OldNamesAreReadWithAWarning)
{
    LogCapture log;
    SamplingConfiguration sampling(7);
    // The older names lead to members of other names, and the single 64 fills the three axes.
    sampling.configure(yaml("device: GPU\nweighted: true\nmaxSize: 64\n").get());
    EXPECT_EQ(sampling.p_recombineDevice.value(), "GPU");
    EXPECT_TRUE(sampling.p_recombineWeighted.value());
    EXPECT_EQ(sampling.p_maxSizeSubdivision.value(), Eigen::Vector3i(64, 64, 64));
    EXPECT_TRUE(log.has("Using deprecated parameter 'device'. Please use: 'RecombineDevice' instead.", Log::Warning,
                        "ML.SamplingConfiguration"));
}

TEST(SamplingConfiguration, VectorFormsAndSkipUnpaddingDefault)
{
    struct Case
    {
        std::string text;
        Eigen::Vector3i maxSize, divisor;
    };
    // One number sets the three axes; a list sets them one by one, and -1 may stand beside
    // positive sizes. Each row also checks that the parameter it does not name keeps its default.
    for (const Case& c : std::vector<Case>{
             {"MaxSizeSubdivision: 256", {256, 256, 256}, {1, 1, 1}},
             {"MaxSizeSubdivision: [256, 128, -1]", {256, 128, -1}, {1, 1, 1}},
             {"DimensionDivisor: [8, 4, 2]", {-1, -1, -1}, {8, 4, 2}},
         })
    {
        SamplingConfiguration sampling(5);
        sampling.configure(yaml(c.text).get());
        EXPECT_EQ(sampling.p_maxSizeSubdivision.value(), c.maxSize) << c.text;
        EXPECT_EQ(sampling.p_dimensionDivisor.value(), c.divisor) << c.text;
    }
    // The two-value form of old files (two-dimensional networks) keeps its third axis at the default, with a word;
    // in newer files, and any other count in old ones, it is refused.
    struct TwoValues
    {
        std::string text, warning;
        Eigen::Vector3i maxSize, divisor;
    };
    // The third value depends on the parameter: -1 for the size, 1 for the divisor, which are
    // their defaults. The warning quotes the name as the text spells it, so the last row expects
    // 'maxSize'.
    for (const TwoValues& c : std::vector<TwoValues>{
             {"MaxSizeSubdivision: [256, 128]",
              "Parameter 'MaxSizeSubdivision' gives two values, [256, 128]: its third is -1, as for a two-dimensional "
              "network.",
              {256, 128, -1},
              {1, 1, 1}},
             {"DimensionDivisor: [16, 16]",
              "Parameter 'DimensionDivisor' gives two values, [16, 16]: its third is 1, as for a two-dimensional "
              "network.",
              {-1, -1, -1},
              {16, 16, 1}},
             {"maxSize: [64, 64]",
              "Parameter 'maxSize' gives two values, [64, 64]: its third is -1, as for a two-dimensional network.",
              {64, 64, -1},
              {1, 1, 1}},
         })
    {
        LogCapture log;
        SamplingConfiguration sampling(5);
        sampling.configure(yaml(c.text).get());
        EXPECT_EQ(sampling.p_maxSizeSubdivision.value(), c.maxSize) << c.text;
        EXPECT_EQ(sampling.p_dimensionDivisor.value(), c.divisor) << c.text;
        EXPECT_TRUE(log.has(c.warning, Log::Warning, "ML.SamplingConfiguration")) << c.text;
    }
    // Four values are refused in version 5, an empty list in version 7 and two values in version
    // 8. A refusal must leave nothing half set: both parameters keep their defaults.
    for (const auto& [version, text] : std::vector<std::pair<int, std::string>>{
             {5, "MaxSizeSubdivision: [256, 128, 64, 32]"}, {7, "DimensionDivisor: []"}, {8, "maxSize: [64, 64]"}})
    {
        SamplingConfiguration sampling(version);
        EXPECT_THROW(sampling.configure(yaml(text).get()), ParamException) << text;
        EXPECT_EQ(sampling.p_maxSizeSubdivision.value(), Eigen::Vector3i(-1, -1, -1)) << text;
        EXPECT_EQ(sampling.p_dimensionDivisor.value(), Eigen::Vector3i(1, 1, 1)) << text;
    }
    // Versions 4 and 5 lie on the two sides of the change: from 5 on the default is true; below
    // it, -1 included, it is false.
    for (const auto& [version, skip] :
         std::vector<std::pair<int, bool>>{{5, true}, {8, true}, {4, false}, {0, false}, {-1, false}})
        EXPECT_EQ(SamplingConfiguration(version).p_skipUnpadding.value(), skip) << version;
    SamplingConfiguration explicitFalse(5);
    explicitFalse.configure(yaml("SkipUnpadding: false").get());
    EXPECT_FALSE(explicitFalse.p_skipUnpadding.value());
}

TEST(SamplingConfiguration, PaddingModeWordsAndSubBlocks)
{
    struct Case
    {
        std::string text;
        PaddingMode mode;
    };
    // One capture spans the rows, for the check after the loop that none of them, the paddingMode
    // spelling included, was reported as deprecated.
    LogCapture log;
    // The first row gives both spellings, and PaddingMode wins over paddingMode: Clamp is kept,
    // not Zero.
    for (const Case& c : std::vector<Case>{
             {"PaddingMode: Clamp\npaddingMode: Zero", PaddingMode::Clamp},
             {"paddingMode: Zero", PaddingMode::Zero},
             {"PaddingMode: zero", PaddingMode::Zero},
             // as the upgrade to version 5 writes it
             {"PixelsOverlap: 0\nPaddingMode:\n    PaddingMode: Clamp\n", PaddingMode::Clamp},
             // a block holding only a block named after the mode
             {"PixelsOverlap: 0\nPaddingMode:\n    - Clamp\n", PaddingMode::Clamp},
         })
    {
        SamplingConfiguration sampling(5);
        sampling.configure(yaml(c.text).get());
        EXPECT_EQ(sampling.p_paddingMode.value(), c.mode) << c.text;
    }
    EXPECT_FALSE(log.has("Using deprecated parameter"));

    // Two such blocks hand both names to the reader.
    EXPECT_EQ(configureError(5, "PixelsOverlap: 0\nPaddingMode:\n    - Clamp\n    - Zero\n"),
              "Got invalid padding mode `Clamp Zero`. Please choose from Mirror, Zero, Clamp. ");
    EXPECT_EQ(configureError(5, "PaddingMode: Wrap"),
              "Got invalid padding mode `Wrap`. Please choose from Mirror, Zero, Clamp. ");
}

TEST(SamplingConfiguration, RefusedContent)
{
    for (const std::string key : {"MirrorPadding", "mirrorPadding"})
    {
        const std::string expected = "`" + key +
                                     "` is no longer supported from version 5 on. Please use `PaddingMode: [Mirror, "
                                     "Clamp, Zero]` instead.";
        EXPECT_EQ(configureError(5, key + ": true"), expected);
        // A valid PaddingMode beside the old key does not rescue it.
        EXPECT_EQ(configureError(5, key + ": true\nPaddingMode: Zero"), expected);
        // given in a block of its own, as the blocks of a Sampling block may give every key
        EXPECT_EQ(configureError(5, "PixelsOverlap: 0\n" + key + ":\n    " + key + ": false\n"), expected);
        EXPECT_EQ(configureError(8, "PixelsOverlap: 0\n" + key + ":\n    - Clamp\n"), expected);
        // Below version 5 the key is still accepted, and -1 counts as below here too.
        EXPECT_EQ(configureError(4, key + ": true"), "no error");
        EXPECT_EQ(configureError(-1, key + ": true"), "no error");
    }
    EXPECT_EQ(configureError(7, "PixelsOverlap: many"),
              "Parameter 'PixelsOverlap' could not be parsed, please check the syntax");
    // A divisor of 0 or below would divide by zero where patch sizes are checked against it.
    for (const std::string divisor : {"0", "[16, 0, 1]", "[16, 16, -2]"})
        EXPECT_EQ(configureError(7, "DimensionDivisor: " + divisor), "Dimension divisors must be strictly positive.")
            << divisor;
}

TEST(SamplingConfiguration, MoveAssignmentKeepsTheParametersWithTheNewOwner)
{
    // Starts at another version than the source, so that the 6 below can only come from the
    // assignment.
    SamplingConfiguration target(-1);
    {
        // The source is destroyed at the end of this block, before target is read: a parameter
        // still tied to the source's storage would dangle.
        SamplingConfiguration source(6);
        source.configure(yaml("MaxSizeSubdivision: [64, 64, 8]\nPaddingMode: clamp").get());
        target = std::move(source);
    }
    EXPECT_EQ(target.version(), 6);
    EXPECT_TRUE(target.p_skipUnpadding.value());
    EXPECT_EQ(target.p_maxSizeSubdivision.value(), Eigen::Vector3i(64, 64, 8));
    EXPECT_EQ(target.p_paddingMode.value(), PaddingMode::Clamp);
    // Nine, not eighteen: the assignment replaces target's own parameters and does not add the
    // source's to them.
    EXPECT_EQ(target.parameters().size(), 9u);

    LogCapture log;
    // After the move the names must lead to target's own members, so text is read once more,
    // through an older name as well.
    target.configure(yaml("overlap: 3\nPaddingMode: Zero").get());
    EXPECT_EQ(target.p_pixelsOverlap.value(), 3);
    EXPECT_EQ(target.p_paddingMode.value(), PaddingMode::Zero);
    EXPECT_TRUE(log.has("Using deprecated parameter 'overlap'", Log::Warning, "ML.SamplingConfiguration"));
    // The old keys are still refused by the version taken over.
    EXPECT_THROW(target.configure(yaml("MirrorPadding: false").get()), ParamException);
}
