// The host's progress display as a user meets it: its standard error a terminal (a pseudo-terminal the test opens)
// or a pipe, while a model predicts the sample volume patch by patch with the test engine plug-in.
#include "HostTesting.h"

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Image/ImageSize.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Ravelith::Tool::Testing {

namespace {

namespace fs = std::filesystem;

enum class ErrorOutput
{
    Terminal,
    Pipe
};

struct ProgressRun
{
    int code = -1;
    std::string err;      ///< the bytes of standard error as they came
    double seconds = 0.0; ///< from the start to the end of the process
};

constexpr int kTerminalColumns = 100;

/// Runs the host in the folder with the words, its standard output /dev/null and its standard error a
/// pseudo-terminal of kTerminalColumns columns or a pipe, with the extra environment entries ("NAME=value").
ProgressRun runHostWithErrorOutput(const fs::path& folder, const std::vector<std::string>& words, ErrorOutput kind,
                                   const std::vector<std::string>& environment = {})
{
    const HostArguments arguments(words);
    const HostEnvironment variables(environment);
    const std::string folderText = folder.string();

    int readEnd = -1, writeEnd = -1;
    std::string terminalName;
    if (kind == ErrorOutput::Terminal)
    {
        readEnd = posix_openpt(O_RDWR | O_NOCTTY);
        if (readEnd < 0 || grantpt(readEnd) != 0 || unlockpt(readEnd) != 0 || !ptsname(readEnd))
            return {};
        terminalName = ptsname(readEnd);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = kTerminalColumns;
        ioctl(readEnd, TIOCSWINSZ, &size);
    }
    else
    {
        int ends[2];
        if (pipe(ends) != 0)
            return {};
        readEnd = ends[0];
        writeEnd = ends[1];
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0)
    {
        // Only calls that are safe after fork() in a threaded process.
        if (kind == ErrorOutput::Terminal)
        {
            setsid();
            writeEnd = open(terminalName.c_str(), O_RDWR);
        }
        const int null = open("/dev/null", O_RDWR);
        if (writeEnd < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(writeEnd, 2) < 0 ||
            chdir(folderText.c_str()) != 0)
            _exit(127);
        close(readEnd);
        execve(arguments.argv()[0], arguments.argv(), variables.envp());
        _exit(127);
    }
    if (writeEnd >= 0)
        close(writeEnd);
    ProgressRun run;
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = read(readEnd, buffer, sizeof buffer);
        if (n > 0)
            run.err.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // the end of the pipe, or EIO once the terminal's last writer is gone
    }
    close(readEnd);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.code = child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

/// What a terminal shows after the bytes: the lines ended by a line feed, and the line the cursor stands on at the
/// end. A carriage return goes back to the start of the line, "ESC [ K" clears from the cursor to the end of the line;
/// any other escape sequence is kept as text, so that the test sees it.
struct Screen
{
    std::vector<std::string> lines;
    std::string current;
};

Screen screenOf(const std::string& bytes)
{
    Screen screen;
    size_t cursor = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        const char c = bytes[i];
        if (c == '\r')
            cursor = 0;
        else if (c == '\n')
        {
            screen.lines.push_back(screen.current);
            screen.current.clear();
            cursor = 0;
        }
        else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0)
        {
            screen.current.resize(cursor);
            i += 2;
        }
        else
        {
            if (cursor < screen.current.size())
                screen.current[cursor] = c;
            else
                screen.current.push_back(c);
            ++cursor;
        }
    }
    return screen;
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

/// An end line of a task or of a phase of it, "  <text> <k/n or bytes> in <time>", taken apart.
struct EndLine
{
    std::string text;
    std::string amount;
    double seconds = 0;
};

/// The end lines among the lines, in their order.
std::vector<EndLine> endLinesOf(const std::vector<std::string>& lines)
{
    static const std::regex form("  (.+) ([0-9]+/[0-9]+|[0-9.]+ (?:bytes|KiB|MiB|GiB)) in (?:([0-9]+) min )?([0-9.]+) "
                                 "(ms|s)\r?");
    std::vector<EndLine> ends;
    for (const std::string& line : lines)
    {
        std::smatch m;
        if (!std::regex_match(line, m, form))
            continue;
        const double minutes = m[3].matched ? std::stod(m[3]) : 0.0;
        ends.push_back({m[1], m[2], 60.0 * minutes + std::stod(m[4]) / (m[5] == "ms" ? 1000.0 : 1.0)});
    }
    return ends;
}

class HostProgress : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"volume.mhd", "volume.raw"})
            fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / name, folder() / name);
    }

    fs::path folder() const { return m_dir.path().string(); }

    /// A model on the test engine that predicts the 8x6x4 sample in 24 patches of 2x2x2 voxels, the engine waiting
    /// the milliseconds in each.
    void writeModel(int delayMs) const
    {
        std::ofstream(folder() / "model.yaml")
            << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: host_test\n"
               "  ModelFile: none.bin\n  InputFields: [Input]\n  OutputFields: [Prediction]\n  DelayMs: "
            << delayMs
            << "\nPreProcessing:\n  - MakeFloat: {}\n  - SplitIntoPatches:\n      patch_size: [2, 2, 2]\n"
               "      patch_step_size: 1\nPostProcessing:\n  - RecombinePatches:\n      mode: Weighted\n";
    }

    std::vector<std::string> modelRun(bool quiet = false) const
    {
        std::vector<std::string> words;
        if (quiet)
            words.push_back("--quiet");
        for (const char* word : {"--engine", RAVELITH_TEST_MODULE_TestEngine, "model", "model.yaml", "volume.mhd",
                                 "--out", "prediction.nii"})
            words.emplace_back(word);
        return words;
    }

    Filesystem::TemporaryDirectory m_dir;
};

} // namespace

