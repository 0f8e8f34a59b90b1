#include "PairCommitModelFiles.h"

#include <Ravelith/Core/AtomicFile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/file.h>

namespace PairCommitModel {

using namespace PairCommitTesting;
using namespace Ravelith;

std::vector<char> modelConstructingWriters(8, false);

namespace {

bool modelConstructing()
{
    return batonWriter >= 0 && size_t(batonWriter) < modelConstructingWriters.size() &&
           modelConstructingWriters[size_t(batonWriter)];
}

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
        place.made = true;
    }
    table.changes = 0;
    table.ending = false;
}

} // namespace

ModelFiles::ModelFiles(const ModelSetup& setup, Baton* baton) : m_setup(setup), m_fs(setup.fs), m_baton(baton)
{
    m_folders = foldersOf(setup);
    for (const std::string& folder : m_folders)
        m_lockPaths.push_back(lockPathIn(folder));
    for (size_t w = 0; w < setup.writers.size(); ++w)
    {
        const ModelPair pair = pairOf(setup, w);
        for (const std::string& name : {pair.data, pair.header})
            if (std::find(m_targets.begin(), m_targets.end(), name) == m_targets.end())
                m_targets.push_back(name);
        if (std::find(m_dataNames.begin(), m_dataNames.end(), pair.data) == m_dataNames.end())
            m_dataNames.push_back(pair.data);
    }
    m_shared = m_targets;
    m_shared.insert(m_shared.end(), m_lockPaths.begin(), m_lockPaths.end());
    // Shown as "data", "header" and "lock" in one folder, and with their folders' names in several ("e/a.raw",
    // "e/lock").
    for (const std::string& name : m_shared)
    {
        const std::string folder = m_folders.size() > 1
                                       ? folderOfName(name).substr(folderOfName(name).rfind('/') + 1) + "/"
                                       : "";
        if (isLockPath(name))
            m_shown.push_back(folder + "lock");
        else if (m_folders.size() > 1)
            m_shown.push_back(folder + name.substr(name.rfind('/') + 1));
        else
            m_shown.push_back(name == pairOf(setup, 0).data ? "data" : "header");
    }
    // A run that removes unfinished files looks at the writers' hidden names: they are shared with it.
    if (setup.remover)
        m_hiddenBit = 1u << m_shared.size();
    // One bit for each writer's hidden names: a writer's calls on them commute with another writer's on its own.
    m_hiddenBits = setup.remover ? ((1u << setup.writers.size()) - 1) << m_shared.size() : 0;
    std::vector<ModelWriter> processes = setup.writers;
    // The process that holds the lock of the lock file, or renames a file over its name, or links a writer's file at
    // a lock's name, and writes nothing: another user's.
    if (setup.atLock == AtLock::HeldByAnother || setup.intruder || setup.linked != LinkedByTheIntruder::Nothing ||
        setup.changed != ChangedAfterEveryLock::Nothing)
        processes.push_back(ModelWriter{kOtherUser, 022, false, kOtherGroup});
    // The run that removes unfinished files is one of the first writer's user.
    else if (setup.remover)
        processes.push_back(ModelWriter{setup.writers[0].uid, setup.writers[0].umask});
    // Where the other user's files come below every other, those of the world count up from far above them.
    if (setup.changed == ChangedAfterEveryLock::TheOtherNames)
        m_lowestInode = m_nextInode = ino_t(1) << 30;
    for (size_t w = 0; w < processes.size(); ++w)
    {
        Process p;
        p.writer = processes[w];
        if (!m_fs.modes)
            p.writer.uid = setup.writers[0].uid;
        p.table = &modelTable(w);
        resetTable(*p.table);
        m_processes.push_back(p);
        m_fiberProcess.push_back(int(w));
        m_clients = std::max(m_clients, p.writer.client + 1);
    }
    m_firstHandlerFiber = m_fiberProcess.size();
    m_calls.assign(m_processes.size(), 0);
    m_signalPending.assign(m_processes.size(), false);
    m_signalTaken.assign(m_processes.size(), false);
    for (size_t maker = 0; maker < m_processes.size(); ++maker)
        for (size_t opener = 0; opener < m_processes.size(); ++opener)
            m_modesMatter = m_modesMatter ||
                            (m_fs.modes && uidOf(int(opener)) != 0 &&
                             (uidOf(int(opener)) != uidOf(int(maker)) || gidOf(int(opener)) != gidOf(int(maker))));
    for (const std::string& name : m_folders)
    {
        const long folder = make(Kind::Folder, m_fs.modes ? 0 : setup.writers[0].uid,
                                 m_fs.modes ? setup.folderMode : 0755);
        m_names[name] = folder;
        ++m_files[folder].names;
    }
}

long ModelFiles::put(const std::string& name, const std::string& content, Kind kind, uid_t owner, mode_t mode,
                     gid_t group)
{
    const long file = make(kind, m_fs.modes ? owner : m_setup.writers[0].uid, m_fs.modes ? mode : 0755, group);
    m_files[file].content = content;
    bindName(name, file);
    return file;
}

void ModelFiles::folderTakes(const std::string& name)
{
    if (const auto at = m_names.find(name); at != m_names.end())
    {
        m_names[folderOfName(name) + "/moved away"] = at->second;
        m_names.erase(at);
    }
    const long folder = make(Kind::Folder, 0, 0777);
    bindName(name, folder);
}

void ModelFiles::failCall(int call, int error)
{
    m_failAt = call;
    m_failError = error;
}

const ModelFiles::File* ModelFiles::fileAt(std::string_view name) const
{
    const auto at = m_names.find(name);
    return at == m_names.end() ? nullptr : &m_files.at(at->second);
}

long ModelFiles::idAt(std::string_view name) const
{
    const auto at = m_names.find(name);
    return at == m_names.end() ? -1 : at->second;
}

std::vector<std::string> ModelFiles::names() const
{
    std::vector<std::string> all;
    for (const auto& [name, file] : m_names)
        all.push_back(name);
    return all;
}

bool ModelFiles::sawOwnPair(int writer) const
{
    const auto saw = m_sawOwn.find(writer);
    return saw != m_sawOwn.end() && saw->second.size() == 2 &&
           std::all_of(saw->second.begin(), saw->second.end(), [](const auto& s) { return s.second; });
}

bool ModelFiles::runnable(const Step& step) const
{
    // A signal is taken as soon as its process's threads take signals: its writer makes no call before (one
    // that came later is the signal at a later call).
    if (step.process >= 0 && step.fiber == step.process &&
        ((m_signalPending[size_t(step.process)] && m_processes[size_t(step.process)].table->changes.load() == 0) ||
         (m_signalTaken[size_t(step.process)] && !m_setup.signalOnAnotherThread)))
        return false;
    if (step.waitsForLock)
    {
        // A stale description's lock is refused at once.
        const auto d = m_descriptions.find(step.lockDescription);
        const File& f = m_files.at(step.lockFile);
        if (f.lockHolder >= 0 && f.lockHolder != step.lockDescription &&
            !(d != m_descriptions.end() && d->second.stale))
            return false;
    }
    switch (step.waitsFor)
    {
        case WaitsForChanges: return m_processes[size_t(step.process)].table->changes.load() == 0;
        case WaitsForEnd: return m_processes[size_t(step.process)].dead;
        case WaitsForEver: return false;
        case WaitsForTheStart:
        {
            const size_t before = size_t(m_setup.writers[size_t(step.fiber)].startsAfter);
            return m_processes[before].dead || !m_baton->live(before);
        }
        default: return true;
    }
}

