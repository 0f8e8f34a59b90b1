#pragma once

// The platform's own: files known by their numbers, for AtomicFile's renames and the pair lock.

#include "FileCalls.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace Ravelith::Filesystem::detail {

/// A file by its device and inode numbers.
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

/// The file that the name holds in the folder (a descriptor, or AT_FDCWD for a path; a link is not followed); none
/// when it holds none.
inline std::optional<FileId> fileAt(int folder, const char* name)
{
    struct stat status
    {
    };
    if (fileCalls().fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

/// A file held by a descriptor of its own. A file system may give the numbers of a removed file to a new one, but not
/// while the removed one is still open: a name holds the held file exactly when it holds a file of its numbers, also
/// after other writers have removed it from every name.
class HeldFile
{
public:
    HeldFile() = default;
    HeldFile(HeldFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_id(std::exchange(other.m_id, {})) {}
    HeldFile& operator=(HeldFile&& other) noexcept
    {
        if (this != &other)
        {
            release();
            m_fd = std::exchange(other.m_fd, -1);
            m_id = std::exchange(other.m_id, {});
        }
        return *this;
    }
    ~HeldFile() { release(); }

    /// Holds the file that the name in the folder holds now (a link itself, not the file it leads to), opened as a
    /// place in the file system only (O_PATH), which needs no permission on the file; false, holding none, when the
    /// name holds no file (errno ENOENT) or the file cannot be held.
    bool holdAt(int folder, const char* name)
    {
        release();
        const int fd = fileCalls().openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
        return fd >= 0 && hold(fd);
    }
    /// Holds the file of the open descriptor, by a descriptor of its own.
    bool holdOpen(int fd)
    {
        release();
        const int own = fileCalls().duplicate(fd);
        return own >= 0 && hold(own);
    }
    void release()
    {
        if (m_fd >= 0)
            fileCalls().close(m_fd);
        m_fd = -1;
        m_id.reset();
    }

    /// The held file; none while none is held.
    const std::optional<FileId>& id() const { return m_id; }
    /// The descriptor that holds it; -1 while none is held.
    int descriptor() const { return m_fd; }
    /// Whether the name in the folder holds the held file.
    bool isAt(int folder, const char* name) const { return m_id && fileAt(folder, name) == m_id; }

private:
    bool hold(int fd)
    {
        struct stat status
        {
        };
        if (fileCalls().fstat(fd, &status) != 0)
        {
            const int error = errno;
            fileCalls().close(fd);
            errno = error;
            return false;
        }
        m_fd = fd;
        m_id = FileId{status.st_dev, status.st_ino};
        return true;
    }

    int m_fd = -1;
    std::optional<FileId> m_id;
};

} // namespace Ravelith::Filesystem::detail
