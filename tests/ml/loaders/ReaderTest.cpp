/*
 * Checks the two readers that turn files on disk into data items: one takes columns of files with
 * a mapping from element index to field name, the other reads such columns from a text list. The
 * image width serves as the identity of a row, so comparing lists of widths checks order, position
 * and resets at once. Many tests count log messages as well, and clear the log first so that only
 * what follows is counted. The later tests of the file reader drive it through handOut, which ties
 * the messages logged while reading an item to the item handed out, even if another loader read it
 * earlier.
 */
#include "ReaderTestUtils.h"

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/io/Conversion.h>
#include <RavelithML/io/Open.h>
#include <RavelithML/loaders/DataListReader.h>
#include <RavelithML/loaders/FileReader.h>
#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/loaders/ShuffleDataLoader.h>

#include <Ravelith/IO/RavelithFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

/// One source block per column: its files and the mapping (key → field).
Properties
sourcesOf(const std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>>& columns)
{
    Properties properties;
    Properties* sources = properties.addSubProperties("sources");
    for (const auto& [files, mapping] : columns)
    {
        // Gives each block the same name, so blocks are told apart by position, as in "Source 0
        // ('source')".
        Properties* source = sources->addSubProperties("source");
        source->setParam("files", files);
        // The mapping comes from a std::map, so its keys are written in string order: "0" before
        // "00", and "1" before "label".
        Properties* block = source->addSubProperties("mapping");
        for (const auto& [key, field] : mapping)
            block->setParam(key, field);
    }
    return properties;
}

class FileReaderTest : public ReaderTest
{
protected:
    /// n image files of widths 2 … n+1.
    std::vector<std::string> images(int n, const std::string& prefix = "i")
    {
        std::vector<std::string> files;
        // File i gets width i + 2, so three files have the widths 2, 3 and 4 and a width names its
        // row.
        for (int i = 0; i < n; ++i)
            files.push_back(image(prefix + std::to_string(i) + ".img", i + 2));
        return files;
    }

    /// Writes item.vkt: an image of the given width and keypoints, which a list's single column leaves out.
    void itemWithKeypoints(int width)
    {
        DataItem item;
        auto set = std::make_shared<SharedImageSet>();
        set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, width, 2, 1)));
        // Set before the keypoints, which makes the image index 0 and the keypoints index 1, the
        // index quoted in the warning below.
        item.set("image", set);
        item.set("kp", Testing::sampleKeypoints());
        // A failed ASSERT leaves only this helper; the calling test goes on and fails later for
        // lack of the file.
        ASSERT_TRUE(item.save(path("item.vkt"), DataItemCompressionMode::None).ok());
    }
    static constexpr const char* keypointsLeftOut =
        "no index of the mapping names the element 'kp' (index 1), which is left out";
};

class DataListReaderTest : public ReaderTest
{
protected:
    /// Writes the list and a data-list reader's properties for it.
    Properties listProperties(const std::string& text, const std::string& name = "list.txt")
    {
        // The name may contain a folder, as in "d/list.txt"; the folder must exist by then.
        Properties properties;
        properties.setParam("path", write(name, text));
        return properties;
    }
};

} // namespace

