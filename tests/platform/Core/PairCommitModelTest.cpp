// The commit of files that take their names together (AtomicFile::commitTogether), run by writers of one pair
// against a file system held in memory, one call at a time, over every order of the calls of two writers and over
// seeded random orders of three and four, on each kind of file system, with and without an old pair; after each
// order the names must hold what the rules of such writes say. A failing order prints as the calls in that order.
#include "PairCommitSchedule.h"

#include <Ravelith/Core/AtomicFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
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

namespace {

/// What a kind of file system offers for renames.
enum class NameKind
{
    Swaps,     ///< renameat2's exchange and no-replace, and hard links (ext4, XFS, Btrfs, tmpfs)
    LinksOnly, ///< hard links, no renameat2 flags (NFS, older FUSE file systems)
    Neither,   ///< plain renames only (exFAT, FAT through FUSE)
};

const char* nameKindText(NameKind kind)
{
    return kind == NameKind::Swaps ? "names swapped" : kind == NameKind::LinksOnly ? "hard links" : "neither";
}

constexpr const char* kModelFolder = "/model/d";
constexpr const char* kModelData = "/model/d/out.raw";
constexpr const char* kModelHeader = "/model/d/out.mhd";
/// The random orders run of each number of writers, on each kind of file system, with and without an old pair.
constexpr size_t kModelRandomOrders = 30;

/// Set for a writer while it makes its AtomicFiles: their looks at the targets (which follow links and take modes)
/// steer no rename here and are not branched on.
std::vector<char> modelConstructingWriters(8, false);
bool modelConstructing()
{
    return batonWriter >= 0 && modelConstructingWriters[size_t(batonWriter)];
}

/// A file system in memory with the kernel's answers: names to files, files with their numbers (given to a new file
/// once the file has neither a name nor an open descriptor), open descriptions with flock's locks, descriptors.
/// Each call of a writer that other writers' calls may not commute with waits for its turn on the baton.
class ModelFiles : public Filesystem::FileCalls
{
public:
    struct File
    {
        ino_t inode = 0;
        bool folder = false;
        std::string content;
        int names = 0;
        int descriptions = 0;
        long lockHolder = -1;
        bool live() const { return names > 0 || descriptions > 0; }
    };
    struct Description
    {
        long file = -1;
        int descriptors = 0;
        bool pathOnly = false;
    };
    struct Descriptor
    {
        long description = -1;
        int writer = -1;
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

    ModelFiles(NameKind kind, bool locks, bool reusesNumbers, Baton* baton)
        : m_kind(kind)
        , m_locks(locks)
        , m_reuses(reusesNumbers)
        , m_baton(baton)
    {
        m_shared = {kModelData, kModelHeader, lockPath()};
        const long folder = make(true);
        m_names[kModelFolder] = folder;
        ++m_files[folder].names;
    }

    static std::string lockPath() { return std::string(kModelFolder) + "/.pair-renames.lockfile.tmp"; }