void ModelFiles::deadlock()
{
    const auto stuck = [&](size_t fiber) {
        const int process = m_fiberProcess[fiber];
        return process >= 0 && !m_processes[size_t(process)].dead && !runnable(m_baton->pending(fiber));
    };
    // The writer whose process holds the lock that the fiber waits for (-1: none, or it waits for something else).
    const auto waitsFor = [&](size_t fiber) {
        const Step& step = m_baton->pending(fiber);
        if (!step.waitsForLock || m_files.at(step.lockFile).lockHolder < 0)
            return -1;
        const int holder = m_descriptions.at(m_files.at(step.lockFile).lockHolder).process;
        return holder >= 0 && size_t(holder) < m_setup.writers.size() ? holder : -1;
    };
    const auto at = [&](size_t fiber) { return "'" + m_pendingCalls[fiber].text() + "'"; };
    std::vector<std::string> texts(m_baton->writers());
    std::set<std::vector<int>> cycles;
    for (size_t fiber = 0; fiber < m_baton->writers(); ++fiber)
    {
        if (!stuck(fiber))
            continue;
        const int process = m_fiberProcess[fiber];
        const std::string name(1, writerName(size_t(process)));
        // Fires where a writer waits for a lock that it holds through another description (one file at the lock's
        // names of two folders, a second name of its own file that it holds the lock of): no writer ever waits so.
        if (waitsFor(fiber) == process)
        {
            texts[fiber] = name + " waits for a lock that it holds itself at " + at(fiber) + "; ";
            continue;
        }
        // Fires where writers wait, each holding a lock that another waits for (locks taken in an order that the
        // files at the lock's names reverse): no two writers ever wait for each other.
        std::vector<int> chain{process};
        for (int next = waitsFor(fiber); next >= 0 && size_t(next) < m_baton->writers() && stuck(size_t(next));
             next = waitsFor(size_t(next)))
        {
            if (next == process)
            {
                // Named once, with the call that each of them waits at.
                std::sort(chain.begin(), chain.end());
                std::string names, calls;
                for (size_t i = 0; i < chain.size(); ++i)
                {
                    names += (i == 0                  ? ""
                              : i + 1 == chain.size() ? " and "
                                                      : ", ") +
                             std::string(1, writerName(size_t(chain[i])));
                    calls += (i == 0 ? "" : ", ") + at(size_t(chain[i]));
                }
                texts[fiber] = cycles.insert(chain).second ? names + " wait for each other at " + calls + "; " : " ";
                break;
            }
            if (std::find(chain.begin(), chain.end(), next) != chain.end())
                break;
            chain.push_back(next);
        }
        // Fires where the lock file is opened without O_NONBLOCK: a named pipe there never opens.
        if (texts[fiber].empty())
            texts[fiber] = name + " waits for ever at " + at(fiber) + "; ";
    }
    for (size_t fiber = 0; fiber < m_baton->writers(); ++fiber)
        if (!texts[fiber].empty())
        {
            if (texts[fiber] != " ")
                m_broken += texts[fiber];
            end(m_fiberProcess[fiber]);
        }
    for (size_t fiber = 0; fiber < m_baton->writers(); ++fiber)
        m_baton->park(fiber);
}

int ModelFiles::open(const char* path, int flags, mode_t mode)
{
    enter();
    const bool creates = (flags & O_CREAT) != 0;
    const bool pathOnly = (flags & O_PATH) != 0;
    const int access = flags & O_ACCMODE;
    const bool truncates = (flags & O_TRUNC) != 0 && access != O_RDONLY && !pathOnly;
    before(creates ? "create" : pathOnly ? "look" : "open", path, nullptr, creates || truncates, creates, false);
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
    // A name whose file another NFS client removed since this client looked it up.
    if (isLockPath(path) && !pathOnly && staleLookUp(process, path))
    {
        changedNothing();
        return fail(ESTALE);
    }
    auto at = m_names.find(path);
    if ((at != m_names.end() || !creates) && !truncates)
        changedNothing();
    if (at != m_names.end() && !pathOnly)
        noteAtLock(path);
    if (at != m_names.end() && creates && (flags & O_EXCL))
        return fail(EEXIST);
    if (at == m_names.end())
    {
        if (!creates)
            return fail(ENOENT);
        const File& folder = folderOf(path);
        if (!mayAccess(process, folder, 3))
        {
            changedNothing();
            return refusedAccess(EACCES, path, true);
        }
        const uid_t owner = m_fs.modes ? uidOf(process) : m_setup.writers[0].uid;
        const gid_t group = (folder.mode & S_ISGID) ? folder.group : gidOf(process);
        const long file = make(Kind::Regular, owner, m_fs.modes ? (mode & ~umaskOf(process) & 0777) : 0755, group);
        if (process >= 0)
        {
            m_files[file].modeUnsetBy = process;
            m_files[file].maker = process;
        }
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
                    return refusedAccess(EACCES, path, true);
                if (access == O_RDWR || (access == O_RDONLY && (flags & O_NONBLOCK)) ||
                    (access == O_WRONLY && f.reader))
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
            return refusedAccess(EACCES, path, true);
    }
    // The name opened in another way: a refusal of an open of it no longer reaches the writer's failure.
    if (process >= 0)
        for (auto& [error, names] : m_processes[size_t(process)].refusals)
            names.erase(std::string("open ") + path);
    notedLookUp(process, path);
    const long description = m_nextDescription++;
    const bool byLockName = !pathOnly && isLockPath(path);
    m_descriptions[description] =
        Description{at->second, 0, pathOnly, access, process, byLockName, false, path, byLockName ? path : ""};
    File& opened = m_files[at->second];
    ++opened.descriptions;
    if (byLockName && opened.maker != process)
        opened.openedByOthers = true;
    if (truncates && opened.kind == Kind::Regular)
        opened.content.clear();
    if (byLockName && process >= 0 && size_t(process) < m_setup.writers.size())
    {
        // A writer that meets a file there is the one to remove it, where it takes it over.
        opened.leftToTheNext = false;
        const ModelWriter& writer = m_processes[size_t(process)].writer;
        if (opened.kind == Kind::Regular && opened.content.empty() && opened.names == 1 &&
            m_fs.locks != LockKind::None && !writer.locksRefused && !writer.lockFileRefused && mayLock(process, opened))
            opened.takenOverWhenMet = true;
    }
    return newDescriptor(description);
}

int ModelFiles::close(int fd)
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
    const bool fromTheServer = closeRemovesFromTheServer(d->second.description);
    // A writer's description of the folder that it writes into (its shared hold, whose lock takes no turn) frees
    // nothing as it goes: the folder keeps its name, which no call here takes from it (the calls remove no folder,
    // and no writer renames one). Its close commutes with every call of the others, and is made in no turn.
    if (f.kind == Kind::Folder && f.names > 0 && lock < 0 && !fromTheServer && !isHandler(batonWriter))
    {
        ++m_step;
        if (deadCaller())
            return 0;
        dropDescriptor(fd);
        return 0;
    }
    beforeFree("close", nullptr, description.file, frees, lock, fromTheServer);
    if (deadCaller())
        return 0;
    dropDescriptor(fd);
    return 0;
}

int ModelFiles::duplicate(int fd)
{
    enter();
    settleTheSignal();
    if (const int dead = deadCaller())
        return fail(dead);
    const auto d = m_descriptors.find(fd);
    if (d == m_descriptors.end())
        return fail(EBADF);
    return newDescriptor(d->second.description);
}

ssize_t ModelFiles::write(int fd, const void* data, size_t size)
{
    enter();
    settleTheSignal();
    if (const int dead = deadCaller())
        return fail(dead);
    const auto d = m_descriptors.find(fd);
    if (d == m_descriptors.end() || m_descriptions.at(d->second.description).access == O_RDONLY)
        return fail(EBADF);
    if (m_descriptions.at(d->second.description).stale)
        return fail(ESTALE);
    m_files[m_descriptions.at(d->second.description).file].content.append(static_cast<const char*>(data), size);
    return ssize_t(size);
}

