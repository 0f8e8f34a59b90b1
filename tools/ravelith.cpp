// The command-line host: loads the machine-learning plug-in, initialises it and runs its jobs on files.
#include "host/Host.h"
#include "host/PluginLoader.h"
#include "host/ProgressDisplay.h"

#include <RavelithML/data/ThreadWaitPolicy.h>

#include <Ravelith/Core/Filesystem.h>

#include <malloc.h>

#include <csignal>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Ravelith::Tool;

constexpr const char* usage = R"(usage: ravelith [--plugin PATH] [--engine PATH]... [--quiet] COMMAND ...

Commands:
  info                 the plug-in's id, descriptor, description and dependencies
  list                 every registration of the initialised plug-in, registry by registry, in order
  process SEQUENCE.yaml INPUT... --out FILE [--phase WORDS] [--seed N]
                       runs the operations sequence of the YAML file on the inputs (one data item) and writes
                       the result: .vkt holds everything; .nii, .nii.gz, .mhd, .mha and .png exactly one
                       image set. An input "field=path" names its element; by default all phases run.
  run ALGO_ID --in FILE... [--set KEY=VALUE...] [--props FILE.yaml] [--out FILE]
                       runs a registered algorithm on the files and writes its output data (--out is needed
                       when there is any); a metric (ML.Metric) prints its results, one line per frame and key
  model MODEL.yaml INPUT... --out FILE
                       sets up the model of the configuration file (its engine comes from a plug-in: see
                       --engine), predicts on the inputs (one data item; "field=path" names an element) and
                       writes the prediction, printing a summary of it
  pipeline SPEC.yaml --phase WORDS --take N [--mermaid] [--out-dir DIR]
                       builds a loader pipeline from the YAML file and takes N items from it (into DIR, which
                       must hold no other files)
  slice INPUT --out FILE.png
                       writes the middle axial slice of the file's image as an 8-bit grey picture, its finite
                       values stretched from their minimum (black) to their maximum (white), taken across the
                       stored axis that points most along head-foot and drawn from the world as viewers draw it:
                       the front at the top and the patient's left on the left, however the file stores the scan.
                       An image of one voxel along an axis (a single plane stored as a volume) is its own slice. A
                       PNG picture read and written again, or sliced, stays the same picture
  keys [REGISTRY:]NAME [--set KEY=VALUE...] [--in FILE...]
                       prints the keys of a registered operation (samplers included), algorithm, loader, reader or
                       metric with their defaults, in the YAML form of a sequence or pipeline step or of a --props
                       file; REGISTRY (operation, algorithm, loader, reader, metric) picks one where the name is
                       registered in several. --set gives keys it needs to be made, --in the files an algorithm
                       is made on

Options:
  --plugin PATH        the plug-in library to load (default: the one of the build folder this host is in, found
                       from the host's own place)
  --engine PATH        an engine plug-in library to load after the plug-in (repeatable), such as the TorchScript
                       engine's libRavelithTorchEngine.so; every command loads and checks it (exit code 1 when it
                       cannot be loaded or registers no engine)
  --quiet              no progress lines and no warnings; errors only
  --help, -h           this text

Progress goes to standard error, one line per step; an error ends the command with one line naming the file
and the fault. On a terminal, a long step (a model's patches, a sequence's operations, a pipeline's items) shows
one line redrawn in place: its steps done, percentage, elapsed time and an estimate of what remains. Elsewhere
(a pipe, a log file) such a step prints a line when it starts and ends, and one at most every
RAVELITH_PROGRESS_INTERVAL seconds (default 5) between.

Exit codes:
  0  success
  1  the plug-in was not loaded or not initialised
  2  bad command line
  3  bad input (files, YAML, sequence or algorithm configuration)
  4  the run failed on the data
  5  the result (a file, or what the command prints) was not written
)";

