#include <Ravelith/Core/AtomicFile.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/SharedFolders.h>

#include "FileCalls.h"
#include "FilesInFlight.h"
#include "FolderLocks.h"
#include "HeldFile.h"
#include "HiddenNames.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace Ravelith::Filesystem {

using namespace detail;

namespace {

/// Writes of more than this go to the file directly instead of through the stream's buffer.
constexpr size_t kStreamBufferSize = size_t(1) << 16;
/// The most one write call is given (the system writes at most about 2 GiB at once).
constexpr size_t kMaxWriteCall = size_t(1) << 30;

std::string systemErrorText(int error)
{
    return std::generic_category().message(error);
}

/// Takes the lock of a hidden file just made (`fd`, open for writing, under `name` in the folder), which its writer
/// holds until the file has its target's name, so that a run that removes what killed writers left unfinished leaves it
/// alone (AtomicFile::removeIfUnfinished). Whether the writer holds it, or the file system takes no locks (where no
/// remover can lock it either, and none removes it). False where a remover held the lock as it was asked for, or took
/// the file off its name before it was taken: the file is given up then (removed where its name still holds it, closed,
/// and known to the handler of an ending signal no more), and the writer makes another.
bool holdNewHiddenFile(int fd, int folder, const std::string& name, InFlightPlace& place)
{
    struct stat own
    {
    };
    const bool locked = fileCalls().flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK)
        return true;
    const bool stat = fileCalls().fstat(fd, &own) == 0;
    const bool atItsName = stat && fileAt(folder, name.c_str()) == FileId{own.st_dev, own.st_ino};
    if (locked && (atItsName || !stat))
        return true;
    if (atItsName)
        fileCalls().unlinkat(folder, name.c_str());
    fileCalls().close(fd);
    releaseInFlight(place);
    return false;
}

/// Gives the new file (`fd`) the permissions of the file it replaces (`replaced`): its owner and group, as far as the
/// writer may give them (the superuser both, the owner a group that it is in; a file system without owners none),
/// and its mode. The error of the mode (0: none); an owner or group that cannot be given stays the writer's.
int takePermissionsOf(int fd, const struct stat& replaced)
{
    struct stat own
    {
    };
    if (fileCalls().fstat(fd, &own) == 0 && (own.st_uid != replaced.st_uid || own.st_gid != replaced.st_gid))
        if (own.st_uid == replaced.st_uid || fileCalls().fchown(fd, replaced.st_uid, replaced.st_gid) != 0)
            if (own.st_gid != replaced.st_gid)
                fileCalls().fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    return fileCalls().fchmod(fd, replaced.st_mode & 0777) == 0 ? 0 : errno;
}

} // namespace

std::string detail::randomNamePart()
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> counter{0};
    uint8_t bytes[kRandomLength] = {};
    if (::getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bytes)))
    {
        // No entropy yet: unique within the process, and O_EXCL keeps other processes' names apart.
        uint64_t x = (uint64_t(::getpid()) << 32) ^ counter.fetch_add(1) ^
                     uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        for (uint8_t& b : bytes)
        {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<uint8_t>(x >> 56);
        }
    }
    std::string text(kRandomLength, 'a');
    for (size_t i = 0; i < kRandomLength; ++i)
        text[i] = alphabet[bytes[i] % (sizeof(alphabet) - 1)];
    return text;
}

/// The open file and the stream's buffer; the first error of a write is kept, and nothing is written after it.
struct AtomicFile::Output : std::streambuf
{
    // The buffer is written before it is read: it is not cleared first.
    Output() : buffer(std::make_unique_for_overwrite<char[]>(kStreamBufferSize))
    {
        setp(buffer.get(), buffer.get() + kStreamBufferSize);
    }
    ~Output() override
    {
        close();
        letGoOfFolder();
    }

