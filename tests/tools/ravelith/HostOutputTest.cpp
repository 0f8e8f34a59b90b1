// What the host prints is its result as much as the files it writes: a command whose standard output cannot be
// written whole fails naming it, and a line that standard error cannot take is dropped without changing the
// command's exit code.
#include "HostTesting.h"

#include <Ravelith/IO/MetaImageIoAlgorithm.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>

#include <chrono>
#include <thread>

namespace Ravelith::Tool::Testing {

namespace {

/// A command of the tables, run in a HostSmoke folder after its preparation.
struct PrintingCommand
{
    const char* name;
    std::vector<std::string> words;
};

class HostOutput : public HostSmoke
{
protected:
    void SetUp() override
    {
        HostSmoke::SetUp();
        for (const char* name : {"seg.mhd", "seg.raw", "truth.mhd", "truth.raw", "label-maps.yaml"})
            fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / name, dir() / name);
        write("pipeline.yaml", "- datalist: {path: datalist.txt}\n- batch: {batch_size: 1}\n");
        write("model.yaml", std::string(kTestEngineModel));
        const HostRun labels = host({"--quiet", "process", "label-maps.yaml", "prediction=seg.mhd", "target=truth.mhd",
                                     "--out", "labels.vkt"});
        ASSERT_EQ(labels.code, 0) << labels.err;
    }

    /// Runs the host as host() does, its standard streams sent by the shell's redirections (">/dev/full
    /// 2>host.err"), under the shell's size limit (ulimit -f) when given. What the redirections
    /// send to the shell's standard output ("2>&1 >host.out" for standard error) comes back as the run's err.
    HostRun hostWithStreams(const std::vector<std::string>& words, const std::string& redirections,
                            const std::string& sizeLimit = {}) const
    {
        const std::string limit = sizeLimit.empty() ? std::string() : "ulimit -f " + sizeLimit + "; ";
        const std::string command = inTestFolder() + "{ ( " + limit + "exec " + commandLine(RAVELITH_HOST_PATH, words) +
                                    " " + redirections + " ); echo $? >host.code; } | cat >host.pipe";
        HostRun run;
        const int status = std::system(command.c_str());
        if (!sizeLimit.empty())
            removeEmptyRegistrationsOfEndedProcesses();
        if (status != 0)
            return run;
        run.code = std::stoi("0" + readFile(dir() / "host.code"));
        run.out = fs::exists(dir() / "host.out") ? readFile(dir() / "host.out") : std::string();
        run.err = readFile(dir() / (fs::exists(dir() / "host.err") ? "host.err" : "host.pipe"));
        for (const char* file : {"host.code", "host.out", "host.err", "host.pipe"})
            fs::remove(dir() / file);
        return run;
    }

    /// Runs the host as a user's shell starts it, one of its standard streams (standard error with `errorGone`,
    /// else standard output) a pipe whose reader has gone before it starts, the other to host.out or host.err; its
    /// exit code, or -1 when a signal ended it.
    HostRun hostWithReaderGone(const std::vector<std::string>& words, bool errorGone) const
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        ::close(ends[0]);
        const int other = ::open((dir() / (errorGone ? "host.out" : "host.err")).c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const HostStreams streams = errorGone ? HostStreams{other, ends[1]} : HostStreams{ends[1], other};
        const pid_t pid = startHostAsAShellDoes(dir(), words, std::nullopt, streams, {"OMP_WAIT_POLICY=passive"});
        ::close(ends[1]);
        ::close(other);
        return waitFor(pid);
    }

    /// The run of the host that ends, with what it wrote to host.out and host.err.
    HostRun waitFor(pid_t pid) const
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        HostRun run;
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (WIFSIGNALED(status))
            run.err = "ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
        for (const auto& [name, text] : {std::pair{"host.out", &run.out}, std::pair{"host.err", &run.err}})
            if (fs::exists(dir() / name))
            {
                *text += readFile(dir() / name);
                fs::remove(dir() / name);
            }
        return run;
    }

    /// The names of the hidden files of unfinished writes in the folder and the folders below it.
    std::vector<std::string> unfinishedFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir()))
            if (Filesystem::AtomicFile::temporaryTargetName(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
        return names;
    }

    /// Every command that prints its result on standard output.
    static std::vector<PrintingCommand> printingCommands()
    {
        return {
            {"help", {"--help"}},
            {"info", {"info"}},
            {"list", {"list"}},
            {"keys of an operation", {"keys", "Pad"}},
            {"keys given a value", {"keys", "Resample", "--set", "resolution=1.5"}},
            {"process and its summary", {"process", "sequence.yaml", "image=volume.mhd", "--out", "r.nii.gz"}},
            {"model and its summary",
             {"--engine", RAVELITH_TEST_MODULE_TestEngine, "model", "model.yaml", "volume.mhd", "--out", "p.nii"}},
            {"the results of a metric", {"run", "ML.Metric", "--in", "labels.vkt"}},
            {"a pipeline's chart", {"pipeline", "pipeline.yaml", "--phase", "training", "--take", "1", "--mermaid"}},
        };
    }
};

} // namespace

