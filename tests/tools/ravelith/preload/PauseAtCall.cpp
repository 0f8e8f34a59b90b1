// A library that the host's tests load ahead of the host (LD_PRELOAD) to hold it at one call of the C library, so
// that a signal comes while the host is there. RAVELITH_TEST_PAUSE_CALL names the call (flock, mkdir, open, renameat2,
// unlink or write; mkdir stands for mkdirat too, open for openat, unlink for unlinkat); RAVELITH_TEST_PAUSE_NAME, what
// the name of the call's file (renameat2: the first one; a name in a folder's descriptor as the folder's path joined
// with it) or of the descriptor's file ends in, and RAVELITH_TEST_PAUSE_START, what the last component of that name
// starts with (unset or empty: any); RAVELITH_TEST_PAUSE_MARKER, the file that the library makes when the host makes
// that call. The call is then held until the test removes the marker (once it has sent its signal; 30 s at most) and
// for a second more, so that a signal handler on another thread is well under way, and made after that (at once with
// RAVELITH_TEST_PAUSE_LINGER=0, for a test that sends no signal); with RAVELITH_TEST_PAUSE_AFTER=1 it is held after it
// was made instead. Only one such call is held, the first unless RAVELITH_TEST_PAUSE_SKIP gives the
// number of those to let pass before it (so that a write is held once the file holds what the first ones wrote): the
// later ones pass, those of the host's signal handler among them. With RAVELITH_TEST_PAUSE_LATER_FLOCKS=1, each flock
// after the held call waits a second before it is made: a handler on another thread that is slow to reach the lock
// file. With RAVELITH_TEST_OPENED_NAME and RAVELITH_TEST_OPENED_MARKER, the library makes that marker once an open of a
// name that ends in that name has been made (whatever it gave), on any thread. The library needs the C library alone
// (the host's own libraries, and the sanitizers' runtime, are loaded after it) and, once loaded, makes only calls that
// a signal handler may make.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FlockCall = int (*)(int, int);
using MkdirCall = int (*)(const char*, mode_t);
using MkdirAtCall = int (*)(int, const char*, mode_t);
using OpenCall = int (*)(const char*, int, ...);
using OpenAtCall = int (*)(int, const char*, int, ...);
using UnlinkAtCall = int (*)(int, const char*, int);
using RenameCall = int (*)(int, const char*, int, const char*, unsigned);
using UnlinkCall = int (*)(const char*);
using WriteCall = ssize_t (*)(int, const void*, size_t);

struct Settings
{
    const char* call = nullptr;
    const char* name = nullptr;
    const char* start = nullptr;
    const char* marker = nullptr;
    bool after = false;
    /// Whether the call waits a second more once the marker has gone (for a signal handler under way).
    bool linger = true;
    /// The matching calls let pass before the one held.
    long skip = 0;
    bool laterFlocksWait = false;
    const char* openedName = nullptr;
    const char* openedMarker = nullptr;
    FlockCall flock = nullptr;
    MkdirCall mkdir = nullptr;
    MkdirAtCall mkdirat = nullptr;
    OpenCall open = nullptr;
    OpenCall open64 = nullptr;
    OpenAtCall openat = nullptr;
    OpenAtCall openat64 = nullptr;
    RenameCall renameat2 = nullptr;
    UnlinkCall unlink = nullptr;
    UnlinkAtCall unlinkat = nullptr;
    WriteCall write = nullptr;
    /// The matching calls so far.
    std::atomic<long> seen{0};
    /// Set once the call was held.
    std::atomic<bool> taken{false};
};

Settings settings;

