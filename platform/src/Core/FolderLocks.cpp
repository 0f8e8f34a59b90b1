#include "FolderLocks.h"

#include "HeldFile.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>

namespace Ravelith::Filesystem::detail {

namespace {

/// Whether the file at the name was made or changed in the last two seconds (or is gone): a lock file that another
/// user's writer made an instant ago and has not yet given its mode, rather than one of another mode that stays so. A
/// time ahead of the clock (a file server's) counts as now.
bool changedJustNow(const char* path)
{
    struct stat status
    {
    };
    if (fileCalls().lstat(path, &status) != 0)
        return true;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec - status.st_ctim.tv_sec) + 1e-9 * double(now.tv_nsec - status.st_ctim.tv_nsec) < 2.0;
}

/// Whether flock's answer says that the file system takes no locks (for this writer: an NFS client without its lock
/// service refuses them too), rather than that this one cannot be taken.
bool locksRefused(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

} // namespace

FolderLocks::FolderLocks(const std::vector<std::pair<Path, int>>& folders)
{
    struct Lock
    {
        FileId folder;
        std::string path;
        int own;
    };
    std::vector<Lock> locks;
    for (const auto& [folder, own] : folders)
    {
        struct stat status
        {
        };
        if (fileCalls().stat(folder.empty() ? "." : folder.string().c_str(), &status) != 0)
        {
            m_error = errno;
            return;
        }
        const FileId id{status.st_dev, status.st_ino};
        if (std::none_of(locks.begin(), locks.end(), [&](const Lock& lock) { return lock.folder == id; }))
            locks.push_back({id, (folder / Path(std::string(kLockFileName))).string(), own});
    }
    std::sort(locks.begin(), locks.end(), [](const Lock& a, const Lock& b) {
        return std::make_pair(a.folder.device, a.folder.inode) < std::make_pair(b.folder.device, b.folder.inode);
    });
    m_held.reserve(locks.size());
    for (const Lock& lock : locks)
        if ((m_error = this->lock(lock.path, lock.own)) != 0)
            return;
}

void FolderLocks::release()
{
    InFlightChange change;
    if (!change.entered())
        return;
    for (auto held = m_held.rbegin(); held != m_held.rend(); ++held)
        if (releaseInFlight(held->place))
        {
            fileCalls().unlink(held->path.c_str());
            fileCalls().close(held->fd);
        }
    m_held.clear();
}

int FolderLocks::lock(const std::string& path, int own)
{
    if (fileCalls().flock(own, LOCK_EX | LOCK_NB) != 0 && locksRefused(errno))
    {
        m_unlocked = true;
        return 0;
    }
    const char* name = path.c_str();
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        Held lock{-1, path, {}};
        bool made = false;
        int error = 0;
        {
            InFlightChange change;
            if (!change.entered())
                return EINTR;
            lock.place = claimInFlight(change, path);
            constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
            lock.fd = fileCalls().open(name, flags | O_CREAT | O_EXCL, 0666);
            made = lock.fd >= 0;
            if (!made && errno == EEXIST)
                lock.fd = fileCalls().open(name, flags, 0);
            error = errno;
            if (lock.fd >= 0)
                markInFlightWritten(lock.place, lock.fd);
            else
                releaseInFlight(lock.place);
        }
        // Writable by every user's writers, whatever the umask (a file system without modes refuses the mode).
        if (made)
            fileCalls().fchmod(lock.fd, 0666);
        if (lock.fd < 0)
        {
            if (error == ENOENT || error == EINTR)
                continue; // removed in between
            if (error == EACCES && attempt < 100 && changedJustNow(name))
            {
                // Made an instant ago by another user's writer, which has not yet given it its mode.
                fileCalls().pause(1'000'000);
                continue;
            }
            return refuse(path, error);
        }
        struct stat status
        {
        };
        if (fileCalls().fstat(lock.fd, &status) != 0)
        {
            error = errno;
            return forget(lock) ? refuse(path, error) : EINTR;
        }
        if (!S_ISREG(status.st_mode))
            return forget(lock) ? refuse(path, EINVAL, status.st_mode) : EINTR;
        int result = 0;
        do
            result = fileCalls().flock(lock.fd, LOCK_EX);
        while (result != 0 && errno == EINTR);
        if (result != 0)
        {
            // Not held: whoever holds it, or the next writer, removes it.
            error = errno;
            return forget(lock) ? refuse(path, error, 0, "cannot be locked") : EINTR;
        }
        if (fileAt(name) == FileId{status.st_dev, status.st_ino})
        {
            m_held.push_back(std::move(lock));
            return 0;
        }
        // Its writer was done with it: the file that has the name now is locked.
        if (!forget(lock))
            return EINTR;
    }
    return refuse(path, EAGAIN, 0, "keeps changing");
}

bool FolderLocks::forget(Held& lock)
{
    if (!releaseInFlight(lock.place))
        return false;
    fileCalls().close(lock.fd);
    return true;
}

int FolderLocks::refuse(const std::string& path, int error, mode_t mode, const char* what)
{
    struct stat status
    {
    };
    if (mode == 0 && (error == ELOOP || error == ENXIO || error == EISDIR || error == ENODEV) &&
        fileCalls().lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        mode = status.st_mode;
    if (mode != 0)
    {
        m_reason = "the lock file '" + path + "' is " + kindOfFile(mode) + ", not a file";
        return error;
    }
    if (!what)
        what = error == EACCES ? "may not be opened for writing" : "cannot be made or opened";
    m_reason = "the lock file '" + path + "' " + what + ": " + std::generic_category().message(error);
    return error;
}

} // namespace Ravelith::Filesystem::detail
