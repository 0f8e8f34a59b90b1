#pragma once

#include <Ravelith/Core/ByteBuffer.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ravelith::Filesystem {

/// A path held as text with '/' separators.
class Path
{
public:
    Path() = default;
    Path(std::string text) : m_text(std::move(text)) {}
    Path(const char* text) : m_text(text ? text : "") {}
    Path(std::string_view text) : m_text(text) {}

    const std::string& string() const { return m_text; }
    operator const std::string&() const { return m_text; }
    bool empty() const { return m_text.empty(); }

    bool isAbsolute() const { return !m_text.empty() && m_text.front() == '/'; }
    bool isRelative() const { return !isAbsolute(); }

    /// The folder holding this path ("a/b/c.txt" → "a/b", "c.txt" → "", "/a" → "/").
    Path parentPath() const;
    Path parentDirectory() const { return parentPath(); }
    /// The last component ("a/b/c.tar.gz" → "c.tar.gz").
    std::string fileName() const;
    /// The last component without its last extension ("a/b/c.tar.gz" → "c.tar").
    std::string baseName() const;
    /// The last extension without the dot ("c.tar.gz" → "gz"; none → "").
    std::string extension() const;

    /// This path against the current folder when relative; "." and ".." components are resolved.
    Path makeAbsolute() const;
    /// This path against the given base when relative.
    Path makeAbsolute(const Path& base) const;
    /// Resolves "." and ".." components and repeated separators without touching the disk.
    Path normalized() const;

    bool exists() const;
    bool isDirectory() const;
    bool isFile() const;

    Path operator/(const Path& other) const;
    Path operator+(std::string_view suffix) const { return Path(m_text + std::string(suffix)); }
    bool operator==(const Path& other) const = default;
    bool operator<(const Path& other) const { return m_text < other.m_text; }

private:
    std::string m_text;
};

class File
{
public:
    File() = default;
    File(Path path) : m_path(std::move(path)) {}

    const Path& path() const { return m_path; }
    Path parentPath() const { return m_path.parentPath(); }
    std::string baseName() const { return m_path.baseName(); }
    bool exists() const;
    /// Size in bytes, or -1 when the file cannot be read.
    long long size() const;

    std::optional<ByteBuffer> readBinary() const;
    /// Reads the size bytes from offset of the file into destination. Large reads are split into chunks read on
    /// the OpenMP threads straight into their place. False when the file cannot be opened or read, or holds fewer
    /// bytes (destination is then partly written).
    bool readInto(uint64_t offset, void* destination, size_t size) const;
    /// The whole file as text.
    std::optional<std::string> readAll() const;
    /// The file's lines without line ends (an empty list when it cannot be read).
    std::vector<std::string> readText() const;

    /// Writes the file whole or not at all (through an AtomicFile): a file of the name stays as it was unless every
    /// byte was written. False on failure, with the system's reason in `reason` when given.
    bool writeBinary(ByteBufferView bytes, std::string* reason = nullptr) const;
    bool writeText(std::string_view text, std::string* reason = nullptr) const;
    bool appendText(std::string_view text) const;
    bool remove() const;
    /// Copies the file; overwrite replaces an existing target.
    bool copyTo(const Path& target, bool overwrite = true) const;
    /// Gives the file the target's name in one step, replacing a file of that name; both must lie on the same
    /// file system. False (the file kept as it was) when that fails.
    bool renameTo(const Path& target) const;
    std::optional<std::chrono::system_clock::time_point> lastModified() const;

private:
    Path m_path;
};

class Directory
{
public:
    Directory() = default;
    Directory(Path path) : m_path(std::move(path)) {}

    const Path& path() const { return m_path; }
    bool exists() const;
    /// Creates the folder and its missing parents.
    bool create() const;
    /// Entries sorted by name; recursive lists files below sub-folders too.
    std::vector<Path> scan(bool recursive = false, bool filesOnly = false) const;
    /// Removes everything inside the folder, keeping the folder.
    bool removeContents() const;
    bool remove() const;
    bool isWritable() const;

private:
    Path m_path;
};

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
    /// threads that write the same files replace them one after the other, never file by file in turn. When any
    /// write or rename fails, no file takes its name: the targets renamed already get their old files back (each
    /// replaced file is kept under a hidden name until every rename succeeded; where the file system has no hard
    /// links, such a target is removed instead, never left beside the other files' old ones), every hidden file is
    /// removed, each file's error() names the system's reason, and the result is false.
    ///
    /// A folder that takes no lock (one that may be written into but not read) keeps no writers apart, and a writer
    /// that locks may share it with one that cannot: so once every file is renamed, each target must still hold its
    /// own file. When one holds another writer's file or none, the result is false, each error() says so ("another
    /// writer replaced 'x.raw' during the write"), and the targets that still hold their own files are taken back.
    /// Without the lock the files are renamed by swapping names with the files they replace (where the file system
    /// can; renameat2), and a target taken back gets the file it held before; with the lock, or where names cannot
    /// be swapped, it is left without a file. Files put back are removed again when another target has changed since
    /// it was looked at. Of two writers, two that both succeed leave one's files, and a failed write leaves one
    /// writer's files or too few to be read together. Without the lock, the targets renamed before a rename that
    /// fails get back the files they held as these were swapped out (none where names cannot be swapped).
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
    /// Everything of commit() but the renaming: the buffer written, the mode taken and the file closed; the error
    /// (0: none).
    int finishWriting();

    Path m_target;
    Path m_final;
    Path m_temporary;
    std::string m_error;
    std::unique_ptr<Output> m_output;
};

/// A new file of its own with an unpredictable name, readable and writable by the owner only;
/// removed when the object goes out of scope.
class TemporaryFile
{
public:
    explicit TemporaryFile(std::string_view suffix = {});
    /// The same in the given folder (invalid when the folder does not take it).
    explicit TemporaryFile(const Directory& folder, std::string_view suffix = {});
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const Path& path() const { return m_path; }
    bool isValid() const { return !m_path.empty(); }
    /// Renames the file to the target (File::renameTo); once that succeeded the object owns no file any more.
    bool renameTo(const Path& target);

private:
    Path m_path;
};

/// A new folder of its own, removed with its contents when the object goes out of scope.
class TemporaryDirectory
{
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const Path& path() const { return m_path; }

private:
    Path m_path;
};

Path homeDirectory();
Path tempDirectory();
Path currentDirectory();
bool createDirectories(const Path& path);

} // namespace Ravelith::Filesystem
