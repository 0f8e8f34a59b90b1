#pragma once

// The rules that the writes of one pair keep, checked on what one order of the writers' calls left, and the run of
// one order.

#include "PairCommitModelFiles.h"

#include <functional>
#include <string>
#include <vector>

namespace PairCommitModel {

struct ModelOutcome
{
    /// Whether each writer reported success: its write returned it while its process lived.
    std::vector<char> reported;
    /// Whether each writer's write is done: it reported success, or it was ended (by a signal, or killed) after its
    /// look had found its whole pair on the names (its renames were done).
    std::vector<char> wrote;
    std::vector<char> ended;
    std::vector<std::string> errors;
    bool signalled = false;
    bool signalDeferred = false;
    /// What the run that removes unfinished files (ModelSetup::remover) found at each hidden name that it looked at.
    std::vector<std::pair<std::string, Ravelith::Filesystem::AtomicFile::Unfinished>> removerFound;
    /// The rules that the names break; empty when none.
    std::string broken;
    std::string order;
};

/// Where a file came from: its writer's name (O for the old pair), 0 for none, '/' for a folder.
char modelOwner(const ModelFiles& files, const std::string& name);

/// Whether the writer's failure is one that its world gave it: the failure made to happen, what lay at the lock's
/// name when it looked there and that it cannot lock (see ModelFiles::lockRefusalsWarranted), the lock file's lock
/// refused to it, another writer's files where some rename without the lock, or what its user may not do (a file
/// system's refusal, or a target that it may not take off its name).
bool failureExplained(const ModelSetup& setup, const ModelFiles& files, size_t w, const std::string& error);

/// The rules of writes of pairs, checked once every writer has returned. For every world: nothing is left at a hidden
/// name, the lock's included (but a lock file that its last holder, another user's writer, could not remove from a
/// sticky folder, one whose lock was refused to its maker, or whose maker was killed outright, and that no one else has
/// opened since, the file that the intruder put there or the second name that it gave a writer's file there, and the
/// names of a writer killed outright), nor a descriptor open; what lay at the lock's name and is no lock file stays,
/// and a file there that a writer that locks could take over is gone once every writer has ended as it returned (but
/// where its last holder could not remove it from a sticky folder); every file that no writer made keeps its mode,
/// owner and content (but a file at the lock's name that can be a lock file, empty and of one name, may be given every
/// user's mode); a writer that reports success found its whole pair on the names when it looked; writers that hold a
/// folder's lock rename there one after the other, a writer that locks renames only while it holds the lock of the file
/// at the folder's lock's name, and only the holder of that lock removes the lock file (checked on the way); a write
/// fails only for a reason that its world gives it, and no writer waits for ever (nor for a lock that it holds itself,
/// nor do writers wait for each other) or makes calls for ever. Where every writer locks, also, for each pair: a writer
/// that reports success has its whole pair on the names unless a later writer's whole pair replaced it; a failed write
/// removes or replaces no file that another writer put on a name; the names hold one writer's whole pair (or the old
/// one), or too few files to read, never a header beside another's data. `foreign` is what lay at the lock's name,
/// `intruders` the intruder's file.
std::string brokenRules(const ModelSetup& setup, const ModelFiles& files, const ModelOutcome& outcome, long foreign,
                        long intruders = -1);

/// Runs the writers' commits once, in the order that `choose` picks (-1: from there on, in the order of their
/// names). Where the setup's killed or interrupted writer has no call of a set number, `eventHere` answers at each of
/// its calls whether the kill or the signal comes there (ModelFiles::eventHere; none: it never comes).
ModelOutcome runModel(const ModelSetup& setup, Baton& baton,
                      const std::function<int(const std::vector<size_t>&, const ModelFiles&)>& choose,
                      const std::function<void(const ModelFiles&)>& inspect = {},
                      const std::function<bool()>& eventHere = {});

} // namespace PairCommitModel
