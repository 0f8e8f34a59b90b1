#pragma once

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Filesystem.h>

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Ravelith::Filesystem {

class HeldFolder;

/// How a complete file takes its target's name (AtomicFile::commit).
enum class CommitMode
{
    /// Replacing the file that the name holds, if any.
    Replace,
    /// Only where the name holds nothing: a name that holds a file (or a link, a folder, anything) fails the write,
    /// whatever made it, and that stays as it is. For the files that a run numbers in a folder of its own
    /// (HeldFolder), whose names no other run's file may lose.
    NoReplace,
};

/// A file that appears under its name whole or not at all. What is written goes to a new hidden file beside the
/// target, ".<name>.<random>.tmp", which takes the target's name in commit(), once it is complete: until then a
/// file of that name stays as it was, and without a successful commit (a failed write, an exception, a discard)
/// the hidden file is removed again. A target that is a symbolic link keeps the link and has the file it leads to
/// replaced; a target that exists and is not a regular file (a device, a pipe) is written in place. The new file
/// gets the permissions of the file it replaces (from its start: its mode, and its owner and group as far as the
/// writer may give them), or those of a file created plainly (the umask applied, the group of a setgid folder); a
/// file that could not be written in place is not replaced either. Nothing is forced to the disk: a
/// failed write and a killed process leave the old file, a power loss may not. The hidden files of the process that
/// are still being written are known to removeUnfinishedFiles(), which a host calls when a signal ends it. A writer
/// holds the lock (flock) of its hidden file from the moment it made it until the file has the target's name (files
/// written together give it up as their commit begins, under their folders' lock): what a killed writer left behind
/// is what removeIfUnfinished() can lock.
///
/// Every name of a write is taken in one folder, through a descriptor of it: that of the folder the target's path
/// leads to when the write begins (its links followed), or that of a folder that the run holds (HeldFolder), for the
/// files a run writes there as its own. So whatever another process does to the folder's name meanwhile (moves it
/// away, removes it, puts another folder or a link at its name), a write goes on in that folder or fails, and never
/// makes, renames or removes a name in another one. A target given by its path goes into a folder that no live run
/// holds as its own: the folder is held beside other writers of one file for the write (HeldFolder::share), which
/// keeps such a run out until the write is done, and a folder that a live run holds (another process's, or this
/// process's own hold) fails the write before anything is made there, naming the folder and what holds it (EBUSY).
class AtomicFile
{
public:
    /// Creates the hidden file; see good() and error() for whether that worked.
    explicit AtomicFile(Path target);
    /// A file of a folder that the run holds, by its name there (no folder part): made, named and removed through the
    /// descriptor of the hold, which the object keeps a copy of. What lies at the name is the folder's own: a link
    /// there is not followed (NoReplace fails on it, Replace replaces the link itself), and nothing is written in
    /// place. The folder's path joined with the name is the target that messages name. The hold must be usable.
    AtomicFile(const HeldFolder& folder, std::string_view name);
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const Path& target() const { return m_target; }
    /// The hidden file being written; empty once committed or discarded, and for a target written in place.
    const Path& temporaryPath() const { return m_temporary; }
    /// Whether the file is open and every write so far succeeded.
    bool good() const;
    /// The system's reason for the first failure ("No space left on device"); empty while there was none.
    std::string error() const;

    /// Appends the bytes; false (and nothing more is written) once a write failed.
    bool write(ByteBufferView bytes);
    /// A stream that appends to the file, for writers that stream text; its failures show in good() and commit().
    std::ostream& stream();
    /// Gives the complete file the target's name, replacing a file of that name; false, the target as it was and
    /// the hidden file removed, when any write or the renaming failed. Once committed or discarded the object
    /// writes no more. With CommitMode::NoReplace the name is taken only where it holds nothing: by a rename that
    /// replaces nothing (renameat2's RENAME_NOREPLACE); where the file system has no such rename (NFS, some FUSE file
    /// systems), by a hard link of the hidden file at the name, which fails where the name holds a file, and the
    /// hidden name removed after; where it has neither (exFAT), by a look at the name and a plain rename where it
    /// holds nothing, which keeps a file of another writer only where no writer renames between the two (the
    /// writers that hold the folder, HeldFolder, do it one run at a time). A name that holds a file fails the write
    /// with EEXIST, error() naming it ("'x.vkt' holds a file that this write did not make: it is not replaced"); a
    /// target written in place (a device, a pipe) is one. A target that is a link is written through as with
    /// CommitMode::Replace: the name taken is the one it leads to.
    bool commit(CommitMode mode = CommitMode::Replace);
    /// Removes the hidden file; the target stays as it was.
    void discard();

    /// Gives several complete files their targets' names together, in the order given (a MetaImage pair's data file
    /// before its header), for files that are read together; whether every file took its name. A write takes four
    /// steps:
    ///  1. Lock: each target folder's lock file, ".pair-renames.lockfile.tmp", locked with flock, so that writers of
    ///     the same files rename one after the other. Where there is none, it is made whole first (under a hidden
    ///     name of its own, readable and writable by every user) and takes its name only then, unless another
    ///     writer's was first; it is opened for writing, which an exclusive lock on NFS needs. Every writer that can
    ///     make its hidden files in a folder can take it, also where the folder cannot be opened for reading. One of
    ///     another mode or owner is given every user's mode by its owner, or, where locks are local, locked through
    ///     a descriptor open for reading. Only the writer that holds its lock removes it: at the end, while still
    ///     holding it. A writer whose locks are refused learns it on its own file and leaves the lock file alone; one
    ///     ended by a signal has it removed by removeUnfinishedFiles(); one killed outright may leave it, and the next
    ///     writer takes it over. Folders are locked in the order of their device and inode numbers.
    ///  2. Rename: each file takes its target's name by swapping names with the file the target holds (renameat2's
    ///     exchange), so that the writer knows which file it replaced; where names cannot be swapped, by a plain
    ///     rename, the replaced file first given a second name (a hard link) where the file system makes them.
    ///  3. Look: once every file is renamed, whether each target holds the writer's own file. The new files stay open
    ///     until then, so that a new file that the file system gave the numbers of a removed one is never taken for
    ///     the writer's own.
    ///  4. Take back: when a rename or a look failed, or a target holds another writer's file or none, each target
    ///     that holds the writer's file gets back the file it held before (by a second swap, or from its second
    ///     name), unless another writer's file has taken its place meanwhile; where neither is kept, it is left
    ///     without a file.
    /// Every hidden file is removed at the end, and on a failure each file's error() names the reason ("another
    /// writer replaced 'x.raw' during the write" when a target held another's file). Two files for one name of one
    /// folder (a target that is a link to another's) fail the write before the lock, with EINVAL, and the name keeps
    /// its file.
    ///
    ///     what the writer finds                     what it does                  what the names hold
    ///     every target holds its own file           removes the replaced files    its files (true)
    ///     a rename fails (EIO, ENOSPC, a folder     takes back the targets it     the old files; too few to read
    ///       at a target)                              renamed                       where names are neither swapped
    ///                                                                               nor linked (the first target's
    ///                                                                               old file is gone)
    ///     the lock file cannot be made or opened    renames nothing; the error    the old files
    ///       (EMFILE, ENOSPC), or the name holds no    names the lock file
    ///       lock file (a named pipe, a socket, a
    ///       link, a folder, another user's file
    ///       that the writer may not read, or may
    ///       only read on NFS)
    ///     flock refused (a file system without      steps 2 to 4 without the      see below
    ///       locks: ENOLCK, EOPNOTSUPP)                lock
    ///     a target with another writer's file or    takes back the targets that   the other writer's files, or the
    ///       none (only beside writers without         hold its own                  old ones, or too few to read
    ///       locks)
    ///
    /// For writers that lock, in every order of their calls: one that reports success keeps its files on the names
    /// until a later writer's whole set replaces them; a failed write removes or replaces no file that another
    /// writer put on a name; the names hold one writer's files (or the old ones), or too few to be read together,
    /// never one writer's file beside another's; no hidden file is left and no descriptor open. Where the file
    /// system takes no locks, no file is left hidden or open and a writer reports success only once it found all its
    /// files on the names, but writers at the same time may undo each other's success or leave one's file beside
    /// another's or too few to read; so may a writer whose locks alone are refused beside writers that lock, whose
    /// renames it does not wait for (they still rename one after the other).
    static bool commitTogether(std::initializer_list<AtomicFile*> files);

    /// Removes the hidden file of every AtomicFile of the process that is neither committed nor discarded (a commit
    /// of several files under way, and a hidden file being created, end first), and every lock file of a commit that
    /// the process made or opened and can lock (the lock is its own, or nobody's) while its name still holds it, and
    /// makes every AtomicFile made after it fail ("Interrupted system call"): for a process that ends on a signal
    /// (SIGINT, SIGTERM, SIGHUP), called from its handler before it ends. A write of another thread that fails after
    /// it, or files written together that took their names meanwhile, wait up to three seconds for the end of the
    /// process before they return. It is async-signal-safe: it allocates nothing, takes no lock and calls only
    /// nanosleep, clock_gettime, and unlink, flock (LOCK_NB), fstat and lstat. Files whose hidden path is longer than
    /// the system's PATH_MAX, and any beyond the 64 written or locked at once, are not known to it.
    static void removeUnfinishedFiles() noexcept;

    /// What removeIfUnfinished() found at a hidden file's name.
    enum class Unfinished
    {
        Removed,      ///< a file that no writer holds, left unfinished (its writer was killed): it is gone
        BeingWritten, ///< a file that a live writer holds: it stays
        Gone,         ///< no file any more (its writer gave it its target's name, or removed it)
        Unknown,      ///< whether a writer holds it cannot be told (the file system takes no locks; the file may not
                      ///< be read): it stays
        NotAFile,     ///< something else (a link, a named pipe, a folder): it stays
    };
    /// Removes the hidden file of an AtomicFile (a name that temporaryTargetName() takes), where no live writer
    /// holds it: the lock that its writer held is taken (shared, without waiting) through a descriptor of the file
    /// opened for reading, and the name removed while it is held and the name still holds the file. A writer that
    /// asks for the lock of a new hidden file while a remover holds it makes another. The system's reason where it
    /// is not removed for a failure (Unknown, NotAFile) goes to `reason`.
    static Unfinished removeIfUnfinished(const Path& hiddenFile, std::string* reason = nullptr);
    /// The same of a hidden file of a held folder, by its name there, through the folder's descriptor.
    static Unfinished removeIfUnfinished(const HeldFolder& folder, std::string_view name,
                                         std::string* reason = nullptr);

    /// The file that a write to the target reaches: the target with the symbolic links of its last component
    /// followed, as the constructor follows them; `error` is set (ELOOP, ...) when they cannot be followed.
    static Path pathWrittenThrough(const Path& target, int& error);
    /// The length of the hidden name that a file of a name of that length is written under: the first one tried,
    /// or, with `shortened`, the one a file system that takes no such long name gets.
    static size_t temporaryNameLength(size_t nameLength, bool shortened = false);

    /// When the file name is one this class gives its hidden files, the name of the target it is written for (its
    /// first characters for a long name); none for any other name. Folder scans use it not to take an unfinished
    /// file for one of theirs.
    static std::optional<std::string> temporaryTargetName(std::string_view fileName);

private:
    struct Output;
    /// Holds the folder of a target given by its path beside other writers of one file: false, the write failed,
    /// where a live run holds it as its own or it cannot be opened.
    bool shareFolder();
    /// Makes the hidden file in the folder (or opens the target to write it in place, where it is a device or a pipe
    /// reached by following links).
    void create(bool followLinks);
    bool fail(int error);
    /// Gives the complete file its target's name only where the name holds nothing (CommitMode::NoReplace): the error
    /// (EEXIST where the name holds a file; 0: done), and whether the file took the name as a second one.
    int takeFreeName(bool& linked);
    /// Fails the write as one whose target's name holds a file that it did not make.
    bool failTaken();
    /// Whether the two files are written for one name of one folder.
    static bool sameName(const AtomicFile& a, const AtomicFile& b);
    /// Everything of commit() but the renaming: the buffer written, the mode taken and the file closed; with `keep`,
    /// the file stays held by a descriptor of its own (Output::kept) until it is released. The error (0: none).
    int finishWriting(bool keep = false);

    Path m_target;
    /// The file written: the target with its links followed, or the held folder's path joined with the name.
    Path m_final;
    /// Its name in the folder written into, and the hidden file's name there (empty once committed or discarded).
    std::string m_name;
    std::string m_hidden;
    Path m_temporary;
    std::string m_error;
    std::unique_ptr<Output> m_output;
};

} // namespace Ravelith::Filesystem
