/*
 * Runs ModelManager downloads against a local server with prepared answers and checks the
 * installed pair, the list file, the message, the log and the requests. Most downloads go through
 * a fixture helper that collects the progress reports; the cancel callbacks read the same reports
 * to choose their moment, so tests that cancel clear them before each case. Requests add up over a
 * test, which is why counts are compared with one taken before the download. Tests of a failing or
 * interleaved file call put an InstalledFileCalls object in a scope around the download and read
 * the results after that scope.
 */
#include "ml/modelmanager/ModelManagerTestUtils.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>

#include <support/FolderHeldElsewhere.h>
#include <support/InstalledFileCalls.h>
#include <support/WritersKeptOut.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using test::CannedAnswer;
using test::catalogueEntry;

namespace {

// 26 bytes long, a number that the size messages below spell out; another text would change those
// messages and the hash that goes with it.
const std::string kWeights = "weights of the liver model";
const std::string kWeightsHash = "1483a7530f06202c20592549a982bf8299867d4e247aa2cd730e6e9835eade50";
const std::string kNewWeights = "new weights of the liver model";
const std::string kNewWeightsHash = "908766eef5c6b081ef10e65fde31855368798054fd4f44f95315217b32e1ed12";
const std::string kConfig = "Version: 8\n";

// One call of the progress callback. File 0 is the weights and 1 the configuration; the total is 0
// when the server gave no length, as with a chunked answer.
struct Report
{
    int file;
    uint64_t received, total;
};

class Download : public test::ModelManagerTest
{
protected:
    void SetUp() override
    {
        test::ModelManagerTest::SetUp();
        manager = ModelManager::getModelManager();
    }

    // A set's files lie two levels below the model directory, for example in ML/abdomen, so models
    // of one set share a folder and can share a file.
    Filesystem::Path setFolder(const ModelInfo& info) const
    {
        return defaultModelDirectory() / info.plugin / info.set_name;
    }
    std::string installed(const ModelInfo& info, const std::string& fileName) const
    {
        return Filesystem::File(setFolder(info) / fileName).readAll().value_or("<none>");
    }
    // Reads the names from the list file itself and not from the manager, so a test can tell what
    // was written from what the manager reports. Order and duplicates are kept, a missing file
    // gives no names, and text that is not JSON throws.
    std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        for (const ModelInfo& info : parseModelsJson(nlohmann::json::parse(
                 Filesystem::File(defaultModelDirectory() / "ml_models.json").readAll().value_or("{}"))))
            names.push_back(info.model_name);
        return names;
    }
    // Adds to the reports without clearing them, so a loop that looks at them has to clear them
    // before each download.
    bool download(const ModelInfo& info, std::string& message, const std::function<bool()>& isCanceled = {})
    {
        return manager->downloadModel(
            info, &message,
            [&](int file, uint64_t received, uint64_t total) {
                reports.push_back({file, received, total});
            },
            isCanceled);
    }

    /// Whether bytes of the file (0 the weights, 1 the configuration) were reported: a cancellation then comes
    /// after the file was requested.
    bool arrived(int file) const
    {
        // Only the latest report is looked at: once the configuration sends bytes, the answer for
        // file 0 is false again. For file -1 it is false throughout, which the tables use for a
        // download that is not cancelled.
        return !reports.empty() && reports.back().file == file && reports.back().received > 0;
    }

    std::shared_ptr<ModelManager> manager;
    std::vector<Report> reports;
    Log::CaptureSink log;
};

} // namespace

