// What the host leaves when a signal or the size limit ends it in the middle of writing a large result, or while it
// waits for, holds or gives up the lock of a pair's folder: the host started as a user's shell starts it (every
// signal at its default, none blocked), the signal sent while the host waits for a lock that the test holds, or while
// a library loaded ahead of it holds it at a call of the C library (a write of the result, a lock, a rename).
#include "HostTesting.h"

#include <support/FlockWaits.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ravelith::Tool::Testing {

namespace {

std::string lastLine(const std::string& text)
{
    const std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

class HostInterrupt : public HostSmoke
{
protected:
    /// The file that the library loaded ahead of the host (preload/PauseAtCall.cpp) makes once it holds the host.
    fs::path marker() const { return dir() / "held"; }

    /// setpriv, which starts the host as another user, where the test is the superuser and has it; empty otherwise.
    /// The test's folder is then made one that every user may write into (sticky), so that the library's marker can
    /// be made there by the host of another user.
    std::string setprivForAnotherUser() const
    {
        const std::string setpriv = fs::exists("/usr/bin/setpriv") ? "/usr/bin/setpriv" : "/bin/setpriv";
        if (geteuid() != 0 || !fs::exists(setpriv) || ::chmod(dir().c_str(), 01777) != 0)
            return {};
        return setpriv;
    }

    /// The host's environment for a run in which that library holds it at a call: the entries given ("NAME=value",
    /// the library's settings among them) beside the library itself and its marker.
    std::vector<std::string> heldAtACall(std::vector<std::string> entries) const
    {
        return heldAtACallEnvironment(std::move(entries), marker());
    }

    struct HeldRun
    {
        /// Whether the host reached the call.
        bool reached = false;
        /// How it ended (as waitpid gives it); none when it went on after the signal, and was ended with SIGKILL.
        std::optional<int> status;
        std::string err;
    };

    /// Runs the host with the words in that environment (through `program` where given, a full path, which starts
    /// it): once the library holds it at the call, `atTheCall` looks at the host (its process given), the signal is
    /// sent and the host goes on from the call; then its end is awaited.
    HeldRun signalAtTheCall(const std::vector<std::string>& words, const std::vector<std::string>& environment,
                            int signal, const std::function<void(pid_t)>& atTheCall,
                            const std::string& program = RAVELITH_HOST_PATH) const
    {
        fs::remove(marker());
        HeldRun run;
        {
            RunningHost running(startHostAsAShellDoes(dir(), words, std::nullopt, {}, environment, program));
            run.reached = running.until([&] { return fs::exists(marker()); }, std::chrono::minutes(3));
            if (run.reached)
            {
                atTheCall(running.pid());
                ::kill(running.pid(), signal);
            }
            fs::remove(marker());
            run.status = running.end(std::chrono::seconds(run.reached ? 30 : 0));
        }
        run.err = readFile(dir() / "host.err");
        return run;
    }
};

} // namespace

TEST_F(HostInterrupt, ASignalOrTheSizeLimitInTheMiddleOfAWriteLeavesTheOldFileAndNoHiddenOne)
{
    // A result of 32 MB that compresses to half, written in several pieces: the sample volume resampled very fine,
    // with noise.
    write("fine.yaml", "- Resample: {resolution: 0.03}\n- AddRandomNoise: {type: gaussian, intensity: 2}\n");
    struct Case
    {
        const char* name;
        int signal; ///< 0: the size limit
        /// The result's files, the largest first.
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"Ctrl-C", SIGINT, {"out.nii.gz"}},
        {"SIGTERM", SIGTERM, {"out.vkt"}},
        {"a closed terminal", SIGHUP, {"out.raw", "out.mhd"}},
        {"the size limit", 0, {"out.nii"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const std::string& file : c.files)
            write(file, "the old " + file);
        const std::vector<std::string> words = {"--quiet",          "process", "fine.yaml",
                                                "image=volume.mhd", "--out",   c.files.back()};
        if (c.signal == 0)
        {
            // A user's shell leaves SIGXFSZ at its default, which would end the host without a word.
            int status = 0;
            ::waitpid(startHostAsAShellDoes(dir(), words, 1 << 20), &status, 0);
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 5);
            const std::string line = lastLine(readFile(dir() / "host.err"));
            EXPECT_NE(line.find("ravelith: " + c.files.back() + ": cannot write the result"), std::string::npos)
                << line;
            EXPECT_NE(line.find("File too large"), std::string::npos) << line;
        }
        else
        {
            // The signal comes as the host is about to write the second piece of the largest file: its hidden file,
            // ".<name>.<random>.tmp", holds the first, and those of the others exist.
            const std::vector<std::string> environment = heldAtACall({
                "RAVELITH_TEST_PAUSE_CALL=write",
                "RAVELITH_TEST_PAUSE_START=." + c.files[0] + ".",
                "RAVELITH_TEST_PAUSE_NAME=.tmp",
                "RAVELITH_TEST_PAUSE_SKIP=1",
            });
            std::map<std::string, fs::path> hidden;
            std::uintmax_t written = 0;
            const HeldRun run = signalAtTheCall(words, environment, c.signal, [&](pid_t) {
                hidden = unfinishedFilesIn(dir());
                std::error_code error;
                if (hidden.count(c.files[0]))
                    written = fs::file_size(hidden.at(c.files[0]), error);
            });
            ASSERT_TRUE(run.reached) << "the host never wrote a second piece of " << c.files[0] << "\n" << run.err;
            for (const std::string& file : c.files)
                EXPECT_EQ(hidden.count(file), 1u) << "no hidden file of " << file << " in the middle of the write";
            EXPECT_GT(written, 0u) << "the first piece of " << c.files[0] << " was not in its hidden file";
            ASSERT_TRUE(run.status) << "the host went on after the signal\n" << run.err;
            EXPECT_TRUE(WIFSIGNALED(*run.status) && WTERMSIG(*run.status) == c.signal)
                << howItEnded(*run.status) << "\n"
                << run.err;
        }
        EXPECT_TRUE(unfinishedFilesIn(dir()).empty()) << unfinishedFilesIn(dir()).begin()->first;
        for (const std::string& file : c.files)
            EXPECT_EQ(readFile(dir() / file), "the old " + file);
        // What a row left does not reach the next.
        for (const auto& entry : fs::directory_iterator(dir()))
            if (Filesystem::AtomicFile::temporaryTargetName(entry.path().filename().string()))
                fs::remove(entry.path());
    }
}

