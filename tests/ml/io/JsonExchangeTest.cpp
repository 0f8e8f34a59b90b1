/*
 * Checks the JSON form of keypoint and box sets from both sides: the exact text that the writers
 * produce, and what the readers make of written, hand-made, damaged and oversized documents. A
 * test makes its file through the fixture's path() or write(), reads it back and compares the
 * result with a table built in memory, indexed by frame, then channel, then point or box. Errors
 * are looked up in the fixture's log, which gathers entries through a test, so a count of errors
 * needs a clear() first or a category not used before it. The last test calls the channel helpers
 * directly, without files.
 */
#include "IoTestUtils.h"

#include <RavelithML/io/Open.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::Testing;

namespace {

// The readers' errors are looked up by text, level and category together, so the right message
// logged by the wrong reader does not pass.
constexpr const char* kpJsonCategory = "ML.landmarksFromJson";
constexpr const char* boxJsonCategory = "ML.boundingBoxesFromJson";

class JsonExchange : public IoTest
{
};

} // namespace

// The text is compared whole, so a changed space, key order or number format fails here even where
// the reader would still accept the file.
TEST_F(JsonExchange, WrittenTextIsCompactAndOrderedByKey)
{
    const std::string p = path("one.json");
    ASSERT_TRUE(landmarksToJson(p, KeypointSet(KeypointSet::Table{{{V(1, 2, 3)}}})));
    // The value in "mapping" is the channel's index plus one: channel 0, named "0", is written as
    // 1. Coordinates keep their ".0" although they are whole numbers.
    EXPECT_EQ(read(p), R"({"frames":1,"landmarks":[{"coordinates":{"worldSpace":[1.0,2.0,3.0]},"frame":0,"type":0}],)"
                       R"("mapping":{"0":1}})");

    // Empty sets are written, but a document without frames reads back as no result.
    ASSERT_TRUE(landmarksToJson(p, KeypointSet()));
    EXPECT_EQ(read(p), R"({"frames":0,"landmarks":[],"mapping":{}})");
    EXPECT_FALSE(landmarksFromJson(p));
    ASSERT_TRUE(boundingBoxesToJson(p, BoundingBoxSet()));
    // The writers differ for an empty set: landmarks give an empty array, boxes give null.
    EXPECT_EQ(read(p), R"({"boundingboxes":null,"frames":0,"mapping":{}})");
    EXPECT_FALSE(boundingBoxesFromJson(p));
    // Reading a set without frames gives no result, but is not logged as an error either.
    EXPECT_TRUE(log.entries().empty());

    ASSERT_TRUE(boundingBoxesToJson(p, BoundingBoxSet(BoundingBoxSet::Table{{{Box{V(5, 5, 2), V(10, 10, 4)}}}})));
    // The corners are the centre minus and plus half the extent: centre (5,5,2) and extent
    // (10,10,4) give 5-5=0, 5-5=0, 2-2=0 and 5+5=10, 5+5=10, 2+2=4.
    EXPECT_EQ(read(p), R"({"boundingboxes":[{"coordinates":{"worldSpace":{"bottomRight":[10.0,10.0,4.0],)"
                       R"("topLeft":[0.0,0.0,0.0]}},"frame":0,"type":0}],"frames":1,"mapping":{"0":1}})");

    // Members of "mapping" in text order of their names: 10 before 2.
    KeypointSet::Table wide(1);
    // Eleven channels, 0 to 10, are the fewest at which text order and number order differ; with
    // ten, every name has one digit and both orders agree.
    wide[0].resize(11);
    nlohmann::json doc;
    writeJsonHeader(doc, KeypointSet(wide));
    EXPECT_EQ(doc.dump(), R"({"frames":1,"mapping":{"0":1,"1":2,"10":11,"2":3,"3":4,"4":5,"5":6,"6":7,"7":8,"8":9,)"
                          R"("9":10}})");
}

