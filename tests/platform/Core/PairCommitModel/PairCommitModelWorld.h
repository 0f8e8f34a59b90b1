#pragma once

// The world of the model of files that take their names together: the kinds of file system that its writers meet,
// what may lie at the lock file's name, the writers' users, and the setups of a run.

#include <Ravelith/Core/AtomicFile.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace PairCommitModel {

/// What a kind of file system offers for renames.
enum class NameKind
{
    Swaps,     ///< renameat2's exchange and no-replace, and hard links (ext4, XFS, Btrfs, tmpfs)
    LinksOnly, ///< hard links, no renameat2 flags (NFS, older FUSE file systems)
    Neither,   ///< plain renames only (exFAT, FAT through FUSE)
};

/// How a kind of file system answers flock.
enum class LockKind
{
    Local, ///< on any open description
    Nfs,   ///< emulated by byte-range locks: an exclusive lock needs a description open for writing (EBADF)
    None,  ///< refused (ENOLCK): NFS without its lock service, some cluster file systems
};

/// A kind of file system, as the writers meet it.
struct FileSystemKind
{
    const char* name;
    NameKind names;
    LockKind locks;
    /// A new file may get the numbers of a removed one that nothing holds any more (ext4 often does it, tmpfs never).
    bool reusesNumbers;
    /// A name removed while its client has the file open through it becomes a hidden one (.nfsXXXX) until that
    /// client closes the file.
    bool sillyRenames;
    /// Files have owners and modes; on exFAT every file is the mounting user's, of the mount's mode (0755 here), and
    /// fchmod to another mode is refused.
    bool modes;
    /// The server takes the superuser of a client for nobody (NFS's root_squash, its default): its files are
    /// nobody's, and it may do what nobody may.
    bool rootSquash = false;
};

inline const FileSystemKind kExt4{"ext4", NameKind::Swaps, LockKind::Local, true, false, true};
inline const FileSystemKind kTmpfs{"tmpfs", NameKind::Swaps, LockKind::Local, false, false, true};
inline const FileSystemKind kNfs{"NFS", NameKind::LinksOnly, LockKind::Nfs, true, true, true, true};
inline const FileSystemKind kExfat{"exFAT", NameKind::Neither, LockKind::Local, true, false, false};
inline const FileSystemKind kNfsWithoutLocks{
    "NFS without locks", NameKind::LinksOnly, LockKind::None, true, true, true, true};

/// The file system, where no new file gets the numbers of a removed one: a new file then commutes with every call
/// that frees one, and every order of the writers' calls is explored in far fewer runs. The orders in which numbers
/// are given again are explored on ext4 and by the seeded schedules.
FileSystemKind numbersNotReused(FileSystemKind fs);

/// What lies at the lock file's name before the writers start.
enum class AtLock
{
    Nothing,
    StaleLockFile,   ///< the lock file (0666) of a writer of the first writer's user that was killed outright
    OwnReadOnlyFile, ///< a file of the first writer's user that no one may write (0444: an older build's lock file)
    OtherUsersFile,  ///< a file of another user that others may read but not write (0644: a lock file whose maker
                     ///< was killed before it gave it its mode)
    OtherUsersPrivateFile, ///< a file of another user that others may neither read nor write (0600)
    HeldByAnother, ///< a lock file (0644, another user's) whose lock a process that writes nothing holds (flock(1))
    Fifo,
    Socket,
    Link, ///< a symbolic link to a file elsewhere
    Folder,
    LinkToOldData, ///< a second name of the old data file
    /// A second name of a file of the first writer's user with content, 0460 and of another group, whose member, who
    /// may read and write it, linked it there (as protected_hardlinks lets a member of the file's group do).
    LinkedGroupFile,
    /// A second name of the first writer's user's private key (0400), linked there by another user where links are
    /// not protected (protected_hardlinks=0, the kernel's own default).
    LinkedPrivateKey,
    /// A second name of an empty file of the first writer's user that no one may write (0444: a flag that a program
    /// looks for), linked there by another user where links are not protected.
    LinkedEmptyFile,
    /// A file of the first writer's user with content, of one name, that the user may write (0644: notes kept there).
    OwnFileWithContent,
    /// A file of the first writer's user with content, of one name, that no one may write (0400: a key that another
    /// user renamed there, where the folder lets every user do that).
    OwnReadOnlyFileWithContent,
    /// A file of another user with content, of one name, that the writers' group may read and write (0664).
    OtherUsersFileWithContent,
    /// Another user's named pipe that others may only read (0444), which opens at once for reading.
    ReadOnlyFifo,
    /// A named pipe (0666) whose reading end another process holds open, so that it opens at once for writing.
    FifoWithAReader,
    /// One file at the lock's names of two folders, the first and the last (a hard link): another user's notes (0644).
    OneFileAtTwoLockNames,
    /// One empty file there, another user's of every user's mode (a lock file that a writer left, given a second name).
    OneEmptyFileAtTwoLockNames,
};

/// How the writers' pairs lie in folders (d, e and f below /model, made in that order, so that their numbers come in
/// that order too).
enum class Layout
{
    OneFolder, ///< each writer's pair in d
    /// One pair, its header in d and its data file in e (which a link at d's data file's name leads to).
    PairAcrossTwoFolders,
    /// Two pairs: the first (of A, and every other writer after it) over d and e (d/out.mhd, e/a.raw), the second
    /// over e and f (f/out.mhd, e/b.raw).
    TwoPairsOverThreeFolders,
};