int ModelFiles::fchmod(int fd, mode_t mode)
{
    enter();
    const auto d = m_descriptors.find(fd);
    // A lock file's mode decides whether a writer of another user may open it: the change waits for its turn. So does
    // one of another client, whose description a removal may leave stale.
    if (d != m_descriptors.end() && m_descriptions.at(d->second.description).byLockName &&
        (m_modesMatter || m_clients > 1))
        before("chmod", m_descriptions.at(d->second.description).lockName.c_str(), nullptr, true, false, false);
    settleTheSignal();
    if (const int dead = deadCaller())
        return fail(dead);
    if (d == m_descriptors.end())
        return fail(EBADF);
    if (m_descriptions.at(d->second.description).stale)
        return fail(ESTALE);
    File& f = m_files[m_descriptions.at(d->second.description).file];
    const int process = caller();
    if (f.modeUnsetBy == process)
        f.modeUnsetBy = -1;
    // exFAT takes no other mode than the mount's; a file server decides by the owner alone, whatever the process's
    // capabilities.
    const bool anyMode = process >= 0 && m_processes[size_t(process)].writer.changesAnyMode && !m_fs.rootSquash;
    if ((!m_fs.modes && (mode & 07777) != f.mode) || (uidOf(process) != 0 && uidOf(process) != f.owner && !anyMode))
        return fail(EPERM);
    f.mode = mode & 07777;
    return 0;
}

int ModelFiles::fchown(int fd, uid_t owner, gid_t group)
{
    enter();
    settleTheSignal();
    if (const int dead = deadCaller())
        return fail(dead);
    const auto d = m_descriptors.find(fd);
    if (d == m_descriptors.end())
        return fail(EBADF);
    if (m_descriptions.at(d->second.description).stale)
        return fail(ESTALE);
    File& f = m_files[m_descriptions.at(d->second.description).file];
    const int process = caller();
    const uid_t uid = owner == uid_t(-1) ? f.owner : owner;
    const gid_t gid = group == gid_t(-1) ? f.group : group;
    // exFAT keeps the mount's owner; the superuser gives any (but as a file server's client that squashes it), the
    // owner its own group.
    const bool any = uidOf(process) == 0 && !m_fs.rootSquash;
    if ((uid != f.owner || gid != f.group) &&
        (!m_fs.modes || (!any && (uidOf(process) != f.owner || uid != f.owner || gid != gidOf(process)))))
        return fail(EPERM);
    f.owner = uid;
    f.group = gid;
    return 0;
}

int ModelFiles::fstat(int fd, struct stat* status)
{
    enter();
    const auto d = m_descriptors.find(fd);
    // Where a removal by another client may leave the description stale, the look at it waits for its turn.
    if (d != m_descriptors.end() && m_descriptions.at(d->second.description).byLockName && m_clients > 1)
        before("fstat", m_descriptions.at(d->second.description).lockName.c_str(), nullptr, false, false, false);
    settleTheSignal();
    if (const int dead = deadCaller())
        return fail(dead);
    if (d == m_descriptors.end())
        return fail(EBADF);
    if (m_descriptions.at(d->second.description).stale)
        return fail(ESTALE);
    const long id = m_descriptions.at(d->second.description).file;
    File& f = m_files[id];
    // What a writer that holds another writer's lock file finds as it is done with it: a second name, its maker's
    // client's hidden one, leaves it to its maker.
    if (const int process = caller(); process >= 0 && size_t(process) < m_setup.writers.size() && f.maker >= 0 &&
                                      f.maker != process && f.lockHolder == d->second.description)
        f.leftByItsMaker = f.names > 1 && m_silly.count(id) > 0;
    describe(f, status);
    return 0;
}

int ModelFiles::stat(const char* path, struct stat* status)
{
    enter();
    // Whether a target holds a file, and its mode, decide what a writer of another user may do. Whether it holds one
    // decides the calls that follow too (a look at the writer's access to it, the new file's mode), and so which of
    // its calls a kill or a signal comes at: for the writer that is killed or signalled, a look that finds no file yet
    // (which another writer's rename may put there first) takes a turn.
    const int process = caller();
    const bool counted = process >= 0 && (process == m_setup.killed || process == m_setup.interrupted);
    if (m_modesMatter || (counted && !fileAt(path)))
        before("stat", path, nullptr, false, false, false);
    settleTheSignal();
    // Only the targets' and the folder's kinds and modes are taken by stat.
    const File* f = lookUp(path);
    if (!f || f->kind == Kind::Link)
        return fail(f ? ENOENT : errno);
    describe(*f, status);
    return 0;
}

int ModelFiles::lstat(const char* path, struct stat* status)
{
    enter();
    if (!modelConstructing())
    {
        before("look", path, nullptr, false, false, false);
        noteLook(path);
    }
    settleTheSignal();
    if (const int dead = deadCaller())
        return fail(dead);
    if (isLockPath(path))
    {
        noteAtLock(path);
        if (const int process = caller(); process >= 0 && holdsTheLock(process, path))
            m_sawItsHeldFile[size_t(batonWriter)] = 2;
    }
    // A writer that may not take the target's file off its name would be refused that (a sticky folder).
    if (const int process = caller(); isTarget(path) && process >= 0 && m_names.count(path) &&
                                      mayRemove(path, m_names.find(path)->second, -1) == EPERM)
        m_processes[size_t(process)].refusals[EPERM].insert(path);
    if (int error = injected(path); error != 0)
        return fail(error);
    const File* f = lookUp(path);
    if (!f)
        return -1;
    notedLookUp(caller(), path);
    describe(*f, status);
    return 0;
}

int ModelFiles::access(const char* path, int mode)
{
    enter();
    if (m_modesMatter)
        before("access", path, nullptr, false, false, false);
    settleTheSignal();
    const File* f = lookUp(path);
    if (!f)
        return -1;
    const int want = ((mode & R_OK) ? 4 : 0) | ((mode & W_OK) ? 2 : 0);
    return mayAccess(caller(), *f, want) ? 0 : refusedAccess(EACCES, path);
}

int ModelFiles::flock(int fd, int operation)
{
    enter();
    const auto d = m_descriptors.find(fd);
    if (d == m_descriptors.end())
        return deadCaller() ? fail(EIO) : fail(EBADF);
    const long description = d->second.description;
    const long file = m_descriptions.at(description).file;
    // A writer holds the folder that it writes into beside the others (a shared lock), which no run here holds as its
    // own: it is granted at once, in no turn, and keeps no writer from another.
    if (m_files.at(file).kind == Kind::Folder)
    {
        if (const int dead = deadCaller())
            return fail(dead);
        return 0;
    }
    const bool byLockName = m_descriptions.at(description).byLockName;
    const int process = caller();
    const ModelWriter* writer = process >= 0 ? &m_processes[size_t(process)].writer : nullptr;
    // The lock service may also fail between a writer's first lock and its lock of the lock file.
    const bool refused = m_fs.locks == LockKind::None ||
                         (writer && (writer->locksRefused || (byLockName && writer->lockFileRefused)));
    const bool exclusive = (operation & LOCK_EX) != 0;
    const bool unwritable = m_fs.locks == LockKind::Nfs && exclusive &&
                            m_descriptions.at(description).access == O_RDONLY;
    const bool byAWriter = process >= 0 && size_t(process) < m_setup.writers.size() && !isHandler(batonWriter);
    if (byAWriter && exclusive && !(operation & LOCK_NB))
        intruderLetsGo(file);
    if (m_baton && batonWriter >= 0)
    {
        Step step = stepFor((operation & LOCK_UN)   ? "unlock"
                            : (operation & LOCK_NB) ? "trylock"
                                                    : "flock",
                            byLockName ? m_descriptions.at(description).lockName.c_str() : nullptr, nullptr);
        // Where a removal by another client may leave the description stale, the lock reads the name too.
        if (m_clients <= 1 || !byLockName)
            step.names = 0;
        step.lockFile = file;
        step.lockDescription = description;
        step.onLock = byLockName;
        step.waitsForLock = !refused && !unwritable && exclusive && !(operation & LOCK_NB);
        wait(std::move(step));
    }
    if (const int dead = deadCaller())
        return fail(dead);
    // What the handler of a signal cannot lock, it leaves where it is (but to a writer that has it open too).
    const auto handlerFails = [&](int error) {
        if (isHandler(batonWriter) && byLockName)
            leavesToTheNext(process, file);
        return fail(error);
    };
    if (refused)
        return handlerFails(ENOLCK);
    if (unwritable)
        return handlerFails(EBADF);
    if (m_descriptions.at(description).stale)
        return handlerFails(ESTALE);
    File& f = m_files[file];
    if (process >= 0 && process == removerProcess() && !(operation & LOCK_UN))
        m_lockedByTheRemover.emplace_back(file, f.maker >= 0 && killed(f.maker));
    if (operation & LOCK_UN)
    {
        if (f.lockHolder == description)
            released(f, description);
        return 0;
    }
    if (f.lockHolder >= 0 && f.lockHolder != description)
        return handlerFails(EWOULDBLOCK); // a waiting lock is only taken once it is free
    f.lockHolder = description;
    if (process >= 0)
        f.lastLocker = long(uidOf(process));
    if (byAWriter && exclusive)
        changeAfterALock(file);
    return 0;
}