/// Read before the host's code runs, so that nothing is looked up once a signal may come.
__attribute__((constructor)) void readSettings()
{
    settings.call = std::getenv("RAVELITH_TEST_PAUSE_CALL");
    settings.name = std::getenv("RAVELITH_TEST_PAUSE_NAME");
    settings.start = std::getenv("RAVELITH_TEST_PAUSE_START");
    settings.marker = std::getenv("RAVELITH_TEST_PAUSE_MARKER");
    const char* after = std::getenv("RAVELITH_TEST_PAUSE_AFTER");
    settings.after = after && std::strcmp(after, "1") == 0;
    const char* linger = std::getenv("RAVELITH_TEST_PAUSE_LINGER");
    settings.linger = !linger || std::strcmp(linger, "0") != 0;
    if (const char* skip = std::getenv("RAVELITH_TEST_PAUSE_SKIP"))
        settings.skip = std::strtol(skip, nullptr, 10);
    const char* later = std::getenv("RAVELITH_TEST_PAUSE_LATER_FLOCKS");
    settings.laterFlocksWait = later && std::strcmp(later, "1") == 0;
    settings.openedName = std::getenv("RAVELITH_TEST_OPENED_NAME");
    settings.openedMarker = std::getenv("RAVELITH_TEST_OPENED_MARKER");
    settings.flock = reinterpret_cast<FlockCall>(dlsym(RTLD_NEXT, "flock"));
    settings.mkdir = reinterpret_cast<MkdirCall>(dlsym(RTLD_NEXT, "mkdir"));
    settings.mkdirat = reinterpret_cast<MkdirAtCall>(dlsym(RTLD_NEXT, "mkdirat"));
    settings.open = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open"));
    settings.open64 = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open64"));
    settings.openat = reinterpret_cast<OpenAtCall>(dlsym(RTLD_NEXT, "openat"));
    settings.openat64 = reinterpret_cast<OpenAtCall>(dlsym(RTLD_NEXT, "openat64"));
    settings.renameat2 = reinterpret_cast<RenameCall>(dlsym(RTLD_NEXT, "renameat2"));
    settings.unlink = reinterpret_cast<UnlinkCall>(dlsym(RTLD_NEXT, "unlink"));
    settings.unlinkat = reinterpret_cast<UnlinkAtCall>(dlsym(RTLD_NEXT, "unlinkat"));
    settings.write = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
}

/// Whether the name (`length` bytes) ends in the end and its last component starts with the start that are set.
bool nameMatches(const char* path, size_t length)
{
    if (settings.name)
    {
        const size_t n = std::strlen(settings.name);
        if (length < n || std::memcmp(path + length - n, settings.name, n) != 0)
            return false;
    }
    if (settings.start)
    {
        size_t at = length;
        while (at > 0 && path[at - 1] != '/')
            --at;
        const size_t n = std::strlen(settings.start);
        if (length - at < n || std::memcmp(path + at, settings.start, n) != 0)
            return false;
    }
    return true;
}

bool pathMatches(const char* path)
{
    return nameMatches(path, std::strlen(path));
}

/// Whether the name in the folder of the descriptor (AT_FDCWD: the working folder) matches, as the folder's path
/// joined with it.
bool atMatches(int folder, const char* name)
{
    if (folder == AT_FDCWD || !name || name[0] == '/')
        return name && pathMatches(name);
    char link[32];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", folder);
    char path[8192];
    const ssize_t length = ::readlink(link, path, 4096);
    if (length <= 0)
        return false;
    const size_t n = std::strlen(name);
    if (size_t(length) + 1 + n >= sizeof(path))
        return false;
    path[length] = '/';
    std::memcpy(path + length + 1, name, n);
    return nameMatches(path, size_t(length) + 1 + n);
}

bool descriptorMatches(int fd)
{
    if (!settings.name && !settings.start)
        return true;
    char link[32];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof(path));
    return length > 0 && nameMatches(path, size_t(length));
}

void sleepFor(long nanoseconds)
{
    const timespec time{nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000};
    ::nanosleep(&time, nullptr);
}

/// Whether this call is the one to hold: the one of the call named whose file matches after the number to skip.
template <typename Matches>
bool isTheOne(const char* call, Matches matches)
{
    if (!settings.call || !settings.marker || std::strcmp(settings.call, call) != 0 || !matches() ||
        settings.seen.fetch_add(1) != settings.skip)
        return false;
    settings.taken.store(true);
    return true;
}

