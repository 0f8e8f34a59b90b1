#pragma once

// The platform's own: how AtomicFile and the pair lock make the files of a write known to the handler of an ending
// signal (AtomicFile::removeUnfinishedFiles).

#include "FileCalls.h"

#include <csignal>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace Ravelith::Filesystem::detail {

// The hidden files being written and the lock files opened, where a signal handler can find them
// (AtomicFile::removeUnfinishedFiles): the places of the process's table (FilesInFlight). A place is claimed and its
// path copied, and the file made or opened, within a change of the files in flight (InFlightChange), during which its
// thread takes no signal; a hidden file's place is given up after the file was renamed or removed, a lock file's
// before it is removed (within a change too) or closed. Only a lock file that the writer made or takes over has a
// place: what lies at the lock's name is judged within the change that opens it, and anything else there has its place
// given up within it.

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

/// Claims a place for the path within an InFlightChange.
InFlightPlace claimInFlight(const InFlightChange& change, const std::string& path);

/// The file exists under the place's path; `lock`, a lock file's descriptor, of one that the writer made (`made`) or
/// took over.
void markInFlightWritten(const InFlightPlace& at, int lock = -1, bool made = true);

/// Whether the file (the fstat of a descriptor of it) is one that a writer takes over at the lock's name as a lock file
/// that a writer left: a regular file, empty, of one name. Only such a file (or the writer's own) is given a place, and
/// removed, by the writer that holds it or by the handler of an ending signal, each judging it again when it removes
/// it; a second name of another file, or a file with content, is no lock file, and keeps its names, mode, owner and
/// content.
inline bool takenOverAsALockFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_size == 0;
}

/// Gives the place up, unless removeUnfinishedFiles took it (it may be reading its path): whether it was given up (or
/// there was none).
bool releaseInFlight(InFlightPlace& at);

/// Makes or opens a file within a change of the files in flight: `open` (which must not allocate) gives the
/// descriptor, or -1 with errno set; the place is claimed for the path, and `known` (called within the change on the
/// open descriptor, and which must not allocate either) marks it, or says that the handler of an ending signal is not
/// to learn of the file, whose place is then given up. The descriptor in `fd` and errno of the open in `error`; false,
/// with `fd` -1, where the process ends and no change may begin.
template <typename Open, typename Known>
bool openWithinAChange(InFlightPlace& place, const std::string& path, int& fd, int& error, Open&& open, Known&& known)
{
    fd = -1;
    InFlightChange change;
    if (!change.entered())
        return false;
    place = claimInFlight(change, path);
    fd = open();
    error = errno;
    if (fd < 0 || !known(fd))
        releaseInFlight(place);
    return true;
}

/// Makes a file within a change of the files in flight, so that the handler of an ending signal knows it from the
/// moment it exists (see openWithinAChange): the place is kept while the file is open, recording the descriptor of a
/// lock file that the writer makes (`lockFile`).
template <typename Open>
bool openInFlight(InFlightPlace& place, const std::string& path, bool lockFile, int& fd, int& error, Open&& open)
{
    return openWithinAChange(place, path, fd, error, std::forward<Open>(open), [&](int opened) {
        markInFlightWritten(place, lockFile ? opened : -1);
        return true;
    });
}

/// Opens what lies at the lock's name within a change of the files in flight: the handler of an ending signal learns
/// of it only where it is a lock file that the writer takes over, which `status` (the descriptor's fstat, taken within
/// the same change) says; never of a named pipe or another file that lies there. `statusError` is errno of a failed
/// fstat (0: none).
template <typename Open>
bool openToTakeOverInFlight(InFlightPlace& place, const std::string& path, int& fd, int& error, struct stat& status,
                            int& statusError, Open&& open)
{
    statusError = 0;
    return openWithinAChange(place, path, fd, error, std::forward<Open>(open), [&](int opened) {
        if (fileCalls().fstat(opened, &status) != 0)
        {
            statusError = errno;
            return false;
        }
        if (!takenOverAsALockFile(status))
            return false;
        markInFlightWritten(place, opened, false);
        return true;
    });
}

} // namespace Ravelith::Filesystem::detail
