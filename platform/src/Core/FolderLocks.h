#pragma once

// The platform's own: the lock under which files written together take their names (AtomicFile::commitTogether).

#include <Ravelith/Core/Filesystem.h>

#include "FilesInFlight.h"
#include "HeldFile.h"
#include "HiddenNames.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace Ravelith::Filesystem::detail {

/// The lock of the target folders that the renames of files written together are made under: in each folder, the lock
/// (flock) of a file of its own, kLockFileName, which every writer that can make its hidden files in the folder can
/// also make and lock. A writer waits for a lock only while it holds none of a file above that one in the order of the
/// files' device and inode numbers: where it holds one, it tries the lock first without waiting, and where another
/// writer holds it, it gives back those above (as it gives them up once done, below), waits, and takes them again
/// afterwards. So whatever files the lock names hold (one file at the names of several folders, a second name of
/// another writer's lock file), no two writers wait for each other. A file that the writer meets again at another
/// folder's lock name is held already: it is taken as held there, without a second lock that would wait for the first.
///
/// A lock file is whole before it takes its name: it is made under a hidden name of its own, given every user's mode
/// (readable and writable, whatever the umask), and then given the lock's name by a call that fails where another
/// writer's lock file was first (a hard link, or a rename that replaces nothing where there are no links; where there
/// is neither, as on FAT, every file has the mount's mode anyway and it is made at its name). So no writer meets a lock
/// file that a writer under way has not yet given its mode. What lies at the name is judged on its descriptor: a
/// regular file, empty and of one name, is taken over as a lock file that a writer left (an older build's of mode 0444,
/// or one whose maker was killed outright, perhaps before it gave it its mode), as far as the file system lets the
/// writer: opened for writing, which NFS needs for an exclusive lock; or given every user's mode by its owner, through
/// a descriptor of its own; or locked through a descriptor open for reading, where locks are local. Any other file
/// there (a second name of another file, a file with content) is no lock file: it is locked through its descriptor as
/// far as the writer can, and keeps its names, mode, owner and content. Only what none of these can take (a named
/// pipe, a socket, a link, a folder, another user's file that the writer may not read, or may only read on NFS) is
/// refused, at once, naming the lock file; nothing at its name blocks a writer.
///
/// Only a writer that holds the lock file's lock removes it, and only one that it made, or one that is a lock file that
/// a writer left when it is done with it (on NFS a lock file whose maker still has it open has a second name, its
/// client's hidden one: it is left to its maker): while still holding it and while the name still holds it (what
/// another process put at the name meanwhile stays), and then closes it; one that locked a file that has lost the name
/// meanwhile (or whose name a file server lost: "Stale file handle") locks the file that has it now. A writer learns
/// whether it can lock at all on its own hidden file first, and gives that lock up once it has answered, so that one
/// whose locks are refused (a file system without them) never makes or touches the lock file, and one whose hidden
/// file another process links at a lock's name meanwhile finds it unheld there. Its files are made and opened within a
/// change of the files in flight, and known to the handler of an ending signal from then on: the handler removes a
/// hidden one, and the lock file when it can take its lock, judges it the writer's own or a lock file that a writer
/// left, and the name still holds it, so that an interrupt leaves none, whether it comes while the file is made, waited
/// for, held, given back or given up, and leaves what else lies at the name.
class FolderLocks
{
public:
    /// A folder to lock: its path (which the reasons name), a descriptor of it through which its lock file is reached,
    /// and a descriptor of a writer's own file in it that is open for writing.
    struct Target
    {
        Path path;
        int folder = -1;
        int own = -1;
    };
    explicit FolderLocks(const std::vector<Target>& folders);
    ~FolderLocks() { release(); }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

    /// Why the lock could not be taken (a lock file that cannot be made, opened or locked, or is none); 0 when it
    /// was, or when the file system takes no locks.
    int error() const { return m_error; }
    /// The failure as a writer reports it, naming the lock file; empty without one.
    const std::string& reason() const { return m_reason; }
    /// Whether every folder is locked: false where a file system takes no locks (flock refused), whose writers
    /// rename without one.
    bool all() const { return m_error == 0 && !m_unlocked; }

    /// Removes each lock file while still holding it, and closes it, within a change of the files in flight (it
    /// allocates and frees nothing, so that it may run within a change of the caller's); once the process ends, the
    /// handler removes them instead.
    void release();

private:
    struct Held
    {
        int fd = -1;
        /// The folder's descriptor, the lock file's name in it, and its path as the reasons name it.
        int folder = -1;
        const char* name = nullptr;
        std::string path;
        InFlightPlace place;
        /// The file held, once it is locked.
        FileId id;
        /// Whether the writer made it: its own to remove, whatever its names (on NFS, its client keeps the name that
        /// it was made under, as a hidden one, while it is open). Another is removed only where it is a lock file that
        /// a writer left (takenOverAsALockFile).
        bool made = false;
    };
    /// A folder to lock: its lock file's name, the hidden name that a new one is made under, and the writer's own file
    /// in it.
    struct Folder
    {
        FileId id;
        /// The folder's descriptor (the writer's, open for the commit).
        int fd = -1;
        /// The lock file's path, as the reasons name it.
        std::string path;
        std::string hidden;
        int own = -1;
        /// Its file system takes no locks.
        bool unlocked = false;
        /// The file whose lock holds it, once it is held (the lock file at its name, perhaps held for another folder).
        std::optional<FileId> heldAs;
    };

    /// Locks the folder's lock file, made under its hidden name where there is none. The error (0: locked).
    int lock(Folder& folder);
    /// Makes a lock file whole under the hidden name and gives it the lock's name, unless another lock file has it
    /// first (EEXIST); held in `lock` then. The error (EINTR: the process ends).
    int make(Held& lock, const std::string& hidden);
    /// Gives back every lock held of a file above `file` in the order of the files' numbers, as release() gives them
    /// up, so that the writer may wait for that file's; the folders held by them are to be locked again. False where
    /// the process ends.
    bool giveBackAbove(const FileId& file);
    /// Gives the lock up: removes the lock file where it is the writer's to remove and the name still holds it, and
    /// closes it (within a change of the files in flight).
    static void giveUp(Held& lock);
    /// Closes a lock file that is not held, unless the handler of an ending signal took it: whether it was closed.
    static bool forget(Held& lock);
    /// The error, with the reason that names the lock file: what lies at its name (`mode`, when it is no file), or
    /// what could not be done with it and the system's reason.
    int refuse(const Folder& folder, int error, mode_t mode = 0, const char* what = nullptr);

    std::vector<Folder> m_folders;
    std::vector<Held> m_held;
    int m_error = 0;
    std::string m_reason;
    bool m_unlocked = false;
};

} // namespace Ravelith::Filesystem::detail
