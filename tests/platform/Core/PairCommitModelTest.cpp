// The commit of files that take their names together (AtomicFile::commitTogether), run by writers of one pair
// against file systems held in memory, one call at a time: every order of the calls of two writers and of three,
// and seeded schedules of more, after which the names must hold what the rules of such writes say. The world of the
// writers holds what they meet on real machines: each file system's rules for names, locks and numbers (ext4, tmpfs,
// NFS, exFAT), writers of other users with their umasks in folders of other modes, what may lie at the lock file's
// name (a named pipe, a socket, a link, a folder, another user's file), a writer whose locks are refused beside
// writers that lock, and a signal at any call of a writer, which its handler answers before the process ends (or
// the process exits first, as its writer returns). A failing order prints as the calls in that order.
#include <support/PairCommitSchedule.h>

#include <Ravelith/Core/AtomicFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

using namespace Ravelith;
using namespace PairCommitTesting;
using Ravelith::Filesystem::FilesInFlight;

namespace {

/// What a kind of file system offers for renames.
enum class NameKind
{
    Swaps,     ///< renameat2's exchange and no-replace, and hard links (ext4, XFS, Btrfs, tmpfs)
    LinksOnly, ///< hard links, no renameat2 flags (NFS, older FUSE file systems)
    Neither,   ///< plain renames only (exFAT, FAT through FUSE)
};

/// How a kind of file system answers flock.
enum class LockKind
{
    Local, ///< on any open description
    Nfs,   ///< emulated by byte-range locks: an exclusive lock needs a description open for writing (EBADF)
    None,  ///< refused (ENOLCK): NFS without its lock service, some cluster file systems
};

/// A kind of file system, as the writers meet it.
struct FileSystemKind
{
    const char* name;
    NameKind names;
    LockKind locks;
    /// A new file may get the numbers of a removed one that nothing holds any more (ext4 often does it, tmpfs never).
    bool reusesNumbers;
    /// A file removed from its last name while it is open keeps a hidden name (.nfsXXXX) until it is closed.
    bool sillyRenames;
    /// Files have owners and modes; on exFAT every file is the mounting user's, of the mount's mode (0755 here), and
    /// fchmod to another mode is refused.
    bool modes;
};

const FileSystemKind kExt4{"ext4", NameKind::Swaps, LockKind::Local, true, false, true};
const FileSystemKind kTmpfs{"tmpfs", NameKind::Swaps, LockKind::Local, false, false, true};
const FileSystemKind kNfs{"NFS", NameKind::LinksOnly, LockKind::Nfs, true, true, true};
const FileSystemKind kExfat{"exFAT", NameKind::Neither, LockKind::Local, true, false, false};
const FileSystemKind kNfsWithoutLocks{"NFS without locks", NameKind::LinksOnly, LockKind::None, true, true, true};

/// The file system, where no new file gets the numbers of a removed one: a new file then commutes with every call
/// that frees one, and every order of the writers' calls is explored in far fewer runs. The orders in which numbers
/// are given again are explored on ext4 and by the seeded schedules.
FileSystemKind numbersNotReused(FileSystemKind fs)
{
    fs.reusesNumbers = false;
    return fs;
}

/// What lies at the lock file's name before the writers start.
enum class AtLock
{
    Nothing,
    StaleLockFile,  ///< the lock file of a writer of the first writer's user that was killed outright
    OtherUsersFile, ///< a file of another user that others may read but not write (an older build's lock file)
    Fifo,
    Socket,
    Link, ///< a symbolic link to a file elsewhere
    Folder,
    LinkToOldData, ///< a second name of the old data file
};

/// How a setup with the thing at the lock file's name is printed, and what a write that it refuses says of it (empty:
/// none is refused for what lies there).
struct AtLockTexts
{
    const char* setup;
    const char* refusal;
};

AtLockTexts atLockTexts(AtLock at)
{
    switch (at)
    {
        case AtLock::Nothing: return {"", ""};
        case AtLock::StaleLockFile: return {", a stale lock file", ""};
        case AtLock::OtherUsersFile:
            return {", another user's file at the lock's name", "may not be opened for writing: Permission denied"};
        case AtLock::Fifo: return {", a named pipe at the lock's name", "is a named pipe (FIFO), not a file"};
        case AtLock::Socket: return {", a socket at the lock's name", "is a socket, not a file"};
        case AtLock::Link: return {", a link at the lock's name", "is a symbolic link, not a file"};
        case AtLock::Folder: return {", a folder at the lock's name", "is a folder, not a file"};
        case AtLock::LinkToOldData: return {", the old data file at the lock's name", ""};
    }
    return {"", ""};
}

/// A writer: its process's user and umask, and whether its locks are refused (its NFS client runs no lock service).
struct ModelWriter
{
    uid_t uid = 1000;
    mode_t umask = 0;
    bool locksRefused = false;
};

/// The user of another user's file.
constexpr uid_t kOtherUser = 2000;

constexpr const char* kModelFolder = "/model/d";
constexpr const char* kModelData = "/model/d/out.raw";
constexpr const char* kModelHeader = "/model/d/out.mhd";
constexpr const char* kModelElsewhere = "/model/elsewhere";

/// Writers of one pair, and the file system and folder they write in.
struct ModelSetup
{
    FileSystemKind fs = kTmpfs;
    bool oldPair = false;
    std::vector<ModelWriter> writers = {{}, {}};
    mode_t folderMode = 0777;
    AtLock atLock = AtLock::Nothing;
    /// The call on targets that fails (see ModelFiles::failCall), and its error; -1: none.
    int failAt = -1;
    int failError = 0;
    /// The writer that a signal (SIGINT, SIGTERM, SIGHUP) reaches at its call of that number (counted from 0 over
    /// all of its calls); -1: none.
    int interrupted = -1;
    int interruptAt = -1;
    /// Whether another thread of the writer's process takes the signal, so that the writer goes on beside the
    /// handler until the process ends; otherwise the writer's own thread takes it, once it takes signals again.
    bool signalOnAnotherThread = false;

    bool locksRefusedToSome() const
    {
        return fs.locks == LockKind::None ||
               std::any_of(writers.begin(), writers.end(), [](const ModelWriter& w) { return w.locksRefused; });
    }
};

std::string setupText(const ModelSetup& s)
{
    std::string users;
    for (const ModelWriter& w : s.writers)
        users += (users.empty() ? "" : "/") + std::string(w.uid == 0 ? "root" : std::to_string(w.uid)) +
                 (w.umask != 0 ? " umask 022" : "") + (w.locksRefused ? " refused locks" : "");
    char folder[16];
    std::snprintf(folder, sizeof(folder), "%04o", unsigned(s.folderMode));
    return std::to_string(s.writers.size()) + " writers (" + users + "), " + s.fs.name +
           (s.fs.reusesNumbers || std::string_view(s.fs.name) == "tmpfs" ? "" : " (numbers not reused)") +
           (s.oldPair ? ", old pair" : ", new") + ", folder " + folder + atLockTexts(s.atLock).setup +
           (s.interrupted >= 0
                ? ", a signal at " + std::string(1, writerName(size_t(s.interrupted))) + "'s call " +
                      std::to_string(s.interruptAt) + (s.signalOnAnotherThread ? " taken by another thread" : "")
                : "");
}

/// Set for a writer while it makes its AtomicFiles: their looks at the targets (which follow links and take modes)
/// steer no rename here and are not branched on.
std::vector<char> modelConstructingWriters(8, false);
bool modelConstructing()
{
    return batonWriter >= 0 && size_t(batonWriter) < modelConstructingWriters.size() &&
           modelConstructingWriters[size_t(batonWriter)];
}

/// What a step waits for besides a lock (Step::waitsFor).
enum ModelWait : int
{
    WaitsForNothing,
    /// A signal's handler: until no thread of its process is within a change of its files in flight.
    WaitsForChanges,
    /// A pause of a writer whose process ends: until it has ended.
    WaitsForEnd,
    /// An open of a named pipe that no other process opens.
    WaitsForEver,
    /// An open for writing of a lock file that its maker, another user's writer, is about to give its mode: the
    /// writer tries again for 100 ms, far longer than its maker takes.
    WaitsForMode,
};

/// The tables of files in flight of the writers' processes, kept from run to run.
FilesInFlight& modelTable(size_t process)
{
    static std::vector<std::unique_ptr<FilesInFlight>> tables;
    while (tables.size() <= process)
        tables.push_back(std::make_unique<FilesInFlight>());
    return *tables[process];
}

void resetTable(FilesInFlight& table)
{
    for (FilesInFlight::Place& place : table.places)
    {
        place.state = FilesInFlight::Free;
        place.lock = -1;
    }
    table.changes = 0;
    table.ending = false;
}

/// A file system in memory with the kernel's answers: names to files, files with their kinds, owners, modes and
/// numbers (given to a new file once the file has neither a name nor an open description, where the file system
/// reuses them), open descriptions with their access modes and flock's locks, and descriptors of processes. Each
/// call of a writer that other writers' calls may not commute with waits for its turn on the baton. A signal's
/// handler runs on a fiber of its own in the writer's process; when it returns, the process ends: its descriptors
/// close, and its writer makes no call that reaches the files any more (it is parked until the others are done,
/// and then runs to its end with every call failing). A process also ends as its writer returns from the write,
/// a handler on another thread with it wherever it is.
class ModelFiles : public Filesystem::FileCalls
{
public:
    enum class Kind
    {
        Regular,
        Folder,
        Fifo,
        Socket,
        Link,
    };
    struct File
    {
        ino_t inode = 0;
        Kind kind = Kind::Regular;
        uid_t owner = 0;
        mode_t mode = 0644;
        std::string content;
        int names = 0;
        int descriptions = 0;
        long lockHolder = -1;
        /// The process that made the file and has not yet given it its mode; -1: none.
        int modeUnsetBy = -1;
        /// The user of the last writer that took its lock.
        long lastLocker = -1;
        bool live() const { return names > 0 || descriptions > 0; }
    };
    struct Description
    {
        long file = -1;
        int descriptors = 0;
        bool pathOnly = false;
        int access = O_RDONLY;
        int process = -1;
        /// Opened by the lock file's name.
        bool byLockName = false;
    };
    struct Descriptor
    {
        long description = -1;
        int process = -1;
    };
    /// A writer's call as an order prints it: "A exchange ~→data" (a writer's own name printed as ~, the lock file as
    /// lock).
    struct Call
    {
        int writer = 0;
        bool handler = false;
        const char* what = "";
        const char* from = "";
        const char* to = "";
        std::string text() const
        {
            return stepLabel(size_t(writer), handler ? std::string("handler ") + what : std::string(what), from, to);
        }
    };
    /// A file of another writer (or the old one) taken off a target by a writer's call.
    struct Removal
    {
        int writer;
        long file;
        std::string name;
        size_t step;
    };
    /// A file put on a target.
    struct Placement
    {
        long file;
        std::string name;
        size_t step;
    };