TEST_F(HostProgress, ATerminalShowsOneLineRedrawnInPlaceAndKeepsOtherLinesWhole)
{
    // 24 patches of 30 ms: long enough for the line to be redrawn while the patches are predicted.
    writeModel(30);
    const ProgressRun run = runHostWithErrorOutput(folder(), modelRun(), ErrorOutput::Terminal);
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(fs::exists(folder() / "prediction.nii"));

    // The task's line as it starts, then with its steps, percentage, elapsed time and estimate.
    const std::string redraw = "\r\x1b[K  Predicting image parts... ";
    EXPECT_NE(run.err.find(redraw + "0/24 (0%), 0:00 elapsed"), std::string::npos) << run.err;
    const std::regex during("\r\x1b\\[K  Predicting image parts\\.\\.\\. ([0-9]+)/24 \\(([0-9]+)%\\), [0-9]+:[0-9]{2} "
                            "elapsed, about [0-9]+:[0-9]{2} left");
    int partway = 0;
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), during); it != std::sregex_iterator(); ++it)
    {
        const int step = std::stoi((*it)[1]);
        EXPECT_EQ(std::stoi((*it)[2]), step * 100 / 24);
        partway += step > 0 && step < 24;
    }
    EXPECT_GE(partway, 1) << run.err;
    // At most 10 redraws a second of the task's time, besides the one when it starts: one per patch would be 24.
    const std::regex endLine("  Predicting image parts\\.\\.\\. 24/24 in ([0-9.]+) (ms|s)\r?\n");
    std::smatch taskTime;
    ASSERT_TRUE(std::regex_search(run.err, taskTime, endLine)) << run.err;
    const double taskSeconds = std::stod(taskTime[1]) / (taskTime[2] == "ms" ? 1000.0 : 1.0);
    EXPECT_LE(static_cast<double>(countOf(run.err, redraw)), 10.0 * taskSeconds + 2.0) << run.err;

    // Every line drawn fits the terminal's width.
    for (size_t at = run.err.find("\r\x1b[K"); at != std::string::npos; at = run.err.find("\r\x1b[K", at + 1))
    {
        const size_t end = run.err.find_first_of("\r\n", at + 4);
        EXPECT_LT((end == std::string::npos ? run.err.size() : end) - (at + 4), size_t(kTerminalColumns));
    }

    // What stays on the screen: whole lines (the engine's warning, printed while the line stood, among them), the
    // task's end line, no progress line left behind and the cursor on an empty line.
    const Screen screen = screenOf(run.err);
    EXPECT_EQ(screen.current, "");
    int warnings = 0, ends = 0;
    for (const std::string& line : screen.lines)
    {
        EXPECT_EQ(line.find("elapsed"), std::string::npos) << line;
        warnings += line == "warning: [HostTestEngine] predicting batch 2";
        ends += line.rfind("  Predicting image parts... 24/24 in ", 0) == 0;
    }
    EXPECT_EQ(warnings, 1) << run.err;
    EXPECT_EQ(ends, 1) << run.err;
    EXPECT_NE(std::find(screen.lines.begin(), screen.lines.end(), std::string("Loaded volume.mhd (1 data object)")),
              screen.lines.end())
        << run.err;

    // Nothing at all with --quiet.
    const ProgressRun quiet = runHostWithErrorOutput(folder(), modelRun(true), ErrorOutput::Terminal);
    EXPECT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

