#pragma once

// Writes that the kernel cuts short: a child process whose files may not grow past a size, for the tests of what a
// failed or interrupted write leaves behind.
#include <support/Bounds.h>

#include <Ravelith/Core/Log.h>

#include <omp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Ravelith::TestSupport {

/// What a write past the limit does to the child.
enum class AtTheLimit
{
    Fails, ///< SIGXFSZ ignored: the write fails (EFBIG) and the writer sees the failure
    Kills, ///< SIGXFSZ's default action: the process dies in the middle of the write
};

/// How the child ended.
struct ChildEnd
{
    /// The exit code: 0 when the write reported success, 1 when it reported failure, 2 when it threw; -1 when a
    /// signal ended the child.
    int code = -1;
    /// The signal that ended the child; 0 when it exited.
    int signal = 0;
    /// Why the test ended it, where a watch within bounds did (support/Bounds.h); "" otherwise.
    std::string cut;

    std::string describe() const
    {
        if (!cut.empty())
            return cut;
        return signal != 0 ? "killed by signal " + std::to_string(signal) : "exited with " + std::to_string(code);
    }
};

/// Starts the write in a child process (fork) whose files may grow to at most `limit` bytes; see AtTheLimit. The
/// child runs its OpenMP regions on one thread (the threads of the parent's team do not exist in it), writes
/// nothing to the console and is ended after `seconds` at the latest (SIGALRM). Its process id (-1 where it could not
/// be started); endOfChild() waits for its end.
inline pid_t startWithFileSizeLimit(std::uint64_t limit, AtTheLimit atTheLimit, const std::function<bool()>& write,
                                    unsigned seconds = 60)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::alarm(seconds);
        omp_set_num_threads(1);
        Log::setConsoleOutput(false);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(SIGXFSZ, atTheLimit == AtTheLimit::Fails ? SIG_IGN : SIG_DFL);
        const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
            ::_exit(3);
        int code = 2;
        try
        {
            code = write() ? 0 : 1;
        }
        catch (...)
        {
        }
        ::_exit(code);
    }
    return pid;
}

/// Waits for the end of the child that startWithFileSizeLimit() started.
inline ChildEnd endOfChild(pid_t pid)
{
    ChildEnd end;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return end;
    if (WIFEXITED(status))
        end.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

/// Waits for the end of the child that startWithFileSizeLimit() started within the bounds, as endWithinBounds()
/// watches it: one that waits in the open of a named pipe, runs for longer or holds more memory is ended (SIGKILL),
/// and `cut` says why.
inline ChildEnd endOfChild(pid_t pid, const Bounds& bounds)
{
    const BoundedEnd watched = endWithinBounds(pid, bounds);
    ChildEnd end;
    end.cut = watched.cut;
    if (watched.status && WIFEXITED(*watched.status))
        end.code = WEXITSTATUS(*watched.status);
    else if (watched.status && WIFSIGNALED(*watched.status))
        end.signal = WTERMSIG(*watched.status);
    return end;
}

/// Runs the write in a child process, as startWithFileSizeLimit() starts it, to its end.
inline ChildEnd runWithFileSizeLimit(std::uint64_t limit, AtTheLimit atTheLimit, const std::function<bool()>& write,
                                     unsigned seconds = 60)
{
    return endOfChild(startWithFileSizeLimit(limit, atTheLimit, write, seconds));
}

} // namespace Ravelith::TestSupport