int ModelFiles::rename(const char* from, const char* to)
{
    enter();
    before("rename", from, to, true, false, true);
    if (const int dead = deadCaller())
        return fail(dead);
    if (const int error = injectedAtANewName(to); error != 0)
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
    if (const int error = mayRemove(to, moving, target == m_names.end() ? -1 : target->second); error != 0)
        return refusedAccess(error, to);
    unbindName(to);
    moveName(from, to);
    return 0;
}

int ModelFiles::renameat2(const char* from, const char* to, unsigned flags)
{
    enter();
    const bool exchange = (flags & RENAME_EXCHANGE) != 0;
    before(exchange ? "exchange" : "noreplace", from, to, true, false, false);
    if (const int dead = deadCaller())
        return fail(dead);
    if (m_fs.names != NameKind::Swaps && flags != 0)
        return refused(EINVAL);
    if (const int error = injectedAtANewName(to); error != 0)
        return refused(error);
    const auto source = m_names.find(from);
    const auto target = m_names.find(to);
    if (source == m_names.end() || (exchange && target == m_names.end()))
        return refused(ENOENT);
    if (!exchange && target != m_names.end())
        return refused(EEXIST);
    const long moving = source->second;
    if (const int error = mayRemove(to, moving, exchange ? target->second : -1); error != 0)
        return refusedAccess(error, to);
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

int ModelFiles::link(const char* from, const char* to)
{
    enter();
    before("link", from, to, true, false, false);
    if (const int dead = deadCaller())
        return fail(dead);
    if (m_fs.names == NameKind::Neither)
        return refused(EPERM);
    if (const File* f = fileAt(from); f && f->kind == Kind::Folder)
        return refused(EPERM);
    if (const int error = injectedAtANewName(to); error != 0)
        return refused(error);
    const auto source = m_names.find(from);
    if (source == m_names.end())
        return refused(ENOENT);
    if (m_names.count(to))
        return refused(EEXIST);
    if (!mayAccess(caller(), folderOf(to), 3))
        return refusedAccess(EACCES, to);
    // Linux links only files of the user's own, or that it may read and write (protected_hardlinks).
    const File& linked = m_files.at(source->second);
    if (m_fs.modes && uidOf(caller()) != 0 && linked.owner != uidOf(caller()) && !mayAccess(caller(), linked, 6))
        return refusedAccess(EPERM, to);
    bindName(to, source->second);
    return 0;
}

int ModelFiles::unlink(const char* path)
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
    if (const int error = mayRemove(path, now->second, -1); error != 0)
        return refusedAccess(error, path);
    const int process = caller();
    if (isLockPath(path) && process >= 0)
    {
        // Only the holder of its lock removes a lock file: but no call removes a name only while it holds a given
        // file, and what another process put at the name just after the holder's look at it, which found the held
        // file there, is removed in its stead. (Fires where a writer removes the lock file as it gives up one that it
        // does not hold.)
        const bool justLooked = size_t(batonWriter) < m_sawItsHeldFile.size() && m_sawItsHeldFile[size_t(batonWriter)];
        if (m_files.at(now->second).kind == Kind::Regular && !holdsTheLock(process, path) && !justLooked)
        {
            const std::string text = std::string(1, writerName(size_t(process))) +
                                     " removes the lock file without holding its lock; ";
            if (m_broken.find(text) == std::string::npos)
                m_broken += text;
        }
        m_renaming[folderOfName(path)].erase(process); // a holder removes the lock file once its renames are done
    }
    unbindName(path);
    return 0;
}

void ModelFiles::awaitTheStart()
{
    const int before = m_setup.writers[size_t(batonWriter)].startsAfter;
    Step step = stepFor("start", nullptr, nullptr);
    step.waitsFor = WaitsForTheStart;
    // The other writer's end (or its kill) makes it runnable: the start does not commute with its calls.
    step.process = before;
    wait(std::move(step));
}

void ModelFiles::holdTheLock()
{
    const int holder = int(m_setup.writers.size());
    const long file = idAt(lockPath());
    const long description = m_nextDescription++;
    m_descriptions[description] = Description{file, 0, false, O_RDONLY, holder, true, false, lockPath(), lockPath()};
    ++m_files[file].descriptions;
    m_files[file].lockHolder = description;
    const int fd = m_nextFd++;
    m_descriptors[fd] = Descriptor{description, holder};
    ++m_descriptions[description].descriptors;
    m_renaming[kModelFolder].insert(holder);
}

void ModelFiles::intrude()
{
    rename(kModelIntruders, lockPath().c_str());
}

void ModelFiles::linkAtALock()
{
    const ModelPair pair = pairOf(m_setup, 0);
    const std::string target = lockPathIn(std::max(folderOfName(pair.data), folderOfName(pair.header)));
    // The turn comes at any of A's calls: it does not commute with them.
    Step step = stepFor("link", "~", target.c_str());
    step.changesNames = true;
    step.process = 0;
    wait(std::move(step));
    ++m_step;
    // A's file, as the intruder finds it by its name: its hidden data file or header (".out.raw.XXXXXXXX.tmp"), or
    // its lock file at the first folder's lock's name, or under the hidden name that it makes it under there.
    const auto hiddenOf = [&](const std::string& name) {
        return folderOfName(name) + "/." + name.substr(name.rfind('/') + 1) + ".";
    };
    std::string source;
    for (const auto& [name, id] : m_names)
    {
        const bool own = m_nameOwner.count(name) && m_nameOwner.at(name) == 0;
        switch (m_setup.linked)
        {
            case LinkedByTheIntruder::Nothing: break;
            case LinkedByTheIntruder::HiddenData:
            case LinkedByTheIntruder::HiddenHeader:
            {
                const std::string start = hiddenOf(m_setup.linked == LinkedByTheIntruder::HiddenData ? pair.data
                                                                                                     : pair.header);
                if (own && name.rfind(start, 0) == 0 && m_files.at(id).kind == Kind::Regular)
                    source = name;
                break;
            }
            case LinkedByTheIntruder::LockFile:
                if (name != target && m_files.at(id).maker == 0 &&
                    (name == lockPath() ||
                     (own && name.rfind(std::string(kModelFolder) + "/.pair-renames.", 0) == 0 && source.empty())))
                    source = name;
                break;
        }
    }
    // As link(2) lets another user do where links are protected: of a file that it may read and write.
    const int process = caller();
    if (source.empty() || m_names.count(target) || !mayAccess(process, folderOf(target), 3))
        return;
    const long file = m_names.at(source);
    if (m_fs.modes && m_files.at(file).owner != uidOf(process) && !mayAccess(process, m_files.at(file), 6))
        return;
    bindName(target, file);
    m_intrudersLinks[target] = file;
}