TEST_F(FileReaderTest, ConfigurationErrors)
{
    const auto files = images(3);
    // The braces keep this from being parsed as the declaration of a function.
    EXPECT_EQ(errorOf<DataLoaderException>([] { FileReader reader{Properties()}; }),
              "Sources must be passed in the Properties during call to `configure`.");
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  FileReader reader(sourcesOf({{files, {{"-1", "image"}}}}));
              }),
              "Index in the .vkt file must not be less than 0. Configuring of FileReader aborted.");
    // An index that is no number is not wrapped in a loader error: the exception of std::stoi
    // comes through as it is, and "stoi" is the text libstdc++ gives it.
    EXPECT_EQ(errorOf<std::invalid_argument>([&] {
                  FileReader reader(sourcesOf({{files, {{"abc", "image"}}}}));
              }),
              "stoi");
    // 99999999999 lies above the int maximum of 2147483647, so the conversion itself overflows.
    EXPECT_EQ(errorOf<std::out_of_range>([&] {
                  FileReader reader(sourcesOf({{files, {{"99999999999", "x"}}}}));
              }),
              "stoi");
    EXPECT_EQ(errorOf<DataLoaderException>([] { FileReader reader({}, false, false); }), "No datalist provided");
    EXPECT_EQ(errorOf<DataLoaderException>([] {
                  FileReader reader({{{{0, "image"}}, {}}}, false, false);
              }),
              "Empty datalist provided");
    // Four files against the three of the first source; the other prefix keeps them from
    // overwriting those.
    const auto four = images(4, "j");
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  FileReader reader({{{{0, "image"}}, files}, {{{0, "label"}}, four}}, false, false);
              }),
              "Data lists must all be of the same size");
    // Each source is valid alone; the clash arises because both columns of a row go into one item.
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  FileReader reader({{{{0, "image"}}, files}, {{{0, "image"}}, files}}, false, false);
              }),
              "Field 'image' is present more than once.");
    // A source without a mapping names its position.
    Properties noMapping = sourcesOf({{files, {{"0", "image"}}}});
    noMapping.subProperties("sources")->subProperties().front()->removeSubProperties("mapping");
    EXPECT_EQ(errorOf<DataLoaderException>([&] { FileReader reader(noMapping); }),
              "Source 0 ('source') has no 'mapping' block");
}

TEST_F(FileReaderTest, EveryKeyOfASourceIsReadRefusedOrNamed)
{
    const auto files = images(2);
    const std::string list = "[" + files[0] + ", " + files[1] + "]";
    // One source block as a pipeline file writes it: "images: {<body>}".
    const auto fromYaml = [&](const std::string& body) {
        const std::unique_ptr<Properties> tree =
            PropertiesYAML::createFromString("{shuffle: false, sources: [{images: {" + body + "}}]}");
        EXPECT_TRUE(tree) << body;
        // An unparsable text yields empty properties instead of a null dereference, so the failure
        // is reported with its body.
        return tree ? *tree : Properties();
    };
    const std::string where = "Source 0 ('images'): ";
    const struct
    {
        std::string body;
        std::string error;
    } refused[] = {
        {"files: " + list + ", mapping: {0: image, 1: {a: b}}",
         where + "Parameter '1' takes one field name, not a block"},
        {"files: " + list + ", mapping: {0: [a, b]}",
         where + "Parameter '0' takes one field name, not a list (0=[a, b])"},
        {"files: " + list + ", mapping: image",
         where + "Parameter 'mapping' takes a block of indices and their fields, not one value"},
        {"files: {a: " + files[0] + "}, mapping: {0: image}",
         where + "Parameter 'files' takes a list of files, not a block"},
    };
    for (const auto& row : refused)
        EXPECT_EQ(errorOf<DataLoaderException>([&] { FileReader reader(fromYaml(row.body)); }), row.error) << row.body;

    // Keys beside the files and the mapping, which nothing reads, are named; the reader reads its columns.
    log.clear();
    // The shuffle that counts is the one beside the sources, which is false. The one inside the
    // source is merely named in a warning, so the files keep their order.
    FileReader reader(fromYaml("files: " + list + ", mapping: {0: image}, shuffle: true, extra: {a: 1}"));
    for (const std::string key : {"shuffle", "extra"})
        EXPECT_EQ(log.count("Parameter '" + key +
                                "' of source 0 ('images') was specified but not used during the configuration of the "
                                "reader.",
                            Log::Warning, "ML.FileReader"),
                  1u)
            << key;
    EXPECT_EQ(widths(reader), (std::vector<int>{2, 3}));
}

TEST_F(FileReaderTest, RowsInFileOrderAndFromProperties)
{
    // Two sources of three files make three rows of two fields, not six rows; the prefix "l" keeps
    // the second set of files apart.
    Properties properties = sourcesOf({{images(3), {{"0", "image"}}}, {images(3, "l"), {{"0", "label"}}}});
    FileReader reader(properties);
    EXPECT_EQ(reader.size(), std::optional<std::size_t>(3));
    EXPECT_EQ(reader.cardinality(), Cardinality::Finite);
    std::optional<DataItem> first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(Testing::elementNames(*first), (std::vector<std::string>{"image", "label"}));
    // Reads on from the current position: the first row, of width 2, is already taken.
    EXPECT_EQ(widths(reader), (std::vector<int>{3, 4}));
    EXPECT_FALSE(reader.next());
    reader.reset();
    EXPECT_EQ(widths(reader), (std::vector<int>{2, 3, 4}));

    // One index under two spellings: the earlier key's field is read, and the later key is named.
    log.clear();
    // Both "0" and "00" convert to index 0, and "0" comes first in string order, so its field
    // "image" wins.
    FileReader twice(sourcesOf({{images(3), {{"0", "image"}, {"00", "other"}}}}));
    EXPECT_EQ(Testing::elementNames(*twice.next()), std::vector<std::string>{"image"});
    EXPECT_EQ(log.count("Index 0 of source 0 ('source') is named twice in the mapping ('0', '00'): only the field of "
                        "'0', 'image', is used",
                        Log::Warning, "ML.FileReader"),
              1u);
}