TEST_F(JsonExchange, SetsRoundTrip)
{
    const std::string p = path("sets.json");
    ASSERT_TRUE(landmarksToJson(p, sampleKeypoints()));
    auto keypoints = landmarksFromJson(p);
    ASSERT_TRUE(keypoints);
    // Frames of 3 and 1 channels come back as 2 frames of 3, the second frame's channels 1 and 2 empty.
    KeypointSet expected(KeypointSet::Table{{{V(1, 2, 3), V(4, 5, 6)}, {}, {V(7, 8, 9)}}, {{V(0, 0, 1)}, {}, {}}});
    // A frame's missing channels are part of the comparison: the reader gives every frame as many
    // channels as the mapping names, so what comes back can be wider than what was written.
    EXPECT_TRUE(keypoints->isEqual(expected));

    ASSERT_TRUE(boundingBoxesToJson(p, sampleBoxes()));
    auto boxes = boundingBoxesFromJson(p);
    ASSERT_TRUE(boxes);
    BoundingBoxSet expectedBoxes(BoundingBoxSet::Table{{{Box{V(5, 5, 2), V(10, 10, 4)}}, {}},
                                                       {{}, {Box{V(1, 1, 1), V(2, 2, 2)}}}});
    EXPECT_TRUE(boxes->isEqual(expectedBoxes));

    // Finite values at the ends of the range come back bit for bit (the sign of -0 too), and so does a box at
    // each of them, whose corners coincide: its centre is taken from corners whose sum would overflow.
    const double awkward[] = {-0.0,
                              std::numeric_limits<double>::denorm_min(),
                              1e-320,
                              std::numeric_limits<double>::min(),
                              0.1,
                              1.0 / 3,
                              1e308,
                              std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max(),
                              9007199254740993.0,
                              18446744073709551615.0};
    // The expected value is the double, not the digits of its literal: 9007199254740993 is 2^53 +
    // 1, which a double cannot hold, so v is already 9007199254740992 before it is written.
    for (const double v : awkward)
    {
        SCOPED_TRACE(fmt::format("{:.17g}", v));
        ASSERT_TRUE(landmarksToJson(p, KeypointSet(KeypointSet::Table{{{V(v, -v, v)}}})));
        // The library's reader could accept its own writer's mistakes, so a plain JSON parser has
        // to accept the text too.
        EXPECT_TRUE(nlohmann::json::accept(read(p)));
        const auto point = landmarksFromJson(p);
        ASSERT_TRUE(point);
        const V written(v, -v, v);
        // Bytes are compared because == takes -0.0 and 0.0 as equal, and a lost sign would go
        // unseen.
        EXPECT_EQ(std::memcmp(point->keypoints.at(0).at(0).at(0).data(), written.data(), sizeof(written)), 0);

        ASSERT_TRUE(boundingBoxesToJson(p, BoundingBoxSet(BoundingBoxSet::Table{{{Box{V(v, -v, v), V(0, 0, 0)}}}})));
        EXPECT_TRUE(nlohmann::json::accept(read(p)));
        const auto box = boundingBoxesFromJson(p);
        ASSERT_TRUE(box);
        const Box& back = box->boxes.at(0).at(0).at(0);
        EXPECT_EQ(back.center, written);
        EXPECT_EQ(back.extent, V(0, 0, 0));
    }
}

