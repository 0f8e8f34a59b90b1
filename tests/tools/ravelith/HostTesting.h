// What the host's tests share: running the built host in a folder of the test's own, as a user's shell runs it,
// and reading what it wrote.
#pragma once

#include <support/Bounds.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/IO/ImageIoAlgorithm.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Ravelith::Tool::Testing {

namespace fs = std::filesystem;

/// The lines of a text.
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/// Whether a line of the text holds the part.
inline bool holds(const std::string& text, const std::string& part)
{
    for (const std::string& line : linesOf(text))
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

struct HostRun
{
    int code = -1;
    std::string out;
    std::string err;

    /// The lines of standard error that the host itself writes to end a command.
    std::vector<std::string> faultLines() const
    {
        std::vector<std::string> lines;
        for (std::string& line : linesOf(err))
            if (line.rfind("ravelith: ", 0) == 0)
                lines.push_back(std::move(line));
        return lines;
    }
};

/// The built host's command line with the words (or another program's, such as one that starts the host as another
/// user), for exec: argv() points into the words it holds (made before a fork, so that the child allocates nothing).
class HostArguments
{
public:
    explicit HostArguments(const std::vector<std::string>& words, const std::string& program = RAVELITH_HOST_PATH)
        : m_words{program}
    {
        m_words.insert(m_words.end(), words.begin(), words.end());
        for (std::string& word : m_words)
            m_argv.push_back(word.data());
        m_argv.push_back(nullptr);
    }
    HostArguments(const HostArguments&) = delete;
    HostArguments& operator=(const HostArguments&) = delete;

    char* const* argv() const { return m_argv.data(); }

private:
    std::vector<std::string> m_words;
    std::vector<char*> m_argv;
};

/// The test's environment with the entries given ("NAME=value") added, each in place of the test's own of that name,
/// for exec: envp() points into the entries it holds (made before a fork, so that the child allocates nothing).
class HostEnvironment
{
public:
    explicit HostEnvironment(const std::vector<std::string>& added)
    {
        const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
        for (char** variable = environ; *variable; ++variable)
            if (std::none_of(added.begin(), added.end(),
                             [&](const std::string& entry) { return nameOf(entry) == nameOf(*variable); }))
                m_entries.emplace_back(*variable);
        m_entries.insert(m_entries.end(), added.begin(), added.end());
        for (std::string& entry : m_entries)
            m_envp.push_back(entry.data());
        m_envp.push_back(nullptr);
    }
    HostEnvironment(const HostEnvironment&) = delete;
    HostEnvironment& operator=(const HostEnvironment&) = delete;

    char* const* envp() const { return m_envp.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_envp;
};

/// Where startHostAsAShellDoes() sends the host's standard output and error: the descriptors when given (-1: host.out
/// and host.err in its folder).
struct HostStreams
{
    int out = -1;
    int err = -1;
};

/// LLVM's OpenMP runtime (the clang build's) registers each process in a file of /dev/shm or /tmp named by its process
/// number and user, which it sizes once made. Under a file size limit of 0 the sizing fails and the runtime goes on
/// without the file, but leaves it empty; a later process of that number maps the empty file as the registration of
/// another and is killed by SIGBUS. The empty files of processes that have ended are removed (a live registration is
/// not empty once sized).
inline void removeEmptyRegistrationsOfEndedProcesses()
{
    const std::string ofThisUser = "_" + std::to_string(::getuid());
    constexpr std::string_view prefix = "__KMP_REGISTERED_LIB_";
    for (const char* folder : {"/dev/shm", "/tmp"})
    {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0 || name.size() < ofThisUser.size() ||
                name.compare(name.size() - ofThisUser.size(), ofThisUser.size(), ofThisUser) != 0)
                continue;
            struct stat status
            {
            };
            if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != 0 ||
                status.st_uid != ::getuid())
                continue;
            const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
                fs::remove(entry.path(), error);
        }
    }
}

/// The host as a user's shell starts it (every signal at its default, none blocked), in the folder, its output to
/// the streams; files may grow to at most fileSizeLimit bytes when given (ulimit -f). The environment is the test's,
/// with the entries given ("NAME=value") added or in place of the test's. `program` (a full path) runs in the host's
/// place where given, with the words.
inline pid_t startHostAsAShellDoes(const fs::path& folder, const std::vector<std::string>& words,
                                   std::optional<rlim_t> fileSizeLimit = std::nullopt, HostStreams streams = {},
                                   const std::vector<std::string>& environment = {},
                                   const std::string& program = RAVELITH_HOST_PATH)
{
    // All the child needs is made first: between fork and exec it calls only what a signal handler may call.
    const HostArguments arguments(words, program);
    const std::string where = folder.string();
    const std::string out = (folder / "host.out").string(), err = (folder / "host.err").string();
    const HostEnvironment variables(environment);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // ctest or a shell without job control may have left signals ignored or blocked: a user's shell does not.
    struct sigaction byDefault
    {
    };
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (fileSizeLimit)
    {
        const rlimit size{*fileSizeLimit, *fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &size);
    }
    const int outFd = streams.out >= 0 ? streams.out : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = streams.err >= 0 ? streams.err : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::chdir(where.c_str()) != 0 || outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
        ::_exit(127);
    ::execve(arguments.argv()[0], arguments.argv(), variables.envp());
    ::_exit(127);
}

