// What the host prints is its result as much as the files it writes: a command whose standard output cannot be
// written whole fails naming it, and a line that standard error cannot take is dropped without changing the
// command's exit code.
#include "HostTesting.h"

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
        write("model.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: host_test\n"
                            "  ModelFile: none.bin\n  InputFields: [Input]\n  OutputFields: [Prediction]\n");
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
        if (std::system(command.c_str()) != 0)
            return run;
        run.code = std::stoi("0" + readFile(dir() / "host.code"));
        run.out = fs::exists(dir() / "host.out") ? readFile(dir() / "host.out") : std::string();
        run.err = readFile(dir() / (fs::exists(dir() / "host.err") ? "host.err" : "host.pipe"));
        for (const char* file : {"host.code", "host.out", "host.err", "host.pipe"})
            fs::remove(dir() / file);
        return run;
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

} // namespace Ravelith::Tool::Testing