// The undisturbed path: both files arrive in order, are installed under their names and are
// recorded, and success leaves the caller's message alone. A second download of the same model
// then covers the optional parts of the call.
TEST_F(Download, FetchesWeightsThenConfigurationAndRecordsTheEntry)
{
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt",
                                           static_cast<int64_t>(kWeights.size()), kWeightsHash);
    server.answer(fileTarget(liver, "liver.pt"), CannedAnswer::ok(kWeights));
    server.answer(fileTarget(liver, "liver.yaml"), CannedAnswer::chunked(kConfig)); // no length

    // The callbacks may call the manager: no lock is held during the transfers.
    bool asked = false;
    std::string message = "untouched";
    const bool ok = manager->downloadModel(
        liver, &message,
        [&](int file, uint64_t received, uint64_t total) {
            // A manager that kept a lock during the transfer could hang here instead of failing an
            // expectation.
            EXPECT_EQ(manager->getModelDirectory(), defaultModelDirectory().string());
            reports.push_back({file, received, total});
        },
        [&] {
            asked = true;
            // The list is nowhere near 99 models long, so this does not cancel; it is there for
            // the call into the manager.
            return manager->getLocalModels().size() > 99;
        });
    ASSERT_TRUE(ok);
    EXPECT_EQ(message, "untouched");
    EXPECT_TRUE(asked);
    // The exact list proves the order, weights before configuration, and that nothing was fetched
    // twice.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{fileTarget(liver, "liver.pt"), fileTarget(liver, "liver.yaml")}));
    EXPECT_EQ(installed(liver, "liver.pt"), kWeights);
    EXPECT_EQ(installed(liver, "liver.yaml"), kConfig);
    EXPECT_EQ(listed(), (std::vector<std::string>{"liver"}));
    EXPECT_EQ(manager->getLocalModels(), (std::vector<ModelInfo>{liver}));

    // Index 0 while the weights arrive, with their length; then index 1 without one.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().file, 0);
    EXPECT_EQ(reports.back().file, 1);
    // Sorted by file index means that no report of the weights comes after one of the
    // configuration, while several reports of one file may follow each other.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end(), [](auto& a, auto& b) { return a.file < b.file; }));
    uint64_t weightsTotal = 0;
    for (const Report& report : reports)
    {
        // The largest total is kept, so the check below asks that some report of the weights knew
        // the length, not that each one did.
        if (report.file == 0)
            weightsTotal = std::max(weightsTotal, report.total);
        else
            EXPECT_EQ(report.total, 0u);
    }
    EXPECT_EQ(weightsTotal, kWeights.size());
    EXPECT_EQ(reports.back().received, kConfig.size());

    // Twice: listed twice; an upper-case hash and no size work too. Empty callbacks and no message pointer.
    ModelInfo again = liver;
    // Size 0 stands for an entry without a size, so only the hash is checked; in upper case it
    // shows that the comparison ignores case.
    again.file_size_bytes = 0;
    again.model_hash = String::toUpperCopy(kWeightsHash);
    EXPECT_TRUE(manager->downloadModel(again, nullptr, {}, {}));
    // A repeated download appends its entry and does not replace the earlier one, while the files
    // on disk stay a single pair.
    EXPECT_EQ(listed(), (std::vector<std::string>{"liver", "liver"}));
    EXPECT_EQ(test::filesBelow(defaultModelDirectory()),
              (std::vector<std::string>{"ML/abdomen/liver.pt", "ML/abdomen/liver.yaml", "ml_models.json"}));
}