    ModelFiles(const ModelSetup& setup, Baton* baton) : m_setup(setup), m_fs(setup.fs), m_baton(baton)
    {
        m_shared = {kModelData, kModelHeader, lockPath()};
        for (size_t w = 0; w < setup.writers.size(); ++w)
        {
            Process p;
            p.writer = setup.writers[w];
            if (!m_fs.modes)
                p.writer.uid = setup.writers[0].uid;
            p.table = &modelTable(w);
            resetTable(*p.table);
            m_processes.push_back(p);
            m_fiberProcess.push_back(int(w));
        }
        m_calls.assign(setup.writers.size(), 0);
        m_signalPending.assign(setup.writers.size(), false);
        m_signalTaken.assign(setup.writers.size(), false);
        for (const ModelWriter& maker : setup.writers)
            for (const ModelWriter& opener : setup.writers)
                m_modesMatter = m_modesMatter || (m_fs.modes && opener.uid != 0 && opener.uid != maker.uid);
        const long folder = make(Kind::Folder, m_fs.modes ? 0 : setup.writers[0].uid,
                                 m_fs.modes ? setup.folderMode : 0755);
        m_names[kModelFolder] = folder;
        ++m_files[folder].names;
    }

    static std::string lockPath() { return std::string(kModelFolder) + "/.pair-renames.lockfile.tmp"; }

    /// Puts a file of the content on the name, as before the writers start; its id.
    long put(const std::string& name, const std::string& content, Kind kind = Kind::Regular, uid_t owner = 1000,
             mode_t mode = 0666)
    {
        const long file = make(kind, m_fs.modes ? owner : m_setup.writers[0].uid, m_fs.modes ? mode : 0755);
        m_files[file].content = content;
        bindName(name, file);
        return file;
    }
    /// Gives the file of one name a second one, as before the writers start.
    void putLink(const std::string& name, const std::string& to) { bindName(name, m_names.at(to)); }
    /// Makes a folder take the name; the file it held goes to a name that nothing looks at.
    void folderTakes(const std::string& name)
    {
        if (const auto at = m_names.find(name); at != m_names.end())
        {
            m_names[std::string(kModelFolder) + "/moved away"] = at->second;
            m_names.erase(at);
        }
        const long folder = make(Kind::Folder, 0, 0777);
        bindName(name, folder);
    }

    /// Fails the call whose number among the calls on targets is `call` (0 first) with the error; a folder takes
    /// the header's name before it when the error is EISDIR.
    void failCall(int call, int error)
    {
        m_failAt = call;
        m_failError = error;
    }
    int callsOnTargets() const { return m_targetCalls; }

    const File* fileAt(std::string_view name) const
    {
        const auto at = m_names.find(name);
        return at == m_names.end() ? nullptr : &m_files.at(at->second);
    }
    long idAt(std::string_view name) const
    {
        const auto at = m_names.find(name);
        return at == m_names.end() ? -1 : at->second;
    }
    const File& file(long id) const { return m_files.at(id); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const auto& [name, file] : m_names)
            all.push_back(name);
        return all;
    }
    size_t openDescriptors() const { return m_descriptors.size(); }
    const std::vector<Removal>& removals() const { return m_removals; }
    const std::vector<Placement>& placements() const { return m_placements; }
    /// Whether the writer's last look at the targets found its own files on both.
    bool sawOwnPair(int writer) const
    {
        const auto saw = m_sawOwn.find(writer);
        return saw != m_sawOwn.end() && saw->second.size() == 2 &&
               std::all_of(saw->second.begin(), saw->second.end(), [](const auto& s) { return s.second; });
    }
    /// The step at which each writer's last look at the targets began.
    const std::map<int, size_t>& looks() const { return m_looks; }
    const std::vector<Call>& order() const { return m_order; }
    /// What the call of the fiber whose turn came last did: the step it waited at, less what it did not change.
    const Step& granted(size_t fiber) const { return m_granted[fiber]; }
    size_t step() const { return m_step; }
    /// Whether the process was ended by its signal (not by its own exit).
    bool ended(int process) const { return m_processes[size_t(process)].dead && !m_processes[size_t(process)].exited; }
    /// Whether the signal came: the writer made the call that it reaches; and whether it came within a change of the
    /// writer's files in flight, which defers it.
    bool signalled() const { return m_signalled; }
    bool signalDeferred() const { return m_signalDeferred; }
    /// What the rules of the lock's holders found broken while the writers ran ("A and C rename under the lock at
    /// once", "A waits for ever").
    const std::string& brokenOnTheWay() const { return m_broken; }

    /// Whether the waiting call can be made now.
    bool runnable(const Step& step) const
    {
        // A signal is taken as soon as its process's threads take signals: its writer makes no call before (one
        // that came later is the signal at a later call).
        if (step.process >= 0 && step.fiber == step.process &&
            ((m_signalPending[size_t(step.process)] && m_processes[size_t(step.process)].table->changes.load() == 0) ||
             (m_signalTaken[size_t(step.process)] && !m_setup.signalOnAnotherThread)))
            return false;
        if (step.waitsForLock)
        {
            const File& f = m_files.at(step.lockFile);
            if (f.lockHolder >= 0 && f.lockHolder != step.lockDescription)
                return false;
        }
        switch (step.waitsFor)
        {
            case WaitsForChanges: return m_processes[size_t(step.process)].table->changes.load() == 0;
            case WaitsForEnd: return m_processes[size_t(step.process)].dead;
            case WaitsForEver: return false;
            case WaitsForMode:
            {
                const File* f = fileAt(lockPath());
                return !f || f->modeUnsetBy < 0 || m_processes[size_t(f->modeUnsetBy)].dead ||
                       mayAccess(step.process, *f, 2);
            }
            default: return true;
        }
    }

    /// When no writer can go on: each that waits waits for ever; its process is ended, so that the run ends.
    void deadlock()
    {
        for (size_t fiber = 0; fiber < m_baton->writers(); ++fiber)
        {
            const int process = m_fiberProcess[fiber];
            if (process < 0 || m_processes[size_t(process)].dead || runnable(m_baton->pending(fiber)))
                continue;
            m_broken += std::string(1, writerName(size_t(process))) + " waits for ever at '" +
                        m_pendingCalls[fiber].text() + "'; ";
            end(process);
        }
        for (size_t fiber = 0; fiber < m_baton->writers(); ++fiber)
            m_baton->park(fiber);
    }

