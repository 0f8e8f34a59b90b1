/*
 * Drives the load and save algorithms of keypoint and bounding box sets: how the input data
 * selects the mode, how the extension selects the reader, and what is logged on failure. An
 * algorithm is given its location, compute() then does the work and sets status() to 0 or 1, and
 * takeOutput() hands over what was loaded. Checks on messages read a log shared by the whole test,
 * so it is cleared between groups of runs.
 */
#include "IoTestUtils.h"

#include "ml/LogLevelGuard.h"

#include <RavelithML/io/Open.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::Testing;

namespace {

// The bounding box algorithm logs its messages under this category as well, so the checks for both
// algorithms use it.
constexpr const char* category = "ML.KeypointSetIoAlgorithm";

class SetIoAlgorithm : public IoTest
{
protected:
    /// Runs a loading instance on the path.
    template <typename Algorithm>
    std::unique_ptr<Algorithm> load(const std::string& p, bool silent = false)
    {
        auto algorithm = std::make_unique<Algorithm>();
        // Has to be set before compute(), which is where messages are logged. The algorithm is
        // returned after a failure too, so that callers can read its status.
        algorithm->silent = silent;
        algorithm->setLocation(p);
        algorithm->compute();
        return algorithm;
    }

    RegisteredIo io;
};

} // namespace

TEST_F(SetIoAlgorithm, CreateCompatibleAndExtensions)
{
    KeypointSet a, b;
    BoundingBoxSet boxes;
    SharedImageSet image;

    Algorithm* created = nullptr;
    // An empty input list selects a loading instance.
    ASSERT_TRUE(KeypointSetIoAlgorithm::createCompatible({}, &created));
    std::unique_ptr<Algorithm> loader(created);
    auto* kpLoader = dynamic_cast<KeypointSetIoAlgorithm*>(loader.get());
    ASSERT_TRUE(kpLoader);
    EXPECT_EQ(kpLoader->ioMode(), IoAlgorithm::Load);
    EXPECT_FALSE(kpLoader->silent);
    EXPECT_EQ(kpLoader->supportedFileExtensions(), (std::vector<std::string>{"json", "txt"}));

    // The previous object now belongs to the unique_ptr; resetting the pointer keeps a stale
    // address from passing for a new result.
    created = nullptr;
    // Data of other types in the list is passed over: the one keypoint set among the three entries
    // selects a saving instance.
    ASSERT_TRUE(KeypointSetIoAlgorithm::createCompatible({&image, &a, &boxes}, &created));
    std::unique_ptr<Algorithm> saver(created);
    auto* kpSaver = dynamic_cast<KeypointSetIoAlgorithm*>(saver.get());
    ASSERT_TRUE(kpSaver);
    EXPECT_EQ(kpSaver->ioMode(), IoAlgorithm::Save);
    EXPECT_EQ(kpSaver->supportedFileExtensions(), (std::vector<std::string>{"json"}));

    // Exactly one set of the algorithm's own type is needed once the list has entries: two are
    // refused, and so is a list with none. A refusal leaves the output pointer untouched, as the
    // null check below shows.
    created = nullptr;
    EXPECT_FALSE(KeypointSetIoAlgorithm::createCompatible({&a, &b}, &created));
    EXPECT_FALSE(KeypointSetIoAlgorithm::createCompatible({&image}, &created));
    EXPECT_FALSE(KeypointSetIoAlgorithm::createCompatible({&boxes}, nullptr));
    EXPECT_EQ(created, nullptr);
    // A null entry is skipped, and a null output pointer merely asks whether the data fits,
    // creating nothing.
    EXPECT_TRUE(BoundingBoxSetIoAlgorithm::createCompatible({nullptr, &boxes, &a}, nullptr));

    // Through the registry, by the ids the host knows.
    auto fromRegistry = FactoryRegistry::get().instantiateIoAlgorithm("ML.BoundingBoxSetIo", {});
    // The cast yields null for a null pointer as well, so this also fails if the registry returns
    // nothing.
    EXPECT_TRUE(dynamic_cast<BoundingBoxSetIoAlgorithm*>(fromRegistry.get()));
    const auto descriptors = FactoryRegistry::get().compatibleIoDescriptors(Filesystem::Path(path("a.json")));
    EXPECT_TRUE(std::any_of(descriptors.begin(), descriptors.end(),
                            [](const auto& d) { return d.id == "ML.KeypointSetIo"; }));
}