TEST_F(JsonExchange, NonFiniteCoordinatesReadBack)
{
    // JSON has no NaN or infinity: such a coordinate is written as null and reads back as NaN, the other points
    // with it.
    const std::string p = path("nonfinite.json");
    ASSERT_TRUE(landmarksToJson(p, nonFiniteKeypoints()));
    EXPECT_NE(read(p).find(R"({"worldSpace":[null,0.0,0.0]})"), std::string::npos);
    EXPECT_NE(read(p).find(R"({"worldSpace":[4.0,null,null]})"), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(read(p))); // standard JSON for other readers
    const auto keypoints = landmarksFromJson(p);
    ASSERT_TRUE(keypoints);
    // The expected table holds NaN, which is unequal to itself under ==, so an ordinary comparison
    // could not confirm it.
    EXPECT_TRUE(sameTable(keypoints->keypoints,
                          KeypointSet::Table{{{V(1, 2, 3), V(kNaN, 0, 0), V(4, kNaN, kNaN), V(5, 6, 7)}}}));

    ASSERT_TRUE(boundingBoxesToJson(p, nonFiniteBoxes()));
    const auto boxes = boundingBoxesFromJson(p);
    ASSERT_TRUE(boxes);
    // Each axis is taken by itself: a box whose x is lost has NaN in the x of its centre and
    // extent, and keeps y and z.
    EXPECT_TRUE(sameTable(boxes->boxes,
                          BoundingBoxSet::Table{{{Box{V(kNaN, 1, 1), V(kNaN, 2, 2)}, Box{V(kNaN, 0, 0), V(kNaN, 2, 2)},
                                                  Box{V(5, 5, 2), V(10, 10, 4)}}}}));
    // Null coordinates are valid input, not a reason for an error in the log.
    EXPECT_TRUE(log.entries().empty());

    // A null in the first entry of a file of another writer.
    const auto nulls = landmarksFromJson(write("nulls.json", R"([
        {"coordinates":{"worldSpace":[null,null,null]},"frame":0,"type":0},
        {"coordinates":{"worldSpace":[1,2,3]},"frame":0,"type":1}])"));
    ASSERT_TRUE(nulls);
    EXPECT_TRUE(sameTable(nulls->keypoints, KeypointSet::Table{{{V(kNaN, kNaN, kNaN)}, {V(1, 2, 3)}}}));
}