    bool writeAll(const char* data, size_t size)
    {
        while (size > 0 && error == 0)
        {
            if (fd < 0)
            {
                error = EBADF;
                break;
            }
            const ssize_t n = fileCalls().write(fd, data, std::min(size, kMaxWriteCall));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                error = n < 0 ? errno : EIO;
                break;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return error == 0;
    }

    bool flushBuffer()
    {
        const size_t pending = static_cast<size_t>(pptr() - pbase());
        setp(buffer.get(), buffer.get() + kStreamBufferSize);
        return writeAll(buffer.get(), pending);
    }

    bool append(const char* data, size_t size)
    {
        if (error != 0)
            return false;
        if (size > static_cast<size_t>(epptr() - pptr()))
        {
            if (!flushBuffer())
                return false;
            if (size >= kStreamBufferSize)
                return writeAll(data, size);
        }
        std::copy(data, data + size, pptr());
        pbump(static_cast<int>(size));
        return true;
    }

    int_type overflow(int_type c) override
    {
        if (!flushBuffer())
            return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        return append(data, static_cast<size_t>(size)) ? size : 0;
    }

    int sync() override { return flushBuffer() ? 0 : -1; }

    /// Closes the file; false with the error kept when closing reports a failed write.
    bool close()
    {
        if (fd < 0)
            return true;
        const int result = fileCalls().close(fd);
        fd = -1;
        if (result != 0 && errno != EINTR && error == 0)
            error = errno;
        return result == 0 || errno == EINTR;
    }

    /// Lets go of the folder written into, once no place among the files in flight names a file in it: not once the
    /// process ends on a signal, whose handler may be removing such a file (or the lock file of files written
    /// together) through the folder's descriptor; the process's end closes it.
    void letGoOfFolder()
    {
        if (fileCalls().filesInFlight().ending.load())
        {
            // Left open, and the hold with it.
            (void)shared.detach();
            ownFolder = -1;
            return;
        }
        if (ownFolder >= 0)
            fileCalls().close(ownFolder);
        ownFolder = -1;
        shared.release();
    }

    int fd = -1;
    int error = 0;
    bool inPlace = false;
    /// The folder written into: every name of the write is taken in it, through this descriptor, which is the shared
    /// hold's (a target given by its path) or the writer's own copy of a held folder's.
    int folder = -1;
    int ownFolder = -1;
    HeldFolder shared;
    /// The file, held after it is closed until the files written together have been looked at.
    HeldFile kept;
    /// The hidden file's place among the files in flight.
    InFlightPlace inFlight;
    std::unique_ptr<char[]> buffer;
    std::unique_ptr<std::ostream> stream;
};

AtomicFile::AtomicFile(Path target) : m_target(std::move(target)), m_output(std::make_unique<Output>())
{
    if (m_target.empty())
    {
        fail(ENOENT);
        return;
    }
    int linkError = 0;
    m_final = pathWrittenThrough(m_target, linkError);
    if (linkError != 0)
    {
        fail(linkError);
        return;
    }
    if (!shareFolder())
        return;
    create(true);
}

AtomicFile::AtomicFile(const HeldFolder& folder, std::string_view name)
    : m_target(folder.pathOf(name))
    , m_final(m_target)
    , m_output(std::make_unique<Output>())
{
    m_name = std::string(name);
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    {
        fail(EINVAL);
        return;
    }
    if (folder.descriptor() < 0 || (m_output->ownFolder = fileCalls().duplicate(folder.descriptor())) < 0)
    {
        fail(folder.descriptor() < 0 ? EBADF : errno);
        return;
    }
    m_output->folder = m_output->ownFolder;
    create(false);
}

bool AtomicFile::shareFolder()
{
    const Path folder = m_final.parentPath();
    m_name = m_final.fileName();
    m_output->shared = HeldFolder::share(folder);
    switch (m_output->shared.outcome())
    {
        case HeldFolder::Outcome::Held:
        case HeldFolder::Outcome::Unlocked: m_output->folder = m_output->shared.descriptor(); return true;
        case HeldFolder::Outcome::HeldByAnotherRun:
        case HeldFolder::Outcome::HeldByThisRun:
            m_error = refusalAt(m_target, m_output->shared, PathChange::Write);
            m_output->shared.release();
            return fail(EBUSY);
        case HeldFolder::Outcome::None:
        case HeldFolder::Outcome::Failed: break;
    }
    // A folder that may be searched but not read takes files too, without a hold: one that a run holds as its own
    // was refused above, and the one looked at is written into, through the descriptor that reached it.
    const int error = m_output->shared.errorCode();
    m_output->ownFolder = error == EACCES ? m_output->shared.detach() : -1;
    m_output->shared.release();
    if (m_output->ownFolder < 0)
        return fail(error);
    m_output->folder = m_output->ownFolder;
    return true;
}

void AtomicFile::create(bool followLinks)
{
    const int at = m_output->folder;
    const char* target = m_name.c_str();
    struct stat status
    {
    };
    const bool exists = fileCalls().fstatat(at, target, &status, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    // A file that could not be written in place is not replaced either.
    if (exists && S_ISREG(status.st_mode) && fileCalls().faccessat(at, target, W_OK) != 0)
    {
        fail(errno);
        return;
    }
    if (exists && S_ISDIR(status.st_mode))
    {
        fail(EISDIR);
        return;
    }
    // A device or a pipe has no content to keep and cannot be replaced: it is written to as it is. In a held folder
    // whatever lies at the name (a link, a pipe) is the folder's own, which a new file takes the name of.
    if (exists && followLinks && !S_ISREG(status.st_mode))
    {
        // Only the thing looked at is written: what another process put at the name meanwhile (a link to a file of
        // another folder, a second name of one) is opened without truncating it, and left as it is.
        m_output->fd = fileCalls().openat(at, target, O_WRONLY | O_CLOEXEC | O_NOCTTY, 0);
        m_output->inPlace = true;
        if (m_output->fd < 0)
        {
            fail(errno);
            return;
        }
        struct stat opened
        {
        };
        if (fileCalls().fstat(m_output->fd, &opened) != 0)
        {
            fail(errno);
            return;
        }
        if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino || S_ISREG(opened.st_mode))
        {
            m_error = "'" + m_target.string() + "' was replaced as the write began: it is not written";
            fail(EAGAIN);
        }
        return;
    }
    const Path folder = m_final.parentPath();
    size_t namePart = kLongNamePart;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::string hidden = ".";
        hidden.append(m_name, 0, namePart).append(".").append(randomNamePart()).append(kTemporarySuffix);
        int fd = -1;
        int openError = 0;
        // Known to removeUnfinishedFiles before it exists. Created as a plain file would be (0666 less the umask); a
        // file that replaces another takes that one's owner, group and mode before anything is written, so that its
        // content is never readable by more users than the old one's, nor by fewer. It is made with no wider mode than
        // the old one's: a reader that opened it before it took that mode would keep reading what is written.
        const mode_t created = exists && S_ISREG(status.st_mode) ? (status.st_mode & 0777) : 0666;
        InFlightPlace place;
        if (!openInFlight(place, at, hidden, InFlightFile::Hidden, fd, openError, [&] {
                return fileCalls().openat(at, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, created);
            }))
        {
            fail(EINTR);
            return;
        }
        if (fd >= 0 && !holdNewHiddenFile(fd, at, hidden, place))
            continue;
        if (fd >= 0)
        {
            m_output->inFlight = place;
            m_output->fd = fd;
            m_temporary = folder.empty() ? Path(hidden) : folder / Path(hidden);
            m_hidden = std::move(hidden);
            if (exists && S_ISREG(status.st_mode))
                if (const int error = takePermissionsOf(fd, status); error != 0)
                    fail(error);
            return;
        }
        if (openError == ENAMETOOLONG && namePart > kShortNamePart && m_name.size() > kShortNamePart)
        {
            namePart = kShortNamePart;
            continue;
        }
        if (openError != EEXIST)
        {
            fail(openError);
            return;
        }
    }
    fail(EEXIST);
}