/// The entries that load the library at `library` ahead of the host. The dynamic loader splits LD_PRELOAD at spaces as
/// well as at colons, so the library is named by its file name alone and found in its folder through
/// LD_LIBRARY_PATH (split at colons only), ahead of the folders listed there already: a build folder whose path
/// holds a space loads it too.
inline std::vector<std::string> preloadEntries(const fs::path& library)
{
    const char* paths = std::getenv("LD_LIBRARY_PATH");
    return {"LD_PRELOAD=" + library.filename().string(),
            "LD_LIBRARY_PATH=" + library.parent_path().string() + (paths && *paths ? ":" + std::string(paths) : "")};
}

/// The host's environment for a run in which the library loaded ahead of it (preload/PauseAtCall.cpp) holds it at a
/// call of the C library until the test removes the marker file that the library then makes: the entries given
/// ("NAME=value", the library's settings among them) beside the library itself and the marker.
inline std::vector<std::string> heldAtACallEnvironment(std::vector<std::string> entries, const fs::path& marker)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> preload = preloadEntries(RAVELITH_TEST_MODULE_PauseAtCall);
    entries.insert(entries.end(), preload.begin(), preload.end());
    entries.insert(entries.end(), {
                                      // The sanitizers' runtime, loaded after the library, would take that for a
                                      // fault and refuse to start.
                                      "ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) +
                                          "verify_asan_link_order=0",
                                      "OMP_WAIT_POLICY=passive",
                                      "RAVELITH_TEST_PAUSE_MARKER=" + marker.string(),
                                  });
    return entries;
}

/// How a refusal names a live process that holds a folder, as the kernel lists it: "process <pid>: <command line>"
/// (its first 197 characters and "..." where it is longer than 200).
inline std::string holderText(pid_t pid)
{
    const std::string number = std::to_string(pid);
    std::ifstream in("/proc/" + number + "/cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!command.empty() && command.back() == '\0')
        command.pop_back();
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.size() > 200)
        command = command.substr(0, 197) + "...";
    return "process " + number + ": " + command;
}

/// A host started by startHostAsAShellDoes(), watched until it ends; one still running when the object goes is ended
/// with SIGKILL.
class RunningHost
{
public:
    explicit RunningHost(pid_t pid) : m_pid(pid) {}
    ~RunningHost()
    {
        if (!m_status)
            kill();
    }
    RunningHost(const RunningHost&) = delete;
    RunningHost& operator=(const RunningHost&) = delete;

    pid_t pid() const { return m_pid; }

    /// Polls the condition while the host runs, at most for the time given: whether it held (false when the host
    /// ended first).
    template <typename Condition>
    bool until(Condition condition, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ended())
        {
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    /// Waits for the host's end, at most for the time given: its status (as waitpid gives it); none when it was still
    /// running then, and was ended with SIGKILL.
    std::optional<int> end(std::chrono::milliseconds timeout)
    {
        until([] { return false; }, timeout);
        if (!ended())
        {
            kill();
            return std::nullopt;
        }
        return m_status;
    }

private:
    bool ended()
    {
        int status = 0;
        if (!m_status && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = status;
        return m_status.has_value();
    }

    void kill()
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_status = status;
    }

    pid_t m_pid;
    std::optional<int> m_status;
};

/// How a process ended, for a test's message: "exit 5", "signal 15".
inline std::string howItEnded(int status)
{
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
}

/// A model file that the test engine (`--engine` with the TestEngine module) runs: one input field and one image out.
inline constexpr std::string_view kTestEngineModel =
    "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: host_test\n"
    "  ModelFile: none.bin\n  InputFields: [Input]\n  OutputFields: [Prediction]\n";

/// The name of the lock file that the writers of files written together (a MetaImage pair) take in their folder.
inline constexpr std::string_view kPairLockName = ".pair-renames.lockfile.tmp";

/// The hidden files of unfinished writes in the folder, by the name of their target; the name of the pair's lock
/// file is one of them ("pair-renames").
inline std::map<std::string, fs::path> unfinishedFilesIn(const fs::path& folder)
{
    std::map<std::string, fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (const auto target = Filesystem::AtomicFile::temporaryTargetName(entry.path().filename().string()))
            files[*target] = entry.path();
    return files;
}

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The full path of the program of the name in a folder of PATH; "" where there is none.
inline std::string programOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0)
            return (fs::path(folder) / name).string();
    return {};
}

