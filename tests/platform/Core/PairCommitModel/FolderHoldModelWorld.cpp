/*
 * Keeps a small file system in memory and answers the library's file calls from it, as the
 * processes of several runs would see them. Names lead to files, files carry locks, and
 * descriptors lead to shared descriptions that keep a file in being after its last name is gone. A
 * call of a run typically passes enter(), which may kill the run there, then turn(), which lets
 * other runs go first, and only then reads or changes the names. Broken rules are gathered as text
 * while the calls are made, and what each run saw or changed is kept beside its process. Calls
 * made by the test itself have no process, and go through without a turn.
 */
#include "FolderHoldModelWorld.h"

#include <Core/FilesInFlight.h>

#include <Ravelith/Core/AtomicFile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>

namespace FolderHoldModel {

namespace {

/// The table of files in flight of the process of a run, as a process starts with it: kept from run to run, and
/// cleared of what the last run left in it.
Ravelith::Filesystem::FilesInFlight& freshTable(size_t process)
{
    // Held by pointer, so that a table keeps its address when the vector grows for a later
    // process: m_processes keeps plain pointers to them.
    static std::vector<std::unique_ptr<Ravelith::Filesystem::FilesInFlight>> tables;
    while (tables.size() <= process)
        tables.push_back(std::make_unique<Ravelith::Filesystem::FilesInFlight>());
    Ravelith::Filesystem::FilesInFlight& table = *tables[process];
    for (Ravelith::Filesystem::FilesInFlight::Place& place : table.places)
    {
        place.state = Ravelith::Filesystem::FilesInFlight::Free;
        place.lock = -1;
        place.made = false;
        // Only the bytes up to the first null are cleared, so that a place with no path costs next
        // to nothing however long its buffer is.
        std::memset(place.path, 0, strnlen(place.path, sizeof place.path));
    }
    // The counters are reset with the places, as the table outlives the FolderFiles that used it
    // last and the next one must not start from its state.
    table.changes = 0;
    table.ending = false;
    return table;
}

} // namespace

using namespace PairCommitTesting;
namespace Filesystem = Ravelith::Filesystem;

namespace {

// True for direct children alone. For the folder "/a", "/a/b" is in it, while "/a", "/a/", "/ab"
// and "/a/b/c" are not.
bool inFolderOf(const std::string& name, const std::string& folder)
{
    return name.size() > folder.size() + 1 && name.compare(0, folder.size(), folder) == 0 &&
           name[folder.size()] == '/' && name.find('/', folder.size() + 1) == std::string::npos;
}

} // namespace

// Lays out the bits that stand for names in a Step, sets up one process for each run, and makes
// the root and the folder above. The runs' folder itself is not made here, so a run finds it only
// if the test or another run made it.
FolderFiles::FolderFiles(const FolderSetup& setup, Baton* baton) : m_setup(setup), m_baton(baton)
{
    const std::string folder = kFolder;
    // The order of the targets fixes their bits. With two files they are item_1, item_2, 0.vkt,
    // 1.vkt and the mark, at bits 1 to 5, with bit 0 for the folder. Items count from 1, files of
    // a cache from 0.
    for (int i = 1; i <= setup.files; ++i)
        m_targets.push_back(folder + "/item_" + std::to_string(i) + ".vkt");
    for (int i = 0; i < setup.files; ++i)
        m_targets.push_back(folder + "/" + std::to_string(i) + ".vkt");
    m_targets.push_back(kMark);
    // The folder's bit, the targets', and one for the hidden names of each run and of the earlier run.
    m_bits = 1 + int(m_targets.size()) + int(setup.runs.size()) + 1;
    // The bits go on after the targets: with two files and two runs m_bits is 1 + 5 + 2 + 1 = 9,
    // where bits 6 and 7 are the runs' hidden names and bit 8 the earlier run's. All of them must
    // fit an unsigned.
    for (size_t p = 0; p < setup.runs.size(); ++p)
    {
        Process& process = m_processes.emplace_back();
        // Runs on one client share client 0. flock() compares these numbers where a folder's lock
        // is known to its client alone.
        process.client = setup.clientsApart ? int(p) : 0;
        process.inFlight = &freshTable(p);
        process.held = std::make_unique<Filesystem::HeldFolders>();
    }
    m_granted.resize(setup.runs.size());
    m_waited.assign(setup.runs.size(), false);
    makeFolder("/");
    m_parentFile = makeFolder(kParent);
    // Installed last, when the state that the calls use is complete. The calls that were installed
    // before are kept for the destructor, so objects of this class must end in the reverse order
    // of their making.
    m_before = Filesystem::installFileCalls(this);
}

FolderFiles::~FolderFiles()
{
    Filesystem::installFileCalls(m_before);
}

// Makes a file with neither a name nor a description. The caller must bind it, as nothing else
// leads to it. Ids are never given twice, unlike inode numbers, so an id kept in a Step cannot
// come to mean another file.
long FolderFiles::make(Kind kind, int maker)
{
    const long id = m_nextFile++;
    File& f = m_files[id];
    f.kind = kind;
    f.maker = maker;
    // A new file gets the lowest number of a removed one that nothing holds, where the file system gives numbers
    // again (as ext4's search of its inode bitmap finds it), so that the order in which files were freed does not
    // matter.
    if (m_setup.fs.reusesNumbers && !m_freedInodes.empty())
    {
        // With the numbers 5 and 7 freed, the next file gets 5, whichever of the two was freed
        // first.
        f.inode = *m_freedInodes.begin();
        m_freedInodes.erase(m_freedInodes.begin());
    }
    else
        f.inode = m_nextInode++;
    return id;
}

long FolderFiles::makeFolder(const std::string& name)
{
    const long id = make(Kind::Folder, kEarlierRun);
    bind(name, id);
    return id;
}

// Places a finished file without a turn or any check of the rules. The name must be free: bind()
// points it at the new file without taking a name off a file that it held.
long FolderFiles::put(const std::string& name, const std::string& content, int maker)
{
    const long id = make(Kind::Regular, maker);
    m_files[id].content = content;
    m_nameMaker[name] = maker;
    bind(name, id);
    return id;
}

// Adds a name to the file's count and its bit to everNames. Bits are never taken out again, so a
// call through a descriptor still counts as touching every name that its file has had.
void FolderFiles::bind(const std::string& name, long file)
{
    m_names[name] = file;
    File& f = m_files.at(file);
    ++f.names;
    f.everNames |= bitsOf(name);
}

// Takes the name off its file, and frees the file if that was its last use. A name that holds
// nothing is left alone. The file may be gone afterwards, so references to it must not be used.
void FolderFiles::unbind(const std::string& name)
{
    const auto at = m_names.find(name);
    if (at == m_names.end())
        return;
    const long file = at->second;
    m_names.erase(at);
    --m_files.at(file).names;
    freeIfUnused(file);
}

void FolderFiles::freeIfUnused(long file)
{
    const auto f = m_files.find(file);
    if (f == m_files.end() || f->second.live())
        return;
    m_freedInodes.insert(f->second.inode);
    m_files.erase(f);
}

const FolderFiles::File* FolderFiles::fileAt(const std::string& name) const
{
    const auto at = m_names.find(name);
    return at == m_names.end() ? nullptr : &m_files.at(at->second);
}

int FolderFiles::makerAt(const std::string& name) const
{
    const File* f = fileAt(name);
    return f ? f->maker : -1;
}

std::vector<std::string> FolderFiles::namesInFolder() const
{
    std::vector<std::string> names;
    for (const auto& [name, file] : m_names)
        if (inFolderOf(name, kFolder))
            names.push_back(name);
    return names;
}

bool FolderFiles::isTarget(const std::string& name) const
{
    return std::find(m_targets.begin(), m_targets.end(), name) != m_targets.end();
}

// The earlier run ended at step 0, before any run of the model took a turn.
long FolderFiles::endedAt(int process) const
{
    return process == kEarlierRun ? 0 : m_processes[size_t(process)].endedAt;
}

long FolderFiles::eventAt(int process, RunEvent event) const
{
    const auto& events = m_processes[size_t(process)].events;
    const auto at = events.find(event);
    return at == events.end() ? -1 : at->second;
}

// Notes the step at which the running process reached an event. A later telling of the same event
// replaces the earlier one, and a dead process tells nothing.
void FolderFiles::tell(RunEvent event)
{
    const int process = caller();
    if (process >= 0 && alive(process))
        m_processes[size_t(process)].events[event] = long(m_step);
}

// A shared hold counts as well as an exclusive one. The process must be alive: a lock that stays
// behind after its process still refuses others in flock(), but is no hold here.
bool FolderFiles::holdsTheFolder(int process) const
{
    const auto folder = m_names.find(kFolder);
    if (process < 0 || folder == m_names.end())
        return false;
    for (const auto& [description, exclusive] : m_files.at(folder->second).locks)
        if (m_descriptions.at(description).process == process && alive(process))
            return true;
    return false;
}

size_t FolderFiles::descriptorsOf(int process) const
{
    return size_t(std::count_if(m_descriptorProcess.begin(), m_descriptorProcess.end(),
                                [&](const auto& d) { return d.second == process; }));
}

// Gives each run a table of its own although all runs share one real process. Otherwise one run
// would find another's unfinished files in its own table.
Filesystem::FilesInFlight& FolderFiles::filesInFlight()
{
    const int process = caller();
    return process >= 0 ? *m_processes[size_t(process)].inFlight : FileCalls::filesInFlight();
}

Filesystem::HeldFolders& FolderFiles::heldFolders()
{
    const int process = caller();
    return process >= 0 ? *m_processes[size_t(process)].held : FileCalls::heldFolders();
}

// The process whose turn it is, by the index that the baton's side sets, or -1 when the test
// itself makes the call.
int FolderFiles::caller() const
{
    return batonWriter >= 0 && size_t(batonWriter) < m_processes.size() ? batonWriter : -1;
}

// Turns a name into the bit by which two calls are seen to touch the same thing; 0 means that the
// call touches nothing whose order matters. With two files and two runs, 1.vkt is target 3 and
// gives 1 << 4, a hidden name of run B gives 1 << 7, and one of the earlier run 1 << 8.
unsigned FolderFiles::bitsOf(const std::string& name) const
{
    if (name == kFolder)
        return 1u;
    // The folder above: nothing here renames, removes or locks it but beside other writers, so a look at it, a hold of
    // it beside them and its end commute with every call.
    if (name == kParent)
        return 0;
    const auto target = std::find(m_targets.begin(), m_targets.end(), name);
    if (target != m_targets.end())
        return 1u << (1 + (target - m_targets.begin()));
    if (!inFolderOf(name, kFolder))
        return 0;
    // A hidden name is its maker's: a name that no one has made yet is the caller's, who is about to make it.
    const auto maker = m_nameMaker.find(name);
    const int who = maker != m_nameMaker.end() ? maker->second : caller();
    const int first = 1 + int(m_targets.size());
    return who == kEarlierRun || who < 0 ? 1u << (m_bits - 1) : 1u << (first + who);
}

// The bits of all that a process has open, which its end lets go at once.
unsigned FolderFiles::openBits(int process) const
{
    unsigned bits = 0;
    for (const auto& [fd, owner] : m_descriptorProcess)
        if (owner == process)
            bits |= bitsOfFile(m_descriptions.at(m_descriptors.at(fd)).file);
    return bits;
}

// Every folder but the one above shares bit 0. A regular file answers with all names that it ever
// had, since a rename or a removal of any of them shows through an open descriptor, for example in
// its link count.
unsigned FolderFiles::bitsOfFile(long file) const
{
    const auto f = m_files.find(file);
    if (f == m_files.end())
        return 0;
    if (file == m_parentFile)
        return 0;
    return f->second.kind == Kind::Folder ? 1u : f->second.everNames;
}

// The name as printed in an order. Hidden names all become "~", so that their random part does not
// show in the labels.
std::string FolderFiles::shown(const std::string& name) const
{
    if (name == kFolder)
        return "folder";
    if (isTarget(name) || !inFolderOf(name, kFolder))
        return name.substr(name.rfind('/') + 1);
    return "~";
}

// The gate of each call: false means that the process is dead, or was killed just now, and that
// the call must fail without touching anything. Callers pass false for killPoint where a kill
// tells nothing that a kill at another call does not.
bool FolderFiles::enter(bool killPoint)
{
    const int process = caller();
    if (process < 0)
        return true;
    Process& p = m_processes[size_t(process)];
    if (p.dead)
        return false;
    ++p.calls;
    // Points are counted from 0, in the run to be killed alone. With killAt 0 that run dies before
    // its first such call; with a negative killAt, killHere is asked at each point instead.
    const int point = process == m_setup.killed && killPoint ? p.killPoints++ : -1;
    if (point >= 0 && (m_setup.killAt >= 0 ? point == m_setup.killAt : killHere && killHere()))
    {
        m_killedAtCall = point;
        // Killed outright before this call: its turn comes as any call's, and then the process is gone, with the locks
        // of the files that it has open (the folder's among them), and those files where nothing else holds them. It
        // changes no name: the calls of others on the folder's name alone commute with it.
        const long lock = m_names.count(kFolder) ? m_names.at(kFolder) : -1;
        turn("killed", openBits(process) & ~1u, true, false, true, lock);
        end(process, true);
        return false;
    }
    // A run that keeps making calls would never end.
    if (p.calls > 20000)
    {
        // Turns an endless loop in a run, such as a retry that never succeeds, into a broken rule
        // instead of a test that hangs.
        broke(std::string(1, writerName(size_t(process))) + " makes calls for ever");
        end(process, true);
        return false;
    }
    return true;
}

// Hands the call to the baton as a Step and returns when its turn has come. Other runs may have
// changed any name in between, so what a call decides by a name must be looked up after this, not
// before.
void FolderFiles::turn(const std::string& label, unsigned names, bool changes, bool creates, bool mayFree,
                       long lockFile)
{
    const int process = caller();
    if (process < 0 || !m_baton)
        return;
    Step step;
    step.label = stepLabel(size_t(process), label, "", "");
    step.names = names;
    step.changesNames = changes;
    step.creates = creates && m_setup.fs.reusesNumbers;
    step.mayFree = mayFree && m_setup.fs.reusesNumbers;
    step.lockFile = lockFile;
    step.process = process;
    step.fiber = process;
    // Cleared first: if this call needs no turn, changedNothing() must not alter the step of an
    // earlier call that is still in m_granted.
    m_waited[size_t(process)] = false;
    // A call that touches no name that matters, makes or frees no inode number and concerns no
    // lock comes out the same in any order, so it goes on without waiting and adds no orders to
    // explore.
    if (step.names == 0 && !step.creates && !step.mayFree && step.lockFile < 0)
        return;
    // Copied before the step is moved into the baton, since the label and the granted step are
    // needed after the wait.
    const Step made = step;
    m_baton->wait(std::move(step));
    m_granted[size_t(process)] = made;
    m_waited[size_t(process)] = true;
    ++m_step;
    m_order.push_back(made.label);
}

// Lowers the granted step to a mere look, once the call turns out to leave the names as they were.
// A step is announced by the most that it may do: an mkdir that finds the name taken did not
// change anything, and two such calls may be swapped. The lock file and the names stay.
void FolderFiles::changedNothing()
{
    const int process = caller();
    if (process < 0 || !m_waited[size_t(process)])
        return;
    Step& step = m_granted[size_t(process)];
    step.changesNames = false;
    step.creates = false;
    step.mayFree = false;
}

int FolderFiles::fail(int error)
{
    errno = error;
    return -1;
}

// For calls that announced a change and then failed. Plain fail() serves those that failed before
// their turn or announced no change.
int FolderFiles::refused(int error)
{
    changedNothing();
    return fail(error);
}

// Keeps each broken rule once, however often it is broken in one order. The text is what a test
// searches for the words of its rule.
void FolderFiles::broke(const std::string& what)
{
    if (m_broken.find(what) == std::string::npos)
        m_broken += what + "; ";
}

// A hidden name whose maker was not noted counts as the earlier run's. Only names that AtomicFile
// itself reads as its temporary ones qualify.
bool FolderFiles::hiddenOfAnEndedWriter(const std::string& name) const
{
    if (!Filesystem::AtomicFile::temporaryTargetName(name.substr(name.rfind('/') + 1)))
        return false;
    const auto maker = m_nameMaker.find(name);
    const int who = maker != m_nameMaker.end() ? maker->second : kEarlierRun;
    return who == kEarlierRun || (who >= 0 && !alive(who));
}

// "/a/b" gives "/a", and "/a" gives "/". The name must hold a slash.
std::string FolderFiles::parentOf(const std::string& name) const
{
    const size_t slash = name.rfind('/');
    return slash == 0 ? std::string("/") : name.substr(0, slash);
}

// The device, owner, group and modes are the same for all files of a kind. What tells files apart
// is the inode number, which a later file may get again, and the link count, which falls to 0 for
// an open file without a name.
void FolderFiles::describe(const File& f, struct stat* status) const
{
    *status = {};
    status->st_dev = 1;
    status->st_ino = f.inode;
    status->st_mode = f.kind == Kind::Folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    status->st_nlink = nlink_t(f.kind == Kind::Folder ? 2 : f.names);
    status->st_size = off_t(f.content.size());
    status->st_uid = 1000;
    status->st_gid = 100;
}

// Closes what the process has open, which drops its locks, and marks it dead. A second end does
// nothing. The caller takes the turn beforehand.
void FolderFiles::end(int process, bool killedOutright)
{
    Process& p = m_processes[size_t(process)];
    if (p.dead)
        return;
    // Gathered first, because dropDescriptor() erases from the very map that is walked here.
    std::vector<int> fds;
    for (const auto& [fd, owner] : m_descriptorProcess)
        if (owner == process)
            fds.push_back(fd);
    for (const int fd : fds)
    {
        // A lock that outlives its process stays with a description that no process has any more.
        if (killedOutright && m_setup.flaw == Flaw::LockOutlivesItsRun)
        {
            // The descriptor goes but its description stays with the lock in the folder's file, so
            // flock() still refuses others while no live process holds it.
            const Description& d = m_descriptions.at(m_descriptors.at(fd));
            if (m_files.at(d.file).kind == Kind::Folder && m_files.at(d.file).locks.count(m_descriptors.at(fd)))
            {
                m_descriptors.erase(fd);
                m_descriptorProcess.erase(fd);
                continue;
            }
        }
        dropDescriptor(fd);
    }
    // Set before the writer is parked, so that whatever runs next finds the process dead and its
    // descriptors gone.
    p.dead = true;
    p.killed = killedOutright;
    p.endedAt = long(m_step);
    if (killedOutright && m_baton)
        m_baton->park(size_t(process));
}

void FolderFiles::exitProcess(int process)
{
    if (!alive(process))
        return;
    // A process that has closed every descriptor changes nothing as it ends: it takes no turn.
    if (descriptorsOf(process) > 0)
    {
        const long lock = m_names.count(kFolder) ? m_names.at(kFolder) : -1;
        turn("exit", openBits(process) & ~1u, true, false, true, lock);
    }
    end(process, false);
}

// A flock belongs to the description, not to the descriptor: with a duplicate still open the count
// only falls from 2 to 1 and the lock stays. The last one releases the lock and, if the file has
// no name either, the file.
void FolderFiles::dropDescriptor(int fd)
{
    const auto at = m_descriptors.find(fd);
    if (at == m_descriptors.end())
        return;
    const long description = at->second;
    m_descriptors.erase(at);
    m_descriptorProcess.erase(fd);
    Description& d = m_descriptions.at(description);
    if (--d.descriptors > 0)
        return;
    File& f = m_files.at(d.file);
    // Copied out, since erasing the description below ends the reference d.
    const long file = d.file;
    f.locks.erase(description);
    --f.descriptions;
    m_descriptions.erase(description);
    freeIfUnused(file);
}

// Leads from the random name that the library uses to the repeatable one stored here. Names that
// came from listFolder() are already the repeatable ones and pass unchanged.
std::string FolderFiles::known(const char* path) const
{
    const auto at = m_known.find(path);
    return at == m_known.end() ? std::string(path) : at->second;
}

// Must be called before the names change, while the target still leads to the old file. A run may
// replace its own files, and hidden names are not judged here.
void FolderFiles::noteReplaced(const std::string& name, const char* how)
{
    const File* replaced = fileAt(name);
    const int process = caller();
    // The mark of a fill is the folder's, replaced by the run that holds it.
    if (!replaced || name == kMark || !isTarget(name) || replaced->maker == process)
        return;
    broke(std::string(1, writerName(size_t(process))) + "'s " + how + " replaced " +
          (replaced->maker >= 0 ? std::string(1, writerName(size_t(replaced->maker))) + "'s"
                                : std::string("an earlier run's")) +
          " " + shown(name));
}

// Must be called before the name is unbound. Files of the earlier run, of dead runs and of the
// caller may go, and so may a target whose maker no longer holds the folder.
void FolderFiles::noteRemoved(const std::string& name)
{
    const File* removed = fileAt(name);
    const int process = caller();
    if (!removed || removed->maker < 0 || removed->maker == process || !alive(removed->maker))
        return;
    if (isTarget(name) && !holdsTheFolder(removed->maker))
        return;
    const std::string who(1, writerName(size_t(process))), whose(1, writerName(size_t(removed->maker)));
    // The unfinished file of a live writer, which holds its lock, is never removed; a live run's own files are not
    // where the runs are kept apart.
    if (!isTarget(name))
    {
        for (const auto& [description, exclusive] : removed->locks)
            if (exclusive && m_descriptions.at(description).process == removed->maker)
                broke(who + " removed the unfinished file of " + whose + ", which writes it");
        return;
    }
    if (m_setup.checksRunsKeptApart())
        broke(who + " removed " + whose + "'s " + shown(name) + " while " + whose + " held the folder");
}

// Opens or creates, and always makes a new description, so two opens of one folder in the same
// process hold separate locks.
int FolderFiles::open(const char* path, int flags, mode_t)
{
    std::string name = known(path);
    // A kill before a call on the folder above leaves what the others see as a kill at the next call.
    if (!enter(name != kParent))
        return fail(EIO);
    const bool create = (flags & O_CREAT) != 0;
    // A new hidden name of a run is known by one that a run of the same calls gives it again.
    if (create && !m_names.count(name) && inFolderOf(name, kFolder) && !isTarget(name) && caller() >= 0 &&
        name.size() > 12 && name.compare(name.size() - 4, 4, ".tmp") == 0)
    {
        // The eight random characters before ".tmp" become the run's letter and a count of seven
        // digits over all runs: the twelfth hidden file, made by run B, ends in "B0000012.tmp".
        // m_known keeps the way from the library's name to it.
        std::string random(1, writerName(size_t(caller())));
        const std::string count = std::to_string(++m_hiddenMade);
        random += std::string(7 - count.size(), '0') + count;
        std::string again = name;
        again.replace(name.size() - 12, 8, random);
        m_known[name] = again;
        name = again;
    }
    // Announced as a change and a creation whenever O_CREAT is given, as whether the name is taken
    // is known only once the turn has come.
    turn(std::string(create ? "create " : (flags & O_DIRECTORY) ? "opendir " : (flags & O_PATH) ? "look " : "open ") +
             shown(name),
         bitsOf(name), create, create);
    const auto at = m_names.find(name);
    long file = -1;
    if (at == m_names.end())
    {
        if (!create)
            return refused(ENOENT);
        const File* folder = fileAt(parentOf(name));
        if (!folder || folder->kind != Kind::Folder)
            return refused(ENOENT);
        file = make(Kind::Regular, caller());
        // The first maker of a name stays its maker, so the bit of a hidden name does not move to
        // another run.
        m_nameMaker.emplace(name, caller());
        bind(name, file);
        if (inFolderOf(name, kFolder) && caller() >= 0)
            ++m_processes[size_t(caller())].changes;
    }
    else
    {
        // The name was there, so even an open with O_CREAT was only a look.
        changedNothing();
        if (create && (flags & O_EXCL))
            return fail(EEXIST);
        file = at->second;
        const File& f = m_files.at(file);
        if ((flags & O_DIRECTORY) && f.kind != Kind::Folder)
            return fail(ENOTDIR);
        if (f.kind == Kind::Folder && (flags & O_ACCMODE) != O_RDONLY && !(flags & O_PATH))
            return fail(EISDIR);
    }
    const long description = m_nextDescription++;
    Description& d = m_descriptions[description];
    d.file = file;
    d.process = caller();
    // Kept for flock(), which on NFS grants an exclusive lock on a file only through a description
    // that may write.
    d.access = flags & O_ACCMODE;
    d.pathOnly = (flags & O_PATH) != 0;
    d.descriptors = 1;
    ++m_files.at(file).descriptions;
    const int fd = m_nextFd++;
    m_descriptors[fd] = description;
    m_descriptorProcess[fd] = caller();
    return fd;
}

// Closing is announced as freeing when this is the last use of a file without names, and as
// touching a lock when the description holds one that goes with it.
int FolderFiles::close(int fd)
{
    if (!enter(!onTheFolderAbove(fd)))
        return fail(EIO);
    const auto at = m_descriptors.find(fd);
    if (at == m_descriptors.end())
        return fail(EBADF);
    const Description& d = m_descriptions.at(at->second);
    const File& f = m_files.at(d.file);
    const bool last = d.descriptors == 1;
    const bool locks = last && f.locks.count(at->second) && d.file != m_parentFile;
    turn("close", bitsOfFile(d.file), false, false, last && f.names == 0 && f.descriptions == 1,
         locks ? d.file : -1);
    dropDescriptor(fd);
    return 0;
}

// Shares the description, and with it the lock, as dup does. No other run can see the difference,
// so it takes no turn.
int FolderFiles::duplicate(int fd)
{
    if (!enter())
        return fail(EIO);
    const auto at = m_descriptors.find(fd);
    if (at == m_descriptors.end())
        return fail(EBADF);
    ++m_descriptions.at(at->second).descriptors;
    const int own = m_nextFd++;
    m_descriptors[own] = at->second;
    m_descriptorProcess[own] = caller();
    return own;
}

// Appends the whole of the data, with neither short writes nor a file offset, and takes no turn.
ssize_t FolderFiles::write(int fd, const void* data, size_t size)
{
    if (!enter(false))
        return fail(EIO);
    const auto at = m_descriptors.find(fd);
    if (at == m_descriptors.end())
        return fail(EBADF);
    m_files.at(m_descriptions.at(at->second).file).content.append(static_cast<const char*>(data), size);
    return ssize_t(size);
}

ssize_t FolderFiles::pread(int fd, void* data, size_t size, off_t offset)
{
    if (!enter(false))
        return fail(EIO);
    const auto at = m_descriptors.find(fd);
    if (at == m_descriptors.end())
        return fail(EBADF);
    const std::string& content = m_files.at(m_descriptions.at(at->second).file).content;
    if (offset < 0)
        return fail(EINVAL);
    if (size_t(offset) >= content.size())
        return 0;
    // Short at the end of the file: of 10 bytes, a read of 4 at offset 8 gives 2. From the end on
    // it gives 0.
    const size_t count = std::min(size, content.size() - size_t(offset));
    std::memcpy(data, content.data() + offset, count);
    return ssize_t(count);
}

// Modes are not kept: describe() gives fixed ones.
int FolderFiles::fchmod(int fd, mode_t)
{
    if (!enter(false))
        return fail(EIO);
    return m_descriptors.count(fd) ? 0 : fail(EBADF);
}

// Succeeds only where it changes nothing. An id of -1 leaves the owner or group as it is, as in
// the real call.
int FolderFiles::fchown(int fd, uid_t owner, gid_t group)
{
    if (!enter(false))
        return fail(EIO);
    if (!m_descriptors.count(fd))
        return fail(EBADF);
    // Every file is of the one user and group.
    return (owner == uid_t(-1) || owner == 1000) && (group == gid_t(-1) || group == 100) ? 0 : fail(EPERM);
}

bool FolderFiles::onTheFolderAbove(int fd) const
{
    const auto at = m_descriptors.find(fd);
    return at != m_descriptors.end() && m_descriptions.at(at->second).file == m_parentFile;
}

int FolderFiles::fstat(int fd, struct stat* status)
{
    if (!enter(false))
        return fail(EIO);
    const auto at = m_descriptors.find(fd);
    if (at == m_descriptors.end())
        return fail(EBADF);
    // Found before the turn, which is sound for a descriptor: only its own process closes it, and
    // its description keeps the file in being while others run. The file is described after the
    // turn, as its link count may have changed.
    const long file = m_descriptions.at(at->second).file;
    turn("fstat", bitsOfFile(file), false);
    describe(m_files.at(file), status);
    return 0;
}

// The model makes folders and regular files only, so there is no symbolic link to follow.
int FolderFiles::stat(const char* path, struct stat* status)
{
    return lstat(path, status);
}

int FolderFiles::lstat(const char* path, struct stat* status)
{
    if (!enter(false))
        return fail(EIO);
    const std::string name = known(path);
    turn("look " + shown(name), bitsOf(name), false);
    const File* f = fileAt(name);
    if (!f)
        return fail(ENOENT);
    if (name == kMark && caller() >= 0)
        m_processes[size_t(caller())].markOfALiveRun = f->maker != caller() && holdsTheFolder(f->maker);
    describe(*f, status);
    return 0;
}

int FolderFiles::access(const char* path, int)
{
    struct stat status
    {
    };
    return lstat(path, &status);
}

// A conflict is answered at once with EWOULDBLOCK, never by waiting. Locks are kept by
// description, with true for an exclusive one, so a repeated call on the same description changes
// its own lock.
int FolderFiles::flock(int fd, int operation)
{
    if (!enter(!onTheFolderAbove(fd)))
        return fail(EIO);
    const auto at = m_descriptors.find(fd);
    if (at == m_descriptors.end())
        return fail(EBADF);
    const long description = at->second;
    const Description& d = m_descriptions.at(description);
    File& f = m_files.at(d.file);
    const bool folder = f.kind == Kind::Folder;
    // Holds of the folder above beside other writers commute with each other; nothing here holds it as its own.
    if (d.file == m_parentFile && (operation & LOCK_EX))
        broke(std::string(1, writerName(size_t(d.process))) + " locks the folder above its folder as its own");
    turn(std::string((operation & LOCK_UN) ? "unlock " : "flock ") + (folder ? "folder" : "~"), bitsOfFile(d.file),
         false, false, false, d.file == m_parentFile ? -1 : d.file);
    const auto locks = m_setup.fs.locks;
    // A folder's lock on NFS is the client's own; with the lock service missing, so are those of files on that
    // client, whose calls the server refuses.
    if (!folder && locks == PairCommitModel::LockKind::None)
        return fail(ENOLCK);
    if (!folder && locks == PairCommitModel::LockKind::Nfs && (operation & LOCK_EX) && d.access == O_RDONLY)
        return fail(EBADF);
    if (operation & LOCK_UN)
    {
        f.locks.erase(description);
        return 0;
    }
    // Here a lock conflicts only with those of the same client: runs on clients 0 and 1 both get
    // the exclusive lock on the folder, while two runs on client 0 are kept apart.
    const bool clientLocal = folder && locks != PairCommitModel::LockKind::Local;
    const auto conflicts = [&](long other) {
        if (other == description)
            return false;
        if (m_setup.flaw == Flaw::LockNotShared && folder)
            return false;
        const Description& o = m_descriptions.at(other);
        const int otherClient = o.process >= 0 ? m_processes[size_t(o.process)].client : -1;
        return !clientLocal || otherClient == m_processes[size_t(d.process)].client;
    };
    const bool exclusive = (operation & LOCK_EX) != 0;
    bool blocked = false;
    // Two shared locks go together; either one being exclusive is enough to refuse.
    for (const auto& [other, otherExclusive] : f.locks)
        if (conflicts(other) && (exclusive || otherExclusive))
            blocked = true;
    if (blocked)
    {
        if (folder)
        {
            // The live runs that held the folder at the moment of the refusal, replacing those of
            // an earlier refusal. An empty set means that no live run stood in the way, as with a
            // lock that outlived its run.
            std::set<int>& by = m_processes[size_t(d.process)].refusedBy;
            by.clear();
            for (const auto& [other, otherExclusive] : f.locks)
                if (other != description && alive(m_descriptions.at(other).process))
                    by.insert(m_descriptions.at(other).process);
        }
        return fail(EWOULDBLOCK);
    }
    // Where locks exclude each other, no other hold is left at this point. One is found only when
    // conflicts() let it pass, for the flaw or for another client.
    if (folder && exclusive)
        for (const auto& [other, otherExclusive] : f.locks)
        {
            const int holder = m_descriptions.at(other).process;
            if (other != description && holder >= 0 && alive(holder) && m_setup.checksRunsKeptApart())
                broke(std::string(1, writerName(size_t(d.process))) + " and " + writerName(size_t(holder)) +
                      " hold the folder at once");
        }
    // Replaces the mode that this description held before, so a shared lock can become exclusive
    // in place.
    f.locks[description] = exclusive;
    return 0;
}

int FolderFiles::rename(const char* from, const char* to)
{
    if (!enter())
        return fail(EIO);
    const std::string source = known(from), target = known(to);
    turn("rename ~→" + shown(target), bitsOf(source) | bitsOf(target), true, false, true);
    const auto at = m_names.find(source);
    if (at == m_names.end())
        return refused(ENOENT);
    const File* there = fileAt(target);
    if (there && there->kind == Kind::Folder)
        return refused(EISDIR);
    const long file = at->second;
    noteReplaced(target, "rename");
    // Taken off by hand rather than by unbind(), which could free the file while it has no name
    // and before it is bound to the target.
    m_names.erase(at);
    --m_files.at(file).names;
    if (there)
        unbind(target);
    bind(target, file);
    // A call of the test itself, with no process, is counted to run 0, which keeps the index
    // valid.
    ++m_processes[size_t(std::max(caller(), 0))].changes;
    return 0;
}

int FolderFiles::renameat2(const char* from, const char* to, unsigned flags)
{
    if (!enter())
        return fail(EIO);
    const std::string source = known(from), target = known(to);
    turn(std::string((flags & RENAME_EXCHANGE) ? "exchange" : "noreplace") + " ~→" + shown(target),
         bitsOf(source) | bitsOf(target), true, false, (flags & RENAME_NOREPLACE) == 0);
    // Where the file system has no such renames, any flag gives EINVAL, and the caller must commit
    // in another way.
    if (flags != 0 && m_setup.fs.names != PairCommitModel::NameKind::Swaps)
        return refused(EINVAL);
    const auto at = m_names.find(source);
    if (at == m_names.end())
        return refused(ENOENT);
    const auto there = m_names.find(target);
    // With the flaw, a rename that may replace nothing replaces what the name holds.
    if ((flags & RENAME_NOREPLACE) && there != m_names.end() && m_setup.flaw == Flaw::ReplacingCommits)
    {
        noteReplaced(target, "rename");
        const long file = at->second;
        m_names.erase(at);
        --m_files.at(file).names;
        unbind(target);
        bind(target, file);
        ++m_processes[size_t(std::max(caller(), 0))].changes;
        return 0;
    }
    // The look at the target and the binding below happen within one turn, so no other run can
    // take the name in between.
    if ((flags & RENAME_NOREPLACE) && there != m_names.end())
        return refused(EEXIST);
    if (flags & RENAME_EXCHANGE)
    {
        if (there == m_names.end())
            return refused(ENOENT);
        noteReplaced(target, "exchange");
        // Only the files change places: if the source held file 5 and the target file 3, the
        // source now holds 3 and the target 5. Neither count of names changes, but each file has
        // gained a name that it once had.
        std::swap(at->second, there->second);
        m_files.at(at->second).everNames |= bitsOf(source);
        m_files.at(there->second).everNames |= bitsOf(target);
    }
    else
    {
        const long file = at->second;
        m_names.erase(at);
        --m_files.at(file).names;
        bind(target, file);
    }
    ++m_processes[size_t(std::max(caller(), 0))].changes;
    return 0;
}

// Gives the file a second name and leaves the first, so its link count is 2 until the source is
// unlinked. The target is never replaced, save with the flaw.
int FolderFiles::link(const char* from, const char* to)
{
    if (!enter())
        return fail(EIO);
    const std::string source = known(from), target = known(to);
    turn("link ~→" + shown(target), bitsOf(source) | bitsOf(target), true);
    if (m_setup.fs.names == PairCommitModel::NameKind::Neither)
        return refused(EPERM);
    const auto at = m_names.find(source);
    if (at == m_names.end())
        return refused(ENOENT);
    // With the flaw, a link replaces what the name holds.
    if (m_names.count(target) && m_setup.flaw == Flaw::ReplacingCommits)
    {
        noteReplaced(target, "link");
        const long file = at->second;
        unbind(target);
        bind(target, file);
        ++m_processes[size_t(std::max(caller(), 0))].changes;
        return 0;
    }
    if (m_names.count(target))
        return refused(EEXIST);
    bind(target, at->second);
    ++m_processes[size_t(std::max(caller(), 0))].changes;
    return 0;
}

// Removes the name alone. A file that some process still has open lives on without it, and its
// inode number is not given again until the last close.
int FolderFiles::unlink(const char* path)
{
    if (!enter())
        return fail(EIO);
    const std::string name = known(path);
    turn("unlink " + shown(name), bitsOf(name), true, false, true);
    const File* f = fileAt(name);
    if (!f)
        return refused(ENOENT);
    if (f->kind == Kind::Folder)
        return refused(EISDIR);
    // With the flaw, the removal of the mark of a fill is lost.
    if (name == kMark && m_setup.flaw == Flaw::MarkStays)
    {
        // Reports success with the mark still in place, so the run goes on as if its fill were
        // finished.
        changedNothing();
        return 0;
    }
    noteRemoved(name);
    unbind(name);
    ++m_processes[size_t(std::max(caller(), 0))].changes;
    return 0;
}

// Two runs that both make the folder are ordered by their turns, and the second gets EEXIST.
// Unlike a file created in the folder, the folder itself is not counted in the run's changes.
int FolderFiles::mkdir(const char* path, mode_t)
{
    if (!enter())
        return fail(EIO);
    const std::string name = known(path);
    turn("mkdir " + shown(name), bitsOf(name), true, true);
    if (m_names.count(name))
        return refused(EEXIST);
    const File* folder = fileAt(parentOf(name));
    if (!folder || folder->kind != Kind::Folder)
        return refused(ENOENT);
    bind(name, make(Kind::Folder, caller()));
    return 0;
}

// The name that the folder has now, or an empty string if the descriptor is not open or the folder
// has no name any more.
std::string FolderFiles::folderPath(int fd) const
{
    const auto at = m_descriptors.find(fd);
    if (at == m_descriptors.end())
        return {};
    const long file = m_descriptions.at(at->second).file;
    for (const auto& [name, id] : m_names)
        if (id == file)
            return name;
    return {};
}

int FolderFiles::listFolder(int fd, std::vector<std::string>& names)
{
    names.clear();
    if (!enter(false))
        return fail(EIO);
    const auto at = m_descriptors.find(fd);
    if (at == m_descriptors.end())
        return fail(EBADF);
    // The listing depends on every name in the folder, so it is announced with all bits and is
    // ordered against each change of any of them.
    turn("list folder", allBits(), false);
    const long folder = m_descriptions.at(at->second).file;
    std::string path;
    for (const auto& [name, file] : m_names)
        if (file == folder)
            path = name;
    // A folder that has lost its name is listed as empty, without an error.
    if (path.empty())
        return 0;
    bool ofEnded = true;
    for (const auto& [name, file] : m_names)
        if (inFolderOf(name, path))
        {
            // With the flaw, the runs do not see what ended writers left unfinished.
            if (m_setup.flaw == Flaw::LeavesUnfinishedFiles && hiddenOfAnEndedWriter(name))
                continue;
            names.push_back(name.substr(path.size() + 1));
            const int maker = m_files.at(file).maker;
            // One file of another run that holds the folder now is enough: the listing then did
            // not show the leavings of ended runs alone. This is noted at the listing, as the
            // holder may end before the caller acts on it.
            if (maker != caller() && holdsTheFolder(maker))
                ofEnded = false;
        }
    if (caller() >= 0)
        m_processes[size_t(caller())].listingOfEnded = ofEnded;
    return 0;
}

} // namespace FolderHoldModel
