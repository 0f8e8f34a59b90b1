#pragma once

#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Ravelith::Tool {

/// The exit codes of the host, as `--help` lists them.
enum ExitCode : int
{
    Success = 0,
    PluginFailed = 1, ///< plug-in not loaded or not initialised
    BadCommandLine = 2,
    BadInput = 3,   ///< files, YAML, sequence or algorithm configuration
    RunFailed = 4,  ///< the run failed on the data
    NotWritten = 5, ///< the result was not written
};

/// A fault that ends a command: its exit code and the one line that tells the user about it.
class HostError : public std::runtime_error
{
public:
    HostError(int code, const std::string& line) : std::runtime_error(line), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

/// Options every command shares.
struct HostOptions
{
    std::string pluginPath;
    /// Engine plug-in libraries (--engine), loaded in order after the plug-in.
    std::vector<std::string> enginePaths;
    bool quiet = false;
};

/// The text with the mangled names of the platform's and the library's types that stand in it as words
/// ("[N8Ravelith2ML10DiceMetricE]") given by their readable names ("[ML.DiceMetric]"), for the lines a user reads.
std::string readableTypeNames(std::string_view text);

/// The text as the host prints it: the control characters that a name may bring from outside (a file's, an
/// element's), which would move or recolour a terminal or forge the start of a line, shown as escapes ("\x1b",
/// "\u009b"). Tabs stay, and so do line breaks where `keepLineBreaks` is true (the texts of some messages run over
/// several lines).
std::string withControlCharactersShown(std::string_view text, bool keepLineBreaks = true);

/// Whether a word of the command line is an option ("--name").
bool isOptionWord(std::string_view word);

/// Why an option word is not taken for the value before it: "(--x starts with -- and is taken for an option)", and
/// where the value is a path, how to give one that starts with "--".
std::string takenForAnOption(const std::string& word, bool path);

/// Writes the text to standard output. Nothing is thrown when it cannot be written: the reason of the first write
/// that failed is kept, what follows is dropped, and closeStandardOutput() tells it.
void writeOutput(std::string_view text);

/// Writes the formatted text to standard output, as writeOutput() does.
template <typename... Args>
void printOutput(fmt::format_string<Args...> format, Args&&... args)
{
    writeOutput(fmt::format(format, std::forward<Args>(args)...));
}

/// Flushes and closes standard output, as the command's last use of it: the system's reason when any of what the
/// command wrote there was not written whole (a full device, a size limit, a closed descriptor), none otherwise. A
/// standard output that was closed before the host started is no fault unless the command wrote to it.
std::optional<std::string> closeStandardOutput();

/// Progress lines on standard error, left out with --quiet.
void progress(const HostOptions& options, const std::string& line);

/// The text of a log message without the line breaks that it may end in.
std::string_view withoutTrailingLineBreaks(std::string_view text);

/// While it lives, the log's errors (and, unless quiet, its warnings) go to standard error, and nothing else
/// of the log does.
class StderrLogSink
{
public:
    explicit StderrLogSink(bool quiet);
    ~StderrLogSink();
    StderrLogSink(const StderrLogSink&) = delete;
    StderrLogSink& operator=(const StderrLogSink&) = delete;

private:
    class Impl;
    Impl* m_impl;
};

/// While it lives, keeps the first error that the log takes (from any thread): the cause that the later errors
/// follow from, which the line that ends a failed command repeats ("Could not configure the model: ..." where the
/// algorithm's status says only that it failed).
class FirstLoggedError
{
public:
    FirstLoggedError();
    ~FirstLoggedError();
    FirstLoggedError(const FirstLoggedError&) = delete;
    FirstLoggedError& operator=(const FirstLoggedError&) = delete;

    /// The text of the first error logged so far (without the line breaks it may end in); empty when there was none.
    std::string text() const;

private:
    class Impl;
    Impl* m_impl;
};

/// The command-line words of a command, with the helpers that take them apart.
class Arguments
{
public:
    explicit Arguments(std::vector<std::string> words) : m_words(std::move(words)) {}

    bool empty() const { return m_position >= m_words.size(); }
    /// The next word; a bad command line when there is none, or when it is empty.
    std::string take(const std::string& what);
    /// The value of an option, as take() gives it; a bad command line too when the next word is an option: taken as
    /// the value, it would be left without effect ("--out-dir --mermaid" would write the items into a folder named
    /// "--mermaid" and draw no chart). A path that starts with "--" is given as "./--name".
    std::string value(const std::string& what);
    /// The words of an option that takes several (--in FILE..., --set KEY=VALUE...) until the next option; a bad
    /// command line when there is none, as the option would be given without effect.
    std::vector<std::string> values(const std::string& command, const std::string& option, const std::string& what);
    const std::string& peek() const { return m_words[m_position]; }
    /// Whether the next word is an option ("--name").
    bool atOption() const { return !empty() && isOptionWord(peek()); }
    /// Notes an option of the command that takes one value (or a key of its --set); a bad command line when it was
    /// noted before, as its first value would be dropped ("process: --out is given twice").
    void once(const std::string& command, const std::string& option);

private:
    std::vector<std::string> m_words;
    size_t m_position = 0;
    std::vector<std::string> m_once;
};

/// The text of a path for messages and comparisons: absolute and normalised, following links that exist.
std::string canonicalPath(const std::string& path);

/// Refuses (bad command line) an output path that names one of the inputs.
void checkNotAnInput(const std::string& output, const std::vector<std::string>& inputs);

int commandInfo(const HostOptions& options, Arguments& args);
int commandList(const HostOptions& options, Arguments& args);
int commandProcess(const HostOptions& options, Arguments& args);
int commandRun(const HostOptions& options, Arguments& args);
int commandPipeline(const HostOptions& options, Arguments& args);
int commandModel(const HostOptions& options, Arguments& args);
int commandSlice(const HostOptions& options, Arguments& args);
int commandKeys(const HostOptions& options, Arguments& args);

} // namespace Ravelith::Tool
