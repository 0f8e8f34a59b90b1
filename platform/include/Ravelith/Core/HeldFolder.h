#pragma once

#include <Ravelith/Core/AtomicFile.h>
#include <Ravelith/Core/Filesystem.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace Ravelith::Filesystem {

/// A folder that a run writes into or serves from (the items of a command, a cache), held as that run's own for as
/// long as the object lives: by the exclusive lock (flock) of a descriptor of the folder itself, which the kernel lets
/// go of when the process ends in whatever way (an exit, a signal, SIGKILL, a crash), so that no folder stays held by a
/// run that is gone, and nothing is left in the folder to show it. A run that asks for a folder that a live run holds
/// is refused at once (HeldByAnotherRun), without waiting and without touching anything in it; so is a second hold of
/// one folder within a process (HeldByThisRun, with what the first hold is for), whatever path names it (a link, a
/// relative path). The folder is known by its device and inode numbers.
///
/// Where it holds: on a local file system (ext4, XFS, Btrfs, tmpfs, exFAT) between every two processes of the machine.
/// On NFS a folder's flock is the client's own: runs on one machine keep each other out, runs on two machines do not
/// see each other's holds. A file system that takes no locks (flock refused: ENOLCK, EOPNOTSUPP) gives the folder
/// without one (Unlocked), so that runs there are not kept apart. Where no hold keeps runs apart, the files that runs
/// number in such a folder are still written with CommitMode::NoReplace, so that no run's file replaces another's
/// (the later write fails, naming the file).
///
/// With `make`, a folder that is missing is made first, with the folders above it (and where the path is a link that
/// leads nowhere yet, where it leads); one that another process made in between (another run, a script's mkdir -p) is
/// taken as it is then. Nothing is made within a folder that a live run holds as its own (another process's run, or
/// one of this process): the nearest folder above that exists is held beside other writers (share) while the folders
/// are made, and one that such a run holds refuses the hold (Failed, failedToMake(), errorCode() EBUSY, error() in the
/// words of SharedFolders: "'A/new' is not made: another live run holds the folder 'A' as its own (...); make it
/// elsewhere, or once that run has ended"). A hold is taken of the folder that the path leads to once it is locked:
/// one moved away or replaced between the open and the lock is let go of, and the path opened again.
///
/// The folder is reached through the hold's descriptor only, never by its path: its names are listed, looked at and
/// removed here, its files written with AtomicFile(HeldFolder, name) and read with InputFile(HeldFolder, name). So
/// whatever another process does to the folder's name while the run lives (moves the folder away, removes it, puts
/// another folder, a link or a live run's folder at its name), the run touches only the folder it holds; atItsPath()
/// tells whether the path still leads there, which the run asks before each file to stop naming the folder. Every call
/// goes through the platform's FileCalls.
class HeldFolder
{
public:
    enum class Outcome
    {
        /// Nothing held: none asked for yet, or released.
        None,
        Held,
        /// The file system takes no locks: the folder is used without one.
        Unlocked,
        HeldByAnotherRun,
        HeldByThisRun,
        /// The folder could not be opened or made (error() says why: "Not a directory", "Permission denied").
        Failed,
    };

    HeldFolder() = default;
    ~HeldFolder() { release(); }
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    /// Holds the folder (made first where it is missing, with `make`) for `purpose`, which a second hold of it within
    /// the process is told ("the items of --out-dir").
    static HeldFolder hold(const Path& folder, bool make, std::string purpose);
    /// Holds the folder beside others that write a file of their own into it (a command's one result), by a shared
    /// lock of its descriptor: refused (HeldByAnotherRun) where a live run holds it as its own, and keeping such a run
    /// out while it lives. A folder that this process holds as its own is HeldByThisRun. The folder is not made. One
    /// that may be searched but not read (EACCES) cannot be locked: it is HeldByAnotherRun or HeldByThisRun where a run
    /// holds it as its own (as the process's holds and the kernel's list of locks tell), and Failed otherwise, without
    /// keeping runs out: its descriptor then only reaches the folder looked at (O_PATH, not locked), for the write.
    static HeldFolder share(const Path& folder);

    Outcome outcome() const { return m_outcome; }
    /// The descriptor of the folder held (open for reading, locked); -1 while none is held (but see share()).
    int descriptor() const { return m_fd; }
    /// Whether the run may use the folder: held, or on a file system without locks.
    bool usable() const { return m_outcome == Outcome::Held || m_outcome == Outcome::Unlocked; }
    const Path& path() const { return m_path; }
    /// The error of an outcome Failed (errno's value), and its text; for HeldByThisRun the purpose of the hold that
    /// has the folder; for HeldByAnotherRun the processes that hold it as the kernel lists them, each with its command
    /// line ("process 4242: ravelith pipeline a.yaml --out-dir A", several separated by "; "), empty where the kernel
    /// lists none (a run on another machine).
    int errorCode() const { return m_error; }
    const std::string& error() const { return m_reason; }
    /// For HeldByAnotherRun: whether the others only write a file of their own into the folder (shared holds, as a
    /// command that writes one file takes), and none holds it as its own.
    bool heldByWriters() const { return m_heldByWriters; }
    /// What keeps the folder from this hold, in words that name the folder and what holds it ("another live run holds
    /// the folder 'A' as its own (process 4242: ...)", "another command writes a file of its own into the folder 'A'
    /// (process 4243: ...)", "the folder 'A' is used by the items of --out-dir of this run"); empty for other
    /// outcomes.
    std::string refusal() const;
    /// Whether this hold made the folder; whether it failed as it made it (Failed: its error is mkdir's).
    bool made() const { return m_made; }
    bool failedToMake() const { return m_failedToMake; }

