#include "FilesInFlight.h"

#include <Ravelith/Core/AtomicFile.h>

#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>

namespace Ravelith::Filesystem {

namespace {

/// The kernel's calls keep the process's one table (made before anything runs and never destroyed).
constinit FilesInFlight processFilesInFlight;

} // namespace

FilesInFlight& FileCalls::filesInFlight()
{
    return processFilesInFlight;
}

namespace detail {

void awaitTheEndOnASignal()
{
    for (int wait = 0; wait < 300 && fileCalls().filesInFlight().ending.load(); ++wait)
        fileCalls().pause(10'000'000);
}

/// Claims a place for the path in the folder within an InFlightChange.
InFlightPlace claimInFlight(const InFlightChange& change, int folder, const std::string& path)
{
    FilesInFlight& table = change.table();
    if (path.size() >= sizeof(FilesInFlight::Place::path))
        return {};
    for (int index = 0; index < FilesInFlight::kPlaces; ++index)
    {
        FilesInFlight::Place& place = table.places[index];
        int expected = FilesInFlight::Free;
        if (place.state.compare_exchange_strong(expected, FilesInFlight::Claimed))
        {
            std::memcpy(place.path, path.c_str(), path.size() + 1);
            place.folder.store(folder);
            place.lock.store(-1);
            place.made.store(true);
            return {&table, index};
        }
    }
    return {};
}

/// The file exists under the place's path; `lock`, a lock file's descriptor, of one that the writer made (`made`) or
/// found at the lock's name.
void markInFlightWritten(const InFlightPlace& at, int lock, bool made)
{
    if (FilesInFlight::Place* place = at.get())
    {
        place->lock.store(lock);
        place->made.store(made);
        place->state.store(FilesInFlight::Written);
    }
}

/// Gives the place up, unless removeUnfinishedFiles took it (it may be reading its path): whether it was given up (or
/// there was none).
bool releaseInFlight(InFlightPlace& at)
{
    FilesInFlight::Place* place = std::exchange(at, InFlightPlace{}).get();
    if (!place)
        return true;
    for (const int from : {FilesInFlight::Claimed, FilesInFlight::Written})
    {
        int expected = from;
        if (place->state.compare_exchange_strong(expected, FilesInFlight::Free))
            return true;
    }
    return false;
}

} // namespace detail

void AtomicFile::removeUnfinishedFiles() noexcept
{
    FileCalls& calls = fileCalls();
    FilesInFlight& table = calls.filesInFlight();
    table.ending.store(true);
    // The changes under way run on threads that take no signal, and each ends after a few system calls; a file
    // system that does not answer is waited for a few seconds at most.
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (table.changes.load() != 0)
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 3)
            break;
        calls.pause(100'000);
    }
    for (FilesInFlight::Place& place : table.places)
    {
        int expected = FilesInFlight::Written;
        if (!place.state.compare_exchange_strong(expected, FilesInFlight::Removed))
            continue;
        const int lock = place.lock.load();
        const int folder = place.folder.load();
        if (lock < 0)
        {
            calls.unlinkat(folder, place.path);
            continue;
        }
        // A lock file goes only while the process holds its lock (it waited for it, or nobody else does), only where
        // it is the writer's own or a lock file that a writer left (what else lies at the lock's name, a named pipe or
        // a file with content, stays), and only while the name still holds it; another writer that holds it removes
        // it itself.
        struct stat held
        {
        }, named{};
        if (calls.flock(lock, LOCK_EX | LOCK_NB) == 0 && calls.fstat(lock, &held) == 0 &&
            (place.made.load() || detail::takenOverAsALockFile(held)) &&
            calls.fstatat(folder, place.path, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            calls.unlinkat(folder, place.path);
    }
}

} // namespace Ravelith::Filesystem