/// A fault as one line, as a user reads it: the texts of some errors run over several lines, and some name types by
/// their mangled names.
std::string oneLine(std::string_view fault)
{
    std::string text = readableTypeNames(fault);
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

/// The signals that end the host whose handler first removes the hidden files of the writes under way.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

/// Removes what the writes under way have written, then ends the host as the signal would have (a shell sees
/// 128 + the signal's number): the default action comes back and the signal, sent to the process again, ends every
/// thread at once (or this one as the handler returns, where every other thread blocks it).
void endOnSignal(int signal)
{
    Ravelith::Filesystem::AtomicFile::removeUnfinishedFiles();
    struct sigaction byDefault
    {
    };
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    kill(getpid(), signal);
}

/// An interrupt (Ctrl-C, SIGTERM, SIGHUP) leaves no hidden file of an unfinished write behind, and a write past the
/// size limit (ulimit -f) fails with "File too large", which the host reports, rather than ending it without a word.
/// A reader of the host's output that goes away (`| head`, `| grep -m1`, a closed log viewer) makes writes to the
/// pipe fail with "Broken pipe" instead of ending the host in the middle of its work: a line for standard error is
/// dropped, and a lost standard output is reported as every other fault of it.
void endWritesOnSignals()
{
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction handler
    {
    };
    handler.sa_handler = endOnSignal;
    sigemptyset(&handler.sa_mask);
    for (const int signal : endingSignals)
        sigaddset(&handler.sa_mask, signal);
    handler.sa_flags = SA_RESTART;
    for (const int signal : endingSignals)
    {
        // A signal that the host was started ignoring (nohup, a background job of a script) stays ignored.
        struct sigaction current
        {
        };
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaction(signal, &handler, nullptr);
    }
}

/// Ends the command: standard output is flushed and closed, a fault there is named and makes a command that
/// succeeded fail (the text it was to print is its result), and the command's own fault line, when it has one, is
/// the last line. Lines that standard error cannot take are dropped; the exit code stays the command's own.
int finish(int code, const std::string& faultLine)
{
    if (const auto reason = closeStandardOutput())
    {
        writeErrorLine(fmt::format("ravelith: standard output: {}", *reason));
        if (code == Success)
            code = NotWritten;
    }
    if (!faultLine.empty())
        writeErrorLine(faultLine);
    return code;
}

/// A bad command line, named on standard error.
int badCommandLine(const std::string& line)
{
    return finish(BadCommandLine, line);
}

int dispatch(const std::string& command, const HostOptions& options, Arguments& args)
{
    if (command == "info")
        return commandInfo(options, args);
    if (command == "list")
        return commandList(options, args);
    if (command == "process")
        return commandProcess(options, args);
    if (command == "run")
        return commandRun(options, args);
    if (command == "model")
        return commandModel(options, args);
    if (command == "pipeline")
        return commandPipeline(options, args);
    if (command == "slice")
        return commandSlice(options, args);
    if (command == "keys")
        return commandKeys(options, args);
    throw HostError(BadCommandLine, fmt::format("unknown command \"{}\" (see ravelith --help)", command));
}

} // namespace

int main(int argc, char** argv)
{
    // The library's threads should yield their CPUs to other work between parallel regions: the OpenMP runtime
    // reads how from the environment it was loaded with, so the host starts again with it unless the user chose.
    Ravelith::ML::restartWithPassiveThreadWaiting();
    // After the restart, which keeps ignored signals ignored but not handlers.
    endWritesOnSignals();
    // Freed blocks stay in the process: an inference engine allocates and frees tensors of the same sizes in
    // every forward pass, and with glibc's default thresholds each of them is mapped afresh and its pages are
    // faulted in again, which can double the time of a prediction (README, "Memory allocator").
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    HostOptions options;
    options.pluginPath = defaultPluginPath();
    std::string command;
    std::vector<std::string> rest;
    bool pluginGiven = false;
    // The path after --plugin or --engine; a bad command line where there is none or where the next word is an option,
    // which, taken as the path, would be left without effect.
    const auto pathAfter = [&](int i, const std::string& option) -> std::optional<std::string> {
        if (i + 1 >= argc)
            return fmt::format("ravelith: missing path after {}", option);
        const std::string next = argv[i + 1];
        if (isOptionWord(next))
            return fmt::format("ravelith: missing path after {} {}", option, takenForAnOption(next, true));
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i)
    {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h")
        {
            writeOutput(usage);
            return finish(Success, {});
        }
        if (word == "--quiet")
            options.quiet = true;
        else if (command.empty() && word == "--plugin")
        {
            if (const auto fault = pathAfter(i, word))
                return badCommandLine(*fault);
            if (pluginGiven)
                return badCommandLine("ravelith: --plugin is given twice; give it once, as only one plug-in is loaded");
            pluginGiven = true;
            options.pluginPath = argv[++i];
        }
        else if (command.empty() && word == "--engine")
        {
            if (const auto fault = pathAfter(i, word))
                return badCommandLine(*fault);
            options.enginePaths.push_back(argv[++i]);
        }
        else if (command.empty())
        {
            if (word.rfind("-", 0) == 0)
                return badCommandLine(fmt::format("ravelith: unknown option {} (see ravelith --help)", word));
            // Taken as no command, it would let the next word be the command.
            if (word.empty())
                return badCommandLine("ravelith: an empty word in place of the command (see ravelith --help)");
            command = word;
        }
        else
            rest.push_back(word);
    }
    if (command.empty())
    {
        // The usage runs over several lines, which stay lines as --help prints them.
        const int code = finish(BadCommandLine, {});
        writeErrorText(std::string(usage, std::strlen(usage) - 1));
        return code;
    }

    int code = Success;
    std::string faultLine;
    {
        StderrLogSink logToStderr(options.quiet);
        Arguments args(std::move(rest));
        try
        {
            code = dispatch(command, options, args);
        }
        catch (const HostError& e)
        {
            faultLine = fmt::format("ravelith: {}", oneLine(e.what()));
            code = e.code();
        }
        catch (const std::exception& e)
        {
            faultLine = fmt::format("ravelith: {}: unexpected failure: {}", command, oneLine(e.what()));
            code = RunFailed;
        }
        catch (...)
        {
            faultLine = fmt::format("ravelith: {}: unexpected failure", command);
            code = RunFailed;
        }
        try
        {
            releasePlugin();
        }
        catch (...)
        {
        }
    }
    return finish(code, faultLine);
}