    /// Lets go of the folder.
    void release();
    /// Gives up the hold without closing its descriptor, which is returned (-1 where none is held): for a writer whose
    /// process ends on a signal, whose handler may still reach the folder through it; the process's end closes it and
    /// lets go of the lock.
    int detach();

    /// Whether the folder's path still leads to the folder held: a folder moved away, removed or replaced while the
    /// run lives is still the run's (its files go on through the descriptor), but no longer the one that the user and
    /// the other runs find at the path.
    bool atItsPath() const;
    /// 0 where the run may do what faccessat's mode asks of the folder itself (W_OK | X_OK: make files in it), else
    /// the system's error.
    int accessError(int mode) const;

    /// The names in the folder, "." and ".." left out, sorted; none, with errno's value in `error`, where they cannot
    /// be read.
    std::optional<std::vector<std::string>> names(int* error = nullptr) const;
    /// The folder's path joined with the name: how messages name a file of the folder.
    Path pathOf(std::string_view name) const;
    /// The mode (st_mode) of what lies at the name in the folder, links not followed; 0 where nothing does, or where
    /// it cannot be told.
    mode_t kindAt(std::string_view name) const;
    /// What lies at the name in the folder (fstatat, links not followed): its kind, and the device and inode numbers by
    /// which two names of one file are told; none where nothing does, or where it cannot be told. `error` gets 0, or
    /// why there is none (ENOENT where nothing lies there).
    std::optional<struct stat> statusAt(std::string_view name, int* error = nullptr) const;
    /// Removes the name from the folder (a file or a link; never a folder): whether nothing lies there any more.
    bool remove(std::string_view name) const;
    /// Gives what lies at the name (a file, or a link itself, not followed) a second name in the folder, which must be
    /// free (linkat): false, with errno, where it cannot (EEXIST, EPERM where the file system makes no links).
    bool link(std::string_view name, std::string_view newName) const;
    /// Gives what lies at the name the new name in the folder, replacing a file or a link there (a plain rename):
    /// false, with errno, where it cannot.
    bool rename(std::string_view name, std::string_view newName) const;
    /// Removes every file and link of the folder that `ofOwnKind` takes, given its name and its mode (st_mode, links
    /// not followed); what else lies there stays, and so does a folder. The names removed.
    std::vector<std::string> removeFiles(const std::function<bool(std::string_view, mode_t)>& ofOwnKind) const;

    /// What removeUnfinished() found at a hidden file's name.
    struct Leftover
    {
        std::string name;
        AtomicFile::Unfinished found = AtomicFile::Unfinished::Gone;
        std::string reason;
    };
    /// Removes the hidden file (AtomicFile::temporaryTargetName) of each file of the run's own kinds (`ofOwnKind`
    /// takes the name of the file it is written for) that a writer left unfinished: where no live writer holds its
    /// lock (AtomicFile::removeIfUnfinished). What it found at each, in the order of the names.
    std::vector<Leftover> removeUnfinished(const std::function<bool(std::string_view)>& ofOwnKind) const;

    /// What takeEmpty() found.
    struct Emptied
    {
        enum class Found
        {
            /// Nothing is left in the folder.
            Empty,
            /// Something that is not a hidden file of the run's own kinds (a file, a link, a folder, a hidden file of
            /// another kind or that is no file), or a file that took its name meanwhile.
            OtherFiles,
            /// The hidden file `name` is held by a live writer.
            BeingWritten,
            /// Whether a live writer holds the hidden file `name` cannot be told (the file system takes no locks,
            /// `reason`).
            Unknown,
            /// The folder cannot be read (`reason`).
            Unreadable,
        };
        Found found = Found::Empty;
        std::string name;
        std::string reason;
        /// The hidden files removed, each left unfinished by a writer that is gone.
        std::vector<std::string> removed;
    };
    /// Takes the folder as an empty one for the run: it may hold nothing but the hidden files that writers of the
    /// run's own kinds of files (`ofOwnKind`, of the name that a file is written for) left unfinished, and those are
    /// removed where no live writer holds them (removeUnfinished). Anything else in it is left as it is, and nothing
    /// is removed where anything else is found first.
    Emptied takeEmpty(const std::function<bool(std::string_view)>& ofOwnKind) const;

private:
    Outcome failed(int error);
    /// Keeps the folder's descriptor and locks it (flock's operation, without waiting): whether the folder may be
    /// used (held, or Unlocked on a file system without locks); otherwise the descriptor is let go of and the outcome
    /// says why.
    bool lock(int fd, const struct stat& status, int operation);

    Path m_path;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    Outcome m_outcome = Outcome::None;
    int m_error = 0;
    std::string m_reason;
    bool m_made = false;
    bool m_failedToMake = false;
    /// Held by a shared lock (share()), not known to the process's own holds.
    bool m_shared = false;
    bool m_heldByWriters = false;
};

} // namespace Ravelith::Filesystem