TEST_F(SetIoAlgorithm, LoadsByExtensionAndHandsTheSetOverOnce)
{
    const std::string json = path("set.json");
    ASSERT_TRUE(landmarksToJson(json, sampleKeypoints()));
    auto algorithm = load<KeypointSetIoAlgorithm>(json);
    EXPECT_EQ(algorithm->status(), 0);
    OwningDataList output = algorithm->takeOutput();
    ASSERT_EQ(output.size(), 1u);
    auto* set = dynamic_cast<KeypointSet*>(output[0]);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), 2);
    // The first call moved the set out of the algorithm, so a second one finds nothing left to
    // hand over.
    EXPECT_TRUE(algorithm->takeOutput().empty());

    // "xml" and "txt" are properties files; "txt" also takes the JSON that saving writes there.
    const std::string xml = path("set.xml");
    ASSERT_TRUE(saveBoundingBoxes(sampleBoxes(), xml));
    EXPECT_EQ(load<BoundingBoxSetIoAlgorithm>(xml)->status(), 0);
    const std::string txt = path("set.txt");
    ASSERT_TRUE(saveBoundingBoxes(sampleBoxes(), txt));
    EXPECT_EQ(load<BoundingBoxSetIoAlgorithm>(txt)->status(), 0);

    BoundingBoxSet boxes = sampleBoxes();
    BoundingBoxSetIoAlgorithm saver(&boxes);
    // Saving replaces the properties file at this path with JSON, which the leading '{' proves.
    // The load that follows therefore meets the same extension with the other format.
    saver.setLocation(txt);
    saver.compute();
    EXPECT_EQ(saver.status(), 0);
    EXPECT_EQ(read(txt).front(), '{');
    EXPECT_TRUE(saver.takeOutput().empty());
    auto fromTxt = load<BoundingBoxSetIoAlgorithm>(txt);
    ASSERT_EQ(fromTxt->status(), 0);
    OwningDataList txtOutput = fromTxt->takeOutput();
    ASSERT_EQ(txtOutput.size(), 1u);
    EXPECT_EQ(dynamic_cast<BoundingBoxSet*>(txtOutput[0])->size(), 2);

    // The extension is compared case-sensitively: "JSON" goes through the last row and its message.
    const std::string upper = write("set.JSON", "[]");
    EXPECT_EQ(load<KeypointSetIoAlgorithm>(upper)->status(), 1);
    // The wording shows which row was taken: "from file" here, whereas the same contents under the
    // extension "json" give "from json file".
    EXPECT_TRUE(log.contains("Could not load Keypoints from file '" + upper + "'", Log::Error, category));
}