AtomicFile::~AtomicFile()
{
    discard();
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept
{
    if (this != &other)
    {
        discard();
        m_target = std::move(other.m_target);
        m_final = std::move(other.m_final);
        m_name = std::move(other.m_name);
        m_hidden = std::move(other.m_hidden);
        m_temporary = std::move(other.m_temporary);
        m_error = std::move(other.m_error);
        m_output = std::move(other.m_output);
        other.m_temporary = Path();
        other.m_hidden.clear();
    }
    return *this;
}

bool AtomicFile::good() const
{
    return m_output && m_output->fd >= 0 && m_output->error == 0;
}

std::string AtomicFile::error() const
{
    if (m_error.empty() && m_output && m_output->error != 0)
        return systemErrorText(m_output->error);
    return m_error;
}

bool AtomicFile::write(ByteBufferView bytes)
{
    if (!good())
        return false;
    return m_output->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::ostream& AtomicFile::stream()
{
    if (!m_output->stream)
    {
        m_output->stream = std::make_unique<std::ostream>(m_output.get());
        if (!good())
            m_output->stream->setstate(std::ios::badbit);
    }
    return *m_output->stream;
}

int AtomicFile::finishWriting(bool keep)
{
    if (!good())
        return m_output && m_output->error != 0 ? m_output->error : EBADF;
    if (!m_output->flushBuffer())
        return m_output->error;
    if (m_output->inPlace)
        return m_output->close() ? 0 : m_output->error;
    struct stat status
    {
    };
    if (fileCalls().fstatat(m_output->folder, m_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode))
        if (const int error = takePermissionsOf(m_output->fd, status); error != 0)
            return error;
    if (keep && !m_output->kept.holdOpen(m_output->fd))
        return errno;
    // Closing is where some file systems report that the data did not fit.
    if (!m_output->close())
        return m_output->error;
    return 0;
}

bool AtomicFile::commit(CommitMode mode)
{
    // The hidden file stays held (and so locked) until it has the target's name.
    if (const int error = finishWriting(true); error != 0)
        return fail(error);
    if (m_output->inPlace)
    {
        if (mode == CommitMode::NoReplace)
            return failTaken();
        m_output->letGoOfFolder();
        return true;
    }
    const int at = m_output->folder;
    // Whether the file took its name as a second one (a hard link), its hidden name still to go.
    bool linked = false;
    if (mode == CommitMode::Replace)
    {
        if (fileCalls().renameat2(at, m_hidden.c_str(), at, m_name.c_str(), 0) != 0)
            return fail(errno);
    }
    else if (const int error = takeFreeName(linked); error == EEXIST)
        return failTaken();
    else if (error != 0)
        return fail(error);
    // Once the file has its name, its lock goes: a remover that takes its hidden name off meanwhile takes a second
    // name only.
    m_output->kept.release();
    if (linked)
        fileCalls().unlinkat(at, m_hidden.c_str());
    m_temporary = Path();
    m_hidden.clear();
    releaseInFlight(m_output->inFlight);
    m_output->letGoOfFolder();
    return true;
}

int AtomicFile::takeFreeName(bool& linked)
{
    const int at = m_output->folder;
    const char* hidden = m_hidden.c_str();
    const char* target = m_name.c_str();
    linked = false;
    if (fileCalls().renameat2(at, hidden, at, target, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // No renameat2 flags (NFS, some FUSE file systems): a hard link, which the file server makes only where the name
    // is free. A link that was made but whose answer was lost (NFS sends the call again, and hears EEXIST) is one
    // whose name holds the writer's own file.
    if (fileCalls().linkat(at, hidden, at, target) == 0 || (errno == EEXIST && m_output->kept.isAt(at, target)))
    {
        linked = true;
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
    // Neither (exFAT): a look at the name, and a plain rename where it holds nothing.
    struct stat status
    {
    };
    if (fileCalls().fstatat(at, target, &status, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return fileCalls().renameat2(at, hidden, at, target, 0) == 0 ? 0 : errno;
}

bool AtomicFile::failTaken()
{
    if (m_error.empty())
        m_error = "'" + m_target.string() + "' holds a file that this write did not make: it is not replaced";
    return fail(EEXIST);
}

void AtomicFile::discard()
{
    if (!m_output)
        return;
    m_output->close();
    m_output->kept.release();
    if (!m_hidden.empty())
    {
        fileCalls().unlinkat(m_output->folder, m_hidden.c_str());
        m_hidden.clear();
        m_temporary = Path();
    }
    // Given up only once the file is gone, so that a handler that interrupts this thread still finds it; the folder
    // goes after it.
    releaseInFlight(m_output->inFlight);
    m_output->letGoOfFolder();
}

namespace {

/// What a file's hidden name holds once the file has taken the target's name.
enum class Replaced
{
    Unknown, ///< nothing: the names could not be swapped, and a file that the target held is gone
    Nothing, ///< nothing: the target held no file
    Kept,    ///< the file that the target held
};

/// One of the files that take their names together, with all that its renames need, made before they start.
struct CommitMember
{
    AtomicFile* file = nullptr;
    /// The descriptor of the target's folder, in which every name below is taken.
    int at = -1;
    std::string temporary;
    std::string target;
    /// The name the replaced file keeps where names cannot be swapped (under the lock), until all renames succeeded.
    std::string keptOld;
    /// The new file, held until the commit ends.
    const HeldFile* own = nullptr;
    bool oldKept = false;
    bool renamed = false;
    Replaced replaced = Replaced::Unknown;
    /// What the target held once every file was renamed.
    HeldFile seen;
    /// The replaced file, once it has its name back.
    HeldFile putBack;
};

/// Whether the writer may take the file that the target holds off its name: not where the folder lets each user
/// remove only their own files (the sticky bit, as in /tmp) and neither the file nor the folder is of the writer's
/// user, the owner of the writer's own new file as the file system sees it (the superuser may, where it is one there).
/// A rename over such a file is refused, and a second name given to it could not be removed again.
bool mayTakeOff(const CommitMember& m)
{
    struct stat folder
    {
    }, own{}, held{};
    if (fileCalls().fstat(m.at, &folder) != 0 || !(folder.st_mode & S_ISVTX) ||
        fileCalls().fstat(m.own->descriptor(), &own) != 0 ||
        fileCalls().fstatat(m.at, m.target.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    return own.st_uid == 0 || own.st_uid == folder.st_uid || own.st_uid == held.st_uid;
}

/// Gives the hidden file the target's name by swapping the two names where the file system can, so that the file
/// the target held takes the hidden name: the writer then knows which file it replaced, also when other writers
/// rename to the target at the same time. Elsewhere the file is renamed plainly; with `keepOld` (a writer that holds
/// the lock, under which no other writer renames), the file that the target holds first gets a second name (a hard
/// link, where the file system has them).
/// The error (0: none).
int swapIn(CommitMember& m, bool keepOld)
{
    const int at = m.at;
    const char* hidden = m.temporary.c_str();
    const char* target = m.target.c_str();
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        if (fileCalls().renameat2(at, hidden, at, target, RENAME_EXCHANGE) == 0)
        {
            struct stat status
            {
            };
            if (fileCalls().fstatat(at, hidden, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
            {
                // A folder has taken the target's place since the file was begun: it keeps it, as a rename refuses.
                fileCalls().renameat2(at, hidden, at, target, RENAME_EXCHANGE);
                return EISDIR;
            }
            m.replaced = Replaced::Kept;
            return 0;
        }
        if (errno == ENOENT)
        {
            if (fileCalls().renameat2(at, hidden, at, target, RENAME_NOREPLACE) == 0)
            {
                m.replaced = Replaced::Nothing;
                return 0;
            }
            if (errno == EEXIST)
                continue; // a file arrived in between
        }
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        break;
    }
    m.replaced = Replaced::Unknown;
    if (keepOld)
    {
        if (!mayTakeOff(m))
            return EPERM;
        m.oldKept = fileCalls().linkat(at, target, at, m.keptOld.c_str()) == 0;
    }
    return fileCalls().renameat2(at, hidden, at, target, 0) == 0 ? 0 : errno;
}

/// Gives the file the name unless the name holds a file again: by a rename that replaces nothing, or, where the file
/// system has none, by a hard link, and by a plain rename where it has neither. Whether the name holds it.
bool giveNameBack(int at, const char* from, const char* name)
{
    if (fileCalls().renameat2(at, from, at, name, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (fileCalls().linkat(at, from, at, name) == 0)
        return true;
    return errno != EEXIST && fileCalls().renameat2(at, from, at, name, 0) == 0;
}

/// Takes the held file off the name: what the name holds moves to the free hidden name, and gets its name back when
/// it is another file (one renamed to the name in between). The hidden name is free again afterwards. Whether the
/// held file was taken off.
bool takeOff(int at, const char* name, const char* hidden, const HeldFile& file)
{
    if (!file.id() || fileCalls().renameat2(at, name, at, hidden, 0) != 0)
        return false;
    const bool taken = file.isAt(at, hidden);
    if (!taken)
        giveNameBack(at, hidden, name);
    fileCalls().unlinkat(at, hidden);
    return taken;
}

/// Takes the writer's own file off the target and gives the target back the file it replaced, where the writer knows
/// it: a file swapped out to the hidden name gets its name back by a second swap. When that swap brings back another
/// writer's file instead of the writer's own (one renamed to the target since the look), it is undone, and that file
/// keeps the name. Where the names were not swapped, the target is left without a file, or, when a rename failed
/// (`failed`), given the file that it held before the rename and was kept under a second name. The hidden name is
/// free again afterwards; the file that has its name back is held in `putBack`.
void takeBack(CommitMember& m, bool failed)
{
    const int at = m.at;
    const char* hidden = m.temporary.c_str();
    const char* target = m.target.c_str();
    if (m.replaced == Replaced::Kept)
    {
        m.putBack.holdAt(at, hidden);
        if (fileCalls().renameat2(at, hidden, at, target, RENAME_EXCHANGE) == 0 && !m.own->isAt(at, hidden))
            fileCalls().renameat2(at, hidden, at, target, RENAME_EXCHANGE);
        if (!m.putBack.isAt(at, target))
            m.putBack.release();
        fileCalls().unlinkat(at, hidden);
    }
    // The file kept is the one that the target held just before the rename, which is the one replaced unless a
    // writer without the lock renamed in between: it is given back only when the write failed on its own.
    else if (takeOff(at, target, hidden, *m.own) && failed && m.oldKept)
    {
        if (!m.putBack.holdAt(at, m.keptOld.c_str()) || !giveNameBack(at, m.keptOld.c_str(), target))
            m.putBack.release();
    }
}

} // namespace

bool AtomicFile::sameName(const AtomicFile& a, const AtomicFile& b)
{
    if (&a == &b || !a.m_output || !b.m_output || a.m_output->inPlace || b.m_output->inPlace || a.m_name != b.m_name ||
        a.m_output->folder < 0 || b.m_output->folder < 0)
        return false;
    struct stat first
    {
    }, second{};
    return fileCalls().fstat(a.m_output->folder, &first) == 0 && fileCalls().fstat(b.m_output->folder, &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool AtomicFile::commitTogether(std::initializer_list<AtomicFile*> files)
{
    // Every error names the first failure; no file takes its name then.
    auto failAll = [&](int error) {
        for (AtomicFile* file : files)
            file->fail(error);
        return false;
    };
    // Two files for one name (one target a link to the other, or two paths of one file) would each take the other off
    // the name, which would be left without a file: such a write fails before anything is renamed.
    for (auto a = files.begin(); a != files.end(); ++a)
        for (auto b = std::next(a); b != files.end(); ++b)
            if (sameName(**a, **b))
            {
                const std::string reason = "'" + (*b)->m_target.string() + "' and '" + (*a)->m_target.string() +
                                           "' are one file (a link leads from one to the other): neither is written";
                for (AtomicFile* file : files)
                    if (file->m_error.empty())
                        file->m_error = reason;
                return failAll(EINVAL);
            }
    // Each new file stays held after it is closed, so that no other file can be taken for it. Its lock is given up
    // here: the writer never waits for it where a second name of it lies at a lock's name, and the folders' lock keeps
    // the renames apart from here on.
    for (AtomicFile* file : files)
        if (const int error = file->finishWriting(true); error != 0)
            return failAll(error);
    for (AtomicFile* file : files)
        if (!file->m_output->inPlace)
            fileCalls().flock(file->m_output->kept.descriptor(), LOCK_UN);

    // What the renames need is made before: nothing is allocated while they are under way.
    std::vector<CommitMember> members;
    members.reserve(files.size());
    std::vector<FolderLocks::Target> folders;
    for (AtomicFile* file : files)
    {
        if (file->m_output->inPlace)
            continue;
        CommitMember& m = members.emplace_back();
        m.file = file;
        m.at = file->m_output->folder;
        m.temporary = file->m_hidden;
        m.target = file->m_name;
        m.keptOld = m.temporary.substr(0, m.temporary.size() - kRandomLength - kTemporarySuffix.size()) +
                    randomNamePart() + std::string(kTemporarySuffix);
        m.own = &file->m_output->kept;
        folders.push_back({file->m_final.parentPath(), m.at, m.own->descriptor()});
    }

    // 1. Lock. The lock is waited for before the stretch in which the thread takes no signal, so that a signal ends a
    // writer that waits; the locks outlive that stretch, in which nothing is allocated or freed.
    FolderLocks locks(folders);
    int error = locks.error();
    // The first file whose target held another file than its own once every file was renamed.
    const CommitMember* lost = nullptr;
    {
        InFlightChange change;
        if (error == 0 && !change.entered())
            error = EINTR;
        // 2. Rename, by swapping names where the file system can: the writer knows each file it replaced.
        for (CommitMember& m : members)
        {
            if (error != 0)
                break;
            error = swapIn(m, locks.all());
            m.renamed = error == 0;
        }
        // 3. Look. A writer on a file system without locks may have renamed between these renames: the files are
        // the writer's only when every target still holds its own file. When one does not, the write fails, and the
        // targets that do are taken back, so that what is left is the other writer's files, or too few to read
        // together.
        for (CommitMember& m : members)
        {
            if (error != 0)
                break;
            if (!m.seen.holdAt(m.at, m.target.c_str()) && errno != ENOENT)
                error = errno;
            else if (!lost && m.seen.id() != m.own->id())
                lost = &m;
        }
        if (error != 0)
            lost = nullptr;
        // 4. Take back, after a failure; after a success, the replaced files go.
        for (auto m = members.rbegin(); m != members.rend(); ++m)
        {
            if (!m->renamed)
                continue;
            if (error != 0 || (lost && m->seen.id() == m->own->id()))
                takeBack(*m, error != 0);
            else if (m->replaced == Replaced::Kept)
                fileCalls().unlinkat(m->at, m->temporary.c_str()); // the replaced file
        }
        // The files put back belong with what the other targets held when they were looked at; when one of those
        // has changed since (another writer took its file back meanwhile), they are taken off again.
        if (lost && std::any_of(members.begin(), members.end(), [](const CommitMember& m) {
                return m.renamed && m.seen.id() != m.own->id() && fileAt(m.at, m.target.c_str()) != m.seen.id();
            }))
            for (const CommitMember& m : members)
                takeOff(m.at, m.target.c_str(), m.temporary.c_str(), m.putBack);
        for (CommitMember& m : members)
        {
            if (m.oldKept)
                fileCalls().unlinkat(m.at, m.keptOld.c_str());
            if (m.renamed)
                releaseInFlight(m.file->m_output->inFlight);
        }
        // The lock files go before the thread takes signals again.
        locks.release();
    }
    for (AtomicFile* file : files)
        file->m_output->kept.release();
    for (const CommitMember& m : members)
        if (m.renamed)
        {
            m.file->m_temporary = Path();
            m.file->m_hidden.clear();
        }
    if (lost)
    {
        const std::string reason = std::string("another writer ") + (lost->seen.id() ? "replaced" : "removed") + " '" +
                                   lost->file->m_target.string() + "' during the write";
        for (AtomicFile* file : files)
            if (file->m_error.empty())
                file->m_error = reason;
        return failAll(EBUSY);
    }
    if (error != 0)
    {
        for (AtomicFile* file : files)
            if (file->m_error.empty())
                file->m_error = locks.reason();
        return failAll(error);
    }
    for (AtomicFile* file : files)
        file->m_output->letGoOfFolder();
    awaitTheEndOnASignal();
    return true;
}

bool AtomicFile::fail(int error)
{
    // Once the process ends on a signal, a write fails because its hidden file was removed: it waits for the end
    // rather than have its failure reported as one of its own.
    awaitTheEndOnASignal();
    if (m_error.empty())
        m_error = systemErrorText(error != 0 ? error : EIO);
    if (m_output && m_output->error == 0)
        m_output->error = error != 0 ? error : EIO;
    discard();
    return false;
}

namespace {

/// AtomicFile::removeIfUnfinished of the name in the folder (a descriptor, or AT_FDCWD for a path).
AtomicFile::Unfinished removeIfUnfinishedAt(int folder, const char* name, std::string* reason)
{
    using Unfinished = AtomicFile::Unfinished;
    const auto because = [&](Unfinished found, int error) {
        if (reason)
            *reason = systemErrorText(error);
        return found;
    };
    // Opened without following a link and without waiting (a named pipe), for reading: a shared lock asks no more,
    // also on NFS.
    const int fd = fileCalls().openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0)
    {
        const int error = errno;
        if (error == ENOENT)
            return Unfinished::Gone;
        if (error == ELOOP || error == ENXIO)
            return because(Unfinished::NotAFile, error);
        return because(Unfinished::Unknown, error);
    }
    const auto judged = [&]() -> std::pair<Unfinished, int> {
        struct stat status
        {
        };
        if (fileCalls().fstat(fd, &status) != 0)
            return {Unfinished::Unknown, errno};
        if (!S_ISREG(status.st_mode))
            return {Unfinished::NotAFile, EINVAL};
        if (fileCalls().flock(fd, LOCK_SH | LOCK_NB) != 0)
            return {errno == EWOULDBLOCK ? Unfinished::BeingWritten : Unfinished::Unknown, errno};
        // Held now, so that no writer holds it: removed while the name still holds it (a writer that gave it its
        // target's name meanwhile has taken it off that name).
        if (fileAt(folder, name) != FileId{status.st_dev, status.st_ino})
            return {Unfinished::Gone, 0};
        if (fileCalls().unlinkat(folder, name) == 0)
            return {Unfinished::Removed, 0};
        return {errno == ENOENT ? Unfinished::Gone : Unfinished::Unknown, errno == ENOENT ? 0 : errno};
    };
    const auto [found, error] = judged();
    fileCalls().close(fd);
    return error != 0 ? because(found, error) : found;
}

} // namespace

AtomicFile::Unfinished AtomicFile::removeIfUnfinished(const Path& hiddenFile, std::string* reason)
{
    return removeIfUnfinishedAt(AT_FDCWD, hiddenFile.string().c_str(), reason);
}

AtomicFile::Unfinished AtomicFile::removeIfUnfinished(const HeldFolder& folder, std::string_view name,
                                                      std::string* reason)
{
    if (folder.descriptor() < 0)
    {
        if (reason)
            *reason = systemErrorText(EBADF);
        return Unfinished::Unknown;
    }
    return removeIfUnfinishedAt(folder.descriptor(), std::string(name).c_str(), reason);
}

Path AtomicFile::pathWrittenThrough(const Path& target, int& error)
{
    Path current = target;
    for (int hop = 0; hop < 40; ++hop)
    {
        struct stat status
        {
        };
        if (fileCalls().fstatat(AT_FDCWD, current.string().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(status.st_mode))
            return current;
        std::error_code ec;
        const fs::path link = fs::read_symlink(current.string(), ec);
        if (ec)
        {
            error = ec.value();
            return current;
        }
        Path next = link.is_absolute() ? Path(link.generic_string())
                                       : current.parentPath() / Path(link.generic_string());
        // A link that the kernel follows by itself, whose text names no path (a process's descriptor of a pipe or a
        // socket in /proc, which /dev/stdout leads to: "pipe:[4242]"), is written through as it stands.
        struct stat reached
        {
        };
        if (fileCalls().fstatat(AT_FDCWD, next.string().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT && fileCalls().fstatat(AT_FDCWD, current.string().c_str(), &reached, 0) == 0)
            return current;
        current = std::move(next);
    }
    error = ELOOP;
    return current;
}

size_t AtomicFile::temporaryNameLength(size_t nameLength, bool shortened)
{
    return 1 + std::min(nameLength, shortened ? kShortNamePart : kLongNamePart) + 1 + kRandomLength +
           kTemporarySuffix.size();
}

std::optional<std::string> AtomicFile::temporaryTargetName(std::string_view fileName)
{
    const size_t tail = 1 + kRandomLength + kTemporarySuffix.size();
    if (fileName.size() < 2 + tail || fileName.front() != '.' ||
        fileName.substr(fileName.size() - kTemporarySuffix.size()) != kTemporarySuffix ||
        fileName[fileName.size() - tail] != '.')
        return std::nullopt;
    const std::string_view random = fileName.substr(fileName.size() - tail + 1, kRandomLength);
    if (!std::all_of(random.begin(), random.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
        return std::nullopt;
    return std::string(fileName.substr(1, fileName.size() - tail - 1));
}

} // namespace Ravelith::Filesystem
