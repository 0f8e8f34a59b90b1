/*
 * Builds the worlds that the commit model runs in and describes each as one line of text. A
 * setup's layout decides both which names a writer's pair takes and which folders exist, so the
 * two switches over it have to agree. The text is assembled from fragments that are empty for
 * default values and otherwise carry their own leading comma, so a plain setup prints short and a
 * failing one can be rebuilt from what is printed. Nothing here keeps state: each function works
 * from its arguments and the header's constants alone.
 */
#include "PairCommitModelWorld.h"

#include <support/PairCommitSchedule.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace PairCommitModel {

using PairCommitTesting::writerName;

FileSystemKind numbersNotReused(FileSystemKind fs)
{
    // The parameter is a copy, so shared constants such as kExt4 keep their flag. The name stays
    // as it was, which is why setupText() has to mark the difference itself.
    fs.reusesNumbers = false;
    return fs;
}

// The result is appended directly after the folder's mode, so each text but the empty one must
// begin with a comma and a space. "A" in these texts is the setup's first writer.
const char* atLockText(AtLock at)
{
    switch (at)
    {
        case AtLock::Nothing: return "";
        case AtLock::StaleLockFile: return ", a stale lock file";
        case AtLock::OwnReadOnlyFile: return ", A's own file of mode 0444 at the lock's name";
        case AtLock::OtherUsersFile: return ", another user's file of mode 0644 at the lock's name";
        case AtLock::OtherUsersPrivateFile: return ", another user's file of mode 0600 at the lock's name";
        case AtLock::HeldByAnother: return ", a lock file whose lock another process holds";
        case AtLock::Fifo: return ", a named pipe at the lock's name";
        case AtLock::Socket: return ", a socket at the lock's name";
        case AtLock::Link: return ", a link at the lock's name";
        case AtLock::Folder: return ", a folder at the lock's name";
        case AtLock::LinkToOldData: return ", the old data file at the lock's name";
        case AtLock::LinkedGroupFile: return ", a second name of A's user's file of mode 0460 at the lock's name";
        case AtLock::LinkedPrivateKey: return ", a second name of A's user's file of mode 0400 at the lock's name";
        case AtLock::LinkedEmptyFile: return ", a second name of A's user's empty file of mode 0444 at the lock's name";
        case AtLock::OwnFileWithContent: return ", A's own file with content of mode 0644 at the lock's name";
        case AtLock::OwnReadOnlyFileWithContent: return ", A's own file with content of mode 0400 at the lock's name";
        case AtLock::OtherUsersFileWithContent:
            return ", another user's file with content of mode 0664 in the writers' group at the lock's name";
        case AtLock::ReadOnlyFifo: return ", another user's named pipe of mode 0444 at the lock's name";
        case AtLock::FifoWithAReader: return ", a named pipe with a reader at the lock's name";
        case AtLock::OneFileAtTwoLockNames: return ", another user's notes at the lock's names of two folders";
        case AtLock::OneEmptyFileAtTwoLockNames:
            return ", another user's empty file at the lock's names of two folders";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new enumerator has no text.
    return "";
}

// In the first two layouts the writer's number is ignored: all writers compete for the same two
// names.
ModelPair pairOf(const ModelSetup& setup, size_t writer)
{
    switch (setup.layout)
    {
        case Layout::OneFolder: return {kModelData, kModelHeader};
        case Layout::PairAcrossTwoFolders: return {std::string(kModelSecondFolder) + "/out.raw", kModelHeader};
        case Layout::TwoPairsOverThreeFolders:
            // Writers 0 and 2 get e/a.raw with d/out.mhd, writers 1 and 3 get e/b.raw with
            // f/out.mhd. The two pairs share no name, only folder e.
            return writer % 2 == 0 ? ModelPair{std::string(kModelSecondFolder) + "/a.raw", kModelHeader}
                                   : ModelPair{std::string(kModelSecondFolder) + "/b.raw",
                                               std::string(kModelThirdFolder) + "/out.mhd"};
    }
    return {};
}

// Has to list every folder that pairOf() can return for the layout; a new layout needs a case in
// both.
std::vector<std::string> foldersOf(const ModelSetup& setup)
{
    switch (setup.layout)
    {
        case Layout::OneFolder: return {kModelFolder};
        case Layout::PairAcrossTwoFolders: return {kModelFolder, kModelSecondFolder};
        case Layout::TwoPairsOverThreeFolders: return {kModelFolder, kModelSecondFolder, kModelThirdFolder};
    }
    return {};
}

std::string lockPathIn(const std::string& folder)
{
    return folder + "/.pair-renames.lockfile.tmp";
}

std::string folderOfName(const std::string& name)
{
    // "/model/d/out.raw" has its last slash at index 8, which leaves "/model/d". A name without a
    // slash comes back whole, since rfind then gives npos.
    return name.substr(0, name.rfind('/'));
}

namespace {

const char* layoutText(Layout layout)
{
    switch (layout)
    {
        case Layout::OneFolder: return "";
        case Layout::PairAcrossTwoFolders: return ", the pair across two folders";
        case Layout::TwoPairsOverThreeFolders: return ", two pairs over three folders";
    }
    return "";
}

const char* linkedText(LinkedByTheIntruder linked)
{
    switch (linked)
    {
        case LinkedByTheIntruder::Nothing: return "";
        case LinkedByTheIntruder::HiddenData: return ", another user linking A's hidden data file at a lock's name";
        case LinkedByTheIntruder::HiddenHeader: return ", another user linking A's hidden header at a lock's name";
        case LinkedByTheIntruder::LockFile: return ", another user linking A's lock file at a lock's name";
    }
    return "";
}

const char* changedText(ChangedAfterEveryLock changed)
{
    switch (changed)
    {
        case ChangedAfterEveryLock::Nothing: return "";
        case ChangedAfterEveryLock::TheLockedName:
            return ", another user renaming a new file over the lock's name after every lock taken there";
        case ChangedAfterEveryLock::TheOtherNames:
            return ", another user renaming a new file of a lower number, whose lock it holds, over the other folders' "
                   "lock's names after every lock taken";
    }
    return "";
}

} // namespace

std::string setupText(const ModelSetup& s)
{
    std::string users;
    for (const ModelWriter& w : s.writers)
    {
        char umask[16];
        // At least three octal digits, so a umask of 022 prints as " umask 022". It is formatted
        // for every writer but used below only when the umask is not 0.
        std::snprintf(umask, sizeof(umask), " umask %03o", unsigned(w.umask));
        // Writers are joined by slashes, and only what differs from the defaults is added; 100 is
        // kWritersGroup. Root and user 1000, both of umask 022, give "root umask 022/1000 umask
        // 022". For startsAfter the test is >= 0 because 0 is a real writer, A.
        users += (users.empty() ? "" : "/") + std::string(w.uid == 0 ? "root" : std::to_string(w.uid)) +
                 (w.gid != 100 ? " group " + std::to_string(w.gid) : "") + (w.umask != 0 ? umask : "") +
                 (w.client != 0 ? " on client " + std::to_string(w.client) : "") +
                 (w.locksRefused ? " refused locks" : "") + (w.lockFileRefused ? " refused the lock file's lock" : "") +
                 (w.changesAnyMode ? " changing any file's mode" : "") +
                 (w.startsAfter >= 0 ? std::string(" starting after ") + writerName(size_t(w.startsAfter)) + "'s end"
                                     : std::string());
    }
    char folder[16];
    // Four digits keep the sticky and set-ID bits visible: 01777 prints as 1777, 0777 as 0777.
    std::snprintf(folder, sizeof(folder), "%04o", unsigned(s.folderMode));
    // Two default writers on tmpfs without an old pair give "2 writers (1000/1000), tmpfs, new,
    // folder 0777". tmpfs is exempt from the remark on numbers because it never reuses them
    // anyway. A signal or kill is printed only when both its writer and its call are set. failAt
    // and failError are not printed, so setups that differ only there read the same.
    return std::to_string(s.writers.size()) + " writers (" + users + "), " + s.fs.name +
           (s.fs.reusesNumbers || std::string_view(s.fs.name) == "tmpfs" ? "" : " (numbers not reused)") +
           (s.oldPair ? ", old pair" : ", new") + ", folder " + folder + atLockText(s.atLock) +
           (s.interrupted >= 0 && s.interruptAt >= 0
                ? ", a signal at " + std::string(1, writerName(size_t(s.interrupted))) + "'s call " +
                      std::to_string(s.interruptAt) + (s.signalOnAnotherThread ? " taken by another thread" : "")
                : "") +
           (s.killed >= 0 && s.killAt >= 0 ? ", " + std::string(1, writerName(size_t(s.killed))) +
                                                 " killed at its call " + std::to_string(s.killAt)
                                           : "") +
           (s.intruder ? ", another user renaming a file over the lock's name" : "") + layoutText(s.layout) +
           linkedText(s.linked) + changedText(s.changed) + (s.single ? ", one file each" : "") +
           (s.remover ? ", a run removing the hidden files that no live writer holds" : "");
}

ModelSetup writersOn(const FileSystemKind& fs, bool oldPair, size_t writers)
{
    ModelSetup setup;
    setup.fs = fs;
    setup.oldPair = oldPair;
    // Replaces the two writers that a ModelSetup starts with. All get user 1000, umask 0 and the
    // writers' group; tests that need other users change the returned setup.
    setup.writers.assign(writers, ModelWriter{});
    return setup;
}

} // namespace PairCommitModel
