#pragma once

// The file system of the model of runs that share a folder: names, files, folders, descriptions and flock's locks
// held in memory, answering as the kernel does, whose calls wait for their turns on a baton.

#include "FolderHoldModel.h"

#include <Core/FileCalls.h>
#include <Core/HeldFolders.h>
#include <support/PathFileCalls.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace FolderHoldModel {

constexpr const char* kParent = "/fm";
constexpr const char* kFolder = "/fm/out";
constexpr const char* kMark = "/fm/out/.filling";

/// The maker of the files that lay in the folder before the runs started: a run killed outright before them.
constexpr int kEarlierRun = -2;

/// Events that a run tells the world of, for the rules.
enum class RunEvent
{
    /// The run holds the folder (or uses it, where the lock keeps no runs apart).
    Held,
    /// The run has removed what dead runs left unfinished of its kinds of files.
    Swept,
    /// The run's fill is complete: its mark is gone.
    FillComplete,
};

/// A file system in memory with the kernel's answers, for processes that are the baton's fibers: each call that
/// touches a name that another process may touch, a lock, or makes or may free a file, waits for its turn. A process
/// killed outright (at its call of the setup's number) ends at once: its descriptors close (its locks go, but with
/// Flaw::LockOutlivesItsRun), and every call that it makes after fails (EIO) without reaching the files.
class FolderFiles : public Ravelith::Testing::PathFileCalls
{
public:
    enum class Kind
    {
        Regular,
        Folder,
    };
    struct File
    {
        ino_t inode = 0;
        Kind kind = Kind::Regular;
        std::string content;
        int names = 0;
        int descriptions = 0;
        /// The process that made it (kEarlierRun: one before the runs).
        int maker = kEarlierRun;
        /// The descriptions that hold its lock, each with whether it holds it exclusive.
        std::map<long, bool> locks;
        /// The names' bits of every name it has had (Step::names).
        unsigned everNames = 0;
        bool live() const { return names > 0 || descriptions > 0; }
    };

    FolderFiles(const FolderSetup& setup, Baton* baton);
    ~FolderFiles() override;

    /// Puts a file of the maker at the name, as before the runs start.
    long put(const std::string& name, const std::string& content, int maker = kEarlierRun);
    long makeFolder(const std::string& name);

    const File* fileAt(const std::string& name) const;
    int makerAt(const std::string& name) const;
    /// The names in the folder (full paths).
    std::vector<std::string> namesInFolder() const;
    bool isTarget(const std::string& name) const;
    bool alive(int process) const { return !m_processes[size_t(process)].dead; }
    bool killed(int process) const { return m_processes[size_t(process)].killed; }
    /// Where the setup's killed run is killed at no call of a set number: whether the kill comes before the call that
    /// it has come to (one that a kill may come at), as the explorer answers.
    std::function<bool()> killHere;
    /// The call, counted as the setup's, at which the killed run was killed (-1: it was not).
    int killedAtCall() const { return m_killedAtCall; }
    /// The step at which the process ended (-1: not yet; those of the earlier run: before every step).
    long endedAt(int process) const;
    size_t step() const { return m_step; }
    const std::vector<std::string>& order() const { return m_order; }
    const Step& granted(size_t fiber) const { return m_granted[fiber]; }
    const std::string& brokenOnTheWay() const { return m_broken; }
    /// The live processes that held the folder's lock when the process's last ask for it was refused.
    const std::set<int>& refusedBy(int process) const { return m_processes[size_t(process)].refusedBy; }
    /// The names in the folder that the process changed (made, renamed, linked, removed).
    int changesInFolder(int process) const { return m_processes[size_t(process)].changes; }
    /// Whether the process holds the folder's lock (by a description that it made).
    bool holdsTheFolder(int process) const;
    /// Whether each name that the process's last listing of the folder gave was of a run that no longer held it.
    bool lastListingOfEndedRuns(int process) const { return m_processes[size_t(process)].listingOfEnded; }
    /// Whether the mark was that of a run that held the folder when the process last looked at it.
    bool markOfALiveRun(int process) const { return m_processes[size_t(process)].markOfALiveRun; }
    /// The step of each event that the process told of (-1: none).
    long eventAt(int process, RunEvent event) const;
    void tell(RunEvent event);
    /// The process's descriptors open.
    size_t descriptorsOf(int process) const;

    /// The run has returned: its process exits (its descriptors close), in a turn of its own.
    void exitProcess(int process);

