#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/SharedFolders.h>

#include "FileCalls.h"
#include "HeldFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace Ravelith::Filesystem {

namespace {

/// The times a hold opens the folder again, where another process removed or replaced it meanwhile, or it had to be
/// made first, before it gives up ("keeps changing").
constexpr int kMostOpens = 100;

/// Whether flock's answer says that the file system takes no locks, rather than that this one is held.
bool locksRefused(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

/// Makes the folder where its path leads (through a link that leads nowhere yet): 0, or the error. The nearest folder
/// above it that exists is held beside other writers (by `above`, until the caller lets go of it) before anything is
/// made: one that a live run holds as its own (another process's run, or one of this process) refuses the make
/// (EBUSY, above.error() says why).
int makeFolderAt(const std::string& path, SharedFolders& above)
{
    int linkError = 0;
    const Path target = AtomicFile::pathWrittenThrough(Path(path), linkError);
    if (linkError != 0)
        return linkError;
    return above.makeFolders(target);
}

std::string systemErrorText(int error)
{
    return std::generic_category().message(error);
}

/// A process that holds a flock of a file, as the kernel lists it.
struct LockHolder
{
    bool exclusive = false;
    /// "process 4242: ravelith pipeline a.yaml --out-dir A" (without the command where it cannot be read).
    std::string text;
};

/// The processes that hold a flock of the file of these numbers, as the kernel lists them (/proc/locks, read as the
/// kernel's account of its locks, not as a file of a run), each with its command line where it can be read; none where
/// the kernel lists none (another machine's, on NFS; no /proc; a holder that has just let go).
std::vector<LockHolder> lockHolders(const struct stat& status)
{
    std::ifstream locks("/proc/locks");
    std::vector<LockHolder> holders;
    for (std::string line; std::getline(locks, line) && holders.size() < 4;)
    {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line has "->" before FLOCK.
        const auto flock = std::find(fields.begin(), fields.end(), "FLOCK");
        if (flock == fields.end() || fields.end() - flock < 5 || (flock != fields.begin() && flock[-1] == "->"))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(flock[4].c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3 ||
            major != ::major(status.st_dev) || minor != ::minor(status.st_dev) || inode != status.st_ino)
            continue;
        LockHolder holder{flock[2] == "WRITE", "process " + flock[3]};
        std::ifstream commandLine("/proc/" + flock[3] + "/cmdline", std::ios::binary);
        std::string command((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
        while (!command.empty() && command.back() == '\0')
            command.pop_back();
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.size() > 200)
            command = command.substr(0, 197) + "...";
        if (!command.empty())
            holder.text += ": " + command;
        if (std::none_of(holders.begin(), holders.end(), [&](const LockHolder& h) { return h.text == holder.text; }))
            holders.push_back(std::move(holder));
    }
    return holders;
}

/// The process's own hold of the folder of these numbers, or the table's end; under the table's mutex.
std::vector<HeldFolders::Entry>::iterator ownHoldOf(HeldFolders& table, const struct stat& status)
{
    return std::find_if(table.held.begin(), table.held.end(), [&](const HeldFolders::Entry& e) {
        return e.device == status.st_dev && e.inode == status.st_ino;
    });
}

/// errno after a call on the folder failed: a call that fails without saying why has still failed.
int failureCode()
{
    return errno != 0 ? errno : EIO;
}

/// Runs a file call on the folder's descriptor: whether it succeeded, or found nothing at the name where that is
/// what the call was for (`absentIsDone`); otherwise false with errno saying why (EBADF for a folder not held).
template <typename Call>
bool callOnFolder(int fd, Call call, bool absentIsDone = false)
{
    if (fd < 0)
    {
        errno = EBADF;
        return false;
    }
    if (call(fd) == 0 || (absentIsDone && errno == ENOENT))
        return true;
    errno = failureCode();
    return false;
}

} // namespace

HeldFolders& FileCalls::heldFolders()
{
    static HeldFolders table;
    return table;
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_device(other.m_device)
    , m_inode(other.m_inode)
    , m_outcome(std::exchange(other.m_outcome, Outcome::None))
    , m_error(other.m_error)
    , m_reason(std::move(other.m_reason))
    , m_made(other.m_made)
    , m_failedToMake(other.m_failedToMake)
    , m_shared(other.m_shared)
    , m_heldByWriters(other.m_heldByWriters)
{
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept
{
    if (this != &other)
    {
        release();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_outcome = std::exchange(other.m_outcome, Outcome::None);
        m_error = other.m_error;
        m_reason = std::move(other.m_reason);
        m_made = other.m_made;
        m_failedToMake = other.m_failedToMake;
        m_shared = other.m_shared;
        m_heldByWriters = other.m_heldByWriters;
    }
    return *this;
}

HeldFolder::Outcome HeldFolder::failed(int error)
{
    m_error = error;
    m_reason = systemErrorText(error);
    return m_outcome = Outcome::Failed;
}

HeldFolder HeldFolder::hold(const Path& folder, bool make, std::string purpose)
{
    FileCalls& calls = fileCalls();
    HeldFolder held;
    held.m_path = folder;
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    // The folder that a folder made here is made in, held beside other writers until the one made is held.
    SharedFolders above;
    for (int open = 0; open < kMostOpens; ++open)
    {
        const int fd = calls.openat(AT_FDCWD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC, 0);
        if (fd < 0)
        {
            const int error = errno;
            if (error != ENOENT || !make)
            {
                held.failed(error);
                return held;
            }
            // Made here, or by another process in between: either is opened now.
            if (const int madeError = makeFolderAt(name, above); madeError == 0)
                held.m_made = true;
            else if (madeError != EEXIST)
            {
                held.failed(madeError);
                if (above.refused())
                    held.m_reason = above.error();
                held.m_failedToMake = true;
                return held;
            }
            continue;
        }
        struct stat status
        {
        };
        if (calls.fstat(fd, &status) != 0)
        {
            const int error = errno;
            calls.close(fd);
            held.failed(error);
            return held;
        }
        // Known to the process's other holds from here on, before its lock is asked for: two threads of the process
        // that hold the folder at once are told apart here, as their locks would not be.
        HeldFolders& table = calls.heldFolders();
        {
            std::lock_guard lock(table.mutex);
            if (const auto there = ownHoldOf(table, status); there != table.held.end())
            {
                held.m_reason = there->purpose;
                held.m_outcome = Outcome::HeldByThisRun;
            }
            else
                table.held.push_back({status.st_dev, status.st_ino, purpose});
        }
        if (held.m_outcome == Outcome::HeldByThisRun)
        {
            calls.close(fd);
            return held;
        }
        // The folders above it that it was made in are let go of first: where the path spells the folder through
        // one made ("new/." or "new/sub/.."), that one is the folder locked here, which its shared hold would refuse.
        above.release();
        if (!held.lock(fd, status, LOCK_EX))
            return held;
        // The folder locked is the one that the name holds: not one that another process removed or renamed away
        // between the open and the lock (and where another was made in its place, that one is held instead).
        struct stat now
        {
        };
        if (calls.fstatat(AT_FDCWD, name.c_str(), &now, 0) == 0 && now.st_dev == status.st_dev &&
            now.st_ino == status.st_ino)
            return held;
        held.release();
    }
    held.failed(EAGAIN);
    held.m_reason = "it keeps changing";
    return held;
}

HeldFolder HeldFolder::share(const Path& folder)
{
    FileCalls& calls = fileCalls();
    HeldFolder held;
    held.m_path = folder;
    held.m_shared = true;
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    // A folder that this process holds as its own is named by the purpose of that hold.
    const auto heldHere = [&](const struct stat& seen) {
        HeldFolders& table = calls.heldFolders();
        std::lock_guard lock(table.mutex);
        const auto there = ownHoldOf(table, seen);
        if (there == table.held.end())
            return false;
        held.m_reason = there->purpose;
        held.m_outcome = Outcome::HeldByThisRun;
        return true;
    };
    const int fd = calls.openat(AT_FDCWD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC, 0);
    struct stat status
    {
    };
    if (fd < 0 || calls.fstat(fd, &status) != 0)
    {
        const int error = errno;
        if (fd >= 0)
            calls.close(fd);
        held.failed(error);
        // A folder that may be searched but not read cannot be locked, and takes files all the same: it is refused
        // where a run holds it as its own, as the process's holds and the kernel's list of locks tell.
        const int searchable = fd < 0 && error == EACCES
                                   ? calls.openat(AT_FDCWD, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0)
                                   : -1;
        if (searchable < 0)
            return held;
        if (calls.fstat(searchable, &status) != 0)
        {
            calls.close(searchable);
            return held;
        }
        if (heldHere(status))
        {
            calls.close(searchable);
            return held;
        }
        std::string holders;
        for (const LockHolder& holder : lockHolders(status))
            if (holder.exclusive)
                holders += (holders.empty() ? "" : "; ") + holder.text;
        if (!holders.empty())
        {
            calls.close(searchable);
            held.m_reason = holders;
            held.m_outcome = Outcome::HeldByAnotherRun;
            return held;
        }
        // The folder looked at is the one written into, through this descriptor: not whatever its name leads to by
        // the time of the write (a link turned to a run's folder meanwhile).
        held.m_fd = searchable;
        held.m_device = status.st_dev;
        held.m_inode = status.st_ino;
        return held;
    }
    if (heldHere(status))
    {
        calls.close(fd);
        return held;
    }
    held.lock(fd, status, LOCK_SH);
    return held;
}

bool HeldFolder::lock(int fd, const struct stat& status, int operation)
{
    m_fd = fd;
    m_device = status.st_dev;
    m_inode = status.st_ino;
    m_outcome = Outcome::Held;
    m_heldByWriters = false;
    if (fileCalls().flock(fd, operation | LOCK_NB) == 0)
        return true;
    const int error = errno;
    if (locksRefused(error))
    {
        m_outcome = Outcome::Unlocked;
        return true;
    }
    release();
    if (error == EWOULDBLOCK)
    {
        // Who holds it, for the refusal: a run as its own (an exclusive lock), or, where an exclusive hold was asked
        // for, perhaps only writers of a file of their own into it (shared locks).
        const std::vector<LockHolder> holders = lockHolders(status);
        const bool byARun = std::any_of(holders.begin(), holders.end(),
                                        [](const LockHolder& h) { return h.exclusive; });
        m_heldByWriters = !holders.empty() && !byARun;
        m_outcome = Outcome::HeldByAnotherRun;
        m_reason.clear();
        for (const LockHolder& holder : holders)
            if (holder.exclusive || m_heldByWriters)
                m_reason += (m_reason.empty() ? "" : "; ") + holder.text;
    }
    else
        failed(error);
    return false;
}

std::string HeldFolder::refusal() const
{
    const std::string folder = "'" + (m_path.empty() ? std::string(".") : m_path.string()) + "'";
    const std::string holders = m_reason.empty() ? std::string() : " (" + m_reason + ")";
    if (m_outcome == Outcome::HeldByThisRun)
        return "the folder " + folder + " is used by " + m_reason + " of this run";
    if (m_outcome != Outcome::HeldByAnotherRun)
        return {};
    if (m_heldByWriters)
        return "another command writes a file of its own into the folder " + folder + holders;
    return "another live run holds the folder " + folder + " as its own" + holders;
}

bool HeldFolder::atItsPath() const
{
    struct stat status
    {
    };
    const std::string name = m_path.empty() ? std::string(".") : m_path.string();
    return m_fd >= 0 && fileCalls().fstatat(AT_FDCWD, name.c_str(), &status, 0) == 0 && status.st_dev == m_device &&
           status.st_ino == m_inode;
}

void HeldFolder::release()
{
    // The lock goes with the folder's last descriptor of this hold.
    if (const int fd = detach(); fd >= 0)
        fileCalls().close(fd);
}

int HeldFolder::detach()
{
    if (m_fd < 0)
        return -1;
    if (!m_shared)
    {
        HeldFolders& table = fileCalls().heldFolders();
        std::lock_guard lock(table.mutex);
        std::erase_if(table.held,
                      [&](const HeldFolders::Entry& e) { return e.device == m_device && e.inode == m_inode; });
    }
    m_outcome = Outcome::None;
    return std::exchange(m_fd, -1);
}

std::optional<std::vector<std::string>> HeldFolder::names(int* error) const
{
    std::vector<std::string> names;
    if (m_fd < 0 || fileCalls().listFolder(m_fd, names) != 0)
    {
        if (error)
            *error = m_fd < 0 ? EBADF : failureCode();
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

Path HeldFolder::pathOf(std::string_view name) const
{
    return m_path.empty() ? Path(name) : m_path / Path(name);
}

mode_t HeldFolder::kindAt(std::string_view name) const
{
    const std::optional<struct stat> status = statusAt(name);
    return status ? status->st_mode : 0;
}

std::optional<struct stat> HeldFolder::statusAt(std::string_view name, int* error) const
{
    struct stat status
    {
    };
    int failure = EBADF;
    if (m_fd >= 0)
    {
        const bool looked = fileCalls().fstatat(m_fd, std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        failure = looked ? 0 : failureCode();
    }
    if (error)
        *error = failure;
    if (failure != 0)
        return std::nullopt;
    return status;
}

bool HeldFolder::remove(std::string_view name) const
{
    return callOnFolder(
        m_fd, [&](int fd) { return fileCalls().unlinkat(fd, std::string(name).c_str()); }, true);
}

bool HeldFolder::link(std::string_view name, std::string_view newName) const
{
    return callOnFolder(m_fd, [&](int fd) {
        return fileCalls().linkat(fd, std::string(name).c_str(), fd, std::string(newName).c_str());
    });
}

bool HeldFolder::rename(std::string_view name, std::string_view newName) const
{
    return callOnFolder(m_fd, [&](int fd) {
        return fileCalls().renameat2(fd, std::string(name).c_str(), fd, std::string(newName).c_str(), 0);
    });
}

int HeldFolder::accessError(int mode) const
{
    if (m_fd < 0)
        return EBADF;
    return fileCalls().faccessat(m_fd, ".", mode) == 0 ? 0 : errno;
}

std::vector<std::string>
HeldFolder::removeFiles(const std::function<bool(std::string_view, mode_t)>& ofOwnKind) const
{
    std::vector<std::string> removed;
    for (const std::string& name : names().value_or(std::vector<std::string>()))
    {
        const mode_t kind = kindAt(name);
        if ((S_ISREG(kind) || S_ISLNK(kind)) && ofOwnKind(name, kind) && remove(name))
            removed.push_back(name);
    }
    return removed;
}

std::vector<HeldFolder::Leftover>
HeldFolder::removeUnfinished(const std::function<bool(std::string_view)>& ofOwnKind) const
{
    std::vector<Leftover> found;
    for (const std::string& name : names().value_or(std::vector<std::string>()))
    {
        const std::optional<std::string> target = AtomicFile::temporaryTargetName(name);
        if (!target || !ofOwnKind(*target))
            continue;
        Leftover& leftover = found.emplace_back();
        leftover.name = name;
        leftover.found = AtomicFile::removeIfUnfinished(*this, name, &leftover.reason);
    }
    return found;
}

HeldFolder::Emptied HeldFolder::takeEmpty(const std::function<bool(std::string_view)>& ofOwnKind) const
{
    Emptied emptied;
    const auto found = [&](Emptied::Found what, std::string name = {}, std::string reason = {}) {
        emptied.found = what;
        emptied.name = std::move(name);
        emptied.reason = std::move(reason);
        return emptied;
    };
    int error = 0;
    const std::optional<std::vector<std::string>> names = this->names(&error);
    if (!names)
        return found(Emptied::Found::Unreadable, {}, systemErrorText(error));
    for (const std::string& name : *names)
        if (const auto target = AtomicFile::temporaryTargetName(name); !target || !ofOwnKind(*target))
            return found(Emptied::Found::OtherFiles, name);
    // Each is judged by its writer's lock, which the writer holds until the file has its name.
    for (const Leftover& leftover : removeUnfinished(ofOwnKind))
        switch (leftover.found)
        {
            case AtomicFile::Unfinished::Removed: emptied.removed.push_back(leftover.name); break;
            case AtomicFile::Unfinished::Gone: break;
            case AtomicFile::Unfinished::BeingWritten: return found(Emptied::Found::BeingWritten, leftover.name);
            case AtomicFile::Unfinished::NotAFile: return found(Emptied::Found::OtherFiles, leftover.name);
            case AtomicFile::Unfinished::Unknown:
                return found(Emptied::Found::Unknown, leftover.name, leftover.reason);
        }
    // A file that a writer gave its name meanwhile is another file.
    const std::optional<std::vector<std::string>> left = this->names(&error);
    if (!left)
        return found(Emptied::Found::Unreadable, {}, systemErrorText(error));
    if (!left->empty())
        return found(Emptied::Found::OtherFiles, left->front());
    return emptied;
}

} // namespace Ravelith::Filesystem