// Each case starts with nothing installed and makes the download fail at another point. The
// message, whether the configuration was asked for, and an empty folder show how far it got and
// that it cleaned up.
TEST_F(Download, FirstDownloadFailuresLeaveNothing)
{
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt");
    struct Case
    {
        std::string name;
        ModelInfo info;
        CannedAnswer weights, config;
        bool cancelInConfig;
        std::string message;
        bool configRequested;
    };
    // Makes the liver entry with another size and hash; 0 and an empty text switch the respective
    // check off, so a case meets only the mismatch it is about.
    auto with = [&](int64_t size, std::string hash) {
        ModelInfo info = liver;
        info.file_size_bytes = size;
        info.model_hash = std::move(hash);
        return info;
    };
    const CannedAnswer weights = CannedAnswer::ok(kWeights), config = CannedAnswer::ok(kConfig);
    // The last column tells whether the configuration is requested. Size and hash are checked as
    // soon as the weights are there, so a mismatch ends the download before the second request.
    // For the wrong size the entry says 26 + 1 = 27 bytes while 26 arrive. The hash with "z" keeps
    // its full length, so it fails for its character and not for its length.
    const std::vector<Case> cases = {
        {"weights 404", liver, CannedAnswer::withStatus(404), config, false, "Download failed (HTTP 404).", false},
        {"configuration 404", liver, weights, CannedAnswer::withStatus(404), false, "Download failed (HTTP 404).",
         true},
        {"weights cut short", liver, CannedAnswer::truncated(kWeights, 5000), config, false, "Download interrupted.",
         false},
        {"configuration cut short", liver, weights, CannedAnswer::truncated(kConfig, 5000), false,
         "Download interrupted.", true},
        {"empty weights", liver, CannedAnswer::ok(""), config, false, "Could not write downloaded file.", false},
        {"cancelled in the configuration", liver, weights, config, true, "Download canceled.", true},
        {"wrong size", with(static_cast<int64_t>(kWeights.size()) + 1, ""), weights, config, false,
         "Model file size (26 bytes) does not match catalog (27 bytes).", false},
        {"wrong hash", with(0, kNewWeightsHash), weights, config, false, "Model file hash does not match catalog.",
         false},
        {"hash too short", with(0, kWeightsHash.substr(1)), weights, config, false,
         "Model file hash could not be verified.", false},
        {"hash not hexadecimal", with(0, "z" + kWeightsHash.substr(1)), weights, config, false,
         "Model file hash could not be verified.", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.answer(fileTarget(c.info, "liver.pt"), c.weights);
        server.answer(fileTarget(c.info, "liver.yaml"), c.config);
        // The server counts over all cases, so only the difference shows what this case requested.
        const size_t configRequests = server.requestCount(fileTarget(c.info, "liver.yaml"));
        reports.clear();
        std::string message;
        // Cancels only once bytes of the configuration were reported, which places the
        // cancellation after the weights are complete.
        EXPECT_FALSE(download(c.info, message, [&] { return c.cancelInConfig && arrived(1); }));
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(server.requestCount(fileTarget(c.info, "liver.yaml")) - configRequests, c.configRequested ? 1u : 0u);
        // Neither file, no temporary file, nothing recorded.
        EXPECT_EQ(test::filesBelow(defaultModelDirectory()), std::vector<std::string>{});
        // Asked after the folder was found empty, because getLocalModels makes a missing list file
        // anew. That file is removed below, so the next case starts with an empty folder again.
        EXPECT_TRUE(manager->getLocalModels().empty());
        ASSERT_TRUE(Filesystem::File(defaultModelDirectory() / "ml_models.json").remove());
    }
    EXPECT_TRUE(log.contains("Download model failed, Error code: 404", Log::Error, test::kModelManagerCategory));
    EXPECT_TRUE(log.contains("Model file size (26 bytes) does not match catalog (27 bytes).", Log::Error,
                             test::kModelManagerCategory));

    // The Part's own example of a size mismatch.
    std::string message;
    // The body has 1000 bytes and the entry says 2000; without a hash, the size alone decides.
    server.answer(fileTarget(liver, "liver.pt"), CannedAnswer::ok(std::string(1000, 'w')));
    EXPECT_FALSE(download(with(2000, ""), message));
    EXPECT_EQ(message, "Model file size (1000 bytes) does not match catalog (2000 bytes).");
}

// Installs a pair first and then lets re-downloads of it fail; after each one the two files, the
// names in the folder and the text of the list must be what they were.
TEST_F(Download, FailedReDownloadsKeepTheInstalledFiles)
{
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt", 0, kWeightsHash);
    publishFiles(liver, kWeights, kConfig);
    std::string message;
    ASSERT_TRUE(download(liver, message));
    const std::vector<std::string> installedFiles = test::filesBelow(defaultModelDirectory());
    // The text is compared, not the parsed entries, so even a rewrite that lists the same models
    // in another form would be noticed.
    const std::string listText = Filesystem::File(defaultModelDirectory() / "ml_models.json").readAll().value();

    struct Case
    {
        std::string name;
        CannedAnswer weights, config;
        // Passed to arrived(), so the cancellation waits for the first reported bytes of that
        // file.
        int cancelInFile; // -1: never
    };
    const CannedAnswer newWeights = CannedAnswer::ok(kNewWeights), newConfig = CannedAnswer::ok("Version: 9\n");
    const std::vector<Case> cases = {
        {"weights 404", CannedAnswer::withStatus(404), newConfig, -1},
        {"configuration 404", newWeights, CannedAnswer::withStatus(404), -1},
        {"weights cut short", CannedAnswer::truncated(kNewWeights, 4000), newConfig, -1},
        {"configuration cut short", newWeights, CannedAnswer::truncated("Version: 9\n", 4000), -1},
        {"wrong hash", newWeights, newConfig, -1},
        {"cancelled in the weights", newWeights, newConfig, 0},
        {"cancelled in the configuration", newWeights, newConfig, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.answer(fileTarget(liver, "liver.pt"), c.weights);
        server.answer(fileTarget(liver, "liver.yaml"), c.config);
        reports.clear();
        EXPECT_FALSE(download(liver, message, [&] { return arrived(c.cancelInFile); }));
        EXPECT_EQ(installed(liver, "liver.pt"), kWeights);
        EXPECT_EQ(installed(liver, "liver.yaml"), kConfig);
        EXPECT_EQ(test::filesBelow(defaultModelDirectory()), installedFiles);
        EXPECT_EQ(Filesystem::File(defaultModelDirectory() / "ml_models.json").readAll(), listText);
    }

    // A good re-download replaces both.
    ModelInfo update = liver;
    // The entry gets the hash of the new weights, because the old one would refuse them. The names
    // are unchanged, so the liver entry still finds the files below.
    update.model_hash = kNewWeightsHash;
    publishFiles(update, kNewWeights, "Version: 9\n");
    ASSERT_TRUE(download(update, message));
    EXPECT_EQ(installed(liver, "liver.pt"), kNewWeights);
    EXPECT_EQ(installed(liver, "liver.yaml"), "Version: 9\n");
}

// A server may send more than the entry allows, or without end. The download has to stop by itself
// near the bound, which the largest reported number of bytes shows, and the installed pair must
// survive.
TEST_F(Download, TransfersStopAtTheirBound)
{
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt",
                                           static_cast<int64_t>(kWeights.size()));
    publishFiles(liver, kWeights, kConfig);
    std::string message;
    ASSERT_TRUE(download(liver, message));
    const std::vector<std::string> installedFiles = test::filesBelow(defaultModelDirectory());
    const std::string listText = Filesystem::File(defaultModelDirectory() / "ml_models.json").readAll().value();

    // 64 KiB, so 1024 pieces make 67108864 bytes, the bound for a configuration, and 1025 pieces
    // go over it by a single piece.
    const std::string piece(64 << 10, 'x');
    const std::string tooLong = "Model file size (more than 26 bytes) does not match catalog (26 bytes).";
    struct Case
    {
        std::string name;
        CannedAnswer weights, config;
        std::string message;
        int file;              // the file whose transfer stops
        // Leaves 1 MiB of room above the bound, since data arrives in pieces and the stop comes
        // with the piece that crosses it.
        uint64_t mostReported; // the most bytes of it that may have arrived
    };
    // The first case gives no end and the second announces 4 MiB against an entry of 26 bytes;
    // both get the same message, which says "more than 26 bytes" because the real size is not
    // known when the transfer stops.
    const std::vector<Case> cases = {
        {"endless weights", CannedAnswer::repeated(piece), CannedAnswer::ok(kConfig), tooLong, 0, 1 << 20},
        {"weights of a larger length", CannedAnswer::ok(std::string(4 << 20, 'w')), CannedAnswer::ok(kConfig), tooLong,
         0, 1 << 20},
        // One piece more than a catalogue answer may have.
        {"configuration larger than a catalogue", CannedAnswer::ok(kWeights), CannedAnswer::repeated(piece, 1025),
         "Model configuration file is larger than 67108864 bytes.", 1, (64 << 20) + (1 << 20)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.answer(fileTarget(liver, "liver.pt"), c.weights);
        server.answer(fileTarget(liver, "liver.yaml"), c.config);
        const size_t configRequests = server.requestCount(fileTarget(liver, "liver.yaml"));
        reports.clear();
        EXPECT_FALSE(download(liver, message));
        EXPECT_EQ(message, c.message);
        // Weights that are stopped end the download before the configuration is requested; a
        // stopped configuration was requested once.
        EXPECT_EQ(server.requestCount(fileTarget(liver, "liver.yaml")) - configRequests, c.file == 1 ? 1u : 0u);
        // The transfer stopped soon after the bound: the file never grew far beyond it.
        uint64_t mostReceived = 0;
        // Reports of the other file are left out: in the configuration case the weights arrive
        // completely first.
        for (const Report& report : reports)
            if (report.file == c.file)
                mostReceived = std::max(mostReceived, report.received);
        EXPECT_LE(mostReceived, c.mostReported);
        // The installed pair as it was (compared without printing what arrived), no temporary file, the list
        // unchanged.
        EXPECT_TRUE(installed(liver, "liver.pt") == kWeights);
        EXPECT_TRUE(installed(liver, "liver.yaml") == kConfig);
        EXPECT_EQ(test::filesBelow(defaultModelDirectory()), installedFiles);
        EXPECT_EQ(Filesystem::File(defaultModelDirectory() / "ml_models.json").readAll(), listText);
    }
    EXPECT_TRUE(log.contains("Download of '" + server.url(fileTarget(liver, "liver.pt")) +
                                 "' stopped: more than 26 bytes arrived",
                             Log::Error, test::kModelManagerCategory));
    EXPECT_TRUE(log.contains("stopped: more than 67108864 bytes arrived", Log::Error, test::kModelManagerCategory));

    // A configuration of the largest size is taken; weights of an entry without a size have no bound.
    ModelInfo unsized = liver;
    // Without a size 3 MiB of weights pass, and a configuration of exactly 64 MiB passes too, so
    // the bound itself is still allowed.
    unsized.file_size_bytes = 0;
    publishFiles(unsized, std::string(3 << 20, 'w'), std::string(64 << 20, '#'));
    EXPECT_TRUE(download(unsized, message)) << message;
    EXPECT_EQ(Filesystem::File(setFolder(liver) / "liver.yaml").size(), 64 << 20);
}

TEST_F(Download, CredentialsOfTheCatalogueAddressAreNeverLogged)
{
    // A catalogue reached with a user name and password in its address: every download failure that names the
    // address shows it without them.
    std::string base = server.url(kBase);
    ASSERT_EQ(base.rfind("http://", 0), 0u);
    ModelManager::setModelsUrlForTesting(base.insert(7, "alice:s3cret@"));
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt",
                                           static_cast<int64_t>(kWeights.size()));
    // One transfer that breaks off and one that is stopped, as these log the address by separate
    // messages. The second body has 26 + 8 = 34 bytes, more than the entry's 26.
    const std::vector<std::pair<CannedAnswer, std::string>> cases = {
        {CannedAnswer::truncated(kWeights, 5000), "interrupted"},
        {CannedAnswer::ok(kWeights + "and more"), "stopped: more than 26 bytes arrived"},
    };
    for (const auto& [answer, logged] : cases)
    {
        SCOPED_TRACE(logged);
        server.answer(fileTarget(liver, "liver.pt"), answer);
        // Without this, the masked address logged in the first case would satisfy the check of the
        // second.
        log.clear();
        std::string message;
        EXPECT_FALSE(download(liver, message));
        // The mask has to be there, so that an address left out of the log altogether does not
        // pass as a hidden one.
        EXPECT_TRUE(log.contains("Download of 'http://***@127.0.0.1:", Log::Error, test::kModelManagerCategory));
        EXPECT_TRUE(log.contains(logged, Log::Error, test::kModelManagerCategory));
        for (const std::string secret : {"s3cret", "alice"})
        {
            // Searched without a level or category, so a line of another part of the program would
            // be found as well.
            EXPECT_FALSE(log.contains(secret));
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
        }
    }
}

// Two files cannot take their names in one step, so the second may fail after the first has
// succeeded. The download then has to undo the first: remove new weights where there were none, or
// put the old ones back.
TEST_F(Download, AConfigurationThatCannotTakeItsNameLeavesTheInstalledPair)
{
    // A configuration name longer than a file name may be: both files arrive, the weights take their name, and
    // then the configuration cannot take its own (also for a privileged user).
    const std::string longName = std::string(300, 'c') + ".yaml";
    std::string message;

    // Nothing installed: the new weights do not stay.
    const ModelInfo fresh = catalogueEntry("ML", "abdomen", "fresh", longName, "fresh.pt");
    publishFiles(fresh, kWeights, kConfig);
    EXPECT_FALSE(download(fresh, message));
    EXPECT_EQ(message, "Could not write downloaded file.");
    // One request for the configuration shows that the download got past the transfers, and that
    // its name was not refused beforehand.
    EXPECT_EQ(server.requestCount(fileTarget(fresh, longName)), 1u);
    EXPECT_TRUE(log.contains("Could not move the download to '", Log::Error, test::kModelManagerCategory));
    EXPECT_EQ(test::filesBelow(defaultModelDirectory()), std::vector<std::string>{});

    // An installed pair whose weights name another model of the set shares: the installed pair stays as it was.
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt");
    publishFiles(liver, kWeights, kConfig);
    ASSERT_TRUE(download(liver, message));
    const std::vector<std::string> installedFiles = test::filesBelow(defaultModelDirectory());
    const std::string listText = Filesystem::File(defaultModelDirectory() / "ml_models.json").readAll().value();
    // Another model with the same weights file as the installed liver, so its new weights replace
    // liver.pt before its configuration fails.
    const ModelInfo variant = catalogueEntry("ML", "abdomen", "liver variant", longName, "liver.pt");
    publishFiles(variant, kNewWeights, "Version: 9\n");
    EXPECT_FALSE(download(variant, message));
    EXPECT_EQ(message, "Could not write downloaded file.");
    // The old weights must be back: the new ones beside the old configuration would be a pair that
    // nobody published.
    EXPECT_EQ(installed(liver, "liver.pt"), kWeights);
    EXPECT_EQ(installed(liver, "liver.yaml"), kConfig);
    EXPECT_EQ(test::filesBelow(defaultModelDirectory()), installedFiles);
    EXPECT_EQ(Filesystem::File(defaultModelDirectory() / "ml_models.json").readAll(), listText);
}

TEST_F(Download, NamesAreCheckedAndEscaped)
{
    // Names that would leave the set's folder, or a configuration that would replace the checked weights.
    ModelInfo dots = catalogueEntry("ML", "..", "up", "c.yaml", "w.pt");
    ModelInfo slash = catalogueEntry("ML", "set", "slash", "c.yaml", "../w.pt");
    ModelInfo same = catalogueEntry("ML", "set", "same", "model.bin", "model.bin");
    for (const ModelInfo& info : {dots, slash, same})
    {
        SCOPED_TRACE(info.model_name);
        std::string message;
        EXPECT_FALSE(download(info, message));
        EXPECT_EQ(message, "The catalogue entry's names are not usable as file names.");
    }
    // The names are judged before the first request, so a refused entry causes no traffic.
    EXPECT_TRUE(server.requests().empty());

    // Every segment of the address is percent-encoded.
    const ModelInfo odd = catalogueEntry("ML", "my set?", "odd", "c#1.yaml", "w 1%.pt");
    server.answer(target("ML/my%20set%3F/w%201%25.pt"), CannedAnswer::ok(kWeights));
    server.answer(target("ML/my%20set%3F/c%231.yaml"), CannedAnswer::ok(kConfig));
    std::string message;
    EXPECT_TRUE(download(odd, message)) << message;
    EXPECT_EQ(installed(odd, "w 1%.pt"), kWeights);
    EXPECT_EQ(installed(odd, "c#1.yaml"), kConfig);
}

TEST_F(Download, KeepsTheEntriesOfAListNotReadYet)
{
    // A list file from an earlier session, which this process has not read.
    const ModelInfo spleen = catalogueEntry("ML", "abdomen", "spleen", "spleen.yaml", "spleen.pt");
    placeFiles(defaultModelDirectory(), spleen, "w", "c");
    // Written behind the manager's back, so the download has to read the file before it adds its
    // entry.
    ASSERT_TRUE(Filesystem::File(defaultModelDirectory() / "ml_models.json").writeText(test::catalogueText({spleen})));

    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt");
    publishFiles(liver, kWeights, kConfig);
    std::string message;
    ASSERT_TRUE(download(liver, message));
    // The earlier entry stays first and the new one is appended; a list written from memory alone
    // would hold only the liver.
    EXPECT_EQ(listed(), (std::vector<std::string>{"spleen", "liver"}));
}

namespace {

/// Another process that records a model of its own in the list file (as its download does) just after this process
/// read the list and before it writes it again: as it closes the list it read, the other writer takes the list's lock
/// if it can, and then writes its list, with its entry, at once; one kept out by the lock records its entry later.
class ListWrittenByAnotherProcess : public Testing::InstalledFileCalls
{
public:
    ListWrittenByAnotherProcess(Filesystem::Path directory, ModelInfo entry)
        : m_directory(std::move(directory))
        , m_entry(std::move(entry))
    {
    }

    // Remembers the descriptor of the first successful open of the list for reading. Opens for
    // writing and opens of other names, such as the lock file, pass through unnoticed, and so do
    // later reads.
    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        const int fd = FileCalls::openat(folder, name, flags, mode);
        if (fd >= 0 && std::string_view(name) == "ml_models.json" && (flags & O_ACCMODE) == O_RDONLY && m_read < 0)
            m_read = fd;
        return fd;
    }
    int close(int fd) override
    {
        if (fd == m_read && !m_done)
        {
            // Set before the work, so it happens once. The descriptor's number can be used again
            // for another file after this close, and closing that file must not set off a second
            // entry.
            m_done = true;
            // The kernel's own calls, as another process makes them.
            const std::string lockPath = (m_directory / test::kListLockFile).string();
            const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            // LOCK_NB is needed because the holder of the lock may be the very thread that runs
            // this code, and waiting for it would never end. A lock belongs to the open made
            // above, so it conflicts with the manager's lock even within one process.
            if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0)
                recordEntry();
            else
                keptOut = true;
            // Closing the descriptor also gives up the lock, if it was taken.
            if (lock >= 0)
                ::close(lock);
        }
        return FileCalls::close(fd);
    }

    /// Reads the list file, adds the entry and writes the list again.
    void recordEntry() const
    {
        const Filesystem::Path listFile = m_directory / "ml_models.json";
        std::ifstream in(listFile.string());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty file counts as an empty list, since parsing an empty text would throw.
        std::vector<ModelInfo> models = text.empty() ? std::vector<ModelInfo>{}
                                                     : parseModelsJson(nlohmann::json::parse(text));
        models.push_back(m_entry);
        const std::string written = (m_directory / ".list-of-another-process").string();
        // The temporary stream is closed at the end of this statement, so the text is complete
        // before the rename puts it at the list's name. A reader thus finds the old list or the
        // new one, but no half-written one.
        std::ofstream(written) << localModelListText(models);
        std::filesystem::rename(written, listFile.string());
    }

    // Tells the test that the entry was not written yet, and that it has to call recordEntry once
    // the download is over.
    bool keptOut = false;

private:
    Filesystem::Path m_directory;
    ModelInfo m_entry;
    int m_read = -1;
    bool m_done = false;
};

} // namespace

