#include "IoTestUtils.h"

#include <RavelithML/io/Open.h>

#include <Ravelith/Core/PropertiesIO.h>

#include <limits>
#include <string>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::Testing;

namespace {

class PropertiesFiles : public IoTest
{
protected:
    /// A tree of blocks named by the keys, each holding the given "frame" (when not negative), "type" and "world".
    std::string writeTree(const std::vector<std::tuple<std::string, int, std::string>>& blocks)
    {
        Properties tree;
        for (const auto& [name, frame, type] : blocks)
        {
            Properties* b = tree.addSubProperties(name);
            if (frame >= 0)
                b->setParam("frame", frame);
            if (!type.empty())
                b->setParam("type", type);
            b->setParam("world", V(frame, 0, 0));
        }
        const std::string p = path("tree.xml");
        EXPECT_TRUE(PropertiesIO::saveToXML(tree, p));
        return p;
    }
};

} // namespace

TEST_F(PropertiesFiles, WrittenBlocksAndRoundTrips)
{
    const std::string p = path("points.txt");
    const KeypointSet twoByTwo(KeypointSet::Table{{{V(1, 0, 0), V(2, 0, 0)}, {V(3, 0, 0), V(4, 0, 0)}}});
    ASSERT_TRUE(saveKeypoints(twoByTwo, p));
    auto tree = PropertiesIO::loadFromXML(p);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->numSubProperties(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        const Properties* block = tree->subProperties(std::to_string(i));
        ASSERT_TRUE(block);
        EXPECT_EQ(block->paramOr("type", -1), i / 2);
        EXPECT_EQ(block->paramOr("frame", -1), 0);
        EXPECT_EQ(block->paramOr("world", V(0, 0, 0)), V(i + 1, 0, 0));
    }
    auto keypoints = loadKeypoints(p);
    ASSERT_TRUE(keypoints);
    EXPECT_TRUE(keypoints->isEqual(twoByTwo));

    // Corners stored in reverse order still give the box.
    Properties boxTree;
    Properties* b = boxTree.addSubProperties("0");
    b->setParam("type", 0);
    b->setParam("topLeft", V(4, 4, 4));
    b->setParam("bottomRight", V(0, 0, 0));
    ASSERT_TRUE(PropertiesIO::saveToXML(boxTree, path("box.xml")));
    auto boxes = loadBoundingBoxes(path("box.xml"));
    ASSERT_TRUE(boxes);
    EXPECT_EQ(boxes->boxes[0][0][0].center, V(2, 2, 2));
    EXPECT_EQ(boxes->boxes[0][0][0].extent, V(4, 4, 4));

    ASSERT_TRUE(saveBoundingBoxes(sampleBoxes(), p));
    auto sample = loadBoundingBoxes(p);
    ASSERT_TRUE(sample);
    EXPECT_TRUE(sample->isEqual(BoundingBoxSet(BoundingBoxSet::Table{{{Box{V(5, 5, 2), V(10, 10, 4)}}, {}},
                                                                     {{}, {Box{V(1, 1, 1), V(2, 2, 2)}}}})));
}

TEST_F(PropertiesFiles, NonFiniteCoordinatesRoundTrip)
{
    const std::string p = path("nonfinite.txt");
    ASSERT_TRUE(saveKeypoints(nonFiniteKeypoints(), p));
    const auto keypoints = loadKeypoints(p);
    ASSERT_TRUE(keypoints);
    EXPECT_TRUE(sameTable(keypoints->keypoints, nonFiniteKeypoints().keypoints));

    // Boxes are stored by their corners: an infinite extent comes back with a NaN centre.
    ASSERT_TRUE(saveBoundingBoxes(nonFiniteBoxes(), p));
    const auto boxes = loadBoundingBoxes(p);
    ASSERT_TRUE(boxes);
    EXPECT_TRUE(sameTable(boxes->boxes,
                          BoundingBoxSet::Table{{{Box{V(kNaN, 1, 1), V(kNaN, 2, 2)}, Box{V(kNaN, 0, 0), V(kInf, 2, 2)},
                                                  Box{V(5, 5, 2), V(10, 10, 4)}}}}));

    // A box at each end of the range, its corners coinciding, comes back with its centre: the sum of its corners
    // would overflow.
    for (const double v : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), -0.0,
                           std::numeric_limits<double>::denorm_min()})
    {
        SCOPED_TRACE(v);
        const V corner(v, -v, v);
        ASSERT_TRUE(saveBoundingBoxes(BoundingBoxSet(BoundingBoxSet::Table{{{Box{corner, V(0, 0, 0)}}}}), p));
        const auto box = loadBoundingBoxes(p);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->boxes.at(0).at(0).at(0).center, corner);
        EXPECT_EQ(box->boxes.at(0).at(0).at(0).extent, V(0, 0, 0));
    }
}