TEST_F(FileReaderTest, ReconfiguringValidatesAndRewinds)
{
    FileReader reader(sourcesOf({{images(4), {{"0", "image"}}}}));
    // Moves the position to 2, which would already be the end of the two-row table configured
    // next.
    reader.next();
    reader.next();
    // Fewer rows than the position and row order of the first table: read from the start of the new table.
    reader.configure(sourcesOf({{images(2, "n"), {{"0", "image"}}}}));
    EXPECT_EQ(reader.size(), std::optional<std::size_t>(2));
    EXPECT_EQ(widths(reader), (std::vector<int>{2, 3}));
    // A table that does not pass leaves the reader as it was.
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  reader.configure(sourcesOf({{{}, {{"0", "image"}}}}));
              }),
              "Empty datalist provided");
    // The reader stands at its end after the check before, so only a reset shows that the two-row
    // table is still in place.
    reader.reset();
    EXPECT_EQ(widths(reader), (std::vector<int>{2, 3}));
}

TEST_F(FileReaderTest, KeypointBoxAndOtherFiles)
{
    const std::string points = path("points.json");
    ASSERT_TRUE(landmarksToJson(points, Testing::sampleKeypoints()));
    const std::string boxes = path("boxes.json");
    ASSERT_TRUE(boundingBoxesToJson(boxes, Testing::sampleBoxes()));
    const std::string neither = write("neither.json", "{\"something\": 1}");
    const std::string capitals = write("x.TXT", "not a keypoint file");

    // A JSON file is tried as a keypoint set first and as bounding boxes after that, so the
    // extension does not decide the type.
    DataItem item = FileReader::load(points, {{0, "kp"}});
    EXPECT_NE(dynamic_cast<const KeypointsElement*>(item.get("kp")), nullptr);
    log.clear();
    item = FileReader::load(boxes, {{0, "box"}});
    EXPECT_NE(dynamic_cast<const BoundingBoxElement*>(item.get("box")), nullptr);
    // The boxes file fails as a keypoint set before it loads, and that attempt must not show up as
    // an error in the log.
    for (const auto& e : log.entries())
        EXPECT_NE(e.category, "ML.KeypointSetIoAlgorithm") << "the keypoint attempt stays silent: " << e.text;
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  FileReader::load(neither, {{0, "x"}});
              }),
              "Could not load '" + neither + "' neither as KeypointSet nor as BoundingBoxSet");
    // Capitals go to the generic opening, which raises its own error for a file it cannot read.
    EXPECT_NE(errorOf<IOError>([&] { FileReader::load(capitals, {{0, "x"}}); }), "no exception");

    const std::string one = image("one.img", 5);
    // A single image counts as a list of size 1, where 0 is the only valid index.
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  FileReader::load(one, {{1, "image"}});
              }),
              "DataList loaded from file '" + one + "' has size 1. The index '1' that you want to map is out of bound");

    const std::string mesh = write("m.mesh", "x");
    // Data that an item cannot hold raises no exception: the load reports it in the log and
    // returns an empty item.
    item = FileReader::load(mesh, {{0, "mesh"}});
    EXPECT_TRUE(item.empty());
    EXPECT_TRUE(loggedIn("Could not add Data to DataItem, supported Data are [SharedImageSet, ML::KeypointSet, "
                         "ML::BoundingBoxSet, ML::Tensor]",
                         ""));
}

