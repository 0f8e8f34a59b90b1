// The line that ends a failed command names its cause: the reader's reason for a file it cannot read, the file at
// fault for an output that cannot be written (found before the work), an engine that cannot be loaded whatever the
// command, and types by their readable names.
#include "HostTesting.h"

#include <Ravelith/IO/Compression.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Ravelith::Tool::Testing {

namespace {

/// A command of the table, the code it ends with and its last line (after "ravelith: ").
struct FaultLineCase
{
    const char* name;
    std::vector<std::string> words;
    int code;
    std::string line;
    /// Refused before any work: the line is all the output.
    bool beforeTheWork = false;
};

/// Each case run by `run` ends with its code and its line.
void expectFaultLines(const std::vector<FaultLineCase>& cases,
                      const std::function<HostRun(const std::vector<std::string>&)>& run)
{
    for (const FaultLineCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HostRun result = run(c.words);
        EXPECT_EQ(result.code, c.code) << result.err;
        expectOneFaultLineAtTheEnd(result, c.line);
        if (c.beforeTheWork)
        {
            EXPECT_EQ(result.err, "ravelith: " + c.line + "\n");
        }
    }
}

/// The sample volume as a compressed NIfTI file, its bytes.
std::string compressedSample(const fs::path& folder)
{
    const auto set = MetaImageIoAlgorithm::load(Filesystem::Path((folder / "volume.mhd").string()));
    const fs::path path = folder / "sample.nii.gz";
    if (!set || !NiftiIoAlgorithm::save(*set, Filesystem::Path(path.string())))
        return {};
    std::string bytes = readFile(path);
    fs::remove(path);
    return bytes;
}

/// Binds a socket of the system's own at the path (the socket file stays once it is closed): whether it was bound.
bool bindSocketAt(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (name.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

} // namespace

TEST_F(HostSmoke, AFileThatCannotBeReadEndsWithTheReadersReason)
{
    const std::string gz = compressedSample(dir());
    ASSERT_GT(gz.size(), 200u);
    write("cut.nii.gz", gz.substr(0, gz.size() - 40));
    write("empty.nii.gz", "");
    write("damaged.nii.gz", std::string("\x1f\x8b\x08\x00", 4) + std::string(100, 'x'));
    write("notacontainer.vkt", "hello");
    write("notapicture.png", "hello");
    fs::create_directory(dir() / "headeronly");
    fs::copy_file(dir() / "volume.mhd", dir() / "headeronly" / "volume.mhd");
    ASSERT_EQ(mkfifo((dir() / "pipe.nii.gz").c_str(), 0600), 0);
    fs::create_symlink("loop.nii.gz", dir() / "loop.nii.gz");
    const std::string cut = "cut.nii.gz: cannot read the file: The compressed data is damaged or shorter than the "
                            "image needs";
    const std::string pipe = "pipe.nii.gz: a named pipe (FIFO), not a regular file; the readers read files whole";
    const std::vector<FaultLineCase> cases = {
        {"a cut compressed file", {"process", "sequence.yaml", "cut.nii.gz", "--out", "r.nii.gz"}, 3, cut},
        {"an empty file",
         {"process", "sequence.yaml", "empty.nii.gz", "--out", "r.nii.gz"},
         3,
         "empty.nii.gz: cannot read the file: File too short for a NIfTI header"},
        {"damaged gzip data",
         {"process", "sequence.yaml", "damaged.nii.gz", "--out", "r.nii.gz"},
         3,
         "damaged.nii.gz: cannot read the file: Damaged gzip data"},
        {"a container file that is none",
         {"process", "sequence.yaml", "notacontainer.vkt", "--out", "r.nii.gz"},
         3,
         "notacontainer.vkt: cannot read the file: Not a container file (wrong magic)"},
        {"a picture that is none",
         {"process", "sequence.yaml", "notapicture.png", "--out", "r.nii.gz"},
         3,
         "notapicture.png: cannot read the file: Not a PNG file"},
        {"a header without its data file",
         {"process", "sequence.yaml", "headeronly/volume.mhd", "--out", "r.nii.gz"},
         3,
         "headeronly/volume.mhd: cannot read the file: headeronly/volume.mhd: cannot read data file "
         "'headeronly/volume.raw': No such file or directory"},
        {"an algorithm's input",
         {"run", "ML.MRIBiasFieldCorrection", "--in", "cut.nii.gz", "--out", "r.nii.gz"},
         3,
         cut},
        {"a slice's input", {"slice", "cut.nii.gz", "--out", "r.png"}, 3, cut},
        {"a circle of links",
         {"process", "sequence.yaml", "loop.nii.gz", "--out", "r.nii.gz"},
         3,
         "loop.nii.gz: cannot read the file: Too many levels of symbolic links",
         true},
        // A reader would wait for the pipe's writer (the MetaImage reader does): refused before the work.
        {"a named pipe", {"process", "sequence.yaml", "pipe.nii.gz", "--out", "r.nii.gz"}, 3, pipe, true},
        {"a named pipe to an algorithm",
         {"run", "ML.MRIBiasFieldCorrection", "--in", "pipe.nii.gz", "--out", "r.nii.gz"},
         3,
         pipe,
         true},
        {"a named pipe to slice", {"slice", "pipe.nii.gz", "--out", "r.png"}, 3, pipe, true},
        // The system's loader would wait for the pipe's writer.
        {"a named pipe as the plug-in",
         {"--plugin", "pipe.nii.gz", "info"},
         1,
         "pipe.nii.gz: cannot load the plug-in: a named pipe (FIFO), not a regular file",
         true},
        {"a named pipe as an engine",
         {"--engine", "pipe.nii.gz", "info"},
         1,
         "pipe.nii.gz: cannot load the engine plug-in: a named pipe (FIFO), not a regular file",
         true},
    };
    // A host that waits on the pipe, or reads on, is ended, failing its row.
    expectFaultLines(cases, [&](const std::vector<std::string>& words) { return hostWithinBounds(words); });
    EXPECT_FALSE(fs::exists(dir() / "r.nii.gz") || fs::exists(dir() / "r.png"));
}

TEST_F(HostSmoke, AFailedRunEndsWithTheFirstErrorTheAlgorithmLogged)
{
    const std::string noModel = "Could not configure the model: Failed to open Config file: . Config file should have "
                                ".yaml extension and corresponding format.";
    const std::vector<FaultLineCase> cases = {
        {"a model algorithm without its model",
         {"run", "ML.LocalizeSegment", "--in", "volume.mhd", "--out", "r.nii.gz"},
         4,
         "ML.LocalizeSegment: the run failed: " + noModel},
        {"a landmark prediction without its model",
         {"run", "ML.LandmarkPrediction", "--in", "volume.mhd", "--out", "r.vkt"},
         4,
         "ML.LandmarkPrediction: the run failed: " + noModel},
        {"a sequence without its file",
         {"run", "ML.OperationsSequence", "--in", "volume.mhd", "--set", "configPath=absent.yaml", "--out", "r.vkt"},
         4,
         "ML.OperationsSequence: the run failed: Couldn't open file absent.yaml"},
        // (A spacing of 0 is refused as it is read.)
        {"a resampling to more voxels than a grid holds",
         {"run", "Base.ImageResampling", "--in", "volume.mhd", "--set", "targetMode=1", "--set",
          "targetSpacing=1e-300 1e-300 1e-300", "--out", "r.nii.gz"},
         4,
         "Base.ImageResampling: the run failed: The target settings give no valid grid for image 0."},
        // Without a word from the algorithm, its status tells.
        {"a run that logs nothing",
         {"--engine", RAVELITH_TEST_MODULE_TestEngine, "run", "HostTest.FailsSilently", "--in", "volume.mhd", "--out",
          "r.vkt"},
         4,
         "HostTest.FailsSilently: the run failed (status 2: incomplete input)"},
    };
    expectFaultLines(cases, [&](const std::vector<std::string>& words) { return host(words); });
    EXPECT_FALSE(fs::exists(dir() / "r.nii.gz") || fs::exists(dir() / "r.vkt"));
}

TEST_F(HostSmoke, AnOutputThatCannotBeWrittenIsNamedBeforeTheWork)
{
    write("model.yaml", "Version: 8\n");
    write("pipeline.yaml", "- datalist:\n    path: datalist.txt\n");
    fs::create_symlink("nowhere/x.nii.gz", dir() / "dangling.nii.gz");
    fs::create_symlink("nowhere/x.png", dir() / "dangling.png");
    fs::create_symlink("nowhere/x.vkt", dir() / "dangling.vkt");
    fs::create_symlink("loop2.nii.gz", dir() / "loop1.nii.gz");
    fs::create_symlink("loop1.nii.gz", dir() / "loop2.nii.gz");
    fs::create_symlink("loopB", dir() / "loopA");
    fs::create_symlink("loopA", dir() / "loopB");
    fs::create_directory(dir() / "x.raw");
    fs::create_symlink("nowhere/y.raw", dir() / "y.raw");
    const std::string dangling = "dangling.nii.gz (a link to nowhere/x.nii.gz): the folder nowhere does not exist";
    std::vector<FaultLineCase> cases = {
        {"process through a link into a missing folder",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", "dangling.nii.gz"},
         5,
         dangling,
         true},
        {"model through the link",
         {"model", "model.yaml", "volume.mhd", "--out", "dangling.nii.gz"},
         5,
         dangling,
         true},
        {"run through a link",
         {"run", "ML.GroupToDataItem", "--in", "volume.mhd", "--out", "dangling.vkt"},
         5,
         "dangling.vkt (a link to nowhere/x.vkt): the folder nowhere does not exist",
         true},
        {"slice through a link",
         {"slice", "volume.mhd", "--out", "dangling.png"},
         5,
         "dangling.png (a link to nowhere/x.png): the folder nowhere does not exist",
         true},
        {"a circle of links",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", "loop1.nii.gz"},
         5,
         "loop1.nii.gz: its symbolic links cannot be followed: Too many levels of symbolic links",
         true},
        {"a folder where the pair's data file goes",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", "x.mhd"},
         5,
         "x.raw (the data file of x.mhd): a folder, not a file",
         true},
        {"the pair's data file through a link into a missing folder",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", "y.mhd"},
         5,
         "y.raw (the data file of y.mhd, a link to nowhere/y.raw): the folder nowhere does not exist",
         true},
        {"items into a circle of links",
         {"pipeline", "pipeline.yaml", "--phase", "training", "--take", "1", "--out-dir", "loopA"},
         5,
         "--out-dir loopA: its symbolic links cannot be followed: Too many levels of symbolic links",
         true},
    };
    // One byte longer than the names that the folder takes.
    const long nameMax = pathconf(dir().c_str(), _PC_NAME_MAX);
    if (nameMax > 8)
    {
        const std::string name = std::string(size_t(nameMax) + 1 - 7, 'n') + ".nii.gz";
        cases.push_back({"a name longer than the file system takes",
                         {"process", "sequence.yaml", "image=volume.mhd", "--out", name},
                         5,
                         fmt::format("{}: the file name is {} bytes long, and the folder . takes names of at most {} "
                                     "bytes (File name too long)",
                                     name, nameMax + 1, nameMax),
                         true});
    }
    expectFaultLines(cases, [&](const std::vector<std::string>& words) { return host(words); });
    EXPECT_FALSE(fs::exists(dir() / "nowhere"));
    EXPECT_TRUE(fs::is_empty(dir() / "x.raw"));

    // Items through a link that leads nowhere yet go where it leads, as a file written through a link does.
    fs::create_symlink("nowhere/items", dir() / "items");
    fs::create_directory(dir() / "nowhere");
    const HostRun items = host({"--quiet", "pipeline", "pipeline.yaml", "--phase", "training", "--take", "1",
                                "--out-dir", "items"});
    EXPECT_EQ(items.code, 0) << items.err;
    EXPECT_TRUE(fs::is_regular_file(dir() / "nowhere" / "items" / "item_1.vkt"));
}

TEST_F(HostSmoke, ALinkIntoAFolderThatMayNotBeWrittenIsRefusedBeforeTheWork)
{
    // The folder's permissions stop the host; for root they do not, so the host runs as nobody then.
    std::string as;
    if (geteuid() == 0)
    {
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "running as root without setpriv, which would run the host as another user";
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    fs::create_directory(dir() / "locked");
    fs::permissions(dir() / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // The link lies in a folder that anyone may write into.
    fs::create_directory(dir() / "open");
    fs::permissions(dir() / "open", fs::perms::all);
    fs::create_symlink("../locked/x.nii.gz", dir() / "open" / "l.nii.gz");
    const HostRun run = host({"process", "sequence.yaml", "image=volume.mhd", "--out", "open/l.nii.gz"}, as);
    EXPECT_EQ(run.code, 5) << run.err;
    EXPECT_EQ(run.err, "ravelith: open/l.nii.gz (a link to open/../locked/x.nii.gz): cannot write into the folder "
                       "open/../locked: Permission denied\n");
    EXPECT_TRUE(fs::is_empty(dir() / "locked"));
}

TEST_F(HostSmoke, EveryCommandLoadsAndChecksTheEnginesItIsGiven)
{
    write("pipeline.yaml", "- datalist:\n    path: datalist.txt\n");
    write("model.yaml", "Version: 8\n");
    const std::string missing = "/nonexistent/engine.so";
    const std::string line = missing + ": cannot load the engine plug-in: " + missing +
                             ": cannot open shared object file: No such file or directory";
    const std::vector<std::vector<std::string>> commands = {
        {"info"},
        {"list"},
        {"keys", "NormalizeUniform"},
        {"process", "sequence.yaml", "volume.mhd", "--out", "r.nii"},
        {"run", "ML.GroupToDataItem", "--in", "volume.mhd", "--out", "r.vkt"},
        {"model", "model.yaml", "volume.mhd", "--out", "r.nii"},
        {"slice", "volume.mhd", "--out", "r.png"},
        {"pipeline", "pipeline.yaml", "--phase", "training", "--take", "1"},
    };
    for (const auto& command : commands)
    {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> words = {"--engine", missing};
        words.insert(words.end(), command.begin(), command.end());
        const HostRun run = host(words);
        EXPECT_EQ(run.code, 1) << run.err;
        expectOneFaultLineAtTheEnd(run, line);
    }
    // An engine that loads is loaded by info too.
    const HostRun info = host({"--engine", RAVELITH_TEST_MODULE_TestEngine, "info"});
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.err.find("Loaded engine plug-in " + std::string(RAVELITH_TEST_MODULE_TestEngine)), std::string::npos)
        << info.err;
}

TEST_F(HostSmoke, ErrorLinesNameTypesByTheirReadableNames)
{
    write("resample.yaml", "- Resample: {resolution: abc}\n");
    write("nolist.yaml", "- datalist:\n    path: nothere.txt\n");
    const HostRun refused = host({"process", "resample.yaml", "volume.mhd", "--out", "r.nii"});
    EXPECT_EQ(refused.code, 3) << refused.err;
    EXPECT_NE(refused.err.find("error: [ML.ResampleOperation] Failed to configure operation with the given "
                               "properties.\n"),
              std::string::npos)
        << refused.err;
    const HostRun pipeline = host({"pipeline", "nolist.yaml", "--phase", "training", "--take", "1"});
    EXPECT_EQ(pipeline.code, 3) << pipeline.err;
    for (const HostRun* run : {&refused, &pipeline})
        EXPECT_EQ(run->err.find("N8Ravelith"), std::string::npos) << run->err;
}

TEST_F(HostSmoke, ACompressedFileWithBytesAfterItsDataIsReadWithOneWarning)
{
    const std::string gz = compressedSample(dir());
    ASSERT_FALSE(gz.empty());
    write("tail.nii.gz", gz + "trailing garbage");
    // A second whole gzip stream after the image's, as `cat sample.nii.gz extra.gz` makes, of 2 MiB of content.
    const auto extra = IO::Compression::deflate(ByteBufferView(std::string(size_t(2) << 20, 'x')), true);
    write("joined.nii.gz", gz + std::string(extra.begin(), extra.end()));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tail.nii.gz", "'tail.nii.gz': 16 bytes after the end of the gzip data are ignored (trailing garbage)"},
        {"joined.nii.gz",
         fmt::format("'joined.nii.gz': {} bytes of gzip data after the image data are ignored", extra.size())},
    };
    for (const auto& [file, line] : cases)
    {
        SCOPED_TRACE(file);
        const HostRun run = host({"process", "sequence.yaml", "image=" + file, "--out", "r.nii"});
        EXPECT_EQ(run.code, 0) << run.err;
        const std::string warning = "warning: [IO.NiftiIo] " + line + "\n";
        const size_t at = run.err.find(warning);
        EXPECT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("are ignored", at + warning.size()), std::string::npos) << run.err;
    }
}

TEST_F(HostSmoke, WhatLiesAtThePairLocksNameIsRefusedAtOnceAndLeftAsItIs)
{
    write("empty.yaml", "[]\n");
    write("elsewhere", "a file that a link at the lock's name leads to");
    fs::create_directory(dir() / "d");
    const fs::path lock = dir() / "d" / kPairLockName;
    int reader = -1;
    struct Case
    {
        const char* name;
        std::function<bool()> make;
        /// What lies there, as the line names it.
        std::string kind;
    };
    const std::vector<Case> cases = {
        // Opened for writing without a reader, a pipe would keep the writer waiting for one.
        {"a named pipe", [&] { return ::mkfifo(lock.c_str(), 0600) == 0; }, "a named pipe (FIFO)"},
        // With a reader it opens at once; it is still no file to lock and remove.
        {"a named pipe with a reader",
         [&] {
             return ::mkfifo(lock.c_str(), 0600) == 0 &&
                    (reader = ::open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
         },
         "a named pipe (FIFO)"},
        {"a socket", [&] { return bindSocketAt(lock); }, "a socket"},
        {"a symbolic link to a file", [&] { return ::symlink("../elsewhere", lock.c_str()) == 0; }, "a symbolic link"},
        {"a folder", [&] { return ::mkdir(lock.c_str(), 0755) == 0; }, "a folder"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeOldPair("d");
        ASSERT_TRUE(c.make()) << "cannot make " << c.name << " at " << lock << ": " << std::strerror(errno);
        struct stat before
        {
        };
        ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
        RunningHost running(
            startHostAsAShellDoes(dir(), {"--quiet", "process", "empty.yaml", "image=volume.mhd", "--out", "d/out.mhd"},
                                  std::nullopt, {}, {"OMP_WAIT_POLICY=passive"}));
        const auto status = running.end(std::chrono::seconds(20));
        if (!status)
            ADD_FAILURE() << "the host waited at the lock file's name: still running after 20 s";
        else if (!WIFEXITED(status.value()))
            ADD_FAILURE() << "ended by " << howItEnded(*status);
        else
        {
            const HostRun run{WEXITSTATUS(*status), "", readFile(dir() / "host.err")};
            EXPECT_EQ(run.code, 5) << run.err;
            expectOneFaultLineAtTheEnd(run, "d/out.mhd: cannot write the result: Cannot write 'd/out.mhd': the lock "
                                            "file 'd/.pair-renames.lockfile.tmp' is " +
                                                c.kind + ", not a file");
        }
        struct stat after
        {
        };
        EXPECT_TRUE(::lstat(lock.c_str(), &after) == 0 && after.st_ino == before.st_ino &&
                    (after.st_mode & S_IFMT) == (before.st_mode & S_IFMT))
            << "what lay at the lock file's name has gone or changed";
        EXPECT_EQ(pairIn("d"), oldPair());
        auto hidden = unfinishedFilesIn(dir() / "d");
        std::erase_if(hidden, [](const auto& file) { return file.second.filename() == kPairLockName; });
        EXPECT_TRUE(hidden.empty()) << "left: " << hidden.begin()->second;
        EXPECT_EQ(readFile(dir() / "elsewhere"), "a file that a link at the lock's name leads to");
        if (reader >= 0)
            ::close(std::exchange(reader, -1));
        fs::remove_all(lock);
        for (const auto& [target, path] : hidden)
            fs::remove(path);
    }
}

TEST_F(HostSmoke, ALockFileOfAnotherModeOrOwnerAtThePairLocksNameIsTakenOverWhereTheHostCanLockIt)
{
    // A lock file that an older build left (mode 0444), or that a writer killed before it gave it every user's mode
    // left (another user's, 0644): the host, run as an ordinary user (nobody where the test is the superuser), takes
    // over its own and another user's that it may read, writes the pair and removes the lock file. (On a local file
    // system it may lock both through a descriptor open for reading; that it gives its own every user's mode shows
    // where locks need a descriptor open for writing, in the writes' own rows of NFS's locks.) Another user's that it
    // may not read is refused, naming it, and stays. Another user's keeps its mode, also where the host may change
    // any file's mode (CAP_FOWNER, without CAP_DAC_OVERRIDE: it reads and writes only what its user may), and its own
    // is given every user's.
    std::string as;
    const bool root = geteuid() == 0;
    if (root)
    {
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "running as root without setpriv, which would run the host as another user";
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    write("empty.yaml", "[]\n");
    fs::create_directory(dir() / "d");
    fs::permissions(dir() / "d", fs::perms::all);
    const fs::path lock = dir() / "d" / kPairLockName;
    struct Case
    {
        const char* name;
        mode_t mode;
        bool own;
        bool written;
        /// The host may change any file's mode.
        bool fowner = false;
    };
    const Case cases[] = {
        {"the host's user's own of mode 0444", 0444, true, true},
        {"another user's of mode 0644", 0644, false, true},
        {"another user's of mode 0600", 0600, false, false},
        {"another user's of mode 0444, a host that may change any file's mode", 0444, false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.own && !root)
        {
            std::printf("[ SKIPPED  ] %s: the test is no superuser\n", c.name);
            continue;
        }
        writeOldPair("d");
        for (const char* file : {"d/out.mhd", "d/out.raw"})
            fs::permissions(dir() / file, fs::perms::all);
        write("d/" + std::string(kPairLockName), "");
        ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
        if (root && c.own)
        {
            ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
        }
        // Held, so that its mode shows once the host has removed it.
        const int held = ::open(lock.c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(held, 0) << std::strerror(errno);
        const HostRun run = host({"--quiet", "process", "empty.yaml", "image=volume.mhd", "--out", "d/out.mhd"},
                                 as + (c.fowner ? " --inh-caps +fowner --ambient-caps +fowner" : ""));
        struct stat now
        {
        };
        EXPECT_EQ(::fstat(held, &now), 0);
        ::close(held);
        EXPECT_EQ(now.st_mode & 07777, c.own && c.written ? 0666u : unsigned(c.mode))
            << (c.own ? "the host's own was not given every user's mode"
                      : "another user's file was given another mode");
        if (c.written)
        {
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_FALSE(fs::exists(fs::symlink_status(lock))) << "the lock file was not taken over";
            EXPECT_NE(pairIn("d"), oldPair());
        }
        else
        {
            EXPECT_EQ(run.code, 5) << run.err;
            expectOneFaultLineAtTheEnd(run, "d/out.mhd: cannot write the result: Cannot write 'd/out.mhd': the lock "
                                            "file 'd/.pair-renames.lockfile.tmp' may not be opened for writing: "
                                            "Permission denied");
            EXPECT_TRUE(fs::exists(lock));
            EXPECT_EQ(pairIn("d"), oldPair());
        }
        EXPECT_TRUE(unfinishedFilesIn(dir() / "d").size() == (c.written ? 0u : 1u)) << "a hidden file is left";
        fs::remove(lock);
    }
}

TEST_F(HostSmoke, ASecondNameOfAFileOfTheHostsUserAtThePairLocksNameKeepsItsModeOwnerAndContent)
{
    // A file of user 1001 that it may only read (0460), whose group 1002 may read and write it, and which 1002 has
    // therefore been let link at the lock's name of a folder that every user may write into (also a sticky one):
    // 1001's host writes its pair there, locking the file through a descriptor open for reading, and the file keeps
    // its names, mode, owner and content. It is no lock file that a writer left, whose mode the host would give every
    // user, and which it would remove.
    if (geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs the superuser and setpriv, to make the files of two other users";
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    write("empty.yaml", "[]\n");
    fs::create_directory(dir() / "priv");
    ASSERT_EQ(::chown((dir() / "priv").c_str(), 1001, 1001), 0);
    const fs::path notes = dir() / "priv" / "notes";
    for (const mode_t folder : {mode_t(0777), mode_t(01777)})
    {
        SCOPED_TRACE(folder == 0777 ? "a folder that every user may write into" : "a sticky folder");
        const fs::path d = dir() / (folder == 0777 ? "d" : "t");
        fs::create_directory(d);
        ASSERT_EQ(::chmod(d.c_str(), folder), 0);
        write(fs::relative(notes, dir()).string(), "secret\n");
        ASSERT_EQ(::chown(notes.c_str(), 1001, 1002), 0);
        ASSERT_EQ(::chmod(notes.c_str(), 0460), 0);
        // What 1002 may do where links are protected: it may read and write the file.
        ASSERT_EQ(::link(notes.c_str(), (d / kPairLockName).c_str()), 0) << std::strerror(errno);
        const HostRun run = host({"--quiet", "process", "empty.yaml", "image=volume.mhd", "--out",
                                  fs::relative(d, dir()).string() + "/out.mhd"},
                                 "setpriv --reuid=1001 --regid=1001 --clear-groups");
        EXPECT_EQ(run.code, 0) << run.err;
        struct stat now
        {
        };
        ASSERT_EQ(::stat(notes.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, 0460u) << "the linked file was given another mode";
        EXPECT_EQ(now.st_uid, 1001u);
        EXPECT_EQ(now.st_gid, 1002u);
        EXPECT_EQ(readFile(notes), "secret\n");
        struct stat named
        {
        };
        EXPECT_TRUE(::lstat((d / kPairLockName).c_str(), &named) == 0 && named.st_ino == now.st_ino &&
                    now.st_nlink == 2)
            << "the host removed the second name";
        EXPECT_TRUE(fs::exists(d / "out.mhd") && fs::exists(d / "out.raw")) << "the pair was not written";
        fs::remove(notes);
        fs::remove(d / kPairLockName);
    }
}

TEST_F(HostSmoke, OneFileAtTheLockNamesOfBothFoldersOfAPairKeepsTheHostFromWaitingForItsOwnLock)
{
    // A pair across two sticky folders (its data file nobody's, in e, written through nobody's link in d), and user
    // 1001's notes at d's lock's name with a second name at e's (a file that nobody's host may only read), or an empty
    // file of 1001's there: the host locks that file once and holds it for both folders. Nobody's host writes the
    // pair with each command that writes one (process, model, run), the superuser's with process; each ends with its
    // pair (a host still running after 20 s is ended, and fails the row), and the file keeps its names, mode, owner
    // and content. Needs the superuser and setpriv, to make and run as other users.
    const std::string setpriv = fs::exists("/usr/bin/setpriv") ? "/usr/bin/setpriv" : "/bin/setpriv";
    if (geteuid() != 0 || !fs::exists(setpriv))
        GTEST_SKIP() << "needs the superuser and setpriv, to make the files of other users and run as one";
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    write("empty.yaml", "[]\n");
    write("model.yaml", std::string(kTestEngineModel));
    struct Case
    {
        const char* what;
        std::vector<std::string> words;
        const char* content;
        bool asNobody;
    };
    const std::string engine = RAVELITH_TEST_MODULE_TestEngine;
    const Case cases[] = {
        {"notes, process", {"process", "empty.yaml", "image=volume.mhd"}, "notes\n", true},
        {"notes, model", {"--engine", engine, "model", "model.yaml", "volume.mhd"}, "notes\n", true},
        {"notes, run",
         {"--engine", engine, "run", "ML.MachineLearningModel", "--in", "volume.mhd", "--set", "configPath=model.yaml"},
         "notes\n",
         true},
        {"an empty file, process", {"process", "empty.yaml", "image=volume.mhd"}, "", true},
        {"notes, the superuser's process", {"process", "empty.yaml", "image=volume.mhd"}, "notes\n", false},
    };
    int row = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const fs::path t = dir() / ("t" + std::to_string(++row));
        const fs::path d = t / "d", e = t / "e";
        fs::create_directories(d);
        fs::create_directories(e);
        ASSERT_EQ(::chmod(d.c_str(), 01777), 0);
        ASSERT_EQ(::chmod(e.c_str(), 01777), 0);
        writeOldPair(fs::relative(d, dir()).string());
        fs::rename(d / "out.raw", e / "out.raw");
        ASSERT_EQ(::symlink("../e/out.raw", (d / "out.raw").c_str()), 0);
        for (const fs::path& file : {d / "out.mhd", e / "out.raw", d / "out.raw"})
            ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
        const fs::path lock = d / kPairLockName, other = e / kPairLockName;
        write(fs::relative(lock, dir()).string(), c.content);
        ASSERT_EQ(::chown(lock.c_str(), 1001, 1001), 0);
        ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
        ASSERT_EQ(::link(lock.c_str(), other.c_str()), 0) << std::strerror(errno);
        struct stat before
        {
        };
        ASSERT_EQ(::stat(lock.c_str(), &before), 0);
        std::vector<std::string> words = {"--quiet"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        words.insert(words.end(), {"--out", (d / "out.mhd").string()});
        if (c.asNobody)
            words.insert(words.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", RAVELITH_HOST_PATH});
        RunningHost running(startHostAsAShellDoes(dir(), words, std::nullopt, {}, {"OMP_WAIT_POLICY=passive"},
                                                  c.asNobody ? setpriv : RAVELITH_HOST_PATH));
        const auto status = running.end(std::chrono::seconds(20));
        const std::string err = readFile(dir() / "host.err");
        ASSERT_TRUE(status) << "the host did not end: still running after 20 s\n" << err;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << howItEnded(*status) << "\n" << err;
        EXPECT_NE(readFile(d / "out.mhd"), oldPair().first) << "the header was not written";
        EXPECT_NE(readFile(e / "out.raw"), oldPair().second) << "the data file was not written";
        EXPECT_TRUE(fs::is_symlink(d / "out.raw")) << "the link to the data file is gone";
        struct stat at
        {
        }, atOther{};
        ASSERT_EQ(::lstat(lock.c_str(), &at), 0) << "the file lost its name at d's lock's name";
        ASSERT_EQ(::lstat(other.c_str(), &atOther), 0) << "the file lost its name at e's lock's name";
        EXPECT_TRUE(at.st_ino == before.st_ino && atOther.st_ino == before.st_ino && at.st_nlink == 2);
        EXPECT_EQ(at.st_mode, before.st_mode);
        EXPECT_EQ(at.st_uid, before.st_uid);
        EXPECT_EQ(readFile(lock), c.content);
        for (const fs::path& folder : {d, e})
        {
            auto hidden = unfinishedFilesIn(folder);
            std::erase_if(hidden, [](const auto& file) { return file.second.filename() == kPairLockName; });
            EXPECT_TRUE(hidden.empty()) << "left: " << hidden.begin()->second;
        }
    }
}

TEST_F(HostSmoke, AFileOrANamedPipeAtThePairLocksNameThatIsNoLockFileKeepsItsNameModeOwnerAndContent)
{
    // A file of one name with content at the lock's name is no lock file that a writer left: the host locks it
    // through a descriptor of its own (for reading where it may not write it), writes its pair and leaves the file as
    // it is, whoever's it is and whatever the folder: notes of the host's user, of another user in a shared group
    // folder that gives new files its group (02775, the superuser's), of modes that let the host's user write them,
    // only read them or neither but through its group; a key of nobody's that another user renamed there in a folder
    // that every user may write into, which nobody's host writes into; another user's private file in a sticky folder
    // where the superuser's host writes, which could remove any file there. Another user's named pipe that the host
    // may only read is refused, naming it, and stays. The rows of other users need the superuser and setpriv; users
    // 1001 and 1002 of group 2000 (no account is needed).
    const bool root = geteuid() == 0;
    const std::string setprivProgram = root ? programOnPath("setpriv") : std::string();
    const bool setpriv = !setprivProgram.empty();
    if (root)
        fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    write("empty.yaml", "[]\n");
    struct Case
    {
        const char* what;
        mode_t folder;
        gid_t folderGroup;
        /// The file's owner and group (-1: the test's own), mode and content; a named pipe where the content is empty.
        int owner;
        int group;
        mode_t mode;
        const char* content;
        /// The host's user and group (-1: the test's own, as it runs).
        int user;
        int userGroup;
    };
    const Case cases[] = {
        {"the host's user's notes of mode 0644", 0777, 0, -1, -1, 0644, "my notes\n", -1, -1},
        {"the host's user's key of mode 0400", 0777, 0, -1, -1, 0400, "my key\n", -1, -1},
        {"1002's notes of mode 0664 in a shared group folder", 02775, 2000, 1002, 2000, 0664, "notes of u1002\n", 1001,
         2000},
        {"1002's notes of mode 0644 in a shared group folder", 02775, 2000, 1002, 2000, 0644, "notes of u1002\n", 1001,
         2000},
        {"1002's notes of mode 0460 in a shared group folder", 02775, 2000, 1002, 2000, 0460, "notes of u1002\n", 1001,
         2000},
        {"1002's notes of mode 0666 in a shared group folder", 02775, 2000, 1002, 2000, 0666, "notes of u1002\n", 1001,
         2000},
        {"1001's own notes of mode 0644 in a shared group folder", 02775, 2000, 1001, 2000, 0644, "notes of u1001\n",
         1001, 2000},
        {"nobody's key of mode 0400 that another user renamed there", 0777, 0, 65534, 65534, 0400, "key\n", 65534,
         65534},
        {"1002's private file of mode 0600 in a sticky folder, the superuser's host", 01777, 0, 1002, 2000, 0600,
         "private\n", -1, -1},
        {"1001's named pipe of mode 0444, nobody's host", 0777, 0, 1001, 1001, 0444, "", 65534, 65534},
    };
    int row = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if ((c.owner >= 0 || c.user >= 0) && !setpriv)
        {
            std::printf("[ SKIPPED  ] %s: needs the superuser and setpriv, to make and run as other users\n", c.what);
            continue;
        }
        const std::string d = "d" + std::to_string(++row);
        fs::create_directory(dir() / d);
        writeOldPair(d);
        const fs::path lock = dir() / d / kPairLockName;
        if (*c.content)
            write(d + "/" + std::string(kPairLockName), c.content);
        else
            ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0) << std::strerror(errno);
        if (c.owner >= 0)
        {
            ASSERT_EQ(::chown(lock.c_str(), uid_t(c.owner), gid_t(c.group)), 0);
        }
        // The old pair is the host's user's, which it may replace.
        for (const char* file : {"out.mhd", "out.raw"})
            if (c.user >= 0)
            {
                ASSERT_EQ(::chown((dir() / d / file).c_str(), uid_t(c.user), gid_t(c.userGroup)), 0);
            }
        ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
        if (c.folderGroup != 0)
        {
            ASSERT_EQ(::chown((dir() / d).c_str(), 0, c.folderGroup), 0);
        }
        ASSERT_EQ(::chmod((dir() / d).c_str(), c.folder), 0);
        struct stat before
        {
        };
        ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
        // A host that waits on the pipe is ended, failing the row.
        const HostRun run =
            hostWithinBounds({"--quiet", "process", "empty.yaml", "image=volume.mhd", "--out", d + "/out.mhd"},
                             c.user < 0 ? std::vector<std::string>()
                                        : std::vector<std::string>{setprivProgram, "--reuid=" + std::to_string(c.user),
                                                                   "--regid=" + std::to_string(c.userGroup),
                                                                   "--clear-groups"});
        if (*c.content)
        {
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_NE(pairIn(d), oldPair()) << "the pair was not written";
        }
        else
        {
            EXPECT_EQ(run.code, 5) << run.err;
            expectOneFaultLineAtTheEnd(run, d + "/out.mhd: cannot write the result: Cannot write '" + d +
                                                "/out.mhd': the lock file '" + d +
                                                "/.pair-renames.lockfile.tmp' is a named pipe (FIFO), not a file");
            EXPECT_EQ(pairIn(d), oldPair());
        }
        struct stat after
        {
        };
        ASSERT_EQ(::lstat(lock.c_str(), &after), 0) << "what lay at the lock's name is gone";
        EXPECT_EQ(after.st_ino, before.st_ino) << "another file has the lock's name";
        EXPECT_EQ(after.st_mode, before.st_mode) << "its mode or kind changed";
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_nlink, 1u);
        if (*c.content)
        {
            EXPECT_EQ(readFile(lock), c.content);
        }
        auto hidden = unfinishedFilesIn(dir() / d);
        std::erase_if(hidden, [](const auto& file) { return file.second.filename() == kPairLockName; });
        EXPECT_TRUE(hidden.empty()) << "left: " << hidden.begin()->second;
    }
}

} // namespace Ravelith::Tool::Testing