    /// Puts a file of the content on the name, as before the writers start.
    void put(const std::string& name, const std::string& content)
    {
        const long file = make(false);
        m_files[file].content = content;
        bindName(name, file);
    }
    /// Makes a folder take the name; the file it held goes to a name that nothing looks at.
    void folderTakes(const std::string& name)
    {
        if (const auto at = m_names.find(name); at != m_names.end())
        {
            m_names[std::string(kModelFolder) + "/moved away"] = at->second;
            m_names.erase(at);
        }
        const long folder = make(true);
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

    const File* fileAt(const std::string& name) const
    {
        const auto at = m_names.find(name);
        return at == m_names.end() ? nullptr : &m_files.at(at->second);
    }
    long idAt(const std::string& name) const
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
    const std::vector<std::string>& order() const { return m_order; }
    size_t step() const { return m_step; }

    /// Whether the waiting call can be made now.
    bool runnable(const Step& step) const
    {
        if (!step.waitsForLock)
            return true;
        const File& f = m_files.at(step.lockFile);
        return f.lockHolder < 0 || f.lockHolder == step.lockDescription;
    }

    int open(const char* path, int flags, mode_t) override
    {
        const bool creates = (flags & O_CREAT) != 0;
        before(creates ? "create" : (flags & O_PATH) ? "look" : "open", path, nullptr, creates, creates, false);
        if (flags & O_PATH)
            noteLook(path);
        m_makingLock = creates;
        const int error = injected(path);
        m_makingLock = false;
        if (error != 0)
            return fail(error);
        auto at = m_names.find(path);
        if (at != m_names.end() && creates && (flags & O_EXCL))
            return fail(EEXIST);
        if (at == m_names.end())
        {
            if (!creates)
                return fail(std::string(path) == kModelFolder ? EACCES : ENOENT);
            const long file = make(false);
            bindName(path, file);
            at = m_names.find(path);
        }
        const File& f = m_files.at(at->second);
        if (f.folder && !(flags & O_PATH))
            return fail(std::string(path) == kModelFolder ? EACCES : EISDIR);
        const long description = m_nextDescription++;
        m_descriptions[description] = Description{at->second, 0, (flags & O_PATH) != 0};
        ++m_files[at->second].descriptions;
        return newDescriptor(description);
    }
    int close(int fd) override
    {
        const auto d = m_descriptors.find(fd);
        if (d == m_descriptors.end())
            return fail(EBADF);
        const Description& description = m_descriptions.at(d->second.description);
        const File& f = m_files.at(description.file);
        const bool last = description.descriptors == 1;
        const long lock = last && f.lockHolder == d->second.description ? description.file : -1;
        const bool frees = last && f.descriptions == 1 && f.names == 0;
        beforeFree("close", nullptr, description.file, frees, lock);
        dropDescriptor(fd);
        return 0;
    }
    int duplicate(int fd) override
    {
        const auto d = m_descriptors.find(fd);
        if (d == m_descriptors.end())
            return fail(EBADF);
        return newDescriptor(d->second.description);
    }
    ssize_t write(int fd, const void* data, size_t size) override
    {
        const auto d = m_descriptors.find(fd);
        if (d == m_descriptors.end())
            return fail(EBADF);
        m_files[m_descriptions.at(d->second.description).file].content.append(static_cast<const char*>(data), size);
        return ssize_t(size);
    }
    int fchmod(int fd, mode_t) override { return m_descriptors.count(fd) ? 0 : fail(EBADF); }
    int fstat(int fd, struct stat* status) override
    {
        const auto d = m_descriptors.find(fd);
        if (d == m_descriptors.end())
            return fail(EBADF);
        describe(m_files.at(m_descriptions.at(d->second.description).file), status);
        return 0;
    }
    int stat(const char* path, struct stat* status) override
    {
        // Only the targets' kinds and modes are taken by stat.
        const auto at = m_names.find(path);
        if (at == m_names.end())
            return fail(ENOENT);
        describe(m_files.at(at->second), status);
        return 0;
    }
    int lstat(const char* path, struct stat* status) override
    {
        if (!modelConstructing())
        {
            before("look", path, nullptr, false, false, false);
            noteLook(path);
        }
        if (int error = injected(path); error != 0)
            return fail(error);
        return stat(path, status);
    }
    int access(const char* path, int) override { return m_names.count(path) ? 0 : fail(ENOENT); }
    int flock(int fd, int operation) override
    {
        const auto d = m_descriptors.find(fd);
        if (d == m_descriptors.end())
            return fail(EBADF);
        const long description = d->second.description;
        const long file = m_descriptions.at(description).file;
        const bool refused = !m_locks;
        if (m_baton && batonWriter >= 0)
        {
            Step step = stepFor((operation & LOCK_UN) ? "unlock" : "flock", nullptr, nullptr);
            step.lockFile = file;
            step.lockDescription = description;
            step.waitsForLock = !refused && (operation & LOCK_EX) != 0;
            wait(std::move(step));
        }
        if (refused)
            return fail(ENOLCK);
        File& f = m_files[file];
        if (operation & LOCK_UN)
        {
            if (f.lockHolder == description)
                f.lockHolder = -1;
            return 0;
        }
        if (f.lockHolder >= 0 && f.lockHolder != description)
            return fail(EWOULDBLOCK); // only made once the lock is free
        f.lockHolder = description;
        return 0;
    }
    int rename(const char* from, const char* to) override
    {
        before("rename", from, to, true, false, true);
        if (int error = injected(to, true); error != 0)
            return fail(error);
        const auto source = m_names.find(from);
        if (source == m_names.end())
            return fail(ENOENT);
        const long moving = source->second;
        if (const auto target = m_names.find(to); target != m_names.end())
        {
            if (target->second == moving)
                return 0;
            if (m_files.at(target->second).folder)
                return fail(EISDIR);
        }
        unbindName(to);
        moveName(from, to);
        return 0;
    }
    int renameat2(const char* from, const char* to, unsigned flags) override
    {
        const bool exchange = (flags & RENAME_EXCHANGE) != 0;
        before(exchange ? "exchange" : "noreplace", from, to, true, false, false);
        if (m_kind != NameKind::Swaps && flags != 0)
            return fail(EINVAL);
        if (int error = injected(to, true); error != 0)
            return fail(error);
        const auto source = m_names.find(from);
        const auto target = m_names.find(to);
        if (source == m_names.end() || (exchange && target == m_names.end()))
            return fail(ENOENT);
        if (!exchange && target != m_names.end())
            return fail(EEXIST);
        const long moving = source->second;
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
        before("link", from, to, true, false, false);
        if (m_kind == NameKind::Neither)
            return fail(EPERM);
        if (const File* f = fileAt(from); f && f->folder)
            return fail(EPERM);
        if (int error = injected(to, true); error != 0)
            return fail(error);
        const auto source = m_names.find(from);
        if (source == m_names.end())
            return fail(ENOENT);
        if (m_names.count(to))
            return fail(EEXIST);
        bindName(to, source->second);
        return 0;
    }
    int unlink(const char* path) override
    {
        const auto at = m_names.find(path);
        const bool frees = at != m_names.end() && m_files.at(at->second).names == 1 &&
                           m_files.at(at->second).descriptions == 0;
        if (isShared(path))
            before("unlink", path, nullptr, true, false, true);
        else
            beforeFree("unlink", path, at == m_names.end() ? -1 : at->second, frees, -1);
        if (int error = injected(path); error != 0)
            return fail(error);
        // Other writers may have made their calls while this one waited for its turn.
        const auto now = m_names.find(path);
        if (now == m_names.end())
            return fail(ENOENT);
        if (m_files.at(now->second).folder)
            return fail(EISDIR);
        unbindName(path);
        return 0;
    }

private:
    /// What the writer's look at a target found: whether the target held the writer's own new file.
    void noteLook(const char* path)
    {
        if (batonWriter < 0 || !isTarget(path))
            return;
        const File* f = fileAt(path);
        const std::string own = std::string(1, writerName(size_t(batonWriter))) +
                                (std::string(path) == kModelData ? " data" : " header");
        m_sawOwn[batonWriter][path] = f && f->content == own;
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
    std::string shown(const char* path) const
    {
        if (!path)
            return "";
        const std::string p = path;
        if (p == lockPath())
            return "lock";
        if (p == kModelData)
            return "data";
        if (p == kModelHeader)
            return "header";
        return p == kModelFolder ? "folder" : "~";
    }
    Step stepFor(const std::string& what, const char* from, const char* to) const
    {
        Step step;
        step.label = stepLabel(size_t(batonWriter), what, shown(from), to ? shown(to) : std::string());
        for (const char* p : {from, to})
            if (isShared(p))
                step.names.push_back(p);
        return step;
    }
    void wait(Step step)
    {
        const std::string label = step.label;
        m_baton->wait(std::move(step));
        m_order.push_back(label);
    }
    /// A call on names: it waits for its turn when it touches another writer's names, or makes a file.
    void before(const char* what, const char* from, const char* to, bool changes, bool creates, bool mayFree)
    {
        ++m_step;
        // A look at the targets begins where the writer's previous call on names was none.
        const bool look = batonWriter >= 0 && std::string(what) == "look" && isTarget(from);
        if (look && !m_looking.count(batonWriter))
        {
            m_looks[batonWriter] = m_step;
            m_sawOwn[batonWriter].clear();
        }
        if (look)
            m_looking.insert(batonWriter);
        else if (batonWriter >= 0)
            m_looking.erase(batonWriter);
        if (!m_baton || batonWriter < 0)
            return;
        Step step = stepFor(what, from, to);
        step.changesNames = changes;
        step.creates = creates && m_reuses;
        step.mayFree = mayFree && m_reuses;
        if (!step.names.empty() || step.creates)
            wait(std::move(step));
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
        bool heldByOwn = false;
        if (file >= 0 && !frees)
        {
            for (const auto& [name, id] : m_names)
                if (id == file && (!path || name != path) && m_nameOwner.count(name) &&
                    m_nameOwner.at(name) == batonWriter && !isShared(name.c_str()))
                    heldByOwn = true;
            int descriptors = 0;
            for (const auto& [fd, d] : m_descriptors)
                if (m_descriptions.at(d.description).file == file && d.writer == batonWriter)
                    ++descriptors;
            heldByOwn = heldByOwn || descriptors > (path ? 0 : 1);
        }
        if ((m_reuses && !heldByOwn) || lock >= 0)
        {
            Step step = stepFor(what, path, nullptr);
            step.mayFree = m_reuses;
            step.changesNames = path != nullptr;
            step.lockFile = lock;
            wait(std::move(step));
        }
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
    void describe(const File& f, struct stat* status) const
    {
        *status = {};
        status->st_dev = 7;
        status->st_ino = f.inode;
        status->st_mode = (f.folder ? S_IFDIR : S_IFREG) | 0644;
        status->st_nlink = nlink_t(f.names);
    }
    long make(bool folder)
    {
        const long id = m_nextFile++;
        File f;
        f.folder = folder;
        // Where numbers are reused, a new file gets the number that was freed last (as ext4 often does).
        ino_t inode = m_nextInode++;
        if (m_reuses && !m_freedInodes.empty())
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
        if (!isShared(name.c_str()) && batonWriter >= 0 && !m_nameOwner.count(name))
            m_nameOwner[name] = batonWriter;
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
        freeIfUnused(file);
    }
    /// Gives the file of one name another (free) name.
    void moveName(const std::string& from, const std::string& to)
    {
        const long file = m_names.at(from);
        bindName(to, file);
        unbindName(from);
    }
    /// A file without names and descriptors frees its number.
    void freeIfUnused(long file)
    {
        if (!m_files.at(file).live())
            m_freedInodes.push_back(m_files.at(file).inode);
    }
    int newDescriptor(long description)
    {
        const int fd = m_nextFd++;
        m_descriptors[fd] = Descriptor{description, batonWriter};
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
            f.lockHolder = -1;
        m_descriptions.erase(description);
        freeIfUnused(file);
    }
    void noteRemoval(const std::string& name, long file)
    {
        if (isShared(name.c_str()) && batonWriter >= 0)
            m_removals.push_back(Removal{batonWriter, file, name, m_step});
    }
    void notePlacement(const std::string& name, long file)
    {
        if (isShared(name.c_str()))
            m_placements.push_back(Placement{file, name, m_step});
    }

    NameKind m_kind;
    bool m_locks;
    bool m_reuses;
    Baton* m_baton;
    std::vector<std::string> m_shared;
    std::map<std::string, long> m_names;
    std::map<std::string, int> m_nameOwner;
    std::map<long, File> m_files;
    std::map<long, Description> m_descriptions;
    std::map<int, Descriptor> m_descriptors;
    std::vector<Removal> m_removals;
    std::vector<Placement> m_placements;
    std::map<int, size_t> m_looks;
    std::set<int> m_looking;
    std::map<int, std::map<std::string, bool>> m_sawOwn;
    std::vector<std::string> m_order;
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

} // namespace

namespace {

/// Writers of one pair, and the file system they write on.
struct ModelSetup
{
    NameKind kind = NameKind::Swaps;
    bool oldPair = false;
    size_t writers = 2;
    /// The file system takes locks.
    bool locks = true;
    /// Numbers of removed files are given to new ones (ext4), or never (tmpfs).
    bool reusesNumbers = true;
    /// The call on targets that fails (see ModelFiles::failCall), and its error; -1: none.
    int failAt = -1;
    int failError = 0;
    /// A lock file is left from a writer that was killed.
    bool staleLock = false;
};

std::string setupText(const ModelSetup& s)
{
    return std::to_string(s.writers) + " writers, " + nameKindText(s.kind) + (s.oldPair ? ", old pair" : ", new") +
           (s.locks ? "" : ", no locks");
}

/// What one order of the calls left.
struct ModelOutcome
{
    std::vector<char> wrote;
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
    if (f->folder)
        return '/';
    return f->content.empty() ? '?' : f->content[0];
}

/// The rules of writes of one pair, checked once every writer has returned; `all` with all four, or only those
/// that hold for writers that cannot lock (no file left hidden or open, and a writer that reports success found
/// its whole pair on the names when it looked).
std::string brokenRules(const ModelFiles& files, const std::vector<char>& wrote, bool all)
{
    std::ostringstream broken;
    for (const std::string& name : files.names())
        if (name != kModelFolder && name != kModelData && name != kModelHeader &&
            name != std::string(kModelFolder) + "/moved away")
            broken << "a file is left under " << (name == ModelFiles::lockPath() ? "the lock's name" : "a hidden name")
                   << "; ";
    if (files.openDescriptors() != 0)
        broken << files.openDescriptors() << " descriptors are left open; ";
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
    for (size_t w = 0; w < wrote.size(); ++w)
        if (wrote[w] && !files.sawOwnPair(int(w)))
            broken << writerName(w) << " reports success without its whole pair on the names when it looked; ";
    if (!all)
        return broken.str();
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
        const char owner = f.folder || f.content.empty() ? 0 : f.content[0];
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
ModelOutcome runModel(const ModelSetup& setup, Baton& baton, bool allRules,
                      const std::function<int(const std::vector<size_t>&)>& choose,
                      const std::function<void(const ModelFiles&)>& inspect = {})
{
    ModelFiles files(setup.kind, setup.locks, setup.reusesNumbers, &baton);
    if (setup.oldPair)
    {
        files.put(kModelData, "O data");
        files.put(kModelHeader, "O header");
    }
    if (setup.staleLock)
        files.put(ModelFiles::lockPath(), "");

    if (setup.failAt >= 0)
        files.failCall(setup.failAt, setup.failError);
    Filesystem::FileCalls* const before = Filesystem::installFileCalls(&files);
    ModelOutcome outcome;
    outcome.wrote.assign(setup.writers, false);
    baton.run(
        setup.writers,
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
        },
        [&](const Step& step) { return files.runnable(step); }, choose,
        [&] {
            std::string order;
            for (const std::string& s : files.order())
                order += s + ", ";
            std::fprintf(stderr, "The writers wait for each other for ever (%s): %s\n", setupText(setup).c_str(),
                         order.c_str());
            std::abort();
        });
    Filesystem::installFileCalls(before);
    outcome.broken = brokenRules(files, outcome.wrote, allRules);
    if (inspect)
        inspect(files);
    for (const std::string& s : files.order())
        outcome.order += (outcome.order.empty() ? "" : ", ") + s;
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
    std::vector<std::string> failures;

    /// Of the failed orders, how many broke each rule, with the first such order.
    std::map<std::string, std::pair<size_t, std::string>> byRule;

    void add(const ModelOutcome& outcome, const std::string& what)
    {
        ++orders;
        if (outcome.broken.empty())
            return;
        for (const char* rule : {"beside the data", "success is undone", "failed write took", "is left", "open"})
            if (outcome.broken.find(rule) != std::string::npos)
            {
                auto& [count, first] = byRule[rule];
                if (count++ == 0)
                    first = what + ": " + outcome.broken + " in the order " + outcome.order;
            }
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
};

/// Every order of the writers' calls, up to calls that commute: a call that touches only the writer's own hidden
/// names or descriptors commutes with every call of another writer and runs without waiting for its turn (see
/// ModelFiles); of the calls that wait, two commute when they touch no name in common (or only read it), neither
/// makes a file while the other may free one, and they take no lock of one file. Each order of calls that do not
/// commute is run once: a depth-first search over the choices, with sleep sets (a writer whose call was explored
/// at a choice above sleeps until a call that does not commute with it has been made).
ModelFindings exploreEveryOrder(const ModelSetup& setup, bool allRules)
{
    struct Choice
    {
        std::vector<size_t> ready;
        std::vector<Step> steps;
        std::vector<size_t> sleeping;
        std::vector<size_t> explored;
        size_t chosen = 0;
    };
    const auto contains = [](const std::vector<size_t>& v, size_t x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    };
    std::vector<Choice> path;
    ModelFindings findings;
    Baton baton;
    for (;;)
    {
        size_t depth = 0;
        bool redundant = false;
        const ModelOutcome outcome = runModel(setup, baton, allRules, [&](const std::vector<size_t>& ready) -> int {
            if (depth < path.size())
            {
                if (path[depth].ready != ready)
                    ++findings.diverged;
                return int(path[depth++].chosen);
            }
            Choice c;
            c.ready = ready;
            for (size_t w = 0; w < setup.writers; ++w)
                c.steps.push_back(baton.pending(w));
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
            const auto next = std::find_if(last.ready.begin(), last.ready.end(), [&](size_t w) {
                return !contains(last.explored, w) && !contains(last.sleeping, w);
            });
            if (next != last.ready.end())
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

/// Seeded random orders.
ModelFindings exploreRandomOrders(const ModelSetup& setup, bool allRules, size_t count, uint64_t seed)
{
    ModelFindings findings;
    Baton baton;
    for (size_t run = 0; run < count; ++run)
    {
        uint64_t state = seed + run * 0x9E3779B97F4A7C15ull;
        const ModelOutcome outcome = runModel(setup, baton, allRules, [&](const std::vector<size_t>& ready) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            ++findings.states;
            return int(ready[(state >> 33) % ready.size()]);
        });
        findings.add(outcome, setupText(setup) + ", seed " + std::to_string(seed + run));
    }
    return findings;
}

std::string modelFailures(const ModelFindings& findings)
{
    std::string text;
    for (const std::string& f : findings.failures)
        text += "\n  " + f;
    return text;
}

constexpr NameKind kNameKinds[] = {NameKind::Swaps, NameKind::LinksOnly, NameKind::Neither};

} // namespace

TEST(PairCommitModel, WritersThatLockKeepTheRulesInEveryOrderOfTheirCalls)
{
    // The rules, checked once every writer has returned: a writer that reports success has its whole pair on the
    // names, unless a later writer's whole pair replaced it; a failed write removes or replaces no file that another
    // writer put on a name; the names hold one writer's whole pair (or the old one), or too few files to read,
    // never a header beside another's data; no file is left hidden (the lock file included) and no descriptor
    // stays open. Every order of two writers' calls runs where numbers of removed files are never given to new ones
    // (as on tmpfs: the making of a file then commutes with every other writer's call); the random orders of three
    // and four writers run where they are given to new files as soon as nothing holds them (as on ext4).
    for (const NameKind kind : kNameKinds)
        for (const bool oldPair : {false, true})
        {
            ModelSetup setup;
            setup.kind = kind;
            setup.oldPair = oldPair;
            setup.reusesNumbers = false;
            const ModelFindings every = exploreEveryOrder(setup, true);
            SCOPED_TRACE(setupText(setup) + ": " + std::to_string(every.orders) + " orders");
            EXPECT_EQ(every.failed, 0u) << modelFailures(every);
            EXPECT_EQ(every.diverged, 0u) << "the writers did not repeat their calls";
            EXPECT_GT(every.orders, 1u);
            for (const size_t writers : {3, 4})
            {
                setup.writers = writers;
                setup.reusesNumbers = true;
                const ModelFindings random = exploreRandomOrders(setup, true, kModelRandomOrders, 77 * writers);
                EXPECT_EQ(random.failed, 0u) << modelFailures(random);
            }
        }
}

TEST(PairCommitModel, ALockFileLeftByAKilledWriterIsTakenOverAndRemoved)
{
    ModelSetup setup;
    setup.staleLock = true;
    setup.oldPair = true;
    setup.reusesNumbers = false;
    const ModelFindings every = exploreEveryOrder(setup, true);
    EXPECT_EQ(every.failed, 0u) << modelFailures(every);
}

TEST(PairCommitModel, WritersOnAFileSystemWithoutLocksLeaveNothingHidden)
{
    // Where flock is refused, writers rename without the lock: what holds there is that no file is left hidden and
    // no descriptor open, and that a writer reports success only once it found its whole pair on the names (the
    // other rules do not hold for every order of such writers' calls).
    for (const NameKind kind : kNameKinds)
        for (const bool oldPair : {false, true})
            for (const size_t writers : {2, 3})
            {
                ModelSetup setup;
                setup.kind = kind;
                setup.oldPair = oldPair;
                setup.locks = false;
                setup.writers = writers;
                const ModelFindings random = exploreRandomOrders(setup, false, kModelRandomOrders, 91 * writers);
                EXPECT_EQ(random.failed, 0u) << modelFailures(random);
            }
}

TEST(PairCommitModel, ARenameThatFailsPartWayLeavesTheOldPairOrTooFewToRead)
{
    // One writer; each of its calls on the targets and the lock file fails in turn (an I/O error, a full disk), or
    // a folder takes the header's name before it. The names keep the old pair (where names are swapped or linked),
    // or too few files to read, and never a file of the failed write.
    for (const NameKind kind : kNameKinds)
        for (const bool oldPair : {false, true})
            for (const int error : {EIO, ENOSPC, EISDIR})
            {
                // The calls of a write that fails nowhere.
                int calls = 0;
                for (int at = -1; at < calls; ++at)
                {
                    ModelSetup setup;
                    setup.kind = kind;
                    setup.oldPair = oldPair;
                    setup.writers = 1;
                    setup.failAt = at;
                    setup.failError = error;
                    Baton baton;
                    std::string data, header;
                    const ModelOutcome outcome = runModel(
                        setup, baton, true, [](const std::vector<size_t>& ready) { return int(ready.front()); },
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
                    if (kind == NameKind::Neither)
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
                    if (oldPair && kind != NameKind::Neither)
                    {
                        EXPECT_EQ(data + header, error == EISDIR ? "O/" : "OO");
                    }
                }
            }
}