    int open(const char* path, int flags, mode_t mode) override
    {
        enter();
        const bool creates = (flags & O_CREAT) != 0;
        const bool pathOnly = (flags & O_PATH) != 0;
        const int access = flags & O_ACCMODE;
        int waits = WaitsForNothing;
        if (!creates && !pathOnly && access != O_RDONLY && lockPath() == path)
            waits = WaitsForMode;
        before(creates ? "create" : pathOnly ? "look" : "open", path, nullptr, creates, creates, false, waits);
        if (const int dead = deadCaller())
            return fail(dead);
        if (pathOnly)
            noteLook(path);
        m_makingLock = creates;
        const int error = injected(path);
        m_makingLock = false;
        if (error != 0)
            return fail(error);
        const int process = caller();
        auto at = m_names.find(path);
        if (at != m_names.end() || !creates)
            changedNothing();
        if (at != m_names.end() && creates && (flags & O_EXCL))
            return fail(EEXIST);
        if (at == m_names.end())
        {
            if (!creates)
                return fail(ENOENT);
            const File& folder = m_files.at(m_names.at(kModelFolder));
            if (!mayAccess(process, folder, 3))
            {
                changedNothing();
                return fail(EACCES);
            }
            const uid_t owner = m_fs.modes ? uidOf(process) : m_setup.writers[0].uid;
            const long file = make(Kind::Regular, owner, m_fs.modes ? (mode & ~umaskOf(process) & 0777) : 0755);
            if (process >= 0)
                m_files[file].modeUnsetBy = process;
            bindName(path, file);
            at = m_names.find(path);
        }
        const File& f = m_files.at(at->second);
        if (!pathOnly)
        {
            const int want = access == O_RDONLY ? 4 : access == O_WRONLY ? 2 : 6;
            switch (f.kind)
            {
                case Kind::Link:
                    // Without O_NOFOLLOW it would lead elsewhere, where nothing is.
                    return fail((flags & O_NOFOLLOW) ? ELOOP : ENOENT);
                case Kind::Folder:
                    if (access != O_RDONLY)
                        return fail(EISDIR);
                    break;
                case Kind::Socket: return fail(ENXIO);
                case Kind::Fifo:
                    if (!mayAccess(process, f, want))
                        return fail(EACCES);
                    if (access == O_RDWR || (access == O_RDONLY && (flags & O_NONBLOCK)))
                        break;
                    if (flags & O_NONBLOCK)
                        return fail(ENXIO); // no reader
                    // No other process opens its other end.
                    if (m_baton && batonWriter >= 0)
                    {
                        Step step = stepFor("open (a pipe's end)", path, nullptr);
                        step.waitsFor = WaitsForEver;
                        wait(std::move(step));
                    }
                    return fail(deadCaller() ? EIO : EINTR);
                case Kind::Regular: break;
            }
            if (!mayAccess(process, f, want))
                return fail(EACCES);
        }
        const long description = m_nextDescription++;
        m_descriptions[description] = Description{at->second, 0,       pathOnly,
                                                  access,     process, !pathOnly && lockPath() == path};
        ++m_files[at->second].descriptions;
        return newDescriptor(description);
    }
    int close(int fd) override
    {
        enter();
        const auto d = m_descriptors.find(fd);
        if (d == m_descriptors.end())
            return deadCaller() ? 0 : fail(EBADF);
        const Description& description = m_descriptions.at(d->second.description);
        const File& f = m_files.at(description.file);
        const bool last = description.descriptors == 1;
        const long lock = last && f.lockHolder == d->second.description ? description.file : -1;
        const bool frees = last && f.descriptions == 1 && f.names == 0;
        beforeFree("close", nullptr, description.file, frees, lock);
        if (deadCaller())
            return 0;
        dropDescriptor(fd);
        return 0;
    }
    int duplicate(int fd) override
    {
        enter();
        if (const int dead = deadCaller())
            return fail(dead);
        const auto d = m_descriptors.find(fd);
        if (d == m_descriptors.end())
            return fail(EBADF);
        return newDescriptor(d->second.description);
    }
    ssize_t write(int fd, const void* data, size_t size) override
    {
        enter();
        if (const int dead = deadCaller())
            return fail(dead);
        const auto d = m_descriptors.find(fd);
        if (d == m_descriptors.end() || m_descriptions.at(d->second.description).access == O_RDONLY)
            return fail(EBADF);
        m_files[m_descriptions.at(d->second.description).file].content.append(static_cast<const char*>(data), size);
        return ssize_t(size);
    }
    int fchmod(int fd, mode_t mode) override
    {
        enter();
        const auto d = m_descriptors.find(fd);
        // A lock file's mode decides whether a writer of another user may open it: the change waits for its turn.
        if (d != m_descriptors.end() && m_descriptions.at(d->second.description).byLockName && m_modesMatter)
            before("chmod", lockPath().c_str(), nullptr, true, false, false);
        if (const int dead = deadCaller())
            return fail(dead);
        if (d == m_descriptors.end())
            return fail(EBADF);
        File& f = m_files[m_descriptions.at(d->second.description).file];
        const int process = caller();
        if (f.modeUnsetBy == process)
            f.modeUnsetBy = -1;
        // exFAT takes no other mode than the mount's.
        if ((!m_fs.modes && (mode & 07777) != f.mode) || (uidOf(process) != 0 && uidOf(process) != f.owner))
            return fail(EPERM);
        f.mode = mode & 07777;
        return 0;
    }
    int fstat(int fd, struct stat* status) override
    {
        enter();
        if (const int dead = deadCaller())
            return fail(dead);
        const auto d = m_descriptors.find(fd);
        if (d == m_descriptors.end())
            return fail(EBADF);
        describe(m_files.at(m_descriptions.at(d->second.description).file), status);
        return 0;
    }
    int stat(const char* path, struct stat* status) override
    {
        enter();
        // Whether a target holds a file, and its mode, decide what a writer of another user may do.
        if (m_modesMatter)
            before("stat", path, nullptr, false, false, false);
        // Only the targets' and the folder's kinds and modes are taken by stat.
        const File* f = lookUp(path);
        if (!f || f->kind == Kind::Link)
            return fail(f ? ENOENT : errno);
        describe(*f, status);
        return 0;
    }
    int lstat(const char* path, struct stat* status) override
    {
        enter();
        if (!modelConstructing())
        {
            before("look", path, nullptr, false, false, false);
            noteLook(path);
        }
        if (const int dead = deadCaller())
            return fail(dead);
        if (int error = injected(path); error != 0)
            return fail(error);
        const File* f = lookUp(path);
        if (!f)
            return -1;
        describe(*f, status);
        return 0;
    }
    int access(const char* path, int mode) override
    {
        enter();
        if (m_modesMatter)
            before("access", path, nullptr, false, false, false);
        const File* f = lookUp(path);
        if (!f)
            return -1;
        const int want = ((mode & R_OK) ? 4 : 0) | ((mode & W_OK) ? 2 : 0);
        return mayAccess(caller(), *f, want) ? 0 : fail(EACCES);
    }
    int flock(int fd, int operation) override
    {
        enter();
        const auto d = m_descriptors.find(fd);
        if (d == m_descriptors.end())
            return deadCaller() ? fail(EIO) : fail(EBADF);
        const long description = d->second.description;
        const long file = m_descriptions.at(description).file;
        const int process = caller();
        const bool refused = m_fs.locks == LockKind::None ||
                             (process >= 0 && m_processes[size_t(process)].writer.locksRefused);
        const bool exclusive = (operation & LOCK_EX) != 0;
        const bool unwritable = m_fs.locks == LockKind::Nfs && exclusive &&
                                m_descriptions.at(description).access == O_RDONLY;
        if (m_baton && batonWriter >= 0)
        {
            Step step = stepFor((operation & LOCK_UN)   ? "unlock"
                                : (operation & LOCK_NB) ? "trylock"
                                                        : "flock",
                                m_descriptions.at(description).byLockName ? lockPath().c_str() : nullptr, nullptr);
            step.names = 0;
            step.lockFile = file;
            step.lockDescription = description;
            step.onLock = m_descriptions.at(description).byLockName;
            step.waitsForLock = !refused && !unwritable && exclusive && !(operation & LOCK_NB);
            wait(std::move(step));
        }
        if (const int dead = deadCaller())
            return fail(dead);
        if (refused)
            return fail(ENOLCK);
        if (unwritable)
            return fail(EBADF);
        File& f = m_files[file];
        if (operation & LOCK_UN)
        {
            if (f.lockHolder == description)
                released(f, description);
            return 0;
        }
        if (f.lockHolder >= 0 && f.lockHolder != description)
            return fail(EWOULDBLOCK); // a waiting lock is only taken once it is free
        f.lockHolder = description;
        if (process >= 0)
            f.lastLocker = long(uidOf(process));
        return 0;
    }
    int rename(const char* from, const char* to) override
    {
        enter();
        before("rename", from, to, true, false, true);
        if (const int dead = deadCaller())
            return fail(dead);
        if (int error = injected(to, true); error != 0)
            return refused(error);
        const auto source = m_names.find(from);
        if (source == m_names.end())
            return refused(ENOENT);
        const long moving = source->second;
        const auto target = m_names.find(to);
        if (target != m_names.end())
        {
            if (target->second == moving)
                return 0;
            if (m_files.at(target->second).kind == Kind::Folder)
                return refused(EISDIR);
        }
        if (const int error = mayRemove(moving, target == m_names.end() ? -1 : target->second); error != 0)
            return refused(error);
        unbindName(to);
        moveName(from, to);
        return 0;
    }
    int renameat2(const char* from, const char* to, unsigned flags) override
    {
        enter();
        const bool exchange = (flags & RENAME_EXCHANGE) != 0;
        before(exchange ? "exchange" : "noreplace", from, to, true, false, false);
        if (const int dead = deadCaller())
            return fail(dead);
        if (m_fs.names != NameKind::Swaps && flags != 0)
            return refused(EINVAL);
        if (int error = injected(to, true); error != 0)
            return refused(error);
        const auto source = m_names.find(from);
        const auto target = m_names.find(to);
        if (source == m_names.end() || (exchange && target == m_names.end()))
            return refused(ENOENT);
        if (!exchange && target != m_names.end())
            return refused(EEXIST);
        const long moving = source->second;
        if (const int error = mayRemove(moving, exchange ? target->second : -1); error != 0)
            return refused(error);
        if (exchange)
        {
            const long other = target->second;
            noteRemoval(to, other);
            noteRemoval(from, moving);
            target->second = moving;
            source->second = other;
            notePlacement(to, moving);
            notePlacement(from, other);
            return 0;
        }
        moveName(from, to);
        return 0;
    }
    int link(const char* from, const char* to) override
    {
        enter();
        before("link", from, to, true, false, false);
        if (const int dead = deadCaller())
            return fail(dead);
        if (m_fs.names == NameKind::Neither)
            return refused(EPERM);
        if (const File* f = fileAt(from); f && f->kind == Kind::Folder)
            return refused(EPERM);
        if (int error = injected(to, true); error != 0)
            return refused(error);
        const auto source = m_names.find(from);
        if (source == m_names.end())
            return refused(ENOENT);
        if (m_names.count(to))
            return refused(EEXIST);
        if (!mayAccess(caller(), m_files.at(m_names.at(kModelFolder)), 3))
            return refused(EACCES);
        bindName(to, source->second);
        return 0;
    }
    int unlink(const char* path) override
    {
        enter();
        const auto at = m_names.find(path);
        const bool frees = at != m_names.end() && m_files.at(at->second).names == 1 &&
                           m_files.at(at->second).descriptions == 0;
        if (isShared(path))
            before("unlink", path, nullptr, true, false, true);
        else
            beforeFree("unlink", path, at == m_names.end() ? -1 : at->second, frees, -1);
        if (const int dead = deadCaller())
            return fail(dead);
        if (int error = injected(path); error != 0)
            return refused(error);
        // Other writers may have made their calls while this one waited for its turn.
        const auto now = m_names.find(path);
        if (now == m_names.end())
            return refused(ENOENT);
        if (m_files.at(now->second).kind == Kind::Folder)
            return refused(EISDIR);
        if (const int error = mayRemove(now->second, -1); error != 0)
            return refused(error);
        const int process = caller();
        if (lockPath() == path && process >= 0)
            m_renaming.erase(process); // a holder removes the lock file once its renames are done
        unbindName(path);
        return 0;
    }
    /// The writer has returned from its write: its process exits (as a host returns from main), and every thread
    /// ends with it, a handler of its signal on another thread too, where that handler has not ended it yet.
    void exitProcess(size_t writer)
    {
        const auto handler = [&] {
            for (size_t fiber = m_setup.writers.size(); fiber < m_fiberProcess.size(); ++fiber)
                if (m_fiberProcess[fiber] == int(writer) && m_baton->live(fiber))
                    return fiber;
            return size_t(0);
        };
        if (!m_baton || m_processes[writer].dead || handler() == 0)
            return;
        wait(stepFor("exit", nullptr, nullptr));
        if (m_processes[writer].dead)
            return;
        // Cut off where it is: once every other fiber has ended it runs on, its calls failing.
        for (size_t fiber = handler(); fiber != 0; fiber = handler())
            m_baton->park(fiber);
        m_processes[writer].exited = true;
        end(int(writer));
    }
    void pause(long) override
    {
        // A pause among the writers' turns changes nothing; one that waits for the end of its process waits for it,
        // and the handler's, for the changes of its process's files in flight to end.
        const int process = caller();
        if (!m_baton || batonWriter < 0 || process < 0 || m_processes[size_t(process)].dead)
            return;
        const bool handler = size_t(batonWriter) >= m_setup.writers.size();
        if (!handler && !m_processes[size_t(process)].table->ending.load())
            return;
        Step step = stepFor(handler ? "wait for the changes" : "pause", nullptr, nullptr);
        step.waitsFor = handler ? WaitsForChanges : WaitsForEnd;
        wait(std::move(step));
    }
    FilesInFlight& filesInFlight() override
    {
        const int process = caller();
        return process >= 0 ? *m_processes[size_t(process)].table : FileCalls::filesInFlight();
    }

private:
    struct Process
    {
        ModelWriter writer;
        FilesInFlight* table = nullptr;
        bool dead = false;
        /// It ended as its writer returned.
        bool exited = false;
    };

