#pragma once

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/HeldFolder.h>

#include <string>
#include <vector>

namespace Ravelith::Filesystem {

/// What a writer does at a path that a setting, a caller or the user gives it, which tells the folders it changes and
/// the words of its refusal.
enum class PathChange
{
    /// Writes the file that the path leads to (its links followed), in place or under a new name beside it: the
    /// folder that file lies in.
    Write,
    /// Makes or replaces the name itself (a rename onto it, a link at it not followed): the folder of the name.
    Replace,
    /// Removes the name (a file or a link; a folder with everything in it): the folder of the name, and a folder's
    /// own and every folder within it.
    Remove,
    /// Gives the file at the name another name: the folder of the name.
    MoveAway,
    /// Makes the folder with the folders above it that are missing: the nearest folder above it that exists;
    /// nothing where the folder exists.
    MakeFolder,
    /// Removes everything in the folder: the folder itself and every folder within it.
    Empty,
};

/// The words of a writer's refusal at the path where `refused` (HeldByAnotherRun or HeldByThisRun) keeps the change out
/// of a folder: "'A/x.yaml' is not written: another live run holds the folder 'A' as its own (process 4242: ...);
/// write it elsewhere, or once that run has ended".
std::string refusalAt(const Path& path, const HeldFolder& refused, PathChange change);

/// The folders that a writer changes at paths given to it, held beside other writers of one file
/// (HeldFolder::share) for as long as the object lives, as the host's one-file commands hold theirs: a folder that a
/// live run holds as its own (another process's hold, or one of this process) refuses the writer before anything is
/// done, naming the folder and what holds it, and a run that asks for such a folder while the object lives is kept
/// out. A folder that cannot be opened (missing, not readable) is not held: one missing refuses nothing, the writer's
/// own call fails there in its own words; one that may be searched but not read is refused where a live run holds it
/// as its own, as share() tells. A writer of several steps (a download, a copy that then takes another name) makes
/// one for all of them before the first; AtomicFile with a path does the same for its one file.
class SharedFolders
{
public:
    SharedFolders() = default;
    explicit SharedFolders(const Path& path, PathChange change = PathChange::Write) { add(path, change); }

    /// Holds the folders that the change at the path changes, beside those held already: false where one is refused
    /// (error() says why); once refused, nothing more is held.
    bool add(const Path& path, PathChange change = PathChange::Write);
    /// As add() of a folder to make, for a path found missing: holds the nearest folder above it that exists.
    bool addAboveMissing(const Path& path);
    /// Makes the folder, with the folders above it that are missing: each in the folder above it, held as
    /// addAboveMissing() holds it just before and reached through its descriptor. 0, or the error: EEXIST where
    /// something lies at the folder's name, EBUSY where a folder that one would be made in is refused (error() says
    /// why; those made before stay).
    int makeFolders(const Path& path);
    bool refused() const { return !m_error.empty(); }
    /// The refusal, in the words of AtomicFile's: "'A/x.yaml' is not written: another live run holds the folder 'A'
    /// as its own (process 4242: ...); write it elsewhere, or once that run has ended".
    const std::string& error() const { return m_error; }
    /// Lets go of the folders.
    void release() { m_folders.clear(); }
    /// The descriptor of the folder of that path that add() held (the folder it found there then, whatever lies at its
    /// path now), through which the writer makes its change; -1 where none of that path is held (it could not be
    /// opened). For one that may be searched but not read, the descriptor that only reaches it (O_PATH, unlocked).
    int descriptorOf(const Path& folder) const;
    /// The hold of that folder that add() took, as descriptorOf() finds it, for a writer that reaches the folder's
    /// files through it (AtomicFile(HeldFolder, name), InputFile(HeldFolder, name), HeldFolder's calls); none where
    /// none of that path is held, or where the one held only reaches the folder (not usable). It lives until the next
    /// add() or release().
    const HeldFolder* heldFolder(const Path& folder) const;

private:
    bool share(const Path& folder, const Path& path, PathChange change);

    std::vector<HeldFolder> m_folders;
    std::string m_error;
};

} // namespace Ravelith::Filesystem