/// What the intruder (another user, who writes nothing) links at the lock's name of the last folder of A's pair once,
/// at any of A's calls: a second name of one of A's own files, which it finds by its name.
enum class LinkedByTheIntruder
{
    Nothing,
    HiddenData,   ///< A's hidden data file
    HiddenHeader, ///< A's hidden header
    LockFile,     ///< A's lock file of its first folder, or the one that it makes there under a hidden name
};

/// How another user (who writes nothing) changes the file at a lock's name after every lock that a writer takes of
/// the file there: so that, but for the writer's bounds on its locks, it would take locks for ever.
enum class ChangedAfterEveryLock
{
    Nothing,
    /// A new file of the other user's, empty and of every user's mode (a lock file as a writer leaves it), is renamed
    /// over the name of the lock just taken: the writer finds another file there each time it looks.
    TheLockedName,
    /// Such a file, of a number below every other file's and whose lock that user holds until a writer waits for it, is
    /// renamed over the lock's name of every other folder: the writer, which holds a file above it, gives that back to
    /// wait, and finds the same again at the folder that it gave back.
    TheOtherNames,
};

/// How a setup with the thing at the lock file's name is printed.
const char* atLockText(AtLock at);

/// The writers' group (ModelWriter::gid), which a folder's set-group-ID bit gives new files there (mode 02775, of the
/// superuser and that group).
constexpr gid_t kWritersGroup = 100;

/// A writer: its process's user, group and umask, its NFS client, and whether its locks are refused (its NFS client
/// runs no lock service), or only those of the lock file (the lock service fails after the writer's first lock).
struct ModelWriter
{
    uid_t uid = 1000;
    mode_t umask = 0;
    bool locksRefused = false;
    gid_t gid = kWritersGroup;
    int client = 0;
    bool lockFileRefused = false;
    /// The writer whose write it starts after, once that has ended (or its writer was killed); -1: at once.
    int startsAfter = -1;
    /// Its process may change the mode of any file on a local file system (CAP_FOWNER), but reads and writes only
    /// what its user may.
    bool changesAnyMode = false;
};

/// The user and group of another user's file; the user the superuser of an NFS client is taken for.
constexpr uid_t kOtherUser = 2000;
constexpr gid_t kOtherGroup = 200;
constexpr uid_t kNobody = 65534;

constexpr const char* kModelFolder = "/model/d";
constexpr const char* kModelSecondFolder = "/model/e";
constexpr const char* kModelThirdFolder = "/model/f";
constexpr const char* kModelData = "/model/d/out.raw";
constexpr const char* kModelHeader = "/model/d/out.mhd";
constexpr const char* kModelElsewhere = "/model/elsewhere";
/// The other name of a file linked at the lock's name, in a folder of its user's own.
constexpr const char* kModelPrivate = "/model/private/notes";
/// The file that the intruder renames over the lock's name, beside it in the folder.
constexpr const char* kModelIntruders = "/model/d/.intruder";

/// Writers of one pair, and the file system and folder they write in.
struct ModelSetup
{
    FileSystemKind fs = kTmpfs;
    bool oldPair = false;
    std::vector<ModelWriter> writers = {{}, {}};
    mode_t folderMode = 0777;
    AtLock atLock = AtLock::Nothing;
    /// The call on targets that fails (see ModelFiles::failCall), and its error; -1: none.
    int failAt = -1;
    int failError = 0;
    /// The writer that a signal (SIGINT, SIGTERM, SIGHUP) reaches at its call of that number (counted from 0 over
    /// all of its calls); -1: none.
    int interrupted = -1;
    int interruptAt = -1;
    /// Whether another thread of the writer's process takes the signal, so that the writer goes on beside the
    /// handler until the process ends; otherwise the writer's own thread takes it, once it takes signals again.
    bool signalOnAnotherThread = false;
    /// The writer that is killed outright (SIGKILL: no handler runs, its names stay) at its call of that number;
    /// -1: none.
    int killed = -1;
    int killAt = -1;
    /// Whether a process of another user that writes nothing renames a file of its own over the lock's name once, at
    /// any point of the writers' calls (while a writer holds the lock file, say).
    bool intruder = false;
    Layout layout = Layout::OneFolder;
    LinkedByTheIntruder linked = LinkedByTheIntruder::Nothing;
    ChangedAfterEveryLock changed = ChangedAfterEveryLock::Nothing;
    /// Whether each writer writes one file alone (AtomicFile::commit), at the header's name, as a pipeline writes an
    /// item, rather than its pair.
    bool single = false;
    /// Whether a second run of the first writer's user, which writes nothing, removes the hidden files of the first
    /// folder that no live writer holds (AtomicFile::removeIfUnfinished), as a pipeline run does in its folder of
    /// items, once, at any point of the writers' calls.
    bool remover = false;

    /// Whether some writer renames without the lock, or beside writers that lock files that are no longer at the
    /// lock's name (an intruder's file took it).
    bool locksRefusedToSome() const
    {
        return fs.locks == LockKind::None || intruder ||
               std::any_of(writers.begin(), writers.end(), [](const ModelWriter& w) { return w.locksRefused; });
    }
};

/// The names of a writer's pair.
struct ModelPair
{
    std::string data;
    std::string header;
};
ModelPair pairOf(const ModelSetup& setup, size_t writer);
/// The folders of the setup's pairs, in the order they are made.
std::vector<std::string> foldersOf(const ModelSetup& setup);
/// The lock's name in the folder.
std::string lockPathIn(const std::string& folder);
/// The folder of a name.
std::string folderOfName(const std::string& name);

std::string setupText(const ModelSetup& s);

ModelSetup writersOn(const FileSystemKind& fs, bool oldPair, size_t writers = 2);

} // namespace PairCommitModel
