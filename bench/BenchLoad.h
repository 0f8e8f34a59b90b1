#pragma once

// Busy threads of another process beside a benchmark, for its times on a machine that is not idle. The benchmark
// starts its own executable again as that process (the variable below tells the new process to be the load), stops
// it when done and reaps it; the load also ends as soon as the benchmark's process ends in any other way (crash,
// exit, kill), so it is never left behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace BenchLoad {

/// Set to "THREADS:PARENT_PID:READY_FD" in the environment of the load's process.
constexpr const char* Variable = "RAVELITH_BENCH_LOAD";
/// The busy threads of the load the benchmarks run beside.
constexpr int Threads = 8;

namespace Detail {

/// The load's process: ends with the process that started it, tells it once all threads spin, spins until killed.
[[noreturn]] inline void runLoad(int threads, pid_t parent, int readyFd)
{
    // The signal comes when the thread that started this process ends; the benchmarks start it from main.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(0);
    std::atomic<int> running{0};
    std::vector<std::thread> spinners;
    for (int t = 0; t < threads; ++t)
        spinners.emplace_back([&running, t] {
            running.fetch_add(1);
            // Arithmetic on registers: takes a whole CPU, touches no memory the benchmark uses.
            std::uint64_t x = std::uint64_t(t) + 1;
            for (;;)
            {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                asm volatile("" : "+r"(x));
            }
        });
    while (running.load() < threads)
        std::this_thread::yield();
    const char ready = 1;
    if (write(readyFd, &ready, 1) != 1)
        _exit(0);
    close(readyFd);
    for (;;)
        pause();
}

/// Becomes the load's process before main when the environment asks for it.
inline bool becomeLoadIfAsked()
{
    const char* value = std::getenv(Variable);
    if (!value)
        return false;
    int threads = 0, readyFd = -1;
    long parent = 0;
    if (std::sscanf(value, "%d:%ld:%d", &threads, &parent, &readyFd) != 3 || threads < 1 || parent < 1 || readyFd < 0)
        _exit(2);
    runLoad(threads, pid_t(parent), readyFd);
}

inline const bool isLoad = becomeLoadIfAsked();

} // namespace Detail

/// Busy threads in a child process for as long as this object lives; the constructor returns once they all run.
class Load
{
public:
    explicit Load(int threads = Threads)
    {
        // Names the check, so that every executable that starts a load does it before main (it never returns
        // in the load's process).
        if (Detail::isLoad)
            _exit(0);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("the load's pipe: ") + std::strerror(errno));
        const int readFd = fds[0], writeFd = fds[1];
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, Variable, std::strlen(Variable)) != 0 || (*e)[std::strlen(Variable)] != '=')
                env.emplace_back(*e);
        env.push_back(std::string(Variable) + "=" + std::to_string(threads) + ":" + std::to_string(getpid()) + ":" +
                      std::to_string(writeFd));
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        // Only the child's copy of the write end stays open across its start.
        fcntl(writeFd, F_SETFD, 0);
        const int failed = posix_spawn(&m_pid, self, nullptr, nullptr, argv, envp.data());
        close(writeFd);
        if (failed)
        {
            close(readFd);
            m_pid = -1;
            throw std::runtime_error(std::string("the load's process did not start: ") + std::strerror(failed));
        }
        char ready = 0;
        ssize_t got;
        do
            got = read(readFd, &ready, 1);
        while (got < 0 && errno == EINTR);
        close(readFd);
        if (got != 1)
        {
            stop();
            throw std::runtime_error("the load's process ended before its threads ran");
        }
    }
    ~Load() { stop(); }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    /// The load's process, -1 once stopped.
    pid_t pid() const { return m_pid; }

    /// Kills the load's process and reaps it; does nothing once done.
    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

} // namespace BenchLoad
