#pragma once

// The platform's own: how AtomicFile and the pair lock make the files of a write known to the handler of an ending
// signal (AtomicFile::removeUnfinishedFiles).

#include "FileCalls.h"

#include <csignal>
#include <pthread.h>
#include <string>
#include <sys/stat.h>

namespace Ravelith::Filesystem::detail {

// The hidden files being written and the lock files opened, where a signal handler can find them
// (AtomicFile::removeUnfinishedFiles): the places of the process's table (FilesInFlight). A place is claimed and its
// path copied, and the file made or opened, within a change of the files in flight (InFlightChange), during which its
// thread takes no signal; a hidden file's place is given up after the file was renamed or removed, a lock file's
// before it is removed (within a change too) or closed. What the writer opened at the lock's name has a place too, but
// the handler removes it only where it judges it a lock file that a writer left (what else lies there stays).

/// A place in a process's table; none (index -1) when the path was too long or every place was taken, which leaves
/// the file unknown to the handler.
struct InFlightPlace
{
    FilesInFlight* table = nullptr;
    int index = -1;
    FilesInFlight::Place* get() const { return index >= 0 ? &table->places[index] : nullptr; }
};

/// A stretch in which the thread makes or renames hidden files of AtomicFiles, or makes, opens or removes a lock
/// file: its signals are blocked (so that no handler of this thread waits for it), and removeUnfinishedFiles waits
/// until it is over, so that it sees no file made after it looked, no pair half renamed and no lock file that is being
/// given up. Nothing in it may allocate or lock. Not entered once the process ends; the sequence with
/// removeUnfinishedFiles (which sets the flag and then reads the count) makes one of the two see the other.
class InFlightChange
{
public:
    InFlightChange() : m_table(fileCalls().filesInFlight())
    {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &m_signals);
        m_table.changes.fetch_add(1);
        if (m_table.ending.load())
            leave();
        else
            m_entered = true;
    }
    ~InFlightChange()
    {
        if (m_entered)
            leave();
    }
    InFlightChange(const InFlightChange&) = delete;
    InFlightChange& operator=(const InFlightChange&) = delete;

    bool entered() const { return m_entered; }
    FilesInFlight& table() const { return m_table; }

private:
    void leave()
    {
        m_table.changes.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &m_signals, nullptr);
        m_entered = false;
    }

    FilesInFlight& m_table;
    sigset_t m_signals{};
    bool m_entered = false;
};

/// Once the process ends on a signal, a write that failed, or files written together that took their names, wait
/// for the end (three seconds at most) rather than return: the thread would go on to report what the handler is
/// undoing, or end the process itself before the handler has removed what was left to it (the lock file that the
/// writer could no longer give up once the process was ending).
void awaitTheEndOnASignal();

/// Claims a place for the path (a name in the folder of the descriptor `folder`, or a path for AT_FDCWD) within an
/// InFlightChange. The folder's descriptor must stay open while the place is taken.
InFlightPlace claimInFlight(const InFlightChange& change, int folder, const std::string& path);

/// The file exists under the place's path; `lock`, a lock file's descriptor, of one that the writer made (`made`) or
/// found at the lock's name.
void markInFlightWritten(const InFlightPlace& at, int lock = -1, bool made = true);

/// Whether the file (the fstat of a descriptor of it) is one that a writer takes over at the lock's name as a lock file
/// that a writer left: a regular file, empty, of one name. Only such a file, or the writer's own, is removed, by the
/// writer that holds it or by the handler of an ending signal, each judging it as it removes it; and only such a file
/// of the writer's user is given every user's mode. A second name of another file, or a file with content, is no lock
/// file, and keeps its names, mode, owner and content.
inline bool takenOverAsALockFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_size == 0;
}

/// Gives the place up, unless removeUnfinishedFiles took it (it may be reading its path): whether it was given up (or
/// there was none).
bool releaseInFlight(InFlightPlace& at);

/// What a file made or opened in flight is to the handler of an ending signal.
enum class InFlightFile
{
    Hidden,       ///< a hidden file of the writer's own, removed
    MadeLockFile, ///< a lock file that the writer made, removed while the process holds its lock and the name holds it
    /// What lies at the lock's name, removed so only where it is a lock file that a writer left (takenOverAsALockFile)
    AtTheLocksName,
};

/// Makes or opens a file within a change of the files in flight, so that the handler of an ending signal knows it from
/// the moment it exists: `open` (which must not allocate) gives the descriptor, or -1 with errno set; the place is
/// claimed for the path in the folder and kept while the file is open, recording what the file is to the handler
/// (`kind`). The descriptor in `fd` and errno in `error`; false, with `fd` -1, where the process ends and no change may
/// begin.
template <typename Open>
bool openInFlight(InFlightPlace& place, int folder, const std::string& path, InFlightFile kind, int& fd, int& error,
                  Open&& open)
{
    fd = -1;
    InFlightChange change;
    if (!change.entered())
        return false;
    place = claimInFlight(change, folder, path);
    fd = open();
    error = errno;
    if (fd >= 0)
        markInFlightWritten(place, kind == InFlightFile::Hidden ? -1 : fd, kind == InFlightFile::MadeLockFile);
    else
        releaseInFlight(place);
    return true;
}

} // namespace Ravelith::Filesystem::detail
