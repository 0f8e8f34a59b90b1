// Files that are read together (a MetaImage header and its data file, a descriptor export's two text files) take
// their names together: writers of the same files leave one writer's files, and a rename that fails part-way leaves
// the old files or none that read as another's. The renames are steered through rename(), renameat(), renameat2(),
// link() and linkat() of this executable, which the platform's calls reach (the executable's symbols come first), a
// name in a folder's descriptor seen as the folder's path joined with it, and so are its looks at the files afterwards
// (open() and openat() with O_PATH); or through AtomicFile's set of calls (PairFileSystem), which also refuses locks,
// gives new files the numbers of removed ones, and runs writers one call at a time in a given order.
#include "platform/IO/ImageTestUtils.h"
#include <support/FileSizeLimit.h>
#include <support/FlockWaits.h>
#include <support/PairCommitSchedule.h>
#include <support/PathFileCalls.h>

#include <RavelithML/algorithms/ExtractImageDescriptorsAlgorithm.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace Ravelith;
using Testing::kernelPathIn;
using namespace PairCommitTesting;

namespace {

/// A rename of `from` to `to`, made by calling `rename` (which sets errno), or not; its result.
using PairRenameHook = std::function<int(const char* from, const char* to, const std::function<int()>& rename)>;
using PathHook = std::function<int(const char*, const char*)>;

/// What rename() and renameat2() (both through pairRenameHook), link() and open() with O_PATH of the process do
/// while a test sets them; the system's calls otherwise (and for a hook left empty). In the folder pairNoSwaps
/// names (with a final '/'), renameat2() with flags fails as on a file system that swaps no names.
PairRenameHook pairRenameHook;
PathHook pairLinkHook;
std::function<int(const char* path, const std::function<int()>& open)> pairLookHook;
std::string pairNoSwaps;
std::atomic<bool> pairHooksSet{false};

// The system's calls are made by syscall(): renameat() and linkat() of this executable are steered too.
int systemRename(const char* from, const char* to)
{
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int systemLink(const char* from, const char* to)
{
    return static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

/// The path that a name in a folder's descriptor stands for, as the hooks compare it: the folder's path as the kernel
/// gives it, joined with the name (a writer takes every name of its write in its folder's descriptor).
std::string pathAt(int folder, const char* name)
{
    if (folder == AT_FDCWD || name[0] == '/')
        return name;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t size = ::readlink(link.c_str(), target, sizeof(target));
    if (size <= 0 || size_t(size) == sizeof(target))
        return name;
    return std::string(target, size_t(size)) + "/" + name;
}

int systemOpen(const char* path, int flags, int mode)
{
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

/// Sets the hooks while it lives; only calls that lead into the folder reach them. Where the file system is to swap
/// no names, the folder's swaps fail as on such a file system.
class PairHooks
{
public:
    PairHooks(std::string folder, PairRenameHook rename, PathHook link = {}, bool swaps = true)
    {
        // As the kernel names it, which the names in a folder's descriptor are joined with.
        folder = std::filesystem::weakly_canonical(folder).string() + "/";
        pairRenameHook = [folder, rename = std::move(rename)](const char* from, const char* to,
                                                              const std::function<int()>& call) {
            return rename && std::string(to).rfind(folder, 0) == 0 ? rename(from, to, call) : call();
        };
        pairLinkHook = [folder, link = std::move(link)](const char* from, const char* to) {
            return link && std::string(to).rfind(folder, 0) == 0 ? link(from, to) : systemLink(from, to);
        };
        pairNoSwaps = swaps ? std::string() : folder;
        pairHooksSet = true;
    }
    ~PairHooks()
    {
        pairHooksSet = false;
        pairRenameHook = nullptr;
        pairLinkHook = nullptr;
        pairNoSwaps.clear();
    }
    PairHooks(const PairHooks&) = delete;
    PairHooks& operator=(const PairHooks&) = delete;
};

} // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    if (!pairHooksSet || !pairRenameHook)
        return systemRename(from, to);
    return pairRenameHook(from, to, [&] { return systemRename(from, to); });
}

extern "C" int link(const char* from, const char* to) noexcept
{
    return pairHooksSet && pairLinkHook ? pairLinkHook(from, to) : systemLink(from, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    const auto call = [&] { return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags)); };
    if (!pairHooksSet)
        return call();
    const std::string fromPath = pathAt(fromFolder, from), toPath = pathAt(toFolder, to);
    if (flags != 0 && !pairNoSwaps.empty() && toPath.rfind(pairNoSwaps, 0) == 0)
    {
        errno = EINVAL;
        return -1;
    }
    if (!pairRenameHook)
        return call();
    return pairRenameHook(fromPath.c_str(), toPath.c_str(), call);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    return renameat2(fromFolder, from, toFolder, to, 0);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept
{
    if (!pairHooksSet || !pairLinkHook || flags != 0)
        return static_cast<int>(::syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
    const std::string fromPath = pathAt(fromFolder, from), toPath = pathAt(toFolder, to);
    return pairLinkHook(fromPath.c_str(), toPath.c_str());
}

/// The mode of an open that may make a file, from the caller's arguments after its flags; 0 for others.
static int openCreationMode(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
}

extern "C" int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int mode = openCreationMode(flags, arguments);
    va_end(arguments);
    if (pairHooksSet && pairLookHook && (flags & O_PATH) != 0)
        return pairLookHook(path, [&] { return systemOpen(path, flags, mode); });
    return systemOpen(path, flags, mode);
}

extern "C" int openat(int folder, const char* name, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int mode = openCreationMode(flags, arguments);
    va_end(arguments);
    const auto call = [&] { return static_cast<int>(::syscall(SYS_openat, folder, name, flags, mode)); };
    if (pairHooksSet && pairLookHook && (flags & O_PATH) != 0)
        return pairLookHook(pathAt(folder, name).c_str(), call);
    return call();
}

namespace {

/// Set on a writer's thread that is to write as on a file system without locks: its flock is refused.
thread_local bool pairWithoutLocks = false;

/// The kernel's calls, seen by AtomicFile, with what a test makes of them: on a file system of a kind that swaps no
/// names or makes no hard links, the calls in the folder answer as there; a writer of a thread marked
/// pairWithoutLocks has its flock refused (ENOLCK); a new file may be given the numbers of a removed file that no
/// descriptor holds any more (as ext4 does, and tmpfs never), and the calls that a Baton's writers make on the pair's
/// names and the lock wait for their turns, labelled as in the model of these writes.
class PairFileSystem : public Filesystem::FileCalls
{
public:
    /// The folder and the targets as the kernel names them (absolute, links resolved), as a call on a name in a
    /// folder's descriptor is seen.
    PairFileSystem(std::string folder, std::vector<std::string> targets, bool swaps, bool links)
        : m_folder(std::filesystem::weakly_canonical(folder).string() + "/")
        , m_swaps(swaps)
        , m_links(links)
    {
        for (const std::string& target : targets)
            m_targets.push_back(std::filesystem::weakly_canonical(target).string());
        m_lock = m_folder + ".pair-renames.lockfile.tmp";
        m_before = Filesystem::installFileCalls(this);
    }
    ~PairFileSystem() override { Filesystem::installFileCalls(m_before); }
    PairFileSystem(const PairFileSystem&) = delete;
    PairFileSystem& operator=(const PairFileSystem&) = delete;

    /// New files get the numbers of removed ones that nothing holds.
    void reuseNumbers() { m_reuse = true; }
    /// flock answers as the NFS client does, which takes an exclusive lock as a byte-range lock of a descriptor open
    /// for writing: on a descriptor open for reading only, "Bad file descriptor".
    void nfsLocks() { m_nfsLocks = true; }
    /// The writers' calls on the names wait for their turns on the baton.
    void takeTurns(Baton& baton) { m_baton = &baton; }
    /// Files made while a file removed from every name was still held or its numbers free (see reuseNumbers()).
    size_t madeBesideRemoved() const { return m_madeBesideRemoved; }
    /// New files given a removed file's numbers.
    size_t numbersReused() const { return m_reused; }

    bool runnable(const Step& step) const
    {
        return !step.waitsForLock || ::flock(int(step.lockDescription), LOCK_EX | LOCK_NB) == 0;
    }

    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        const std::string seen = kernelPathIn(folder, name);
        const char* path = seen.c_str();
        turn((flags & O_CREAT) ? "create" : (flags & O_PATH) ? "look" : "open", path);
        const int fd = FileCalls::openat(folder, name, flags, mode);
        if (fd < 0)
            return fd;
        const auto id = realId(fd);
        if ((flags & O_CREAT) && (flags & O_EXCL) && id)
            made(*id);
        std::lock_guard lock(m_mutex);
        if (id)
            m_open[fd] = *id;
        if (path == m_lock)
            m_lockFds.insert(fd);
        return fd;
    }
    int duplicate(int fd) override
    {
        const int own = FileCalls::duplicate(fd);
        std::lock_guard lock(m_mutex);
        if (own >= 0 && m_open.count(fd))
            m_open[own] = m_open[fd];
        return own;
    }
    int close(int fd) override
    {
        bool lockFd = false;
        {
            std::lock_guard lock(m_mutex);
            lockFd = m_lockFds.count(fd) > 0;
        }
        if (lockFd)
            turn("close", nullptr);
        struct stat status
        {
        };
        const bool removed = ::fstat(fd, &status) == 0 && status.st_nlink == 0;
        std::optional<std::pair<dev_t, ino_t>> file;
        {
            std::lock_guard lock(m_mutex);
            if (const auto id = m_open.find(fd); id != m_open.end())
            {
                file = id->second;
                m_open.erase(id);
            }
            m_lockFds.erase(fd);
        }
        const int result = FileCalls::close(fd);
        if (removed && file)
            freedIfUnheld(*file);
        return result;
    }
    int flock(int fd, int operation) override
    {
        if (m_baton && batonWriter >= 0)
        {
            Step step;
            step.label = stepLabel(size_t(batonWriter), (operation & LOCK_UN) ? "unlock" : "flock", "", "");
            step.waitsForLock = !pairWithoutLocks && (operation & LOCK_EX) && !(operation & LOCK_NB);
            step.lockDescription = fd;
            m_baton->wait(std::move(step));
        }
        if (pairWithoutLocks)
        {
            errno = ENOLCK;
            return -1;
        }
        if (m_nfsLocks && (operation & LOCK_EX) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
        {
            errno = EBADF;
            return -1;
        }
        return FileCalls::flock(fd, operation);
    }
    int fstat(int fd, struct stat* status) override { return reported(FileCalls::fstat(fd, status), status); }
    int fstatat(int folder, const char* name, struct stat* status, int flags) override
    {
        if ((flags & AT_SYMLINK_NOFOLLOW) && m_begun.count(batonWriter))
            turn("look", kernelPathIn(folder, name).c_str());
        return reported(FileCalls::fstatat(folder, name, status, flags), status);
    }
    int renameat2(int fromFolder, const char* fromName, int toFolder, const char* toName, unsigned flags) override
    {
        const std::string fromPath = kernelPathIn(fromFolder, fromName), toPath = kernelPathIn(toFolder, toName);
        const char* from = fromPath.c_str();
        const char* to = toPath.c_str();
        if (flags == 0)
        {
            turn("rename", from, to);
            const auto replaced = removable(to);
            const int result = FileCalls::renameat2(fromFolder, fromName, toFolder, toName, 0);
            if (result == 0 && replaced)
                freedIfUnheld(*replaced);
            return result;
        }
        turn((flags & RENAME_EXCHANGE) ? "exchange" : "noreplace", from, to);
        if (!m_swaps && inFolder(to))
        {
            errno = EINVAL;
            return -1;
        }
        return FileCalls::renameat2(fromFolder, fromName, toFolder, toName, flags);
    }
    int linkat(int fromFolder, const char* fromName, int toFolder, const char* toName) override
    {
        const std::string from = kernelPathIn(fromFolder, fromName), to = kernelPathIn(toFolder, toName);
        turn("link", from.c_str(), to.c_str());
        if (!m_links && inFolder(to.c_str()))
        {
            errno = EPERM;
            return -1;
        }
        return FileCalls::linkat(fromFolder, fromName, toFolder, toName);
    }
    int unlinkat(int folder, const char* name) override
    {
        const std::string seen = kernelPathIn(folder, name);
        const char* path = seen.c_str();
        if (isShared(path))
            turn("unlink", path);
        const auto removed = removable(path);
        const int result = FileCalls::unlinkat(folder, name);
        if (result == 0 && removed)
            freedIfUnheld(*removed);
        return result;
    }

private:
    bool inFolder(const char* path) const { return std::string(path).rfind(m_folder, 0) == 0; }
    bool isShared(const char* path) const
    {
        return path && (path == m_lock || std::find(m_targets.begin(), m_targets.end(), path) != m_targets.end());
    }
    std::string shown(const char* path) const
    {
        if (!path)
            return "";
        if (path == m_lock)
            return "lock";
        if (m_targets.size() == 2 && path == m_targets[0])
            return "data";
        if (m_targets.size() == 2 && path == m_targets[1])
            return "header";
        return "~";
    }
    /// A call of a writer on the pair's names or the lock waits for its turn.
    void turn(const char* what, const char* from, const char* to = nullptr)
    {
        if (!m_baton || batonWriter < 0 || (!isShared(from) && !isShared(to) && std::string(what) != "close"))
            return;
        if (std::string(what) != "look")
            m_begun.insert(batonWriter);
        Step step;
        step.label = stepLabel(size_t(batonWriter), what, shown(from), to ? shown(to) : std::string());
        m_baton->wait(std::move(step));
    }

    std::optional<std::pair<dev_t, ino_t>> realId(int fd) const
    {
        struct stat status
        {
        };
        if (::fstat(fd, &status) != 0)
            return std::nullopt;
        return std::make_pair(status.st_dev, status.st_ino);
    }
    /// The file that the name holds, when removing the name removes the file's last name.
    std::optional<std::pair<dev_t, ino_t>> removable(const char* path)
    {
        struct stat status
        {
        };
        if (!m_reuse || ::lstat(path, &status) != 0 || status.st_nlink != 1 || !S_ISREG(status.st_mode))
            return std::nullopt;
        return std::make_pair(status.st_dev, status.st_ino);
    }
    /// A file removed from its last name: its numbers are free once no descriptor holds it; it is noted as removed
    /// while one does.
    void freedIfUnheld(const std::pair<dev_t, ino_t>& file)
    {
        if (!m_reuse)
            return;
        std::lock_guard lock(m_mutex);
        const bool held = std::any_of(m_open.begin(), m_open.end(), [&](const auto& o) { return o.second == file; });
        if (held)
            m_heldRemoved.insert(file);
        else
        {
            m_heldRemoved.erase(file);
            const auto shownAs = m_alias.find(file);
            m_free.push_back(shownAs == m_alias.end() ? file : shownAs->second);
            if (shownAs != m_alias.end())
                m_alias.erase(shownAs);
        }
    }
    void made(const std::pair<dev_t, ino_t>& file)
    {
        if (!m_reuse)
            return;
        std::lock_guard lock(m_mutex);
        if (!m_heldRemoved.empty() || !m_free.empty())
            ++m_madeBesideRemoved;
        if (m_free.empty())
            return;
        m_alias[file] = m_free.back();
        m_free.pop_back();
        ++m_reused;
    }
    int reported(int result, struct stat* status)
    {
        if (result == 0 && m_reuse)
        {
            std::lock_guard lock(m_mutex);
            if (const auto a = m_alias.find({status->st_dev, status->st_ino}); a != m_alias.end())
            {
                status->st_dev = a->second.first;
                status->st_ino = a->second.second;
            }
        }
        return result;
    }

    std::string m_folder;
    std::vector<std::string> m_targets;
    std::string m_lock;
    bool m_swaps;
    bool m_links;
    bool m_reuse = false;
    bool m_nfsLocks = false;
    Baton* m_baton = nullptr;
    Filesystem::FileCalls* m_before = nullptr;
    std::set<int> m_begun;
    std::mutex m_mutex;
    std::map<int, std::pair<dev_t, ino_t>> m_open;
    std::set<int> m_lockFds;
    std::set<std::pair<dev_t, ino_t>> m_heldRemoved;
    std::vector<std::pair<dev_t, ino_t>> m_free;
    std::map<std::pair<dev_t, ino_t>, std::pair<dev_t, ino_t>> m_alias;
    size_t m_madeBesideRemoved = 0;
    size_t m_reused = 0;
};

/// A way of writing two files that belong together, in versions that differ in both files.
struct PairWriter
{
    std::string name;
    /// The files, in the order they take their names.
    std::vector<std::string> files;
    std::function<bool(const std::string& folder, int version)> write;
};

std::vector<PairWriter> pairWriters()
{
    return {
        // Every version has data files of one size: a header over another's data reads as an image.
        {"MetaImage pair",
         {"out.raw", "out.mhd"},
         [](const std::string& folder, int version) {
             const auto set = TestImages::makeSet(ImageDescriptor(PixelTypes::UBYTE, 12, 10, 6), 1,
                                                  TestImages::rotated(0.1 * version, {0, 0, 1},
                                                                      {double(version), 0, 0}),
                                                  static_cast<unsigned>(10 + version));
             set->mem(0)->setSpacing(Eigen::Vector3d(1, 1, 1 + version));
             return MetaImageIoAlgorithm::save(*set, Filesystem::Path(folder) / "out.mhd", false);
         }},
        {"descriptor export",
         {"out_feat.txt", "out_prop.txt"},
         [](const std::string& folder, int version) {
             const auto set = TestImages::makeSet(ImageDescriptor(PixelTypes::UBYTE, 4, 3, 1), 2 + version,
                                                  Eigen::Matrix4d::Identity(), static_cast<unsigned>(20 + version));
             ExtractImageDescriptorsAlgorithm algorithm(set.get());
             algorithm.setOutTxtPath(folder + "/out");
             algorithm.compute();
             return algorithm.status() == Algorithm::Success;
         }},
    };
}

/// The files of the folder by name, with their bytes.
std::map<std::string, std::string> pairFilesIn(const Filesystem::Path& folder)
{
    std::map<std::string, std::string> files;
    for (const Filesystem::Path& path : Filesystem::Directory(folder).scan(false, true))
        files[path.fileName()] = Filesystem::File(path).readAll().value_or("<unreadable>");
    return files;
}

/// The descriptors that the process holds open.
size_t pairOpenDescriptors()
{
    std::error_code ec;
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd", ec), {}));
}

/// Lets writers of one pair, A, B and C, rename in a given order, such as "A data, B data, B header, B returns,
/// A header": a writer's first rename to one of the pair's files that succeeds ("data" the file that takes its name
/// first, "header" the other) waits for its step, and so do, where the order names them, its first look at the
/// files after both renames ("A looks", made once it has looked at the last file), its first rename of one of the
/// files after that ("A takes back") and its return ("B returns"). A writer starts writing (and makes its hidden
/// files) when its first step has its turn. A step that has not had its turn after 10 seconds is made out of turn,
/// so that a step that never comes holds no one for ever. Where the file system is to swap no names, the swaps of
/// names in the folder fail as on such a file system.
class PairSchedule
{
public:
    PairSchedule(const std::string& order, const std::string& folder, std::vector<std::string> targets, bool swaps)
        : m_targets(std::move(targets))
    {
        std::istringstream steps(order);
        for (std::string step; std::getline(steps, step, ',');)
            m_steps.push_back(step.substr(step.find_first_not_of(' ')));
        pairRenameHook = [this](const char* from, const char* to, const std::function<int()>& rename) {
            return renaming(from, to, rename);
        };
        pairLookHook = [this](const char* path, const std::function<int()>& open) { return looking(path, open); };
        pairNoSwaps = swaps ? std::string() : folder + "/";
        pairHooksSet = true;
    }
    ~PairSchedule()
    {
        pairHooksSet = false;
        pairRenameHook = nullptr;
        pairLookHook = nullptr;
        pairNoSwaps.clear();
    }
    PairSchedule(const PairSchedule&) = delete;
    PairSchedule& operator=(const PairSchedule&) = delete;

    /// The writers that the order names ("AB").
    std::string writers() const
    {
        std::string names;
        for (const std::string& step : m_steps)
            if (names.find(step[0]) == std::string::npos)
                names += step[0];
        return names;
    }
    /// Makes the calling thread the writer of the name, once the writer's first step has its turn.
    void join(char writer)
    {
        std::unique_lock lock(m_mutex);
        m_writers[std::this_thread::get_id()] = writer;
        m_turn.wait_for(lock, std::chrono::seconds(10),
                        [&] { return m_next >= m_steps.size() || m_steps[m_next][0] == writer; });
    }
    /// Called by a writer when its write has returned.
    void returned()
    {
        const std::string step = writer() + "returns";
        waitForTurn(step);
        made(step);
    }

private:
    /// "A " for writer A's thread; empty for any other thread.
    std::string writer() const
    {
        std::lock_guard lock(m_mutex);
        const auto w = m_writers.find(std::this_thread::get_id());
        return w == m_writers.end() ? std::string() : std::string(1, w->second) + " ";
    }
    int target(const char* path) const
    {
        const auto t = std::find(m_targets.begin(), m_targets.end(), path);
        return t == m_targets.end() ? -1 : int(t - m_targets.begin());
    }
    bool isMade(const std::string& step) const
    {
        std::lock_guard lock(m_mutex);
        return m_made.count(step) > 0;
    }
    void waitForTurn(const std::string& step)
    {
        std::unique_lock lock(m_mutex);
        if (m_made.count(step) == 0 && std::find(m_steps.begin(), m_steps.end(), step) != m_steps.end())
            m_turn.wait_for(lock, std::chrono::seconds(10),
                            [&] { return m_next >= m_steps.size() || m_steps[m_next] == step; });
    }
    void made(const std::string& step)
    {
        std::lock_guard lock(m_mutex);
        m_made.insert(step);
        const auto at = std::find(m_steps.begin(), m_steps.end(), step);
        if (at != m_steps.end())
            m_next = std::max(m_next, size_t(at - m_steps.begin()) + 1);
        m_turn.notify_all();
    }
    /// Makes the call in its step's turn; the step is made when `makes` says so of the call's result (errno kept).
    template <typename Call, typename Makes>
    int inTurn(const std::string& step, Call call, Makes makes)
    {
        waitForTurn(step);
        const int result = call();
        const int error = errno;
        if (makes(result))
            made(step);
        errno = error;
        return result;
    }

    template <typename Call>
    int renaming(const char* from, const char* to, Call call)
    {
        const std::string w = writer();
        const int file = target(to);
        if (w.empty() || (file < 0 && target(from) < 0))
            return call();
        if (const std::string step = w + (file == 0 ? "data" : "header"); file >= 0 && !isMade(step))
            return inTurn(step, call, [](int result) { return result == 0; });
        if (isMade(w + "looks") && !isMade(w + "takes back"))
            return inTurn(w + "takes back", call, [](int) { return true; });
        return call();
    }

    template <typename Call>
    int looking(const char* path, Call call)
    {
        const std::string w = writer();
        const int file = target(path);
        if (w.empty() || file < 0 || !isMade(w + "data") || !isMade(w + "header") || isMade(w + "looks"))
            return call();
        // The turn is waited for at the first file; the step is made at the last.
        const bool last = file + 1 == int(m_targets.size());
        return inTurn(w + "looks", call, [last](int) { return last; });
    }

    std::vector<std::string> m_targets;
    std::vector<std::string> m_steps;
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    size_t m_next = 0;
    std::set<std::string> m_made;
    std::map<std::thread::id, char> m_writers;
};

/// Files that another user is to replace are made writable by all while it lives.
struct PairUmask
{
    mode_t before = ::umask(0);
    ~PairUmask() { ::umask(before); }
};

/// Makes the calling thread alone an ordinary user, nobody (uid and gid 65534, no other groups): the system calls
/// change the credentials of the calling thread only, where the C library's functions change those of every thread.
bool becomeNobody()
{
    return ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, 65534, 65534, 65534) == 0 &&
           ::syscall(SYS_setresuid, 65534, 65534, 65534) == 0;
}

class PairWrites : public ::testing::Test
{
protected:
    /// A new folder below the test's.
    std::string folder(const std::string& name) const
    {
        const Filesystem::Path path = m_dir.path() / name;
        EXPECT_TRUE(Filesystem::Directory(path).create());
        return path.string();
    }

    /// The files that the writer's version writes into a folder of their own.
    std::map<std::string, std::string> version(const PairWriter& writer, int v) const
    {
        const std::string f = folder(writer.name + " version " + std::to_string(v));
        EXPECT_TRUE(writer.write(f, v));
        return pairFilesIn(f);
    }

    /// Whether a folder that may be written into but not read (mode 0333, owned by nobody) is one that its writers
    /// here cannot read (the superuser writes as nobody); the test's folder is made one that all may pass through.
    bool dropBoxesAreUnreadable()
    {
        const bool root = ::geteuid() == 0;
        if (root && ::chmod(m_dir.path().string().c_str(), 0711) != 0)
            return false;
        const std::string probe = folder("probe");
        if (::chmod(probe.c_str(), 0333) != 0 || (root && ::chown(probe.c_str(), 65534, 65534) != 0))
            return false;
        bool unreadable = false;
        std::thread([&] {
            if (root && !becomeNobody())
                return;
            const int fd = ::open(probe.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            unreadable = fd < 0 && errno == EACCES;
            if (fd >= 0)
                ::close(fd);
        }).join();
        return unreadable;
    }
    /// A new folder like a drop box, with the files of version 0 when `replacing`, all owned by nobody; empty, with
    /// the failure reported, when it cannot be made so.
    std::string dropBox(const PairWriter& writer, const std::string& name, bool replacing)
    {
        const std::string shared = folder(name);
        if (replacing && !writer.write(shared, 0))
        {
            ADD_FAILURE() << "version 0 is not written";
            return {};
        }
        for (const Filesystem::Path& path : {Filesystem::Path(shared), Filesystem::Path(shared) / writer.files[0],
                                             Filesystem::Path(shared) / writer.files[1]})
            if (::geteuid() == 0 && path.exists() && ::chown(path.string().c_str(), 65534, 65534) != 0)
            {
                ADD_FAILURE() << path.string() << " is not given to nobody";
                return {};
            }
        if (::chmod(shared.c_str(), 0333) != 0)
        {
            ADD_FAILURE() << shared << " is not made a drop box";
            return {};
        }
        return shared;
    }

    /// A new folder that every user may write into, below the test's, which every user may pass through.
    std::string sharedFolder(const std::string& name) const
    {
        const std::string shared = folder(name);
        EXPECT_EQ(::chmod(m_dir.path().string().c_str(), 0711), 0);
        EXPECT_EQ(::chmod(shared.c_str(), 0777), 0);
        return shared;
    }
    /// The number of the first flock of a write of the writer's (see SignalAtCall), where its commit begins to lock;
    /// -1 where the write fails.
    int firstLockCall(const PairWriter& writer) const;

    /// Runs the write on a thread of its own, as nobody where the test is the superuser and `asNobody` holds; its
    /// result.
    static bool writeOnAThread(const std::function<bool()>& write, bool asNobody)
    {
        bool wrote = false;
        std::thread([&] { wrote = (!asNobody || ::geteuid() != 0 || becomeNobody()) && write(); }).join();
        return wrote;
    }

    /// The lines logged, one a line.
    std::string logged() const
    {
        std::string text;
        for (const Log::Entry& entry : m_log.entries())
            text += entry.text + "\n";
        return text;
    }

    Filesystem::TemporaryDirectory m_dir;
    Log::CaptureSink m_log;
};

/// The kernel's calls, counted: just before its call of the given number (0 first) the process sends itself the
/// signal, as a user's Ctrl-C or a kill may come at any time; and, with `atTheWait`, just before it waits for a lock
/// of a lock file (a flock that does not return at once) when that comes first.
class SignalAtCall : public Filesystem::FileCalls
{
public:
    /// `waited`: a file made when the signal is sent at the wait.
    SignalAtCall(int call, int signal, bool atTheWait, std::string waited = {})
        : m_call(call)
        , m_signal(signal)
        , m_atTheWait(atTheWait)
        , m_waited(std::move(waited))
    {
        m_before = Filesystem::installFileCalls(this);
    }
    ~SignalAtCall() override { Filesystem::installFileCalls(m_before); }
    SignalAtCall(const SignalAtCall&) = delete;
    SignalAtCall& operator=(const SignalAtCall&) = delete;

    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        return tick(), FileCalls::openat(folder, name, flags, mode);
    }
    int close(int fd) override { return tick(), FileCalls::close(fd); }
    int duplicate(int fd) override { return tick(), FileCalls::duplicate(fd); }
    ssize_t write(int fd, const void* data, size_t size) override { return tick(), FileCalls::write(fd, data, size); }
    int fchmod(int fd, mode_t mode) override { return tick(), FileCalls::fchmod(fd, mode); }
    int fchown(int fd, uid_t owner, gid_t group) override { return tick(), FileCalls::fchown(fd, owner, group); }
    int fstat(int fd, struct stat* status) override { return tick(), FileCalls::fstat(fd, status); }
    int fstatat(int folder, const char* name, struct stat* status, int flags) override
    {
        return tick(), FileCalls::fstatat(folder, name, status, flags);
    }
    int faccessat(int folder, const char* name, int mode) override
    {
        return tick(), FileCalls::faccessat(folder, name, mode);
    }
    int flock(int fd, int operation) override
    {
        if (m_firstLock < 0)
            m_firstLock = m_calls;
        tick();
        if (m_atTheWait && !m_sent && (operation & LOCK_EX) && !(operation & LOCK_NB) &&
            FileCalls::flock(fd, operation | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        {
            if (!m_waited.empty())
                ::close(::open(m_waited.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            send();
        }
        return FileCalls::flock(fd, operation);
    }
    int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override
    {
        return tick(), FileCalls::renameat2(fromFolder, from, toFolder, to, flags);
    }
    int linkat(int fromFolder, const char* from, int toFolder, const char* to) override
    {
        return tick(), FileCalls::linkat(fromFolder, from, toFolder, to);
    }
    int unlinkat(int folder, const char* name) override { return tick(), FileCalls::unlinkat(folder, name); }

    /// The number of the first flock (where the commit begins to lock); -1 before it.
    int firstLockCall() const { return m_firstLock; }

private:
    void tick()
    {
        if (m_calls++ == m_call)
            send();
    }
    void send()
    {
        m_sent = true;
        ::kill(::getpid(), m_signal);
    }

    int m_call;
    int m_signal;
    bool m_atTheWait;
    std::string m_waited;
    int m_calls = 0;
    int m_firstLock = -1;
    bool m_sent = false;
    Filesystem::FileCalls* m_before = nullptr;
};

int PairWrites::firstLockCall(const PairWriter& writer) const
{
    const std::string counted = folder("counted");
    const SignalAtCall count(-1, SIGTERM, false);
    return writer.write(counted, 0) ? count.firstLockCall() : -1;
}

/// What the host does on an ending signal: the unfinished files go, then the signal ends the process.
void endOnSignal(int signal)
{
    Filesystem::AtomicFile::removeUnfinishedFiles();
    ::signal(signal, SIG_DFL);
    ::kill(::getpid(), signal);
}

/// The hidden files of unfinished writes in the folder, the lock file among them.
std::vector<std::string> hiddenFilesIn(const std::string& folder)
{
    std::vector<std::string> hidden;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (Filesystem::AtomicFile::temporaryTargetName(entry.path().filename().string()))
            hidden.push_back(entry.path().filename().string());
    return hidden;
}

/// The name by which the descriptor's file was opened, as the process's table of descriptors shows it; empty where it
/// shows none.
std::string openedName(int fd)
{
    char link[32];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof(path));
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

/// The kernel's calls, but that just after the writer's first flock of its hidden file of the target's name
/// (".out.raw.XXXXXXXX.tmp", which it locks to learn whether the file system locks), the file gets a second name at
/// the lock's name of its folder: as another user who may read and write it may link it there while it writes.
class LinkedAtTheLocksName : public Filesystem::FileCalls
{
public:
    explicit LinkedAtTheLocksName(const std::string& target) : m_start("." + target + ".")
    {
        m_before = Filesystem::installFileCalls(this);
    }
    ~LinkedAtTheLocksName() override { Filesystem::installFileCalls(m_before); }
    LinkedAtTheLocksName(const LinkedAtTheLocksName&) = delete;
    LinkedAtTheLocksName& operator=(const LinkedAtTheLocksName&) = delete;

    int flock(int fd, int operation) override
    {
        const int result = FileCalls::flock(fd, operation);
        const int error = errno;
        const std::string name = openedName(fd);
        const size_t slash = name.rfind('/');
        if (!m_linked && slash != std::string::npos && name.compare(slash + 1, m_start.size(), m_start) == 0)
            m_linked = ::link(name.c_str(), (name.substr(0, slash) + "/.pair-renames.lockfile.tmp").c_str()) == 0;
        errno = error;
        return result;
    }

private:
    std::string m_start;
    bool m_linked = false;
    Filesystem::FileCalls* m_before = nullptr;
};

/// The kernel's calls, but the writer is held just after its first exclusive lock of the file of the inode number
/// given: it writes a byte to `held`, and goes on once it has read one from `go`.
class HeldAtTheLock : public Filesystem::FileCalls
{
public:
    HeldAtTheLock(ino_t inode, int held, int go) : m_inode(inode), m_held(held), m_go(go)
    {
        m_before = Filesystem::installFileCalls(this);
    }
    ~HeldAtTheLock() override { Filesystem::installFileCalls(m_before); }
    HeldAtTheLock(const HeldAtTheLock&) = delete;
    HeldAtTheLock& operator=(const HeldAtTheLock&) = delete;

    int flock(int fd, int operation) override
    {
        const int result = FileCalls::flock(fd, operation);
        const int error = errno;
        struct stat status
        {
        };
        if (result == 0 && (operation & LOCK_EX) && !m_done && ::fstat(fd, &status) == 0 && status.st_ino == m_inode)
        {
            m_done = true;
            char byte = 1;
            if (::write(m_held, &byte, 1) == 1)
                while (::read(m_go, &byte, 1) < 0 && errno == EINTR)
                    ;
        }
        errno = error;
        return result;
    }

private:
    ino_t m_inode;
    int m_held;
    int m_go;
    bool m_done = false;
    Filesystem::FileCalls* m_before = nullptr;
};

/// The kernel's calls, but that after each of the writer's locks of the file at a lock's name of the folders (their
/// lock's names given), another process renames a new file of its own over a lock's name: without a pool of files, a
/// new empty file of every user's mode over the name of the lock just taken (so that the writer finds another file
/// there as it looks); with one, over the lock's name of each other folder, the next file of the pool, whose numbers
/// are to come below the one locked (the pool's files highest first), holding its lock until the writer waits for it
/// (so that the writer gives back what it holds before it waits, and finds the same again at the folder that it gave
/// back). It changes the files `most` times at most (or as many as the pool holds): it has then run out, and the
/// writer goes on unchanged.
class ChangedAfterEveryLock : public Filesystem::FileCalls
{
public:
    ChangedAfterEveryLock(std::vector<std::string> locks, std::vector<std::string> pool, size_t most)
        : m_locks(std::move(locks))
        , m_pool(std::move(pool))
        , m_most(m_pool.empty() ? most : std::min(most, m_pool.size()))
    {
        m_before = Filesystem::installFileCalls(this);
    }
    ~ChangedAfterEveryLock() override
    {
        Filesystem::installFileCalls(m_before);
        for (const auto& [inode, fd] : m_held)
            ::close(fd);
    }
    ChangedAfterEveryLock(const ChangedAfterEveryLock&) = delete;
    ChangedAfterEveryLock& operator=(const ChangedAfterEveryLock&) = delete;

    int flock(int fd, int operation) override
    {
        struct stat locked
        {
        };
        const bool exclusive = (operation & LOCK_EX) != 0 && ::fstat(fd, &locked) == 0;
        // The lock that the other process holds goes as the writer waits for it.
        if (exclusive && !(operation & LOCK_NB))
            if (const auto held = m_held.find(locked.st_ino); held != m_held.end())
            {
                ::close(held->second);
                m_held.erase(held);
            }
        const int result = FileCalls::flock(fd, operation);
        const int error = errno;
        if (result == 0 && exclusive)
            for (const std::string& lock : m_locks)
            {
                struct stat at
                {
                };
                if (::lstat(lock.c_str(), &at) == 0 && at.st_dev == locked.st_dev && at.st_ino == locked.st_ino)
                    change(lock, locked.st_ino);
            }
        errno = error;
        return result;
    }

    size_t changes() const { return m_changes; }
    bool ranOut() const { return m_ranOut; }
    /// The names of the files that it put at the lock's names.
    bool putThere(ino_t inode) const { return m_put.count(inode) > 0; }

private:
    void change(const std::string& locked, ino_t inode)
    {
        for (const std::string& lock : m_locks)
        {
            if ((lock == locked) != m_pool.empty())
                continue;
            if (m_changes == m_most)
            {
                m_ranOut = true;
                return;
            }
            std::string file = Filesystem::Path(lock).parentPath().string() + "/.changed";
            if (m_pool.empty())
            {
                const int fd = systemOpen(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd < 0 || ::fchmod(fd, 0666) != 0)
                    ADD_FAILURE() << file << ": " << std::strerror(errno);
                if (fd >= 0)
                    ::close(fd);
            }
            else
                file = m_pool[m_changes];
            struct stat made
            {
            };
            if (::lstat(file.c_str(), &made) != 0 || (!m_pool.empty() && made.st_ino >= inode) ||
                systemRename(file.c_str(), lock.c_str()) != 0)
            {
                ADD_FAILURE() << file << " does not take the lock's name " << lock << ": " << std::strerror(errno);
                m_ranOut = true;
                return;
            }
            ++m_changes;
            m_put.insert(made.st_ino);
            if (m_pool.empty())
                continue;
            const int fd = systemOpen(lock.c_str(), O_RDONLY | O_CLOEXEC, 0);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                ADD_FAILURE() << lock << " is not locked: " << std::strerror(errno);
            if (fd >= 0)
                m_held[made.st_ino] = fd;
        }
    }

    std::vector<std::string> m_locks;
    std::vector<std::string> m_pool;
    size_t m_most;
    size_t m_changes = 0;
    bool m_ranOut = false;
    std::set<ino_t> m_put;
    std::map<ino_t, int> m_held;
    Filesystem::FileCalls* m_before = nullptr;
};

/// Whether the descriptor has something to read within the time.
bool readable(int fd, std::chrono::milliseconds within)
{
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, int(within.count())) == 1;
}

/// Gives the writer's data file (its first file, `name`) in the folder a link there that leads into the other folder,
/// under the name given there (`as`); the file that it held (an old version) goes there. Whether it could.
bool dataFileThroughALink(const std::string& folder, const std::string& name, const std::string& other,
                          const std::string& as)
{
    const std::string at = folder + "/" + name;
    const std::string into = other + "/" + as;
    if (::access(at.c_str(), F_OK) == 0 && ::rename(at.c_str(), into.c_str()) != 0)
        return false;
    const std::string to = "../" + Filesystem::Path(other).fileName() + "/" + as;
    return ::symlink(to.c_str(), at.c_str()) == 0;
}

} // namespace

TEST_F(PairWrites, TwoWritersOfOnePairLeaveOneWritersFiles)
{
    // Writer A's rename of the second file waits until writer B's write has ended (or a second has passed): B's
    // renames fall between A's unless they wait for A's.
    for (const PairWriter& writer : pairWriters())
    {
        SCOPED_TRACE(writer.name);
        const std::vector<std::map<std::string, std::string>> versions = {version(writer, 1), version(writer, 2)};
        const std::string shared = folder(writer.name);
        std::mutex mutex;
        std::condition_variable changed;
        bool aWaits = false, bDone = false;
        std::thread::id a;
        {
            const PairHooks hooks(shared, [&](const char*, const char* to, const std::function<int()>& rename) {
                std::unique_lock lock(mutex);
                if (std::this_thread::get_id() == a && !aWaits && to == shared + "/" + writer.files[1])
                {
                    aWaits = true;
                    changed.notify_all();
                    changed.wait_for(lock, std::chrono::seconds(1), [&] { return bDone; });
                }
                lock.unlock();
                return rename();
            });
            bool aWrote = false, bWrote = false;
            std::thread writerA([&] {
                {
                    std::lock_guard lock(mutex);
                    a = std::this_thread::get_id();
                }
                aWrote = writer.write(shared, 1);
            });
            {
                std::unique_lock lock(mutex);
                EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return aWaits; }));
            }
            std::thread writerB([&] {
                bWrote = writer.write(shared, 2);
                std::lock_guard lock(mutex);
                bDone = true;
                changed.notify_all();
            });
            writerA.join();
            writerB.join();
            EXPECT_TRUE(aWrote);
            EXPECT_TRUE(bWrote);
        }
        const auto files = pairFilesIn(shared);
        EXPECT_TRUE(files == versions[0] || files == versions[1]) << "the files are neither A's nor B's";
        EXPECT_EQ(files.size(), writer.files.size());
    }
}

TEST_F(PairWrites, ARenameThatFailsPartWayLeavesTheOldFilesOrNoneThatRead)
{
    // The folder is locked. A file system that swaps names gives the first file its old one back by a second swap;
    // one that cannot keeps it under a second name (a hard link) instead, where it can.
    struct Case
    {
        const char* name;
        bool replacing;
        bool swaps;
        bool hardLinks;
    };
    std::optional<size_t> descriptors;
    for (const PairWriter& writer : pairWriters())
        for (const Case& c :
             {Case{"replacing", true, true, true}, Case{"replacing without hard links", true, true, false},
              Case{"replacing without swaps", true, false, true},
              Case{"replacing without swaps or hard links", true, false, false}, Case{"new", false, true, true},
              Case{"new without swaps", false, false, true}})
        {
            SCOPED_TRACE(writer.name + ", " + c.name);
            const std::string f = folder(writer.name + " " + c.name);
            if (c.replacing)
            {
                ASSERT_TRUE(writer.write(f, 0));
            }
            const auto before = pairFilesIn(f);
            if (!descriptors)
                descriptors = pairOpenDescriptors();
            bool written = true;
            {
                // The second file's rename fails (an I/O error); a file system without hard links refuses to keep
                // a replaced file under a second name.
                const PairHooks hooks(
                    f,
                    [&](const char*, const char* to, const std::function<int()>& rename) {
                        if (to == f + "/" + writer.files[1])
                        {
                            errno = EIO;
                            return -1;
                        }
                        return rename();
                    },
                    c.hardLinks ? std::function<int(const char*, const char*)>()
                                : [](const char*, const char*) {
                                      errno = EPERM;
                                      return -1;
                                  },
                    c.swaps);
                written = writer.write(f, 1);
            }
            EXPECT_FALSE(written);
            const auto after = pairFilesIn(f);
            if (c.swaps || c.hardLinks)
            {
                EXPECT_TRUE(after == before) << after.size() << " files";
            }
            else
            {
                // The first file's old version is lost; the second's old one stands alone, and reads as nothing.
                std::map<std::string, std::string> alone = before;
                alone.erase(writer.files[0]);
                EXPECT_TRUE(after == alone) << after.size() << " files";
            }
        }
    EXPECT_EQ(pairOpenDescriptors(), descriptors.value_or(0)) << "descriptors are left open";
    const auto refused = MetaImageIoAlgorithm::load(m_dir.path() /
                                                    "MetaImage pair replacing without swaps or hard links" / "out.mhd");
    EXPECT_FALSE(refused && !refused->empty());
}

TEST_F(PairWrites, APairWhoseNamesLeadToOneFileIsNotWrittenAndTheFileStays)
{
    // One name of the pair is a link to the other: each new file would take the other off the name.
    for (const PairWriter& writer : pairWriters())
        for (const size_t linked : {0, 1})
        {
            SCOPED_TRACE(writer.name + ", " + writer.files[linked] + " a link");
            const std::string f = folder(writer.name + " linked " + std::to_string(linked));
            ASSERT_TRUE(writer.write(f, 0));
            const std::string link = f + "/" + writer.files[linked];
            ASSERT_EQ(::unlink(link.c_str()), 0);
            ASSERT_EQ(::symlink(writer.files[1 - linked].c_str(), link.c_str()), 0);
            const auto before = pairFilesIn(f);
            EXPECT_FALSE(writer.write(f, 1));
            EXPECT_TRUE(pairFilesIn(f) == before) << pairFilesIn(f).size() << " files";
            struct stat status
            {
            };
            ASSERT_EQ(::lstat(link.c_str(), &status), 0);
            EXPECT_TRUE(S_ISLNK(status.st_mode));
        }
}

TEST_F(PairWrites, WritersWithoutLocksLeaveOneWritersFilesOrTooFewToReadInTheseOrders)
{
    // Writers on a file system that refuses their locks (flock: "No locks available") rename without them, in a
    // folder that may be written into but not read (a drop box). Writer A writes version 1 as an ordinary user, or,
    // where its file system locks ("A locks"), as the superuser; writers B and C write versions 2 and 3 as an
    // ordinary user without locks. The files are new or replace version 0. Such writers keep the rules of writes of
    // a pair in these orders, not in every order (the model of these writes finds the others). Where three write,
    // C's new files are made after B removed A's files from every name, and a removed file's numbers are given to
    // a new file as soon as no descriptor holds it, on every file system (as ext4 does, and tmpfs never): A never
    // takes C's new file for its own, also where it looks only after C's files have taken both names.
    struct Case
    {
        const char* order;
        bool swaps;        ///< the file system swaps names
        bool aReads;       ///< A, the superuser, may read the folder and locks
        const char* wrote; ///< the writers whose writes succeed
        int left;          ///< the version whose files are left; 0: too few files to be read together
    };
    const Case cases[] = {
        {"A data, B data, B header, B returns, A header", true, false, "B", 2},
        {"A data, B data, B header, B returns, A header", false, false, "B", 0},
        {"A data, B data, B header, B returns, A header", true, true, "B", 2},
        {"A data, B data, B header, B returns, A header", false, true, "B", 0},
        {"A data, B data, A header, A returns, B header", true, false, "B", 2},
        {"A data, B data, A header, A returns, B header", false, false, "B", 2},
        {"A data, B data, A header, A returns, B header", true, true, "B", 2},
        {"A data, A header, A returns, B data, B header", true, false, "AB", 2},
        {"A data, B data, B header, A header, A looks, B looks, A takes back, B takes back", true, false, "", 0},
        {"A data, B data, B header, A header, A looks, B looks, A takes back, B takes back", false, false, "", 0},
        {"A data, B data, B header, A header, A looks, B looks, A takes back, B takes back", true, true, "", 0},
        // B renames over A's header after A has looked, before A takes it back.
        {"A data, A header, B data, A looks, B header, B looks, B returns, A takes back", true, false, "B", 2},
        {"A data, A header, B data, A looks, B header, B looks, B returns, A takes back", false, false, "B", 2},
        {"A data, A header, B data, A looks, B header, B looks, B returns, A takes back", true, true, "B", 2},
        // C's new files may be given the numbers of A's files that B removed.
        {"A data, B data, B header, B returns, C data, C header, C returns, A header", true, false, "BC", 3},
        {"A data, B data, B header, B returns, C data, C header, C returns, A header", false, false, "BC", 0},
        {"A data, B data, B header, B returns, C data, C header, C returns, A header", true, true, "BC", 3},
        // B replaces both of A's renamed files and removes them before A looks, and C's new files may get their
        // numbers: A, which holds its files until it has looked, does not take C's for its own.
        {"A data, A header, B data, B header, B returns, C data, C header, C returns, A looks", true, false, "BC", 3},
        {"A data, A header, B data, B header, B returns, C data, C header, C returns, A looks", false, false, "BC", 3},
        {"A data, A header, B data, B header, B returns, C data, C header, C returns, A looks", true, true, "BC", 3},
    };
    const bool root = ::geteuid() == 0;
    const PairUmask umask;
    if (!dropBoxesAreUnreadable())
        GTEST_SKIP() << "no folder here is unreadable to a writer";
    for (const PairWriter& writer : pairWriters())
    {
        const std::vector<std::map<std::string, std::string>> versions = {{},
                                                                          version(writer, 1),
                                                                          version(writer, 2),
                                                                          version(writer, 3)};
        const size_t descriptors = pairOpenDescriptors();
        int run = 0;
        for (const bool replacing : {false, true})
            for (const Case& c : cases)
            {
                if (c.aReads && !root)
                    continue;
                SCOPED_TRACE(writer.name + (replacing ? ", replacing" : ", new") + (c.swaps ? "" : ", no swaps") +
                             (c.aReads ? ", A locks" : "") + ": " + c.order);
                const std::string shared = dropBox(writer, writer.name + " " + std::to_string(++run), replacing);
                ASSERT_FALSE(shared.empty());
                m_log.clear();
                std::string wrote;
                {
                    PairFileSystem unlocked(shared, {shared + "/" + writer.files[0], shared + "/" + writer.files[1]},
                                            true, true);
                    unlocked.reuseNumbers();
                    PairSchedule schedule(c.order, shared,
                                          {shared + "/" + writer.files[0], shared + "/" + writer.files[1]}, c.swaps);
                    const std::string names = schedule.writers();
                    std::vector<char> succeeded(names.size(), false);
                    std::vector<std::thread> writers;
                    for (size_t w = 0; w < names.size(); ++w)
                        writers.emplace_back([&, w] {
                            const char name = names[w];
                            pairWithoutLocks = !(name == 'A' && c.aReads);
                            schedule.join(name);
                            const bool asNobody = root && !(name == 'A' && c.aReads);
                            succeeded[w] = (!asNobody || becomeNobody()) && writer.write(shared, name - 'A' + 1);
                            schedule.returned();
                        });
                    for (std::thread& t : writers)
                        t.join();
                    for (size_t w = 0; w < names.size(); ++w)
                        if (succeeded[w])
                            wrote += names[w];
                    if (wrote != names)
                    {
                        EXPECT_TRUE(m_log.contains("another writer")) << "a failed write does not say why";
                    }
                    if (names.size() == 3)
                    {
                        EXPECT_GT(unlocked.madeBesideRemoved(), 0u)
                            << "C made no file while one removed from every name was held or its numbers free: the "
                               "condition that the row tests did not arise";
                    }
                }
                ASSERT_EQ(::chmod(shared.c_str(), 0700), 0);
                EXPECT_EQ(wrote, c.wrote);
                const auto files = pairFilesIn(shared);
                std::string names;
                for (const auto& [name, bytes] : files)
                    names += " " + name;
                if (c.left != 0)
                    EXPECT_TRUE(files == versions[c.left]) << "the files are not version " << c.left << ":" << names;
                else
                {
                    EXPECT_LT(files.size(), writer.files.size()) << names;
                    for (const auto& [name, bytes] : files)
                        EXPECT_NE(std::find(writer.files.begin(), writer.files.end(), name), writer.files.end())
                            << name << " is left";
                    if (writer.name == "MetaImage pair")
                    {
                        const auto refused = MetaImageIoAlgorithm::load(Filesystem::Path(shared) / "out.mhd");
                        EXPECT_FALSE(refused && !refused->empty());
                    }
                }
            }
        EXPECT_EQ(pairOpenDescriptors(), descriptors) << "descriptors are left open";
    }
}

TEST_F(PairWrites, OrdersThatMixOrUndoPairsWithoutTheLockCannotHappenUnderIt)
{
    // Orders of the calls of writers that rename without a lock, in which the model of these writes found them
    // mixing or undoing pairs: two writers that both fail and leave one's header over the other's data and the old
    // pair gone; a success undone by the failures of two other writers; without swaps or hard links, a writer that
    // reports success while the names come to hold another's header beside its data. In a folder that may be
    // written into but not read, writers as nobody lock the folder's lock file, so the order stops where a writer
    // has to wait for the lock; the rest runs in the order of the writers' names, and every write succeeds.
    struct Row
    {
        const char* what;
        bool swaps;
        bool links;
        bool replacing;
        const char* order;
        char waits;        ///< the writer that waits for the lock
        const char* wrote; ///< the writers whose writes succeed
        int left;          ///< the version whose files are left
    };
    const Row rows[] = {
        {"two fail, one's header over the other's data", true, true, true,
         "A exchange ~→data, A exchange ~→header, A look data, B exchange ~→data, B exchange ~→header, A look header, "
         "A exchange ~→data, B look data, B look header, B exchange ~→header, B look header, B look data, "
         "A exchange ~→data, A look data, A look header",
         'B', "AB", 2},
        {"a success undone by two failures", true, true, false,
         "B exchange ~→data, A exchange ~→data, B noreplace ~→data, A noreplace ~→data, A exchange ~→data, "
         "B exchange ~→header, A exchange ~→header, C exchange ~→data, C exchange ~→header, C noreplace ~→header, "
         "B noreplace ~→header, A noreplace ~→header, C look data, B exchange ~→header, C look header, "
         "C exchange ~→data, A exchange ~→header, A look data, B look data, A look header, B look header, "
         "B look data, B look header, C look data, C look header, C rename data→~",
         'A', "ABC", 3},
        {"without swaps or links, a success beside another's data", false, false, false,
         "B exchange ~→data, C exchange ~→data, A exchange ~→data, A rename ~→data, A exchange ~→header, "
         "B rename ~→data, C rename ~→data, C exchange ~→header, C rename ~→header, C look data, C look header, "
         "B exchange ~→header, A rename ~→header, A look data, A look header, B rename ~→header, B look data, "
         "B look header, A rename header→~, B rename header→~, A noreplace ~→header, A link ~→header, B look data, "
         "A rename ~→header, A look data",
         'C', "ABC", 3},
    };
    const bool root = ::geteuid() == 0;
    const PairUmask umask;
    if (!dropBoxesAreUnreadable())
        GTEST_SKIP() << "no folder here is unreadable to a writer";
    for (const PairWriter& writer : pairWriters())
    {
        const std::vector<std::map<std::string, std::string>> versions = {version(writer, 0), version(writer, 1),
                                                                          version(writer, 2), version(writer, 3)};
        const size_t descriptors = pairOpenDescriptors();
        int run = 0;
        for (const Row& row : rows)
        {
            SCOPED_TRACE(writer.name + ": " + row.what);
            const std::string shared = dropBox(writer, writer.name + " order " + std::to_string(++run), row.replacing);
            ASSERT_FALSE(shared.empty());
            std::string names;
            for (const char c : std::string(row.order))
                if (c >= 'A' && c <= 'D' && names.find(c) == std::string::npos)
                    names += c;
            std::sort(names.begin(), names.end());
            std::vector<char> succeeded(names.size(), false);
            std::string waited;
            {
                PairFileSystem files(shared, {shared + "/" + writer.files[0], shared + "/" + writer.files[1]},
                                     row.swaps, row.links);
                // Each writer may become another user, which a thread does alone.
                Baton baton(Baton::Threads);
                files.takeTurns(baton);
                OrderFollower follow(row.order, baton);
                baton.run(
                    names.size(),
                    [&](size_t w) {
                        if (!root || becomeNobody())
                            succeeded[w] = writer.write(shared, int(w) + 1);
                    },
                    [&](const Step& step) { return files.runnable(step); }, std::ref(follow),
                    [] {
                        std::fprintf(stderr, "The writers wait for each other for ever\n");
                        std::abort();
                    });
                EXPECT_EQ(follow.diverged(), "");
                waited = follow.impossible();
            }
            ASSERT_EQ(::chmod(shared.c_str(), 0700), 0);
            std::string wrote;
            for (size_t w = 0; w < names.size(); ++w)
                if (succeeded[w])
                    wrote += names[w];
            EXPECT_EQ(wrote, row.wrote);
            EXPECT_EQ(waited.substr(0, 1), std::string(1, row.waits)) << waited;
            // Each file left, with the version it is of.
            const auto files = pairFilesIn(shared);
            std::string left;
            for (const auto& [name, bytes] : files)
            {
                left += " " + name + " of version ";
                for (size_t v = 0; v < versions.size(); ++v)
                    if (versions[v].count(name) && versions[v].at(name) == bytes)
                        left += std::to_string(v);
            }
            EXPECT_TRUE(files == versions[size_t(row.left)]) << "the files are not version " << row.left << ":" << left;
        }
        EXPECT_EQ(pairOpenDescriptors(), descriptors) << "descriptors are left open";
    }
}

TEST_F(PairWrites, OnNfsTheWritersOfEveryUserLockThroughADescriptorOpenForWriting)
{
    // flock answers as on NFS, where an exclusive lock is a byte-range lock that a descriptor open for reading only
    // cannot take, and no names are swapped: the writers of the superuser and of nobody (where the test may become
    // nobody) lock the folder's lock file one after the other, each writing the pair whole.
    const PairUmask umask;
    for (const PairWriter& writer : pairWriters())
    {
        SCOPED_TRACE(writer.name);
        const std::vector<std::map<std::string, std::string>> versions = {{},
                                                                          version(writer, 1),
                                                                          version(writer, 2),
                                                                          version(writer, 3)};
        const std::string shared = sharedFolder(writer.name + " on NFS");
        const PairFileSystem nfs(shared, {shared + "/" + writer.files[0], shared + "/" + writer.files[1]}, false, true);
        const_cast<PairFileSystem&>(nfs).nfsLocks();
        for (int v = 1; v <= 3; ++v)
        {
            m_log.clear();
            EXPECT_TRUE(writeOnAThread([&] { return writer.write(shared, v); }, v == 2))
                << "version " << v << ": " << logged();
            EXPECT_TRUE(pairFilesIn(shared) == versions[size_t(v)]) << "the files are not version " << v;
            EXPECT_EQ(hiddenFilesIn(shared), std::vector<std::string>{});
        }
    }
}

TEST_F(PairWrites, WhatLiesAtTheLockFilesNameIsRefusedAtOnceNamingIt)
{
    // A named pipe, a socket, a link, a folder or a file that the writer may neither write nor read at the lock file's
    // name: the write fails at once, naming the lock file and what lies there, and leaves the old pair and that
    // thing as they were. (Opened without O_NONBLOCK, a named pipe keeps a writer waiting for a reader for ever: a
    // watchdog opens its other end after 10 seconds, and the row fails.)
    struct Case
    {
        const char* what;
        std::function<bool(const std::string& lock, const std::string& elsewhere)> make;
        const char* says;
    };
    const Case cases[] = {
        {"a named pipe", [](const std::string& lock, const std::string&) { return ::mkfifo(lock.c_str(), 0666) == 0; },
         "is a named pipe (FIFO), not a file"},
        {"a socket",
         [](const std::string& lock, const std::string&) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             if (lock.size() >= sizeof(address.sun_path))
                 return false;
             std::memcpy(address.sun_path, lock.c_str(), lock.size() + 1);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound = fd >= 0 &&
                                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
             if (fd >= 0)
                 ::close(fd);
             return bound;
         },
         "is a socket, not a file"},
        {"a link to a file",
         [](const std::string& lock, const std::string& elsewhere) {
             return Filesystem::File(elsewhere).writeText("elsewhere") &&
                    ::symlink(elsewhere.c_str(), lock.c_str()) == 0;
         },
         "is a symbolic link, not a file"},
        {"a link to nowhere",
         [](const std::string& lock, const std::string& elsewhere) {
             return ::symlink((elsewhere + ".missing").c_str(), lock.c_str()) == 0;
         },
         "is a symbolic link, not a file"},
        {"a folder", [](const std::string& lock, const std::string&) { return ::mkdir(lock.c_str(), 0777) == 0; },
         "is a folder, not a file"},
        // The writer is nobody where the test is the superuser (the file is the superuser's), else the file's owner,
        // whose mode forbids reading and writing (a descriptor to give it another mode through cannot be had).
        {"a file that the writer may neither write nor read",
         [](const std::string& lock, const std::string&) {
             return Filesystem::File(lock).writeText("") && ::chmod(lock.c_str(), ::geteuid() == 0 ? 0600 : 0) == 0;
         },
         "may not be opened for writing: Permission denied"},
    };
    const PairUmask umask;
    for (const PairWriter& writer : pairWriters())
        for (const Case& c : cases)
        {
            SCOPED_TRACE(writer.name + ", " + c.what);
            const std::string shared = sharedFolder(writer.name + " " + c.what);
            ASSERT_TRUE(writer.write(shared, 0));
            const auto before = pairFilesIn(shared);
            const std::string lock = shared + "/.pair-renames.lockfile.tmp";
            ASSERT_TRUE(c.make(lock, m_dir.path().string() + "/elsewhere " + writer.name)) << std::strerror(errno);
            struct stat made
            {
            };
            ASSERT_EQ(::lstat(lock.c_str(), &made), 0);
            std::atomic<bool> done{false}, waited{false};
            std::thread watchdog([&] {
                for (int tick = 0; tick < 1000 && !done; ++tick)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (done)
                    return;
                waited = true;
                const int end = ::open(lock.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                if (end >= 0)
                    ::close(end);
            });
            m_log.clear();
            const bool wrote = writeOnAThread([&] { return writer.write(shared, 1); }, true);
            done = true;
            watchdog.join();
            EXPECT_FALSE(waited) << "the write waited for what lies at the lock file's name";
            EXPECT_FALSE(wrote);
            EXPECT_TRUE(m_log.contains("the lock file '" + lock + "' " + c.says)) << logged();
            auto after = pairFilesIn(shared);
            after.erase(".pair-renames.lockfile.tmp");
            EXPECT_TRUE(after == before) << "the old pair is not as it was";
            struct stat now
            {
            };
            EXPECT_EQ(::lstat(lock.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, made.st_ino) << "what lay at the lock file's name is gone";
            EXPECT_EQ(now.st_mode & S_IFMT, made.st_mode & S_IFMT);
            EXPECT_EQ(hiddenFilesIn(shared), std::vector<std::string>{".pair-renames.lockfile.tmp"});
        }
}

TEST_F(PairWrites, ALockFileOfAnotherModeOrOwnerIsTakenOverWhereTheWriterCanLockIt)
{
    // A lock file left at the name by an older build (mode 0444) or by a writer killed before it gave it every user's
    // mode (another user's, 0644): the writer's own is given every user's mode through a descriptor open for reading,
    // and another user's that it may read is locked through such a descriptor, except where flock answers as NFS's
    // client does (an exclusive lock only through a descriptor open for writing), which refuses it, naming it. A lock
    // file that the writer took over is gone after the write. A file with content there (notes that the writer may
    // write, a key that it may only read, another user's), or a second name of a file of the writer's own that it may
    // only read (linked there by another user; an empty one too), is no lock file: it keeps its names, mode, owner and
    // content, locked through a descriptor of its own, or refused, naming it, where it may only be read and flock
    // answers as NFS's. The writer is nobody where the test is the superuser.
    const bool root = ::geteuid() == 0;
    struct Case
    {
        const char* what;
        mode_t mode;
        bool own; ///< the writer's own (given to nobody where the test is the superuser)
        bool nfs;
        const char* refusal; ///< empty: written
        bool linked = false; ///< a second name of a file with content elsewhere
        const char* content = "";
    };
    constexpr const char* deniedForWriting = "may not be opened for writing: Permission denied";
    const Case cases[] = {
        {"the writer's own of mode 0444", 0444, true, false, ""},
        {"the writer's own of mode 0444, NFS's locks", 0444, true, true, ""},
        {"another user's of mode 0644", 0644, false, false, ""},
        {"another user's of mode 0644, NFS's locks", 0644, false, true, deniedForWriting},
        {"a second name of the writer's own file of mode 0400", 0400, true, false, "", true, "secret"},
        {"a second name of the writer's own file of mode 0400, NFS's locks", 0400, true, true, deniedForWriting, true,
         "secret"},
        {"a second name of the writer's own empty file of mode 0444", 0444, true, false, "", true},
        {"a second name of the writer's own empty file of mode 0444, NFS's locks", 0444, true, true, deniedForWriting,
         true},
        {"notes of the writer's own of mode 0644", 0644, true, false, "", false, "notes"},
        {"notes of the writer's own of mode 0644, NFS's locks", 0644, true, true, "", false, "notes"},
        {"a key of the writer's own of mode 0400", 0400, true, false, "", false, "secret"},
        {"a key of the writer's own of mode 0400, NFS's locks", 0400, true, true, deniedForWriting, false, "secret"},
        {"another user's notes of mode 0644", 0644, false, false, "", false, "notes"},
        {"another user's notes of mode 0644, NFS's locks", 0644, false, true, deniedForWriting, false, "notes"},
    };
    const PairUmask umask;
    const PairWriter writer = pairWriters().front();
    const std::vector<std::map<std::string, std::string>> versions = {version(writer, 0), version(writer, 1)};
    int run = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (!c.own && !root)
        {
            // Another user's file can be made only by the superuser.
            std::printf("[ SKIPPED  ] %s: the test is no superuser\n", c.what);
            continue;
        }
        const std::string shared = sharedFolder("taken over " + std::to_string(++run));
        ASSERT_TRUE(writer.write(shared, 0));
        const std::string lock = shared + "/.pair-renames.lockfile.tmp";
        // The file: at the lock's name, or in a folder of its own with a second name there.
        const std::string file = c.linked ? folder("private " + std::to_string(run)) + "/key.pem" : lock;
        ASSERT_TRUE(Filesystem::File(file).writeText(c.content));
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (root && c.own)
        {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        if (c.linked)
        {
            ASSERT_EQ(::link(file.c_str(), lock.c_str()), 0) << std::strerror(errno);
        }
        struct stat before
        {
        };
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        m_log.clear();
        bool wrote = false;
        {
            PairFileSystem files(shared, {shared + "/" + writer.files[0], shared + "/" + writer.files[1]}, true, true);
            if (c.nfs)
                files.nfsLocks();
            wrote = writeOnAThread([&] { return writer.write(shared, 1); }, true);
        }
        // What is no lock file that a writer left stays at the lock's name, whatever the write's end.
        const bool stays = c.linked || *c.content;
        auto after = pairFilesIn(shared);
        if (*c.refusal)
        {
            EXPECT_FALSE(wrote);
            EXPECT_TRUE(m_log.contains("the lock file '" + lock + "' " + c.refusal)) << logged();
            after.erase(".pair-renames.lockfile.tmp");
            EXPECT_TRUE(after == versions[0]) << "the old pair is not as it was";
            EXPECT_EQ(hiddenFilesIn(shared), std::vector<std::string>{".pair-renames.lockfile.tmp"});
        }
        else
        {
            EXPECT_TRUE(wrote) << logged();
            if (stays)
                after.erase(".pair-renames.lockfile.tmp");
            EXPECT_TRUE(after == versions[1]) << "the files are not the new pair";
            EXPECT_EQ(hiddenFilesIn(shared),
                      stays ? std::vector<std::string>{".pair-renames.lockfile.tmp"} : std::vector<std::string>{})
                << (stays ? "what lay at the lock's name is gone" : "the lock file was not taken over");
        }
        if (stays)
        {
            struct stat now
            {
            }, named{};
            ASSERT_EQ(::stat(file.c_str(), &now), 0);
            EXPECT_EQ(now.st_mode & 07777, c.mode) << "the file was given another mode";
            EXPECT_EQ(now.st_uid, before.st_uid);
            EXPECT_EQ(now.st_nlink, before.st_nlink) << "the file lost a name";
            EXPECT_TRUE(::lstat(lock.c_str(), &named) == 0 && named.st_ino == before.st_ino)
                << "the lock's name no longer holds the file";
            EXPECT_EQ(Filesystem::File(file).readAll(), std::optional<std::string>(c.content));
        }
    }
}

TEST_F(PairWrites, NoWriterWaitsForALockThatItHoldsWhateverTheLocksNamesOfItsFoldersHold)
{
    // A pair written across two folders (its data file through a link into another) under the locks of both, with one
    // file at both lock's names (another user's notes, which the writer may only read, or an empty file that it may
    // write: of two names, neither is a lock file of one name); and a pair in one folder, or across two, whose
    // writer's hidden data file gets a second name at the lock's name (of its folder) as it writes, just after the
    // writer first locked it to learn whether the file system locks. The writer runs in a child process, which is
    // ended if it has not ended after 20 seconds: it writes its pair, and whatever lies at a name keeps its names,
    // mode, owner and content. The writer is nobody where the test is the superuser, the notes another user's then.
    const bool root = ::geteuid() == 0;
    struct Case
    {
        const char* what;
        bool acrossTwoFolders;
        /// The file at both lock's names, its content and mode (none: nothing there).
        const char* content;
        mode_t mode;
        bool linkedAsItWrites;
    };
    const Case cases[] = {
        {"notes at both folders' lock's names", true, "notes\n", 0644, false},
        {"an empty file at both folders' lock's names", true, "", 0666, false},
        {"its hidden data file linked at the lock's name as it writes", false, nullptr, 0, true},
        {"its hidden data file linked at the lock's name of the data file's folder as it writes", true, nullptr, 0,
         true},
    };
    const PairUmask umask;
    for (const PairWriter& writer : pairWriters())
    {
        const std::vector<std::map<std::string, std::string>> versions = {version(writer, 0), version(writer, 1)};
        int row = 0;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(writer.name + ", " + c.what);
            const std::string d = sharedFolder(writer.name + " d" + std::to_string(++row));
            const std::string e = c.acrossTwoFolders ? sharedFolder(writer.name + " e" + std::to_string(row)) : d;
            ASSERT_TRUE(writer.write(d, 0));
            if (c.acrossTwoFolders)
            {
                ASSERT_TRUE(dataFileThroughALink(d, writer.files[0], e, writer.files[0])) << std::strerror(errno);
            }
            const std::string lock = d + "/.pair-renames.lockfile.tmp";
            const std::string dataLock = e + "/.pair-renames.lockfile.tmp";
            if (c.content)
            {
                ASSERT_TRUE(Filesystem::File(lock).writeText(c.content));
                ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
                if (root)
                {
                    ASSERT_EQ(::chown(lock.c_str(), 1001, 1001), 0);
                }
                ASSERT_EQ(::link(lock.c_str(), dataLock.c_str()), 0) << std::strerror(errno);
            }
            struct stat before
            {
            };
            ASSERT_TRUE(!c.content || ::stat(lock.c_str(), &before) == 0);
            const TestSupport::ChildEnd end = TestSupport::runWithFileSizeLimit(
                1 << 30, TestSupport::AtTheLimit::Fails,
                [&] {
                    if (root && !becomeNobody())
                        return false;
                    std::optional<LinkedAtTheLocksName> linked;
                    if (c.linkedAsItWrites)
                        linked.emplace(writer.files[0]);
                    return writer.write(d, 1);
                },
                20);
            ASSERT_NE(end.signal, SIGALRM) << "the writer did not end within 20 s";
            EXPECT_EQ(end.code, 0) << end.describe();
            EXPECT_EQ(Filesystem::File(e + "/" + writer.files[0]).readAll(),
                      std::optional<std::string>(versions[1].at(writer.files[0])))
                << "the data file is not the new one";
            EXPECT_EQ(Filesystem::File(d + "/" + writer.files[1]).readAll(),
                      std::optional<std::string>(versions[1].at(writer.files[1])))
                << "the header is not the new one";
            struct stat atLock
            {
            }, atDataLock{}, data{};
            if (c.content)
            {
                // The file at both names keeps them, and its mode, owner and content.
                ASSERT_EQ(::lstat(lock.c_str(), &atLock), 0) << "the file at the lock's names lost one";
                ASSERT_EQ(::lstat(dataLock.c_str(), &atDataLock), 0) << "the file at the lock's names lost one";
                EXPECT_TRUE(atLock.st_ino == before.st_ino && atDataLock.st_ino == before.st_ino);
                EXPECT_EQ(atLock.st_nlink, 2u);
                EXPECT_EQ(atLock.st_mode, before.st_mode);
                EXPECT_EQ(atLock.st_uid, before.st_uid);
                EXPECT_EQ(Filesystem::File(lock).readAll(), std::optional<std::string>(c.content));
            }
            else
            {
                // The writer's data file, now at its name, keeps the second name that it was given, and both hold
                // what the writer wrote.
                ASSERT_EQ(::lstat(dataLock.c_str(), &atDataLock), 0) << "the second name at the lock's name is gone";
                ASSERT_EQ(::stat((e + "/" + writer.files[0]).c_str(), &data), 0);
                EXPECT_EQ(atDataLock.st_ino, data.st_ino);
                EXPECT_EQ(data.st_nlink, 2u);
            }
            // Nothing else is left hidden.
            for (const std::string& folder : std::set<std::string>{d, e})
            {
                std::vector<std::string> hidden = hiddenFilesIn(folder);
                std::erase(hidden, ".pair-renames.lockfile.tmp");
                EXPECT_EQ(hidden, std::vector<std::string>{}) << folder;
            }
        }
    }
}

TEST_F(PairWrites, AWriterWhoseLockFilesChangeAfterEveryLockItTakesGivesUpNamingOneRatherThanLockingForEver)
{
    // Another process renames a new file over the lock's name after every lock that the writer takes of the file
    // there, so that the writer finds another file there each time it looks; or, for a pair across two folders (its
    // data file through a link into another), over the other folder's lock's name a file of a number below the one
    // locked, whose lock it holds until the writer waits for it, so that the writer gives back the lock that it holds
    // before it waits, and finds the same again at the folder that it gave back. The writer fails, naming a lock file
    // that keeps changing, and leaves the old pair, and nothing hidden but what the other process put at the lock's
    // names. That process changes the files 3000 times at most (its pool holds as many files): a writer that still
    // takes their locks then would take locks for ever, and the row fails saying so.
    constexpr size_t kChanges = 3000;
    const std::string lockName = "/.pair-renames.lockfile.tmp";
    for (const PairWriter& writer : pairWriters())
        for (const bool otherNames : {false, true})
        {
            SCOPED_TRACE(writer.name + (otherNames ? ", the other folder's lock's name changed"
                                                   : ", the name of the lock taken changed"));
            const std::string d = folder(writer.name + (otherNames ? " d2" : " d1"));
            const std::string e = otherNames ? folder(writer.name + " e2") : d;
            ASSERT_TRUE(writer.write(d, 0));
            if (otherNames)
            {
                ASSERT_TRUE(dataFileThroughALink(d, writer.files[0], e, writer.files[0])) << std::strerror(errno);
            }
            const std::string data = e + "/" + writer.files[0], header = d + "/" + writer.files[1];
            const std::optional<std::string> oldData = Filesystem::File(data).readAll();
            const std::optional<std::string> oldHeader = Filesystem::File(header).readAll();
            std::vector<std::string> locks = {d + lockName};
            std::vector<std::string> pool;
            if (otherNames)
            {
                locks.push_back(e + lockName);
                // The pool's files, highest number first; the highest lies at the lock's name of the folder that the
                // writer locks first (of the lower numbers), as a lock file that a writer left.
                const std::string poolFolder = folder(writer.name + " pool");
                std::vector<std::pair<ino_t, std::string>> numbered;
                for (size_t i = 0; i <= kChanges; ++i)
                {
                    const std::string file = poolFolder + "/" + std::to_string(i);
                    const int fd = systemOpen(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                    struct stat made
                    {
                    };
                    ASSERT_TRUE(fd >= 0 && ::fstat(fd, &made) == 0 && ::fchmod(fd, 0666) == 0) << std::strerror(errno);
                    ::close(fd);
                    numbered.emplace_back(made.st_ino, file);
                }
                std::sort(numbered.rbegin(), numbered.rend());
                for (const auto& [inode, file] : numbered)
                    pool.push_back(file);
                struct stat first
                {
                }, second{};
                ASSERT_EQ(::stat(d.c_str(), &first), 0);
                ASSERT_EQ(::stat(e.c_str(), &second), 0);
                const std::string& firstLock = first.st_ino < second.st_ino ? locks[0] : locks[1];
                ASSERT_EQ(systemRename(pool.front().c_str(), firstLock.c_str()), 0) << std::strerror(errno);
                pool.erase(pool.begin());
            }
            m_log.clear();
            bool wrote = false, ranOut = false;
            size_t changes = 0;
            std::vector<std::string> leftByTheOther;
            {
                const ChangedAfterEveryLock changing(locks, pool, kChanges);
                wrote = writer.write(d, 1);
                changes = changing.changes();
                ranOut = changing.ranOut();
                for (const std::string& lock : locks)
                {
                    struct stat at
                    {
                    };
                    if (::lstat(lock.c_str(), &at) == 0 && changing.putThere(at.st_ino))
                        leftByTheOther.push_back(lock);
                }
            }
            if (ranOut)
            {
                ADD_FAILURE() << "the files at the lock's names changed " << changes
                              << " times and the writer still took their locks: it would take locks for ever";
                continue;
            }
            EXPECT_GT(changes, 100u);
            EXPECT_FALSE(wrote);
            // The writer names a lock by the path that it reached its folder by: the other folder's, across the
            // data file's link ("d2/../e2").
            const std::string prefix = "the lock file '";
            const std::string suffix = "' keeps changing: " + std::string(std::strerror(EAGAIN));
            const auto namesALock = [&](const Log::Entry& entry) {
                const size_t from = entry.text.find(prefix), to = entry.text.find(suffix);
                if (from == std::string::npos || to == std::string::npos || to < from + prefix.size())
                    return false;
                const std::filesystem::path named = entry.text.substr(from + prefix.size(), to - from - prefix.size());
                return std::find(locks.begin(), locks.end(), named.lexically_normal().string()) != locks.end();
            };
            const std::vector<Log::Entry> entries = m_log.entries();
            EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), namesALock)) << logged();
            EXPECT_EQ(Filesystem::File(data).readAll(), oldData) << "the data file is not the old one";
            EXPECT_EQ(Filesystem::File(header).readAll(), oldHeader) << "the header is not the old one";
            for (const std::string& folder : std::set<std::string>{d, e})
            {
                std::vector<std::string> hidden = hiddenFilesIn(folder);
                if (std::find(leftByTheOther.begin(), leftByTheOther.end(), folder + lockName) != leftByTheOther.end())
                    std::erase(hidden, lockName.substr(1));
                EXPECT_EQ(hidden, std::vector<std::string>{}) << folder;
            }
        }
}