    /// The process whose fiber makes the call; -1 for the test itself.
    int caller() const
    {
        return batonWriter >= 0 && size_t(batonWriter) < m_fiberProcess.size() ? m_fiberProcess[size_t(batonWriter)]
                                                                               : -1;
    }
    uid_t uidOf(int process) const { return process < 0 ? 0 : m_processes[size_t(process)].writer.uid; }
    mode_t umaskOf(int process) const { return process < 0 ? 0 : m_processes[size_t(process)].writer.umask; }
    /// The file that the name holds, for a call that only reads it; none, with errno set, when the caller's process
    /// has ended (EIO: its calls reach no file) or the name holds none (ENOENT).
    const File* lookUp(const char* path) const
    {
        if (const int dead = deadCaller())
            return fail(dead), nullptr;
        const auto at = m_names.find(path);
        return at == m_names.end() ? (fail(ENOENT), nullptr) : &m_files.at(at->second);
    }
    /// EIO for a call of a process that has ended, which reaches no file; 0 otherwise.
    int deadCaller() const
    {
        const int process = caller();
        return process >= 0 && m_processes[size_t(process)].dead ? EIO : 0;
    }
    /// Whether the process may read (4), write (2) or search (1) the file, by its mode.
    bool mayAccess(int process, const File& f, int want) const
    {
        const uid_t uid = uidOf(process);
        if (!m_fs.modes || uid == 0)
            return true;
        const int bits = int(f.owner == uid ? (f.mode >> 6) & 7 : f.mode & 7);
        return (bits & want) == want;
    }
    /// Whether the calling process may take the file `moving` (and `replaced`, when it is not -1) off their names in
    /// the folder: it may write into the folder, and where the folder is sticky, it owns each file or the folder.
    int mayRemove(long moving, long replaced) const
    {
        const int process = caller();
        const File& folder = m_files.at(m_names.at(kModelFolder));
        if (!mayAccess(process, folder, 3))
            return EACCES;
        if (!(folder.mode & S_ISVTX) || uidOf(process) == 0 || folder.owner == uidOf(process))
            return 0;
        for (const long file : {moving, replaced})
            if (file >= 0 && m_files.at(file).owner != uidOf(process))
                return EPERM;
        return 0;
    }

    /// Every call of a writer is counted: the signal comes at the writer's call of its number, whose handler then
    /// waits for its turn on a fiber of its own.
    void enter()
    {
        if (!m_baton || batonWriter < 0 || size_t(batonWriter) >= m_setup.writers.size())
            return;
        const size_t writer = size_t(batonWriter);
        if (int(writer) != m_setup.interrupted || m_processes[writer].dead || m_calls[writer]++ != m_setup.interruptAt)
            return;
        m_signalled = true;
        // Within a change of its files in flight the writer's thread takes no signal: it comes when the change is
        // over, as one that comes at the writer's next call. Another thread takes it at once; its handler waits for
        // the change to end.
        m_signalDeferred = !m_setup.signalOnAnotherThread && m_processes[writer].table->changes.load() > 0;
        m_signalPending[writer] = true;
        Step signal;
        signal.process = int(writer);
        signal.waitsFor = m_setup.signalOnAnotherThread ? WaitsForNothing : WaitsForChanges;
        const Call call{int(writer), false, "signal", "", ""};
        const size_t fiber = m_baton->spawn(
            [this, writer, call, signal] {
                m_granted[size_t(batonWriter)] = signal;
                m_order.push_back(call);
                m_signalPending[writer] = false;
                m_signalTaken[writer] = true;
                Filesystem::AtomicFile::removeUnfinishedFiles();
                // The handler raises the signal again: the process ends, its descriptors close and the lock of a
                // lock file that it has opened goes (it opens none once it ends); a lock file that it made and has
                // not yet given its mode may be opened by others then.
                Step ending = stepFor("end", nullptr, nullptr);
                for (const auto& [id, d] : m_descriptions)
                    if (d.process == int(writer) && d.byLockName)
                        ending.lockFile = d.file;
                for (const auto& [id, f] : m_files)
                    if (f.modeUnsetBy == int(writer))
                        ending.names = nameBits(lockPath().c_str());
                ending.changesNames = ending.names != 0;
                ending.mayFree = m_fs.reusesNumbers;
                wait(std::move(ending));
                end(int(writer));
            },
            signal);
        signal.fiber = int(fiber);
        m_fiberProcess.resize(fiber + 1, -1);
        m_fiberProcess[fiber] = int(writer);
        m_pendingCalls.resize(fiber + 1);
        m_pendingCalls[fiber] = call;
        m_granted.resize(fiber + 1);
    }
    /// The process ends (as its handler raises the signal again): its descriptors close, and its writer goes on
    /// only once the others are done.
    void end(int process)
    {
        Process& p = m_processes[size_t(process)];
        if (p.dead)
            return;
        p.dead = true;
        std::vector<int> own;
        for (const auto& [fd, d] : m_descriptors)
            if (d.process == process)
                own.push_back(fd);
        for (const int fd : own)
            dropDescriptor(fd);
        m_renaming.erase(process);
        // Its writer runs to its end later with every call failing: it waits for no end of the process there.
        p.table->ending = false;
        m_baton->park(size_t(process));
    }

