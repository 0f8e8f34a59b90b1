#pragma once

// Bounds on what a test waits for: a process (a child of the test's own, or a program it started) that waits in the
// open of a named pipe for its other end, runs too long or holds too much memory is ended, and the test is told which
// and what the process had read by then, so that it fails rather than wait for ever or take the machine's memory.

#include <omp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace Ravelith::TestSupport {

/// Whether the thread `tid` of the process `pid` (any thread of it where `tid` is 0) sleeps in the open of a named
/// pipe until another process opens its other end, as the kernel names the place where it sleeps
/// (/proc/<pid>/task/<tid>/wchan). False where the kernel names no such place: then only a bound on the time finds
/// such a wait.
inline bool waitsInTheOpenOfAPipe(pid_t pid, pid_t tid = 0)
{
    const auto sleepsThere = [](const std::filesystem::path& task) {
        std::ifstream in(task / "wchan");
        std::string where;
        std::getline(in, where);
        return where == "wait_for_partner" || where == "fifo_open";
    };
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    if (tid != 0)
        return sleepsThere(process / "task" / std::to_string(tid));
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(process / "task", error))
        if (sleepsThere(task.path()))
            return true;
    return false;
}

/// The memory that the process holds resident, in bytes (0 where it cannot be told).
inline std::uint64_t residentBytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

/// The bytes that the process has read from files, pipes and devices so far (/proc/<pid>/io's rchar; 0 where it
/// cannot be told).
inline std::uint64_t bytesRead(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("rchar: ", 0) == 0)
            return std::stoull(line.substr(7));
    return 0;
}

/// An amount of memory or data in words: "12 KB", "513 MB".
inline std::string sizeText(std::uint64_t bytes)
{
    return bytes < (std::uint64_t(1) << 20) ? std::to_string((bytes + 1023) >> 10) + " KB"
                                            : std::to_string(bytes >> 20) + " MB";
}

/// What a watched process may take before it is ended.
struct Bounds
{
    std::chrono::milliseconds time{60000};
    /// The memory that it may hold resident, in bytes; 0: no bound.
    std::uint64_t memory = 0;
};

/// How a watched process ended.
struct BoundedEnd
{
    /// Its status, as waitpid gives it; none where it could not be waited for.
    std::optional<int> status;
    /// Why it was ended, where it did not end by itself ("" otherwise): "waited in the open of a named pipe for its
    /// other end", "ran for more than 60 s", "held more than 512 MB", each with what it had read by then.
    std::string cut;
    /// The most memory that it was seen to hold resident.
    std::uint64_t peak = 0;

    /// Whether it ended by itself with exit code 0.
    bool succeeded() const { return cut.empty() && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }
    /// How it ended, for a test's message: "exit 3", "signal 6", or why it was ended.
    std::string describe() const
    {
        if (!cut.empty())
            return cut;
        if (!status)
            return "not to be waited for";
        return WIFSIGNALED(*status) ? "signal " + std::to_string(WTERMSIG(*status))
                                    : "exit " + std::to_string(WEXITSTATUS(*status));
    }
};

