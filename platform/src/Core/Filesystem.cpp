#include <Ravelith/Core/Filesystem.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <omp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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
    if (isAbsolute())
        return normalized();
    return (base / *this).normalized();
}

bool Path::exists() const
{
    std::error_code ec;
    return !m_text.empty() && fs::exists(m_text, ec);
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
    std::ifstream in(m_path.string(), std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0)
        return std::nullopt;
    in.seekg(0, std::ios::beg);
    ByteBuffer buffer(static_cast<size_t>(length));
    if (length > 0 && !in.read(reinterpret_cast<char*>(buffer.data()), length))
        return std::nullopt;
    return buffer;
}

namespace {

/// Reads are split into chunks of at least this size (and into at most one chunk per thread).
constexpr size_t kMinReadChunk = size_t(1) << 18;

/// Reads size bytes from offset, however many calls that takes; false on an error or the end of the file.
bool readFully(int fd, uint64_t offset, uint8_t* destination, size_t size)
{
    while (size > 0)
    {
        const ssize_t got = ::pread(fd, destination, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        destination += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

bool File::readInto(uint64_t offset, void* destination, size_t size) const
{
    const int fd = ::open(m_path.string().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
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
    ::close(fd);
    return ok;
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
    std::vector<std::string> lines;
    std::ifstream in(m_path.string());
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool File::writeBinary(ByteBufferView bytes, std::string* reason) const
{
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
    std::ofstream out(m_path.string(), std::ios::binary | std::ios::app);
    if (!out)
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return bool(out);
}

bool File::remove() const
{
    std::error_code ec;
    return fs::remove(m_path.string(), ec) && !ec;
}

bool File::copyTo(const Path& target, bool overwrite) const
{
    std::error_code ec;
    const auto options = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
    return fs::copy_file(m_path.string(), target.string(), options, ec) && !ec;
}

bool File::renameTo(const Path& target) const
{
    return !m_path.empty() && !target.empty() && ::rename(m_path.string().c_str(), target.string().c_str()) == 0;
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
    std::error_code ec;
    bool ok = true;
    for (const auto& e : fs::directory_iterator(m_path.string(), ec))
    {
        fs::remove_all(e.path(), ec);
        ok = ok && !ec;
    }
    return ok && !ec;
}

bool Directory::remove() const
{
    std::error_code ec;
    fs::remove_all(m_path.string(), ec);
    return !ec;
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
    std::string pattern = (folder.path() / Path("ravelith-XXXXXX")).string() + std::string(suffix);
    // mkstemps creates the file exclusively with permissions 0600 and a random name.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd >= 0)
    {
        ::close(fd);
        m_path = Path(pattern);
    }
}

TemporaryFile::~TemporaryFile()
{
    if (!m_path.empty())
    {
        std::error_code ec;
        fs::remove(m_path.string(), ec);
    }
}

bool TemporaryFile::renameTo(const Path& target)
{
    if (!File(m_path).renameTo(target))
        return false;
    m_path = Path();
    return true;
}

TemporaryDirectory::TemporaryDirectory()
{
    std::string pattern = (tempDirectory() / Path("ravelith-XXXXXX")).string();
    if (::mkdtemp(pattern.data()))
        m_path = Path(pattern);
}

TemporaryDirectory::~TemporaryDirectory()
{
    if (!m_path.empty())
    {
        std::error_code ec;
        fs::remove_all(m_path.string(), ec);
    }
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
    std::error_code ec;
    fs::create_directories(path.string(), ec);
    return !ec && path.isDirectory();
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