    /// What the writer's look at a target found: whether the target held the writer's own new file.
    void noteLook(const char* path)
    {
        const int process = caller();
        if (process < 0 || !isTarget(path))
            return;
        const File* f = fileAt(path);
        const std::string own = std::string(1, writerName(size_t(process))) +
                                (std::string(path) == kModelData ? " data" : " header");
        m_sawOwn[process][path] = f && f->content == own;
    }
    static bool isTarget(const char* path)
    {
        return path && (std::string(path) == kModelData || std::string(path) == kModelHeader);
    }
    bool isShared(const char* path) const
    {
        return path && std::find(m_shared.begin(), m_shared.end(), path) != m_shared.end();
    }
    /// How the name is printed in an order: a target or the lock file by its name, any other (a writer's own) as ~.
    const char* shown(const char* path) const
    {
        if (!path)
            return "";
        const std::string_view p = path;
        if (p == lockPath())
            return "lock";
        if (p == kModelData)
            return "data";
        if (p == kModelHeader)
            return "header";
        return p == kModelFolder ? "folder" : "~";
    }
    /// The shared names of the path, one bit each (Step::names).
    unsigned nameBits(const char* path) const
    {
        for (size_t i = 0; path && i < m_shared.size(); ++i)
            if (m_shared[i] == path)
                return 1u << i;
        return 0;
    }
    Step stepFor(const char* what, const char* from, const char* to)
    {
        Step step;
        const int process = caller();
        const bool handler = batonWriter >= 0 && size_t(batonWriter) >= m_setup.writers.size();
        step.names = nameBits(from) | nameBits(to);
        step.onLock = (step.names & nameBits(lockPath().c_str())) != 0;
        step.process = process;
        step.fiber = batonWriter;
        m_call = Call{std::max(process, 0), handler, what, shown(from), to ? shown(to) : ""};
        return step;
    }
    /// Waits for the turn of the call that stepFor() described last, and notes it in the order.
    void wait(Step step)
    {
        const Call call = m_call;
        const size_t fiber = size_t(batonWriter);
        if (m_pendingCalls.size() <= fiber)
            m_pendingCalls.resize(fiber + 1);
        m_pendingCalls[fiber] = call;
        Step made = step;
        m_baton->wait(std::move(step));
        if (m_granted.size() <= fiber)
            m_granted.resize(fiber + 1);
        m_granted[fiber] = made;
        m_order.push_back(call);
    }
    /// The call whose turn came last changed no name after all (a file that could not be made, a rename refused):
    /// it only read the names, and commutes with other calls that only read them.
    void changedNothing()
    {
        if (batonWriter >= 0 && size_t(batonWriter) < m_granted.size())
        {
            m_granted[size_t(batonWriter)].changesNames = false;
            m_granted[size_t(batonWriter)].creates = false;
            m_granted[size_t(batonWriter)].mayFree = false;
        }
    }
    /// A call on names: it waits for its turn when it touches another writer's names, or makes a file.
    void before(const char* what, const char* from, const char* to, bool changes, bool creates, bool mayFree,
                int waits = WaitsForNothing)
    {
        const int process = caller();
        if (m_baton && batonWriter >= 0)
        {
            Step step = stepFor(what, from, to);
            step.changesNames = changes;
            step.creates = creates && m_fs.reusesNumbers;
            step.mayFree = mayFree && m_fs.reusesNumbers;
            step.waitsFor = waits;
            if (step.names != 0 || step.creates || waits != WaitsForNothing)
                wait(std::move(step));
        }
        ++m_step;
        // A look at the targets begins where the writer's previous call on names was none.
        const bool look = process >= 0 && std::string_view(what) == "look" && isTarget(from);
        if (look && !m_looking.count(process))
        {
            m_looks[process] = m_step;
            m_sawOwn[process].clear();
        }
        if (look)
            m_looking.insert(process);
        else if (process >= 0)
            m_looking.erase(process);
        if (changes && process >= 0 && (isTarget(from) || isTarget(to)))
            renamesUnderTheLock(process);
    }
    /// A close, or an unlink of a writer's own name: it waits for its turn when it gives up a lock, or, where numbers
    /// are reused, when it frees the file, or leaves it held only by names or descriptors of other writers (whose
    /// calls may then free it instead, in another order). A file still held by the writer's own name or descriptor
    /// is freed by none of these calls in any order.
    void beforeFree(const char* what, const char* path, long file, bool frees, long lock)
    {
        ++m_step;
        if (!m_baton || batonWriter < 0)
            return;
        const int process = caller();
        bool heldByOwn = false;
        if (file >= 0 && !frees)
        {
            for (const auto& [name, id] : m_names)
                if (id == file && (!path || name != path) && m_nameOwner.count(name) &&
                    m_nameOwner.at(name) == process && !isShared(name.c_str()))
                    heldByOwn = true;
            int descriptors = 0;
            for (const auto& [fd, d] : m_descriptors)
                if (m_descriptions.at(d.description).file == file && d.process == process)
                    ++descriptors;
            heldByOwn = heldByOwn || descriptors > (path ? 0 : 1);
        }
        const bool handler = size_t(batonWriter) >= m_setup.writers.size();
        if ((m_fs.reusesNumbers && !heldByOwn) || lock >= 0 || handler)
        {
            Step step = stepFor(what, path, nullptr);
            step.mayFree = m_fs.reusesNumbers;
            step.changesNames = path != nullptr;
            step.lockFile = lock;
            step.onLock = step.onLock || (lock >= 0 && lock == idAt(lockPath()));
            wait(std::move(step));
        }
    }
    /// A writer changes a target while it holds the lock of a lock file: no other such writer may be between its
    /// first such change and its removal of the lock file or the end of its lock.
    void renamesUnderTheLock(int process)
    {
        bool holds = false;
        for (const auto& [id, d] : m_descriptions)
            if (d.process == process && d.byLockName && m_files.at(d.file).lockHolder == id)
                holds = true;
        if (!holds)
            return;
        for (const int other : m_renaming)
            if (other != process)
            {
                const std::string text = std::string(1, writerName(size_t(std::min(process, other)))) + " and " +
                                         std::string(1, writerName(size_t(std::max(process, other)))) +
                                         " rename under the lock at once; ";
                if (m_broken.find(text) == std::string::npos)
                    m_broken += text;
            }
        m_renaming.insert(process);
    }
    void released(File& f, long description)
    {
        f.lockHolder = -1;
        const Description& d = m_descriptions.at(description);
        if (d.byLockName)
            m_renaming.erase(d.process);
    }
    /// The failure made to happen at this call, if it is the one: calls on the targets count, and the lock file's
    /// making; a folder takes the header's name only before a rename to it.
    int injected(const char* path, bool renamesTo = false)
    {
        if (!isShared(path) || (std::string(path) == lockPath() && !m_makingLock))
            return 0;
        if (m_failError == EISDIR && !(renamesTo && std::string(path) == kModelHeader))
            return 0;
        if (m_targetCalls++ != m_failAt)
            return 0;
        if (m_failError == EISDIR)
        {
            folderTakes(kModelHeader);
            return 0;
        }
        return m_failError;
    }
    static int fail(int error)
    {
        errno = error;
        return -1;
    }
    /// A call on names that changed none.
    int refused(int error)
    {
        changedNothing();
        return fail(error);
    }
    void describe(const File& f, struct stat* status) const
    {
        *status = {};
        status->st_dev = 7;
        status->st_ino = f.inode;
        const mode_t kinds[] = {S_IFREG, S_IFDIR, S_IFIFO, S_IFSOCK, S_IFLNK};
        status->st_mode = kinds[int(f.kind)] | f.mode;
        status->st_uid = f.owner;
        status->st_nlink = nlink_t(f.names);
        // A file that its maker has not yet given its mode was made just now; every other one long ago.
        if (f.modeUnsetBy >= 0)
            ::clock_gettime(CLOCK_REALTIME, &status->st_ctim);
    }
    long make(Kind kind, uid_t owner, mode_t mode)
    {
        const long id = m_nextFile++;
        File f;
        f.kind = kind;
        f.owner = owner;
        f.mode = mode;
        // Where numbers are reused, a new file gets the number that was freed last (as ext4 often does).
        ino_t inode = m_nextInode++;
        if (m_fs.reusesNumbers && !m_freedInodes.empty())
        {
            inode = m_freedInodes.back();
            m_freedInodes.pop_back();
        }
        f.inode = inode;
        m_files[id] = f;
        return id;
    }
    void bindName(const std::string& name, long file)
    {
        m_names[name] = file;
        ++m_files[file].names;
        const int process = caller();
        if (!isShared(name.c_str()) && process >= 0 && !m_nameOwner.count(name))
            m_nameOwner[name] = process;
        notePlacement(name, file);
    }
    void unbindName(const std::string& name)
    {
        const auto at = m_names.find(name);
        if (at == m_names.end())
            return;
        const long file = at->second;
        m_names.erase(at);
        --m_files[file].names;
        noteRemoval(name, file);
        // An open file that loses its last name keeps a hidden one where the file system needs it.
        if (m_fs.sillyRenames && m_files[file].names == 0 && m_files[file].descriptions > 0)
        {
            const std::string silly = std::string(kModelFolder) + "/.nfs" + std::to_string(file);
            m_names[silly] = file;
            ++m_files[file].names;
            m_silly[file] = silly;
        }
        freeIfUnused(file);
    }
    /// Gives the file of one name another (free) name.
    void moveName(const std::string& from, const std::string& to)
    {
        const long file = m_names.at(from);
        bindName(to, file);
        unbindName(from);
    }
    /// A file without names and descriptions frees its number.
    void freeIfUnused(long file)
    {
        if (!m_files.at(file).live())
            m_freedInodes.push_back(m_files.at(file).inode);
    }
    int newDescriptor(long description)
    {
        const int fd = m_nextFd++;
        m_descriptors[fd] = Descriptor{description, caller()};
        ++m_descriptions[description].descriptors;
        return fd;
    }
    void dropDescriptor(int fd)
    {
        const long description = m_descriptors.at(fd).description;
        m_descriptors.erase(fd);
        Description& d = m_descriptions[description];
        if (--d.descriptors > 0)
            return;
        const long file = d.file;
        File& f = m_files[file];
        --f.descriptions;
        if (f.lockHolder == description)
            released(f, description);
        m_descriptions.erase(description);
        // The last close of a file removed while open takes its hidden name too.
        if (const auto silly = m_silly.find(file); silly != m_silly.end() && f.descriptions == 0)
        {
            if (const auto at = m_names.find(silly->second); at != m_names.end() && at->second == file)
            {
                m_names.erase(at);
                --f.names;
            }
            m_silly.erase(silly);
        }
        freeIfUnused(file);
    }
    void noteRemoval(const std::string& name, long file)
    {
        const int process = caller();
        if (isShared(name.c_str()) && process >= 0)
            m_removals.push_back(Removal{process, file, name, m_step});
    }
    void notePlacement(const std::string& name, long file)
    {
        if (isShared(name.c_str()))
            m_placements.push_back(Placement{file, name, m_step});
    }

    const ModelSetup& m_setup;
    FileSystemKind m_fs;
    Baton* m_baton;
    std::vector<Process> m_processes;
    /// The process of each fiber of the baton: writers first, then signals' handlers.
    std::vector<int> m_fiberProcess;
    std::vector<int> m_calls;
    bool m_signalled = false;
    bool m_signalDeferred = false;
    /// Whether a signal has reached the writer and its handler has not yet taken it.
    std::vector<char> m_signalPending;
    std::vector<char> m_signalTaken;
    /// Whether a writer may find the lock file of a writer of another user before it has its mode.
    bool m_modesMatter = false;
    std::vector<std::string> m_shared;
    std::map<std::string, long, std::less<>> m_names;
    std::map<std::string, int, std::less<>> m_nameOwner;
    std::map<long, File> m_files;
    std::map<long, Description> m_descriptions;
    std::map<int, Descriptor> m_descriptors;
    std::map<long, std::string> m_silly;
    std::vector<Removal> m_removals;
    std::vector<Placement> m_placements;
    std::map<int, size_t> m_looks;
    std::set<int> m_looking;
    std::map<int, std::map<std::string, bool>> m_sawOwn;
    /// The writers between their first change of a target under the lock and their lock's end.
    std::set<int> m_renaming;
    std::string m_broken;
    std::vector<Call> m_order;
    /// The call described last, each fiber's call that waits, and the effect of each fiber's call whose turn came
    /// last.
    Call m_call;
    std::vector<Call> m_pendingCalls;
    std::vector<Step> m_granted;
    long m_nextFile = 1;
    long m_nextDescription = 1;
    ino_t m_nextInode = 1;
    std::vector<ino_t> m_freedInodes;
    int m_nextFd = 100;
    size_t m_step = 0;
    int m_targetCalls = 0;
    int m_failAt = -1;
    int m_failError = 0;
    bool m_makingLock = false;
};

/// What one order of the calls left.
struct ModelOutcome
{
    /// Whether each writer reported success; a writer ended by a signal counts as one that did when its look had
    /// found its whole pair on the names (its renames were done).
    std::vector<char> wrote;
    std::vector<char> ended;
    std::vector<std::string> errors;
    bool signalled = false;
    bool signalDeferred = false;
    /// The rules that the names break; empty when none.
    std::string broken;
    std::string order;
};

