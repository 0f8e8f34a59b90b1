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

/// A file that appears under its name whole or not at all. What is written goes to a new hidden file beside the
/// target, ".<name>.<random>.tmp", which takes the target's name in commit(), once it is complete: until then a
/// file of that name stays as it was, and without a successful commit (a failed write, an exception, a discard)
/// the hidden file is removed again. A target that is a symbolic link keeps the link and has the file it leads to
/// replaced; a target that exists and is not a regular file (a device, a pipe) is written in place. The new file
/// gets the permissions of the file it replaces (from its start), or those of a file created plainly (the umask
/// applied); a file that could not be written in place is not replaced either. Nothing is forced to the disk: a
/// failed write and a killed process leave the old file, a power loss may not. The hidden files of the process that
/// are still being written are known to removeUnfinishedFiles(), which a host calls when a signal ends it.
class AtomicFile
{
public:
    /// Creates the hidden file; see good() and error() for whether that worked.
    explicit AtomicFile(Path target);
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
    /// writes no more.
    bool commit();
    /// Removes the hidden file; the target stays as it was.
    void discard();

    /// Gives several complete files their targets' names together, in the order given (a MetaImage pair's data file
    /// before its header), for files that are read together. The renames are made under an advisory lock of the
    /// targets' folders (flock, taken only for the renames; no file is left for it), so that two processes or
    /// threads that write the same files replace them one after the other, never file by file in turn. Each file
    /// swaps names with the file it replaces where the file system can (renameat2), so that the writer knows that
    /// file. When any write or rename fails, no file takes its name: the targets renamed already get their old files
    /// back (by a second swap; where names cannot be swapped, a writer with the lock keeps each replaced file under a
    /// second name, a hard link, until every rename succeeded, and a target whose old file is kept by neither is
    /// removed instead, never left beside the other files' old ones), every hidden file is removed, each file's
    /// error() names the system's reason, and the result is false.
    ///
    /// A folder that takes no lock (one that may be written into but not read) keeps no writers apart, and a writer
    /// that locks may share it with one that cannot: so once every file is renamed, each target must still hold its
    /// own file. The files stay open until then, and a target holds its file when it holds the open one, never a new
    /// file that the file system gave the numbers of a removed one. When one holds another writer's file or none, the
    /// result is false, each error() says so ("another writer replaced 'x.raw' during the write"), and the targets
    /// that still hold their own files are taken back: each gets back the file it held before, except that a file
    /// another writer renamed to it meanwhile keeps its place; where names cannot be swapped, it is left without a
    /// file. Files put back are taken off again when another target has changed since it was looked at, unless
    /// another file has taken their place. Where names are swapped, a write that succeeded is not undone by another
    /// writer's failure. Of two writers, two that both succeed leave one's files, and a failed write leaves one
    /// writer's files or too few to be read together.
    static bool commitTogether(std::initializer_list<AtomicFile*> files);

    /// Removes the hidden file of every AtomicFile of the process that is neither committed nor discarded (a commit
    /// of several files under way, and a hidden file being created, end first), and makes every AtomicFile made
    /// after it fail ("Interrupted system call"): for a process that ends on a signal (SIGINT, SIGTERM, SIGHUP),
    /// called from its handler before it ends. A write of another thread that fails after it waits a second for the
    /// end of the process before it reports the failure. It is async-signal-safe: it allocates nothing, takes no lock
    /// and calls only unlink, sched_yield and clock_gettime. Files whose hidden path is longer than the system's
    /// PATH_MAX, and any beyond the 64 written at once, are not known to it.
    static void removeUnfinishedFiles() noexcept;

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
    bool fail(int error);
    /// Everything of commit() but the renaming: the buffer written, the mode taken and the file closed; with `keep`,
    /// the file stays held by a descriptor of its own (Output::kept) until it is released. The error (0: none).
    int finishWriting(bool keep = false);

    Path m_target;
    Path m_final;
    Path m_temporary;
    std::string m_error;
    std::unique_ptr<Output> m_output;
};

} // namespace Ravelith::Filesystem
