#pragma once

// The file system of the model: files, names, descriptions and locks held in memory, answering as the kernel does,
// whose calls wait for their turns on a baton.

#include "PairCommitModelWorld.h"

#include <support/PairCommitSchedule.h>
#include <support/PathFileCalls.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace PairCommitModel {

using namespace PairCommitTesting;
namespace Filesystem = Ravelith::Filesystem;
using Filesystem::FilesInFlight;

/// Set for a writer while it makes its AtomicFiles: their looks at the targets (which follow links and take modes)
/// steer no rename here and are not branched on.
extern std::vector<char> modelConstructingWriters;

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
    /// The start of a writer that begins once another writer's write has ended (or it was killed).
    WaitsForTheStart,
};

/// A file system in memory with the kernel's answers: names to files, files with their kinds, owners, groups, modes
/// and numbers (given to a new file once the file has neither a name nor an open description, where the file system
/// reuses them), open descriptions with their access modes and flock's locks, and descriptors of processes. Each
/// call of a writer that other writers' calls may not commute with waits for its turn on the baton. A signal's
/// handler runs on a fiber of its own in the writer's process; when it returns, the process ends: its descriptors
/// close, and its writer makes no call that reaches the files any more (it is parked until the others are done,
/// and then runs to its end with every call failing). A process also ends as its writer returns from the write,
/// a handler on another thread with it wherever it is, and a writer killed outright ends at its call with no handler
/// at all. On NFS each process is on a client of its own or shares one: a name removed while its client has the file
/// open through it becomes a hidden one on the server, whatever the file's other names, until that client closes it
/// (a silly rename); a file whose last name is removed while only other clients have it open is gone, their
/// descriptions of it are stale ("Stale file handle"), and so is an open of a name that they looked it up by.
class ModelFiles : public Ravelith::Testing::PathFileCalls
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
        gid_t group = 100;
        /// The process that made the file and has not yet given it its mode; -1: none.
        int modeUnsetBy = -1;
        /// The user of the last writer that took its lock.
        long lastLocker = -1;
        /// The process that made it; -1 for one that was there before the writers started.
        int maker = -1;
        /// Whether a process other than its maker has opened it by the lock file's name.
        bool openedByOthers = false;
        /// Whether it has been at the lock file's name: its lock is the lock of the writers that hold it, its maker's
        /// too (which opened it by its hidden name).
        bool lockFile = false;
        /// A named pipe whose reading end a process outside the writers holds open.
        bool reader = false;
        /// Whether a writer that locks opened it by the lock file's name while it was one that the writers take over
        /// there (regular, empty, of one name) and one that the writer can lock (see mayLock()).
        bool takenOverWhenMet = false;
        /// Whether the writer that opened it there last ended without the means to remove it, and no other writer
        /// had it open then: it was killed outright, or the handler of its signal could not take its lock.
        bool leftToTheNext = false;
        /// Whether the writer that held it last, not its maker, found it with a second name as it looked at it last
        /// (its maker's client's hidden name, on NFS, while its maker has it open), and so left it to its maker.
        bool leftByItsMaker = false;
        bool live() const { return names > 0 || descriptions > 0; }
    };
    struct Description
    {
        long file = -1;
        int descriptors = 0;
        bool pathOnly = false;
        int access = O_RDONLY;
        int process = -1;
        /// Opened by a lock file's name.
        bool byLockName = false;
        /// The file was removed on the server while only other clients had it open: calls on it fail (ESTALE), and
        /// it no longer holds the file or its lock.
        bool stale = false;
        /// The name it was opened through, which follows the file where its client renames it: on NFS, the name
        /// that its client silly-renames when it removes it while the description is open.
        std::string through;
        /// The lock file's name that it was opened by; empty for any other.
        std::string lockName;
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

    ModelFiles(const ModelSetup& setup, Baton* baton);

    /// The calls that a writer makes at most: one that makes more would make calls for ever (it keeps taking locks
    /// where the files at the lock's names keep changing). Such a writer is named as one that never ends, and its
    /// process is ended, so that the run ends. Far more than a write makes that ends.
    static constexpr int kMostCallsOfAWriter = 40000;

    /// The lock's name of the first folder (d).
    static const std::string& lockPath()
    {
        static const std::string path = lockPathIn(kModelFolder);
        return path;
    }
    /// The lock's names of the setup's folders, and whether a name is one of them.
    const std::vector<std::string>& lockPaths() const { return m_lockPaths; }
    bool isLockPath(std::string_view path) const
    {
        return std::find(m_lockPaths.begin(), m_lockPaths.end(), path) != m_lockPaths.end();
    }
    /// The setup's folders.
    const std::vector<std::string>& folders() const { return m_folders; }

    /// Puts a file of the content on the name, as before the writers start; its id.
    long put(const std::string& name, const std::string& content, Kind kind = Kind::Regular, uid_t owner = 1000,
             mode_t mode = 0666, gid_t group = 100);
    /// Gives the file of one name a second one, as before the writers start.
    void putLink(const std::string& name, const std::string& to) { bindName(name, m_names.at(to)); }
    /// Makes a folder take the name; the file it held goes to a name that nothing looks at.
    void folderTakes(const std::string& name);

    /// Fails the call whose number among the calls on targets is `call` (0 first) with the error; a folder takes
    /// the header's name before it when the error is EISDIR.
    void failCall(int call, int error);
    int callsOnTargets() const { return m_targetCalls; }

    const File* fileAt(std::string_view name) const;
    long idAt(std::string_view name) const;
    const File& file(long id) const { return m_files.at(id); }
    std::vector<std::string> names() const;
    /// Whether the name is one of a pair's; one of a data file's.
    bool isTarget(const char* path) const;
    bool isData(const std::string& path) const;
    /// The user that the file system takes the process for: nobody for the superuser where the server squashes it.
    uid_t uidOf(int process) const;
    /// A process outside the writers holds the reading end of the named pipe of the name open.
    void openReadingEnd(const std::string& name) { m_files.at(m_names.at(name)).reader = true; }
    size_t openDescriptors() const { return m_descriptors.size(); }
    /// The process whose call gave the name first (for a name of a writer's own); -1 for any other.
    int nameOwner(const std::string& name) const
    {
        const auto owner = m_nameOwner.find(name);
        return owner == m_nameOwner.end() ? -1 : owner->second;
    }
    const std::vector<Removal>& removals() const { return m_removals; }
    const std::vector<Placement>& placements() const { return m_placements; }
    /// Whether the writer's last look at the targets found its own files on both.
    bool sawOwnPair(int writer) const;
    /// The step at which each writer's last look at the targets began.
    const std::map<int, size_t>& looks() const { return m_looks; }
    const std::vector<Call>& order() const { return m_order; }
    /// What the call of the fiber whose turn came last did: the step it waited at, less what it did not change.
    const Step& granted(size_t fiber) const { return m_granted[fiber]; }
    size_t step() const { return m_step; }
    /// Whether the process was ended by its signal or killed (not by its own exit); whether it was killed.
    bool ended(int process) const { return m_processes[size_t(process)].dead && !m_processes[size_t(process)].exited; }
    bool killed(int process) const { return m_processes[size_t(process)].killed; }
    /// Whether the process has not ended.
    bool alive(int process) const { return !m_processes[size_t(process)].dead; }
    /// The failures that the world gave the process's calls for what its user may do (EACCES, EPERM), and those it
    /// would have given it for a target that its user may not replace, as the writer could see it; but not a refused
    /// open of a name that the process opened in another way afterwards (a lock file opened for reading once it may
    /// not be opened for writing), whose error never reaches its failure.
    std::set<int> refusals(int process) const;
    /// Whether the process can lock the file where it lies at the lock's name: a lock file that it may open for
    /// writing, or may give that mode as its owner (one of its user's own, empty and of one name), or may read where
    /// locks are local.
    bool mayLock(int process, const File& f) const;
    /// Every file as it was before the writers started (their folder, the old pair, what lay at the lock's name), by
    /// id; noteTheStart() takes it.
    void noteTheStart()
    {
        m_atTheStart = m_files;
        m_namesAtTheStart = m_names;
    }
    const std::map<long, File>& filesAtTheStart() const { return m_atTheStart; }
    /// Every name as it was then, with its file's id.
    const std::map<std::string, long, std::less<>>& namesAtTheStart() const { return m_namesAtTheStart; }
    /// What the writer found at each lock's name when it last looked there: whether that was something that it can
    /// lock there (a lock file that it may open for writing, or may give that mode as its owner, or may read where
    /// locks are local), and whether it was made by a writer that is still under way. The texts that refusals of
    /// those things say; none where the writer never found anything there that it could not lock.
    std::vector<std::string> lockRefusalsWarranted(int process) const;
    /// Whether the signal came: the writer made the call that it reaches; and whether it came within a change of the
    /// writer's files in flight, which defers it.
    bool signalled() const { return m_signalled; }
    bool signalDeferred() const { return m_signalDeferred; }
    /// Where the setup's killed or interrupted writer has no call of a set number: whether the kill (or the signal)
    /// comes before the call that it has come to, as the explorer answers (within a change too, where the writer's
    /// own thread defers the signal to the change's end).
    std::function<bool()> eventHere;
    /// The call at which the kill or the signal came (-1: it did not).
    int eventAtCall() const { return m_eventAtCall; }
    /// What the rules of the lock's holders found broken while the writers ran ("A and C rename under the lock at
    /// once", "A waits for ever").
    const std::string& brokenOnTheWay() const { return m_broken; }
    /// The names that the intruder linked a writer's file at, with the file.
    const std::map<std::string, long>& linkedByTheIntruder() const { return m_intrudersLinks; }
    /// Whether the file is one that the other user renamed over a lock's name after a writer's lock (see
    /// ChangedAfterEveryLock).
    bool renamedOverALockByTheIntruder(long file) const { return m_intrudersFiles.count(file) > 0; }
    /// Once the writers are done, the other user's process that changes the files at the lock's names ends: its
    /// descriptors close, and the locks that it holds go.
    void endTheIntruder() { intruderLetsGo(-1); }

    /// Whether the waiting call can be made now.
    bool runnable(const Step& step) const;

    /// When no writer can go on: each that waits waits for ever, named as one that waits for a lock that it holds
    /// itself, or among writers that wait for each other (each holding a lock that the next waits for), where it is;
    /// its process is ended, so that the run ends.
    void deadlock();

    int open(const char* path, int flags, mode_t mode) override;
    int close(int fd) override;
    int duplicate(int fd) override;
    ssize_t write(int fd, const void* data, size_t size) override;
    int fchmod(int fd, mode_t mode) override;
    int fchown(int fd, uid_t owner, gid_t group) override;
    int fstat(int fd, struct stat* status) override;
    int stat(const char* path, struct stat* status) override;
    int lstat(const char* path, struct stat* status) override;
    int access(const char* path, int mode) override;
    int flock(int fd, int operation) override;
    int rename(const char* from, const char* to) override;
    int renameat2(const char* from, const char* to, unsigned flags) override;
    int link(const char* from, const char* to) override;
    int unlink(const char* path) override;
    /// No writer makes folders.
    int mkdir(const char*, mode_t) override
    {
        errno = EPERM;
        return -1;
    }
    /// What AtomicFile's reads and writes of a folder's name take it for: the name it was opened through.
    std::string folderPath(int fd) const override;
    /// The writer has returned from its write: its process exits (as a host returns from main), and every thread
    /// ends with it, a handler of its signal on another thread too, where that handler has not ended it yet.
    void exitProcess(size_t writer);
    /// For a writer that starts once another writer's write has ended (or it was killed): waits for that.
    void awaitTheStart();
    /// Gives the process of the fiber after the writers' (one that writes nothing) the lock of the file at the lock's
    /// name, as before the writers start (flock(1) holding it); and, on that fiber, gives it up in its turn.
    void holdTheLock();
    void giveUpTheLock();
    /// On the fiber after the writers': the intruder renames its file over the lock's name.
    void intrude();
    /// On that fiber: the intruder links a file of A's own at the lock's name of the last folder of A's pair, in a
    /// turn that comes at any of A's calls (see LinkedByTheIntruder).
    void linkAtALock();
    void pause(long) override;
    FilesInFlight& filesInFlight() override;

    /// On the fiber of the run that removes unfinished files (ModelSetup::remover): its look at the first folder, in a
    /// turn of its own, which gives the hidden names of AtomicFiles there.
    std::vector<std::string> listHiddenFiles();
    /// Whether the name is a hidden name of an AtomicFile in one of the setup's folders (the lock's names aside).
    bool isHiddenName(std::string_view path) const;
    /// The files whose lock that run asked for, each with whether its maker had been killed by then (its lock gone
    /// with it).
    const std::vector<std::pair<long, bool>>& lockedByTheRemover() const { return m_lockedByTheRemover; }
    /// The process of that run; -1 without one.
    int removerProcess() const { return m_setup.remover ? int(m_setup.writers.size()) : -1; }

private:
    struct Process
    {
        ModelWriter writer;
        FilesInFlight* table = nullptr;
        bool dead = false;
        /// It ended as its writer returned.
        bool exited = false;
        /// It was killed outright.
        bool killed = false;
        /// The file it last found at each lock's name, and whether it was one that it can lock there and that a live
        /// writer made.
        struct Met
        {
            long file = -1;
            bool lockable = false;
            bool madeByALiveWriter = false;
        };
        std::map<std::string, Met> metAtLock;
        /// The names whose calls the world refused by each error (see refusals()).
        std::map<int, std::set<std::string>> refusals;
    };

    /// The process whose fiber makes the call; -1 for the test itself.
    int caller() const;
    gid_t gidOf(int process) const { return process < 0 ? 0 : m_processes[size_t(process)].writer.gid; }
    mode_t umaskOf(int process) const { return process < 0 ? 0 : m_processes[size_t(process)].writer.umask; }
    int clientOf(int process) const { return process < 0 ? 0 : m_processes[size_t(process)].writer.client; }
    /// Whether the fiber runs a signal's handler (rather than a writer, or the process that holds the lock).
    bool isHandler(int fiber) const { return fiber >= 0 && size_t(fiber) >= m_firstHandlerFiber; }
    /// Whether the process holds the lock of the file that the lock's name holds.
    bool holdsTheLock(int process, const std::string& lock) const;
    /// The file of the folder of the name.
    const File& folderOf(const std::string& name) const { return m_files.at(m_names.at(folderOfName(name))); }
    /// Whether a live process other than this one has the file open by the lock file's name.
    bool openByAnotherAtLock(long file, int process) const;
    /// The process ends without the means to remove the files that it has open by the lock file's name (killed
    /// outright), or this one (its handler could not take its lock): what no other writer has open then is left to the
    /// next writer.
    void leavesToTheNext(int process, long file = -1);
    /// Notes what the writer finds at the lock's name.
    void noteAtLock(const char* path);
    /// Notes a failure that the world gives the process for what its user may do at the name (`byOpen`: opening it);
    /// the call changed no name.
    int refusedAccess(int error, const char* path, bool byOpen = false);
    /// The file that the name holds, for a call that only reads it; none, with errno set, when the caller's process
    /// has ended (EIO: its calls reach no file) or the name holds none (ENOENT).
    const File* lookUp(const char* path) const;
    /// EIO for a call of a process that has ended, which reaches no file; 0 otherwise.
    int deadCaller() const;
    /// Whether the process may read (4), write (2) or search (1) the file, by its mode.
    bool mayAccess(int process, const File& f, int want) const;
    /// Whether the calling process may take the file `moving` (and `replaced`, when it is not -1) off their names in
    /// the folder: it may write into the folder, and where the folder is sticky, it owns each file or the folder.
    int mayRemove(const std::string& name, long moving, long replaced) const;

    /// Every call of a writer is counted: the signal comes at the writer's call of its number, whose handler then
    /// waits for its turn on a fiber of its own.
    void enter();
    /// Where the signal came before a call that waits for no turn of its own, the writer makes it in a turn all the
    /// same: the handler may come first (once the writer has taken the signal, its own thread makes no call before).
    void settleTheSignal();
    /// The process ends (as its handler raises the signal again): its descriptors close, and its writer goes on
    /// only once the others are done.
    void end(int process);

    /// What the writer's look at a target found: whether the target held the writer's own new file.
    void noteLook(const char* path);
    bool isShared(const char* path) const;
    /// How the name is printed in an order: a target or the lock file by its name, any other (a writer's own) as ~.
    const char* shown(const char* path) const;
    /// The shared names of the path, one bit each (Step::names); those of every lock's name.
    unsigned nameBits(const char* path) const;
    unsigned lockBits() const;
    Step stepFor(const char* what, const char* from, const char* to);
    /// What the end of the process (killed, or as its handler raises the signal again) gives up and changes, in the
    /// step of that end.
    void processEnds(Step& step, int process) const;
    /// Waits for the turn of the call that stepFor() described last, and notes it in the order.
    void wait(Step step);
    /// The call whose turn came last changed no name after all (a file that could not be made, a rename refused):
    /// it only read the names, and commutes with other calls that only read them.
    void changedNothing();
    /// A call on names: it waits for its turn when it touches another writer's names, or makes a file.
    void before(const char* what, const char* from, const char* to, bool changes, bool creates, bool mayFree,
                int waits = WaitsForNothing);
    /// A close, or an unlink of a writer's own name: it waits for its turn when it gives up a lock, or, where numbers
    /// are reused, when it frees the file, or leaves it held only by names or descriptors of other writers (whose
    /// calls may then free it instead, in another order). A file still held by the writer's own name or descriptor
    /// is freed by none of these calls in any order.
    void beforeFree(const char* what, const char* path, long file, bool frees, long lock, bool fromTheServer = false);
    /// A writer changes a target while it holds the lock of a lock file: no other such writer may be between its
    /// first such change and its removal of the lock file or the end of its lock; and a writer that locks changes a
    /// target only while it holds the lock of the file that the lock's name holds.
    void renamesUnderTheLock(int process, const std::string& folder);
    void released(File& f, long description);
    /// After the writer's lock of the file, where a lock's name holds it: the other user renames a new file of its own
    /// over that name (ChangedAfterEveryLock::TheLockedName), or over the lock's names of the other folders, of a
    /// number below every other, holding its lock (TheOtherNames).
    void changeAfterALock(long file);
    /// As a writer waits for the lock of the file: the other user gives up the lock that it holds of it (-1: of
    /// every file).
    void intruderLetsGo(long file);
    /// The failure made to happen at this call, if it is the one: calls on the targets count, and the lock file's
    /// making; a folder takes the header's name only before a rename to it.
    int injected(const char* path, bool renamesTo = false);
    /// The failure made to happen at a call that gives the file a new name (a rename, a link).
    int injectedAtANewName(const char* to);
    static int fail(int error);
    /// A call on names that changed none.
    int refused(int error);
    void describe(const File& f, struct stat* status) const;
    long make(Kind kind, uid_t owner, mode_t mode, gid_t group = 100);
    void bindName(const std::string& name, long file);
    void unbindName(const std::string& name);
    /// Gives the file of one name another (free) name.
    void moveName(const std::string& from, const std::string& to);
    /// A file without names and descriptions frees its number.
    void freeIfUnused(long file);
    /// The file is gone from the server while descriptions of other clients still hold it: they are stale.
    void removedOnTheServer(long file);
    /// Whether the client of the process looked the name up last as a file that is gone from the server since: on
    /// NFS an open through that name answers "Stale file handle" (once; the client then looks it up again). A
    /// client's own change of the name is known to it.
    bool staleLookUp(int process, const std::string& name);
    void notedLookUp(int process, const std::string& name);
    /// Whether closing the description, the last of its client on the file, takes the file's hidden name that its
    /// client gave it, so that it is gone from the server while other clients have it open.
    bool closeRemovesFromTheServer(long description) const;
    int newDescriptor(long description);
    void dropDescriptor(int fd);
    void noteRemoval(const std::string& name, long file);
    void notePlacement(const std::string& name, long file);

    const ModelSetup& m_setup;
    FileSystemKind m_fs;
    Baton* m_baton;
    std::vector<Process> m_processes;
    /// The process of each fiber of the baton: writers first, then the process that holds the lock (where there is
    /// one), then signals' handlers.
    std::vector<int> m_fiberProcess;
    size_t m_firstHandlerFiber = 0;
    std::vector<int> m_calls;
    bool m_signalled = false;
    int m_eventAtCall = -1;
    bool m_signalDeferred = false;
    /// Whether the signal came at the interrupted writer's call under way, which has not yet waited for a turn.
    bool m_signalBeforeTheCall = false;
    /// Whether a signal has reached the writer and its handler has not yet taken it.
    std::vector<char> m_signalPending;
    std::vector<char> m_signalTaken;
    /// Whether a writer may find the lock file of a writer of another user (or group) before it has its mode.
    bool m_modesMatter = false;
    /// The NFS clients that the processes are on.
    int m_clients = 1;
    std::vector<std::string> m_shared;
    /// How each of them is shown in an order.
    std::vector<std::string> m_shown;
    std::vector<std::string> m_folders;
    std::vector<std::string> m_lockPaths;
    std::vector<std::string> m_targets;
    std::vector<std::string> m_dataNames;
    std::map<std::string, long> m_intrudersLinks;
    std::set<long> m_intrudersFiles;
    /// The number that the other user's next file gets where its files come below every other.
    ino_t m_lowestInode = 0;
    std::map<std::string, long, std::less<>> m_names;
    std::map<std::string, int, std::less<>> m_nameOwner;
    std::map<long, File> m_files;
    std::map<long, Description> m_descriptions;
    std::map<int, Descriptor> m_descriptors;
    /// The hidden names that clients silly-renamed files to, by file, each with its client; and how many were made.
    std::multimap<long, std::pair<std::string, int>> m_silly;
    size_t m_sillyNames = 0;
    /// The file that each client found last at each name that it looked up (NFS's cache of names).
    std::map<std::pair<int, std::string>, long> m_lookUps;
    std::map<long, File> m_atTheStart;
    std::map<std::string, long, std::less<>> m_namesAtTheStart;
    std::vector<Removal> m_removals;
    std::vector<Placement> m_placements;
    std::map<int, size_t> m_looks;
    std::set<int> m_looking;
    std::map<int, std::map<std::string, bool>> m_sawOwn;
    /// The writers between their first change of a target under a folder's lock and their lock's end, by folder.
    std::map<std::string, std::set<int>> m_renaming;
    std::string m_broken;
    std::vector<Call> m_order;
    /// The call described last, each fiber's call that waits, and the effect of each fiber's call whose turn came
    /// last.
    Call m_call;
    std::vector<Call> m_pendingCalls;
    std::vector<Step> m_granted;
    /// Whether each fiber's call under way waited for its turn (and is the step that m_granted holds).
    std::vector<char> m_callWaited;
    /// Whether each fiber's previous call was a look at the lock's name that found the file whose lock its process
    /// holds (2 while that call is under way).
    std::vector<char> m_sawItsHeldFile;
    long m_nextFile = 1;
    long m_nextDescription = 1;
    ino_t m_nextInode = 1;
    /// The numbers of removed files that nothing holds: a new file gets the lowest (as ext4's search of its inode
    /// bitmap finds it), so that the order in which files were freed does not matter, as their calls commute.
    std::set<ino_t> m_freedInodes;
    int m_nextFd = 100;
    size_t m_step = 0;
    int m_targetCalls = 0;
    int m_failAt = -1;
    int m_failError = 0;
    bool m_makingLock = false;
    /// The bit of the first writer's hidden names of AtomicFiles, shared with the run that removes unfinished files
    /// where there is one (0 otherwise), and those of all writers' (one each, in the order of the writers).
    unsigned m_hiddenBit = 0;
    unsigned m_hiddenBits = 0;
    std::vector<std::pair<long, bool>> m_lockedByTheRemover;
    /// Whether that run has listed the hidden files.
    bool m_listed = false;
};

} // namespace PairCommitModel