TEST_F(Download, AnEntryThatAnotherProcessRecordsMeanwhileStaysListed)
{
    // Another process's download of the spleen records it while this one records the liver: both stay listed.
    const ModelInfo spleen = catalogueEntry("ML", "abdomen", "spleen", "spleen.yaml", "spleen.pt");
    placeFiles(defaultModelDirectory(), spleen, "w", "c");
    // A list without entries has to exist, so that the download opens one and the other writer
    // gets its moment at the close.
    ASSERT_TRUE(Filesystem::File(defaultModelDirectory() / "ml_models.json").writeText(test::catalogueText({})));
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt");
    publishFiles(liver, kWeights, kConfig);
    std::string message;
    {
        ListWrittenByAnotherProcess other(defaultModelDirectory(), spleen);
        ASSERT_TRUE(download(liver, message)) << message;
        // A writer that was kept out takes its turn after the download, as a real process would
        // when the lock becomes free.
        if (other.keptOut)
            other.recordEntry();
    }
    // With the lock held the liver is written first and the spleen is added to that list, which
    // gives this order. Had the other writer slipped in between, the download would have written
    // over the spleen with the list it had read before.
    EXPECT_EQ(listed(), (std::vector<std::string>{"liver", "spleen"}));
    EXPECT_EQ(manager->getLocalModels().size(), 2u);
}

