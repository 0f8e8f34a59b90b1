// What the host leaves when a signal or the size limit ends it in the middle of writing a large result: the host
// started as a user's shell starts it (every signal at its default, none blocked), the signal sent while the hidden
// file of the result grows.
#include "HostTesting.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace Ravelith::Tool::Testing {

namespace {

/// The host as a user's shell starts it, in the folder, its output to host.out and host.err there; files may grow
/// to at most fileSizeLimit bytes when given (ulimit -f).
pid_t startHostAsAShellDoes(const fs::path& folder, const std::vector<std::string>& words,
                            std::optional<rlim_t> fileSizeLimit = std::nullopt)
{
    // All the child needs is made first: between fork and exec it calls only what a signal handler may call.
    std::vector<std::string> arguments = {RAVELITH_HOST_PATH};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string where = folder.string();
    const std::string out = (folder / "host.out").string(), err = (folder / "host.err").string();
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
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::chdir(where.c_str()) != 0 || outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
        ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

/// The hidden files of unfinished writes in the folder, by the name of their target, with their sizes.
std::map<std::string, std::uintmax_t> unfinishedFilesIn(const fs::path& folder)
{
    std::map<std::string, std::uintmax_t> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (const auto target = Filesystem::AtomicFile::temporaryTargetName(entry.path().filename().string()))
            files[*target] = entry.file_size(error);
    return files;
}

std::string lastLine(const std::string& text)
{
    const std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

/// How the wait for the host's write ended.
enum class Caught
{
    Writing, ///< the host is stopped with the hidden files of its result there and growing, nothing renamed
    TooLate, ///< the write ended before the host could be stopped
    NotSeen, ///< the host ended before its hidden files were seen
};

class HostInterrupt : public HostSmoke
{
protected:
    /// Waits until the hidden files of all the names exist and the first one grows, then stops the host (SIGSTOP)
    /// and checks that they are still there.
    Caught stopWhileWriting(pid_t pid, const std::vector<std::string>& names)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        std::uintmax_t seen = 0;
        auto allThere = [&](const std::map<std::string, std::uintmax_t>& files) {
            return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return files.count(n) > 0; });
        };
        while (std::chrono::steady_clock::now() < until)
        {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
            {
                m_status = status;
                return Caught::NotSeen;
            }
            const auto files = unfinishedFilesIn(dir());
            if (allThere(files) && files.at(names[0]) > seen && seen > 0)
            {
                ::kill(pid, SIGSTOP);
                int stopped = 0;
                if (::waitpid(pid, &stopped, WUNTRACED) != pid || !WIFSTOPPED(stopped))
                {
                    m_status = stopped;
                    return Caught::NotSeen;
                }
                return allThere(unfinishedFilesIn(dir())) ? Caught::Writing : Caught::TooLate;
            }
            if (allThere(files))
                seen = files.at(names[0]);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return Caught::NotSeen;
    }

    int waitForTheHost(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    int m_status = 0;
};

} // namespace

TEST_F(HostInterrupt, ASignalOrTheSizeLimitInTheMiddleOfAWriteLeavesTheOldFileAndNoHiddenOne)
{
    // A result of 32 MB that compresses to half: the sample volume resampled very fine, with noise.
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
            const int status = waitForTheHost(startHostAsAShellDoes(dir(), words, 1 << 20));
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 5);
            const std::string line = lastLine(readFile(dir() / "host.err"));
            EXPECT_NE(line.find("ravelith: " + c.files.back() + ": cannot write the result"), std::string::npos)
                << line;
            EXPECT_NE(line.find("File too large"), std::string::npos) << line;
        }
        else
        {
            // The host is caught in its write, or tried again when the write ended first.
            Caught caught = Caught::TooLate;
            for (int attempt = 0; attempt < 3 && caught == Caught::TooLate; ++attempt)
            {
                const pid_t pid = startHostAsAShellDoes(dir(), words);
                caught = stopWhileWriting(pid, c.files);
                if (caught == Caught::Writing)
                    ::kill(pid, c.signal);
                ::kill(pid, SIGCONT);
                const int status = caught == Caught::NotSeen ? m_status : waitForTheHost(pid);
                if (caught == Caught::TooLate)
                {
                    for (const std::string& file : c.files)
                        write(file, "the old " + file);
                }
                else if (caught == Caught::Writing)
                {
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
                        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                : "exit " + std::to_string(WEXITSTATUS(status)))
                        << "\n"
                        << readFile(dir() / "host.err");
                }
            }
            ASSERT_EQ(caught, Caught::Writing) << readFile(dir() / "host.err");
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

} // namespace Ravelith::Tool::Testing
