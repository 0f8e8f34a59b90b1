#pragma once

#include <Ravelith/Core/ByteBuffer.h>

#include <chrono>
#include <cstdint>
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

    /// This path against the current folder when relative; "." and ".." components are resolved, a ".." after a
    /// symbolic link out of the folder that the link leads to, as the system resolves it.
    Path makeAbsolute() const;
    /// This path against the given base when relative, resolved as makeAbsolute() resolves it.
    Path makeAbsolute(const Path& base) const;
    /// Resolves "." and ".." components and repeated separators without touching the disk.
    Path normalized() const;

    bool exists() const;
    bool isDirectory() const;
    bool isFile() const;
    /// Why the path leads to nothing: the system's error number of following it (ENOENT or ENOTDIR where nothing lies
    /// at its end, ELOOP for a circle of symbolic links, EACCES for a folder on the way that may not be searched,
    /// ENAMETOOLONG, ...); 0 when something lies there, and ENOENT for an empty path. exists() is false for every
    /// nonzero one.
    int followError() const;
    /// A name that cannot be followed: followError() is neither 0 nor one that says that nothing lies there.
    bool cannotBeFollowed() const;

    Path operator/(const Path& other) const;
    Path operator+(std::string_view suffix) const { return Path(m_text + std::string(suffix)); }
    bool operator==(const Path& other) const = default;
    bool operator<(const Path& other) const { return m_text < other.m_text; }

private:
    std::string m_text;
};

class InputFile;
class HeldFolder;
class SharedFolders;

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

    /// The whole file, opened once as InputFile opens it: none when what lies at the name is no regular file or
    /// cannot be read.
    std::optional<ByteBuffer> readBinary() const;
    /// Reads the size bytes from offset of the file into destination (InputFile::readInto). False when the file
    /// cannot be opened or read, or holds fewer bytes (destination is then partly written).
    bool readInto(uint64_t offset, void* destination, size_t size) const;
    /// The whole file as text.
    std::optional<std::string> readAll() const;
    /// The file's lines without line ends (an empty list when it cannot be read).
    std::vector<std::string> readText() const;

    /// Writes the file whole or not at all (through an AtomicFile): a file of the name stays as it was unless every
    /// byte was written. False on failure, with the system's reason in `reason` when given.
    bool writeBinary(ByteBufferView bytes, std::string* reason = nullptr) const;
    bool writeText(std::string_view text, std::string* reason = nullptr) const;
    /// The calls below change a folder by the path given: one that a live run holds as its own (HeldFolder) refuses
    /// them before anything is done (SharedFolders; the refusal logged, errno EBUSY), and each holds its folders
    /// beside other writers while it changes them. Appends in place: the file keeps its name and its links.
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

/// A file opened once for reading, and judged by what was opened, never by what lay at its name before or after: the
/// name is opened without waiting (a named pipe there does not hold the open until a writer comes), and what the
/// descriptor holds is either a regular file, read from there whole, or refused naming what it is (a folder, a named
/// pipe, a socket, a device). Every reader of the platform, the library and the host opens its files through it, so
/// that another process that puts something else at a name between a look at it and the read makes no reader wait,
/// nor fail for a false reason.
class InputFile
{
public:
    /// Opens what lies at the path now (symbolic links followed).
    explicit InputFile(Path path);
    /// Opens what lies at the name in the held folder now, through the hold's descriptor (a link at the name is
    /// followed); path() is the folder's path joined with the name.
    InputFile(const HeldFolder& folder, std::string_view name);
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const Path& path() const { return m_path; }
    /// Whether a regular file is open for reading.
    bool isOpen() const { return m_fd >= 0; }
    /// Why not, or why the last read failed: the system's error number (ENOENT, EACCES, ELOOP, EFBIG for a file
    /// beyond a read's limit, ...), EISDIR for a folder and EINVAL for any other file that is no regular one; 0 while
    /// nothing failed.
    int error() const { return m_error; }
    /// The kind of file (its st_mode) that lay at the name when it is no regular file; 0 otherwise.
    unsigned int kind() const { return m_kind; }
    /// The failure in words, as a reader's message gives it after the file's name: the system's reason ("No such
    /// file or directory", "Is a directory" for a folder, "Permission denied"), or what lay at the name ("a named
    /// pipe (FIFO), not a regular file"); empty while nothing failed.
    std::string reason() const;
    /// The size of the file that was opened, as it was opened (0 when none is open).
    uint64_t size() const { return m_size; }
    /// The descriptor the file is read through; -1 when none is open.
    int descriptor() const { return m_fd; }

    /// The file from its start to its end, however its size changed since it was opened; none when it cannot be
    /// read, or holds more than `limit` bytes (EFBIG).
    std::optional<ByteBuffer> readAll(uint64_t limit = UINT64_MAX);
    /// The file's lines without their line ends, as readAll() reads it (a last line without its line end is one).
    std::optional<std::vector<std::string>> readLines();
    /// Reads the size bytes from offset into destination. Large reads are split into chunks read on the OpenMP
    /// threads straight into their place. False when none is open, reading fails or the file holds fewer bytes
    /// (destination is then partly written).
    bool readInto(uint64_t offset, void* destination, size_t size) const;

private:
    void open(int folder, const char* name);
    void close();

    Path m_path;
    int m_fd = -1;
    int m_error = 0;
    unsigned int m_kind = 0;
    uint64_t m_size = 0;
};

class Directory
{
public:
    Directory() = default;
    Directory(Path path) : m_path(std::move(path)) {}

    const Path& path() const { return m_path; }
    bool exists() const;
    /// Creates the folder and its missing parents. This and the removals are refused where they would change a
    /// folder that a live run holds as its own, as File's calls are.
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

/// A new file of its own with an unpredictable name, readable and writable by the owner only;
/// removed when the object goes out of scope. Its folder is held beside other writers while it lives there
/// (SharedFolders): none is made in a folder that a live run holds as its own.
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
    /// The folder it lives in, held beside other writers (SharedFolders) until the file is gone.
    std::unique_ptr<SharedFolders> m_folders;
};

/// A new folder of its own, removed with its contents when the object goes out of scope. Its contents are reached
/// through a descriptor of the folder made, never by its path: a folder moved away meanwhile is emptied where it is,
/// and whatever another process put at its path (another folder, a live run's, a link) is left as it is.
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
    /// The folder made (open for reading); -1 where none was.
    int m_fd = -1;
};

Path homeDirectory();
Path tempDirectory();
Path currentDirectory();
bool createDirectories(const Path& path);
/// What kind of file a file's mode (st_mode) names, as a message says it: "a folder", "a symbolic link", "a named pipe
/// (FIFO)", "a socket", "a character device", "a block device"; "a file" for a regular file.
std::string kindOfFile(unsigned int mode);

} // namespace Ravelith::Filesystem

// AtomicFile, through which File writes, is declared apart with the rules that keep a write safe.
#include <Ravelith/Core/AtomicFile.h>
