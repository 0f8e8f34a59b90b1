// A library that the host's tests load ahead of the host (LD_PRELOAD) to put another file at a name at the moment the
// host opens the name to read it: whatever the host found there before (its look at its inputs, or a reader's look at
// a file's size), it reads what lies there then. RAVELITH_TEST_SWAP_NAME is what the name opened ends in;
// RAVELITH_TEST_SWAP_WITH the file (a named pipe, a folder, a link to a device, another file) that is given that name
// just before the open; RAVELITH_TEST_SWAP_SKIP the number of such opens let pass before it (unset: none); and
// RAVELITH_TEST_SWAP_MARKER the file that the library makes once it has made the swap. Every way of opening a name
// for reading counts (open, open64, openat, openat64, their fortified forms, fopen, fopen64): an open that creates,
// writes, or only looks at the name (O_PATH) does not. The library needs the C library alone (the host's own
// libraries, and the sanitizers' runtime, are loaded after it).
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using OpenCall = int (*)(const char*, int, ...);
using OpenAtCall = int (*)(int, const char*, int, ...);
using FopenCall = FILE* (*)(const char*, const char*);

struct Settings
{
    const char* name = nullptr;
    const char* with = nullptr;
    const char* marker = nullptr;
    long skip = 0;
    std::atomic<long> seen{0};
};

Settings settings;

/// The C library's call of the name, looked up once (another library's constructor may open files before this
/// library's has run).
template <typename Call>
Call next(Call& call, const char* name)
{
    if (!call)
        call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
    return call;
}

OpenCall openCall = nullptr, open64Call = nullptr;
OpenAtCall openatCall = nullptr, openat64Call = nullptr;
int (*open2Call)(const char*, int) = nullptr;
int (*open64_2Call)(const char*, int) = nullptr;
FopenCall fopenCall = nullptr, fopen64Call = nullptr;

__attribute__((constructor)) void readSettings()
{
    settings.name = std::getenv("RAVELITH_TEST_SWAP_NAME");
    settings.with = std::getenv("RAVELITH_TEST_SWAP_WITH");
    settings.marker = std::getenv("RAVELITH_TEST_SWAP_MARKER");
    if (const char* skip = std::getenv("RAVELITH_TEST_SWAP_SKIP"))
        settings.skip = std::strtol(skip, nullptr, 10);
    next(openCall, "open");
    next(open64Call, "open64");
    next(openatCall, "openat");
    next(openat64Call, "openat64");
    next(open2Call, "__open_2");
    next(open64_2Call, "__open64_2");
    next(fopenCall, "fopen");
    next(fopen64Call, "fopen64");
}

/// Gives the swapped file the name: a folder swaps names with what lies there (a rename puts no folder over a file).
void swapAt(const char* path)
{
    if (std::rename(settings.with, path) != 0 &&
        ::syscall(SYS_renameat2, AT_FDCWD, settings.with, AT_FDCWD, path, 2 /* RENAME_EXCHANGE */) != 0)
        return;
    if (const int fd = ::syscall(SYS_openat, AT_FDCWD, settings.marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0)
        ::close(fd);
}

/// Before an open of a name for reading: the swap, when this is the open it comes at.
void beforeReading(const char* path)
{
    if (!settings.name || !settings.with || !settings.marker || !path)
        return;
    const size_t length = std::strlen(path), n = std::strlen(settings.name);
    if (length < n || std::strcmp(path + length - n, settings.name) != 0)
        return;
    if (settings.seen.fetch_add(1) == settings.skip)
    {
        const int error = errno;
        swapAt(path);
        errno = error;
    }
}

bool reads(int flags)
{
    return (flags & O_ACCMODE) == O_RDONLY && !(flags & (O_CREAT | O_PATH | O_DIRECTORY));
}

bool readsStream(const char* mode)
{
    return mode && mode[0] == 'r' && !std::strchr(mode, '+');
}

mode_t modeOf(int flags, va_list rest)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(rest, int)) : 0;
}

} // namespace

// The calls that open a name with a mode after their flags (open(2)'s and openat(2)'s, of 32 and 64 bits): each
// makes the swap first where it comes at this open, and then the C library's call of its name. `BEFORE` is what
// the call takes before the name (openat's folder: `(int folder,)`), `PASSED` how it passes that on.
#define RAVELITH_LIST(...) __VA_ARGS__
#define RAVELITH_SWAP_BEFORE_OPEN(NAME, BEFORE, PASSED)                                                                \
    extern "C" int NAME(RAVELITH_LIST BEFORE const char* path, int flags, ...)                                         \
    {                                                                                                                  \
        va_list rest;                                                                                                  \
        va_start(rest, flags);                                                                                         \
        const mode_t mode = modeOf(flags, rest);                                                                       \
        va_end(rest);                                                                                                  \
        if (reads(flags))                                                                                              \
            beforeReading(path);                                                                                       \
        return next(NAME##Call, #NAME)(RAVELITH_LIST PASSED path, flags, mode);                                        \
    }

RAVELITH_SWAP_BEFORE_OPEN(open, (), ())
RAVELITH_SWAP_BEFORE_OPEN(open64, (), ())
RAVELITH_SWAP_BEFORE_OPEN(openat, (int folder, ), (folder, ))
RAVELITH_SWAP_BEFORE_OPEN(openat64, (int folder, ), (folder, ))

// The fortified opens, which take no mode, and the stream opens, for reading where their mode starts with "r".
extern "C" int __open_2(const char* path, int flags)
{
    if (reads(flags))
        beforeReading(path);
    return next(open2Call, "__open_2")(path, flags);
}

extern "C" int __open64_2(const char* path, int flags)
{
    if (reads(flags))
        beforeReading(path);
    return next(open64_2Call, "__open64_2")(path, flags);
}

extern "C" FILE* fopen(const char* path, const char* mode)
{
    if (readsStream(mode))
        beforeReading(path);
    return next(fopenCall, "fopen")(path, mode);
}

extern "C" FILE* fopen64(const char* path, const char* mode)
{
    if (readsStream(mode))
        beforeReading(path);
    return next(fopen64Call, "fopen64")(path, mode);
}