TEST_F(FileReaderTest, ContainerFilesGiveTheirElementsByPlace)
{
    // The two forms of a container file of an item: the item itself (as the pipeline's items and ML.GroupToDataItem
    // are written), and its elements as data objects (as `process` writes them: a keypoint set of two frames as two
    // point clouds), here with a mesh after them.
    DataItem item;
    auto set = std::make_shared<SharedImageSet>();
    for (int frame = 0; frame < 2; ++frame)
        set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 5, 2, 1)));
    item.set("image", set);
    item.set("kp", Testing::sampleKeypoints());
    const std::string items = path("item.vkt");
    ASSERT_TRUE(item.save(items, DataItemCompressionMode::None).ok());
    // Stores the image at index 0 and the two keypoint frames at 1 and 2, so the mesh added next
    // gets index 3.
    OwningDataList objects = Conversion::dataItemToDataList(item, {});
    objects.add(std::make_unique<Mesh>("mesh"));
    const std::string stored = path("objects.vkt");
    ASSERT_TRUE(RavelithFile(Filesystem::Path(stored)).save(objects.dataListView()));

    const struct
    {
        std::string file;
        // Has no order of its own; the order of the loaded fields is checked separately.
        std::unordered_map<std::size_t, std::string> mapping;
        std::vector<std::string> fields; ///< of the item, in order
        std::string warning;             ///< "" for none
        bool error;                      ///< the one for an index that gives no element
    } cases[] = {
        {items, {{0, "a"}, {1, "b"}}, {"a", "b"}, "", false},
        {items,
         {{1, "b"}},
         {"b"},
         "'" + items + "': no index of the mapping names the element 'image' (index 0), which is left out",
         false},
        {stored,
         {{0, "a"}, {1, "b"}},
         {"a", "b"},
         "'" + stored + "': no index of the mapping names the mesh 'mesh' (index 3), which is left out",
         false},
        {stored,
         {{2, "x"}, {3, "m"}, {0, "a"}},
         {"a"},
         "'" + stored + "': no index of the mapping names the element 'kp' (index 1), which is left out",
         true},
    };
    for (const auto& c : cases)
    {
        // Cleared for each row, so the counts belong to that row alone; after the loop the log
        // still holds the messages of the last one.
        log.clear();
        const DataItem loaded = FileReader::load(c.file, c.mapping);
        EXPECT_EQ(Testing::elementNames(loaded), c.fields) << c.file;
        if (loaded.contains("b"))
        {
            // Index 1 alone brings in both frames, although the second is stored at index 2.
            EXPECT_EQ(dynamic_cast<const KeypointsElement&>(*loaded.get("b")).batchSize(), 2u) << "the set is whole";
        }
        if (loaded.contains("a"))
        {
            EXPECT_EQ(widthOf(loaded, "a"), 5);
        }
        // Elements left out are reported at most once per load, and not at all when the mapping
        // covers them.
        EXPECT_EQ(log.count("no index of the mapping names", Log::Warning, "ML.FileReader"),
                  c.warning.empty() ? 0u : 1u);
        EXPECT_TRUE(c.warning.empty() || log.contains(c.warning, Log::Warning, "ML.FileReader")) << c.warning;
        EXPECT_EQ(loggedIn("Could not add Data to DataItem", ""), c.error) << c.file;
    }
    // Rests on the last row of the table, whose log has not been cleared; a row added after it
    // would break these two checks.
    EXPECT_TRUE(log.contains(
        "'" + stored + "': index 2 holds frame 1 of the keypoint set 'kp', of which index 1 gives the whole set",
        Log::Warning, "ML.FileReader"));
    EXPECT_TRUE(log.contains("'" + stored + "': index 3 holds the mesh 'mesh', which is no element of a data item",
                             Log::Warning, "ML.FileReader"));

    // A reader names what a file leaves out once, not in every pass; a data list's column maps index 0.
    log.clear();
    // The list gives "item.vkt" without a folder, and it is found beside the list.
    DataListReader reader(write("list.txt", "image\nitem.vkt\n"), false);
    for (int pass = 0; pass < 2; ++pass)
    {
        EXPECT_EQ(widthOf(*DataLoader::handOut(reader), "image"), 5);
        EXPECT_FALSE(DataLoader::handOut(reader));
        reader.reset();
    }
    EXPECT_EQ(log.count("'" + items + "': no index of the mapping names the element 'kp' (index 1), which is left out",
                        Log::Warning, "ML.FileReader"),
              1u);
}

