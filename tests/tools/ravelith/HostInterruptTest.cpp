// What the host leaves when a signal or the size limit ends it in the middle of writing a large result: the host
// started as a user's shell starts it (every signal at its default, none blocked), the signal sent while the hidden
// file of the result grows.
#include "HostTesting.h"

#include <algorithm>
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

std::string lastLine(const std::string& text)
{
    const std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

class HostInterrupt : public HostSmoke
{
protected:
    /// Sends the signal once the hidden files of all the names exist and the first one grows, and waits for the
    /// host's end (its status in m_status); false when the host ended before.
    bool signalWhileWriting(pid_t pid, const std::vector<std::string>& names, int signal)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        std::optional<fs::path> growing;
        while (!growing && std::chrono::steady_clock::now() < until)
        {
            if (::waitpid(pid, &m_status, WNOHANG) == pid)
                return false;
            const auto files = unfinishedFilesIn(dir());
            if (std::all_of(names.begin(), names.end(), [&](const std::string& n) { return files.count(n) > 0; }))
                growing = files.at(names[0]);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // A single large write can take a few milliseconds only: its file is watched without a pause.
        std::uintmax_t seen = 0;
        std::error_code error;
        while (growing && std::chrono::steady_clock::now() < until)
        {
            const std::uintmax_t size = fs::file_size(*growing, error);
            if (error)
                break;
            if (seen > 0 && size > seen)
            {
                ::kill(pid, signal);
                ::waitpid(pid, &m_status, 0);
                return true;
            }
            seen = size;
        }
        if (::waitpid(pid, &m_status, WNOHANG) != pid)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &m_status, 0);
        }
        return false;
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
            // The write may end before the signal comes: the host is run again then.
            bool caught = false;
            for (int attempt = 0; attempt < 5 && !caught; ++attempt)
            {
                caught = signalWhileWriting(startHostAsAShellDoes(dir(), words), c.files, c.signal) &&
                         std::all_of(c.files.begin(), c.files.end(), [&](const std::string& file) {
                             return readFile(dir() / file) == "the old " + file;
                         });
                if (!caught)
                    for (const std::string& file : c.files)
                        write(file, "the old " + file);
            }
            ASSERT_TRUE(caught) << "the write ended before the signal came, every time\n"
                                << readFile(dir() / "host.err");
            EXPECT_TRUE(WIFSIGNALED(m_status) && WTERMSIG(m_status) == c.signal) << howItEnded(m_status) << "\n"
                                                                                 << readFile(dir() / "host.err");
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
