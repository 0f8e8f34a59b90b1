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
    /// Whether each writer reported success; a writer ended by a signal counts as one that did when its look had
    /// found its whole pair on the names (its renames were done).
    std::vector<char> wrote;
    std::vector<char> ended;
    std::vector<std::string> errors;
    bool signalled = false;
    bool signalDeferred = false;
    /// The rules that the names break; empty when none.
    std::string broken;
    std::string order;
};

/// Where a file came from: its writer's name (O for the old pair), 0 for none, '/' for a folder.
char modelOwner(const ModelFiles& files, const std::string& name);

/// The text that a write that the lock file's name refuses fails with, for what lies there.
std::string lockRefusal(const ModelSetup& setup, const ModelWriter& writer);

/// Whether the writer's failure is one that its world gives it: a failure made to happen, what lies at the lock's
/// name, another writer's files where some rename without the lock, or a target that its user may not replace.
bool failureExplained(const ModelSetup& setup, size_t w, const std::string& error);

/// The rules of writes of one pair, checked once every writer has returned. For every world: nothing is left at a
/// hidden name, the lock's included (but a lock file that its last holder, another user's writer, could not remove
/// from a sticky folder), nor a descriptor open; what lay at the lock's name and is no lock file stays; a writer that
/// reports success found its whole pair on the names when it looked; writers that hold the lock rename one after the
/// other; a write fails only for a reason that its world gives it, and no writer waits for ever. Where every writer
/// locks, also: a writer that reports success has its whole pair on the names unless a later writer's whole pair
/// replaced it; a failed write removes or replaces no file that another writer put on a name; the names hold one
/// writer's whole pair (or the old one), or too few files to read, never a header beside another's data.
std::string brokenRules(const ModelSetup& setup, const ModelFiles& files, const ModelOutcome& outcome, long foreign);

/// Runs the writers' commits once, in the order that `choose` picks (-1: from there on, in the order of their
/// names).
ModelOutcome runModel(const ModelSetup& setup, Baton& baton,
                      const std::function<int(const std::vector<size_t>&, const ModelFiles&)>& choose,
                      const std::function<void(const ModelFiles&)>& inspect = {});

} // namespace PairCommitModel