namespace {
/// A loader written as a caller writes one, that reads one item ahead of the one it hands on, with its input's next().
class OneAhead : public DataLoader
{
public:
    explicit OneAhead(std::unique_ptr<DataLoader> input) : DataLoader("OneAhead", std::move(input), false) {}
    std::optional<DataItem> next() override
    {
        // The first call reads two items, one to hand on and one to keep. A flag is needed because
        // an empty m_ahead also stands for the end of the input.
        if (!m_started)
        {
            m_ahead = singleUnderlyingLoader().next();
            m_started = true;
        }
        // Moving out of an optional does not empty it; the assignment below replaces the kept
        // item. At the end of the input item is empty, so the input is not asked again.
        std::optional<DataItem> item = std::move(m_ahead);
        if (item)
            m_ahead = singleUnderlyingLoader().next();
        return item;
    }
    std::optional<std::size_t> size() const override { return singleUnderlyingLoader().size(); }

private:
    bool m_started = false;
    std::optional<DataItem> m_ahead;
};
} // namespace

TEST_F(FileReaderTest, WhatReadingARowLoggedStandsWithItsItemWhoeverReadsAhead)
{
    // The second row's file holds an element that the list's column does not map: its warning stands with the second
    // item, also where a loader reads it while it hands the first on.
    image("one.img", 5);
    itemWithKeypoints(5);
    OneAhead ahead(std::make_unique<DataListReader>(write("list.txt", "image\none.img\nitem.vkt\n"), false));
    const std::string warning = keypointsLeftOut;
    log.clear();
    // This one call reads both rows, since the loader stays one ahead, but the second row's
    // warning is held back until its item is handed out.
    ASSERT_TRUE(DataLoader::handOut(ahead));
    EXPECT_EQ(log.count(warning), 0u) << "the second row's warning stands with the first item";
    ASSERT_TRUE(DataLoader::handOut(ahead));
    EXPECT_EQ(log.count(warning), 1u);

    // So does what a map between them logs as it maps the row.
    int mappings = 0;
    // The counter is captured by reference and declared before the loader, so it outlives the
    // function using it. Row one logs "mapping 1" and row two "mapping 2", which tells the
    // messages apart.
    OneAhead mappedAhead(std::make_unique<MapDataLoader>(
        std::make_unique<DataListReader>(write("mapped.txt", "image\none.img\nitem.vkt\n"), false),
        [&mappings](DataItem&) { Log::write(Log::Warning, "ML.ReaderTest", "mapping {}", ++mappings); }, 1, false));
    log.clear();
    ASSERT_TRUE(DataLoader::handOut(mappedAhead));
    EXPECT_EQ(log.count("mapping 2"), 0u) << "the second row's mapping stands with the first item";
    ASSERT_TRUE(DataLoader::handOut(mappedAhead));
    EXPECT_EQ(log.count("mapping 2"), 1u);

    // Read by the caller's own code with next(), the reader writes it as it reads the row.
    DataListReader reader(write("again.txt", "image\none.img\nitem.vkt\n"), false);
    log.clear();
    // Calling next() directly holds nothing back: the warning appears with the read of the second
    // row, not of the first.
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(log.count(warning), 0u);
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(log.count(warning), 1u);
}

TEST_F(FileReaderTest, WhatAFileLeavesOutIsToldOnceWithAnItemHandedOutThoughAReadingOfItIsDropped)
{
    // A shuffle reads both rows into its chunk and hands out one; a reset drops the other. Where that is the file that
    // leaves an element out, its warning comes with the item of the next pass's reading, once.
    image("one.img", 5);
    // Width 7 against the 5 of the plain image lets the test see which file was handed out first.
    itemWithKeypoints(7);
    const std::string list = write("list.txt", "image\none.img\nitem.vkt\n");
    const std::string warning = keypointsLeftOut;
    bool dropped = false;
    // Whether the container file is the one dropped depends on the shuffle, so several seeds are
    // tried to reach that case.
    for (int seed = 1; seed <= 8; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A chunk of 2 covers the whole list, so the first item handed out means that both files
        // have been read.
        ShuffleDataLoader shuffle(std::make_unique<DataListReader>(list, false), 2, seed, false);
        log.clear();
        const std::optional<DataItem> first = DataLoader::handOut(shuffle);
        ASSERT_TRUE(first);
        // The file that leaves an element out has the image 7 voxels wide.
        dropped = dropped || widthOf(*first, "image") != 7;
        // Drops the other item, together with the messages logged while it was read.
        shuffle.reset();
        while (DataLoader::handOut(shuffle))
        {
        }
        // Holds in both cases. If the container came first, its warning was written then and is
        // not repeated; if its reading was dropped, the warning comes in the second pass.
        EXPECT_EQ(log.count(warning), 1u);
    }
    // Without this check the test could pass although the case it is about never occurred.
    EXPECT_TRUE(dropped) << "no seed dropped the reading of the file that leaves an element out";
}