/// A run of the host that the test ends should it go beyond the bounds (support/Bounds.h): what the host wrote, and
/// why it was ended where it was ("" where it ended by itself).
struct BoundedHostRun
{
    HostRun run;
    std::string cut;
};

/// Runs the host (or the program given in its place) as startHostAsAShellDoes() starts it, in the folder with the
/// words and the entries of the environment, and waits for its end within the bounds: a host that waits in the open of
/// a named pipe, runs for longer or holds more memory is ended, its code -1.
inline BoundedHostRun runHostWithinBounds(const fs::path& folder, const std::vector<std::string>& words,
                                          const std::vector<std::string>& environment,
                                          const Ravelith::TestSupport::Bounds& bounds,
                                          const std::string& program = RAVELITH_HOST_PATH)
{
    const Ravelith::TestSupport::BoundedEnd end = Ravelith::TestSupport::endWithinBounds(
        startHostAsAShellDoes(folder, words, std::nullopt, {}, environment, program), bounds);
    BoundedHostRun bounded;
    bounded.cut = end.cut;
    if (end.cut.empty() && end.status && WIFEXITED(*end.status))
        bounded.run.code = WEXITSTATUS(*end.status);
    bounded.run.out = readFile(folder / "host.out");
    bounded.run.err = readFile(folder / "host.err");
    return bounded;
}

/// What a host run of the tests' small files may take: none waits on a pipe, nor takes more memory than a run of far
/// larger files needs.
inline const Ravelith::TestSupport::Bounds kHostBounds{std::chrono::seconds(30), std::uint64_t(3) << 29};