TEST_F(PropertiesFiles, LargeSetsRoundTrip)
{
    const KeypointSet points = manyKeypoints(100000);
    ASSERT_TRUE(saveKeypoints(points, path("points.txt")));
    const auto keypoints = loadKeypoints(path("points.txt"));
    ASSERT_TRUE(keypoints);
    EXPECT_TRUE(keypoints->isEqual(points));

    BoundingBoxSet::Table table(1, std::vector<std::vector<Box>>(2));
    for (int i = 0; i < 20000; ++i)
        table[0][size_t(i % 2)].push_back(Box{V(i, 0, 1), V(1, 2, 0.5 * i)});
    const BoundingBoxSet boxes(std::move(table));
    ASSERT_TRUE(saveBoundingBoxes(boxes, path("boxes.txt")));
    const auto loaded = loadBoundingBoxes(path("boxes.txt"));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqual(boxes));
}

TEST_F(PropertiesFiles, ReadingRules)
{
    // A lone block of frame 2 and type 1: three frames of two channels.
    auto lone = loadKeypoints(writeTree({{"0", 2, "1"}}));
    ASSERT_TRUE(lone);
    EXPECT_TRUE(lone->isEqual(KeypointSet(KeypointSet::Table{{{}, {}}, {{}, {}}, {{}, {V(2, 0, 0)}}})));

    // Blocks 0, 1 and 3: the block after the gap is never read; a block without "frame" is in frame 0.
    auto gap = loadKeypoints(writeTree({{"0", 0, "0"}, {"1", -1, "0"}, {"3", 0, "5"}}));
    ASSERT_TRUE(gap);
    EXPECT_TRUE(gap->isEqual(KeypointSet(KeypointSet::Table{{{V(0, 0, 0), V(-1, 0, 0)}}})));

    // Blocks are taken by number, not by place: the first block of a number counts, and only the plain decimal
    // text names one (not "01", "+2" or "2 ").
    auto byNumber = loadKeypoints(writeTree({{"1", 0, "1"},
                                             {"01", 0, "0"},
                                             {"0", 1, "0"},
                                             {"+2", 0, "0"},
                                             {"2 ", 0, "0"},
                                             {"0", 2, "0"},
                                             {"2", 1, "0"},
                                             {"4", 0, "0"}}));
    ASSERT_TRUE(byNumber);
    EXPECT_TRUE(byNumber->isEqual(KeypointSet(KeypointSet::Table{{{}, {V(0, 0, 0)}}, {{V(1, 0, 0), V(1, 0, 0)}, {}}})));

    // A tree without block 0 is a set without frames.
    auto none = loadKeypoints(writeTree({{"1", 0, "0"}}));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 0);

    // Failures: no file, not a properties file, a block without "type", with a negative "type", out of range.
    EXPECT_FALSE(loadKeypoints(path("missing.txt")));
    EXPECT_FALSE(loadKeypoints(write("json.txt", R"({"frames":0,"landmarks":[],"mapping":{}})")));
    EXPECT_FALSE(loadKeypoints(writeTree({{"0", 0, "0"}, {"1", 0, ""}})));
    EXPECT_FALSE(loadKeypoints(writeTree({{"0", 0, "-1"}})));
    Properties negativeFrame;
    Properties* b = negativeFrame.addSubProperties("0");
    b->setParam("frame", -1);
    b->setParam("type", 0);
    b->setParam("world", V(1, 2, 3));
    ASSERT_TRUE(PropertiesIO::saveToXML(negativeFrame, path("negative-frame.xml")));
    EXPECT_FALSE(loadKeypoints(path("negative-frame.xml"))) << "a negative frame is not frame 0";
    EXPECT_FALSE(loadKeypoints(writeTree({{"0", 0, "100001"}})));
    EXPECT_FALSE(loadKeypoints(writeTree({{"0", 100001, "0"}})));
    EXPECT_FALSE(loadKeypoints(writeTree({{"0", 100000, "0"}, {"1", 0, "100000"}})));
    EXPECT_FALSE(loadBoundingBoxes(writeTree({{"0", 0, "0"}}))); // no corners
    EXPECT_TRUE(log.entries().empty());
}