void ModelFiles::changeAfterALock(long file)
{
    // The lock's name that holds the file locked (the writer's own lock file is opened by its hidden name).
    const auto locked = std::find_if(m_lockPaths.begin(), m_lockPaths.end(),
                                     [&](const std::string& lock) { return idAt(lock) == file; });
    if (m_setup.changed == ChangedAfterEveryLock::Nothing || locked == m_lockPaths.end())
        return;
    const bool atTheLocked = m_setup.changed == ChangedAfterEveryLock::TheLockedName;
    // Within the writer's call, as the other user's own calls: its process's names and descriptors.
    const int writerFiber = batonWriter;
    const int intruder = int(m_setup.writers.size());
    batonWriter = intruder;
    for (const std::string& lock : m_lockPaths)
    {
        if ((lock == *locked) != atTheLocked)
            continue;
        const long made = make(Kind::Regular, m_fs.modes ? kOtherUser : m_setup.writers[0].uid,
                               m_fs.modes ? 0666 : 0755, kOtherGroup);
        if (!atTheLocked)
            m_files[made].inode = --m_lowestInode;
        m_intrudersFiles.insert(made);
        // Renamed over the name from one of its own that nothing looks at.
        unbindName(lock);
        bindName(lock, made);
        m_order.push_back(Call{intruder, false, "rename", "~", shown(lock.c_str())});
        if (atTheLocked)
            continue;
        const long description = m_nextDescription++;
        m_descriptions[description] = Description{made, 0, false, O_RDONLY, intruder, true, false, lock, lock};
        ++m_files[made].descriptions;
        m_files[made].lockHolder = description;
        newDescriptor(description);
    }
    batonWriter = writerFiber;
}

void ModelFiles::intruderLetsGo(long file)
{
    if (m_setup.changed == ChangedAfterEveryLock::Nothing)
        return;
    const int intruder = int(m_setup.writers.size());
    std::vector<int> own;
    for (const auto& [fd, d] : m_descriptors)
        if (d.process == intruder && (file < 0 || m_descriptions.at(d.description).file == file))
            own.push_back(fd);
    for (const int fd : own)
        dropDescriptor(fd);
}

void ModelFiles::giveUpTheLock()
{
    const int holder = caller();
    std::vector<int> own;
    for (const auto& [fd, d] : m_descriptors)
        if (d.process == holder)
            own.push_back(fd);
    for (const int fd : own)
        close(fd);
}