class HostSmoke : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // What the hosts of earlier tests run under a size limit left (with the clang build's runtime).
        removeEmptyRegistrationsOfEndedProcesses();
        // The small sample volume beside the test's files, so that nothing of the repository is ever written, with
        // a data list of it twice.
        for (const char* name : {"volume.mhd", "volume.raw", "sequence.yaml"})
            fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / name, dir() / name);
        write("datalist.txt", "#image\nvolume.mhd\nvolume.mhd\n");
    }

    fs::path dir() const { return m_dir.path().string(); }

    /// The header and the data of the MetaImage pair out.mhd in the folder of the test's.
    std::pair<std::string, std::string> pairIn(const std::string& folder) const
    {
        return {readFile(dir() / folder / "out.mhd"), readFile(dir() / folder / "out.raw")};
    }
    /// The pair that writeOldPair() writes.
    static std::pair<std::string, std::string> oldPair() { return {"the old out.mhd", "the old out.raw"}; }
    /// Writes the old pair out.mhd into the folder of the test's, for a write that is to leave it.
    void writeOldPair(const std::string& folder) const
    {
        write(folder + "/out.mhd", oldPair().first);
        write(folder + "/out.raw", oldPair().second);
    }

    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir() / name, std::ios::binary) << text;
    }

    static std::string quoted(const std::string& word)
    {
        std::string q = "'";
        for (char c : word)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    /// The start of a shell command line that runs in the test's folder. The host runs there with passive thread
    /// waiting chosen, as where a user's environment chooses it: a host that chooses it itself starts again, and
    /// each start of the sanitizers' build of the library takes a large part of a second (the test of that restart
    /// runs without the variable).
    std::string inTestFolder() const
    {
        return "cd " + quoted(dir().string()) + " && export OMP_WAIT_POLICY=\"${OMP_WAIT_POLICY:-passive}\" && ";
    }

    /// The program and the words, each quoted as one argument.
    static std::string commandLine(const std::string& program, const std::vector<std::string>& words)
    {
        std::string command = quoted(program);
        for (const auto& word : words)
            command += " " + quoted(word);
        return command;
    }

    /// Runs the host in the test's folder with the words (each passed as one argument), its command line starting
    /// with the environment words when given (such as "env X=1").
    HostRun host(const std::vector<std::string>& words, const std::string& environment = {}) const
    {
        return hostAt(RAVELITH_HOST_PATH, words, environment);
    }

    /// Runs the host as host() does, within the bounds of a host run (kHostBounds): one that waits in the open of a
    /// named pipe, runs for longer or holds more memory is ended, its code -1 and why it was ended at the end of its
    /// standard error. `runAs`, where given, is a program (its full path) and its words that run the host with its
    /// own, such as setpriv that runs it as another user.
    HostRun hostWithinBounds(const std::vector<std::string>& words, const std::vector<std::string>& runAs = {}) const
    {
        std::vector<std::string> environment;
        if (!std::getenv("OMP_WAIT_POLICY"))
            environment.push_back("OMP_WAIT_POLICY=passive");
        std::vector<std::string> all = words;
        if (!runAs.empty())
        {
            all = std::vector<std::string>(runAs.begin() + 1, runAs.end());
            all.push_back(RAVELITH_HOST_PATH);
            all.insert(all.end(), words.begin(), words.end());
        }
        BoundedHostRun bounded = runHostWithinBounds(dir(), all, environment, kHostBounds,
                                                     runAs.empty() ? RAVELITH_HOST_PATH : runAs[0]);
        if (!bounded.cut.empty())
            bounded.run.err += "(the test: the host " + bounded.cut + ")\n";
        fs::remove(dir() / "host.out");
        fs::remove(dir() / "host.err");
        return bounded.run;
    }

    /// Runs the host executable at the path as host() runs the build's own.
    HostRun hostAt(const std::string& program, const std::vector<std::string>& words,
                   const std::string& environment = {}) const
    {
        const std::string command = inTestFolder() + environment + " " + commandLine(program, words) +
                                    " >host.out 2>host.err";
        const int status = std::system(command.c_str());
        HostRun run;
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = readFile(dir() / "host.out");
        run.err = readFile(dir() / "host.err");
        fs::remove(dir() / "host.out");
        fs::remove(dir() / "host.err");
        return run;
    }

    /// Runs the host as host() does, with output files of the run's own, so that runs may go side by side.
    HostRun hostAlongside(const std::vector<std::string>& words) const
    {
        const std::string tag = std::to_string(m_runs++);
        const std::string command = inTestFolder() + commandLine(RAVELITH_HOST_PATH, words) + " >run" + tag +
                                    ".out 2>run" + tag + ".err";
        const int status = std::system(command.c_str());
        HostRun run;
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = readFile(dir() / ("run" + tag + ".out"));
        run.err = readFile(dir() / ("run" + tag + ".err"));
        fs::remove(dir() / ("run" + tag + ".out"));
        fs::remove(dir() / ("run" + tag + ".err"));
        return run;
    }

    /// Calls the checks, four at a time.
    static void alongside(const std::vector<std::function<void()>>& checks)
    {
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back([&] {
                for (size_t k = next++; k < checks.size(); k = next++)
                    checks[k]();
            });
        for (std::thread& worker : workers)
            worker.join();
    }

    /// Runs the host as host() does where no file may grow (its size limit 0, so that every write fails with "File
    /// too large": the host ignores SIGXFSZ itself); its standard error reaches the test through a pipe, and its
    /// standard output is dropped.
    HostRun hostWithoutFileSpace(const std::vector<std::string>& words) const
    {
        const std::string command = inTestFolder() + "{ (ulimit -f 0; exec " + commandLine(RAVELITH_HOST_PATH, words) +
                                    ") 2>&1 >/dev/null; echo $? >host.code; } | cat >host.err";
        HostRun run;
        const int status = std::system(command.c_str());
        removeEmptyRegistrationsOfEndedProcesses();
        if (status != 0)
            return run;
        run.code = std::stoi("0" + readFile(dir() / "host.code"));
        run.err = readFile(dir() / "host.err");
        fs::remove(dir() / "host.code");
        fs::remove(dir() / "host.err");
        return run;
    }

    Filesystem::TemporaryDirectory m_dir;
    mutable std::atomic<int> m_runs{0};
};

/// What a check found, collected from the threads and reported on the test's own.
struct Findings
{
    std::mutex mutex;
    std::vector<std::string> faults;
    void add(const std::string& fault)
    {
        std::lock_guard lock(mutex);
        faults.push_back(fault);
    }
};

/// The run's one fault line is "ravelith: " and the line, and it ends standard error.
inline void expectOneFaultLineAtTheEnd(const HostRun& run, const std::string& line)
{
    const auto lines = run.faultLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0], "ravelith: " + line);
    EXPECT_EQ(run.err.substr(run.err.size() - lines[0].size() - 1), lines[0] + "\n");
}

/// The values of the first image of a PNG file, row after row; empty when it cannot be read.
inline std::vector<double> pngValues(const fs::path& path)
{
    const auto set = ImageIoAlgorithm::load(Filesystem::Path(path.string()));
    std::vector<double> values;
    if (!set || set->empty())
        return values;
    for (size_t i = 0; i < set->mem(0)->numElements(); ++i)
        values.push_back(set->mem(0)->valueAsDouble(i));
    return values;
}

} // namespace Ravelith::Tool::Testing