/// Where a file came from: its writer's name (O for the old pair), 0 for none, '/' for a folder.
char modelOwner(const ModelFiles& files, const std::string& name)
{
    const ModelFiles::File* f = files.fileAt(name);
    if (!f)
        return 0;
    if (f->kind == ModelFiles::Kind::Folder)
        return '/';
    return f->content.empty() ? '?' : f->content[0];
}

/// The text that a write that the lock file's name refuses fails with, for what lies there.
std::string lockRefusal(const ModelSetup& setup, const ModelWriter& writer)
{
    const std::string refusal = atLockTexts(setup.atLock).refusal;
    // The superuser may open any file for writing.
    if (refusal.empty() || (setup.atLock == AtLock::OtherUsersFile && writer.uid == 0))
        return {};
    return "the lock file '" + ModelFiles::lockPath() + "' " + refusal;
}

/// Whether the writer's failure is one that its world gives it: a failure made to happen, what lies at the lock's
/// name, another writer's files where some rename without the lock, or a target that its user may not replace.
bool failureExplained(const ModelSetup& setup, size_t w, const std::string& error)
{
    if (setup.failAt >= 0)
        return true;
    const ModelWriter& writer = setup.writers[w];
    if (const std::string refusal = lockRefusal(setup, writer); !refusal.empty() && error == refusal)
        return true;
    if (setup.locksRefusedToSome() && error.rfind("another writer ", 0) == 0)
        return true;
    const bool othersUsers = std::any_of(setup.writers.begin(), setup.writers.end(),
                                         [&](const ModelWriter& o) { return o.uid != writer.uid; });
    const bool othersFiles = othersUsers || setup.oldPair;
    return writer.uid != 0 && othersFiles && setup.fs.modes &&
           ((error == std::strerror(EACCES) && (writer.umask != 0 || setup.writers[0].umask != 0)) ||
            (error == std::strerror(EPERM) && (setup.folderMode & S_ISVTX)));
}

/// The rules of writes of one pair, checked once every writer has returned. For every world: nothing is left at a
/// hidden name, the lock's included (but a lock file that its last holder, another user's writer, could not remove
/// from a sticky folder), nor a descriptor open; what lay at the lock's name and is no lock file stays; a writer that
/// reports success found its whole pair on the names when it looked; writers that hold the lock rename one after the
/// other; a write fails only for a reason that its world gives it, and no writer waits for ever. Where every writer
/// locks, also: a writer that reports success has its whole pair on the names unless a later writer's whole pair
/// replaced it; a failed write removes or replaces no file that another writer put on a name; the names hold one
/// writer's whole pair (or the old one), or too few files to read, never a header beside another's data.
std::string brokenRules(const ModelSetup& setup, const ModelFiles& files, const ModelOutcome& outcome, long foreign)
{
    std::ostringstream broken;
    broken << files.brokenOnTheWay();
    const std::vector<char>& wrote = outcome.wrote;
    const bool all = !setup.locksRefusedToSome();
    for (const std::string& name : files.names())
    {
        if (name == kModelFolder || name == kModelData || name == kModelHeader ||
            name == std::string(kModelFolder) + "/moved away")
            continue;
        const ModelFiles::File* f = files.fileAt(name);
        if (name == ModelFiles::lockPath())
        {
            if (files.idAt(name) == foreign)
                continue;
            if ((setup.folderMode & S_ISVTX) && f->lastLocker >= 0 && uid_t(f->lastLocker) != f->owner &&
                f->lockHolder < 0)
                continue;
        }
        broken << "a file is left under " << (name == ModelFiles::lockPath() ? "the lock's name" : "a hidden name")
               << " (" << name.substr(name.rfind('/') + 1) << "); ";
    }
    if (foreign >= 0 && setup.atLock != AtLock::OtherUsersFile && setup.atLock != AtLock::StaleLockFile &&
        setup.atLock != AtLock::LinkToOldData && files.idAt(ModelFiles::lockPath()) != foreign)
        broken << "what lay at the lock's name is gone; ";
    if (files.openDescriptors() != 0)
        broken << files.openDescriptors() << " descriptors are left open; ";
    for (size_t w = 0; w < wrote.size(); ++w)
    {
        if (wrote[w] && !files.sawOwnPair(int(w)))
            broken << writerName(w) << " reports success without its whole pair on the names when it looked; ";
        if (!wrote[w] && !outcome.ended[w] && !failureExplained(setup, w, outcome.errors[w]))
            broken << writerName(w) << " fails: \"" << outcome.errors[w] << "\"; ";
    }
    if (!all)
        return broken.str();
    const char data = modelOwner(files, kModelData);
    const char header = modelOwner(files, kModelHeader);
    const auto succeeded = [&](char writer) {
        return writer >= 'A' && size_t(writer - 'A') < wrote.size() && wrote[size_t(writer - 'A')];
    };
    // Whether writer's files took both names after the step.
    const auto placedAfter = [&](char writer, size_t step) {
        bool onData = false, onHeader = false;
        for (const ModelFiles::Placement& p : files.placements())
            if (p.step > step && modelOwner(files, p.name) == writer &&
                files.file(p.file).content == std::string(1, writer) + (p.name == kModelData ? " data" : " header"))
                (p.name == kModelData ? onData : onHeader) = true;
        return onData && onHeader;
    };
    if (data && header && data != header && data != '/' && header != '/')
        broken << "the header of " << header << " beside the data of " << data << "; ";
    for (size_t w = 0; w < wrote.size(); ++w)
    {
        const char name = writerName(w);
        if (!wrote[w] || (data == name && header == name))
            continue;
        const auto look = files.looks().find(int(w));
        if (!(data == header && succeeded(data) && look != files.looks().end() && placedAfter(data, look->second)))
            broken << name << "'s reported success is undone; ";
    }
    for (const ModelFiles::Removal& r : files.removals())
    {
        const ModelFiles::File& f = files.file(r.file);
        const char owner = f.kind == ModelFiles::Kind::Folder || f.content.empty() ? 0 : f.content[0];
        if (wrote[size_t(r.writer)] || owner == 0 || owner == writerName(size_t(r.writer)) ||
            (owner != 'O' && !succeeded(owner)) || files.idAt(r.name) == r.file)
            continue;
        const bool replaced =
            std::any_of(files.placements().begin(), files.placements().end(), [&](const ModelFiles::Placement& p) {
                const std::string& c = files.file(p.file).content;
                return p.name == r.name && p.step > r.step && !c.empty() && c[0] != owner && succeeded(c[0]);
            });
        if (!replaced)
        {
            broken << writerName(size_t(r.writer)) << "'s failed write took " << (owner == 'O' ? "the old" : "")
                   << (owner == 'O' ? std::string() : std::string(1, owner) + "'s") << " file off "
                   << r.name.substr(r.name.rfind('/') + 1) << "; ";
            break;
        }
    }
    return broken.str();
}

/// Runs the writers' commits once, in the order that `choose` picks (-1: from there on, in the order of their
/// names).
ModelOutcome runModel(const ModelSetup& setup, Baton& baton,
                      const std::function<int(const std::vector<size_t>&, const ModelFiles&)>& choose,
                      const std::function<void(const ModelFiles&)>& inspect = {})
{
    ModelFiles files(setup, &baton);
    if (setup.oldPair)
    {
        files.put(kModelData, "O data");
        files.put(kModelHeader, "O header");
    }
    long foreign = -1;
    const std::string lock = ModelFiles::lockPath();
    switch (setup.atLock)
    {
        case AtLock::Nothing: break;
        case AtLock::StaleLockFile:
            foreign = files.put(lock, "", ModelFiles::Kind::Regular, setup.writers[0].uid, 0666);
            break;
        case AtLock::OtherUsersFile: foreign = files.put(lock, "", ModelFiles::Kind::Regular, kOtherUser, 0644); break;
        case AtLock::Fifo: foreign = files.put(lock, "", ModelFiles::Kind::Fifo, kOtherUser, 0666); break;
        case AtLock::Socket: foreign = files.put(lock, "", ModelFiles::Kind::Socket, kOtherUser, 0777); break;
        case AtLock::Link: foreign = files.put(lock, kModelElsewhere, ModelFiles::Kind::Link, kOtherUser, 0777); break;
        case AtLock::Folder: foreign = files.put(lock, "", ModelFiles::Kind::Folder, kOtherUser, 0777); break;
        case AtLock::LinkToOldData:
            files.putLink(lock, kModelData);
            foreign = files.idAt(lock);
            break;
    }
    if (setup.failAt >= 0)
        files.failCall(setup.failAt, setup.failError);
    Filesystem::FileCalls* const before = Filesystem::installFileCalls(&files);
    ModelOutcome outcome;
    const size_t writers = setup.writers.size();
    outcome.wrote.assign(writers, false);
    outcome.errors.assign(writers, "");
    baton.run(
        writers,
        [&](size_t w) {
            const std::string name(1, writerName(w));
            const std::string dataText = name + " data", headerText = name + " header";
            modelConstructingWriters[w] = true;
            Filesystem::AtomicFile data{Filesystem::Path(kModelData)};
            Filesystem::AtomicFile header{Filesystem::Path(kModelHeader)};
            modelConstructingWriters[w] = false;
            data.write(std::string_view(dataText));
            header.write(std::string_view(headerText));
            outcome.wrote[w] = Filesystem::AtomicFile::commitTogether({&data, &header});
            outcome.errors[w] = outcome.wrote[w] ? std::string() : data.error();
            files.exitProcess(w);
        },
        [&](const Step& step) { return files.runnable(step); },
        [&](const std::vector<size_t>& ready) { return choose(ready, files); }, [&] { files.deadlock(); });
    Filesystem::installFileCalls(before);
    outcome.ended.assign(writers, false);
    for (size_t w = 0; w < writers; ++w)
        if (files.ended(int(w)))
        {
            outcome.ended[w] = true;
            outcome.wrote[w] = files.sawOwnPair(int(w));
        }
    outcome.signalled = files.signalled();
    outcome.signalDeferred = files.signalDeferred();
    outcome.broken = brokenRules(setup, files, outcome, foreign);
    if (inspect)
        inspect(files);
    for (const ModelFiles::Call& call : files.order())
        outcome.order += (outcome.order.empty() ? "" : ", ") + call.text();
    return outcome;
}

