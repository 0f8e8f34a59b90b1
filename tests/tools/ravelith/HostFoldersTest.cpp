// The folders that a run writes into or serves from (the items of `pipeline --out-dir`, a `disk_cache` location): two
// and three runs at once, one of them held by a library loaded ahead of it (preload/PauseAtCall.cpp) at each of its
// calls on the folder in turn, or killed outright there. The run that holds the folder keeps it: the others are refused
// before they touch anything, naming the folder and the way out, and what a killed run left is the next run's to take.
#include "HostTesting.h"

#include <csignal>
#include <map>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace Ravelith::Tool::Testing {

namespace {

/// A call of a run's at which the library holds it: its settings, and whether the run holds its folder by then.
struct HeldCall
{
    std::string what;
    std::vector<std::string> settings;
    bool holdsTheFolder;
    /// Whether the run has given the file that it writes its name by then.
    bool committed = false;
};

std::vector<std::string> heldAt(const std::string& call, const std::string& start, const std::string& name,
                                bool after = false)
{
    // No signal comes while the run is held: it goes on as soon as the test lets it.
    std::vector<std::string> settings{"RAVELITH_TEST_PAUSE_CALL=" + call, "RAVELITH_TEST_PAUSE_LINGER=0"};
    if (!start.empty())
        settings.push_back("RAVELITH_TEST_PAUSE_START=" + start);
    if (!name.empty())
        settings.push_back("RAVELITH_TEST_PAUSE_NAME=" + name);
    if (after)
        settings.push_back("RAVELITH_TEST_PAUSE_AFTER=1");
    return settings;
}

/// The names in the folder, hidden ones included; none for a missing folder.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

class HostFolders : public HostSmoke
{
protected:
    void SetUp() override
    {
        HostSmoke::SetUp();
        // The first run's items are of the volume as it is; the others' of the volume made float, so that whose
        // items a folder holds shows in their bytes.
        write("first.yaml", "- datalist:\n    path: datalist.txt\n");
        write("other.yaml", "- datalist:\n    path: datalist.txt\n- preprocess:\n    operation_sequence:\n"
                            "      - MakeFloat: {}\n");
        const HostRun first = host({"--quiet", "pipeline", "first.yaml", "--phase", "training", "--take", "1",
                                    "--out-dir", "reference-first"});
        const HostRun other = host({"--quiet", "pipeline", "other.yaml", "--phase", "training", "--take", "1",
                                    "--out-dir", "reference-other"});
        ASSERT_EQ(first.code, 0) << first.err;
        ASSERT_EQ(other.code, 0) << other.err;
        m_firstItem = readFile(dir() / "reference-first" / "item_1.vkt");
        m_otherItem = readFile(dir() / "reference-other" / "item_1.vkt");
        ASSERT_NE(m_firstItem, m_otherItem);
    }

    struct Started
    {
        std::unique_ptr<RunningHost> host;
        fs::path marker;
        fs::path err;
        bool reached = false;
    };