void ModelFiles::exitProcess(size_t writer)
{
    const auto handler = [&] {
        for (size_t fiber = m_firstHandlerFiber; fiber < m_fiberProcess.size(); ++fiber)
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

void ModelFiles::pause(long)
{
    // A pause among the writers' turns changes nothing; one that waits for the end of its process waits for it,
    // and the handler's, for the changes of its process's files in flight to end.
    const int process = caller();
    if (!m_baton || batonWriter < 0 || process < 0 || m_processes[size_t(process)].dead)
        return;
    const bool handler = isHandler(batonWriter);
    if (!handler && !m_processes[size_t(process)].table->ending.load())
        return;
    Step step = stepFor(handler ? "wait for the changes" : "pause", nullptr, nullptr);
    step.waitsFor = handler ? WaitsForChanges : WaitsForEnd;
    wait(std::move(step));
}

FilesInFlight& ModelFiles::filesInFlight()
{
    const int process = caller();
    return process >= 0 ? *m_processes[size_t(process)].table : FileCalls::filesInFlight();
}

int ModelFiles::caller() const
{
    return batonWriter >= 0 && size_t(batonWriter) < m_fiberProcess.size() ? m_fiberProcess[size_t(batonWriter)] : -1;
}

const ModelFiles::File* ModelFiles::lookUp(const char* path) const
{
    if (const int dead = deadCaller())
        return fail(dead), nullptr;
    const auto at = m_names.find(path);
    return at == m_names.end() ? (fail(ENOENT), nullptr) : &m_files.at(at->second);
}

int ModelFiles::deadCaller() const
{
    const int process = caller();
    return process >= 0 && m_processes[size_t(process)].dead ? EIO : 0;
}

uid_t ModelFiles::uidOf(int process) const
{
    if (process < 0)
        return 0;
    const uid_t uid = m_processes[size_t(process)].writer.uid;
    return uid == 0 && m_fs.rootSquash ? kNobody : uid;
}

bool ModelFiles::mayAccess(int process, const File& f, int want) const
{
    const uid_t uid = uidOf(process);
    if (!m_fs.modes || uid == 0)
        return true;
    const int bits = int(f.owner == uid              ? (f.mode >> 6) & 7
                         : f.group == gidOf(process) ? (f.mode >> 3) & 7
                                                     : f.mode & 7);
    return (bits & want) == want;
}

bool ModelFiles::holdsTheLock(int process, const std::string& lock) const
{
    const File* f = fileAt(lock);
    if (!f || f->lockHolder < 0)
        return false;
    const Description& d = m_descriptions.at(f->lockHolder);
    return d.process == process && !d.stale;
}

bool ModelFiles::openByAnotherAtLock(long file, int process) const
{
    return std::any_of(m_descriptions.begin(), m_descriptions.end(), [&](const auto& d) {
        return d.second.file == file && d.second.byLockName && !d.second.stale && d.second.process != process &&
               d.second.process >= 0 && size_t(d.second.process) < m_setup.writers.size() &&
               !m_processes[size_t(d.second.process)].dead;
    });
}

void ModelFiles::leavesToTheNext(int process, long file)
{
    for (const auto& [id, d] : m_descriptions)
        if (d.process == process && d.byLockName && !d.stale && (file < 0 || d.file == file) &&
            !openByAnotherAtLock(d.file, process))
            m_files[d.file].leftToTheNext = true;
}

bool ModelFiles::mayLock(int process, const File& f) const
{
    if (f.kind != Kind::Regular)
        return false;
    if (!m_fs.modes || uidOf(process) == 0 || mayAccess(process, f, 2))
        return true;
    // Its owner may give it the mode through a descriptor open for reading where it can be a lock file (empty, of one
    // name); a reader may lock it where locks are not emulated by byte-range locks (which need a description open for
    // writing).
    return mayAccess(process, f, 4) &&
           ((f.owner == uidOf(process) && f.names == 1 && f.content.empty()) || m_fs.locks != LockKind::Nfs);
}

void ModelFiles::noteAtLock(const char* path)
{
    const int process = caller();
    if (process < 0 || isHandler(batonWriter) || !isLockPath(path))
        return;
    const File* f = fileAt(path);
    m_processes[size_t(process)].metAtLock[path] = {idAt(path), f && mayLock(process, *f),
                                                    f && f->maker >= 0 && !m_processes[size_t(f->maker)].dead};
}

int ModelFiles::refusedAccess(int error, const char* path, bool byOpen)
{
    changedNothing();
    if (const int process = caller(); process >= 0)
        m_processes[size_t(process)].refusals[error].insert(std::string(byOpen ? "open " : "") + path);
    return fail(error);
}

std::set<int> ModelFiles::refusals(int process) const
{
    std::set<int> errors;
    for (const auto& [error, names] : m_processes[size_t(process)].refusals)
        if (!names.empty())
            errors.insert(error);
    return errors;
}

std::vector<std::string> ModelFiles::lockRefusalsWarranted(int process) const
{
    std::vector<std::string> refusals;
    for (const auto& [name, met] : m_processes[size_t(process)].metAtLock)
    {
        if (met.file < 0)
            continue;
        const File& f = m_files.at(met.file);
        const std::string named = "the lock file '" + name + "' ";
        if (f.kind != Kind::Regular)
        {
            const mode_t kinds[] = {S_IFREG, S_IFDIR, S_IFIFO, S_IFSOCK, S_IFLNK};
            refusals.push_back(named + "is " + Filesystem::kindOfFile(kinds[int(f.kind)]) + ", not a file");
        }
        // A lock file that a writer under way made is never in the way: it is given its mode before it takes its
        // name.
        else if (!met.lockable && !met.madeByALiveWriter)
            refusals.push_back(named + "may not be opened for writing: Permission denied");
    }
    return refusals;
}

int ModelFiles::mayRemove(const std::string& name, long moving, long replaced) const
{
    const int process = caller();
    const File& folder = folderOf(name);
    if (!mayAccess(process, folder, 3))
        return EACCES;
    if (!(folder.mode & S_ISVTX) || uidOf(process) == 0 || folder.owner == uidOf(process))
        return 0;
    for (const long file : {moving, replaced})
        if (file >= 0 && m_files.at(file).owner != uidOf(process))
            return EPERM;
    return 0;
}

void ModelFiles::enter()
{
    if (batonWriter >= 0)
    {
        if (m_callWaited.size() <= size_t(batonWriter))
            m_callWaited.resize(size_t(batonWriter) + 1, false);
        if (m_sawItsHeldFile.size() <= size_t(batonWriter))
            m_sawItsHeldFile.resize(size_t(batonWriter) + 1, 0);
        m_callWaited[size_t(batonWriter)] = false;
        // What the fiber's previous call found (1), and none yet of this call (0).
        m_sawItsHeldFile[size_t(batonWriter)] = m_sawItsHeldFile[size_t(batonWriter)] == 2 ? 1 : 0;
    }
    if (!m_baton || batonWriter < 0 || size_t(batonWriter) >= m_setup.writers.size())
        return;
    const size_t writer = size_t(batonWriter);
    if (m_processes[writer].dead)
        return;
    const int number = m_calls[writer]++;
    // Fires where a writer takes locks for ever where the files at the lock's names keep changing (without its bounds
    // on the locks of one folder and on the locks taken again).
    if (number == kMostCallsOfAWriter)
    {
        m_broken += std::string(1, writerName(writer)) + " makes more than " + std::to_string(kMostCallsOfAWriter) +
                    " calls: it never ends; ";
        end(int(writer));
        return;
    }
    const auto comesHere = [&](int at) {
        if (at >= 0 ? number != at : m_signalled || !eventHere || !eventHere())
            return false;
        m_eventAtCall = number;
        return true;
    };
    if (int(writer) == m_setup.killed && comesHere(m_setup.killAt))
    {
        // SIGKILL: no handler runs; the process ends (at any time from here on), its descriptors close and its
        // locks go, and every name it made stays.
        m_signalled = true;
        Step killing = stepFor("killed", nullptr, nullptr);
        processEnds(killing, int(writer));
        wait(std::move(killing));
        m_processes[writer].killed = true;
        leavesToTheNext(int(writer));
        end(int(writer));
        return;
    }
    // The explorer is asked within a change of the writer's files in flight too: the writer's own thread takes the
    // signal when the change is over, which is not always as one at a later call (the writer's last change may end
    // its calls: its handler then runs after the write has reported).
    if (int(writer) != m_setup.interrupted || !comesHere(m_setup.interruptAt))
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
                if (d.process == int(writer) && (d.byLockName || m_files.at(d.file).lockFile))
                    ending.moreLockFiles.push_back(d.file);
            for (const auto& [id, f] : m_files)
                if (f.modeUnsetBy == int(writer))
                    ending.names = lockBits();
            processEnds(ending, int(writer));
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
    // The signal comes before the call: where the call waits for no turn of its own (a look at a descriptor), the
    // writer makes it in a turn all the same, so that the handler may come first (see settleTheSignal()).
    m_signalBeforeTheCall = true;
}

void ModelFiles::processEnds(Step& step, int process) const
{
    // Its descriptors close and its locks go: the lock of every file that it holds (the lock file's, and those of the
    // targets and the files in flight) is free for the others; and what they find at the names of the files that it
    // has open changes, as those files may be freed, or (on NFS) lose at the server the hidden names that its client
    // gave them, which leaves other clients' descriptions of them stale.
    for (const auto& [id, d] : m_descriptions)
        if (d.process == process && m_files.at(d.file).lockHolder == id &&
            std::find(step.moreLockFiles.begin(), step.moreLockFiles.end(), d.file) == step.moreLockFiles.end())
            step.moreLockFiles.push_back(d.file);
    for (const auto& [fd, descriptor] : m_descriptors)
    {
        if (descriptor.process != process)
            continue;
        const long file = m_descriptions.at(descriptor.description).file;
        for (const auto& [name, id] : m_names)
            if (id == file)
                step.names |= nameBits(name.c_str());
        for (auto at = m_silly.lower_bound(file); at != m_silly.end() && at->first == file; ++at)
            if (at->second.second == clientOf(process))
                step.names |= lockBits();
    }
    step.changesNames = step.names != 0;
    step.onLock = step.onLock || (step.names & lockBits()) != 0 ||
                  std::any_of(m_lockPaths.begin(), m_lockPaths.end(), [&](const std::string& lock) {
                      const long file = idAt(lock);
                      return file >= 0 && std::find(step.moreLockFiles.begin(), step.moreLockFiles.end(), file) !=
                                              step.moreLockFiles.end();
                  });
    step.mayFree = m_fs.reusesNumbers;
}

void ModelFiles::settleTheSignal()
{
    if (m_signalBeforeTheCall && batonWriter >= 0 && size_t(batonWriter) == size_t(m_setup.interrupted))
        wait(stepFor("signalled at", nullptr, nullptr));
}

void ModelFiles::end(int process)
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
    for (auto& [folder, renaming] : m_renaming)
        renaming.erase(process);
    // Its writer runs to its end later with every call failing: it waits for no end of the process there.
    p.table->ending = false;
    m_baton->park(size_t(process));
}

void ModelFiles::noteLook(const char* path)
{
    const int process = caller();
    if (process < 0 || !isTarget(path))
        return;
    const File* f = fileAt(path);
    const std::string own = std::string(1, writerName(size_t(process))) + (isData(path) ? " data" : " header");
    m_sawOwn[process][path] = f && f->content == own;
}

bool ModelFiles::isTarget(const char* path) const
{
    return path && std::find(m_targets.begin(), m_targets.end(), path) != m_targets.end();
}

bool ModelFiles::isData(const std::string& path) const
{
    return std::find(m_dataNames.begin(), m_dataNames.end(), path) != m_dataNames.end();
}

bool ModelFiles::isShared(const char* path) const
{
    return path && (std::find(m_shared.begin(), m_shared.end(), path) != m_shared.end() ||
                    (m_hiddenBit != 0 && isHiddenName(path)));
}

bool ModelFiles::isHiddenName(std::string_view path) const
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || isLockPath(path) ||
        std::find(m_folders.begin(), m_folders.end(), path.substr(0, slash)) == m_folders.end())
        return false;
    const auto target = Filesystem::AtomicFile::temporaryTargetName(path.substr(slash + 1));
    return target && *target != "pair-renames";
}

std::vector<std::string> ModelFiles::listHiddenFiles()
{
    enter();
    Step step = stepFor("list", kModelFolder, nullptr);
    step.names = m_hiddenBits;
    wait(std::move(step));
    m_listed = true;
    ++m_step;
    // In the order the files were made, as a run of the same calls makes them (their names are random).
    std::vector<std::pair<long, std::string>> hidden;
    for (const auto& [name, id] : m_names)
        if (folderOfName(name) == kModelFolder && isHiddenName(name))
            hidden.emplace_back(id, name);
    std::sort(hidden.begin(), hidden.end());
    std::vector<std::string> names;
    for (auto& [id, name] : hidden)
        names.push_back(std::move(name));
    return names;
}

