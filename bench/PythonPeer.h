#pragma once

// The Python peers of the benchmarks: scripts of bench/ that do the same work in Python, run by /usr/bin/python3 or
// $RAVELITH_BENCH_PYTHON beside the benchmark and timed by themselves.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace PythonPeer {

/// The interpreter that runs the peers.
inline std::string python()
{
    const char* given = std::getenv("RAVELITH_BENCH_PYTHON");
    return given && *given ? given : "/usr/bin/python3";
}

/// The path of a script of bench/.
inline std::string script(const std::string& name)
{
    return std::string(RAVELITH_BENCH_SOURCE_DIR) + "/" + name;
}

/// Reports the benchmark in milliseconds of real time, or of the times it sets itself (manualTime: a peer's own).
inline void inMilliseconds(benchmark::internal::Benchmark* b, bool manualTime)
{
    b->Unit(benchmark::kMillisecond);
    if (manualTime)
        b->UseManualTime();
    else
        b->UseRealTime();
}

/// Replaces the (forked) process by the interpreter running the script with the arguments; exits if it cannot.
[[noreturn]] inline void exec(const std::string& scriptPath, const std::vector<std::string>& arguments)
{
    const std::string interpreter = python();
    std::vector<char*> argv{const_cast<char*>(interpreter.c_str()), const_cast<char*>(scriptPath.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(interpreter.c_str(), argv.data());
    _exit(127);
}

/// A peer in serving mode: one process for the whole run, which answers each request line on its standard input
/// with the seconds of one run on its standard output.
class Server
{
public:
    Server(const std::string& scriptPath, const std::vector<std::string>& arguments)
    {
        // A peer that ends early (no interpreter, a module missing) fails its requests instead of ending this process.
        std::signal(SIGPIPE, SIG_IGN);
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        std::fflush(stdout);
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            exec(scriptPath, arguments);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_in = fdopen(toChild[1], "w");
        m_out = fdopen(fromChild[0], "r");
    }
    ~Server()
    {
        if (m_in)
            std::fclose(m_in);
        if (m_out)
            std::fclose(m_out);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// The seconds the peer took for the request; negative when it did not answer (then it is asked nothing more).
    double run(const std::string& request)
    {
        if (!m_in || !m_out)
            return -1;
        std::fprintf(m_in, "%s\n", request.c_str());
        std::fflush(m_in);
        double seconds = -1;
        if (std::fscanf(m_out, "%lf", &seconds) != 1)
        {
            std::fclose(m_in);
            m_in = nullptr;
            return -1;
        }
        return seconds;
    }

private:
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
};

/// Times each iteration by the seconds the peer reports for one run of the request (a benchmark of manual time).
/// The first run, which may load what the request needs, is not timed; when the peer does not answer it, the
/// benchmark is skipped, naming the interpreter and the Debian package the peer needs (such as "python3-torch").
/// Returns whether every run was answered.
inline bool timeRuns(benchmark::State& state, Server& peer, const std::string& request, const std::string& package)
{
    if (peer.run(request) < 0)
    {
        state.SkipWithError(("the Python peer did not answer (needs " + python() + " with " + package + ")").c_str());
        return false;
    }
    for (auto _ : state)
    {
        const double seconds = peer.run(request);
        if (seconds < 0)
        {
            state.SkipWithError("the Python peer failed");
            return false;
        }
        state.SetIterationTime(seconds);
    }
    return true;
}

} // namespace PythonPeer