TEST_F(JsonExchange, LargeFilesRead)
{
    const KeypointSet points = manyKeypoints(100000);
    ASSERT_TRUE(landmarksToJson(path("points.json"), points));
    const auto keypoints = landmarksFromJson(path("points.json"));
    ASSERT_TRUE(keypoints);
    EXPECT_TRUE(keypoints->isEqual(points));

    // 100,000 entries of 30,000 type names (a bare array, types in order of first appearance).
    std::string text = "[";
    // The names t0, t1 and so on first appear in the order of their numbers, so name tN gets
    // channel N. 100,000 entries are three rounds of 30,000 and 10,000 more: channels 0 to 9999
    // hold four points, the others three.
    KeypointSet::Table expected(1, std::vector<std::vector<V>>(30000));
    for (int i = 0; i < 100000; ++i)
    {
        text += std::string(i ? "," : "") + R"({"coordinates":{"worldSpace":[)" + std::to_string(i) +
                R"(,0,0]},"frame":0,"type":{"name":"t)" + std::to_string(i % 30000) + R"("}})";
        // Points of one channel keep the order of the file: channel 0 gets x = 0, 30000, 60000,
        // 90000.
        expected[0][size_t(i % 30000)].push_back(V(i, 0, 0));
    }
    text += "]";
    const auto named = landmarksFromJson(write("named.json", text));
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->isEqual(KeypointSet(std::move(expected))));
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(JsonExchange, AcceptedDocumentForms)
{
    // Corners in either order.
    auto boxes = boundingBoxesFromJson(write("b.json", R"({"boundingboxes":{"x":{"coordinates":{"worldSpace":
        {"topLeft":[10,10,0],"bottomRight":[0,0,4]}},"frame":0,"type":0}},"mapping":{"0":1}})"));
    ASSERT_TRUE(boxes);
    // The document has no "frames", so the count comes from the entries: highest frame 0, hence
    // one frame. The entries are also members of an object here ("x"), not elements of an array.
    ASSERT_EQ(boxes->boxes.size(), 1u);
    // "topLeft" is the larger corner in x and y and the smaller in z, so the corners are put in
    // order for each axis: the centre is their mean, the extent their distance without sign.
    EXPECT_EQ(boxes->boxes[0][0][0].center, V(5, 5, 2));
    EXPECT_EQ(boxes->boxes[0][0][0].extent, V(10, 10, 4));

    // A bare array with named types: the first and third share a name.
    auto named = landmarksFromJson(write("named.json", R"([
        {"coordinates":{"worldSpace":[1,0,0]},"frame":0,"type":{"name":"tip","id":5}},
        {"coordinates":{"worldSpace":[2,0,0]},"frame":0,"type":{"name":"base"}},
        {"coordinates":{"worldSpace":[3,0,0]},"frame":0,"type":{"name":"tip"}}])"));
    ASSERT_TRUE(named);
    // Only the name decides the channel: "tip" is seen first and gets 0, "base" gets 1, and the
    // "id" of 5 plays no part.
    EXPECT_TRUE(named->isEqual(KeypointSet(KeypointSet::Table{{{V(1, 0, 0), V(3, 0, 0)}, {V(2, 0, 0)}}})));

    // Numeric types 0 and 2 without mapping: three channels, channel 1 empty.
    auto numeric = landmarksFromJson(write("numeric.json", R"([
        {"coordinates":{"worldSpace":[1,0,0]},"frame":0,"type":0},
        {"coordinates":{"worldSpace":[2,0,0]},"frame":1,"type":2}])"));
    ASSERT_TRUE(numeric);
    // The highest type, 2, makes three channels in both frames, although neither frame uses them
    // all.
    EXPECT_TRUE(numeric->isEqual(KeypointSet(KeypointSet::Table{{{V(1, 0, 0)}, {}, {}}, {{}, {}, {V(2, 0, 0)}}})));

    // "frames" 3 with entries only in frame 0; the mapping gives every frame its channels.
    auto framed = landmarksFromJson(write("framed.json", R"({"frames":3,"mapping":{"a":1,"b":2},
        "landmarks":[{"coordinates":{"worldSpace":[1,0,0]},"frame":0,"type":{"name":"b"}}]})"));
    ASSERT_TRUE(framed);
    // Name "b" maps to 2, which is channel 1 once the one is taken off; channel 0, for "a", stays
    // empty.
    EXPECT_TRUE(framed->isEqual(KeypointSet(KeypointSet::Table{{{}, {V(1, 0, 0)}}, {{}, {}}, {{}, {}}})));
}