TEST_F(FileReaderTest, MissingFileFailsAndIsRetried)
{
    std::vector<std::string> files = images(3);
    const std::string missing = path("later.img");
    files[1] = missing;
    FileReader reader({{{{0, "image"}}, files}}, false, false);
    EXPECT_EQ(widthOf(*reader.next(), "image"), 2);
    EXPECT_EQ(errorOf<DataLoaderException>([&] { reader.next(); }), "Could not open file '" + missing + "'.");
    // A failed read does not move the position, so a second call meets the same file again instead
    // of skipping the row.
    EXPECT_EQ(errorOf<DataLoaderException>([&] { reader.next(); }), "Could not open file '" + missing + "'.");
    image("later.img", 9);
    // Once the file exists the same reader goes on with it: width 9 for the row that failed, then
    // 4 for the third.
    EXPECT_EQ(widths(reader), (std::vector<int>{9, 4}));
}

TEST_F(FileReaderTest, SeededShuffleIsReproducibleAndMovesOnFromThePreviousOrder)
{
    const int n = 6;
    Properties properties = sourcesOf({{images(n), {{"0", "image"}}}});
    properties.setParam("shuffle", true);
    properties.setParam("seed", 17);
    FileReader a(properties);
    FileReader b(properties);

    // The expected orders: each pass permutes the previous one with the loader's draws.
    Random::Generator random;
    random.reseed(17);
    std::vector<int> order(n);
    // Starts from the widths in file order, 2 to 7, and is not refilled between passes, because
    // each pass permutes the order before it.
    std::iota(order.begin(), order.end(), 2);
    for (int pass = 0; pass < 3; ++pass)
    {
        // Swaps place k - 1 with a place from 0 to k - 1, taking one draw for each k from 2 to 6.
        // The number and order of the draws must match the reader's, or all later passes drift
        // apart.
        for (int k = 2; k <= n; ++k)
            std::swap(order[k - 1], order[random.getRaw() % k]);
        EXPECT_EQ(widths(a), order) << "pass " << pass;
        EXPECT_EQ(widths(b), order) << "pass " << pass;
        a.reset();
        b.reset();
    }
}

TEST_F(DataListReaderTest, HeadersBlankLinesAndPaths)
{
    image("a.img", 2);
    image("b.img", 3);
    const std::string absolute = image("abs.img", 7);
    // A leading '#' is no part of the first column's name, so both forms give the column "image".
    for (const std::string header : {"#image\tlabel", "image\tlabel"})
    {
        // The empty line and the one holding only spaces are skipped, leaving two rows. The
        // absolute path is used as it stands, the relative ones are looked up beside the list.
        DataListReader reader(listProperties(header + "\na.img\tb.img\n\n   \n" + absolute + "\ta.img\n"));
        std::optional<DataItem> item = reader.next();
        ASSERT_TRUE(item);
        EXPECT_EQ(widthOf(*item, "image"), 2);
        EXPECT_EQ(widthOf(*item, "label"), 3);
        item = reader.next();
        EXPECT_EQ(widthOf(*item, "image"), 7);
        EXPECT_FALSE(reader.next());
    }
    // A blank first line: the columns are "0" and "1", and the first non-blank line is a row.
    DataListReader numbered(listProperties("\na.img\tb.img\n"));
    // The blank line takes the place of the header, so "a.img" and "b.img" are files and not
    // column names.
    EXPECT_EQ(numbered.size(), std::optional<std::size_t>(1));
    EXPECT_EQ(widthOf(*numbered.next(), "1"), 3);

    // The second row has one cell where the header and the first row have two.
    Properties ragged = listProperties("image\tlabel\na.img\tb.img\na.img\n");
    EXPECT_EQ(errorOf<DataLoaderException>([&] { DataListReader reader(ragged); }),
              "Incosistent number of columns in data list");
    // A byte-order mark before the header is no part of the first column's name.
    {
        // The last escape ends at the 'i' because that is no hexadecimal digit; a name starting
        // with a letter from a to f would be swallowed by it.
        DataListReader reader(listProperties("\xEF\xBB\xBFimage\tlabel\na.img\tb.img\n"));
        const DataItem item = *reader.next();
        EXPECT_EQ(widthOf(item, "image"), 2);
        EXPECT_EQ(widthOf(item, "label"), 3);
    }
    // A header alone is no row, so the list counts as empty.
    Properties empty = listProperties("image\n");
    EXPECT_EQ(errorOf<DataLoaderException>([&] { DataListReader reader(empty); }), "Empty datalist provided");
}