TEST_F(HostOutput, EveryCommandWhoseOutputIsLostFailsNamingStandardOutput)
{
    for (const PrintingCommand& c : printingCommands())
    {
        SCOPED_TRACE(c.name);
        // A full device.
        const HostRun full = hostWithStreams(c.words, ">/dev/full 2>host.err");
        EXPECT_EQ(full.code, 5) << full.err;
        EXPECT_NE(full.err.find("ravelith: standard output: No space left on device\n"), std::string::npos) << full.err;

        // A size limit that cuts the output (the host ignores SIGXFSZ, so the write fails with EFBIG), with
        // standard error on a pipe; and one that leaves standard error no room either, where nothing can be said.
        const HostRun limited = hostWithStreams(c.words, "2>&1 >host.out", "0");
        EXPECT_EQ(limited.code, 5) << limited.err;
        EXPECT_NE(limited.err.find("ravelith: standard output: File too large\n"), std::string::npos) << limited.err;
        const HostRun silent = hostWithStreams(c.words, ">host.out 2>host.err", "0");
        EXPECT_EQ(silent.code, 5);
        EXPECT_EQ(silent.err, "");

        // A descriptor closed from the start is a fault where there was something to write.
        const HostRun closed = hostWithStreams(c.words, ">&- 2>host.err");
        EXPECT_EQ(closed.code, 5) << closed.err;
        EXPECT_NE(closed.err.find("ravelith: standard output: Bad file descriptor\n"), std::string::npos) << closed.err;
    }
}

TEST_F(HostOutput, OutputCutByASizeLimitIsNoSuccess)
{
    const HostRun whole = hostWithStreams({"--help"}, ">host.out 2>host.err");
    ASSERT_GT(whole.out.size(), 2048u);
    const HostRun cut = hostWithStreams({"--help"}, ">host.out 2>host.err", "1");
    EXPECT_EQ(cut.code, 5);
    ASSERT_FALSE(cut.out.empty());
    EXPECT_LT(cut.out.size(), whole.out.size());
    EXPECT_EQ(cut.out, whole.out.substr(0, cut.out.size())) << "what was written is the text's start";
}

TEST_F(HostOutput, ALineThatStandardErrorCannotTakeLeavesTheExitCodeAsItIs)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> words;
        int code;
    };
    std::vector<Case> cases = {
        {"an unknown name", {"keys", "NoSuchName"}, 3},
        {"a missing input", {"process", "sequence.yaml", "missing.nii.gz", "--out", "o.nii.gz"}, 3},
        {"an output into a missing folder",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", "nofolder/o.nii.gz"},
         5},
        {"a bad command line", {"process", "--no-such-option"}, 2},
        {"an unknown option of the host", {"--no-such-option"}, 2},
        {"no command", {}, 2},
    };
    for (const PrintingCommand& c : printingCommands())
        cases.push_back({c.name, c.words, 0});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HostRun told = hostWithStreams(c.words, ">host.out 2>host.err");
        EXPECT_EQ(told.code, c.code) << told.err;
        EXPECT_TRUE(c.code == 0 ? !told.out.empty() : !told.err.empty());
        const HostRun dropped = hostWithStreams(c.words, ">host.out 2>/dev/full");
        EXPECT_EQ(dropped.code, c.code);
        EXPECT_EQ(dropped.out, told.out);
    }
}