// Failures reach the caller in three ways: no result with a logged error, a result without the bad
// entries, or an exception. A caller has to be ready for both the empty result and the exceptions.
TEST_F(JsonExchange, ReaderFailures)
{
    EXPECT_FALSE(landmarksFromJson(path("missing.json")));
    EXPECT_TRUE(log.contains("Could not find file: " + path("missing.json"), Log::Error, kpJsonCategory));

    EXPECT_FALSE(boundingBoxesFromJson(write("syntax.json", "{\"boundingboxes\": [}")));
    // The missing keypoint file above was logged under the other category, so it does not enter
    // this count.
    EXPECT_EQ(log.count("", Log::Error, boxJsonCategory), 1u);

    // An object must carry "mapping", while a bare array needs none: the same entry is refused in
    // this form and read in the other.
    const std::string noMapping = write("nomap.json",
                                        R"({"landmarks":[{"coordinates":{"worldSpace":[1,2,3]},"frame":0,"type":0}]})");
    EXPECT_FALSE(landmarksFromJson(noMapping));
    EXPECT_TRUE(log.contains("File format is invalid in: " + noMapping, Log::Error, kpJsonCategory));
    EXPECT_TRUE(landmarksFromJson(write("bare.json",
                                        R"([{"coordinates":{"worldSpace":[1,2,3]},"frame":0,"type":0}])")));

    // A short "worldSpace" skips its entry, but its frame still counts.
    log.clear();
    auto shortPoint = landmarksFromJson(write("short.json", R"([
        {"coordinates":{"worldSpace":[1,2,3]},"frame":0,"type":0},
        {"coordinates":{"worldSpace":[1,2]},"frame":2,"type":0},
        {"frame":0,"type":0}])"));
    ASSERT_TRUE(shortPoint);
    // The entry skipped for its short array names frame 2, so there are 2 + 1 = 3 frames, though
    // the only point lies in frame 0.
    EXPECT_EQ(shortPoint->size(), 3);
    EXPECT_TRUE(log.contains("worldSpace field must be an array of size 3.", Log::Error, kpJsonCategory));
    EXPECT_TRUE(log.contains("Json object must contain the following fields: {'coordinates', 'frame', 'type'}.",
                             Log::Error, kpJsonCategory));

    auto shortBox = boundingBoxesFromJson(write("shortbox.json", R"([
        {"coordinates":{"worldSpace":{"topLeft":[1,2],"bottomRight":[0,0,0]}},"frame":0,"type":0},
        {"coordinates":{"worldSpace":{"topLeft":[1,2,3],"bottomRight":[0,0,0]}},"frame":0,"type":0}])"));
    ASSERT_TRUE(shortBox);
    EXPECT_TRUE(log.contains("'topLeft' and 'bottomRight' fields must be arrays of size 3.", Log::Error,
                             boxJsonCategory));

    // Coordinates of the wrong kind: the keypoint reader gives no result, the box reader a JSON type error.
    EXPECT_FALSE(landmarksFromJson(write("ws.json", R"([{"coordinates":{"worldSpace":"x"},"frame":0,"type":0}])")));
    EXPECT_FALSE(boundingBoxesFromJson(write("nows.json", R"([{"coordinates":{},"frame":0,"type":0}])")));
    // A missing "worldSpace" in an object gives no result, but a number in place of the object
    // throws.
    EXPECT_THROW(boundingBoxesFromJson(write("num.json", R"([{"coordinates":5,"frame":0,"type":0}])")),
                 nlohmann::json::exception);
    EXPECT_THROW(landmarksFromJson(write("frame.json",
                                         R"([{"coordinates":{"worldSpace":[1,2,3]},"frame":"0","type":0}])")),
                 nlohmann::json::type_error);

    // The message is checked as well as the type, hence the catch. With a mapping present, type 7
    // is looked up as a name and not used as an index.
    try
    {
        landmarksFromJson(write("type.json", R"({"mapping":{"0":1},"landmarks":[
            {"coordinates":{"worldSpace":[1,2,3]},"frame":0,"type":7}]})"));
        FAIL() << "no IOError";
    }
    catch (const IOError& e)
    {
        EXPECT_STREQ(e.what(), "Point of type 7 not found in mapping");
    }
}