/// Waits for the end of the child process, looking at it every few milliseconds until it ends: ends it (SIGKILL) once
/// a thread of it waits in the open of a named pipe for its other end, once it has run for longer than the bound on
/// the time or once it holds more memory than the bound on the memory. (A process that takes memory as fast as memory
/// is written takes some tens of megabytes more between two looks.)
inline BoundedEnd endWithinBounds(pid_t pid, const Bounds& bounds)
{
    constexpr int kLookEvery = 10; // milliseconds
    BoundedEnd end;
    if (pid <= 0)
        return end;
    const auto deadline = std::chrono::steady_clock::now() + bounds.time;
    // Readable once the process has ended, so that a wait for its end between the looks at it ends at once.
#ifdef SYS_pidfd_open
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    const int ended = -1;
#endif
    const auto finish = [&] {
        if (ended >= 0)
            ::close(ended);
        return end;
    };
    for (;;)
    {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
        {
            end.status = status;
            return finish();
        }
        const std::uint64_t resident = residentBytes(pid);
        end.peak = std::max(end.peak, resident);
        if (waitsInTheOpenOfAPipe(pid))
            end.cut = "waited in the open of a named pipe for its other end";
        else if (bounds.memory != 0 && resident > bounds.memory)
            end.cut = "held more than " + sizeText(bounds.memory);
        else if (std::chrono::steady_clock::now() > deadline)
            end.cut = "ran for more than " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bounds.time).count()) + " s";
        if (!end.cut.empty())
        {
            end.cut += ", having read " + sizeText(bytesRead(pid)) + ", and was ended";
            ::kill(pid, SIGKILL);
            if (::waitpid(pid, &status, 0) == pid)
                end.status = status;
            return finish();
        }
        if (pollfd watch{ended, POLLIN, 0}; ended < 0 || ::poll(&watch, 1, kLookEvery) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kLookEvery));
    }
}

/// Texts that a child process leaves for the test that started it, in memory that both share (mapped before the
/// fork): `fields` texts of at most `capacity` bytes each, as the child last put them, however it ended.
class ChildReport
{
public:
    explicit ChildReport(std::size_t fields, std::size_t capacity = std::size_t(1) << 16)
        : m_fields(fields)
        , m_capacity((capacity + alignof(Header) - 1) / alignof(Header) * alignof(Header))
        , m_size(fields * (sizeof(Header) + m_capacity))
    {
        void* memory = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        m_memory = memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
    }
    ~ChildReport()
    {
        if (m_memory)
            ::munmap(m_memory, m_size);
    }
    ChildReport(const ChildReport&) = delete;
    ChildReport& operator=(const ChildReport&) = delete;

    /// In the child: the field's text (its first `capacity` bytes, and its whole size, which get() tells).
    void put(std::size_t field, std::string_view text)
    {
        if (!m_memory || field >= m_fields)
            return;
        Header* header = headerOf(field);
        header->kept = std::min(text.size(), m_capacity);
        header->size = text.size();
        std::memcpy(reinterpret_cast<char*>(header + 1), text.data(), header->kept);
    }

    /// The field's text as the child last put it ("" where it put none), with its size where it was longer than the
    /// capacity.
    std::string get(std::size_t field) const
    {
        if (!m_memory || field >= m_fields)
            return {};
        const Header* header = headerOf(field);
        std::string text(reinterpret_cast<const char*>(header + 1), header->kept);
        if (header->size > header->kept)
            text += "... (" + std::to_string(header->size) + " bytes)";
        return text;
    }

private:
    struct Header
    {
        std::size_t kept;
        std::size_t size;
    };
    Header* headerOf(std::size_t field) const
    {
        return reinterpret_cast<Header*>(m_memory + field * (sizeof(Header) + m_capacity));
    }

    std::size_t m_fields;
    std::size_t m_capacity;
    std::size_t m_size;
    char* m_memory = nullptr;
};

/// Runs the work in a child process (fork) and waits for its end within the bounds, as endWithinBounds() watches it;
/// its bound on the memory counts from what the test holds as it starts it (the child's at its start). The child runs
/// its OpenMP regions on one thread (the threads of the test's team do not exist in it), dumps no core and ends as the
/// work returns (exit 0; 2 where it threw), without the test's handlers at exit. A work that reports what it did puts
/// it into a ChildReport.
inline BoundedEnd runInBoundedChild(const std::function<void()>& work, Bounds bounds)
{
    if (bounds.memory != 0)
        bounds.memory += residentBytes(::getpid());
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        omp_set_num_threads(1);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        int code = 0;
        try
        {
            work();
        }
        catch (...)
        {
            code = 2;
        }
        ::_exit(code);
    }
    return endWithinBounds(pid, bounds);
}

} // namespace Ravelith::TestSupport
