#include "FolderLocks.h"

#include "HeldFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>

namespace Ravelith::Filesystem::detail {

namespace {

/// Whether flock's answer says that the file system takes no locks (for this writer: an NFS client without its lock
/// service refuses them too), rather than that this one cannot be taken.
bool locksRefused(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

/// Whether the error of a call on the lock file by its name, or on a descriptor of it, says that the name no longer
/// holds it: removed in between, or gone from the file server ("Stale file handle": NFS, whose client did not have it
/// open when another removed it).
bool nameLost(int error)
{
    return error == ENOENT || error == ESTALE || error == EINTR;
}

/// Whether a hard link's error says that the file system makes none (FAT, exFAT, some FUSE file systems).
bool noLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

/// Whether the file (its fstat) is of the writer's own user as the file system sees it: the owner of the writer's own
/// file in the folder (`own`), which also holds where a server takes the superuser for nobody. Only its owner gives a
/// lock file that it takes over another mode (a process that may change any file's mode changes no other user's).
bool ownedByTheWriter(const struct stat& status, int own)
{
    struct stat mine
    {
    };
    return fileCalls().fstat(own, &mine) == 0 && mine.st_uid == status.st_uid;
}

/// Whether the file comes before the other in the order in which a writer may wait for their locks: that of their
/// device and inode numbers.
bool before(const FileId& a, const FileId& b)
{
    return std::make_pair(a.device, a.inode) < std::make_pair(b.device, b.inode);
}

/// The most locks that a writer takes for its folders, those taken again after it gave them back included, before it
/// gives up ("keeps changing").
constexpr int kMostLocks = 1000;

} // namespace

FolderLocks::FolderLocks(const std::vector<Target>& folders)
{
    for (const auto& [folder, fd, own] : folders)
    {
        struct stat status
        {
        };
        if (fileCalls().fstat(fd, &status) != 0)
        {
            m_error = errno;
            return;
        }
        const FileId id{status.st_dev, status.st_ino};
        if (std::none_of(m_folders.begin(), m_folders.end(), [&](const Folder& f) { return f.id == id; }))
        {
            // The hidden name under which a new lock file is made whole: never the lock's own.
            std::string hidden;
            do
                hidden = "." + std::string(kLockFileStem) + "." + randomNamePart() + std::string(kTemporarySuffix);
            while (hidden == kLockFileName);
            Folder& added = m_folders.emplace_back();
            added.id = id;
            added.fd = fd;
            added.path = (folder / Path(std::string(kLockFileName))).string();
            added.hidden = hidden;
            added.own = own;
        }
    }
    // The first tries go in the order of the folders' numbers.
    std::sort(m_folders.begin(), m_folders.end(), [](const Folder& a, const Folder& b) { return before(a.id, b.id); });
    // Whether the file system locks, asked of the writer's own file: the lock is given up once it has answered, so
    // that the writer never waits for it where a second name of the file lies at a lock's name.
    for (Folder& folder : m_folders)
    {
        if (fileCalls().flock(folder.own, LOCK_EX | LOCK_NB) == 0)
            fileCalls().flock(folder.own, LOCK_UN);
        else if (locksRefused(errno))
            folder.unlocked = m_unlocked = true;
    }
    m_held.reserve(m_folders.size());
    // Each folder that is not held yet, in turn: one whose lock was given back so that the writer could wait for
    // another is locked again.
    const auto pending = [](const Folder& f) { return !f.unlocked && !f.heldAs; };
    for (int taken = 0;; ++taken)
    {
        const auto next = std::find_if(m_folders.begin(), m_folders.end(), pending);
        if (next == m_folders.end())
            return;
        if (taken == kMostLocks)
        {
            m_error = refuse(*next, EAGAIN, 0, "keeps changing");
            return;
        }
        if ((m_error = lock(*next)) != 0)
            return;
    }
}

void FolderLocks::release()
{
    InFlightChange change;
    if (!change.entered())
        return;
    for (auto held = m_held.rbegin(); held != m_held.rend(); ++held)
        giveUp(*held);
}

void FolderLocks::giveUp(Held& held)
{
    if (held.fd >= 0 && releaseInFlight(held.place))
    {
        // Only the writer's own lock file, or one that is still a lock file that a writer left (empty, of one name:
        // judged again, as whoever made it may have ended meanwhile), and only while the name still holds it: what
        // another process put there meanwhile stays.
        struct stat now
        {
        };
        if ((held.made || (fileCalls().fstat(held.fd, &now) == 0 && takenOverAsALockFile(now))) &&
            fileAt(held.folder, held.name) == held.id)
            fileCalls().unlinkat(held.folder, held.name);
        fileCalls().close(held.fd);
    }
    held.fd = -1;
}

bool FolderLocks::giveBackAbove(const FileId& file)
{
    const auto above = [&](const FileId& id) { return before(file, id); };
    if (std::none_of(m_held.begin(), m_held.end(), [&](const Held& held) { return above(held.id); }))
        return true;
    {
        InFlightChange change;
        if (!change.entered())
            return false;
        for (auto held = m_held.rbegin(); held != m_held.rend(); ++held)
            if (above(held->id))
                giveUp(*held);
    }
    for (Folder& folder : m_folders)
        if (folder.heldAs && above(*folder.heldAs))
            folder.heldAs.reset();
    std::erase_if(m_held, [&](const Held& held) { return above(held.id); });
    return true;
}

int FolderLocks::lock(Folder& folder)
{
    const char* name = kLockFileName.data();
    bool modeGiven = false;
    // NFS takes an exclusive lock only through a descriptor open for writing: once it refused one open for reading,
    // a lock file that may not be opened for writing is refused at once.
    bool readersMayNotLock = false;
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        Held lock{-1, folder.fd, name, folder.path, {}, {}, false};
        bool readOnly = false;
        int error = 0;
        if (!openInFlight(lock.place, folder.fd, name, InFlightFile::AtTheLocksName, lock.fd, error, [&] {
                int fd = fileCalls().openat(folder.fd, name, O_WRONLY | kOpenFlags, 0);
                if (fd < 0 && errno == EACCES && !readersMayNotLock)
                {
                    fd = fileCalls().openat(folder.fd, name, O_RDONLY | kOpenFlags, 0);
                    readOnly = fd >= 0;
                }
                return fd;
            }))
            return EINTR;
        if (lock.fd < 0 && error == ENOENT)
        {
            error = make(lock, folder.hidden);
            if (error == EINTR && fileCalls().filesInFlight().ending.load())
                return EINTR;
            if (error == EEXIST || error == EINTR)
                continue; // another writer's lock file took the name first
            if (error != 0)
                return refuse(folder, error);
            lock.made = true;
        }
        else if (lock.fd < 0)
        {
            if (nameLost(error))
                continue;
            return refuse(folder, error);
        }
        struct stat status
        {
        };
        if (fileCalls().fstat(lock.fd, &status) != 0)
        {
            error = errno;
            if (!forget(lock))
                return EINTR;
            if (nameLost(error))
                continue;
            return refuse(folder, error);
        }
        if (!S_ISREG(status.st_mode))
            return forget(lock) ? refuse(folder, EINVAL, status.st_mode) : EINTR;
        lock.id = FileId{status.st_dev, status.st_ino};
        // A file that the writer holds already, met again at this name (one file at the lock names of several
        // folders): held through the descriptor that took its lock, which another lock would wait for.
        if (std::any_of(m_held.begin(), m_held.end(), [&](const Held& held) { return held.id == lock.id; }))
        {
            const bool there = fileAt(folder.fd, name) == lock.id;
            if (!forget(lock))
                return EINTR;
            if (!there)
                continue;
            folder.heldAs = lock.id;
            return 0;
        }
        // One of the writer's own that no one may write (an older build's, or one whose maker was killed before it
        // gave it its mode) gets every user's mode through this descriptor, and is opened for writing again, where it
        // is a lock file that the writer takes over. Anything else there keeps its mode, and is locked through this
        // descriptor.
        if (readOnly && !modeGiven && takenOverAsALockFile(status) && ownedByTheWriter(status, folder.own) &&
            fileCalls().fchmod(lock.fd, 0666) == 0)
        {
            modeGiven = true;
            if (!forget(lock))
                return EINTR;
            continue;
        }
        // Waited for only while the writer holds no lock of a file above it: where it holds one, it tries first
        // without waiting, and gives those back before it waits.
        int result = 0;
        bool wait = true;
        if (std::any_of(m_held.begin(), m_held.end(), [&](const Held& held) { return before(lock.id, held.id); }))
        {
            result = fileCalls().flock(lock.fd, LOCK_EX | LOCK_NB);
            wait = result != 0 && errno == EWOULDBLOCK;
            if (wait && !giveBackAbove(lock.id))
            {
                forget(lock);
                return EINTR;
            }
        }
        if (wait)
            do
                result = fileCalls().flock(lock.fd, LOCK_EX);
            while (result != 0 && errno == EINTR);
        if (result != 0)
        {
            // Not held: whoever holds it, or the next writer, removes it.
            error = errno;
            if (!forget(lock))
                return EINTR;
            if (nameLost(error))
                continue;
            // Opened once more for writing, which it may have become meanwhile (given every user's mode by its owner).
            if (readOnly && error == EBADF)
            {
                readersMayNotLock = true;
                continue;
            }
            return refuse(folder, error, 0, "cannot be locked");
        }
        if (fileAt(folder.fd, name) == lock.id)
        {
            folder.heldAs = lock.id;
            m_held.push_back(std::move(lock));
            return 0;
        }
        // Its writer was done with it: the file that has the name now is locked.
        if (!forget(lock))
            return EINTR;
    }
    return refuse(folder, EAGAIN, 0, "keeps changing");
}

int FolderLocks::make(Held& lock, const std::string& hidden)
{
    const int at = lock.folder;
    const char* name = lock.name;
    int fd = -1;
    int error = 0;
    InFlightPlace made;
    if (!openInFlight(made, at, hidden, InFlightFile::Hidden, fd, error, [&] {
            return fileCalls().openat(at, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0666);
        }))
        return EINTR;
    if (fd < 0)
        return error;
    // Every user's mode, whatever the umask, before it has the lock's name (a file system without modes refuses it).
    fileCalls().fchmod(fd, 0666);
    bool atItsName = false;
    {
        InFlightChange change;
        if (!change.entered())
            return EINTR; // the handler removes the hidden file
        lock.place = claimInFlight(change, at, name);
        bool moved = false;
        atItsName = fileCalls().linkat(at, hidden.c_str(), at, name) == 0;
        error = errno;
        if (!atItsName && noLinks(error))
        {
            atItsName = moved = fileCalls().renameat2(at, hidden.c_str(), at, name, RENAME_NOREPLACE) == 0;
            error = errno;
        }
        if (atItsName)
        {
            lock.fd = fd;
            markInFlightWritten(lock.place, fd);
        }
        else
            releaseInFlight(lock.place);
        if (!moved)
            fileCalls().unlinkat(at, hidden.c_str());
        releaseInFlight(made);
    }
    if (atItsName)
        return 0;
    fileCalls().close(fd);
    if (error != EINVAL && error != ENOSYS)
        return error;
    // Neither links nor renames that replace nothing (FAT through FUSE): made at its name, where every file has the
    // mount's mode.
    if (!openInFlight(lock.place, at, name, InFlightFile::MadeLockFile, lock.fd, error,
                      [&] { return fileCalls().openat(at, name, O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0666); }))
        return EINTR;
    if (lock.fd < 0)
        return error;
    fileCalls().fchmod(lock.fd, 0666);
    return 0;
}

bool FolderLocks::forget(Held& lock)
{
    if (!releaseInFlight(lock.place))
        return false;
    fileCalls().close(lock.fd);
    return true;
}

int FolderLocks::refuse(const Folder& folder, int error, mode_t mode, const char* what)
{
    const std::string& path = folder.path;
    struct stat status
    {
    };
    if (mode == 0 && (error == ELOOP || error == ENXIO || error == EISDIR || error == ENODEV) &&
        fileCalls().fstatat(folder.fd, kLockFileName.data(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(status.st_mode))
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