TEST_F(JsonExchange, DeeplyNestedFilesAreRefusedWhileRead)
{
    // An entry with an extra member nested the given number of levels of arrays or objects below it, in the mapped
    // form (entries at level 3) and the bare one (level 2).
    const auto nested = [](int levels, bool objects) {
        // nested(2, false) gives [[1]], and nested(2, true) gives {"a":{"a":1}}.
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += objects ? "{\"a\":" : "[";
        return text + "1" + std::string(static_cast<size_t>(levels), objects ? '}' : ']');
    };
    const std::string point = R"("coordinates":{"worldSpace":[1,2,3]},"frame":0,"type":0)";
    const std::string box =
        R"("coordinates":{"worldSpace":{"topLeft":[0,0,0],"bottomRight":[1,1,1]}},"frame":0,"type":0)";
    struct Case
    {
        const char* name;
        bool boxes;
        std::string text;
        bool read;
    };
    // In the bare form the array is level 1 and the entry level 2, so 62 more make 64, which is
    // read, and 63 make 65, which is refused.
    const Case cases[] = {
        {"points, 100,000 levels of arrays", false,
         R"({"mapping":{"0":1},"landmarks":[{)" + point + ",\"x\":" + nested(100000, false) + "}]}", false},
        {"boxes, 100,000 levels of objects", true, "[{" + box + ",\"x\":" + nested(100000, true) + "}]", false},
        {"points, 64 levels in all", false, "[{" + point + ",\"x\":" + nested(62, false) + "}]", true},
        {"points, 65 levels", false, "[{" + point + ",\"x\":" + nested(63, false) + "}]", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::string p = write("deep.json", c.text);
        const char* category = c.boxes ? boxJsonCategory : kpJsonCategory;
        // The two readers return different optional types, so each is turned into a bool before
        // the conditional can join them.
        const bool read = c.boxes ? bool(boundingBoxesFromJson(p)) : bool(landmarksFromJson(p));
        EXPECT_EQ(read, c.read);
        if (c.read)
        {
            EXPECT_EQ(log.count("", Log::Error, category), 0u);
            continue;
        }
        // Exactly one error: the refusal is not followed by a second complaint about the file's
        // format.
        EXPECT_EQ(log.count("", Log::Error, category), 1u);
        EXPECT_TRUE(log.contains("JSON text nested deeper than 64 levels", Log::Error, category));
    }
}

TEST_F(JsonExchange, OutOfRangeEntriesAreSkippedAndHugeSizesGiveNoResult)
{
    // Entries that would index outside the table are skipped with an error; the rest is read.
    log.clear();
    auto skipped = landmarksFromJson(write("skip.json", R"({"frames":2,"mapping":{"0":1,"z":0},"landmarks":[
        {"coordinates":{"worldSpace":[1,0,0]},"frame":0,"type":0},
        {"coordinates":{"worldSpace":[2,0,0]},"frame":-1,"type":0},
        {"coordinates":{"worldSpace":[3,0,0]},"frame":2,"type":0},
        {"coordinates":{"worldSpace":[4,0,0]},"frame":1,"type":{"name":"z"}}]})"));
    ASSERT_TRUE(skipped);
    // With "frames" given, an entry of frame 2 does not enlarge the table; valid frames are 0 and
    // 1. Name "z" maps to 0, which is channel -1 once the one is taken off.
    EXPECT_TRUE(skipped->isEqual(KeypointSet(KeypointSet::Table{{{V(1, 0, 0)}}, {{}}})));
    EXPECT_EQ(log.count("Skipped an entry", Log::Error, kpJsonCategory), 3u);

    auto negativeType = boundingBoxesFromJson(write("negtype.json", R"([
        {"coordinates":{"worldSpace":{"topLeft":[0,0,0],"bottomRight":[1,1,1]}},"frame":0,"type":-3},
        {"coordinates":{"worldSpace":{"topLeft":[0,0,0],"bottomRight":[1,1,1]}},"frame":0,"type":1}])"));
    ASSERT_TRUE(negativeType);
    ASSERT_EQ(negativeType->boxes.size(), 1u);
    ASSERT_EQ(negativeType->boxes[0].size(), 2u);
    // The entry of type -3 is dropped, and type 1 alone makes two channels, the first empty.
    EXPECT_TRUE(negativeType->boxes[0][0].empty());
    EXPECT_EQ(negativeType->boxes[0][1].size(), 1u);

    // A negative "frames" refuses the whole document, unlike a negative frame in one entry.
    EXPECT_FALSE(landmarksFromJson(write("negframes.json", R"({"frames":-1,"mapping":{},"landmarks":[]})")));
    EXPECT_TRUE(log.contains("Invalid number of frames -1", Log::Error, kpJsonCategory));

    // Sizes above the limit give no result instead of an allocation that exhausts memory.
    const std::string point = R"("coordinates":{"worldSpace":[1,2,3]})";
    // Some numbers here do not fit a 32-bit integer, or any integer type (1e300), so they have to
    // be tested before they are narrowed: a wrapped value could look small enough.
    const std::vector<std::string> huge = {
        "[{" + point + R"(,"frame":100001,"type":0}])",
        "[{" + point + R"(,"frame":1e300,"type":0}])",
        "[{" + point + R"(,"frame":0,"type":2000000000}])",
        "[{" + point + R"(,"frame":0,"type":18446744073709551615}])",
        R"({"frames":100001,"mapping":{},"landmarks":[]})",
        R"({"frames":3000000000,"mapping":{},"landmarks":[]})",
        R"({"mapping":{"0":2147483647},"landmarks":[{)" + point + R"(,"frame":0,"type":0}]})",
        // Each bound alone is kept, but together they would make 10^10 channels.
        "[{" + point + R"(,"frame":100000,"type":0},{)" + point + R"(,"frame":0,"type":100000}])",
    };
    for (const auto& text : huge)
    {
        EXPECT_FALSE(landmarksFromJson(write("huge.json", text))) << text;
    }
    // Frame 9 and type 99999 make 10 frames of 100,000 channels, a million in all, which is still
    // read.
    EXPECT_TRUE(landmarksFromJson(write("edge.json", "[{" + point + R"(,"frame":9,"type":99999}])")));
}