void holdThere()
{
    const int fd = ::open(settings.marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    for (int wait = 0; wait < 30'000 && ::access(settings.marker, F_OK) == 0; ++wait)
        sleepFor(1'000'000);
    if (settings.linger)
        sleepFor(1'000'000'000);
}

/// Makes the call, held before or after it when it is the one; errno is the call's.
template <typename Call>
auto around(bool theOne, Call call)
{
    if (theOne && !settings.after)
        holdThere();
    const auto result = call();
    const int error = errno;
    if (theOne && settings.after)
        holdThere();
    errno = error;
    return result;
}

} // namespace

extern "C" int flock(int fd, int operation)
{
    const bool later = settings.laterFlocksWait && settings.taken.load();
    return around(isTheOne("flock", [&] { return descriptorMatches(fd); }), [&] {
        if (later)
            sleepFor(1'000'000'000);
        return settings.flock(fd, operation);
    });
}

extern "C" int mkdir(const char* path, mode_t mode)
{
    if (!settings.mkdir)
        settings.mkdir = reinterpret_cast<MkdirCall>(dlsym(RTLD_NEXT, "mkdir"));
    return around(isTheOne("mkdir", [&] { return pathMatches(path); }), [&] { return settings.mkdir(path, mode); });
}

/// An open of a name (`call` the C library's open or open64); the loader and other libraries' constructors may open
/// files before this library's has run.
int openAt(const char* name, OpenCall& call, const char* path, int flags, va_list rest)
{
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(rest, int)) : 0;
    if (!call)
        call = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, name));
    const int fd =
        around(isTheOne("open", [&] { return pathMatches(path); }), [&] { return call(path, flags, mode); });
    if (settings.openedName && settings.openedMarker && path)
    {
        const size_t length = std::strlen(path), n = std::strlen(settings.openedName);
        if (length >= n && std::memcmp(path + length - n, settings.openedName, n) == 0)
        {
            const int error = errno;
            const int marker = call(settings.openedMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (marker >= 0)
                ::close(marker);
            errno = error;
        }
    }
    return fd;
}

extern "C" int open(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int fd = openAt("open", settings.open, path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int fd = openAt("open64", settings.open64, path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int mkdirat(int folder, const char* path, mode_t mode)
{
    if (!settings.mkdirat)
        settings.mkdirat = reinterpret_cast<MkdirAtCall>(dlsym(RTLD_NEXT, "mkdirat"));
    return around(isTheOne("mkdir", [&] { return atMatches(folder, path); }),
                  [&] { return settings.mkdirat(folder, path, mode); });
}

/// An open of a name in a folder's descriptor (`call` the C library's openat or openat64).
int openAtFolder(const char* name, OpenAtCall& call, int folder, const char* path, int flags, va_list rest)
{
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(rest, int)) : 0;
    if (!call)
        call = reinterpret_cast<OpenAtCall>(dlsym(RTLD_NEXT, name));
    const int fd = around(isTheOne("open", [&] { return atMatches(folder, path); }),
                          [&] { return call(folder, path, flags, mode); });
    if (settings.openedName && settings.openedMarker && path)
    {
        const size_t length = std::strlen(path), n = std::strlen(settings.openedName);
        if (length >= n && std::memcmp(path + length - n, settings.openedName, n) == 0)
        {
            const int error = errno;
            const int marker = call(AT_FDCWD, settings.openedMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (marker >= 0)
                ::close(marker);
            errno = error;
        }
    }
    return fd;
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int fd = openAtFolder("openat", settings.openat, folder, path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int openat64(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int fd = openAtFolder("openat64", settings.openat64, folder, path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int unlinkat(int folder, const char* path, int flags)
{
    if (!settings.unlinkat)
        settings.unlinkat = reinterpret_cast<UnlinkAtCall>(dlsym(RTLD_NEXT, "unlinkat"));
    return around(isTheOne("unlink", [&] { return atMatches(folder, path); }),
                  [&] { return settings.unlinkat(folder, path, flags); });
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    return around(isTheOne("renameat2", [&] { return atMatches(fromFolder, from); }),
                  [&] { return settings.renameat2(fromFolder, from, toFolder, to, flags); });
}

extern "C" int unlink(const char* path)
{
    return around(isTheOne("unlink", [&] { return pathMatches(path); }), [&] { return settings.unlink(path); });
}

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    // Another library's constructor may write before this library's has run.
    if (!settings.write)
        settings.write = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
    return around(isTheOne("write", [&] { return descriptorMatches(fd); }),
                  [&] { return settings.write(fd, data, size); });
}