    int open(const char* path, int flags, mode_t mode) override;
    int close(int fd) override;
    int duplicate(int fd) override;
    ssize_t write(int fd, const void* data, size_t size) override;
    ssize_t pread(int fd, void* data, size_t size, off_t offset) override;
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
    int mkdir(const char* path, mode_t mode) override;
    int listFolder(int fd, std::vector<std::string>& names) override;
    /// The name of the folder that the descriptor holds.
    std::string folderPath(int fd) const override;
    void pause(long) override {}
    Ravelith::Filesystem::FilesInFlight& filesInFlight() override;
    Ravelith::Filesystem::HeldFolders& heldFolders() override;

private:
    struct Description
    {
        long file = -1;
        int process = -1;
        int access = 0;
        bool pathOnly = false;
        int descriptors = 0;
    };
    struct Process
    {
        bool dead = false;
        bool killed = false;
        long endedAt = -1;
        int calls = 0;
        /// The calls made that a kill may come at (enter()).
        int killPoints = 0;
        int client = 0;
        std::set<int> refusedBy;
        int changes = 0;
        bool listingOfEnded = true;
        bool markOfALiveRun = false;
        std::map<RunEvent, long> events;
        /// The process's table, one of the world's kept from run to run (a table is a quarter of a megabyte).
        Ravelith::Filesystem::FilesInFlight* inFlight = nullptr;
        std::unique_ptr<Ravelith::Filesystem::HeldFolders> held;
    };

    int caller() const;
    /// Counts the caller's call; kills its process where it is the setup's call: whether the call may reach the files.
    /// A call that changes nothing another process sees, nor any name, lock or descriptor (a write into a file of the
    /// caller's open descriptor, a read, a look at a name or a descriptor, a listing, a change of mode, which the
    /// world keeps no trace of), is no place of a kill of its own: a kill before it leaves every order of the world's
    /// calls as a kill before the process's next other call does (the content of a hidden file that no one reads, and
    /// what the killed run saw, aside), so the kills at each call are those at each call that is one (`killPoint`).
    bool enter(bool killPoint = true);
    /// Whether the descriptor is one of the folder that the folder lies in.
    bool onTheFolderAbove(int fd) const;
    /// Waits for the turn of a call that touches the names of the bits (changing them), a lock, or makes or may free
    /// a file; one that touches none of them runs at once.
    void turn(const std::string& label, unsigned names, bool changes, bool creates = false, bool mayFree = false,
              long lockFile = -1);
    /// The call whose turn came last changed no name after all.
    void changedNothing();
    unsigned bitsOf(const std::string& name) const;
    unsigned bitsOfFile(long file) const;
    /// The bits of the files that the process has open.
    unsigned openBits(int process) const;
    unsigned allBits() const { return (1u << m_bits) - 1; }
    std::string shown(const std::string& name) const;
    /// The process ends: its descriptors close; where it was killed, its fiber is parked.
    void end(int process, bool killedOutright);
    void dropDescriptor(int fd);
    /// The name as the world knows it: a hidden name that a run made is known by a name that a run of the same calls
    /// gives it again (its random part made of its maker and a count), which listings give to the other runs.
    std::string known(const char* path) const;
    void freeIfUnused(long file);
    long make(Kind kind, int maker);
    void bind(const std::string& name, long file);
    void unbind(const std::string& name);
    std::string parentOf(const std::string& name) const;
    void describe(const File& f, struct stat* status) const;
    int fail(int error);
    int refused(int error);
    /// The rules that a change of a name keeps, checked as it is made: no file of another run is replaced, and no
    /// file of a live run (or the unfinished file of a live writer) is removed where the runs are kept apart.
    void noteReplaced(const std::string& name, const char* how);
    void noteRemoved(const std::string& name);
    void broke(const std::string& what);
    /// Whether the name is the hidden file of a writer that has ended (or of the earlier run).
    bool hiddenOfAnEndedWriter(const std::string& name) const;

    const FolderSetup& m_setup;
    Baton* m_baton;
    int m_killedAtCall = -1;
    std::vector<Process> m_processes;
    std::map<std::string, long> m_names;
    std::map<long, File> m_files;
    std::map<long, Description> m_descriptions;
    std::map<int, long> m_descriptors;
    std::map<int, int> m_descriptorProcess;
    /// The names' bits: the folder's, one per target name, then one per maker of hidden names (the runs, then the
    /// earlier run).
    std::vector<std::string> m_targets;
    int m_bits = 0;
    /// The folder that the folder lies in.
    long m_parentFile = -1;
    std::map<std::string, int> m_nameMaker;
    std::map<std::string, std::string> m_known;
    int m_hiddenMade = 0;
    std::set<ino_t> m_freedInodes;
    ino_t m_nextInode = 10;
    long m_nextFile = 1;
    long m_nextDescription = 1;
    int m_nextFd = 100;
    size_t m_step = 0;
    std::vector<std::string> m_order;
    std::vector<Step> m_granted;
    std::vector<char> m_waited;
    std::string m_broken;
    Ravelith::Filesystem::FileCalls* m_before = nullptr;
};

} // namespace FolderHoldModel