const char* ModelFiles::shown(const char* path) const
{
    if (!path)
        return "";
    for (size_t i = 0; i < m_shared.size(); ++i)
        if (m_shared[i] == path)
            return m_shown[i].c_str();
    return std::find(m_folders.begin(), m_folders.end(), path) != m_folders.end() ? "folder" : "~";
}

unsigned ModelFiles::lockBits() const
{
    unsigned bits = 0;
    for (const std::string& lock : m_lockPaths)
        bits |= nameBits(lock.c_str());
    return bits;
}

unsigned ModelFiles::nameBits(const char* path) const
{
    for (size_t i = 0; path && i < m_shared.size(); ++i)
        if (m_shared[i] == path)
            return 1u << i;
    if (!path || m_hiddenBit == 0 || !isHiddenName(path))
        return 0;
    // The bit of the writer whose name it is; a name that none has made yet is the caller's.
    const int owner = nameOwner(path) >= 0 ? nameOwner(path) : caller();
    return owner >= 0 && size_t(owner) < m_setup.writers.size() ? m_hiddenBit << owner : m_hiddenBits;
}

Step ModelFiles::stepFor(const char* what, const char* from, const char* to)
{
    Step step;
    const int process = caller();
    const bool handler = isHandler(batonWriter);
    step.names = nameBits(from) | nameBits(to);
    step.onLock = (step.names & lockBits()) != 0;
    step.process = process;
    step.fiber = batonWriter;
    m_call = Call{std::max(process, 0), handler, what, shown(from), to ? shown(to) : ""};
    return step;
}

void ModelFiles::wait(Step step)
{
    const Call call = m_call;
    const size_t fiber = size_t(batonWriter);
    if (m_pendingCalls.size() <= fiber)
        m_pendingCalls.resize(fiber + 1);
    m_pendingCalls[fiber] = call;
    Step made = step;
    m_baton->wait(std::move(step));
    if (int(fiber) == m_setup.interrupted)
        m_signalBeforeTheCall = false;
    if (m_granted.size() <= fiber)
        m_granted.resize(fiber + 1);
    m_granted[fiber] = made;
    if (m_callWaited.size() <= fiber)
        m_callWaited.resize(fiber + 1, false);
    m_callWaited[fiber] = true;
    m_order.push_back(call);
}

void ModelFiles::changedNothing()
{
    // Only a call that waited for its turn is a step; one that did not leaves the step before it as it was.
    if (batonWriter >= 0 && size_t(batonWriter) < m_granted.size() && size_t(batonWriter) < m_callWaited.size() &&
        m_callWaited[size_t(batonWriter)])
    {
        m_granted[size_t(batonWriter)].changesNames = false;
        m_granted[size_t(batonWriter)].creates = false;
        m_granted[size_t(batonWriter)].mayFree = false;
    }
}

