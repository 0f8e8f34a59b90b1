#include <Ravelith/Core/SharedFolders.h>

#include "FileCalls.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace Ravelith::Filesystem {

namespace {

/// The folders above the one made that are made with it, at most.
constexpr int kMostFoldersMade = 256;
/// The depth of the folders within a folder removed or emptied that are held, as deep as the removal reaches.
constexpr int kDeepestWithin = 256;
/// The times a folder above is opened again, where another took its name meanwhile, before the make gives up.
constexpr int kMostOpens = 100;

Path folderOf(const Path& path)
{
    const Path parent = path.parentPath();
    return parent.empty() ? Path(".") : parent;
}

const char* doneText(PathChange change)
{
    switch (change)
    {
        case PathChange::Write:
        case PathChange::Replace: return "written";
        case PathChange::Remove: return "removed";
        case PathChange::MoveAway: return "moved";
        case PathChange::MakeFolder: return "made";
        case PathChange::Empty: return "emptied";
    }
    return "written";
}

/// What the user may do instead, after the refusal.
std::string instead(PathChange change, bool anotherRun)
{
    const std::string later = anotherRun ? "once that run has ended" : std::string();
    switch (change)
    {
        case PathChange::Write:
        case PathChange::Replace: return anotherRun ? "write it elsewhere, or " + later : "write it elsewhere";
        case PathChange::MakeFolder: return anotherRun ? "make it elsewhere, or " + later : "make it elsewhere";
        case PathChange::Remove: return anotherRun ? "remove it " + later : std::string();
        case PathChange::MoveAway: return anotherRun ? "move it " + later : std::string();
        case PathChange::Empty: return anotherRun ? "empty it " + later : std::string();
    }
    return later;
}

/// Why the path cannot be looked at (0 where it can), through the file calls, as the folders are made.
int lookError(const Path& at)
{
    struct stat status
    {
    };
    return fileCalls().fstatat(AT_FDCWD, at.string().c_str(), &status, 0) == 0 ? 0 : errno;
}

/// The nearest folder above the path that exists, or the last one that cannot be looked at for another reason.
Path nearestAbove(const Path& path)
{
    Path above = folderOf(path);
    while (lookError(above) == ENOENT && above != folderOf(above))
        above = folderOf(above);
    return above;
}

} // namespace

std::string refusalAt(const Path& path, const HeldFolder& refused, PathChange change)
{
    const std::string then = instead(change, refused.outcome() == HeldFolder::Outcome::HeldByAnotherRun);
    return "'" + path.string() + "' is not " + doneText(change) + ": " + refused.refusal() +
           (then.empty() ? std::string() : "; " + then);
}

bool SharedFolders::addAboveMissing(const Path& path)
{
    if (refused())
        return false;
    return share(nearestAbove(path), path, PathChange::MakeFolder);
}