TEST_F(Download, WhatAKilledDownloadLeftGoesWithTheNextDownload)
{
    // A download killed during its transfers leaves its unfinished hidden files: the next download of the model
    // removes them, and leaves a hidden file that a live writer holds, and the other files of the folder, alone.
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt");
    const Filesystem::Path folder = setFolder(liver);
    ASSERT_TRUE(Filesystem::Directory(folder).create());
    // Hidden names made of the file's name, eight characters and ".tmp", one for each file of the
    // model.
    const std::vector<std::string> leftovers = {".liver.pt.AbCd1234.tmp", ".liver.yaml.EfGh5678.tmp"};
    for (const std::string& name : leftovers)
        ASSERT_TRUE(Filesystem::File(folder / name).writeText("part of a download"));
    ASSERT_TRUE(Filesystem::File(folder / "notes.txt").writeText("the user's"));
    // Has the same kind of hidden name as the leftovers but is still being written, so the
    // clean-up cannot go by the name alone.
    Filesystem::AtomicFile live(folder / "liver.pt");
    ASSERT_TRUE(live.write(ByteBufferView(std::string_view("being written"))));
    const std::string liveName = live.temporaryPath().fileName();

    publishFiles(liver, kWeights, kConfig);
    std::string message;
    ASSERT_TRUE(download(liver, message)) << message;
    // The live writer's file, the new pair and the user's notes remain. The list is sorted, and
    // the hidden name comes first because a dot sorts before letters.
    EXPECT_EQ(test::filesBelow(folder), (std::vector<std::string>{liveName, "liver.pt", "liver.yaml", "notes.txt"}));
    for (const std::string& name : leftovers)
        EXPECT_TRUE(log.contains("Removed '" + (folder / name).string() + "', which an interrupted download left",
                                 Log::Info, test::kModelManagerCategory));
    // The writer is kept until the checks are done, since its file has to count as held during the
    // whole download.
    live.discard();
}

