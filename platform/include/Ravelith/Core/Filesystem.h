#pragma once

#include <Ravelith/Core/ByteBuffer.h>

#include <chrono>
#include <cstdint>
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
/// What kind of file a file's mode (st_mode) names, as a message says it: "a folder", "a symbolic link", "a named pipe
/// (FIFO)", "a socket", "a character device", "a block device"; "a file" for a regular file.
std::string kindOfFile(unsigned int mode);

} // namespace Ravelith::Filesystem

// AtomicFile, through which File writes, is declared apart with the rules that keep a write safe.
#include <Ravelith/Core/AtomicFile.h>