TEST_F(JsonExchange, WritersReportFilesTheyCannotWrite)
{
    EXPECT_FALSE(landmarksToJson(path("no/such/folder.json"), sampleKeypoints()));
    EXPECT_FALSE(boundingBoxesToJson(path("no/such/folder.json"), sampleBoxes()));
    // The device takes the open but not the text: the failed write is not a success.
    if (Filesystem::Path("/dev/full").exists())
    {
        // A short text can wait in a stream's buffer, so the device's refusal may show only when
        // the stream is flushed or closed; the result has to take that into account.
        EXPECT_FALSE(saveJsonDoc("/dev/full", nlohmann::json{{"frames", 1}}));
    }
}

TEST(JsonHelpers, ChannelsFromMappingAndTypeKeys)
{
    static_assert(std::is_base_of_v<std::runtime_error, IOError>);
    static_assert(std::is_base_of_v<std::runtime_error, FileNotFoundError>);
    // A handler for IOError does not catch a missing file's error; one for std::runtime_error
    // catches both.
    static_assert(!std::is_base_of_v<IOError, FileNotFoundError>);

    EXPECT_EQ(getNumChannelsFromMapping({}), 0);
    // The count is the highest index plus one, not the number of names: 4 + 1 = 5 for two names.
    // Indices are zero-based here, unlike the values in a file's "mapping".
    EXPECT_EQ(getNumChannelsFromMapping({{"a", 0}, {"b", 4}}), 5);

    std::optional<std::vector<std::string>> names;
    // Without a mapping or a list of names, the key itself must be the channel's number.
    EXPECT_EQ(getCurrentChannelIdx(std::nullopt, names, "3"), 3);
    EXPECT_THROW(getCurrentChannelIdx(std::nullopt, names, "x"), IOError);
    names.emplace();
    // With a list present, an unknown key is added at its end and a known one keeps its place. "3"
    // is then just another name: it comes second and gets 1, not 3.
    EXPECT_EQ(getCurrentChannelIdx(std::nullopt, names, "x"), 0);
    EXPECT_EQ(getCurrentChannelIdx(std::nullopt, names, "3"), 1);
    EXPECT_EQ(getCurrentChannelIdx(std::nullopt, names, "x"), 0);
    // A mapping goes before the list: the list holds "x" at 0, yet 4 is returned.
    EXPECT_EQ(getCurrentChannelIdx(JsonMapping{{"x", 4}}, names, "x"), 4);
    // An empty mapping still counts as a mapping, so the key is refused although the list knows
    // it.
    EXPECT_THROW(getCurrentChannelIdx(JsonMapping{}, names, "x"), IOError);
}
