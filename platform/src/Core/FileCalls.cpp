/*
 * Passes file operations on to the kernel through virtual methods, which an installed object can
 * replace. Callers fetch the object in use with fileCalls(), which falls back on a
 * constant-initialised one while none is installed. Results and errno come through as the system
 * calls left them, except in listFolder, which sets errno itself, and pause, which reports
 * nothing.
 */
#include "FileCalls.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>

namespace Ravelith::Filesystem {

int FileCalls::openat(int folder, const char* name, int flags, mode_t mode)
{
    return ::openat(folder, name, flags, mode);
}
int FileCalls::close(int fd)
{
    return ::close(fd);
}
int FileCalls::duplicate(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
ssize_t FileCalls::write(int fd, const void* data, size_t size)
{
    return ::write(fd, data, size);
}
ssize_t FileCalls::pread(int fd, void* data, size_t size, off_t offset)
{
    return ::pread(fd, data, size, offset);
}
int FileCalls::fchmod(int fd, mode_t mode)
{
    return ::fchmod(fd, mode);
}
int FileCalls::fchown(int fd, uid_t owner, gid_t group)
{
    return ::fchown(fd, owner, group);
}
int FileCalls::fstat(int fd, struct stat* status)
{
    return ::fstat(fd, status);
}
int FileCalls::fstatat(int folder, const char* name, struct stat* status, int flags)
{
    return ::fstatat(folder, name, status, flags);
}
int FileCalls::faccessat(int folder, const char* name, int mode)
{
    return ::faccessat(folder, name, mode, 0);
}
int FileCalls::flock(int fd, int operation)
{
    return ::flock(fd, operation);
}
int FileCalls::renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    return flags == 0 ? ::renameat(fromFolder, from, toFolder, to) : ::renameat2(fromFolder, from, toFolder, to, flags);
}
int FileCalls::linkat(int fromFolder, const char* from, int toFolder, const char* to)
{
    // With flags of 0, a symbolic link at the old name is linked itself, not what it points to.
    return ::linkat(fromFolder, from, toFolder, to, 0);
}
int FileCalls::unlinkat(int folder, const char* name)
{
    return ::unlinkat(folder, name, 0);
}
int FileCalls::mkdirat(int folder, const char* name, mode_t mode)
{
    return ::mkdirat(folder, name, mode);
}
int FileCalls::listFolder(int fd, std::vector<std::string>& names)
{
    names.clear();
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return -1;
    DIR* folder = ::fdopendir(own);
    if (!folder)
    {
        // Closing may overwrite errno, and the caller needs the reason fdopendir failed.
        const int error = errno;
        ::close(own);
        errno = error;
        return -1;
    }
    int error = 0;
    for (;;)
    {
        // readdir returns null both at the end and on an error; only an errno cleared before each
        // call tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry)
        {
            error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(folder);
    // Set after closedir, which may change errno; on an error the names read so far stay in the
    // list.
    errno = error;
    return error == 0 ? 0 : -1;
}
void FileCalls::pause(long nanoseconds)
{
    // nanosleep refuses a nanosecond part of a second or more, so 1'500'000'000 becomes 1 second
    // and 500'000'000 nanoseconds.
    const timespec time{nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000};
    ::nanosleep(&time, nullptr);
}

namespace {

// The kernel's calls are made before anything runs (constant initialisation) and outlive every write.
constinit FileCalls kernelCalls;
std::atomic<FileCalls*> installedCalls{nullptr};

} // namespace

FileCalls& fileCalls()
{
    FileCalls* calls = installedCalls.load(std::memory_order_acquire);
    return calls ? *calls : kernelCalls;
}

FileCalls* installFileCalls(FileCalls* calls)
{
    // Where nothing was installed, the kernel's calls are returned rather than null, so installing
    // the result again restores the earlier behaviour.
    FileCalls* before = installedCalls.exchange(calls, std::memory_order_acq_rel);
    return before ? before : &kernelCalls;
}

} // namespace Ravelith::Filesystem
