/*
 * Exports small 8-bit frames and compares the two resulting text files, one of features and one of
 * properties, character by character. The fixture runs a fresh algorithm for each export but keeps
 * one path prefix per test, so a later export replaces the files of the earlier one and must be
 * read before the next run. Expected feature lines are built by the histogram helpers below, in
 * the exact spacing of the file. Further tests cover skipped frames, unknown modes, files that
 * cannot be opened and which data the algorithm accepts.
 */
#include <RavelithML/algorithms/ExtractImageDescriptorsAlgorithm.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "ml/model/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Ravelith;
using Ravelith::ML::test::LogCapture;

namespace {

/// An 8-bit single-channel frame of w x h with the bytes given in storage order.
std::shared_ptr<SharedImage> byteFrame(int w, int h, const std::vector<int>& bytes)
{
    // Starts from zeros, so a list shorter than the frame leaves the rest at 0; it must not be
    // longer than w * h.
    auto image = TypedImage<unsigned char>::zeros(ImageDescriptor(PixelTypes::UBYTE, w, h, 1, 1));
    for (size_t i = 0; i < bytes.size(); ++i)
        image->setValue(i, static_cast<unsigned char>(bytes[i]));
    return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
}

/// The numbers as the feature file writes them: each followed by a space.
std::string numbers(const std::vector<int>& values)
{
    // The space after the last number stays: 0 and 1 give "0 1 ", and the callers add the line
    // break.
    std::string text;
    for (const int v : values)
        text += std::to_string(v) + " ";
    return text;
}

/// A histogram of n bins with the counts given at the bins.
std::vector<int> histogram(int n, const std::vector<std::pair<int, int>>& counts)
{
    // Bins that are not named stay 0. A bin named twice keeps the last count instead of the sum,
    // and each bin must be below n.
    std::vector<int> bins(n, 0);
    for (const auto& [bin, count] : counts)
        bins[bin] = count;
    return bins;
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts)
{
    // Keeps the order of the parts, which matters because the quadrants follow one another in the
    // feature line without a separator of their own.
    std::vector<int> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class DescriptorExport : public ::testing::Test
{
protected:
    /// Runs the export of the set in the mode; the status.
    int run(SharedImageSet& set, int mode)
    {
        // A new algorithm for every call, so no mode or path carries over from an earlier run.
        ExtractImageDescriptorsAlgorithm algorithm(&set);
        Properties p;
        p.setParam("OutTxtPath", prefix());
        p.setParam("Mode", mode);
        algorithm.configure(&p);
        algorithm.compute();
        return algorithm.status();
    }
    // The algorithm appends _feat.txt and _prop.txt to this prefix, which is why the tests read
    // out_feat.txt and out_prop.txt.
    std::string prefix() const { return files.path("out"); }

    ML::test::Files files;
};

} // namespace

TEST(DescriptorExportConfiguration, StartValuesAndKeys)
{
    SharedImageSet set(byteFrame(2, 2, {0, 1, 2, 3}));
    ExtractImageDescriptorsAlgorithm algorithm(&set);
    Properties written;
    algorithm.configuration(&written);
    EXPECT_EQ(written.paramOr<std::string>("OutTxtPath", ""), "C:\\imagesDesc");
    EXPECT_EQ(written.paramOr<int>("Mode", -1), 0);
    Properties p;
    // Only the mode is set; the path has to keep its start value.
    p.setParam("Mode", 2);
    algorithm.configure(&p);
    EXPECT_EQ(algorithm.mode(), 2);
    EXPECT_EQ(algorithm.outTxtPath(), "C:\\imagesDesc");
}

TEST_F(DescriptorExport, FeatureLinesOfTheThreeModes)
{
    SharedImageSet set(byteFrame(2, 2, {0, 1, 2, 3}));
    // Each quadrant of a 2 x 2 frame is a single pixel, and the values 0 to 3 all fall into bin 0
    // after division by 4, so the four histograms are equal.
    const std::vector<int> quadrant = histogram(64, {{0, 1}});
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {0, {0, 1, 2, 3}},
        {1, histogram(256, {{0, 1}, {1, 1}, {2, 1}, {3, 1}})},
        {2, joined({quadrant, quadrant, quadrant, quadrant})},
    };
    for (const auto& [mode, expected] : cases)
    {
        EXPECT_EQ(run(set, mode), 0);
        EXPECT_EQ(files.read("out_feat.txt"), numbers(expected) + "\n") << mode;
        // A property line is the frame number, a space and then the values; without properties the
        // space remains.
        EXPECT_EQ(files.read("out_prop.txt"), "0 \n") << mode;
    }

    // Quadrants of a 4 x 2 frame, in the order x left then right, y top then bottom; bins are value / 4.
    SharedImageSet wide(byteFrame(4, 2, {0, 4, 8, 12, 16, 20, 24, 255}));
    // The rows are 0 4 8 12 and 16 20 24 255. The left half gives bins 0 and 1 on top and 4 and 5
    // below; the right half gives 2 and 3 on top, then 24 / 4 = 6 and 255 / 4 = 63 below.
    EXPECT_EQ(run(wide, 2), 0);
    EXPECT_EQ(files.read("out_feat.txt"), numbers(joined({histogram(64, {{0, 1}, {1, 1}}),
                                                          histogram(64, {{4, 1}, {5, 1}}),
                                                          histogram(64, {{2, 1}, {3, 1}}),
                                                          histogram(64, {{6, 1}, {63, 1}})})) +
                                              "\n");
}