/// What an exploration of orders found.
struct ModelFindings
{
    size_t orders = 0;
    /// Runs ended early because every call left was one whose orders were all explored already.
    size_t redundant = 0;
    size_t states = 0;
    size_t failed = 0;
    size_t diverged = 0;
    /// Runs in which the signal came, and in which it came within a change.
    size_t signalled = 0;
    size_t deferred = 0;
    std::vector<std::string> failures;

    void add(const ModelOutcome& outcome, const std::string& what)
    {
        ++orders;
        signalled += outcome.signalled ? 1 : 0;
        deferred += outcome.signalDeferred ? 1 : 0;
        if (outcome.broken.empty())
            return;
        if (++failed <= 3)
        {
            std::string wrote;
            for (size_t w = 0; w < outcome.wrote.size(); ++w)
                if (outcome.wrote[w])
                    wrote += writerName(w);
            failures.push_back(what + ": " + outcome.broken + "(succeeded: " + (wrote.empty() ? "none" : wrote) +
                               ") in the order " + outcome.order);
        }
    }
    void add(const ModelFindings& other)
    {
        orders += other.orders;
        redundant += other.redundant;
        states += other.states;
        failed += other.failed;
        diverged += other.diverged;
        signalled += other.signalled;
        deferred += other.deferred;
        for (const std::string& f : other.failures)
            if (failures.size() < 3)
                failures.push_back(f);
    }
};

/// Every order of the writers' calls, up to calls that commute: a call that touches only the writer's own hidden
/// names or descriptors commutes with every call of another writer and runs without waiting for its turn (see
/// ModelFiles); of the calls that wait, two commute when they touch no name in common (or only read it), neither
/// makes a file while the other may free one, they take no lock of one file, and they are of different processes
/// and not a handler's. Each order of calls that do not commute is run (at least) once, by a depth-first search over
/// the choices that branches only where two calls that do not commute race (dynamic partial-order reduction, with
/// the causal order of the calls kept in vector clocks), with sleep sets (a fiber whose call was explored at a choice
/// above sleeps until a call that does not commute with it has been made). With `lockPhaseOnly`, only calls on the
/// lock race: every order of the calls on the lock file's name and locks is run, the other calls in one of theirs.
ModelFindings exploreEveryOrder(const ModelSetup& setup, bool lockPhaseOnly = false)
{
    struct Choice
    {
        std::vector<size_t> ready;
        /// Each fiber's call that waits, and whether it waits (is neither done nor parked).
        std::vector<Step> steps;
        std::vector<char> live;
        std::vector<size_t> sleeping;
        /// The fibers whose calls are to be made first here, and those already made first.
        std::vector<size_t> backtrack;
        std::vector<size_t> explored;
        size_t chosen = 0;
    };
    using Clock = std::vector<size_t>;
    const auto contains = [](const std::vector<size_t>& v, size_t x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    };
    const auto addTo = [&](std::vector<size_t>& v, size_t x) {
        if (!contains(v, x))
            v.push_back(x);
    };
    const auto at = [](const Clock& c, size_t fiber) { return fiber < c.size() ? c[fiber] : 0; };
    const auto join = [](Clock& c, const Clock& other) {
        if (c.size() < other.size())
            c.resize(other.size(), 0);
        for (size_t f = 0; f < other.size(); ++f)
            c[f] = std::max(c[f], other[f]);
    };
    std::vector<Choice> path;
    ModelFindings findings;
    Baton baton;
    for (;;)
    {
        size_t depth = 0;
        bool redundant = false;
        // The causal order of this run's calls: each call's clock, each fiber's last.
        std::vector<Clock> clocks;
        std::vector<Clock> fiberClock;
        std::vector<size_t> made;
        // The call made at the choice: its clock, once its effect is known.
        const auto madeAt = [&](size_t d) {
            const size_t fiber = path[d].chosen;
            const Step& step = path[d].steps[fiber];
            if (fiberClock.size() <= fiber)
                fiberClock.resize(fiber + 1);
            if (made.size() <= fiber)
                made.resize(fiber + 1, 0);
            Clock c = fiberClock[fiber];
            for (size_t j = 0; j < d; ++j)
                if (path[j].chosen != fiber && dependent(path[j].steps[path[j].chosen], step))
                    join(c, clocks[j]);
            if (c.size() <= fiber)
                c.resize(fiber + 1, 0);
            c[fiber] = ++made[fiber];
            clocks.push_back(c);
            fiberClock[fiber] = c;
        };
        const ModelOutcome outcome =
            runModel(setup, baton, [&](const std::vector<size_t>& ready, const ModelFiles& files) {
                // The call made at the choice above has been made: what it did (a file that could not be made changed
                // no name) decides what it commutes with.
                if (depth > 0)
                {
                    Choice& above = path[depth - 1];
                    above.steps[above.chosen] = files.granted(above.chosen);
                    madeAt(depth - 1);
                }
                if (depth < path.size())
                {
                    if (path[depth].ready != ready)
                        ++findings.diverged;
                    return int(path[depth++].chosen);
                }
                Choice c;
                c.ready = ready;
                for (size_t w = 0; w < baton.writers(); ++w)
                {
                    c.steps.push_back(baton.pending(w));
                    c.live.push_back(baton.live(w));
                }
                // Each fiber's next call against the calls made: where it races with the last one it does not commute
                // with and does not follow causally, the other order is to be explored from the choice before that one.
                for (size_t w = 0; w < c.steps.size(); ++w)
                {
                    if (!c.live[w])
                        continue;
                    for (size_t i = depth; i-- > 0;)
                    {
                        const size_t other = path[i].chosen;
                        // Where only the orders of calls on the lock are explored, other calls race with none.
                        if (other == w || !dependent(path[i].steps[other], c.steps[w]) ||
                            (lockPhaseOnly && !(path[i].steps[other].onLock && c.steps[w].onLock)))
                            continue;
                        if (at(clocks[i], other) > at(w < fiberClock.size() ? fiberClock[w] : Clock{}, other))
                        {
                            if (contains(path[i].ready, w))
                                addTo(path[i].backtrack, w);
                            else
                                for (const size_t r : path[i].ready)
                                    addTo(path[i].backtrack, r);
                        }
                        break;
                    }
                }
                if (depth > 0)
                {
                    const Choice& above = path[depth - 1];
                    for (const std::vector<size_t>* set : {&above.sleeping, &above.explored})
                        for (size_t u : *set)
                            if (u != above.chosen && !contains(c.sleeping, u) &&
                                !dependent(above.steps[u], above.steps[above.chosen]))
                                c.sleeping.push_back(u);
                }
                const auto next = std::find_if(ready.begin(), ready.end(),
                                               [&](size_t w) { return !contains(c.sleeping, w); });
                if (next == ready.end())
                {
                    redundant = true;
                    return -1;
                }
                c.chosen = *next;
                c.backtrack.push_back(*next);
                c.explored.push_back(*next);
                path.push_back(std::move(c));
                ++depth;
                ++findings.states;
                return int(*next);
            });
        if (redundant)
            ++findings.redundant;
        else
            findings.add(outcome, setupText(setup));
        while (!path.empty())
        {
            Choice& last = path.back();
            const auto next = std::find_if(last.backtrack.begin(), last.backtrack.end(), [&](size_t w) {
                return !contains(last.explored, w) && !contains(last.sleeping, w);
            });
            if (next != last.backtrack.end())
            {
                last.chosen = *next;
                last.explored.push_back(*next);
                break;
            }
            path.pop_back();
        }
        if (path.empty())
            return findings;
    }
}

/// Seeded schedules of probabilistic concurrency testing: the fibers take random priorities, the highest that can go
/// on makes the next call, and at `depth` - 1 random calls the running fiber drops below all others. An order that
/// breaks a rule only when d calls come in a given order is found by one run in about n·k^(d-1) (n fibers, k calls),
/// where uniformly random choices would need exponentially many; every third run chooses uniformly instead.
ModelFindings exploreRandomOrders(const ModelSetup& setup, size_t count, uint64_t seed, size_t depth = 3)
{
    ModelFindings findings;
    Baton baton;
    for (size_t run = 0; run < count; ++run)
    {
        uint64_t state = seed + run * 0x9E3779B97F4A7C15ull;
        const auto next = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return state >> 33;
        };
        std::vector<double> priority;
        std::vector<size_t> changes;
        const size_t calls = 40 * setup.writers.size();
        for (size_t c = 1; c < depth; ++c)
            changes.push_back(next() % calls);
        size_t step = 0;
        double lowest = 0;
        int last = -1;
        const bool uniform = run % 3 == 2;
        const ModelOutcome outcome = runModel(setup, baton, [&](const std::vector<size_t>& ready, const ModelFiles&) {
            ++findings.states;
            if (uniform)
                return int(ready[next() % ready.size()]);
            while (priority.size() < baton.writers())
                priority.push_back(1.0 + double(next() % 1000));
            if (last >= 0 && std::find(changes.begin(), changes.end(), step) != changes.end())
                priority[size_t(last)] = (lowest -= 1.0);
            ++step;
            last = int(*std::max_element(ready.begin(), ready.end(),
                                         [&](size_t a, size_t b) { return priority[a] < priority[b]; }));
            return last;
        });
        findings.add(outcome, setupText(setup) + ", seed " + std::to_string(seed + run));
    }
    return findings;
}

std::string modelFailures(const ModelFindings& findings)
{
    std::string text = std::to_string(findings.failed) + " of " + std::to_string(findings.orders) + " orders failed";
    for (const std::string& f : findings.failures)
        text += "\n  " + f;
    return text;
}