// Three states of the model directory in a row, each built from what the one before left: missing,
// a plain file in its place, and a link to a folder without write permission.
TEST_F(Download, UnusableModelDirectory)
{
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt");
    publishFiles(liver, kWeights, kConfig);
    const Filesystem::Path directory = defaultModelDirectory();

    // Gone: made again.
    ASSERT_TRUE(Filesystem::Directory(directory).remove());
    std::string message;
    EXPECT_TRUE(download(liver, message));
    EXPECT_TRUE(log.contains("Creating model directory: " + directory.string(), Log::Info,
                             test::kModelManagerCategory));

    // A file in its place.
    ASSERT_TRUE(Filesystem::Directory(directory).remove());
    ASSERT_TRUE(Filesystem::File(directory).writeText("in the way"));
    EXPECT_FALSE(download(liver, message));
    EXPECT_EQ(message, "Could not create model directory.");
    EXPECT_TRUE(log.contains("Could not create model directory '" + directory.string() + "'", Log::Error,
                             test::kModelManagerCategory));

    // A folder that cannot be written to.
    const std::string unwritable = test::unwritableFolder(home);
    // An empty path means that no such folder can be made for this user, as with a privileged one.
    // Only the last part is skipped; the two before it have run.
    if (unwritable.empty())
        GTEST_SKIP() << "every folder is writable for this user";
    ASSERT_TRUE(Filesystem::File(directory).remove());
    // The file left by the second part was removed above, so the name is free for the link.
    std::filesystem::create_directory_symlink(unwritable, directory.string());
    const size_t requests = server.requests().size();
    EXPECT_FALSE(download(liver, message));
    EXPECT_EQ(message, "Model directory does not exist or is not writable.");
    // The same number of requests as before shows that the folder is examined before anything is
    // fetched.
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(Download, AFolderThatALiveRunHoldsRefusesTheDownloadBeforeAnythingIsFetchedOrMade)
{
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt",
                                           static_cast<int64_t>(kWeights.size()), kWeightsHash);
    server.answer(fileTarget(liver, "liver.pt"), CannedAnswer::ok(kWeights));
    server.answer(fileTarget(liver, "liver.yaml"), CannedAnswer::ok(kConfig));
    const Filesystem::Path directory = defaultModelDirectory();
    // The folder held: the model directory (its list file), the set's folder (its files), and, while the model
    // directory is missing, the folder it would be made in.
    struct Case
    {
        const char* what;
        std::string held;
        // False leaves the model directory missing, so the download would have to make it in the
        // folder that is held.
        bool directoryMade;
    };
    const std::vector<Case> cases = {
        {"the model directory", directory.string(), true},
        {"the set's folder", setFolder(liver).string(), true},
        {"the folder the model directory is made in", directory.parentPath().string(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(directory.string());
        // For the set's folder this makes the model directory and the plugin's folder on the way;
        // in the last case only the parent is made.
        std::filesystem::create_directories(c.directoryMade ? c.held : directory.parentPath().string());
        const size_t asked = server.requests().size();
        {
            TestSupport::FolderHeldElsewhere elsewhere(c.held);
            ASSERT_TRUE(elsewhere.held());
            // Taken from the parent, so a model directory or set's folder that the refused
            // download had made would show up as a difference.
            const auto before = TestSupport::contentsOf(directory.parentPath().string());
            std::string message;
            EXPECT_FALSE(download(liver, message));
            EXPECT_NE(message.find("another live run holds the folder '" + c.held + "'"), std::string::npos) << message;
            EXPECT_EQ(server.requests().size(), asked) << "fetched before the refusal";
            EXPECT_EQ(TestSupport::contentsOf(directory.parentPath().string()), before);
        }
        std::string message;
        // With the hold gone the same call succeeds, so the refusal came from the lock and left
        // nothing behind that blocks a later download.
        EXPECT_TRUE(download(liver, message)) << message;
        EXPECT_EQ(installed(liver, "liver.pt"), kWeights);
    }
}

namespace {

/// Opens of the local list file for reading fail with the error given.
class ListFileUnreadable : public Testing::InstalledFileCalls
{
public:
    explicit ListFileUnreadable(int error) : m_error(error) {}
    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        const std::string_view text(name);
        // O_RDONLY is no bit of its own, so the access mode is masked out and compared. The name
        // is matched by its last 14 characters, the length of "ml_models.json", which takes a bare
        // name as well as a path but not the lock file, whose name ends in ".lock".
        if ((flags & O_ACCMODE) == O_RDONLY && text.size() >= 14 && text.substr(text.size() - 14) == "ml_models.json")
        {
            // Fails as the system call does, with -1 and errno, because the error's text is
            // expected in the log.
            errno = m_error;
            return -1;
        }
        return FileCalls::openat(folder, name, flags, mode);
    }

private:
    int m_error;
};

} // namespace

// An unreadable list must not be taken for an empty one, or the next write would lose the models
// in it. Three errors are tried, each with a refresh and with a download.
TEST_F(Download, AListFileThatIsThereButCannotBeReadIsNamedAndLeftAsItIs)
{
    // The list of two models installed, which the list file holds while it cannot be read for a moment: neither a
    // refresh nor a download writes over it; each says why it was not read. One that is not there is made anew.
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt",
                                           static_cast<int64_t>(kWeights.size()), kWeightsHash);
    const ModelInfo spleen = catalogueEntry("ML", "abdomen", "spleen", "spleen.yaml", "spleen.pt");
    publishFiles(liver, kWeights, kConfig);
    std::string message;
    ASSERT_TRUE(download(liver, message)) << message;
    placeFiles(defaultModelDirectory(), spleen, "w", "c");
    const Filesystem::Path listFile = defaultModelDirectory() / "ml_models.json";
    ASSERT_TRUE(Filesystem::File(listFile).writeText(test::catalogueText({liver, spleen})));
    const std::string text = Filesystem::File(listFile).readAll().value_or("<none>");
    for (const int error : {EACCES, EIO, EMFILE})
        for (const bool downloading : {false, true})
        {
            SCOPED_TRACE(std::string(std::strerror(error)) + (downloading ? ", a download" : ", a refresh"));
            {
                const ListFileUnreadable unreadable(error);
                log.clear();
                // Emptied with the log, so a message from the pass before cannot satisfy this one.
                message.clear();
                if (downloading)
                {
                    EXPECT_FALSE(download(liver, message));
                    EXPECT_EQ(message, "Could not update the list of downloaded models.");
                }
                else
                    EXPECT_TRUE(manager->getLocalModels().empty());
                // Exactly one line, so the error is neither swallowed nor repeated within one
                // operation.
                EXPECT_EQ(log.count("Could not read '" + listFile.string() + "': " + std::strerror(error) +
                                        "; it is left as it is",
                                    Log::Error, test::kModelManagerCategory),
                          1u);
            }
            // Read after the scope has ended, when opens of the list work again.
            EXPECT_EQ(Filesystem::File(listFile).readAll(), text);
        }
    // The empty answers given during the errors were not kept: once the file can be read, both
    // models are back without a restart.
    EXPECT_EQ(manager->getLocalModels(), (std::vector<ModelInfo>{liver, spleen}));
    ASSERT_TRUE(Filesystem::File(listFile).remove());
    // A list that is really missing is the other case: it counts as empty and raises no error
    // here.
    EXPECT_EQ(manager->getLocalModels(), (std::vector<ModelInfo>{}));
    EXPECT_EQ(listed(), (std::vector<std::string>{}));
}