TEST_F(HostInterrupt, ASignalWhileTheHostWaitsForAnotherWritersPairLockLeavesThatLockFile)
{
    write("empty.yaml", "[]\n");
    fs::create_directory(dir() / "d");
    const fs::path lockPath = dir() / "d" / kPairLockName;
    for (const auto& [name, signal] :
         {std::pair{"SIGTERM", SIGTERM}, std::pair{"Ctrl-C", SIGINT}, std::pair{"a closed terminal", SIGHUP}})
    {
        SCOPED_TRACE(name);
        writeOldPair("d");
        // Another writer's lock file, made and locked as that writer does.
        const int lock = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        ASSERT_GE(lock, 0) << std::strerror(errno);
        struct stat held
        {
        };
        ASSERT_TRUE(::fstat(lock, &held) == 0 && ::flock(lock, LOCK_EX) == 0) << std::strerror(errno);
        bool waiting = false;
        std::optional<int> status;
        {
            RunningHost running(startHostAsAShellDoes(dir(),
                                                      {"--quiet", "process", "empty.yaml", "image=volume.mhd", "--out",
                                                       "d/out.mhd"},
                                                      std::nullopt, {}, {"OMP_WAIT_POLICY=passive"}));
            waiting = running.until([&] { return TestSupport::waitsForFlock(running.pid(), held.st_ino); },
                                    std::chrono::minutes(1));
            if (waiting)
                ::kill(running.pid(), signal);
            status = running.end(std::chrono::seconds(waiting ? 30 : 0));
        }
        struct stat named
        {
        };
        const bool lockLeft = ::lstat(lockPath.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
                              named.st_ino == held.st_ino;
        // The other writer is done.
        ::close(lock);
        fs::remove(lockPath);
        const std::string err = readFile(dir() / "host.err");
        ASSERT_TRUE(waiting) << "the host was not seen waiting for the lock that the test holds\n" << err;
        ASSERT_TRUE(status) << "the host went on after the signal\n" << err;
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << howItEnded(*status) << "\n" << err;
        EXPECT_TRUE(lockLeft) << "the host removed the lock file that another writer holds";
        const auto hidden = unfinishedFilesIn(dir() / "d");
        EXPECT_TRUE(hidden.empty()) << "left: " << hidden.begin()->second;
        EXPECT_EQ(pairIn("d"), oldPair());
        for (const auto& [target, path] : hidden)
            fs::remove(path);
    }
}

TEST_F(HostInterrupt, ASignalWhileTheHostTakesHoldsOrGivesUpThePairLockLeavesOneWholePairAndNoLockFile)
{
    // Its work runs on OpenMP's threads (two), which stay: the host has a thread that takes a signal while the writer
    // blocks it.
    write("box.yaml", "- AddCenterBox: {box_half_width: 2}\n");
    const std::vector<std::string> words = {"--quiet", "process", "box.yaml", "image=volume.mhd", "--out", "d/out.mhd"};
    fs::create_directory(dir() / "d");
    // The new pair, as a write that nothing interrupts leaves it.
    const HostRun plain = host(words);
    ASSERT_EQ(plain.code, 0) << plain.err;
    const auto newPair = pairIn("d");
    const std::string lock(kPairLockName);
    struct Case
    {
        const char* name;
        /// Where the host is held (preload/PauseAtCall.cpp): the call, what its file's name ends in or begins with,
        /// and whether after the call. A lock file that the host makes is named under a hidden name of its own
        /// (".pair-renames.XXXXXXXX.tmp"), which its descriptor keeps after it took the lock's.
        std::string call;
        std::string file;
        std::string start;
        bool after;
        int signal;
        /// The writer blocks signals there: another of the host's threads takes the signal, and its handler waits for
        /// the writer, which then leaves the lock file to the handler; the handler is made slow to reach it, so that
        /// the writer would end the host first unless it waits for the handler.
        bool blocked;
    };
    const std::vector<Case> cases = {
        {"SIGTERM as the lock is taken", "flock", "", ".pair-renames.", false, SIGTERM, false},
        {"SIGTERM while the lock is held", "flock", "", ".pair-renames.", true, SIGTERM, false},
        {"Ctrl-C while the lock is held", "flock", "", ".pair-renames.", true, SIGINT, false},
        {"SIGTERM at the first rename under the lock", "renameat2", "", "", false, SIGTERM, true},
        {"a closed terminal at the first rename under the lock", "renameat2", "", "", false, SIGHUP, true},
        {"SIGTERM as the lock file is removed", "unlink", lock, "", false, SIGTERM, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeOldPair("d");
        const std::vector<std::string> environment = heldAtACall({
            "OMP_NUM_THREADS=2",
            "RAVELITH_TEST_PAUSE_CALL=" + c.call,
            "RAVELITH_TEST_PAUSE_NAME=" + c.file,
            "RAVELITH_TEST_PAUSE_START=" + c.start,
            std::string("RAVELITH_TEST_PAUSE_AFTER=") + (c.after ? "1" : "0"),
            std::string("RAVELITH_TEST_PAUSE_LATER_FLOCKS=") + (c.blocked ? "1" : "0"),
        });
        bool lockThere = false;
        long threads = 0;
        const HeldRun run = signalAtTheCall(words, environment, c.signal, [&](pid_t pid) {
            std::error_code error;
            threads = std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error),
                                    fs::directory_iterator());
            lockThere = fs::exists(fs::symlink_status(dir() / "d" / lock, error));
        });
        ASSERT_TRUE(run.reached) << "the host never reached " << c.call << "\n" << run.err;
        ASSERT_TRUE(lockThere) << "the host had no lock file at the call";
        if (c.blocked)
        {
            ASSERT_GE(threads, 2) << "the host had no thread but the writer to take the signal";
        }
        ASSERT_TRUE(run.status) << "the host went on after the signal\n" << run.err;
        EXPECT_TRUE(WIFSIGNALED(*run.status) && WTERMSIG(*run.status) == c.signal) << howItEnded(*run.status) << "\n"
                                                                                   << run.err;
        // The lock file's name is among them.
        const auto left = unfinishedFilesIn(dir() / "d");
        EXPECT_TRUE(left.empty()) << "left: " << left.begin()->second;
        const auto pair = pairIn("d");
        EXPECT_TRUE(pair == oldPair() || pair == newPair)
            << "the header of one write beside the data of another, or a file missing";
        for (const auto& [target, path] : left)
            fs::remove(path);
    }
}