TEST_F(SetIoAlgorithm, FailureMessagesAndSilence)
{
    // Valid JSON, but without a set in it, so the failure comes from the contents and not from the
    // syntax.
    const std::string bad = write("bad.json", "[]");
    const std::string badTxt = write("bad.txt", "neither");
    const std::string badXml = write("bad.xml", "neither");
    const std::string missing = path("missing.json");
    // A path to load and the error expected from each of the two algorithms for it.
    struct Case
    {
        std::string path;
        std::string keypoints;
        std::string boxes;
    };
    const std::vector<Case> cases = {
        {missing, "Input file '" + missing + "' doesn't exist", "Input file '" + missing + "' doesn't exist"},
        {bad, "Could not load Keypoints from json file '" + bad + "'",
         "Could not load BoundingBoxSet from json file '" + bad + "'"},
        {badTxt, "Could not load Keypoints from txt property file '" + badTxt + "'",
         "Could not load BoundingBoxSet from txt property file '" + badTxt + "'"},
        {badXml, "Could not load Keypoints from xml file '" + badXml + "'",
         "Could not load BoundingBoxSet from xml file '" + badXml + "'"},
    };
    for (const auto& c : cases)
    {
        // Drops the entries of the previous case, so that the messages found below come from this
        // one.
        log.clear();
        EXPECT_EQ(load<KeypointSetIoAlgorithm>(c.path)->status(), 1);
        EXPECT_EQ(load<BoundingBoxSetIoAlgorithm>(c.path)->status(), 1);
        EXPECT_TRUE(log.contains(c.keypoints, Log::Error, category)) << c.path;
        EXPECT_TRUE(log.contains(c.boxes, Log::Error, category)) << c.path;
        // Silent, a failed load logs nothing at warning level or above, its own messages nor its readers'.
        log.clear();
        EXPECT_EQ(load<KeypointSetIoAlgorithm>(c.path, true)->status(), 1);
        EXPECT_EQ(load<BoundingBoxSetIoAlgorithm>(c.path, true)->status(), 1);
        EXPECT_EQ(log.count("", -1, category), 0u) << c.path;
        // Asked without a category, so that entries logged by the readers underneath count as
        // well.
        EXPECT_EQ(log.count("", Log::Error) + log.count("", Log::Warning), 0u) << c.path;
    }

    // Each set's file read silently as the other set: the attempt that fails logs nothing above details, and the one
    // that reads the file logs what the set lacks (an entry it skipped) as a load that is not silent does.
    {
        // Lets debug entries through until the end of this block; the check for the "File format
        // is invalid" text depends on it.
        const ML::testing::LogLevelGuard details(Log::Debug);
        const std::string boxes = path("boxes.json");
        ASSERT_TRUE(boundingBoxesToJson(boxes, sampleBoxes()));
        // The second entry has two coordinates instead of three. It is skipped with an error while
        // the first is kept, so loading this file as keypoints still ends with status 0.
        const std::string points = write("points.json", R"([
            {"coordinates":{"worldSpace":[1,2,3]},"frame":0,"type":0},
            {"coordinates":{"worldSpace":[1,2]},"frame":0,"type":0}])");
        log.clear();
        EXPECT_EQ(load<KeypointSetIoAlgorithm>(boxes, true)->status(), 1);
        EXPECT_EQ(load<BoundingBoxSetIoAlgorithm>(points, true)->status(), 1);
        // Has to come before the two matching loads below, since reading the points file logs an
        // error even when silent.
        EXPECT_EQ(log.count("", Log::Error) + log.count("", Log::Warning), 0u);
        EXPECT_TRUE(log.contains("File format is invalid in: " + boxes, Log::Debug));
        EXPECT_EQ(load<BoundingBoxSetIoAlgorithm>(boxes, true)->status(), 0);
        EXPECT_EQ(load<KeypointSetIoAlgorithm>(points, true)->status(), 0);
        // The one error stems from the short entry in the points file; the box file adds none.
        EXPECT_EQ(log.count("", Log::Error), 1u);
        EXPECT_TRUE(log.contains("worldSpace field must be an array of size 3.", Log::Error));
    }

    // A failed load keeps the set of an earlier one.
    const std::string good = path("good.json");
    ASSERT_TRUE(landmarksToJson(good, sampleKeypoints()));
    // One instance runs twice: the load of the bad file sets the status to 1 but leaves the set
    // from the good file in place. Output being present thus does not mean that the last run
    // succeeded.
    KeypointSetIoAlgorithm loader;
    loader.setLocation(good);
    loader.compute();
    loader.setLocation(bad);
    loader.compute();
    EXPECT_EQ(loader.status(), 1);
    EXPECT_EQ(loader.takeOutput().size(), 1u);

    // The folder "no" is not created, so writing a file into it fails.
    const std::string unwritable = path("no/folder.json");
    KeypointSet keypoints;
    BoundingBoxSet boxes;
    KeypointSetIoAlgorithm kpSaver(&keypoints);
    BoundingBoxSetIoAlgorithm boxSaver(&boxes);
    // The cast gives the null a set pointer's type, which selects the saving constructor.
    KeypointSetIoAlgorithm nullSaver(static_cast<const KeypointSet*>(nullptr));
    for (IoAlgorithm* saver : std::vector<IoAlgorithm*>{&kpSaver, &boxSaver, &nullSaver})
    {
        saver->setLocation(unwritable);
        saver->compute();
        EXPECT_EQ(saver->status(), 1);
    }
    EXPECT_TRUE(log.contains("Could not save KeypointSet to " + unwritable + ".", Log::Error, category));
    EXPECT_TRUE(log.contains("Could not save BoundingBoxSet to " + unwritable + ".", Log::Error, category));
    // A null input ends with the same status 1 as a failed write, but is told apart by a message
    // of its own that does not mention the path.
    EXPECT_TRUE(log.contains("Input is nullptr.", Log::Error, category));
}
