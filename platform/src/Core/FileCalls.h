#pragma once

// The platform's own: not among its public headers. Tests reach it to run AtomicFile on a file system of their own, and
// to change what lies at a reader's name as it is opened.

#include <atomic>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace Ravelith::Filesystem {

/// What a process's signal handler removes before the process ends (AtomicFile::removeUnfinishedFiles): the hidden
/// files being written, and the lock files that the process has opened, in a fixed table of places changed with
/// lock-free atomics only; and the count of its threads' stretches in which they make or rename such files, which
/// the handler waits for (see InFlightChange in AtomicFile.cpp).
struct FilesInFlight
{
    static constexpr int kPlaces = 64;
    enum State : int
    {
        Free,
        Claimed, ///< the path is being copied, or the file is being made
        Written, ///< the file exists (or did) under the place's path
        Removed, ///< taken by the handler, never given up again
    };
    struct Place
    {
        std::atomic<int> state{Free};
        /// A lock file's descriptor, which the handler removes only while it holds the file's lock; -1 for a hidden
        /// file, which is the writer's alone.
        std::atomic<int> lock{-1};
        /// Whether that lock file is one that the writer made, its own whatever its names (on NFS its client keeps
        /// the name that it was made under, as a hidden one, while it is open); what the writer found at the lock's
        /// name goes only where it is a lock file that a writer left (empty, of one name).
        std::atomic<bool> made{false};
        /// The folder that the path is taken in: the descriptor of a folder that the writer keeps open while the place
        /// is taken, or AT_FDCWD for a path of its own.
        std::atomic<int> folder{AT_FDCWD};
        char path[PATH_MAX] = {};
    };
    static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

    Place places[kPlaces];
    /// The threads within such a stretch.
    std::atomic<int> changes{0};
    /// Set once the process ends: no such stretch starts after it.
    std::atomic<bool> ending{false};
};

struct HeldFolders;

/// The system calls through which AtomicFile reaches files and names, through which HeldFolder makes, holds and looks
/// into the folders of a run, and through which InputFile opens and judges the files that every reader reads: the
/// kernel's, each as the C library's function of the name (the result, and errno on a failure), unless a test installs
/// calls of its own. A test's calls may answer as a file system of another kind does, hold a call until other threads
/// have made theirs, or put another file at a name as a reader opens it. Every name is taken as the kernel's *at calls
/// take it: relative to the folder of the descriptor `folder` (one that these calls opened), or, with AT_FDCWD, as a
/// path relative to the working folder or absolute; a writer in a folder that it holds reaches it only through the
/// folder's descriptor, so that whatever is done to the folder's name meanwhile, it touches no other folder.
class FileCalls
{
public:
    constexpr FileCalls() = default;
    virtual ~FileCalls() = default;
    FileCalls(const FileCalls&) = delete;
    FileCalls& operator=(const FileCalls&) = delete;

    virtual int openat(int folder, const char* name, int flags, mode_t mode);
    virtual int close(int fd);
    /// fcntl(fd, F_DUPFD_CLOEXEC, 0).
    virtual int duplicate(int fd);
    virtual ssize_t write(int fd, const void* data, size_t size);
    /// pread: what a file opened for reading holds from the offset.
    virtual ssize_t pread(int fd, void* data, size_t size, off_t offset);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fchown(int fd, uid_t owner, gid_t group);
    virtual int fstat(int fd, struct stat* status);
    /// With AT_SYMLINK_NOFOLLOW in `flags`, a link at the name is looked at itself (lstat).
    virtual int fstatat(int folder, const char* name, struct stat* status, int flags);
    virtual int faccessat(int folder, const char* name, int mode);
    virtual int flock(int fd, int operation);
    /// renameat2 (RENAME_EXCHANGE, RENAME_NOREPLACE); with no flags, a plain rename, which every file system makes.
    virtual int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
    virtual int linkat(int fromFolder, const char* from, int toFolder, const char* to);
    /// unlinkat of a name that is no folder.
    virtual int unlinkat(int folder, const char* name);
    virtual int mkdirat(int folder, const char* name, mode_t mode);
    /// The names in the folder of the descriptor (open for reading), "." and ".." left out, in the order the file
    /// system gives them, read through a description of its own (openat "." and fdopendir), so that the descriptor's
    /// position stays; 0, or -1 with errno.
    virtual int listFolder(int fd, std::vector<std::string>& names);
    /// nanosleep: how a writer waits before it tries again, or for the end of its process.
    virtual void pause(long nanoseconds);

    /// The files in flight of the process that makes these calls: the process's one table for the kernel's calls; a
    /// test that runs writers of several processes in one gives each its own. The handler's calls on them go through
    /// these calls too (unlink, and flock, fstat and lstat for a lock file), so they must be async-signal-safe.
    virtual FilesInFlight& filesInFlight();
    /// The folders that the process holds (HeldFolder): the process's one table for the kernel's calls, one of each
    /// process's own for a test that runs several processes in one.
    virtual HeldFolders& heldFolders();
};

/// The calls in use: those installed last, or the kernel's.
FileCalls& fileCalls();

/// Makes AtomicFile use the calls (nullptr: the kernel's again) and returns those it used. For tests: the calls must
/// outlive every AtomicFile that uses them, and no write may be under way while they change.
FileCalls* installFileCalls(FileCalls* calls);

} // namespace Ravelith::Filesystem