TEST_F(DataListReaderTest, RelativeCellsFollowTheListFolderAndMissingFilesWarn)
{
    // The folders must exist before an image or the list can be written into them.
    Filesystem::createDirectories(path("d/a"));
    image("d/a/b.img", 4);
    DataListReader reader(listProperties("image\na/b.img\na/none.img\n", "d/list.txt"));
    // A file that is missing costs only a warning while the list is read; the error comes when its
    // row is reached, after the good row before it.
    EXPECT_EQ(log.count("File '" + path("d/a/none.img") + "' does not exist.", Log::Warning, "ML.DataListReader"), 1u);
    EXPECT_EQ(widthOf(*reader.next(), "image"), 4);
    EXPECT_EQ(errorOf<DataLoaderException>([&] { reader.next(); }),
              "Could not open file '" + path("d/a/none.img") + "'.");
    // A missing list, by contrast, fails at once in the constructor.
    EXPECT_EQ(errorOf<DataLoaderException>([&] { DataListReader r(path("nothing.txt"), false); }),
              "File '" + path("nothing.txt") + "' does not exist.");
}

TEST_F(DataListReaderTest, Mappings)
{
    image("a.img", 2);
    image("b.img", 3);
    const std::string list = write("list.txt", "image\tlabel\na.img\tb.img\n");
    // Builds the properties for the shared two-column list, with column 0 "image" and column 1
    // "label".
    auto mapped = [&](std::map<std::string, std::string> keys) {
        Properties properties;
        properties.setParam("path", list);
        Properties* mapping = properties.addSubProperties("mapping");
        for (const auto& [key, field] : keys)
            mapping->setParam(key, field);
        return properties;
    };
    {
        // Conversion to a number stops at the first character that is no digit, so "1a" means
        // column 1.
        DataListReader reader(mapped({{"0", "x"}, {"1a", "y"}}));
        DataItem item = *reader.next();
        EXPECT_EQ(widthOf(item, "x"), 2);
        EXPECT_EQ(widthOf(item, "y"), 3);
    }
    {
        // A key can also be a column's name. The column "image" is not mapped, so it does not
        // appear in the item.
        DataListReader reader(mapped({{"label", "z"}}));
        DataItem item = *reader.next();
        EXPECT_EQ(Testing::elementNames(item), std::vector<std::string>{"z"});
        EXPECT_EQ(widthOf(item, "z"), 3);
    }
    {
        // The same column by index and by name: the later key ("label" after "1") wins, and the earlier is named.
        log.clear();
        DataListReader reader(mapped({{"1", "first"}, {"label", "second"}}));
        EXPECT_EQ(Testing::elementNames(*reader.next()), std::vector<std::string>{"second"});
        EXPECT_EQ(log.count("Column 1 ('label') of the data list is named twice in the mapping ('1', 'label'): only "
                            "the field of 'label', 'second', is used",
                            Log::Warning, "ML.DataListReader"),
                  1u);
    }
    {
        // This constructor takes the indices as numbers, so no key has to be parsed.
        DataListReader reader(list, false, std::map<std::size_t, std::string>{{1, "only"}});
        EXPECT_EQ(Testing::elementNames(*reader.next()), std::vector<std::string>{"only"});
    }
    // With two columns, -1 and 2 both lie outside 0 to 1. A key that does not start as a number is
    // looked up as a column name instead, and fails there.
    const struct
    {
        std::map<std::string, std::string> keys;
        std::string error;
    } failures[] = {
        {{{"-1", "x"}}, "Column index out of range"},
        {{{"2", "x"}}, "Column index out of range"},
        {{{"x", "y"}}, "Could not find column x in datalist"},
        {{}, "Mapping should not be empty"},
    };
    for (const auto& failure : failures)
        EXPECT_EQ(errorOf<DataLoaderException>([&] { DataListReader reader(mapped(failure.keys)); }), failure.error);
    // The key starts as a number, so it is not tried as a name, and the overflow comes through
    // unwrapped.
    EXPECT_EQ(errorOf<std::out_of_range>([&] { DataListReader reader(mapped({{"99999999999", "x"}})); }), "stoi");
    // A field is one name, not a list.
    const std::unique_ptr<Properties> listed =
        PropertiesYAML::createFromString("{path: '" + write("yaml.txt", "image\tlabel\na.img\tb.img\n") +
                                         "', mapping: {image: [x, y]}}");
    ASSERT_TRUE(listed);
    EXPECT_EQ(errorOf<DataLoaderException>([&] { DataListReader reader(*listed); }),
              "Mapping of the data list: Parameter 'image' takes one field name, not a list (image=[x, y])");
    Properties nested = mapped({{"0", "x"}});
    // The valid entry beside it does not help: a block inside the mapping makes the reader refuse
    // the whole of it.
    nested.subProperties("mapping")->addSubProperties("inner");
    EXPECT_EQ(errorOf<DataLoaderException>([&] { DataListReader reader(nested); }),
              "Mapping should be a list of key-value pairs");
}

