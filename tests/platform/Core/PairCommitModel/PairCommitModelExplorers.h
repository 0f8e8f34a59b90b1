#pragma once

// The explorers of the model: every order of the writers' calls up to calls that commute, and seeded schedules.

#include "PairCommitModelRules.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace PairCommitModel {

/// What an exploration of orders found.
struct ModelFindings
{
    size_t orders = 0;
    /// Runs ended early because every call left was one whose orders were all explored already.
    size_t redundant = 0;
    size_t states = 0;
    size_t failed = 0;
    size_t diverged = 0;
    /// Runs in which the signal came, and in which it came within a change.
    size_t signalled = 0;
    size_t deferred = 0;
    std::vector<std::string> failures;

    void add(const ModelOutcome& outcome, const std::string& what)
    {
        ++orders;
        signalled += outcome.signalled ? 1 : 0;
        deferred += outcome.signalDeferred ? 1 : 0;
        if (outcome.broken.empty())
            return;
        if (++failed <= 3)
        {
            std::string wrote;
            for (size_t w = 0; w < outcome.wrote.size(); ++w)
                if (outcome.wrote[w])
                    wrote += writerName(w);
            failures.push_back(what + ": " + outcome.broken + "(succeeded: " + (wrote.empty() ? "none" : wrote) +
                               ") in the order " + outcome.order);
        }
    }
    void add(const ModelFindings& other)
    {
        orders += other.orders;
        redundant += other.redundant;
        states += other.states;
        failed += other.failed;
        diverged += other.diverged;
        signalled += other.signalled;
        deferred += other.deferred;
        for (const std::string& f : other.failures)
            if (failures.size() < 3)
                failures.push_back(f);
    }
};

/// Every order of the writers' calls, up to calls that commute: a call that touches only the writer's own hidden
/// names or descriptors commutes with every call of another writer and runs without waiting for its turn (see
/// ModelFiles); of the calls that wait, two commute when they touch no name in common (or only read it), neither
/// makes a file while the other may free one, they take no lock of one file, and they are of different processes
/// and not a handler's. Each order of calls that do not commute is run (at least) once, by a depth-first search over
/// the choices that branches only where two calls that do not commute race (dynamic partial-order reduction with
/// source sets, the causal order of the calls kept in vector clocks): each live fiber's next call (one that waits for
/// a lock or for another's end too, and where no fiber can go on, the calls that they are left waiting at) races with
/// each call before it that it does not commute with and would not follow through another call, and the choice before
/// that call then gets a fiber whose call can come first in the other order (among the calls after it that do not
/// follow it, and the fiber's call), unless it runs, ran or sleeps on one already; with sleep sets (a fiber whose call
/// was explored at a choice above sleeps until a call that does not commute with it has been made). A run from a
/// choice that a race gave a fiber takes, at its new choices, the calls of the order that reverses the race as far as
/// they can go on, so that fewer runs end with every fiber asleep. With
/// `lockPhaseOnly`, only calls on the lock race: every order of the calls on the lock file's name and locks is run, the
/// other calls in one of theirs.
ModelFindings exploreEveryOrder(const ModelSetup& setup, bool lockPhaseOnly = false);

/// What the explorer answers at each choice of a run: the fiber among those ready whose call comes next (-1: the run
/// is cut short), given what the call of each fiber whose turn came last did (`granted`).
using ChooseCall =
    std::function<int(const std::vector<size_t>& ready, const std::function<const Step&(size_t)>& granted)>;

/// The search of exploreEveryOrder() over the runs of any program of the baton's fibers: `run` runs it once, asking
/// the choice at each of its turns; `what` names the program in the findings. The search sets the baton's `stuck`
/// while it runs. With `stopAfterFailures`, it ends once that many runs have failed: the orders run, and so the
/// failures kept (the first three), are those of the whole search up to there.
ModelFindings exploreEveryOrderOf(Baton& baton, const std::function<ModelOutcome(const ChooseCall&)>& run,
                                  const std::string& what, bool lockPhaseOnly = false, size_t stopAfterFailures = 0);

/// What the explorer answers where a fiber comes to a point at which an event of its own may come (a kill before its
/// next call): whether it comes there.
using ChooseEvent = std::function<bool()>;

/// exploreEveryOrderOf() over programs whose fibers come to such points: each answer at each point is a choice of the
/// search, taken both ways as a fiber's own branch (it races with nothing), and every order of the calls is explored
/// under each. So a run in which the event never comes is run once, not once for each point that it might have come
/// at. Points after a run is cut short or stuck come to nothing (no event).
ModelFindings exploreEveryOrderAndEventOf(Baton& baton,
                                          const std::function<ModelOutcome(const ChooseCall&, const ChooseEvent&)>& run,
                                          const std::string& what, bool lockPhaseOnly = false,
                                          size_t stopAfterFailures = 0);

/// Seeded schedules of probabilistic concurrency testing: the fibers take random priorities, the highest that can go
/// on makes the next call, and at `depth` - 1 random calls the running fiber drops below all others. An order that
/// breaks a rule only when d calls come in a given order is found by one run in about n·k^(d-1) (n fibers, k calls),
/// where uniformly random choices would need exponentially many; every third run chooses uniformly instead.
ModelFindings exploreRandomOrders(const ModelSetup& setup, size_t count, uint64_t seed, size_t depth = 3);

std::string modelFailures(const ModelFindings& findings);

/// Prints how many orders (or schedules) of the setup were run, and how many failed, so that the model's reach
/// shows in the test's log.
void printReach(const std::string& what, const ModelFindings& findings);

/// Every order of the setup's writers, checked: no order breaks a rule, and the search replayed its choices.
void expectEveryOrderKeepsTheRules(const ModelSetup& setup, bool lockPhaseOnly = false);

void expectRandomOrdersKeepTheRules(const ModelSetup& setup, size_t count, uint64_t seed);

/// Every order of the setup's writers with its event (a signal, a kill: the one whose call `at`, a field of the setup,
/// names) at each call of its writer, from the first call to the last that the writer makes, and at none: no order
/// breaks a rule, and the event came in some. The call is a choice of the search, not a number set in turn, so that an
/// order in which the writer ends before a call runs once; `at` is left at -1. A signal that comes within a change of
/// the writer's files in flight comes when the change is over.
void expectEveryOrderAtEachCallKeepsTheRules(ModelSetup& setup, int& at, const std::string& what);

} // namespace PairCommitModel
