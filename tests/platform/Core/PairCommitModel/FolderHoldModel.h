#pragma once

// The model of runs that write into or serve from one folder (the items of `pipeline --out-dir`, a disk cache in each
// of its modes, a script's mkdir -p): each run is a process of its own, the host's own preparation of the folder and
// writes of its items (HostOutputs.h) or the library's own disk cache (PersistentCacheDataLoader), whose calls (those
// of HeldFolder and AtomicFile, through FileCalls) reach a file system in memory one call at a time, so that the
// explorer of the files written together runs every order of them, with a process killed outright at any of its
// calls.

#include "PairCommitModelExplorers.h"

#include <Ravelith/Core/HeldFolder.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace FolderHoldModel {

using PairCommitModel::FileSystemKind;
using PairCommitModel::ModelFindings;
using PairCommitModel::ModelOutcome;
using PairCommitTesting::Baton;
using PairCommitTesting::Step;

/// What a run does in the folder.
enum class RunKind
{
    /// `pipeline --out-dir`: holds the folder (made where it is missing), takes it as empty (the hidden items that
    /// dead runs left unfinished removed), writes its items item_1.vkt ... without replacing.
    Items,
    /// A disk cache without reload_from_disk: holds the folder, clears it (its mark first, then the cache files and
    /// what dead runs left unfinished), fills it (0.vkt ... without replacing) and removes its mark.
    Cache,
    /// A disk cache with reload_from_disk: holds the folder, removes what dead runs left unfinished, and serves the
    /// files that it finds whole (refusing a folder marked as filling, or with a file missing), or fills an empty one.
    Reload,
    /// A script's mkdir of the folder, beside the runs.
    Mkdir,
};

/// A flaw put into the runs or into the world, each of which a rule catches.
enum class Flaw
{
    None,
    /// The commits that may replace nothing (a rename that replaces nothing, a hard link) replace what the name holds,
    /// as a plain rename does (beside runs that the folder's lock does not keep apart).
    ReplacingCommits,
    /// The folder's lock is granted to every run, as NFS grants it to runs on two clients.
    LockNotShared,
    /// A cache removes the cache files before it holds the folder.
    ClearsBeforeTheHold,
    /// The runs do not see, and so do not remove, what dead runs left unfinished: the folder's listings leave it out.
    LeavesUnfinishedFiles,
    /// The folder is looked at and then made before the host's preparation of it, a mkdir that finds it there failing
    /// the run.
    LooksThenMakes,
    /// The lock outlives a process killed outright (as a lock file that the process made would).
    LockOutlivesItsRun,
    /// A cache's fill leaves its mark: the removal of the mark is lost.
    MarkStays,
    /// A run opens the folder once more and never closes it.
    LeaksADescriptor,
};

/// What lay in the folder before the runs started, left by a run killed outright.
enum class Left
{
    Nothing,
    /// The hidden file of an item, or of a cache file, that its writer did not finish.
    UnfinishedFile,
    /// The hidden file of the mark of a fill (..filling.XXXXXXXX.tmp).
    UnfinishedMark,
    /// A whole cache of two files.
    WholeCache,
};

struct FolderSetup
{
    FileSystemKind fs = PairCommitModel::kTmpfs;
    std::vector<RunKind> runs;
    /// The files that each run writes.
    int files = 1;
    bool folderThere = false;
    Left left = Left::Nothing;
    /// On NFS, each run is on a client of its own (false: all on one).
    bool clientsApart = true;
    /// The run killed outright (SIGKILL) at its call of that number, counted from 0 among the calls that a kill may
    /// come at (those that change what another process may see: FolderFiles::enter); -1: none. With no number
    /// (`killAt` -1), at whichever of those calls the explorer chooses (FolderFiles::killHere), or at none.
    int killed = -1;
    int killAt = -1;
    Flaw flaw = Flaw::None;
    /// Whether the rules of runs that the folder's lock keeps apart are checked also where it does not (to show what
    /// breaks there).
    bool rulesOfRunsKeptApart = false;

    /// Whether the folder's lock keeps the runs apart: the file system takes locks, and they reach every run.
    bool runsKeptApart() const;
    /// Whether the rules of such runs are checked.
    bool checksRunsKeptApart() const { return rulesOfRunsKeptApart || runsKeptApart(); }
};

std::string setupText(const FolderSetup& setup);

/// How a run ended.
enum class RunResult
{
    Succeeded,
    /// Refused: another run holds the folder.
    RefusedHeld,
    /// Refused: the folder holds other files (Items).
    RefusedOtherFiles,
    /// Refused: a hidden file of its kind is held by a live writer, or cannot be judged (Items).
    RefusedBeingWritten,
    /// A file's name holds a file that the run did not make.
    NameTaken,
    /// Reload refused: the folder is marked as filling.
    RefusedMarked,
    /// Reload refused: a cache file is missing.
    RefusedIncomplete,
    /// Any other failure.
    Failed,
    /// Killed outright, or not yet ended.
    None,
};
const char* resultText(RunResult result);

/// What one order of the runs' calls left.
struct FolderOutcome
{
    std::vector<RunResult> results;
    std::vector<std::string> errors;
    /// The rules that the run broke; empty when none.
    std::string broken;
    std::string order;
};

/// Runs the setup once, in the order that `choose` picks (-1: from there on, the runs in the order of their names).
/// Where the setup's killed run has no call of a set number, `killHere` answers at each of its calls that a kill may
/// come at whether it comes there (none: it never comes).
FolderOutcome runFolderModel(const FolderSetup& setup, Baton& baton,
                             const std::function<int(const std::vector<size_t>&)>& choose,
                             const std::function<const Step&(size_t)>** granted = nullptr,
                             const std::function<bool()>& killHere = {});

/// Every order of the runs' calls, up to calls that commute (the explorer of the files written together). With
/// `onlyRule`, an order counts as failed only where the rules that it broke say those words. With `stopAfterFailures`,
/// the search ends once that many orders have failed (for a setup that must fail in some order): the failures kept
/// are the first ones, as the whole search keeps them.
ModelFindings exploreEveryFolderOrder(const FolderSetup& setup, const std::string& onlyRule = {},
                                      size_t stopAfterFailures = 0);

/// Seeded schedules of the runs' calls (random priorities, as the explorers of the files written together draw them),
/// for worlds whose every order is too many to run; `stopAfterFailures` as for exploreEveryFolderOrder.
ModelFindings exploreRandomFolderOrders(const FolderSetup& setup, size_t count, uint64_t seed,
                                        const std::string& onlyRule = {}, size_t stopAfterFailures = 0);

/// Every order of the setup's runs with the run `killed` killed outright at each of its calls that a kill may come at,
/// from the first to the last that it makes, and at none: the kill is a choice of the search, so that each order in
/// which the run ends before a call is run once, not once for each later call. A failure names the call.
ModelFindings exploreEveryOrderWithAKillAtEachCall(FolderSetup setup, int killed, const std::string& onlyRule = {},
                                                   size_t stopAfterFailures = 0);

} // namespace FolderHoldModel