TEST_F(DataListReaderTest, NotConfiguredAndConfiguredOnce)
{
    Properties none;
    // An empty path is accepted and leaves the reader unconfigured, while a missing one is an
    // error, as the check on empty properties shows.
    none.setParam("path", std::string());
    DataListReader empty(none);
    EXPECT_FALSE(empty.isConfigured());
    // The size is simply unknown here, whereas next(), reset() and cardinality() throw.
    EXPECT_FALSE(empty.size());
    EXPECT_EQ(errorOf<DataLoaderException>([&] { empty.next(); }), "DataListReader not configured");
    EXPECT_EQ(errorOf<DataLoaderException>([&] { empty.reset(); }), "DataListReader not configured");
    EXPECT_EQ(errorOf<DataLoaderException>([&] { empty.cardinality(); }), "DataListReader not configured");
    EXPECT_EQ(errorOf<ParamException>([] { DataListReader reader{Properties()}; }),
              "Missing required configure parameter 'path'");

    image("a.img", 2);
    image("b.img", 3);
    DataListReader reader(listProperties("image\na.img\n"));
    reader.configure(listProperties("image\na.img\nb.img\n", "other.txt"));
    // The second list has two rows, so a size of 1 shows that the later configure had no effect.
    EXPECT_EQ(reader.size(), std::optional<std::size_t>(1));
}

TEST_F(DataListReaderTest, SeedReachesTheShufflingFileReader)
{
    std::string text = "image\n";
    for (int i = 0; i < 8; ++i)
        text += image("r" + std::to_string(i) + ".img", i + 2) + "\n";
    Properties properties = listProperties(text);
    properties.setParam("shuffle", true);
    properties.setParam("seed", 5);
    DataListReader a(properties);
    DataListReader b(properties);
    // A copy with only the seed changed, so a different order can come from nothing else.
    Properties other = properties;
    other.setParam("seed", 6);
    DataListReader c(other);
    const std::vector<int> first = widths(a);
    EXPECT_EQ(widths(b), first);
    EXPECT_NE(widths(c), first);

    // setRandomSeed reaches the inner reader: equal seeds give equal orders after the next reset.
    a.setRandomSeed(11);
    a.reset();
    // Built with seed 5 like a, because a shuffle continues from the previous order: equal new
    // seeds give equal orders only if the orders before were equal too.
    DataListReader d(properties);
    DataListReader e(properties);
    d.setRandomSeed(11);
    e.setRandomSeed(11);
    d.reset();
    e.reset();
    const std::vector<int> second = widths(d);
    EXPECT_EQ(widths(e), second);
    EXPECT_EQ(widths(a), second) << "a and d shared seed 5 before and 11 after";
}