TEST_F(PairWrites, WritersOfPairsThatShareAFolderNeverWaitForEachOtherWhateverTheLocksNamesHold)
{
    // Writers of two pairs over three folders: A's over d and e, B's over e and f (each pair's data file written
    // through a link into e), the folders named by the order of their numbers, in which the writers try their locks
    // first; and one file at the lock's names of d and f (another user's notes). A, in a child process, takes the lock
    // of that file (d's) and is held there until B, in another, which takes e's first, waits for it; then A goes on
    // to e's. B waits for a lock below the one that it holds, or A is to: one of them gives back what it holds before
    // it waits, and both end with their pairs (each child is ended if it has not ended after 20 seconds). The file at
    // two names keeps them, and its mode, owner and content. The writers are nobody where the test is the superuser.
    const bool root = ::geteuid() == 0;
    const PairUmask umask;
    const PairWriter writer = pairWriters().front();
    const std::vector<std::map<std::string, std::string>> versions = {version(writer, 1), version(writer, 2)};
    std::vector<std::string> folders = {sharedFolder("shared 1"), sharedFolder("shared 2"), sharedFolder("shared 3")};
    const auto numbers = [](const std::string& folder) {
        struct stat status
        {
        };
        ::stat(folder.c_str(), &status);
        return std::make_pair(status.st_dev, status.st_ino);
    };
    std::sort(folders.begin(), folders.end(),
              [&](const std::string& a, const std::string& b) { return numbers(a) < numbers(b); });
    const std::string &d = folders[0], &e = folders[1], &f = folders[2];
    ASSERT_TRUE(dataFileThroughALink(d, writer.files[0], e, "a " + writer.files[0]));
    ASSERT_TRUE(dataFileThroughALink(f, writer.files[0], e, "b " + writer.files[0]));
    const std::string notes = d + "/.pair-renames.lockfile.tmp";
    ASSERT_TRUE(Filesystem::File(notes).writeText("notes\n"));
    ASSERT_EQ(::chmod(notes.c_str(), 0644), 0);
    if (root)
    {
        ASSERT_EQ(::chown(notes.c_str(), 1001, 1001), 0);
    }
    ASSERT_EQ(::link(notes.c_str(), (f + "/.pair-renames.lockfile.tmp").c_str()), 0) << std::strerror(errno);
    struct stat before
    {
    };
    ASSERT_EQ(::stat(notes.c_str(), &before), 0);
    int held[2] = {-1, -1}, go[2] = {-1, -1};
    ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const auto asTheWriter = [&](const std::function<bool()>& write) {
        return TestSupport::startWithFileSizeLimit(
            1 << 30, TestSupport::AtTheLimit::Fails, [&] { return (!root || becomeNobody()) && write(); }, 20);
    };
    const pid_t a = asTheWriter([&] {
        const HeldAtTheLock hold(before.st_ino, held[1], go[0]);
        return writer.write(d, 1);
    });
    const bool aHolds = readable(held[0], std::chrono::seconds(20));
    const pid_t b = aHolds ? asTheWriter([&] { return writer.write(f, 2); }) : -1;
    bool bWaits = false;
    for (const auto start = std::chrono::steady_clock::now();
         aHolds && !bWaits && std::chrono::steady_clock::now() - start < std::chrono::seconds(20);)
    {
        bWaits = TestSupport::waitsForFlock(b, before.st_ino);
        if (!bWaits)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const char byte = 1;
    EXPECT_EQ(::write(go[1], &byte, 1), 1);
    const TestSupport::ChildEnd aEnd = TestSupport::endOfChild(a), bEnd = TestSupport::endOfChild(b);
    for (const int fd : {held[0], held[1], go[0], go[1]})
        ::close(fd);
    ASSERT_TRUE(aHolds) << "A did not take the lock of the file at d's and f's lock's names";
    ASSERT_TRUE(bWaits) << "B was not seen waiting for the lock that A holds";
    EXPECT_NE(aEnd.signal, SIGALRM) << "A did not end within 20 s";
    EXPECT_NE(bEnd.signal, SIGALRM) << "B did not end within 20 s";
    EXPECT_EQ(aEnd.code, 0) << aEnd.describe();
    EXPECT_EQ(bEnd.code, 0) << bEnd.describe();
    for (const auto& [folder, data, v] : {std::tuple{d, "a ", 0}, std::tuple{f, "b ", 1}})
    {
        EXPECT_EQ(Filesystem::File(e + "/" + data + writer.files[0]).readAll(),
                  std::optional<std::string>(versions[size_t(v)].at(writer.files[0])))
            << data << "data file";
        EXPECT_EQ(Filesystem::File(folder + "/" + writer.files[1]).readAll(),
                  std::optional<std::string>(versions[size_t(v)].at(writer.files[1])))
            << folder;
    }
    struct stat now
    {
    }, atF{};
    ASSERT_EQ(::lstat(notes.c_str(), &now), 0);
    ASSERT_EQ(::lstat((f + "/.pair-renames.lockfile.tmp").c_str(), &atF), 0);
    EXPECT_TRUE(now.st_ino == before.st_ino && atF.st_ino == before.st_ino && now.st_nlink == 2)
        << "the notes lost a name";
    EXPECT_EQ(now.st_mode, before.st_mode);
    EXPECT_EQ(now.st_uid, before.st_uid);
    EXPECT_EQ(Filesystem::File(notes).readAll(), std::optional<std::string>("notes\n"));
    for (const std::string& folder : folders)
    {
        std::vector<std::string> hidden = hiddenFilesIn(folder);
        std::erase(hidden, ".pair-renames.lockfile.tmp");
        EXPECT_EQ(hidden, std::vector<std::string>{}) << folder;
    }
}

TEST_F(PairWrites, AWriterWhoseLocksAreRefusedNeverTakesTheLockFileFromThoseThatHoldIt)
{
    // B's flock is refused (its NFS client runs no lock service) while A and C lock, replacing version 0. Were B to
    // make the lock file and remove it when its flock failed, this order would let A and C hold "the" lock at once:
    // B makes the lock file, A opens and locks it and finds it at its name, B's flock fails and B removes it, C makes
    // a new one and locks it, B renames its pair, and A and C rename between each other's renames. B learns that it
    // cannot lock on its own file and never makes the lock file: the order cannot be followed from its first call,
    // the writers then go on in the order of their names, and every write succeeds.
    const char* order =
        "B create lock, A create lock, A open lock, A flock , A look lock, B flock , B unlink lock, B close , "
        "C create lock, C flock , C look lock, B exchange ~→data, B exchange ~→header, B look data, B look header, "
        "A exchange ~→data, C exchange ~→data, C exchange ~→header, A exchange ~→header, A look data, C look data, "
        "A look header, C look header";
    for (const PairWriter& writer : pairWriters())
    {
        SCOPED_TRACE(writer.name);
        const std::vector<std::map<std::string, std::string>> versions = {version(writer, 0), version(writer, 1),
                                                                          version(writer, 2), version(writer, 3)};
        const std::string shared = folder(writer.name + " refused");
        ASSERT_TRUE(writer.write(shared, 0));
        std::vector<char> succeeded(3, false);
        std::string diverged;
        {
            PairFileSystem files(shared, {shared + "/" + writer.files[0], shared + "/" + writer.files[1]}, true, true);
            Baton baton(Baton::Threads);
            files.takeTurns(baton);
            OrderFollower follow(order, baton);
            baton.run(
                3,
                [&](size_t w) {
                    pairWithoutLocks = w == 1;
                    succeeded[w] = writer.write(shared, int(w) + 1);
                },
                [&](const Step& step) { return files.runnable(step); }, std::ref(follow),
                [] {
                    std::fprintf(stderr, "The writers wait for each other for ever\n");
                    std::abort();
                });
            diverged = follow.diverged();
        }
        EXPECT_NE(diverged.find("at 'B create lock'"), std::string::npos) << diverged;
        EXPECT_EQ(std::string(succeeded.begin(), succeeded.end()), std::string(3, true));
        EXPECT_TRUE(pairFilesIn(shared) == versions[3]) << "the files are not C's";
    }
}

TEST_F(PairWrites, ASignalAtAnyCallOfAWriteLeavesNoLockFileAndNoHiddenFile)
{
    // In a child process whose handler of SIGTERM does what the host's does, the signal comes just before each call
    // of the commit of a pair in turn, from its first lock on (within a stretch in which the writer takes no signal,
    // at its end; the calls before leave hidden files only, which other tests see removed): the write ends there, and
    // what is left is the old pair or the new one whole, with no lock file and no hidden file. Where another writer
    // (the test) holds the lock file, the signal also comes while the writer waits for it: the lock file is left to
    // its holder. (The pair's writers differ in what they write, not in how they commit it.)
    const PairWriter writer = pairWriters().front();
    const int firstLock = firstLockCall(writer);
    ASSERT_GT(firstLock, 0);
    for (const bool held : {false, true})
    {
        SCOPED_TRACE(writer.name + (held ? ", the lock held by another writer" : ""));
        const std::vector<std::map<std::string, std::string>> versions = {version(writer, 0), version(writer, 1)};
        const std::string shared = folder(writer.name + (held ? " held" : " signalled"));
        const std::string lock = shared + "/.pair-renames.lockfile.tmp";
        const std::string waited = m_dir.path().string() + "/waited";
        int signalled = 0;
        for (int call = firstLock;; ++call)
        {
            ASSERT_TRUE(writer.write(shared, 0));
            const int holder = held ? ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666) : -1;
            if (held)
            {
                ASSERT_TRUE(holder >= 0 && ::flock(holder, LOCK_EX) == 0) << std::strerror(errno);
            }
            const TestSupport::ChildEnd end =
                TestSupport::runWithFileSizeLimit(1 << 30, TestSupport::AtTheLimit::Fails, [&] {
                    ::signal(SIGTERM, endOnSignal);
                    const SignalAtCall signal(call, SIGTERM, held, waited);
                    return writer.write(shared, 1);
                });
            if (held)
            {
                struct stat named
                {
                }, own{};
                EXPECT_TRUE(::lstat(lock.c_str(), &named) == 0 && ::fstat(holder, &own) == 0 &&
                            named.st_ino == own.st_ino)
                    << "the held lock file was removed (call " << call << ")";
                ::unlink(lock.c_str());
                ::close(holder);
            }
            if (end.signal == 0)
            {
                // The write made fewer calls: the signal never came.
                EXPECT_EQ(end.code, 0) << end.describe();
                break;
            }
            ++signalled;
            EXPECT_EQ(end.signal, SIGTERM) << end.describe();
            const auto files = pairFilesIn(shared);
            EXPECT_TRUE(files == versions[0] || files == versions[1])
                << "call " << call << ": the files are neither the old pair nor the new one";
            EXPECT_EQ(hiddenFilesIn(shared), std::vector<std::string>{}) << "call " << call;
            // Where the signal came while the writer waited for the held lock, no later call comes before.
            if (std::filesystem::remove(waited))
                break;
        }
        EXPECT_GT(signalled, held ? 1 : 15) << "the signal came at too few calls";
    }
}