int SharedFolders::makeFolders(const Path& path)
{
    if (refused())
        return EBUSY;
    // The root has no folder above it to be made in.
    if (path.fileName().empty())
    {
        const int error = lookError(path);
        return error == 0 ? EEXIST : error;
    }
    // The folder, and those above it that are missing, from the nearest one that exists down.
    std::vector<Path> missing{path};
    for (Path above = folderOf(path);
         missing.size() <= size_t(kMostFoldersMade) && above != folderOf(above) && lookError(above) == ENOENT;
         above = folderOf(above))
        missing.push_back(above);
    // Where the missing part goes up again ("new/../other"), the folder that it leads to once made is looked at first:
    // one held as a run's own refuses the make before anything is made on the way to it.
    std::vector<std::string> names;
    bool upAgain = false;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        const std::string name = it->fileName();
        upAgain = upAgain || name == "." || name == "..";
        if (name == ".." && !names.empty() && names.back() != "..")
            names.pop_back();
        else if (name != ".")
            names.push_back(name);
    }
    if (upAgain)
    {
        Path leadsTo = folderOf(missing.back());
        for (const std::string& name : names)
            leadsTo = leadsTo / Path(name);
        if (lookError(leadsTo) == ENOENT && !share(nearestAbove(leadsTo), path, PathChange::MakeFolder))
            return EBUSY;
    }
    int opens = 0;
    for (size_t at = missing.size(); at-- > 0;)
    {
        const Path* it = &missing[at];
        // Each is made in the folder above it as that is now (one that another process made meanwhile, too), held
        // first and reached through its descriptor: whatever takes that folder's name meanwhile, or holds it as a
        // run's own, gets nothing made in it.
        const Path above = folderOf(*it);
        const Path nearest = nearestAbove(*it);
        const size_t held = m_folders.size();
        if (!share(nearest, path, PathChange::MakeFolder))
            return EBUSY;
        // The folder above is missing now (removed meanwhile, a link that leads nowhere): nothing is made where its
        // name may lead by the time of the make.
        if (nearest != above)
            return ENOENT;
        int folder = m_folders.size() > held ? m_folders.back().descriptor() : -1;
        int searchable = -1;
        if (folder < 0)
        {
            // One that cannot be opened for reading is not held: the folder is made in the one found so, through a
            // descriptor that only reaches it (a file, a fifo or a link to nowhere at its name fails here), never by
            // the path, which may lead elsewhere by then.
            searchable = fileCalls().openat(AT_FDCWD, above.string().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
            if (searchable < 0)
                return errno;
            const int readable = fileCalls().openat(searchable, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
            const int error = readable >= 0 ? 0 : errno;
            if (readable >= 0 || error != EACCES)
            {
                if (readable >= 0)
                    fileCalls().close(readable);
                fileCalls().close(searchable);
                // Readable now: another folder took the name meanwhile, which is held as any other.
                if (error == 0 && ++opens < kMostOpens)
                {
                    ++at;
                    continue;
                }
                return error == 0 ? EAGAIN : error;
            }
            folder = searchable;
        }
        const int made = fileCalls().mkdirat(folder, it->fileName().c_str(), 0777);
        const int error = made == 0 ? 0 : errno;
        if (searchable >= 0)
            fileCalls().close(searchable);
        if (error != 0 && (error != EEXIST || *it == path))
            return error;
    }
    return 0;
}

bool SharedFolders::add(const Path& path, PathChange change)
{
    if (refused())
        return false;
    switch (change)
    {
        case PathChange::Write:
        {
            int linkError = 0;
            const Path target = AtomicFile::pathWrittenThrough(path, linkError);
            // Links that cannot be followed fail the write itself.
            return linkError != 0 || share(folderOf(target), path, change);
        }
        case PathChange::Replace:
        case PathChange::MoveAway: return share(folderOf(path), path, change);
        case PathChange::MakeFolder: return path.empty() || lookError(path) == 0 || addAboveMissing(path);
        case PathChange::Remove:
        case PathChange::Empty:
        {
            if (change == PathChange::Remove && !share(folderOf(path), path, change))
                return false;
            struct stat seen
            {
            };
            if (fileCalls().fstatat(AT_FDCWD, path.string().c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(seen.st_mode))
                return change == PathChange::Remove || share(path, path, change);
            if (!share(path, path, change))
                return false;
            // A folder removed is the one looked at: what took its name before it was opened (a link to another
            // folder) is not held as it, and only the name goes.
            if (change == PathChange::Remove && !m_folders.empty() && m_folders.back().path() == path)
            {
                struct stat opened
                {
                };
                if (fileCalls().fstat(m_folders.back().descriptor(), &opened) != 0 || opened.st_dev != seen.st_dev ||
                    opened.st_ino != seen.st_ino)
                {
                    m_folders.pop_back();
                    return true;
                }
            }
            // The folders within are changed too; links to folders are removed, not followed. Each is looked into
            // through the platform's calls, as the removal reaches it: one that cannot be (one that may not be read)
            // is passed over, as the removal passes over it, and the folders beside it and below them are held all
            // the same.
            // A folder within that cannot be looked into for another reason (a path too long to open, which the
            // removal reaches through the folders above it all the same) refuses the change: whether a live run
            // holds it cannot be told.
            const auto shareWithin = [&](const auto& self, const Path& folder, int depth) -> bool {
                const int fd = fileCalls().openat(AT_FDCWD, folder.string().c_str(),
                                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
                if (fd < 0)
                {
                    const int error = errno;
                    if (error == EACCES || error == ENOENT || error == ENOTDIR || error == ELOOP)
                        return true;
                    m_error = "'" + path.string() + "' is not " + doneText(change) + ": a folder within it cannot be " +
                              "looked into (" + std::strerror(error) +
                              "), so whether a live run holds it cannot be told";
                    m_folders.clear();
                    return false;
                }
                std::vector<std::string> names;
                if (fileCalls().listFolder(fd, names) != 0)
                    names.clear();
                bool shared = true;
                for (const std::string& name : names)
                {
                    struct stat status
                    {
                    };
                    if (fileCalls().fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                        !S_ISDIR(status.st_mode))
                        continue;
                    const Path within = folder / Path(name);
                    shared = share(within, path, change) && (depth >= kDeepestWithin || self(self, within, depth + 1));
                    if (!shared)
                        break;
                }
                fileCalls().close(fd);
                return shared;
            };
            return shareWithin(shareWithin, path, 0);
        }
    }
    return true;
}

int SharedFolders::descriptorOf(const Path& folder) const
{
    for (const HeldFolder& held : m_folders)
        if (held.path() == folder && held.descriptor() >= 0)
            return held.descriptor();
    return -1;
}

const HeldFolder* SharedFolders::heldFolder(const Path& folder) const
{
    for (const HeldFolder& held : m_folders)
        if (held.path() == folder && held.descriptor() >= 0)
            return held.usable() ? &held : nullptr;
    return nullptr;
}

bool SharedFolders::share(const Path& folder, const Path& path, PathChange change)
{
    HeldFolder shared = HeldFolder::share(folder);
    switch (shared.outcome())
    {
        case HeldFolder::Outcome::Held:
        case HeldFolder::Outcome::Unlocked: m_folders.push_back(std::move(shared)); return true;
        case HeldFolder::Outcome::HeldByAnotherRun:
        case HeldFolder::Outcome::HeldByThisRun:
            m_error = refusalAt(path, shared, change);
            m_folders.clear();
            return false;
        case HeldFolder::Outcome::None:
        case HeldFolder::Outcome::Failed:
            // One that may be searched but not read is changed through the descriptor that reached it as it was looked
            // at, not through its name opened again.
            if (shared.descriptor() >= 0)
                m_folders.push_back(std::move(shared));
            break;
    }
    return true;
}

} // namespace Ravelith::Filesystem