TEST_F(HostOutput, AReaderOfTheOutputThatIsGoneNeverEndsTheHost)
{
    // Standard error without a reader (`2>&1 >/dev/null | true`): its lines are dropped, the exit code is the
    // command's own and every result is written whole.
    struct Case
    {
        const char* name;
        std::vector<std::string> words;
        int code;
        /// The files that the command writes.
        std::vector<std::string> results;
    };
    const std::vector<Case> cases = {
        {"process", {"process", "sequence.yaml", "image=volume.mhd", "--out", "r.nii.gz"}, 0, {"r.nii.gz"}},
        {"process into a pair",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", "r.mhd"},
         0,
         {"r.mhd", "r.raw"}},
        {"slice", {"slice", "volume.mhd", "--out", "s.png"}, 0, {"s.png"}},
        {"run", {"run", "ML.GroupToDataItem", "--in", "seg.mhd", "truth.mhd", "--out", "g.vkt"}, 0, {"g.vkt"}},
        {"model",
         {"--engine", RAVELITH_TEST_MODULE_TestEngine, "model", "model.yaml", "volume.mhd", "--out", "p.nii"},
         0,
         {"p.nii"}},
        {"pipeline",
         {"pipeline", "pipeline.yaml", "--phase", "training", "--take", "2", "--out-dir", "items"},
         0,
         {"items/item_1.vkt", "items/item_2.vkt"}},
        {"keys of an unknown name", {"keys", "NoSuchName"}, 3, {}},
        {"a missing input", {"process", "sequence.yaml", "missing.nii.gz", "--out", "o.nii.gz"}, 3, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HostRun told = host(c.words);
        ASSERT_EQ(told.code, c.code) << told.err;
        std::vector<std::string> expected;
        for (const std::string& file : c.results)
        {
            expected.push_back(readFile(dir() / file));
            fs::remove(dir() / file);
        }
        const HostRun gone = hostWithReaderGone(c.words, true);
        EXPECT_EQ(gone.code, c.code) << gone.err;
        EXPECT_EQ(gone.out, told.out);
        for (size_t i = 0; i < c.results.size(); ++i)
            EXPECT_EQ(readFile(dir() / c.results[i]), expected[i]) << c.results[i];
        EXPECT_EQ(unfinishedFiles(), std::vector<std::string>());
    }

    // Standard output without a reader (`| true`): a lost output as every other, named on standard error.
    for (const PrintingCommand& c : printingCommands())
    {
        SCOPED_TRACE(c.name);
        const HostRun gone = hostWithReaderGone(c.words, false);
        EXPECT_EQ(gone.code, 5) << gone.err;
        EXPECT_NE(gone.err.find("ravelith: standard output: Broken pipe\n"), std::string::npos) << gone.err;
    }
}

TEST_F(HostOutput, AReaderOfTheProgressThatGoesAwayDuringTheWriteLeavesAWholeResult)
{
    // A result of 32 MB (`... 2>&1 >/dev/null | grep -q -m1 'Writing out'`): the reader goes once the write has
    // begun, and the write's progress lines that follow find the pipe without a reader.
    write("fine.yaml", "- Resample: {resolution: 0.03}\n- AddRandomNoise: {type: gaussian, intensity: 2}\n");
    for (const std::vector<std::string>& files : {std::vector<std::string>{"out.nii.gz"}, {"out.mhd", "out.raw"}})
    {
        SCOPED_TRACE(files[0]);
        for (const std::string& file : files)
            write(file, "the old " + file);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const int out = ::open((dir() / "host.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = startHostAsAShellDoes(dir(), {"process", "fine.yaml", "image=volume.mhd", "--out", files[0]},
                                                std::nullopt, HostStreams{out, ends[1]},
                                                {"OMP_WAIT_POLICY=passive", "RAVELITH_PROGRESS_INTERVAL=0"});
        ::close(ends[1]);
        ::close(out);
        std::string seen;
        char buffer[4096];
        for (ssize_t n;
             seen.find("Writing " + files[0]) == std::string::npos && (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            seen.append(buffer, size_t(n));
        ::close(ends[0]);
        const HostRun run = waitFor(pid);
        ASSERT_NE(seen.find("Writing " + files[0]), std::string::npos) << seen;
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(unfinishedFiles(), std::vector<std::string>());
        const Filesystem::Path written((dir() / files[0]).string());
        const auto result = files.size() == 1 ? NiftiIoAlgorithm::load(written) : MetaImageIoAlgorithm::load(written);
        ASSERT_NE(result, nullptr);
        EXPECT_GT(result->mem(0)->numElements(), size_t(30) << 20);
    }
}

TEST_F(HostOutput, AResultWrittenThroughALinkToStandardOutputReachesItsPipe)
{
    // `ln -s /dev/stdout r.nii; ravelith ... --out r.nii | consumer`: /dev/stdout leads to the process's descriptor
    // in /proc, whose link names no path ("pipe:[4242]"); the result goes into the pipe, as into a named pipe, ahead
    // of what the command prints.
    const std::vector<std::vector<std::string>> cases = {
        {"process", "sequence.yaml", "image=volume.mhd", "--out", "r.nii"},
        {"process", "sequence.yaml", "image=volume.mhd", "--out", "r.nii.gz"},
        {"process", "sequence.yaml", "image=volume.mhd", "--out", "r.mha"},
        {"process", "sequence.yaml", "image=volume.mhd", "--out", "r.vkt"},
        {"slice", "volume.mhd", "--out", "s.png"},
        {"run", "ML.GroupToDataItem", "--in", "seg.mhd", "truth.mhd", "--out", "g.vkt"},
    };
    for (const std::vector<std::string>& words : cases)
    {
        const std::string file = words.back();
        SCOPED_TRACE(file);
        const HostRun told = host(words);
        ASSERT_EQ(told.code, 0) << told.err;
        const std::string expected = readFile(dir() / file) + told.out;
        fs::remove(dir() / file);
        fs::create_symlink("/dev/stdout", dir() / file);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const int err = ::open((dir() / "host.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = startHostAsAShellDoes(dir(), words, std::nullopt, HostStreams{ends[1], err});
        ::close(ends[1]);
        ::close(err);
        std::string piped;
        char buffer[4096];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            piped.append(buffer, size_t(n));
        ::close(ends[0]);
        const HostRun run = waitFor(pid);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(piped == expected) << piped.size() << " bytes came through the pipe, " << expected.size()
                                       << " were written to the file and printed";
        EXPECT_TRUE(fs::is_symlink(dir() / file));
        EXPECT_EQ(unfinishedFiles(), std::vector<std::string>());
        fs::remove(dir() / file);
    }
}

namespace {
/// The control characters of the text other than line breaks and tabs, as "\xHH" each (a C1 control as UTF-8 writes
/// it counts too).
std::string controlCharactersIn(const std::string& text)
{
    std::string found;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f || c1)
            found += fmt::format("\\x{:02x}", c1 ? static_cast<unsigned char>(text[i + 1]) : byte);
    }
    return found;
}
} // namespace

TEST_F(HostSmoke, ANameFromOutsideNeitherMovesTheTerminalNorForgesTheStartOfALine)
{
    // Escape sequences that clear the screen and recolour it, a return to the start of the line and a backspace
    // over what the host wrote there, a delete and a C1 control.
    const std::string name = "n\x1b[2J\x1b[H\x1b[31m\rerror: forged\b\x7f\xc2\x9b";
    const std::string shown = "n\\x1b[2J\\x1b[H\\x1b[31m\\x0derror: forged\\x08\\x7f\\u009b";
    write("keep.yaml", "- MakeFloat: {}\n");
    fs::copy_file(dir() / "volume.mhd", dir() / (name + ".mhd"));
    // A header whose data file is missing fails with the reader's errors logged and the line that ends the command.
    write("missing " + name + ".mhd",
          "NDims = 3\nDimSize = 4 3 2\nElementType = MET_UCHAR\nElementDataFile = none.raw\n");
    // A line break in a name stays one line of the summary, one per field.
    fs::copy_file(dir() / "volume.mhd", dir() / "a\nb.mhd");

    const HostRun read = host({"process", "keep.yaml", name + ".mhd", "--out", "r.vkt"});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_TRUE(holds(read.out, "  " + shown + ": 1 frame(s) of 8x6x4")) << read.out;
    EXPECT_TRUE(holds(read.err, "Loaded " + shown + ".mhd")) << read.err;
    const HostRun failed = host({"slice", "missing " + name + ".mhd", "--out", "r.png"});
    EXPECT_EQ(failed.code, 3) << failed.err;
    EXPECT_TRUE(holds(failed.err, "error: [IO.MetaImageIo] missing " + shown + ".mhd: cannot read data file"))
        << failed.err;
    // The line that ends a command is one line: a return in it is a blank there.
    const std::string inOneLine = "missing n\\x1b[2J\\x1b[H\\x1b[31m error: forged\\x08\\x7f\\u009b.mhd";
    expectOneFaultLineAtTheEnd(failed, inOneLine + ": cannot read the file: " + inOneLine +
                                           ": cannot read data file 'none.raw': No such file or directory");
    const HostRun broken = host({"process", "keep.yaml", "a\nb.mhd", "--out", "a\nerror: c.vkt"});
    EXPECT_EQ(broken.code, 0) << broken.err;
    EXPECT_EQ(linesOf(broken.out), (std::vector<std::string>{"result: 1 field", linesOf(broken.out).back()}));
    EXPECT_TRUE(holds(broken.out, "  a\\x0ab: 1 frame(s) of 8x6x4")) << broken.out;
    // The host's own lines on standard error, which name the files, are one line each too.
    for (const std::string& line : linesOf(broken.err))
        EXPECT_FALSE(line.starts_with("b.mhd") || line.starts_with("error: c.vkt")) << broken.err;
    EXPECT_TRUE(holds(broken.err, "Loaded a\\x0ab.mhd")) << broken.err;
    EXPECT_TRUE(holds(broken.err, "a\\x0aerror: c.vkt")) << broken.err;
    for (const HostRun* run : {&read, &failed, &broken})
    {
        EXPECT_EQ(controlCharactersIn(run->out), "") << run->out;
        EXPECT_EQ(controlCharactersIn(run->err), "") << run->err;
    }
}

} // namespace Ravelith::Tool::Testing