void ModelFiles::before(const char* what, const char* from, const char* to, bool changes, bool creates, bool mayFree,
                        int waits)
{
    const int process = caller();
    if (m_baton && batonWriter >= 0)
    {
        Step step = stepFor(what, from, to);
        step.changesNames = changes;
        // A run that removes unfinished files lists the hidden files in the order they were made: until it has
        // listed them, the makings of two writers' hidden files give it another list in the other order.
        step.creates =
            creates && (m_fs.reusesNumbers || (m_hiddenBit != 0 && !m_listed && from && isHiddenName(from)));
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
    // A call of a process that has ended reaches no file.
    // A file written alone takes its name without the folders' lock.
    if (changes && process >= 0 && !m_processes[size_t(process)].dead && (isTarget(from) || isTarget(to)) &&
        !m_setup.single)
        renamesUnderTheLock(process, folderOfName(isTarget(to) ? to : from));
    settleTheSignal();
}

void ModelFiles::beforeFree(const char* what, const char* path, long file, bool frees, long lock, bool fromTheServer)
{
    ++m_step;
    if (!m_baton || batonWriter < 0)
        return;
    const int process = caller();
    bool heldByOwn = false;
    if (file >= 0 && !frees)
    {
        for (const auto& [name, id] : m_names)
            if (id == file && (!path || name != path) && m_nameOwner.count(name) && m_nameOwner.at(name) == process &&
                !isShared(name.c_str()))
                heldByOwn = true;
        int descriptors = 0;
        for (const auto& [fd, d] : m_descriptors)
            if (m_descriptions.at(d.description).file == file && d.process == process)
                ++descriptors;
        heldByOwn = heldByOwn || descriptors > (path ? 0 : 1);
    }
    const bool handler = isHandler(batonWriter);
    if ((m_fs.reusesNumbers && !heldByOwn) || lock >= 0 || handler || fromTheServer)
    {
        Step step = stepFor(what, path, nullptr);
        step.mayFree = m_fs.reusesNumbers;
        step.changesNames = path != nullptr;
        // What other clients find through the lock's name, and their descriptions of the file, change with it.
        if (fromTheServer)
        {
            step.names |= lockBits();
            step.changesNames = true;
        }
        step.lockFile = lock;
        step.onLock = step.onLock || (lock >= 0 && std::any_of(m_lockPaths.begin(), m_lockPaths.end(),
                                                               [&](const std::string& l) { return idAt(l) == lock; }));
        wait(std::move(step));
    }
    settleTheSignal();
}

void ModelFiles::renamesUnderTheLock(int process, const std::string& folder)
{
    // A file renamed over the lock's name takes the lock from its holder: what holds beside it is what holds beside
    // a writer without locks.
    if (m_setup.intruder)
        return;
    const ModelWriter& writer = m_processes[size_t(process)].writer;
    // Fires where a writer whose locks are not refused renames without locking, or under the lock of a file that has
    // lost the lock's name.
    const std::string lock = lockPathIn(folder);
    if (m_fs.locks != LockKind::None && !writer.locksRefused && !holdsTheLock(process, lock))
    {
        const std::string text = std::string(1, writerName(size_t(process))) + " renames without the lock; ";
        if (m_broken.find(text) == std::string::npos)
            m_broken += text;
    }
    // The lock of the file that the folder's lock's name holds, or of the one that the writer opened by that name.
    bool holds = false;
    for (const auto& [id, d] : m_descriptions)
        if (d.process == process && m_files.at(d.file).lockFile && m_files.at(d.file).lockHolder == id &&
            (d.lockName == lock || idAt(lock) == d.file))
            holds = true;
    if (!holds)
        return;
    // Fires where a writer keeps the lock of a file that lost the lock's name (no look at the name after its flock).
    std::set<int>& renaming = m_renaming[folder];
    for (const int other : renaming)
        if (other != process)
        {
            const std::string text = std::string(1, writerName(size_t(std::min(process, other)))) + " and " +
                                     std::string(1, writerName(size_t(std::max(process, other)))) +
                                     " rename under the lock at once; ";
            if (m_broken.find(text) == std::string::npos)
                m_broken += text;
        }
    renaming.insert(process);
}

void ModelFiles::released(File& f, long description)
{
    f.lockHolder = -1;
    const Description& d = m_descriptions.at(description);
    if (f.lockFile)
        for (auto& [folder, renaming] : m_renaming)
            renaming.erase(d.process);
}

int ModelFiles::injected(const char* path, bool renamesTo)
{
    if (!isShared(path) || (isLockPath(path) && !m_makingLock))
        return 0;
    if (m_failError == EISDIR && !(renamesTo && std::string_view(path) == kModelHeader))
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

int ModelFiles::injectedAtANewName(const char* to)
{
    // Giving a new lock file the lock's name is where its making fails.
    m_makingLock = isLockPath(to);
    const int error = injected(to, true);
    m_makingLock = false;
    return error;
}

int ModelFiles::fail(int error)
{
    errno = error;
    return -1;
}

int ModelFiles::refused(int error)
{
    changedNothing();
    return fail(error);
}

void ModelFiles::describe(const File& f, struct stat* status) const
{
    *status = {};
    status->st_dev = 7;
    status->st_ino = f.inode;
    const mode_t kinds[] = {S_IFREG, S_IFDIR, S_IFIFO, S_IFSOCK, S_IFLNK};
    status->st_mode = kinds[int(f.kind)] | f.mode;
    status->st_uid = f.owner;
    status->st_gid = f.group;
    status->st_nlink = nlink_t(f.names);
    status->st_size = off_t(f.content.size());
    // A file that its maker has not yet given its mode was made just now; every other one long ago.
    if (f.modeUnsetBy >= 0)
        ::clock_gettime(CLOCK_REALTIME, &status->st_ctim);
}

long ModelFiles::make(Kind kind, uid_t owner, mode_t mode, gid_t group)
{
    const long id = m_nextFile++;
    File f;
    f.kind = kind;
    f.owner = owner;
    f.mode = mode;
    f.group = group;
    // Where numbers are reused, a new file gets the lowest that nothing holds any more.
    ino_t inode = m_nextInode++;
    if (m_fs.reusesNumbers && !m_freedInodes.empty())
    {
        inode = *m_freedInodes.begin();
        m_freedInodes.erase(m_freedInodes.begin());
    }
    f.inode = inode;
    m_files[id] = f;
    return id;
}

void ModelFiles::bindName(const std::string& name, long file)
{
    m_names[name] = file;
    ++m_files[file].names;
    if (isLockPath(name))
        m_files[file].lockFile = true;
    const int process = caller();
    notedLookUp(process, name);
    if ((!isShared(name.c_str()) || isHiddenName(name)) && process >= 0 && !m_nameOwner.count(name))
        m_nameOwner[name] = process;
    notePlacement(name, file);
}

void ModelFiles::unbindName(const std::string& name)
{
    const auto at = m_names.find(name);
    if (at == m_names.end())
        return;
    const long file = at->second;
    m_names.erase(at);
    --m_files[file].names;
    noteRemoval(name, file);
    const int process = caller();
    if (process >= 0)
        m_lookUps.erase({clientOf(process), name});
    // A name removed while its client has the file open through it becomes a hidden one (.nfsXXXX), whatever the
    // file's other names, until that client closes it (Linux's client renames it so); a file that loses its last
    // name so is removed on the server, where only other clients have it open.
    if (m_fs.sillyRenames && m_files[file].descriptions > 0)
    {
        const int client = clientOf(process);
        const auto openHere = [&](bool throughTheName) {
            return std::any_of(m_descriptions.begin(), m_descriptions.end(), [&](const auto& d) {
                return d.second.file == file && !d.second.stale && clientOf(d.second.process) == client &&
                       (!throughTheName || d.second.through == name);
            });
        };
        if (openHere(true) || (m_files[file].names == 0 && openHere(false)))
        {
            const std::string silly = folderOfName(name) + "/.nfs" + std::to_string(++m_sillyNames);
            for (auto& [id, d] : m_descriptions)
                if (d.file == file && clientOf(d.process) == client && d.through == name)
                    d.through = silly;
            m_names[silly] = file;
            ++m_files[file].names;
            m_silly.emplace(file, std::make_pair(silly, client));
        }
        else if (m_files[file].names == 0)
            return removedOnTheServer(file);
    }
    freeIfUnused(file);
}

void ModelFiles::moveName(const std::string& from, const std::string& to)
{
    const long file = m_names.at(from);
    // The client's open descriptions follow the name.
    const int client = clientOf(caller());
    for (auto& [id, d] : m_descriptions)
        if (d.file == file && clientOf(d.process) == client && d.through == from)
            d.through = to;
    bindName(to, file);
    unbindName(from);
}

void ModelFiles::freeIfUnused(long file)
{
    if (!m_files.at(file).live())
        m_freedInodes.insert(m_files.at(file).inode);
}

void ModelFiles::removedOnTheServer(long file)
{
    File& f = m_files[file];
    for (auto& [id, d] : m_descriptions)
        if (d.file == file && !d.stale)
        {
            d.stale = true;
            --f.descriptions;
            if (f.lockHolder == id)
                released(f, id);
        }
    freeIfUnused(file);
}

std::string ModelFiles::folderPath(int fd) const
{
    const auto at = m_descriptors.find(fd);
    if (at == m_descriptors.end())
        return {};
    const auto d = m_descriptions.find(at->second.description);
    return d == m_descriptions.end() ? std::string() : d->second.through;
}

int ModelFiles::newDescriptor(long description)
{
    const int fd = m_nextFd++;
    m_descriptors[fd] = Descriptor{description, caller()};
    ++m_descriptions[description].descriptors;
    return fd;
}

void ModelFiles::dropDescriptor(int fd)
{
    const long description = m_descriptors.at(fd).description;
    m_descriptors.erase(fd);
    Description& d = m_descriptions[description];
    if (--d.descriptors > 0)
        return;
    const long file = d.file;
    File& f = m_files[file];
    if (d.stale)
    {
        m_descriptions.erase(description);
        return;
    }
    --f.descriptions;
    if (f.lockHolder == description)
        released(f, description);
    const int client = clientOf(d.process);
    m_descriptions.erase(description);
    // The last close of its client of a file that it silly-renamed takes those hidden names too; descriptions of other
    // clients are stale then, where that was its last name.
    if (std::none_of(m_descriptions.begin(), m_descriptions.end(), [&](const auto& o) {
            return o.second.file == file && !o.second.stale && clientOf(o.second.process) == client;
        }))
    {
        bool took = false;
        for (auto silly = m_silly.lower_bound(file); silly != m_silly.end() && silly->first == file;)
        {
            if (silly->second.second != client)
            {
                ++silly;
                continue;
            }
            if (const auto at = m_names.find(silly->second.first); at != m_names.end() && at->second == file)
            {
                m_names.erase(at);
                --f.names;
                took = true;
            }
            silly = m_silly.erase(silly);
        }
        if (took && f.names == 0 && f.descriptions > 0)
            return removedOnTheServer(file);
    }
    freeIfUnused(file);
}

bool ModelFiles::closeRemovesFromTheServer(long description) const
{
    const Description& d = m_descriptions.at(description);
    if (m_clients <= 1 || d.descriptors != 1 || d.stale)
        return false;
    const int client = clientOf(d.process);
    int silly = 0;
    for (auto at = m_silly.lower_bound(d.file); at != m_silly.end() && at->first == d.file; ++at)
        silly += at->second.second == client ? 1 : 0;
    bool othersByLockName = false;
    for (const auto& [id, o] : m_descriptions)
    {
        if (id == description || o.file != d.file || o.stale)
            continue;
        if (clientOf(o.process) == client)
            return false;
        othersByLockName = othersByLockName || o.byLockName;
    }
    return silly > 0 && m_files.at(d.file).names == silly && othersByLockName;
}

bool ModelFiles::staleLookUp(int process, const std::string& name)
{
    if (!m_fs.sillyRenames || process < 0)
        return false;
    const auto at = m_lookUps.find({clientOf(process), name});
    if (at == m_lookUps.end() || m_files.at(at->second).names > 0)
        return false;
    m_lookUps.erase(at);
    return true;
}

void ModelFiles::notedLookUp(int process, const std::string& name)
{
    if (!m_fs.sillyRenames || process < 0)
        return;
    if (const auto at = m_names.find(name); at != m_names.end())
        m_lookUps[{clientOf(process), name}] = at->second;
}

void ModelFiles::noteRemoval(const std::string& name, long file)
{
    const int process = caller();
    if (isShared(name.c_str()) && process >= 0)
        m_removals.push_back(Removal{process, file, name, m_step});
}

void ModelFiles::notePlacement(const std::string& name, long file)
{
    if (isShared(name.c_str()))
        m_placements.push_back(Placement{file, name, m_step});
}

} // namespace PairCommitModel