TEST_F(HostProgress, APipeGetsWholeLinesAtMostEverySoOften)
{
    writeModel(0);
    const std::regex periodic("  Predicting image parts\\.\\.\\. [0-9]+/24 \\([0-9]+%\\), [0-9]+:[0-9]{2} elapsed"
                              "(, about [0-9]+:[0-9]{2} left)?");
    // By default, a line every 5 seconds at most besides the task's start and end lines.
    const ProgressRun run = runHostWithErrorOutput(folder(), modelRun(), ErrorOutput::Pipe);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find_first_of("\r\x1b"), std::string::npos) << run.err;
    int starts = 0, ends = 0, between = 0, running = 0;
    for (const std::string& line : linesOf(run.err))
    {
        // The model's own step is told once, however often its inner tasks come and go.
        running += line == "  Running prediction...";
        starts += line == "  Predicting image parts...";
        ends += line.rfind("  Predicting image parts... 24/24 in ", 0) == 0;
        between += std::regex_match(line, periodic);
    }
    EXPECT_EQ(starts, 1) << run.err;
    EXPECT_EQ(ends, 1) << run.err;
    EXPECT_EQ(running, 1) << run.err;
    EXPECT_LE(between, static_cast<int>(run.seconds / 5.0)) << run.err;

    // The interval from the environment: 0 gives a line whenever the steps have moved, as often as a terminal's
    // line is redrawn (the 24 patches of 30 ms take more than 7 of those tenths of a second).
    writeModel(30);
    const ProgressRun often = runHostWithErrorOutput(folder(), modelRun(), ErrorOutput::Pipe,
                                                     {"RAVELITH_PROGRESS_INTERVAL=0"});
    ASSERT_EQ(often.code, 0) << often.err;
    between = 0;
    for (const std::string& line : linesOf(often.err))
        between += std::regex_match(line, periodic);
    EXPECT_GE(between, 2) << often.err;
}

TEST_F(HostProgress, EveryPhaseOfAPredictionEndsWithItsOwnLineAndNoEstimateFollowsTheWork)
{
    // The prediction is one task whose text names its phase; its patches, of at least 24 x 30 ms, are a task within
    // the phase "Running prediction...". Each phase ends with its own line, in order, then the write of the result.
    writeModel(30);
    const std::vector<std::pair<std::string, std::string>> phases = {{"Pre-processing input...", "3/6"},
                                                                     {"Predicting image parts...", "24/24"},
                                                                     {"Running prediction...", "5/6"},
                                                                     {"Post-processing prediction...", "6/6"},
                                                                     {"Writing prediction.nii", "1.1 KiB"}};
    for (const ErrorOutput kind : {ErrorOutput::Terminal, ErrorOutput::Pipe})
    {
        SCOPED_TRACE(kind == ErrorOutput::Terminal ? "terminal" : "pipe");
        // On a pipe, a line whenever the steps moved: the lines that a late estimate would come in.
        std::vector<std::string> environment;
        if (kind == ErrorOutput::Pipe)
            environment.push_back("RAVELITH_PROGRESS_INTERVAL=0");
        const ProgressRun run = runHostWithErrorOutput(folder(), modelRun(), kind, environment);
        ASSERT_EQ(run.code, 0) << run.err;
        const std::vector<std::string> lines = kind == ErrorOutput::Terminal ? screenOf(run.err).lines
                                                                             : linesOf(run.err);

        const std::vector<EndLine> ends = endLinesOf(lines);
        std::vector<std::pair<std::string, std::string>> ended;
        for (const EndLine& end : ends)
            ended.emplace_back(end.text, end.amount);
        EXPECT_EQ(ended, phases) << run.err;
        // The last phase's time is its own, not the whole prediction's, which holds the patches' time.
        if (ended == phases)
        {
            EXPECT_LT(ends[3].seconds, ends[1].seconds) << run.err;
        }

        if (kind == ErrorOutput::Pipe)
        {
            // Every phase's text is told once, when it starts: after the end line of the phase before it.
            std::vector<std::string> told;
            for (const std::string& line : lines)
                if (line.rfind("  ", 0) == 0 && line.find(" in ") == std::string::npos &&
                    line.find(" elapsed") == std::string::npos && line.rfind("  Predicting image parts...", 0) != 0)
                    told.push_back(line);
            const std::vector<std::string> expected = {"  Pre-processing input...", "  Running prediction...",
                                                       "  Post-processing prediction...", "  Writing prediction.nii"};
            EXPECT_EQ(told, expected) << run.err;
            // The phases of the prediction's task, and the write after it, in turn.
            for (const auto& [before, next] : std::vector<std::pair<size_t, size_t>>{{0, 1}, {2, 2}, {3, 3}})
            {
                const std::string endLine = "  " + phases[before].first + " " + phases[before].second + " in ";
                EXPECT_LT(run.err.find(endLine), run.err.find(expected[next] + "\n")) << expected[next] << run.err;
            }
        }

        // Once the patches are done, no estimate is shown of the task they were part of (a line drawn on the
        // terminal, or a line of the pipe).
        const std::string patchesDone = "  Predicting image parts... 24/24 in ";
        const size_t after = run.err.find(patchesDone);
        ASSERT_NE(after, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(" left", after), std::string::npos) << run.err.substr(after);
    }
}

