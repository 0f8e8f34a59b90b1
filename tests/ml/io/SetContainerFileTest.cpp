/*
 * Round trips of keypoint and bounding box sets through container files, checked by the returned
 * status, the contents read back and the captured log. Saving reports a failure in its status,
 * while loading returns an empty result and may log the reason. The log collects entries across a
 * whole test, so it is cleared where an earlier entry could satisfy a later check.
 */
#include "IoTestUtils.h"

#include <Ravelith/IO/RavelithFileIoAlgorithm.h>

#include <string>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::Testing;

namespace {

class SetContainerFile : public IoTest
{
protected:
    RegisteredIo io;
};

} // namespace

TEST_F(SetContainerFile, SaveReportsThroughItsStatus)
{
    const std::string p = path("points.vkt");
    EXPECT_EQ(sampleKeypoints().save(p), Status());
    EXPECT_EQ(BoundingBoxSet::save(sampleBoxes(), path("boxes.vkt")), Status());

    // The message quotes the folder part of the path as it was passed: "missing/x.vkt" gives
    // 'missing', and the full path below gives the full folder.
    EXPECT_EQ(sampleKeypoints().save("missing/x.vkt"), Status(1, "Directory 'missing' does not exist."));
    EXPECT_EQ(KeypointSet::save(sampleKeypoints(), path("missing/x.vkt")),
              Status(1, "Directory '" + path("missing") + "' does not exist."));
    EXPECT_EQ(BoundingBoxSet().save("missing/x.vkt"), Status(1, "Directory 'missing' does not exist."));

    // A folder in the way of the file: the writer fails, with the system's reason.
    const std::string folder = m_dir.path().string();
    EXPECT_EQ(sampleKeypoints().save(folder),
              Status(2, "KeypointSet could not be saved to " + folder + ": Is a directory"));
    EXPECT_EQ(sampleBoxes().save(folder),
              Status(2, "BoundingBoxSet could not be saved to " + folder + ": Is a directory"));
    // The failed saves above leave no entry under this category; the caller learns of them from
    // the status alone.
    EXPECT_EQ(log.count("", -1, "ML.KeypointSet"), 0u);
}

TEST_F(SetContainerFile, LoadTakesTheFirstSetOfTheFile)
{
    const std::string p = path("points.vkt");
    ASSERT_TRUE(sampleKeypoints().save(p));
    auto keypoints = KeypointSet::load(p);
    ASSERT_TRUE(keypoints);
    // The empty inner lists, in the middle and at the end, must survive the round trip too.
    EXPECT_TRUE(keypoints->isEqual(KeypointSet(KeypointSet::Table{{{V(1, 2, 3), V(4, 5, 6)}, {}, {V(7, 8, 9)}},
                                                                  {{V(0, 0, 1)}, {}, {}}})));
    EXPECT_FALSE(BoundingBoxSet::load(p));

    // Two keypoint sets after a box set: the first keypoint set.
    BoundingBoxSet boxes = sampleBoxes();
    // The two sets differ in their coordinates, so the comparison below tells which of them was
    // loaded.
    KeypointSet first(KeypointSet::Table{{{V(1, 1, 1)}}});
    KeypointSet second(KeypointSet::Table{{{V(2, 2, 2)}}});
    RavelithFileIoAlgorithm writer({&boxes, &first, &second});
    const std::string mixed = path("mixed.vkt");
    writer.setLocation(mixed);
    writer.compute();
    ASSERT_EQ(writer.status(), 0);
    auto firstBack = KeypointSet::load(mixed);
    ASSERT_TRUE(firstBack);
    EXPECT_TRUE(firstBack->isEqual(first));
    auto boxesBack = BoundingBoxSet::load(mixed);
    ASSERT_TRUE(boxesBack);
    EXPECT_EQ(boxesBack->size(), 2);
    // This also covers the box load from the keypoint file above: finding no matching set gives an
    // empty result without any log entry.
    EXPECT_TRUE(log.entries().empty());

    const std::string missing = path("missing.vkt");
    EXPECT_FALSE(KeypointSet::load(missing));
    EXPECT_TRUE(loggedIn("'" + missing + "' does not exist.", "ML.KeypointSet"));
    log.clear();
    EXPECT_FALSE(BoundingBoxSet::load(missing));
    EXPECT_TRUE(loggedIn("'" + missing + "' does not exist.", ""));

    log.clear();
    // The file exists, so the load gets past the check for a missing file and fails on the
    // contents.
    const std::string junk = write("junk.vkt", "not a container file");
    EXPECT_FALSE(KeypointSet::load(junk));
    EXPECT_TRUE(log.contains(junk, Log::Error, "ML.KeypointSet"));
}
