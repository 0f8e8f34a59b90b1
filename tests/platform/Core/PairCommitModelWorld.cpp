/*
 * Builds the set-ups that the pair-commit model starts from and describes them in words. writersOn
 * makes a set-up from a file system and a number of default writers, and setupText turns a set-up
 * into one line of text, with atLockTexts giving the phrase for what lies at the lock's name. The
 * functions share no state: they work on their arguments and return new values.
 */
#include "PairCommitModelWorld.h"

#include <support/PairCommitSchedule.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace PairCommitModel {

using PairCommitTesting::writerName;

// The parameter is a copy, so the caller's file system stays as it was. The name is kept, and
// setupText adds a note to tell the two apart.
FileSystemKind numbersNotReused(FileSystemKind fs)
{
    fs.reusesNumbers = false;
    return fs;
}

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

std::string setupText(const ModelSetup& s)
{
    std::string users;
    for (const ModelWriter& w : s.writers)
        users += (users.empty() ? "" : "/") + std::string(w.uid == 0 ? "root" : std::to_string(w.uid)) +
                 (w.umask != 0 ? " umask 022" : "") + (w.locksRefused ? " refused locks" : "");
    // A 32-bit unsigned has at most 11 octal digits, so 16 characters hold it with its terminator.
    char folder[16];
    std::snprintf(folder, sizeof(folder), "%04o", unsigned(s.folderMode));
    // A negative interrupted means no signal; it is tested before the cast to size_t, which would
    // make it a huge index.
    return std::to_string(s.writers.size()) + " writers (" + users + "), " + s.fs.name +
           (s.fs.reusesNumbers || std::string_view(s.fs.name) == "tmpfs" ? "" : " (numbers not reused)") +
           (s.oldPair ? ", old pair" : ", new") + ", folder " + folder + atLockTexts(s.atLock).setup +
           (s.interrupted >= 0
                ? ", a signal at " + std::string(1, writerName(size_t(s.interrupted))) + "'s call " +
                      std::to_string(s.interruptAt) + (s.signalOnAnotherThread ? " taken by another thread" : "")
                : "");
}

ModelSetup writersOn(const FileSystemKind& fs, bool oldPair, size_t writers)
{
    ModelSetup setup;
    setup.fs = fs;
    setup.oldPair = oldPair;
    setup.writers.assign(writers, ModelWriter{});
    return setup;
}

} // namespace PairCommitModel
