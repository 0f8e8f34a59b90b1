#include <Ravelith/Core/Filesystem.h>

#include "FileCalls.h"

#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/SharedFolders.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <omp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace Ravelith::Filesystem {

Path Path::parentPath() const
{
    if (m_text.empty())
        return {};
    std::string t = m_text;
    while (t.size() > 1 && t.back() == '/')
        t.pop_back();
    const size_t slash = t.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return Path("/");
    return Path(t.substr(0, slash));
}

std::string Path::fileName() const
{
    std::string t = m_text;
    while (t.size() > 1 && t.back() == '/')
        t.pop_back();
    const size_t slash = t.rfind('/');
    return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::string Path::baseName() const
{
    const std::string name = fileName();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Path::extension() const
{
    const std::string name = fileName();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

Path Path::normalized() const
{
    if (m_text.empty())
        return {};
    return Path(fs::path(m_text).lexically_normal().generic_string());
}

Path Path::makeAbsolute() const
{
    return makeAbsolute(currentDirectory());
}

Path Path::makeAbsolute(const Path& base) const
{
    const fs::path joined(isAbsolute() ? m_text : (base / *this).m_text);
    // A ".." leads where the system takes it: out of the folder that a symbolic link before it leads to, not out of
    // the folder that holds the link. Such a link is replaced by the folder it leads to before its ".." is resolved;
    // every other component is resolved by its text. A link that leads nowhere, or into a circle, leaves the path
    // as it was joined, for the system to refuse as it refuses that name.
    fs::path walked;
    for (const fs::path& component : joined)
    {
        if (component == ".")
            continue;
        if (component != "..")
        {
            walked /= component;
            continue;
        }
        if (walked.has_relative_path() && walked.filename() != "..")
        {
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(walked, ec)))
            {
                fs::path followed = fs::canonical(walked, ec);
                if (ec)
                    return Path(joined.generic_string());
                walked = std::move(followed);
            }
            walked = walked.parent_path();
        }
        else if (!walked.has_root_directory())
            walked /= component;
    }
    if (walked.empty() && !joined.empty())
        return Path(".");
    return Path(walked.generic_string());
}

bool Path::exists() const
{
    std::error_code ec;
    return !m_text.empty() && fs::exists(m_text, ec);
}

int Path::followError() const
{
    if (m_text.empty())
        return ENOENT;
    struct stat status;
    return ::stat(m_text.c_str(), &status) == 0 ? 0 : errno;
}

bool Path::cannotBeFollowed() const
{
    const int error = followError();
    return error != 0 && error != ENOENT && error != ENOTDIR;
}

bool Path::isDirectory() const
{
    std::error_code ec;
    return !m_text.empty() && fs::is_directory(m_text, ec);
}

bool Path::isFile() const
{
    std::error_code ec;
    return !m_text.empty() && fs::is_regular_file(m_text, ec);
}

Path Path::operator/(const Path& other) const
{
    if (m_text.empty())
        return other;
    if (other.m_text.empty())
        return *this;
    if (other.isAbsolute())
        return other;
    if (m_text.back() == '/')
        return Path(m_text + other.m_text);
    return Path(m_text + "/" + other.m_text);
}

bool File::exists() const
{
    return m_path.isFile();
}

long long File::size() const
{
    std::error_code ec;
    const auto s = fs::file_size(m_path.string(), ec);
    return ec ? -1 : static_cast<long long>(s);
}

std::optional<ByteBuffer> File::readBinary() const
{
    return InputFile(m_path).readAll();
}

bool File::readInto(uint64_t offset, void* destination, size_t size) const
{
    return InputFile(m_path).readInto(offset, destination, size);
}

std::optional<std::string> File::readAll() const
{
    auto bytes = readBinary();
    if (!bytes)
        return std::nullopt;
    return bytes->toString();
}

std::vector<std::string> File::readText() const
{
    return InputFile(m_path).readLines().value_or(std::vector<std::string>());
}

namespace {

/// Reads are split into chunks of at least this size (and into at most one chunk per thread).
constexpr size_t kMinReadChunk = size_t(1) << 18;
/// What a read of the part of a file beyond the size it was opened with takes at a time.
constexpr size_t kGrowthChunk = size_t(1) << 16;

/// Reads up to size bytes from offset, however many calls that takes: how many it read (fewer at the end of the
/// file); -1, with errno set, on an error.
ssize_t readUpTo(int fd, uint64_t offset, uint8_t* destination, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t got = fileCalls().pread(fd, destination + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

/// Reads size bytes from offset; false on an error or the end of the file.
bool readFully(int fd, uint64_t offset, uint8_t* destination, size_t size)
{
    return readUpTo(fd, offset, destination, size) == static_cast<ssize_t>(size);
}

} // namespace

InputFile::InputFile(Path path) : m_path(std::move(path))
{
    if (m_path.empty())
    {
        m_error = ENOENT;
        return;
    }
    open(AT_FDCWD, m_path.string().c_str());
}

InputFile::InputFile(const HeldFolder& folder, std::string_view name) : m_path(folder.pathOf(name))
{
    if (folder.descriptor() < 0 || name.empty())
    {
        m_error = folder.descriptor() < 0 ? EBADF : ENOENT;
        return;
    }
    open(folder.descriptor(), std::string(name).c_str());
}

void InputFile::open(int folder, const char* name)
{
    // Without waiting: a named pipe opens at once, and is refused below as what it is.
    const int fd = fileCalls().openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0)
    {
        m_error = errno;
        // A socket is no file that opens: it is named as what it is.
        struct stat status
        {
        };
        if (m_error == ENXIO && fileCalls().fstatat(folder, name, &status, 0) == 0 && S_ISSOCK(status.st_mode))
        {
            m_kind = status.st_mode;
            m_error = EINVAL;
        }
        return;
    }
    m_fd = fd;
    struct stat status
    {
    };
    if (fileCalls().fstat(fd, &status) != 0)
    {
        m_error = errno;
        close();
        return;
    }
    if (!S_ISREG(status.st_mode))
    {
        m_kind = status.st_mode;
        m_error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        close();
        return;
    }
    // Reads wait for their bytes as a plain open's would.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_size = static_cast<uint64_t>(status.st_size);
}

InputFile::~InputFile()
{
    close();
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_error(other.m_error)
    , m_kind(other.m_kind)
    , m_size(other.m_size)
{
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other)
    {
        close();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_error = other.m_error;
        m_kind = other.m_kind;
        m_size = other.m_size;
    }
    return *this;
}

void InputFile::close()
{
    if (m_fd >= 0)
        fileCalls().close(m_fd);
    m_fd = -1;
    m_size = 0;
}

std::string InputFile::reason() const
{
    if (m_kind != 0)
        return S_ISDIR(m_kind) ? std::generic_category().message(EISDIR) : kindOfFile(m_kind) + ", not a regular file";
    return m_error == 0 ? std::string() : std::generic_category().message(m_error);
}

std::optional<ByteBuffer> InputFile::readAll(uint64_t limit)
{
    if (m_fd < 0)
        return std::nullopt;
    if (m_size > limit || m_size > std::numeric_limits<size_t>::max())
    {
        m_error = EFBIG;
        return std::nullopt;
    }
    ByteBuffer buffer(static_cast<size_t>(m_size));
    const ssize_t got = readUpTo(m_fd, 0, buffer.data(), buffer.size());
    if (got < 0)
    {
        m_error = errno;
        return std::nullopt;
    }
    // A file that shrank since it was opened ends earlier; one that grew is read on to its end.
    if (static_cast<size_t>(got) < buffer.size())
    {
        buffer.resize(static_cast<size_t>(got));
        return buffer;
    }
    uint8_t chunk[kGrowthChunk];
    for (;;)
    {
        const ssize_t more = readUpTo(m_fd, buffer.size(), chunk, sizeof(chunk));
        if (more < 0)
        {
            m_error = errno;
            return std::nullopt;
        }
        if (more == 0)
            return buffer;
        if (buffer.size() + static_cast<size_t>(more) > limit)
        {
            m_error = EFBIG;
            return std::nullopt;
        }
        buffer.append(chunk, static_cast<size_t>(more));
    }
}

std::optional<std::vector<std::string>> InputFile::readLines()
{
    const std::optional<ByteBuffer> bytes = readAll();
    if (!bytes)
        return std::nullopt;
    std::vector<std::string> lines;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // As getline splits them: a line end at the very end makes no line after it.
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool InputFile::readInto(uint64_t offset, void* destination, size_t size) const
{
    if (m_fd < 0)
        return false;
    const int fd = m_fd;
    auto* bytes = static_cast<uint8_t*>(destination);
    // Copying from the page cache is bound by one core's memory throughput: a large file is read by several
    // threads, each into its own part of the destination (whose pages it also touches first).
    const int threads = omp_in_parallel() ? 1 : omp_get_max_threads();
    const size_t chunk = threads > 1 ? std::max(kMinReadChunk,
                                                ((size + size_t(threads) - 1) / size_t(threads) + 4095) & ~size_t(4095))
                                     : size;
    const std::int64_t chunks = chunk > 0 ? std::int64_t((size + chunk - 1) / chunk) : 0;
    bool ok = true;
    if (chunks <= 1)
        ok = readFully(fd, offset, bytes, size);
    else
    {
#pragma omp parallel for schedule(static, 1) num_threads(int(std::min<std::int64_t>(chunks, threads))) reduction(&& : ok)
        for (std::int64_t k = 0; k < chunks; ++k)
        {
            const size_t begin = size_t(k) * chunk;
            ok = readFully(fd, offset + begin, bytes + begin, std::min(chunk, size - begin)) && ok;
        }
    }
    return ok;
}

namespace {

/// Whether a change at a path given to the platform is refused, a folder it changes being held by a live run
/// (SharedFolders): the refusal is logged, and errno says EBUSY.
bool refusedChange(const SharedFolders& folders)
{
    if (!folders.refused())
        return false;
    Log::write(Log::Error, "Filesystem", "{}", folders.error());
    errno = EBUSY;
    return true;
}

/// The folder of a path, as SharedFolders takes it.
Path folderOf(const Path& path)
{
    const Path parent = path.parentPath();
    return parent.empty() ? Path(".") : parent;
}

/// The folder in which a change that `folders` checked is made, by the descriptor of its hold: the folder checked,
/// whatever lies at its path meanwhile (the folder moved away, another folder, a link or a live run's folder put at
/// its name). A folder that they could not hold (one that may be searched but not read, one missing) is opened now
/// for its names; fd() is -1, with errno set, where it cannot be.
class FolderOfChange
{
public:
    FolderOfChange(const SharedFolders& folders, const Path& folder) : m_fd(folders.descriptorOf(folder))
    {
        if (m_fd >= 0)
            return;
        const std::string name = folder.empty() ? std::string(".") : folder.string();
        m_fd = m_own = fileCalls().openat(AT_FDCWD, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    }
    ~FolderOfChange()
    {
        const int error = errno;
        if (m_own >= 0)
            fileCalls().close(m_own);
        errno = error;
    }
    FolderOfChange(const FolderOfChange&) = delete;
    FolderOfChange& operator=(const FolderOfChange&) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    int m_own = -1;
};

/// Removes what lies in the folder of the descriptor, through it and the descriptors of the folders within (links are
/// removed, not followed); the folder itself stays. Whether all of it went.
bool removeWithin(int folder, int depth = 0)
{
    std::vector<std::string> names;
    if (depth > 256 || fileCalls().listFolder(folder, names) != 0)
        return false;
    bool ok = true;
    for (const std::string& name : names)
    {
        struct stat status
        {
        };
        if (fileCalls().fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (!S_ISDIR(status.st_mode))
        {
            ok = (fileCalls().unlinkat(folder, name.c_str()) == 0 || errno == ENOENT) && ok;
            continue;
        }
        const int within =
            fileCalls().openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (within < 0)
        {
            ok = false;
            continue;
        }
        ok = removeWithin(within, depth + 1) && ok;
        fileCalls().close(within);
        ok = ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 && ok;
    }
    return ok;
}

/// Writes all the bytes to the descriptor.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t done = fileCalls().write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

/// Closes the descriptor, keeping errno: whether `ok` still holds.
bool closeKeepingError(int fd, bool ok)
{
    const int error = errno;
    const bool closed = fileCalls().close(fd) == 0;
    if (ok && !closed)
        return false;
    errno = error;
    return ok;
}

/// The path that a write to `path` reaches, its links followed; none, with errno set, where a link cannot be read.
std::optional<Path> pathReachedBy(const Path& path)
{
    int linkError = 0;
    Path reached = AtomicFile::pathWrittenThrough(path, linkError);
    if (linkError == 0)
        return reached;
    errno = linkError;
    return std::nullopt;
}

/// Removes what lies at the name in the folder, a link as a link: a folder (only where it is empty) or anything else.
bool removeNameIn(int folder, const char* name)
{
    struct stat status
    {
    };
    if (fileCalls().fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(status.st_mode))
        return ::unlinkat(folder, name, AT_REMOVEDIR) == 0;
    return fileCalls().unlinkat(folder, name) == 0;
}

/// Whether the name in the folder `at` (AT_FDCWD for a path) still leads to the folder of the descriptor `held`.
bool leadsTo(int at, const char* name, int held)
{
    struct stat folder
    {
    }, now{};
    return fileCalls().fstat(held, &folder) == 0 && fileCalls().fstatat(at, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == folder.st_dev && now.st_ino == folder.st_ino;
}

} // namespace

bool File::writeBinary(ByteBufferView bytes, std::string* reason) const
{
    // A folder that a live run holds refuses the write as it refuses File's other calls; a caller that asks for the
    // reason is given the refusal, which is logged for one that does not.
    const SharedFolders folders(m_path);
    if (folders.refused())
    {
        if (reason)
            *reason = folders.error();
        else
            refusedChange(folders);
        errno = EBUSY;
        return false;
    }
    AtomicFile file(m_path);
    if (file.write(bytes) && file.commit())
        return true;
    if (reason)
        *reason = file.error();
    return false;
}

bool File::writeText(std::string_view text, std::string* reason) const
{
    return writeBinary(ByteBufferView(text), reason);
}

bool File::appendText(std::string_view text) const
{
    // Appended in place: the file keeps its name and its other links.
    const SharedFolders folders(m_path);
    if (refusedChange(folders))
        return false;
    // In the folder checked, through its hold.
    const std::optional<Path> file = pathReachedBy(m_path);
    if (!file)
        return false;
    const FolderOfChange folder(folders, folderOf(*file));
    if (folder.fd() < 0)
        return false;
    const int fd = fileCalls().openat(folder.fd(), file->fileName().c_str(),
                                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    return closeKeepingError(fd, writeAll(fd, text.data(), text.size()));
}

bool File::remove() const
{
    const SharedFolders folders(m_path, PathChange::Remove);
    if (refusedChange(folders))
        return false;
    const FolderOfChange folder(folders, folderOf(m_path));
    return folder.fd() >= 0 && removeNameIn(folder.fd(), m_path.fileName().c_str());
}

bool File::copyTo(const Path& target, bool overwrite) const
{
    const SharedFolders folders(target);
    if (refusedChange(folders))
        return false;
    InputFile source(m_path);
    struct stat from
    {
    };
    if (!source.isOpen() || fileCalls().fstat(source.descriptor(), &from) != 0)
    {
        if (!source.isOpen())
            errno = source.error();
        return false;
    }
    // Written in the folder checked, through its hold: the target with its links followed, as a copy that replaces
    // follows them. One that replaces nothing takes only a free name, and a link there (even one that leads nowhere)
    // takes the name: it is not followed, and the exclusive open refuses it.
    const std::optional<Path> file = overwrite ? pathReachedBy(target) : std::optional<Path>(target);
    if (!file)
        return false;
    const FolderOfChange folder(folders, folderOf(*file));
    if (folder.fd() < 0)
        return false;
    const std::string name = file->fileName();
    struct stat there
    {
    };
    if (fileCalls().fstatat(folder.fd(), name.c_str(), &there, 0) == 0)
    {
        errno = !S_ISREG(there.st_mode) ? EINVAL : !overwrite ? EEXIST : 0;
        if (errno != 0)
            return false;
    }
    const int fd = fileCalls().openat(folder.fd(), name.c_str(),
                                      O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (overwrite ? 0 : O_EXCL),
                                      0600);
    if (fd < 0)
        return false;
    struct stat to
    {
    };
    if (fileCalls().fstat(fd, &to) != 0)
        return closeKeepingError(fd, false);
    // Only a regular file other than the source is written.
    if (!S_ISREG(to.st_mode) || (to.st_dev == from.st_dev && to.st_ino == from.st_ino))
    {
        errno = S_ISREG(to.st_mode) ? EEXIST : EINVAL;
        return closeKeepingError(fd, false);
    }
    bool ok = ::ftruncate(fd, 0) == 0 && fileCalls().fchmod(fd, from.st_mode & 07777) == 0;
    std::vector<char> chunk(size_t(1) << 20);
    for (off_t offset = 0; ok;)
    {
        const ssize_t got = fileCalls().pread(source.descriptor(), chunk.data(), chunk.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        ok = writeAll(fd, chunk.data(), static_cast<size_t>(got));
        offset += got;
    }
    return closeKeepingError(fd, ok);
}

bool File::renameTo(const Path& target) const
{
    if (m_path.empty() || target.empty())
        return false;
    SharedFolders folders(m_path, PathChange::MoveAway);
    folders.add(target, PathChange::Replace);
    if (refusedChange(folders))
        return false;
    // Between the folders checked, through their holds.
    const FolderOfChange from(folders, folderOf(m_path));
    const FolderOfChange to(folders, folderOf(target));
    if (from.fd() < 0 || to.fd() < 0)
        return false;
    return fileCalls().renameat2(from.fd(), m_path.fileName().c_str(), to.fd(), target.fileName().c_str(), 0) == 0;
}

std::optional<std::chrono::system_clock::time_point> File::lastModified() const
{
    std::error_code ec;
    const auto t = fs::last_write_time(m_path.string(), ec);
    if (ec)
        return std::nullopt;
    return std::chrono::file_clock::to_sys(t);
}

bool Directory::exists() const
{
    return m_path.isDirectory();
}

bool Directory::create() const
{
    return createDirectories(m_path);
}

std::vector<Path> Directory::scan(bool recursive, bool filesOnly) const
{
    std::vector<Path> entries;
    std::error_code ec;
    if (!exists())
        return entries;
    auto add = [&](const fs::directory_entry& e) {
        if (!filesOnly || e.is_regular_file(ec))
            entries.emplace_back(e.path().generic_string());
    };
    if (recursive)
        for (const auto& e : fs::recursive_directory_iterator(m_path.string(), ec))
            add(e);
    else
        for (const auto& e : fs::directory_iterator(m_path.string(), ec))
            add(e);
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool Directory::removeContents() const
{
    if (!exists())
        return false;
    const SharedFolders folders(m_path, PathChange::Empty);
    if (refusedChange(folders))
        return false;
    // The folder checked is emptied, through its hold.
    const FolderOfChange folder(folders, m_path);
    return folder.fd() >= 0 && removeWithin(folder.fd());
}

bool Directory::remove() const
{
    const SharedFolders folders(m_path, PathChange::Remove);
    if (refusedChange(folders))
        return false;
    const FolderOfChange above(folders, folderOf(m_path));
    if (above.fd() < 0)
        return errno == ENOENT || errno == ENOTDIR;
    const std::string name = m_path.fileName();
    // One that may be searched but not read (reached, not opened for reading) goes as a folder that was not held.
    if (const int held = folders.descriptorOf(m_path); held >= 0 && (::fcntl(held, F_GETFL) & O_PATH) == 0)
    {
        // The folder checked is emptied through its hold, and its name goes only where it still leads there.
        const bool emptied = removeWithin(held);
        if (!leadsTo(above.fd(), name.c_str(), held))
        {
            errno = EBUSY;
            return false;
        }
        return ::unlinkat(above.fd(), name.c_str(), AT_REMOVEDIR) == 0 && emptied;
    }
    // A file or a link goes; so does a folder that could not be held, where it is empty. Nothing there is nothing to
    // remove.
    return removeNameIn(above.fd(), name.c_str()) || errno == ENOENT;
}

bool Directory::isWritable() const
{
    return exists() && ::access(m_path.string().c_str(), W_OK) == 0;
}

TemporaryFile::TemporaryFile(std::string_view suffix) : TemporaryFile(Directory(tempDirectory()), suffix) {}

TemporaryFile::TemporaryFile(const Directory& folder, std::string_view suffix)
{
    if (folder.path().empty())
        return;
    // The folder is held beside other writers for as long as the file lives in it.
    auto shared = std::make_unique<SharedFolders>(folder.path() / Path("ravelith-XXXXXX"), PathChange::Replace);
    if (refusedChange(*shared))
        return;
    std::string pattern = (folder.path() / Path("ravelith-XXXXXX")).string() + std::string(suffix);
    // mkstemps creates the file exclusively with permissions 0600 and a random name.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd >= 0)
    {
        ::close(fd);
        m_path = Path(pattern);
        m_folders = std::move(shared);
    }
}

TemporaryFile::~TemporaryFile()
{
    if (!m_path.empty())
    {
        // From the folder it was made in, through its hold.
        const SharedFolders none;
        const FolderOfChange folder(m_folders ? *m_folders : none, folderOf(m_path));
        if (folder.fd() >= 0)
            fileCalls().unlinkat(folder.fd(), m_path.fileName().c_str());
    }
}

bool TemporaryFile::renameTo(const Path& target)
{
    if (!File(m_path).renameTo(target))
        return false;
    m_path = Path();
    m_folders.reset();
    return true;
}

TemporaryDirectory::TemporaryDirectory()
{
    std::string pattern = (tempDirectory() / Path("ravelith-XXXXXX")).string();
    if (refusedChange(SharedFolders(Path(pattern), PathChange::Replace)))
        return;
    if (!::mkdtemp(pattern.data()))
        return;
    m_path = Path(pattern);
    m_fd = fileCalls().openat(AT_FDCWD, pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
}

TemporaryDirectory::~TemporaryDirectory()
{
    if (m_path.empty())
        return;
    if (m_fd < 0)
    {
        // Never opened: only an empty folder at the path goes.
        ::rmdir(m_path.string().c_str());
        return;
    }
    removeWithin(m_fd);
    // The name goes only where it still leads to the folder made.
    if (leadsTo(AT_FDCWD, m_path.string().c_str(), m_fd))
        ::rmdir(m_path.string().c_str());
    fileCalls().close(m_fd);
}

Path homeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return Path(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return Path(pw->pw_dir);
    return Path("/");
}

Path tempDirectory()
{
    std::error_code ec;
    const auto t = fs::temp_directory_path(ec);
    return ec ? Path("/tmp") : Path(t.generic_string());
}

Path currentDirectory()
{
    std::error_code ec;
    const auto c = fs::current_path(ec);
    return ec ? Path("/") : Path(c.generic_string());
}

bool createDirectories(const Path& path)
{
    if (path.empty())
        return false;
    // Each folder made in the folder above it that is held then, through its descriptor.
    SharedFolders folders;
    const int error = folders.makeFolders(path);
    if (refusedChange(folders))
        return false;
    return (error == 0 || error == EEXIST) && path.isDirectory();
}

std::string kindOfFile(unsigned int mode)
{
    switch (mode & S_IFMT)
    {
        case S_IFREG: return "a file";
        case S_IFDIR: return "a folder";
        case S_IFLNK: return "a symbolic link";
        case S_IFIFO: return "a named pipe (FIFO)";
        case S_IFSOCK: return "a socket";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        default: return "not a regular file";
    }
}

} // namespace Ravelith::Filesystem
