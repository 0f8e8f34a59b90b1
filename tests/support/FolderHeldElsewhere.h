#pragma once

// Another process that holds a folder as a run holds it (the exclusive flock of a descriptor of the folder, taken by
// flock(1)), until it is killed outright: for the tests of runs that share a folder.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Ravelith::TestSupport {

class FolderHeldElsewhere
{
public:
    /// Starts flock(1) on the folder, which must exist; held() says whether it holds it (within a minute).
    explicit FolderHeldElsewhere(const std::string& folder) : m_marker(folder + ".held-elsewhere")
    {
        std::filesystem::remove(m_marker);
        // All the child needs is made before the fork: between it and exec the child only calls what a signal
        // handler may call. flock(1) closes its lock's descriptor in the command (-o), so that the lock goes with
        // flock(1) itself; the command waits on a pipe that closes with the test.
        std::vector<std::string> words = {"/usr/bin/flock", "-o", "-x", "-n", folder, "-c",
                                          "touch '" + m_marker + "' && exec cat >/dev/null"};
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int pipe[2] = {-1, -1};
        if (::pipe(pipe) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(pipe[0], 0);
            ::close(pipe[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipe[0]);
        m_pipe = pipe[1];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!std::filesystem::exists(m_marker) && std::chrono::steady_clock::now() < deadline && running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_held = std::filesystem::exists(m_marker);
    }
    ~FolderHeldElsewhere() { kill(); }
    FolderHeldElsewhere(const FolderHeldElsewhere&) = delete;
    FolderHeldElsewhere& operator=(const FolderHeldElsewhere&) = delete;

    bool held() const { return m_held; }

    /// Kills the holder outright (SIGKILL): the kernel lets go of its lock.
    void kill()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_pipe >= 0)
            ::close(m_pipe);
        m_pipe = -1;
        std::filesystem::remove(m_marker);
    }

private:
    bool running()
    {
        int status = 0;
        return ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

    std::string m_marker;
    pid_t m_pid = -1;
    int m_pipe = -1;
    bool m_held = false;
};

} // namespace Ravelith::TestSupport