TEST_F(HostProgress, AWriteIsAStepThatCountsItsBytes)
{
    // The result written to each format on a terminal: the line of the write, drawn as it starts, gives way to its
    // end line with the bytes written (of the data file for .mhd, of the content for .nii.gz).
    std::ofstream(folder() / "float.yaml") << "- MakeFloat: {}\n";
    struct Case
    {
        std::string out;
        std::string counted; ///< the file whose bytes the line gives; empty for the content of a .nii.gz
    };
    for (const Case& c : std::vector<Case>{{"result.nii", "result.nii"},
                                           {"result.nii.gz", ""},
                                           {"result.mhd", "result.raw"},
                                           {"result.mha", "result.mha"},
                                           {"result.vkt", "result.vkt"}})
    {
        SCOPED_TRACE(c.out);
        const ProgressRun run = runHostWithErrorOutput(folder(),
                                                       {"process", "float.yaml", "volume.mhd", "--out", c.out},
                                                       ErrorOutput::Terminal);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.err.find("\r\x1b[K  Writing " + c.out + " "), std::string::npos) << run.err;
        const uint64_t bytes = c.counted.empty() ? 352 + 8 * 6 * 4 * 4 : fs::file_size(folder() / c.counted);
        const std::vector<EndLine> ends = endLinesOf(screenOf(run.err).lines);
        ASSERT_FALSE(ends.empty()) << run.err;
        EXPECT_EQ(ends.back().text, "Writing " + c.out) << run.err;
        EXPECT_EQ(ends.back().amount, byteSizeText(static_cast<double>(bytes))) << run.err;
    }

    // A picture, written by slice, the same way.
    const ProgressRun slice = runHostWithErrorOutput(folder(), {"slice", "volume.mhd", "--out", "slice.png"},
                                                     ErrorOutput::Terminal);
    ASSERT_EQ(slice.code, 0) << slice.err;
    const std::vector<EndLine> ends = endLinesOf(screenOf(slice.err).lines);
    ASSERT_FALSE(ends.empty()) << slice.err;
    EXPECT_EQ(ends.back().text, "Writing slice.png") << slice.err;
    EXPECT_EQ(ends.back().amount, byteSizeText(static_cast<double>(fs::file_size(folder() / "slice.png"))));
}

} // namespace Ravelith::Tool::Testing

namespace Ravelith::Tool::Testing {

TEST_F(HostProgress, AnIntervalOfTheEnvironmentThatGivesNoSecondsIsNamedOnce)
{
    // Off a terminal, an interval that is not a number of seconds is named once, however many steps show their
    // progress (the sequence's operations and the write here), and the lines come every 5 seconds; one that is a
    // number, or empty, is not named, nor is any with --quiet.
    std::ofstream(folder() / "float.yaml") << "- MakeFloat: {}\n";
    struct Case
    {
        std::string value;
        bool named;
        bool quiet = false;
    };
    const std::vector<Case> cases = {{"abc", true}, {"5s", true},   {"-1", true}, {"1e6", true},
                                     {"nan", true}, {"0.5", false}, {"", false},  {"abc", false, true}};
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const Case& c = cases[k];
        SCOPED_TRACE("RAVELITH_PROGRESS_INTERVAL=" + c.value + (c.quiet ? " --quiet" : ""));
        std::vector<std::string> words = {"process", "float.yaml", "volume.mhd", "--out",
                                          "r" + std::to_string(k) + ".nii"};
        if (c.quiet)
            words.insert(words.begin(), "--quiet");
        const ProgressRun run = runHostWithErrorOutput(folder(), words, ErrorOutput::Pipe,
                                                       {"OMP_WAIT_POLICY=passive",
                                                        "RAVELITH_PROGRESS_INTERVAL=" + c.value});
        ASSERT_EQ(run.code, 0) << run.err;
        const std::string warning = "warning: RAVELITH_PROGRESS_INTERVAL=" + c.value +
                                    ": not a number of seconds (0 or more, below 1000000); progress lines come every 5 "
                                    "seconds";
        const std::vector<std::string> lines = linesOf(run.err);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), c.named ? 1 : 0) << run.err;
        EXPECT_EQ(run.err.find("RAVELITH_PROGRESS_INTERVAL") != std::string::npos, c.named) << run.err;
    }
}

} // namespace Ravelith::Tool::Testing
