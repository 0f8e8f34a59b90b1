#pragma once

// The platform's own: not among its public headers. Tests reach it to run AtomicFile on a file system of their own.

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

namespace Ravelith::Filesystem {

/// The system calls through which AtomicFile reaches files and names: the kernel's, each as the C library's function
/// of the name (the result, and errno on a failure), unless a test installs calls of its own. A test's calls may
/// answer as a file system of another kind does, or hold a call until other threads have made theirs. Every path is
/// one that AtomicFile names a file by (relative to the working folder or absolute); every descriptor one that these
/// calls opened.
class FileCalls
{
public:
    constexpr FileCalls() = default;
    virtual ~FileCalls() = default;
    FileCalls(const FileCalls&) = delete;
    FileCalls& operator=(const FileCalls&) = delete;

    virtual int open(const char* path, int flags, mode_t mode);
    virtual int close(int fd);
    /// fcntl(fd, F_DUPFD_CLOEXEC, 0).
    virtual int duplicate(int fd);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fstat(int fd, struct stat* status);
    virtual int stat(const char* path, struct stat* status);
    virtual int lstat(const char* path, struct stat* status);
    virtual int access(const char* path, int mode);
    virtual int flock(int fd, int operation);
    virtual int rename(const char* from, const char* to);
    /// renameat2 with both paths taken as open() takes them (RENAME_EXCHANGE, RENAME_NOREPLACE).
    virtual int renameat2(const char* from, const char* to, unsigned flags);
    virtual int link(const char* from, const char* to);
    virtual int unlink(const char* path);
};

/// The calls in use: those installed last, or the kernel's.
FileCalls& fileCalls();

/// Makes AtomicFile use the calls (nullptr: the kernel's again) and returns those it used. For tests: the calls must
/// outlive every AtomicFile that uses them, and no write may be under way while they change.
FileCalls* installFileCalls(FileCalls* calls);

} // namespace Ravelith::Filesystem