TEST_F(PairWrites, ASignalAtAnyCallOfAWriteLeavesWhatLiesAtTheLockFilesNameThatTheWriterDoesNotTakeOver)
{
    // As above, the signal comes just before each call of the commit in turn, with something at the lock file's name
    // that is no lock file that a writer left: a named pipe with a reader, which the writer opens for writing; one that
    // it may only read (nobody's writer, where the test is the superuser, beside the superuser's pipe of mode 0444),
    // which it opens for reading; notes of its own, and a key of its own that it may only read. Whatever call the
    // signal comes at, the handler removes none of these: the thing is there afterwards with its kind, mode and
    // content, and nothing else is left hidden.
    const bool root = ::geteuid() == 0;
    const PairWriter writer = pairWriters().front();
    const int firstLock = firstLockCall(writer);
    ASSERT_GT(firstLock, 0);
    struct Case
    {
        const char* what;
        mode_t mode;
        bool pipe;
        const char* content;
        /// Whether the writer is nobody where the test is the superuser (the file given to nobody where `own`).
        bool asNobody;
        bool own;
    };
    const Case cases[] = {
        {"a named pipe with a reader", 0666, true, "", false, false},
        {"a named pipe that the writer may only read", 0444, true, "", true, false},
        {"notes of the writer's own", 0644, false, "notes", false, true},
        {"a key of the writer's own that it may only read", 0400, false, "secret", true, true},
    };
    const PairUmask umask;
    const std::vector<std::map<std::string, std::string>> versions = {version(writer, 0), version(writer, 1)};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string shared = sharedFolder("signalled beside " + std::string(c.what));
        const std::string lock = shared + "/.pair-renames.lockfile.tmp";
        int signalled = 0;
        for (int call = firstLock;; ++call)
        {
            ASSERT_TRUE(writer.write(shared, 0));
            ASSERT_TRUE(c.pipe ? ::mkfifo(lock.c_str(), c.mode) == 0 && ::chmod(lock.c_str(), c.mode) == 0
                               : Filesystem::File(lock).writeText(c.content) && ::chmod(lock.c_str(), c.mode) == 0)
                << std::strerror(errno);
            if (root && c.own && c.asNobody)
            {
                ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
            }
            const int reader = c.mode == 0666 && c.pipe ? ::open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
            struct stat before
            {
            };
            ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
            const auto signalledWrite = [&] {
                if (root && c.asNobody && !becomeNobody())
                    return false;
                ::signal(SIGTERM, endOnSignal);
                const SignalAtCall signal(call, SIGTERM, false);
                return writer.write(shared, 1);
            };
            // A writer that waits in the open of the pipe is ended, failing the test.
            const TestSupport::ChildEnd end = TestSupport::endOfChild(
                TestSupport::startWithFileSizeLimit(1 << 30, TestSupport::AtTheLimit::Fails, signalledWrite),
                Ravelith::TestSupport::Bounds{std::chrono::seconds(60)});
            if (reader >= 0)
                ::close(reader);
            if (!end.cut.empty())
            {
                ADD_FAILURE() << "call " << call << ": the writer " << end.cut;
                ::unlink(lock.c_str());
                break;
            }
            struct stat now
            {
            };
            EXPECT_TRUE(::lstat(lock.c_str(), &now) == 0 && now.st_ino == before.st_ino &&
                        now.st_mode == before.st_mode && now.st_uid == before.st_uid && now.st_nlink == 1)
                << "call " << call << ": what lay at the lock file's name is gone or changed";
            if (!c.pipe)
            {
                EXPECT_EQ(Filesystem::File(lock).readAll(), std::optional<std::string>(c.content)) << "call " << call;
            }
            auto files = pairFilesIn(shared);
            files.erase(".pair-renames.lockfile.tmp");
            EXPECT_TRUE(files == versions[0] || files == versions[1])
                << "call " << call << ": the files are neither the old pair nor the new one";
            EXPECT_EQ(hiddenFilesIn(shared), std::vector<std::string>{".pair-renames.lockfile.tmp"}) << "call " << call;
            ::unlink(lock.c_str());
            if (end.signal == 0)
            {
                // The write made fewer calls: the signal never came. A pipe is refused; a file is locked and left.
                EXPECT_EQ(end.code, c.pipe ? 1 : 0) << end.describe();
                break;
            }
            ++signalled;
            EXPECT_EQ(end.signal, SIGTERM) << end.describe();
        }
        EXPECT_GT(signalled, 2) << "the signal came at too few calls";
    }
}