namespace {

/// The local list file cannot take its new content: its renames and links onto the name fail.
class ListFileUnwritable : public Testing::InstalledFileCalls
{
public:
    // Compares the last 14 characters, so the target matches with or without a folder in front,
    // while a hidden file with an ending of its own does not.
    static bool isList(const char* name)
    {
        const std::string_view text(name);
        return text.size() >= 14 && text.substr(text.size() - 14) == "ml_models.json";
    }
    int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override
    {
        // Only the target name matters. The new text can still be written to its temporary file,
        // and the failure comes at the last step, when that file should become the list.
        if (isList(to))
        {
            errno = ENOSPC;
            return -1;
        }
        return FileCalls::renameat2(fromFolder, from, toFolder, to, flags);
    }
    int linkat(int fromFolder, const char* from, int toFolder, const char* to) override
    {
        // A file can also get its name through a link, so this way is closed with the same error.
        if (isList(to))
        {
            errno = ENOSPC;
            return -1;
        }
        return FileCalls::linkat(fromFolder, from, toFolder, to);
    }
};

} // namespace

TEST_F(Download, AListFileThatCannotTakeTheEntryFailsTheDownload)
{
    // The files of the second model arrive, but the list file cannot be replaced by one that names it: the download
    // fails and says why, and the list stays as it was, in the file and in what the manager lists.
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt",
                                           static_cast<int64_t>(kWeights.size()), kWeightsHash);
    const ModelInfo spleen = catalogueEntry("ML", "abdomen", "spleen", "spleen.yaml", "spleen.pt",
                                            static_cast<int64_t>(kWeights.size()), kWeightsHash);
    publishFiles(liver, kWeights, kConfig);
    publishFiles(spleen, kWeights, kConfig);
    std::string message;
    ASSERT_TRUE(download(liver, message)) << message;
    const Filesystem::Path listFile = defaultModelDirectory() / "ml_models.json";
    // Holds the liver alone; the failed download of the spleen must leave this text exactly as it
    // is.
    const std::string text = Filesystem::File(listFile).readAll().value_or("<none>");
    {
        const ListFileUnwritable unwritable;
        log.clear();
        // The files of the spleen can be fetched and match their size and hash, so the list is
        // what makes this download fail.
        EXPECT_FALSE(download(spleen, message));
        EXPECT_EQ(message, "Could not update the list of downloaded models.");
        EXPECT_TRUE(log.contains("Failed to write to local model json file: " + std::string(std::strerror(ENOSPC)),
                                 Log::Warning, test::kModelManagerCategory));
    }
    EXPECT_EQ(Filesystem::File(listFile).readAll(), text);
    // The manager must not keep the spleen in memory either, or it would list a model that the
    // file does not name.
    EXPECT_EQ(manager->getLocalModels(), std::vector<ModelInfo>{liver});
}