TEST_F(HostInterrupt, TheHostsHiddenDataFileLinkedAtThePairLocksNameAsItWritesIsNoLockThatItWaitsFor)
{
    // Over an old pair of every user's mode (0666) in a sticky folder, the host's hidden data file
    // (".out.raw.XXXXXXXX.tmp", which takes that mode) may be linked at the lock's name by any user who may read the
    // folder, while the host writes: here just after the host locked it to learn whether the file system locks (the
    // library loaded ahead of the host holds it there). The host (nobody's, where the test is the superuser with
    // setpriv) writes its pair (one still running after 20 s is ended, and fails the test), and the data file keeps
    // that second name, its mode and what the host wrote.
    const std::string setpriv = setprivForAnotherUser();
    const bool asNobody = !setpriv.empty();
    write("empty.yaml", "[]\n");
    fs::create_directory(dir() / "d");
    ASSERT_EQ(::chmod((dir() / "d").c_str(), 01777), 0);
    writeOldPair("d");
    for (const char* file : {"d/out.mhd", "d/out.raw"})
    {
        ASSERT_EQ(::chmod((dir() / file).c_str(), 0666), 0);
        if (asNobody)
        {
            ASSERT_EQ(::chown((dir() / file).c_str(), 65534, 65534), 0);
        }
    }
    std::vector<std::string> words = {"--quiet", "process", "empty.yaml", "image=volume.mhd", "--out", "d/out.mhd"};
    if (asNobody)
        words.insert(words.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", RAVELITH_HOST_PATH});
    const std::vector<std::string> environment = heldAtACall({
        "RAVELITH_TEST_PAUSE_CALL=flock",
        "RAVELITH_TEST_PAUSE_START=.out.raw.",
        "RAVELITH_TEST_PAUSE_AFTER=1",
    });
    const fs::path lock = dir() / "d" / kPairLockName;
    fs::remove(marker());
    bool reached = false, linked = false;
    std::optional<int> status;
    {
        RunningHost running(startHostAsAShellDoes(dir(), words, std::nullopt, {}, environment,
                                                  asNobody ? setpriv : RAVELITH_HOST_PATH));
        reached = running.until([&] { return fs::exists(marker()); }, std::chrono::minutes(3));
        if (reached)
        {
            const auto hidden = unfinishedFilesIn(dir() / "d");
            const auto data = hidden.find("out.raw");
            linked = data != hidden.end() && ::link(data->second.c_str(), lock.c_str()) == 0;
        }
        fs::remove(marker());
        status = running.end(std::chrono::seconds(reached ? 20 : 0));
    }
    const std::string err = readFile(dir() / "host.err");
    ASSERT_TRUE(reached) << "the host never locked its hidden data file\n" << err;
    ASSERT_TRUE(linked) << "the hidden data file was not found, or not linked: " << std::strerror(errno);
    ASSERT_TRUE(status) << "the host did not end: still running after 20 s\n" << err;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << howItEnded(*status) << "\n" << err;
    EXPECT_NE(pairIn("d"), oldPair()) << "the pair was not written";
    struct stat atLock
    {
    }, data{};
    ASSERT_EQ(::lstat(lock.c_str(), &atLock), 0) << "the second name at the lock's name is gone";
    ASSERT_EQ(::stat((dir() / "d" / "out.raw").c_str(), &data), 0);
    EXPECT_TRUE(atLock.st_ino == data.st_ino && data.st_nlink == 2) << "the lock's name holds another file";
    EXPECT_EQ(data.st_mode & 07777, 0666u);
    auto left = unfinishedFilesIn(dir() / "d");
    std::erase_if(left, [](const auto& file) { return file.second.filename() == kPairLockName; });
    EXPECT_TRUE(left.empty()) << "left: " << left.begin()->second;
}

TEST_F(HostInterrupt, ASignalRightAfterTheHostOpensWhatLiesAtThePairLocksNameLeavesIt)
{
    // A named pipe or a file with content at the lock's name is no lock file that a writer left: a signal that comes
    // right after the host's first open of the name (while the writer takes no signal, so that another of its threads
    // takes it and its handler waits for the writer) leaves it there, with its kind, mode, owner and content, and ends
    // the host as the signal does. Another user's pipe of mode 0444 (1001's; the host nobody's, where the test is the
    // superuser with setpriv, and the test's own otherwise), which the host may only open for reading, with and
    // without a process holding its reading end; a pipe of mode 0666 with a reader, which it opens for writing; notes
    // of the host's user.
    const std::string setpriv = setprivForAnotherUser();
    const bool asOthers = !setpriv.empty();
    write("empty.yaml", "[]\n");
    const fs::path lock = dir() / "d" / kPairLockName;
    struct Case
    {
        const char* name;
        mode_t mode;
        bool pipe;
        bool reader;
        /// Whether it is another user's, and the host nobody's (where the test may make it so).
        bool others;
        int signal;
    };
    const Case cases[] = {
        {"SIGTERM, another user's pipe of mode 0444", 0444, true, false, true, SIGTERM},
        {"Ctrl-C, another user's pipe of mode 0444", 0444, true, false, true, SIGINT},
        {"a closed terminal, another user's pipe of mode 0444", 0444, true, false, true, SIGHUP},
        {"SIGTERM, another user's pipe of mode 0444 with a reader", 0444, true, true, true, SIGTERM},
        {"Ctrl-C, a pipe of mode 0666 with a reader", 0666, true, true, false, SIGINT},
        {"a closed terminal, notes of the host's user", 0644, false, false, false, SIGHUP},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::create_directory(dir() / "d");
        writeOldPair("d");
        ASSERT_TRUE(c.pipe ? ::mkfifo(lock.c_str(), 0600) == 0
                           : (write("d/" + std::string(kPairLockName), "notes\n"), true))
            << std::strerror(errno);
        if (asOthers)
        {
            // The folder is every user's, and the old pair nobody's, who may replace it.
            ASSERT_EQ(::chmod((dir() / "d").c_str(), 0777), 0);
            for (const char* file : {"d/out.mhd", "d/out.raw"})
                ASSERT_EQ(::chown((dir() / file).c_str(), 65534, 65534), 0);
            if (c.others)
            {
                ASSERT_EQ(::chown(lock.c_str(), 1001, 1001), 0);
            }
            else
            {
                ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
            }
        }
        ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
        const int reader = c.reader ? ::open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        struct stat before
        {
        };
        ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
        std::vector<std::string> words = {"--quiet", "process", "empty.yaml", "image=volume.mhd", "--out", "d/out.mhd"};
        if (asOthers)
            words.insert(words.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", RAVELITH_HOST_PATH});
        const std::vector<std::string> environment = heldAtACall({
            "OMP_NUM_THREADS=2",
            "RAVELITH_TEST_PAUSE_CALL=open",
            "RAVELITH_TEST_PAUSE_NAME=/" + std::string(kPairLockName),
            "RAVELITH_TEST_PAUSE_AFTER=1",
        });
        const HeldRun run = signalAtTheCall(
            words, environment, c.signal, [](pid_t) {}, asOthers ? setpriv : RAVELITH_HOST_PATH);
        if (reader >= 0)
            ::close(reader);
        ASSERT_TRUE(run.reached) << "the host never opened the lock's name\n" << run.err;
        ASSERT_TRUE(run.status) << "the host went on after the signal\n" << run.err;
        EXPECT_TRUE(WIFSIGNALED(*run.status) && WTERMSIG(*run.status) == c.signal) << howItEnded(*run.status) << "\n"
                                                                                   << run.err;
        struct stat after
        {
        };
        ASSERT_EQ(::lstat(lock.c_str(), &after), 0) << "what lay at the lock's name is gone";
        EXPECT_EQ(after.st_ino, before.st_ino) << "another file has the lock's name";
        EXPECT_EQ(after.st_mode, before.st_mode) << "its mode or kind changed";
        EXPECT_EQ(after.st_uid, before.st_uid);
        if (!c.pipe)
        {
            EXPECT_EQ(readFile(lock), "notes\n");
        }
        EXPECT_EQ(pairIn("d"), oldPair());
        auto left = unfinishedFilesIn(dir() / "d");
        std::erase_if(left, [](const auto& file) { return file.second.filename() == kPairLockName; });
        EXPECT_TRUE(left.empty()) << "left: " << left.begin()->second;
        fs::remove_all(dir() / "d");
    }
}

} // namespace Ravelith::Tool::Testing

namespace Ravelith::Tool::Testing {

TEST_F(HostInterrupt, APipelineRunRemovesOnlyTheUnfinishedItemsThatNoLiveRunWrites)
{
    write("list.txt", "#image\nvolume.mhd\n");
    write("spec.yaml", "- datalist:\n    path: list.txt\n");
    // The first run is held as it writes its item, into its hidden file (".item_1.vkt.<random>.tmp").
    const std::vector<std::string> environment = heldAtACall({
        "RAVELITH_TEST_PAUSE_CALL=write",
        "RAVELITH_TEST_PAUSE_START=.item_1.vkt.",
        "RAVELITH_TEST_PAUSE_NAME=.tmp",
    });
    const auto pipeline = [](const std::string& folder) {
        return std::vector<std::string>{"pipeline", "spec.yaml", "--phase",   "training",
                                        "--take",   "1",         "--out-dir", folder};
    };
    const HostRun reference = hostAlongside(pipeline("reference"));
    ASSERT_EQ(reference.code, 0) << reference.err;
    const std::string item = readFile(dir() / "reference" / "item_1.vkt");
    ASSERT_FALSE(item.empty());

    for (const bool killed : {false, true})
    {
        SCOPED_TRACE(killed ? "the first run killed" : "the first run alive");
        const std::string folder = killed ? "killed" : "alive";
        fs::remove(marker());
        RunningHost first(startHostAsAShellDoes(dir(), pipeline(folder), std::nullopt, {}, environment));
        ASSERT_TRUE(first.until([&] { return fs::exists(marker()); }, std::chrono::minutes(3)))
            << "the first run never wrote its item\n"
            << readFile(dir() / "host.err");
        const auto hidden = unfinishedFilesIn(dir() / folder);
        ASSERT_EQ(hidden.count("item_1.vkt"), 1u);
        if (killed)
        {
            ::kill(first.pid(), SIGKILL);
            ASSERT_TRUE(first.end(std::chrono::seconds(30)));
        }
        // A second run into the folder: it removes what the killed run left, and writes its own item; beside the
        // live run, which holds the folder, it removes nothing and is refused.
        const HostRun second = hostAlongside(pipeline(folder));
        if (killed)
        {
            EXPECT_EQ(second.code, 0) << second.err;
            EXPECT_TRUE(holds(second.err, "Removed " + folder + "/" + hidden.at("item_1.vkt").filename().string() +
                                              ", an item that an earlier run left unfinished"))
                << second.err;
            EXPECT_EQ(readFile(dir() / folder / "item_1.vkt"), item);
            continue;
        }
        EXPECT_EQ(second.code, 2) << second.err;
        expectOneFaultLineAtTheEnd(second, "--out-dir " + folder +
                                               ": another live run holds the folder as its own (its items, or a cache "
                                               "that it fills or serves from; " +
                                               holderText(first.pid()) +
                                               "); give another folder, or run this one once that run has ended");
        EXPECT_TRUE(fs::exists(hidden.at("item_1.vkt")));
        // The first run goes on, and writes its item whole.
        fs::remove(marker());
        const std::optional<int> status = first.end(std::chrono::seconds(60));
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << howItEnded(*status) << "\n"
                                                                     << readFile(dir() / "host.err");
        EXPECT_EQ(readFile(dir() / folder / "item_1.vkt"), item);
        EXPECT_TRUE(unfinishedFilesIn(dir() / folder).empty());
    }
}

} // namespace Ravelith::Tool::Testing