/// Every order of the setup's writers, checked: no order breaks a rule, and the search replayed its choices.
void expectEveryOrderKeepsTheRules(const ModelSetup& setup, bool lockPhaseOnly = false)
{
    const ModelFindings every = exploreEveryOrder(setup, lockPhaseOnly);
    SCOPED_TRACE(setupText(setup) + ": " + std::to_string(every.orders) + " orders");
    EXPECT_EQ(every.failed, 0u) << modelFailures(every);
    EXPECT_EQ(every.diverged, 0u) << "the writers did not repeat their calls";
}

void expectRandomOrdersKeepTheRules(const ModelSetup& setup, size_t count, uint64_t seed)
{
    const ModelFindings random = exploreRandomOrders(setup, count, seed);
    SCOPED_TRACE(setupText(setup));
    EXPECT_EQ(random.failed, 0u) << modelFailures(random);
}

ModelSetup writersOn(const FileSystemKind& fs, bool oldPair, size_t writers = 2)
{
    ModelSetup setup;
    setup.fs = fs;
    setup.oldPair = oldPair;
    setup.writers.assign(writers, ModelWriter{});
    return setup;
}

} // namespace

TEST(PairCommitModel, WritersThatLockKeepTheRulesInEveryOrderOfTheirCalls)
{
    // Every order of two writers' calls on each kind of file system, and of three on tmpfs; seeded schedules of three
    // and four writers where numbers of removed files are given to new ones.
    const FileSystemKind nfs = numbersNotReused(kNfs), exfat = numbersNotReused(kExfat);
    for (const bool oldPair : {false, true})
    {
        for (const FileSystemKind* fs : {&kTmpfs, &kExt4, &nfs, &exfat})
            expectEveryOrderKeepsTheRules(writersOn(*fs, oldPair));
        expectEveryOrderKeepsTheRules(writersOn(kTmpfs, oldPair, 3));
        for (const FileSystemKind* fs : {&kExt4, &kNfs, &kExfat})
            expectRandomOrdersKeepTheRules(writersOn(*fs, oldPair, 4), 30, 77);
        expectRandomOrdersKeepTheRules(writersOn(kExt4, oldPair, 3), 100, 31);
    }
}

TEST(PairCommitModel, WritersOfOtherUsersKeepTheRulesInFoldersOfEveryMode)
{
    // Writers of two users that may replace each other's files (umask 0), the superuser beside an ordinary user of
    // umask 022, and two users of umask 022 who may not replace each other's files; in a folder that all may write
    // into, one that they may not read (a drop box), and a sticky one (/tmp), where each may remove only their own
    // files. The lock file is made before its maker gives it its mode: another user's writer that finds it then
    // tries again.
    struct Users
    {
        const char* what;
        std::vector<ModelWriter> writers;
    };
    const Users users[] = {
        {"two users", {{1000, 0}, {1001, 0}}},
        {"root and a user", {{0, 022}, {1000, 022}}},
        {"two users of umask 022", {{1000, 022}, {1001, 022}}},
    };
    for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
        for (const Users& u : users)
            for (const mode_t folder : {mode_t(0777), mode_t(0333), mode_t(01777)})
                for (const bool oldPair : {false, true})
                {
                    // Nothing reads a drop box: one file system shows it.
                    if (folder == 0333 && fs.names != NameKind::Swaps)
                        continue;
                    ModelSetup setup = writersOn(fs, oldPair);
                    setup.writers = u.writers;
                    setup.folderMode = folder;
                    expectEveryOrderKeepsTheRules(setup);
                }
}

TEST(PairCommitModel, WhatLiesAtTheLockFilesNameNeverBlocksAWriterNorIsTakenForALock)
{
    // What is no lock file that the writer may open for writing is refused at once, naming the lock file, and stays;
    // a lock file left by a writer killed outright, or a second name of the old data file there, is taken over and
    // removed; another user's file of another mode is taken over by the superuser alone.
    for (const AtLock at : {AtLock::StaleLockFile, AtLock::OtherUsersFile, AtLock::Fifo, AtLock::Socket, AtLock::Link,
                            AtLock::Folder, AtLock::LinkToOldData})
        for (const bool root : {false, true})
            for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
            {
                ModelSetup setup = writersOn(fs, true);
                setup.atLock = at;
                if (root)
                    setup.writers = {{0, 0}, {1000, 0}};
                expectEveryOrderKeepsTheRules(setup);
            }
}

TEST(PairCommitModel, AWriterWhoseLocksAreRefusedLeavesTheLockFileToThoseThatLock)
{
    // B's flock is refused (its NFS client runs no lock service) while A (and C) lock: B renames without the lock and
    // never makes, locks or removes the lock file, so A and C still rename one after the other. B's renames beside
    // theirs may undo a success or mix the pair; that is what a file system without locks gives.
    for (const bool oldPair : {false, true})
    {
        ModelSetup setup = writersOn(numbersNotReused(kNfs), oldPair);
        setup.writers[1].locksRefused = true;
        expectEveryOrderKeepsTheRules(setup);
        setup = writersOn(kNfs, oldPair, 3);
        setup.writers[1].locksRefused = true;
        expectRandomOrdersKeepTheRules(setup, 300, 53);
        setup.fs = numbersNotReused(kNfs);
        expectEveryOrderKeepsTheRules(setup, true);
    }
}

TEST(PairCommitModel, WritersOnAFileSystemWithoutLocksLeaveNothingHidden)
{
    // Where flock is refused, writers rename without the lock: what holds there is that nothing is left hidden (no
    // lock file is made) and no descriptor open, and that a writer reports success only once it found its whole pair
    // on the names (the other rules do not hold for every order of such writers' calls). Of three writers, the third
    // may make its new files after the first one's were removed from every name, and get their numbers.
    for (const bool oldPair : {false, true})
    {
        expectEveryOrderKeepsTheRules(writersOn(numbersNotReused(kNfsWithoutLocks), oldPair));
        expectRandomOrdersKeepTheRules(writersOn(kNfsWithoutLocks, oldPair, 3), 300, 91);
    }
}

TEST(PairCommitModel, ASignalAtAnyCallLeavesNoLockFileAndNothingHidden)
{
    // A signal reaches writer A at each of its calls in turn, in every order of the two writers' calls; its handler
    // (removeUnfinishedFiles) runs on A's thread once A takes signals again, or on another thread of A's process,
    // beside A, and the process ends once it returns. Whenever it comes, A leaves no lock file and no hidden file, B's
    // write succeeds and the names hold one writer's pair.
    for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
        for (const bool oldPair : {false, true})
        {
            ModelFindings all;
            for (int at = 0;; ++at)
            {
                ModelSetup setup = writersOn(fs, oldPair);
                setup.interrupted = 0;
                setup.interruptAt = at;
                setup.signalOnAnotherThread = fs.names == NameKind::Swaps && !oldPair;
                // A signal within a change of A's files in flight comes when it is over, as one at A's next call.
                Baton baton;
                const ModelOutcome first = runModel(setup, baton,
                                                    [](const std::vector<size_t>& ready, const ModelFiles&) {
                                                        return int(ready.front());
                                                    });
                if (first.signalDeferred)
                    continue;
                const ModelFindings every = exploreEveryOrder(setup);
                all.add(every);
                EXPECT_EQ(every.diverged, 0u) << setupText(setup) << ": the writers did not repeat their calls";
                if (every.signalled == 0)
                    break;
            }
            SCOPED_TRACE(setupText(writersOn(fs, oldPair)) +
                         ", a signal at each of A's calls: " + std::to_string(all.orders) + " orders");
            EXPECT_EQ(all.failed, 0u) << modelFailures(all);
            EXPECT_GT(all.signalled, 0u);
        }
    // Three writers, the signal at some calls of B.
    for (const bool oldPair : {false, true})
        for (int at = 0; at < 40; at += 3)
        {
            ModelSetup setup = writersOn(kExt4, oldPair, 3);
            setup.interrupted = 1;
            setup.interruptAt = at;
            expectRandomOrdersKeepTheRules(setup, 10, 17 + at);
        }
}

TEST(PairCommitModel, ARenameThatFailsPartWayLeavesTheOldPairOrTooFewToRead)
{
    // One writer; each of its calls on the targets and the lock file fails in turn (an I/O error, a full disk), or
    // a folder takes the header's name before it. The names keep the old pair (where names are swapped or linked),
    // or too few files to read, and never a file of the failed write.
    for (const FileSystemKind& fs : {kTmpfs, kNfs, kExfat})
        for (const bool oldPair : {false, true})
            for (const int error : {EIO, ENOSPC, EISDIR})
            {
                // The calls of a write that fails nowhere.
                int calls = 0;
                for (int at = -1; at < calls; ++at)
                {
                    ModelSetup setup = writersOn(fs, oldPair, 1);
                    setup.failAt = at;
                    setup.failError = error;
                    Baton baton;
                    std::string data, header;
                    const ModelOutcome outcome = runModel(
                        setup, baton,
                        [](const std::vector<size_t>& ready, const ModelFiles&) { return int(ready.front()); },
                        [&](const ModelFiles& files) {
                            calls = std::max(calls, files.callsOnTargets());
                            const char d = modelOwner(files, kModelData), h = modelOwner(files, kModelHeader);
                            data = std::string(1, d ? d : '-');
                            header = std::string(1, h ? h : '-');
                        });
                    SCOPED_TRACE(setupText(setup) + ", " + std::strerror(error) + " at call " + std::to_string(at) +
                                 " in " + outcome.order);
                    // Where names can neither be swapped nor linked, the data file's old version is lost.
                    std::string broken = outcome.broken;
                    constexpr std::string_view oldDataLost = "A's failed write took the old file off out.raw; ";
                    if (fs.names == NameKind::Neither)
                        if (const size_t lost = broken.find(oldDataLost); lost != std::string::npos)
                            broken.erase(lost, oldDataLost.size());
                    EXPECT_EQ(broken, "");
                    if (outcome.wrote[0])
                    {
                        EXPECT_EQ(data + header, "AA");
                        continue;
                    }
                    EXPECT_NE(data, "A");
                    EXPECT_NE(header, "A");
                    if (oldPair && fs.names != NameKind::Neither)
                    {
                        EXPECT_EQ(data + header, error == EISDIR ? "O/" : "OO");
                    }
                }
            }
}