TEST_F(DescriptorExport, IncompatibleFramesAreSkippedAndPropertiesFollowTheFrameIndex)
{
    SharedImageSet set(byteFrame(2, 2, {0, 1, 2, 3}));
    // The 3 x 2 frame differs in size from the first one and gets no line in either file.
    set.add(byteFrame(3, 2, {9, 9, 9, 9, 9, 9}));
    set.add(byteFrame(2, 2, {4, 5, 6, 7}));
    Properties* combined = set.properties().subProperties("CombinedProperties", true);
    combined->setParam("name", std::vector<std::string>{"first", "second", "third"});
    EXPECT_EQ(run(set, 0), 0);
    EXPECT_EQ(files.read("out_feat.txt"), "0 1 2 3 \n4 5 6 7 \n");
    // The number counts exported frames, but the name is looked up by the position in the set: the
    // third frame is written as number 1 and still gets "third" rather than "second".
    EXPECT_EQ(files.read("out_prop.txt"), "0 first\n1 third\n");

    // Names in byte order; a list without an entry for the frame gives an empty one.
    SharedImageSet pair(byteFrame(2, 2, {0, 1, 2, 3}));
    pair.add(byteFrame(2, 2, {0, 1, 2, 3}));
    Properties* lists = pair.properties().subProperties("CombinedProperties", true);
    // Set in the order b, a to show that the output is sorted by name: x from a comes before p
    // from b.
    lists->setParam("b", std::vector<std::string>{"p", "q"});
    lists->setParam("a", std::vector<std::string>{"x", "y"});
    EXPECT_EQ(run(pair, 1), 0);
    EXPECT_EQ(files.read("out_prop.txt"), "0 x p\n1 y q\n");
    // Frame 1 has no entry in this list, so its line ends with the separating space and an empty
    // value.
    lists->setParam("c", std::vector<std::string>{"only"});
    EXPECT_EQ(run(pair, 1), 0);
    EXPECT_EQ(files.read("out_prop.txt"), "0 x p only\n1 y q \n");
}

TEST_F(DescriptorExport, UnknownModeAndSetsWithoutFrames)
{
    SharedImageSet set(byteFrame(2, 2, {0, 1, 2, 3}));
    set.add(byteFrame(2, 2, {0, 1, 2, 3}));
    {
        LogCapture log;
        EXPECT_EQ(run(set, 3), 0);
        // One warning per frame, not per run, and the status is still 0.
        EXPECT_EQ(log.count("Unknown mode", Log::Warning, "ML.ExtractImageDescriptorsAlgorithm"), 2u);
    }
    EXPECT_EQ(files.read("out_feat.txt"), "");
    // Property lines are written even though no feature line is, so in this case the two files do
    // not match line by line.
    EXPECT_EQ(files.read("out_prop.txt"), "0 \n1 \n");

    SharedImageSet empty;
    // The run before left two property lines, so the empty text read below shows that an export
    // without frames still replaces the old files.
    EXPECT_EQ(run(empty, 0), 0);
    EXPECT_EQ(files.read("out_feat.txt"), "");
    EXPECT_EQ(files.read("out_prop.txt"), "");
}

TEST_F(DescriptorExport, FilesThatCannotBeOpenedChangeNothing)
{
    SharedImageSet set(byteFrame(2, 2, {0, 1, 2, 3}));
    ExtractImageDescriptorsAlgorithm algorithm(&set);

    // A missing folder is not created.
    algorithm.setOutTxtPath(files.path("missing/out"));
    {
        LogCapture log;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1);
        EXPECT_TRUE(log.has("Cannot open", Log::Error, "ML.ExtractImageDescriptorsAlgorithm"));
    }
    EXPECT_FALSE(std::filesystem::exists(files.path("missing")));

    // A property file that cannot be opened leaves an earlier feature file as it was.
    files.write("kept_feat.txt", "earlier export\n");
    // A directory of that name makes opening the file for writing fail. The feature file can be
    // opened, so it would be lost if it were emptied before the property file is known to open.
    std::filesystem::create_directory(files.path("kept_prop.txt"));
    algorithm.setOutTxtPath(files.path("kept"));
    LogCapture log;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_EQ(files.read("kept_feat.txt"), "earlier export\n");

    // A feature file that cannot be opened creates no property file.
    std::filesystem::create_directory(files.path("new_feat.txt"));
    algorithm.setOutTxtPath(files.path("new"));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_FALSE(std::filesystem::exists(files.path("new_prop.txt")));
}

TEST(DescriptorExportCompatibility, OneSetOfBytes)
{
    SharedImageSet bytes(byteFrame(2, 2, {0, 1, 2, 3}));
    SharedImageSet floats(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 1)));
    SharedImageSet empty;
    PointCloud cloud;
    // With a null second argument the call only answers whether the data fits, and nothing is
    // created.
    EXPECT_TRUE(ExtractImageDescriptorsAlgorithm::createCompatible(DataList{&bytes}, nullptr));
    EXPECT_FALSE(ExtractImageDescriptorsAlgorithm::createCompatible(DataList{&floats}, nullptr));
    EXPECT_FALSE(ExtractImageDescriptorsAlgorithm::createCompatible(DataList{&empty}, nullptr));
    // A set that fits on its own is refused as soon as a second item stands beside it.
    EXPECT_FALSE(ExtractImageDescriptorsAlgorithm::createCompatible(DataList{&bytes, &cloud}, nullptr));
    Algorithm* created = nullptr;
    ASSERT_TRUE(ExtractImageDescriptorsAlgorithm::createCompatible(DataList{&bytes}, &created));
    // The caller owns the created algorithm; the unique_ptr frees it at the end of the test.
    std::unique_ptr<Algorithm> owned(created);
    EXPECT_NE(dynamic_cast<ExtractImageDescriptorsAlgorithm*>(owned.get()), nullptr);
}