    /// Starts the host with the words, its output to files of the tag's: held by the library at the call that the
    /// settings name (none: not held), until it is there.
    Started start(const std::vector<std::string>& words, const std::string& tag,
                  const std::vector<std::string>& settings = {}) const
    {
        Started started;
        started.marker = dir() / ("held-" + tag);
        started.err = dir() / (tag + ".err");
        fs::remove(started.marker);
        const int out = ::open((dir() / (tag + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open(started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        started.host = std::make_unique<RunningHost>(startHostAsAShellDoes(
            dir(), words, std::nullopt, {out, err},
            settings.empty() ? std::vector<std::string>{} : heldAtACallEnvironment(settings, started.marker)));
        ::close(out);
        ::close(err);
        if (!settings.empty())
            started.reached = started.host->until([&] { return fs::exists(started.marker); }, std::chrono::minutes(3));
        return started;
    }

    /// Lets the host go on from its call (where it is held), and waits for its end: how it ended, as a run.
    static HostRun finish(Started& started)
    {
        fs::remove(started.marker);
        const std::optional<int> status = started.host->end(std::chrono::minutes(3));
        HostRun run;
        run.code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        run.err = readFile(started.err);
        return run;
    }

    /// How a refusal names the live host as what holds a folder.
    static std::string holder(const Started& started) { return holderText(started.host->pid()); }

    static void killOutright(Started& started)
    {
        ::kill(started.host->pid(), SIGKILL);
        started.host->end(std::chrono::seconds(30));
    }

    /// Runs of the words, side by side, none held: how each ended.
    std::vector<HostRun> atOnce(const std::vector<std::vector<std::string>>& runs) const
    {
        std::vector<Started> started;
        for (size_t i = 0; i < runs.size(); ++i)
            started.push_back(start(runs[i], "at-once-" + std::to_string(m_batch) + "-" + std::to_string(i)));
        ++m_batch;
        std::vector<HostRun> ended;
        for (Started& s : started)
            ended.push_back(finish(s));
        return ended;
    }

    static std::vector<std::string> pipeline(const std::string& spec, const std::string& folder, int take = 1)
    {
        std::vector<std::string> words{"pipeline", spec, "--phase", "training", "--take", std::to_string(take)};
        if (!folder.empty())
            words.insert(words.end(), {"--out-dir", folder});
        return words;
    }

    std::string m_firstItem;
    std::string m_otherItem;
    mutable int m_batch = 0;
};

} // namespace

TEST_F(HostFolders, ARunHoldsItsFolderOfItemsFromBeforeItsFirstLookToItsEnd)
{
    // The first run held at each of its calls on the folder: two more runs at once into the folder meanwhile are
    // refused once it holds it (before it, the first of them takes it), and each run that ends 0 finds its own items
    // in the folder, whole.
    const std::vector<HeldCall> calls = {
        {"as it makes the folder", heldAt("mkdir", "", "items"), false},
        {"as it opens the folder", heldAt("open", "", "items"), false},
        {"as it locks the folder", heldAt("flock", "", "items"), false},
        {"once it has locked the folder", heldAt("flock", "", "items", true), true},
        {"as it makes its item's hidden file", heldAt("open", ".item_1.vkt.", ""), true},
        {"as it writes its item", heldAt("write", ".item_1.vkt.", ".tmp"), true},
        {"as its item takes its name", heldAt("renameat2", ".item_1.vkt.", ""), true},
        {"once its item has its name", heldAt("renameat2", ".item_1.vkt.", "", true), true, true},
    };
    for (const bool killed : {false, true})
        for (const HeldCall& call : calls)
        {
            SCOPED_TRACE(std::string(killed ? "killed " : "held ") + call.what);
            fs::remove_all(dir() / "items");
            Started first = start(pipeline("first.yaml", "items"), "first", call.settings);
            ASSERT_TRUE(first.reached) << readFile(first.err);
            if (killed)
            {
                killOutright(first);
                // The next run takes the folder: it removes what the killed run left unfinished, and is refused only
                // for an item that the killed run finished.
                const std::vector<HostRun> next = atOnce({pipeline("other.yaml", "items")});
                if (call.committed)
                {
                    EXPECT_EQ(next[0].code, 2) << next[0].err;
                    EXPECT_EQ(readFile(dir() / "items" / "item_1.vkt"), m_firstItem);
                }
                else
                {
                    EXPECT_EQ(next[0].code, 0) << next[0].err;
                    EXPECT_EQ(readFile(dir() / "items" / "item_1.vkt"), m_otherItem);
                    EXPECT_EQ(namesIn(dir() / "items"), std::set<std::string>{"item_1.vkt"});
                }
                continue;
            }
            const std::set<std::string> before = namesIn(dir() / "items");
            const std::string holdsIt = holder(first);
            const std::vector<HostRun> others = atOnce({pipeline("other.yaml", "items"),
                                                        pipeline("other.yaml", "items")});
            const HostRun firstEnded = finish(first);
            if (call.holdsTheFolder)
            {
                for (const HostRun& other : others)
                {
                    EXPECT_EQ(other.code, 2) << other.err;
                    expectOneFaultLineAtTheEnd(other, "--out-dir items: another live run holds the folder as its own "
                                                      "(its items, or a cache that it fills or serves from; " +
                                                          holdsIt +
                                                          "); give another folder, or run this one once that run "
                                                          "has ended");
                }
                EXPECT_EQ(firstEnded.code, 0) << firstEnded.err;
                EXPECT_EQ(readFile(dir() / "items" / "item_1.vkt"), m_firstItem);
                EXPECT_EQ(namesIn(dir() / "items"), std::set<std::string>{"item_1.vkt"});
                // Nothing in the folder changed while the others ran.
                EXPECT_TRUE(before.empty() || before.count("item_1.vkt") == 0 || call.committed);
                continue;
            }
            // The first run had not yet taken the folder: one of the others takes it, and the rest are refused.
            const int ended0 = int(others[0].code == 0) + int(others[1].code == 0) + int(firstEnded.code == 0);
            EXPECT_EQ(ended0, 1) << others[0].err << others[1].err << firstEnded.err;
            for (const HostRun* run : {&others[0], &others[1], &firstEnded})
                EXPECT_TRUE(run->code == 0 || run->code == 2) << run->err;
            EXPECT_EQ(readFile(dir() / "items" / "item_1.vkt"), firstEnded.code == 0 ? m_firstItem : m_otherItem);
            EXPECT_EQ(namesIn(dir() / "items"), std::set<std::string>{"item_1.vkt"});
        }
}

TEST_F(HostFolders, AFolderOfItemsMadeByAnotherProcessBetweenTheLookAndTheMkdirIsTaken)
{
    // The run is held as it makes the folder; another process makes it first (a script's mkdir -p, another run).
    Started held = start(pipeline("first.yaml", "newout"), "held", heldAt("mkdir", "", "newout"));
    ASSERT_TRUE(held.reached) << readFile(held.err);
    ASSERT_TRUE(fs::create_directory(dir() / "newout"));
    const HostRun run = finish(held);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(readFile(dir() / "newout" / "item_1.vkt"), m_firstItem);
}

TEST_F(HostFolders, AnItemWhoseNameAnotherWriterTookIsNotWrittenOverIt)
{
    // A writer that the folder's lock does not keep out (another NFS client's, a user's) puts a file at the item's
    // name as the run is about to give its item that name: the run fails naming it, and the file stays.
    Started held = start(pipeline("first.yaml", "items"), "held", heldAt("renameat2", ".item_1.vkt.", ""));
    ASSERT_TRUE(held.reached) << readFile(held.err);
    write("items/item_1.vkt", "another writer's");
    const HostRun run = finish(held);
    EXPECT_EQ(run.code, 5) << run.err;
    ASSERT_EQ(run.faultLines().size(), 1u) << run.err;
    EXPECT_NE(run.faultLines()[0].find("first.yaml: item 1 was not written"), std::string::npos) << run.err;
    EXPECT_NE(run.faultLines()[0].find("'items/item_1.vkt' holds a file that this write did not make: it is not "
                                       "replaced"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(dir() / "items" / "item_1.vkt"), "another writer's");
    EXPECT_EQ(namesIn(dir() / "items"), std::set<std::string>{"item_1.vkt"});
}

TEST_F(HostFolders, ARunHoldsItsDiskCacheFolderFromBeforeItsFirstLookToItsEnd)
{
    write("cache.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: dc\n    lazy: false\n");
    write("reload.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: dc\n"
                         "    reload_from_disk: true\n");
    // A pipeline whose eager cache below would fill its own folder as the pipeline is built.
    write("below.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: below\n    lazy: false\n"
                        "- disk_cache:\n    location: dc\n");
    const auto held = [](const std::string& holdsIt) {
        return "The cache folder 'dc' is held by another live run as its own (its items, or a cache that it fills or "
               "serves from; " +
               holdsIt +
               "): give this disk_cache another location, or run it once that run has ended (nothing in the folder "
               "was touched)";
    };
    const std::vector<HeldCall> calls = {
        {"as it makes the folder", heldAt("mkdir", "", "dc"), false},
        {"once it has locked the folder", heldAt("flock", "", "dc", true), true},
        {"as it makes the hidden file of its mark", heldAt("open", "..filling.", ""), true},
        {"once it has made the hidden file of its mark", heldAt("open", "..filling.", "", true), true},
        {"as it makes its first file's hidden file", heldAt("open", ".0.vkt.", ""), true},
        {"as it writes its first file", heldAt("write", ".0.vkt.", ".tmp"), true},
        {"once its first file has its name", heldAt("renameat2", ".0.vkt.", "", true), true, true},
        {"once its last file has its name", heldAt("renameat2", ".1.vkt.", "", true), true, true},
        {"as it removes its mark", heldAt("unlink", "", "dc/.filling"), true, true},
    };
    for (const bool killed : {false, true})
        for (const HeldCall& call : calls)
        {
            SCOPED_TRACE(std::string(killed ? "killed " : "held ") + call.what);
            for (const char* folder : {"dc", "below"})
                fs::remove_all(dir() / folder);
            Started first = start(pipeline("cache.yaml", "", 2), "first", call.settings);
            ASSERT_TRUE(first.reached) << readFile(first.err);
            if (killed)
            {
                killOutright(first);
                // A reload refuses a fill that the killed run cut short (its mark stands beside its files), and fills
                // the folder where the killed run had given no file its name; a run without reload then fills it anew.
                // What the killed run left unfinished goes.
                const HostRun reload = atOnce({pipeline("reload.yaml", "", 2)})[0];
                if (call.committed)
                {
                    EXPECT_EQ(reload.code, 3) << reload.err;
                    EXPECT_NE(reload.err.find("was not filled to its end (the run that filled it ended before the "
                                              "input's end) - please disable the reload option"),
                              std::string::npos)
                        << reload.err;
                }
                else
                {
                    EXPECT_EQ(reload.code, 0) << reload.err;
                    EXPECT_EQ(namesIn(dir() / "dc"), (std::set<std::string>{"0.vkt", "1.vkt"}));
                }
                const HostRun again = atOnce({pipeline("cache.yaml", "", 2)})[0];
                EXPECT_EQ(again.code, 0) << again.err;
                EXPECT_EQ(namesIn(dir() / "dc"), (std::set<std::string>{"0.vkt", "1.vkt"}));
                continue;
            }
            const std::set<std::string> before = namesIn(dir() / "dc");
            const std::string holdsIt = holder(first);
            const std::vector<HostRun> others =
                atOnce({pipeline("cache.yaml", "", 2), pipeline("reload.yaml", "", 2), pipeline("below.yaml", "", 2)});
            if (call.holdsTheFolder)
            {
                // Refused before anything is read or written: in the held folder, and in a folder of their own.
                for (size_t i = 0; i < others.size(); ++i)
                {
                    EXPECT_EQ(others[i].code, 3) << others[i].err;
                    const std::string spec = i == 0 ? "cache.yaml" : i == 1 ? "reload.yaml" : "below.yaml";
                    expectOneFaultLineAtTheEnd(others[i], spec + ": " + held(holdsIt));
                    EXPECT_EQ(others[i].err.find("[1/2]"), std::string::npos) << others[i].err;
                }
                EXPECT_EQ(namesIn(dir() / "dc"), before);
                EXPECT_TRUE(namesIn(dir() / "below").empty());
                const HostRun firstEnded = finish(first);
                EXPECT_EQ(firstEnded.code, 0) << firstEnded.err;
            }
            else
            {
                // The first run had not yet taken the folder: the others take it one after the other (or are refused
                // while one of them holds it), and the first takes it after them.
                for (const HostRun& other : others)
                    EXPECT_TRUE(other.code == 0 || other.code == 3) << other.err;
                const HostRun firstEnded = finish(first);
                EXPECT_EQ(firstEnded.code, 0) << firstEnded.err;
            }
            EXPECT_EQ(namesIn(dir() / "dc"), (std::set<std::string>{"0.vkt", "1.vkt"}));
            const HostRun reload = host(pipeline("reload.yaml", "", 2));
            EXPECT_EQ(reload.code, 0) << reload.err;
        }
}

TEST_F(HostFolders, TwoDiskCachesOfOnePipelineInOneFolderAreRefusedBeforeAnyWork)
{
    write("twice.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: below\n    lazy: false\n"
                        "- disk_cache:\n    location: dc\n- disk_cache:\n    location: ./dc/\n");
    const HostRun run = host(pipeline("twice.yaml", "", 2));
    EXPECT_EQ(run.code, 3) << run.err;
    expectOneFaultLineAtTheEnd(run, "twice.yaml: The cache folder './dc/' is used by another disk_cache of this run: "
                                    "give each disk_cache a folder of its own");
    EXPECT_TRUE(namesIn(dir() / "below").empty());
    EXPECT_TRUE(namesIn(dir() / "dc").empty());
    // The items of --out-dir and a cache in one folder, the same.
    write("into-items.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: items\n");
    const HostRun items = host(pipeline("into-items.yaml", "items", 1));
    EXPECT_EQ(items.code, 3) << items.err;
    expectOneFaultLineAtTheEnd(items, "into-items.yaml: The cache folder 'items' is used by the items of --out-dir "
                                      "of this run: give each disk_cache a folder of its own");
}

TEST_F(HostFolders, ACacheFileWhoseNameAnotherWriterTookIsNotWrittenOverIt)
{
    write("lazy.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: dc\n");
    Started held = start(pipeline("lazy.yaml", "", 1), "held", heldAt("renameat2", ".0.vkt.", ""));
    ASSERT_TRUE(held.reached) << readFile(held.err);
    write("dc/0.vkt", "another writer's");
    const HostRun run = finish(held);
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_NE(run.err.find("'dc/0.vkt' holds a file that this write did not make: it is not replaced"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(dir() / "dc" / "0.vkt"), "another writer's");
}

TEST_F(HostFolders, ACommandThatWritesOneFileKeepsOutOfAFolderThatALiveRunHoldsAndKeepsSuchARunOutWhileItWrites)
{
    write("cache.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: dc\n    lazy: false\n");
    write("model-file.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: {Name: host_test, "
                             "ModelFile: none.bin, InputFields: [Input], OutputFields: [Prediction]}\n");
    // Every command that writes one file, into the folder given.
    const auto commands = [](const std::string& folder) {
        return std::vector<std::vector<std::string>>{
            {"process", "sequence.yaml", "image=volume.mhd", "--out", folder + "/r.nii"},
            {"run", "Base.ImageResampling", "--in", "volume.mhd", "--out", folder + "/r.vkt"},
            {"slice", "volume.mhd", "--out", folder + "/v.png"},
            {"--engine", RAVELITH_TEST_MODULE_TestEngine, "model", "model-file.yaml", "volume.mhd", "--out",
             folder + "/p.nii.gz"},
        };
    };
    // A live run's folder of items, and its cache: each command is refused before any work, touching nothing.
    for (const auto& [folder, spec] :
         {std::pair<std::string, std::string>{"items", "first.yaml"}, {"dc", "cache.yaml"}})
    {
        SCOPED_TRACE(folder);
        fs::remove_all(dir() / folder);
        Started first = start(pipeline(spec, folder == "items" ? "items" : "", 2), "first",
                              heldAt("flock", "", folder, true));
        ASSERT_TRUE(first.reached) << readFile(first.err);
        const std::set<std::string> before = namesIn(dir() / folder);
        const std::string holdsIt = holder(first);
        for (const std::vector<std::string>& command : commands(folder))
        {
            SCOPED_TRACE(command.back());
            const HostRun run = host(command);
            EXPECT_EQ(run.code, 2) << run.err;
            expectOneFaultLineAtTheEnd(run, command.back() + ": another run holds the folder " + folder +
                                                " as its own (it writes its items into it or serves a cache from "
                                                "it; " +
                                                holdsIt + "); write the file elsewhere, or once that run has ended");
            EXPECT_EQ(namesIn(dir() / folder), before);
        }
        // Nor is a run's folder of items made within it.
        const HostRun within = host(pipeline("first.yaml", folder + "/new", 1));
        EXPECT_EQ(within.code, 2) << within.err;
        expectOneFaultLineAtTheEnd(within, "--out-dir " + folder + "/new: '" + folder +
                                               "/new' is not made: another "
                                               "live run holds the folder '" +
                                               folder + "' as its own (" + holdsIt +
                                               "); make it elsewhere, or once that run has ended");
        EXPECT_EQ(namesIn(dir() / folder), before);
        EXPECT_EQ(finish(first).code, 0);
        // Once that run has ended, the folder takes the commands' files.
        for (const std::vector<std::string>& command : commands(folder))
            EXPECT_EQ(host(command).code, 0) << command.back();
    }
    // A command held as it reads its input (its work begun, its folder checked) or as it writes its file into a
    // folder: a run that would hold the folder as its own is refused, as its items or as a cache, and the command's
    // file is written whole.
    for (const std::vector<std::string>& command : commands("out"))
        for (const bool reading : {true, false})
    {
        SCOPED_TRACE(command.back() + (reading ? ", as it reads its input" : ", as it writes its file"));
        fs::remove_all(dir() / "out");
        fs::create_directory(dir() / "out");
        const std::string name = fs::path(command.back()).filename().string();
        Started writing = start(command, "writing",
                                reading ? heldAt("open", "", "volume.raw") : heldAt("open", "." + name + ".", ""));
        ASSERT_TRUE(writing.reached) << readFile(writing.err);
        const HostRun items = host(pipeline("first.yaml", "out", 1));
        EXPECT_EQ(items.code, 2) << items.err;
        expectOneFaultLineAtTheEnd(items, "--out-dir out: another command writes a file of its own into the folder (" +
                                              holder(writing) +
                                              "); give another folder, or run this one once that command has ended");
        write("out-cache.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: out\n");
        const HostRun cache = host(pipeline("out-cache.yaml", "", 1));
        EXPECT_EQ(cache.code, 3) << cache.err;
        EXPECT_EQ(finish(writing).code, 0);
        EXPECT_TRUE(fs::is_regular_file(dir() / "out" / name));
    }
}

TEST_F(HostFolders, AFileThatAnOperationSavesKeepsOutOfAFolderThatALiveRunHolds)
{
    // A check that fails saves the checked image where "save_path_on_error" says: aimed at a live run's item, or at
    // a live cache's first file, it is refused and the run keeps its own file.
    write("cache.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: dc\n    lazy: false\n");
    struct Case
    {
        std::string folder;
        std::string pipelineFile;
        std::string file;
    };
    for (const Case& c : {Case{"items", "first.yaml", "item_1.vkt"}, Case{"dc", "cache.yaml", "0.vkt"}})
    {
        SCOPED_TRACE(c.folder);
        fs::remove_all(dir() / c.folder);
        Started first = start(pipeline(c.pipelineFile, c.folder == "items" ? "items" : "", 2), "first",
                              heldAt("flock", "", c.folder, true));
        ASSERT_TRUE(first.reached) << readFile(first.err);
        const std::set<std::string> before = namesIn(dir() / c.folder);
        const std::string target = c.folder + "/" + c.file;
        write("saves.yaml", "- datalist:\n    path: datalist.txt\n- preprocess:\n    operation_sequence:\n"
                            "      - CheckData: {num_channels: 5, save_path_on_error: " +
                                target + "}\n");
        const HostRun saves = host(pipeline("saves.yaml", "", 1));
        EXPECT_NE(saves.code, 0) << saves.err;
        EXPECT_NE(saves.err.find("'" + target + "' is not written: another live run holds the folder '" + c.folder +
                                 "' as its own (process "),
                  std::string::npos)
            << saves.err;
        EXPECT_EQ(namesIn(dir() / c.folder), before);
        const HostRun ended = finish(first);
        EXPECT_EQ(ended.code, 0) << ended.err;
        if (c.folder == "items")
        {
            EXPECT_EQ(readFile(dir() / "items" / "item_1.vkt"), m_firstItem);
        }
    }
}

TEST_F(HostFolders, ARunWhoseFolderIsMovedAwayWhileItLivesStopsAtItsNextFileNamingIt)
{
    // Its first item written, the folder of items is moved away and another made in its place: the run writes nothing
    // more into either, and fails naming the folder and where its first item went.
    fs::remove_all(dir() / "items");
    Started items = start(pipeline("first.yaml", "items", 2), "items", heldAt("renameat2", ".item_1.vkt.", "", true));
    ASSERT_TRUE(items.reached) << readFile(items.err);
    fs::rename(dir() / "items", dir() / "items.moved");
    fs::create_directory(dir() / "items");
    const HostRun run = finish(items);
    EXPECT_EQ(run.code, 5) << run.err;
    expectOneFaultLineAtTheEnd(run,
                               "--out-dir items: the folder was moved, removed or replaced while the run wrote its "
                               "items into it; item 1 went into the folder that the run held, which is no longer "
                               "at that path");
    EXPECT_EQ(namesIn(dir() / "items.moved"), std::set<std::string>{"item_1.vkt"});
    EXPECT_TRUE(namesIn(dir() / "items").empty());
    // A cache moved away as it is filled (as the pipeline is built, or as it hands out its items) or reloaded: the run
    // stops at its next file, as it is built (exit code 3) or as it hands out items (4). (A folder moved before the
    // run has locked it is not the one it holds: the hold takes the folder at the name once it is locked.)
    write("eager.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: dc\n    lazy: false\n");
    write("lazy.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: dc\n");
    write("reload.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: dc\n"
                         "    reload_from_disk: true\n");
    const std::vector<std::tuple<std::string, std::vector<std::string>, int>> caches = {
        {"eager.yaml", heldAt("renameat2", ".0.vkt.", "", true), 3},
        {"lazy.yaml", heldAt("renameat2", ".0.vkt.", "", true), 4},
        {"reload.yaml", heldAt("open", "", "dc/0.vkt"), 3},
    };
    for (const auto& [spec, call, code] : caches)
    {
        SCOPED_TRACE(spec);
        fs::remove_all(dir() / "dc.moved");
        fs::remove_all(dir() / "dc");
        if (spec == "reload.yaml")
        {
            ASSERT_EQ(host(pipeline("eager.yaml", "", 2)).code, 0);
        }
        Started cache = start(pipeline(spec, "", 2), "cache", call);
        ASSERT_TRUE(cache.reached) << readFile(cache.err);
        fs::rename(dir() / "dc", dir() / "dc.moved");
        fs::create_directory(dir() / "dc");
        const HostRun cached = finish(cache);
        EXPECT_EQ(cached.code, code) << cached.err;
        EXPECT_NE(cached.err.find("The cache folder 'dc' was moved, removed or replaced while this run used it"),
                  std::string::npos)
            << cached.err;
        EXPECT_TRUE(namesIn(dir() / "dc").empty());
    }
}

TEST_F(HostFolders, AHeldFolderMovedReplacedOrRemovedAtEachCallOfEachWriterIsNeverTouchedAgain)
{
    write("cache.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: dc\n    lazy: false\n");
    write("lazy.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: dc\n");
    write("reload.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: dc\n"
                         "    reload_from_disk: true\n");
    // Both folders are held as the pipeline is built; the second cache clears its folder once the first has filled.
    write("two.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: first\n    lazy: false\n"
                      "- disk_cache:\n    location: dc\n    lazy: false\n");
    write("live.yaml", "- datalist:\n    path: datalist.txt\n- disk_cache:\n    location: live\n    lazy: false\n");
    struct Point
    {
        std::string what;
        std::vector<std::string> words;
        std::string folder;
        std::vector<std::string> settings;
        /// Whether the run holds the folder by then: before, it takes whatever it finds at the name once it holds it.
        bool held;
        /// Whether the folder holds an earlier fill of the cache, which the run clears, or serves.
        bool earlierFill = false;
    };
    const std::vector<Point> points = {
        {"between the hold's open and its lock of the items' folder", pipeline("first.yaml", "items", 2), "items",
         heldAt("flock", "", "items"), false},
        {"as item 1's hidden file is made", pipeline("first.yaml", "items", 2), "items",
         heldAt("open", ".item_1.vkt.", ""), true},
        {"as item 1 is written", pipeline("first.yaml", "items", 2), "items", heldAt("write", ".item_1.vkt.", ".tmp"),
         true},
        {"as item 1 takes its name", pipeline("first.yaml", "items", 2), "items",
         heldAt("renameat2", ".item_1.vkt.", ""), true},
        {"as item 2 takes its name", pipeline("first.yaml", "items", 2), "items",
         heldAt("renameat2", ".item_2.vkt.", ""), true},
        {"between the hold's open and its lock of the cache's folder", pipeline("cache.yaml", "", 2), "dc",
         heldAt("flock", "", "dc"), false, true},
        {"as the earlier fill is cleared", pipeline("cache.yaml", "", 2), "dc", heldAt("unlink", "", "dc/0.vkt"), true,
         true},
        {"as the mark of the fill is made", pipeline("cache.yaml", "", 2), "dc", heldAt("open", "..filling.", ""),
         true},
        {"as the first cache file is written", pipeline("cache.yaml", "", 2), "dc", heldAt("write", ".0.vkt.", ".tmp"),
         true},
        {"as the last cache file takes its name", pipeline("cache.yaml", "", 2), "dc",
         heldAt("renameat2", ".1.vkt.", ""), true},
        {"as the mark of the fill is removed", pipeline("cache.yaml", "", 2), "dc", heldAt("unlink", "", "dc/.filling"),
         true},
        {"as a lazy pass's first file takes its name", pipeline("lazy.yaml", "", 2), "dc",
         heldAt("renameat2", ".0.vkt.", ""), true},
        {"as a reload reads its first file", pipeline("reload.yaml", "", 2), "dc", heldAt("open", "", "dc/0.vkt"), true,
         true},
        {"as the first of two caches fills its own folder, the second's held", pipeline("two.yaml", "", 2), "dc",
         heldAt("renameat2", ".0.vkt.", ""), true, true},
    };
    const std::vector<std::string> ways = {"a new folder", "a link to another folder", "a live run's folder",
                                           "nothing (the folder is removed)"};
    for (size_t p = 0; p < points.size(); ++p)
        // Every way at the points where the hold is taken, and one way in turn at the others.
        for (size_t w = 0; w < ways.size(); ++w)
        {
            const Point& point = points[p];
            if (point.held && w != p % ways.size())
                continue;
            const std::string& way = ways[w];
            SCOPED_TRACE(point.what + ", replaced by " + way);
            for (const char* name : {"items", "dc", "first", "moved", "user", "live"})
                fs::remove_all(dir() / name);
            if (point.earlierFill)
            {
                ASSERT_EQ(host(pipeline("cache.yaml", "", 2)).code, 0);
            }
            Started live;
            if (way == "a live run's folder")
            {
                live = start(pipeline("live.yaml", "", 2), "live", heldAt("flock", "", "live", true));
                ASSERT_TRUE(live.reached) << readFile(live.err);
            }
            Started run = start(point.words, "run", point.settings);
            ASSERT_TRUE(run.reached) << readFile(run.err);
            const std::set<std::string> moved = namesIn(dir() / point.folder);
            if (way == "nothing (the folder is removed)")
                fs::remove_all(dir() / point.folder);
            else
            {
                fs::rename(dir() / point.folder, dir() / "moved");
                if (way == "a new folder")
                    fs::create_directory(dir() / point.folder);
                else if (way == "a link to another folder")
                {
                    write("user/0.vkt", "a user's own");
                    write("user/item_1.vkt", "a user's own");
                    fs::create_directory_symlink(dir() / "user", dir() / point.folder);
                }
                else
                    fs::rename(dir() / "live", dir() / point.folder);
            }
            std::map<std::string, std::string> atTheName;
            for (const std::string& name : namesIn(dir() / point.folder))
                atTheName[name] = readFile(dir() / point.folder / name);
            const HostRun ended = finish(run);
            std::map<std::string, std::string> after;
            for (const std::string& name : namesIn(dir() / point.folder))
                after[name] = readFile(dir() / point.folder / name);
            if (point.held)
            {
                // The run touches only the folder it holds, and stops at its next file naming the folder.
                EXPECT_EQ(after, atTheName);
                EXPECT_NE(ended.code, 0) << ended.err;
                EXPECT_NE(ended.err.find("was moved, removed or replaced"), std::string::npos) << ended.err;
            }
            else
            {
                // Not yet held: the run holds what it finds at the name once it has locked it (a live run's is
                // refused), and the folder moved away is not touched.
                if (way != "nothing (the folder is removed)")
                {
                    EXPECT_EQ(namesIn(dir() / "moved"), moved);
                }
                if (way == "a live run's folder")
                {
                    EXPECT_EQ(after, atTheName);
                    EXPECT_TRUE(ended.code == 2 || ended.code == 3) << ended.err;
                }
                else if (way != "a link to another folder")
                {
                    EXPECT_EQ(ended.code, 0) << ended.err;
                }
            }
            if (live.host)
                finish(live);
        }
}

} // namespace Ravelith::Tool::Testing
