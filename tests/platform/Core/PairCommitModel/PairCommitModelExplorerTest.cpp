// The explorer of every order, run on small programs of fibers whose calls read and change names and take and give up
// locks: it must run each of their distinct orders (orders of the calls that do not commute) at least once, as a
// search of every interleaving of the calls counts them, a call that asks for a lock that another fiber holds waiting
// until it is given up. A fiber that may be killed before any of its calls (its locks then go) is run, in each of
// those orders, killed at each of its calls and at none; a fiber that another's call ends makes no call after it.
#include "PairCommitModelExplorers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace PairCommitModel;
using PairCommitTesting::Baton;
using PairCommitTesting::Step;

namespace {

/// A call of a small program: it reads (or changes) the names of its bits, or takes (or gives up) a lock.
struct ProgramCall
{
    std::string label;
    unsigned names = 0;
    bool changes = false;
    /// The lock that it takes, waiting while another fiber holds it; and the one it gives up (-1: none).
    int takes = -1;
    int givesUp = -1;
    /// The fiber that it ends (-1: none), as a process's exit ends the handler of its signal: that fiber gives up
    /// its locks and makes no call after it.
    int ends = -1;
};
using Program = std::vector<std::vector<ProgramCall>>;

/// The calls of a program are numbered fiber after fiber, then the kills of the fiber that may be killed (one before
/// each of its calls); a distinct order holds the call before which that fiber was killed (-1: none) and, for each two
/// calls of different fibers that do not commute, which came first: a bit of the pair each (the calls and kills of a
/// program number at most 16).
using DistinctOrder = std::pair<int, std::array<uint64_t, 4>>;
constexpr size_t kMostCalls = 16;

ProgramCall look(std::string label, unsigned names)
{
    return {std::move(label), names, false};
}
ProgramCall change(std::string label, unsigned names)
{
    return {std::move(label), names, true};
}
ProgramCall take(std::string label, int lock = 0)
{
    return {std::move(label), 0, false, lock, -1};
}
ProgramCall giveUp(std::string label, int lock = 0)
{
    return {std::move(label), 0, false, -1, lock};
}
ProgramCall end(std::string label, unsigned names, int fiber)
{
    return {std::move(label), names, true, -1, -1, fiber};
}

/// A program, as the calls' steps that the explorer sees, and the number of each call; for the fiber that may be
/// killed, the step of its kill before each of its calls (which gives up the lock that it holds there) and its number.
struct Calls
{
    std::vector<std::vector<Step>> steps;
    std::vector<std::vector<size_t>> number;
    int killable = -1;
    std::vector<Step> kills;
    std::vector<size_t> killNumber;
    explicit Calls(const Program& program, int killed = -1)
        : steps(program.size()), number(program.size()), killable(killed)
    {
        size_t n = 0;
        for (size_t fiber = 0; fiber < program.size(); ++fiber)
            for (const ProgramCall& call : program[fiber])
            {
                Step step;
                step.label = call.label;
                step.names = call.names;
                step.changesNames = call.changes;
                step.lockFile = call.takes >= 0 ? call.takes : call.givesUp;
                step.waitsForLock = call.takes >= 0;
                step.lockDescription = long(fiber);
                step.process = int(fiber);
                step.fiber = int(fiber);
                // The end of another gives up whatever lock it holds.
                if (call.ends >= 0)
                    step.moreLockFiles = {0, 1};
                steps[fiber].push_back(step);
                number[fiber].push_back(n++);
            }
        if (killable < 0)
            return;
        // Its kill gives up every lock that it holds there.
        std::vector<long> held;
        for (const ProgramCall& call : program[size_t(killable)])
        {
            Step kill;
            kill.label = std::string(1, char('A' + killable)) + " killed";
            kill.moreLockFiles = held;
            kill.mayFree = true;
            kill.process = killable;
            kill.fiber = killable;
            kills.push_back(kill);
            killNumber.push_back(n++);
            if (call.takes >= 0)
                held.push_back(call.takes);
            if (call.givesUp >= 0)
                held.erase(std::remove(held.begin(), held.end(), long(call.givesUp)), held.end());
        }
    }
};

/// The holders of the locks of a run: a lock that another fiber holds is not taken.
struct Locks
{
    std::vector<int> holder;
    bool mayTake(const Step& step) const
    {
        return !step.waitsForLock || size_t(step.lockFile) >= holder.size() || holder[size_t(step.lockFile)] < 0 ||
               holder[size_t(step.lockFile)] == step.fiber;
    }
    void killed(size_t fiber)
    {
        for (int& h : holder)
            if (h == int(fiber))
                h = -1;
    }
    void made(const ProgramCall& call, size_t fiber)
    {
        const int lock = call.takes >= 0 ? call.takes : call.givesUp;
        if (lock < 0)
            return;
        if (holder.size() <= size_t(lock))
            holder.resize(size_t(lock) + 1, -1);
        holder[size_t(lock)] = call.takes >= 0 ? int(fiber) : -1;
    }
};

/// A call made: its fiber and its place among that fiber's calls; or the fiber's kill before that call.
struct Made
{
    size_t fiber;
    size_t call;
    bool kill = false;
};

/// Whether two calls of different fibers may give other results made in the other order, from what they touch: a
/// name that one of them changes, or a lock (a kill gives up every lock that its fiber holds). The explorer's own
/// dependent() is what is checked here.
bool conflict(const Step& a, const Step& b)
{
    if ((a.names & b.names) != 0 && (a.changesNames || b.changesNames))
        return true;
    std::vector<long> locks = a.moreLockFiles;
    locks.push_back(a.lockFile);
    return std::any_of(locks.begin(), locks.end(), [&](long lock) {
        return lock >= 0 && (lock == b.lockFile ||
                             std::find(b.moreLockFiles.begin(), b.moreLockFiles.end(), lock) != b.moreLockFiles.end());
    });
}

DistinctOrder distinctOrderOf(const Calls& calls, const std::vector<Made>& order)
{
    const auto step = [&](const Made& m) -> const Step& {
        return m.kill ? calls.kills[m.call] : calls.steps[m.fiber][m.call];
    };
    const auto number = [&](const Made& m) { return m.kill ? calls.killNumber[m.call] : calls.number[m.fiber][m.call]; };
    DistinctOrder before{-1, {}};
    for (size_t i = 0; i < order.size(); ++i)
    {
        if (order[i].kill)
            before.first = int(order[i].call);
        for (size_t j = i + 1; j < order.size(); ++j)
            if (order[i].fiber != order[j].fiber && conflict(step(order[i]), step(order[j])))
            {
                const size_t bit = number(order[i]) * kMostCalls + number(order[j]);
                before.second[bit / 64] |= uint64_t(1) << (bit % 64);
            }
    }
    return before;
}

/// Every interleaving of the fibers' calls in which no fiber takes a lock that another holds, by their distinct
/// orders; one where every fiber left waits for a lock (a deadlock) ends there, though a kill may still come.
void everyInterleaving(const Program& program, const Calls& calls, std::vector<size_t>& next, Locks& locks,
                       std::vector<Made>& order, std::set<DistinctOrder>& distinct, bool& deadlocks)
{
    bool any = false;
    for (size_t fiber = 0; fiber < program.size(); ++fiber)
    {
        // The fiber that may be killed may be killed before any call, waiting or not: it then ends.
        if (int(fiber) == calls.killable && next[fiber] < program[fiber].size())
        {
            const Locks held = locks;
            const size_t at = next[fiber];
            locks.killed(fiber);
            order.push_back({fiber, at, true});
            next[fiber] = program[fiber].size();
            everyInterleaving(program, calls, next, locks, order, distinct, deadlocks);
            next[fiber] = at;
            order.pop_back();
            locks = held;
        }
        if (next[fiber] < program[fiber].size() && locks.mayTake(calls.steps[fiber][next[fiber]]))
        {
            any = true;
            const Locks held = locks;
            const std::vector<size_t> before = next;
            const ProgramCall& call = program[fiber][next[fiber]];
            locks.made(call, fiber);
            order.push_back({fiber, next[fiber]++});
            if (call.ends >= 0)
            {
                locks.killed(size_t(call.ends));
                next[size_t(call.ends)] = program[size_t(call.ends)].size();
            }
            everyInterleaving(program, calls, next, locks, order, distinct, deadlocks);
            next = before;
            order.pop_back();
            locks = held;
        }
    }
    if (any)
        return;
    distinct.insert(distinctOrderOf(calls, order));
    for (size_t fiber = 0; fiber < program.size(); ++fiber)
        deadlocks = deadlocks || next[fiber] < program[fiber].size();
}

std::set<DistinctOrder> everyDistinctOrder(const Program& program, int killable, bool& deadlocks)
{
    const Calls calls(program, killable);
    std::vector<size_t> next(program.size(), 0);
    Locks locks;
    std::vector<Made> order;
    std::set<DistinctOrder> distinct;
    everyInterleaving(program, calls, next, locks, order, distinct, deadlocks);
    return distinct;
}

/// The distinct orders that the explorer ran, and how many runs it made.
struct Explored
{
    std::set<DistinctOrder> distinct;
    size_t runs = 0;
    size_t diverged = 0;
};

Explored explored(const Program& program, int killable)
{
    const Calls calls(program, killable);
    Explored result;
    Baton baton;
    std::vector<Made> order;
    const ModelFindings findings = exploreEveryOrderAndEventOf(
        baton,
        [&](const ChooseCall& choose, const ChooseEvent& kill) {
            order.clear();
            std::vector<Step> granted(program.size());
            Locks locks;
            bool cut = false;
            bool deadlocked = false;
            std::vector<char> ended(program.size(), false);
            baton.run(
                program.size(),
                [&](size_t fiber) {
                    for (size_t call = 0; call < program[fiber].size() && !ended[fiber]; ++call)
                    {
                        if (int(fiber) == killable && kill())
                        {
                            baton.wait(calls.kills[call]);
                            if (deadlocked || ended[fiber])
                                return;
                            locks.killed(fiber);
                            order.push_back({fiber, call, true});
                            return;
                        }
                        baton.wait(calls.steps[fiber][call]);
                        // The calls that fibers left waiting (or ended) make once the run has ended are none of its
                        // order.
                        if (deadlocked || ended[fiber])
                            return;
                        locks.made(program[fiber][call], fiber);
                        order.push_back({fiber, call});
                        if (const int other = program[fiber][call].ends; other >= 0)
                        {
                            ended[size_t(other)] = true;
                            locks.killed(size_t(other));
                            baton.park(size_t(other));
                        }
                    }
                },
                [&](const Step& step) { return locks.mayTake(step); },
                [&](const std::vector<size_t>& ready) {
                    const int fiber = choose(ready, [&](size_t f) -> const Step& { return granted[f]; });
                    if (fiber >= 0)
                        granted[size_t(fiber)] = baton.pending(size_t(fiber));
                    cut = cut || fiber < 0;
                    return fiber;
                },
                [&] {
                    deadlocked = true;
                    for (size_t fiber = 0; fiber < program.size(); ++fiber)
                        if (baton.live(fiber))
                            baton.park(fiber);
                });
            // A run cut short repeats the orders of one run before it.
            if (!cut)
                result.distinct.insert(distinctOrderOf(calls, order));
            return ModelOutcome{};
        },
        "a program");
    result.runs = findings.orders;
    result.diverged = findings.diverged;
    return result;
}

/// What the explorer misses of the program's distinct orders, or where it runs them far more often than once; empty
/// when it runs each about once. The number of distinct orders.
std::string missed(const Program& program, size_t* distinct = nullptr, bool* deadlocks = nullptr, int killable = -1)
{
    bool stuck = false;
    const std::set<DistinctOrder> every = everyDistinctOrder(program, killable, stuck);
    if (deadlocks)
        *deadlocks = stuck;
    const Explored ran = explored(program, killable);
    if (distinct)
        *distinct = every.size();
    if (ran.distinct != every || ran.diverged != 0 || ran.runs > 2 * every.size())
        return std::to_string(ran.distinct.size()) + " of the " + std::to_string(every.size()) +
               " distinct orders were run, in " + std::to_string(ran.runs) + " runs (" + std::to_string(ran.diverged) +
               " diverged)";
    return "";
}

} // namespace

TEST(PairCommitModelExplorer, RunsEveryDistinctOrderOfSmallProgramsAtLeastOnce)
{
    // Names x (1), y (2) and z (4). Looks (reads) commute with each other; a change does not commute with a look at
    // its name. A change races with every look at its name that it does not follow, not only with the last (two
    // looks commute); a look that the change follows only through a third call (B's change of z that C looks at)
    // may still race with it; and the orders in which a fiber's call comes first may need another fiber's call to
    // come before it (C's change of x before A's look at it, for A's change of y before B's look). A call that
    // asks for a lock that another fiber holds waits until it is given up: its race with the holder's taking of the
    // lock is the order in which it takes the lock first.
    const unsigned x = 1, y = 2, z = 4;
    struct Case
    {
        const char* what;
        Program program;
        size_t distinct;
    };
    const Case cases[] = {
        {"two looks and a change of one name",
         {{look("A look x", x)}, {look("B look x", x)}, {change("C change x", x)}},
         4},
        {"a look that races with a change that follows another look causally",
         {{look("A look x", x)},
          {look("B look x", x), change("B change z", z)},
          {look("C look z", z), change("C change x", x)}},
         6},
        {"a change that races with two looks at its name, each after a look at another",
         {{change("A change z", z)},
          {look("B look x", x), look("B look z", z)},
          {look("C look x", x), look("C look z", z)}},
         4},
        {"two writers of two names and a reader of both",
         {{change("A change x", x), change("A change y", y)},
          {change("B change y", y), change("B change x", x)},
          {look("C look x", x), look("C look y", y)}},
         22}, // of the 6 × 6 orders of the calls on x and of those on y, the fibers' own orders allow 22
        // Each fiber looks at the name that the one before it changes: of the 8 ways of ordering the three pairs of
        // calls on a name, one (every change before the look at its name) is a circle.
        {"three looks before their changes",
         {{look("A look x", x), change("A change y", y)},
          {look("B look y", y), change("B change z", z)},
          {look("C look z", z), change("C change x", x)}},
         7},
        // Whichever fiber takes the lock first, the other waits for it: each order of the holders is one.
        {"two fibers that take and give up a lock",
         {{take("A lock"), giveUp("A unlock")}, {take("B lock"), giveUp("B unlock")}},
         2},
        {"three fibers that take and give up a lock",
         {{take("A lock"), giveUp("A unlock")},
          {take("B lock"), giveUp("B unlock")},
          {take("C lock"), giveUp("C unlock")}},
         6},
        // The change under the lock comes before or after the look without it, whoever holds the lock first.
        {"a change under the lock and a look beside it",
         {{take("A lock"), change("A change x", x), giveUp("A unlock")},
          {take("B lock"), giveUp("B unlock")},
          {look("C look x", x)}},
         4},
        // A takes the lock only after its look: B may hold it from the start, while A waits.
        {"a fiber that takes the lock after a look of its own",
         {{look("A look x", x), take("A lock"), giveUp("A unlock")},
          {take("B lock"), change("B change y", y), giveUp("B unlock")}},
         2},
        // Two locks taken in opposite orders: either fiber holds both first, or each holds one and waits for ever.
        {"two locks taken in opposite orders",
         {{take("A lock 0", 0), take("A lock 1", 1), giveUp("A unlock 1", 1), giveUp("A unlock 0", 0)},
          {take("B lock 1", 1), take("B lock 0", 0), giveUp("B unlock 0", 0), giveUp("B unlock 1", 1)}},
         3},
        // A's end of B (the end of a process beside its signal's handler) touches what B's calls touch: B's calls
        // come before it, or not at all. The run in which A ends B first has no choice after the end, where B's call
        // would show as one that races with it.
        {"a fiber that ends another",
         {{change("A change x", x), end("A ends B", x | z, 1)}, {look("B look x", x), look("B look z", z)}},
         5},
    };
    for (const Case& c : cases)
    {
        size_t distinct = 0;
        EXPECT_EQ(missed(c.program, &distinct), "") << c.what;
        EXPECT_EQ(distinct, c.distinct) << c.what;
    }
    // A killed before any of its calls, or at none. Killed holding the lock, it gives it up as it goes: B takes it
    // after A's kill, or before A took it. Killed before any call, it races with nothing.
    const Case killed[] = {
        {"two fibers that take and give up a lock, the first killed at any call",
         {{take("A lock"), giveUp("A unlock")}, {take("B lock"), giveUp("B unlock")}},
         5}, // 2 without the kill, 2 with it before A's unlock, 1 before A's lock
        {"a look and a change against a change and a look, the first killed at any call",
         {{look("A look x", x), change("A change y", y)}, {change("B change x", x), look("B look y", y)}},
         7}, // 4 without the kill, 2 with it before A's change, 1 before A's look
        // Killed within the inner of two locks, it gives up both: B takes the outer one after the kill.
        {"a fiber that takes a lock within another and one that takes the outer, the first killed at any call",
         {{take("A lock 0", 0), take("A lock 1", 1), giveUp("A unlock 1", 1), giveUp("A unlock 0", 0)},
          {take("B lock 0", 0), giveUp("B unlock 0", 0)}},
         9}, // 2 without the kill, 2 with it before each of A's calls but its first, 1 before its first
    };
    for (const Case& c : killed)
    {
        size_t distinct = 0;
        EXPECT_EQ(missed(c.program, &distinct, nullptr, 0), "") << c.what;
        EXPECT_EQ(distinct, c.distinct) << c.what;
    }
}

TEST(PairCommitModelExplorer, RunsEveryDistinctOrderOfRandomProgramsWithLooksChangesAndLocks)
{
    // Random programs of two or three fibers: looks and changes of x and y, and in most programs stretches of a
    // fiber's calls under a lock (one of two, around, within or across each other, so that two fibers may wait for
    // each other for ever). Each one's distinct orders against every interleaving that keeps to the locks.
    uint64_t state = 0x243F6A8885A308D3ull;
    const auto next = [&](uint64_t below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % below;
    };
    size_t programs[2] = {0, 0}, missing[2] = {0, 0}, deadlocking = 0, withKills = 0, withEnds = 0;
    std::string examples;
    while (programs[0] + programs[1] < 2000)
    {
        const size_t fibers = 2 + next(2);
        // One program in five takes no locks.
        const bool withLocks = (programs[0] + programs[1]) % 5 != 0;
        const bool nested = next(3) == 0;
        Program program(fibers);
        size_t calls = 0;
        bool locks = false;
        for (size_t f = 0; f < fibers; ++f)
        {
            const std::string name(1, char('A' + f));
            std::vector<ProgramCall>& body = program[f];
            for (size_t i = 0, plain = next(3); i < plain; ++i)
            {
                const unsigned names = 1 + unsigned(next(3));
                const std::string on = names == 1 ? "x" : names == 2 ? "y" : "x and y";
                body.push_back(next(2) ? change(name + " change " + on, names) : look(name + " look " + on, names));
            }
            // A stretch under lock 0 in two of three fibers, and under lock 1 in one of three (around, within or
            // across the other's); or, in one program in three, both locks in two of three fibers, one within the
            // other, in a random order.
            const auto stretch = [&](int lock, size_t from, size_t to) {
                body.insert(body.begin() + long(to), giveUp(name + " unlock " + std::to_string(lock), lock));
                body.insert(body.begin() + long(from), take(name + " lock " + std::to_string(lock), lock));
            };
            const auto anywhere = [&](size_t from, size_t to) {
                const size_t start = from + next(to - from + 1);
                return std::pair{start, start + next(to - start + 1)};
            };
            if (withLocks && nested && next(3) != 0)
            {
                const int outer = int(next(2));
                const auto [from, to] = anywhere(0, body.size());
                stretch(outer, from, to);
                const auto [within, until] = anywhere(from + 1, to + 1);
                stretch(1 - outer, within, until);
            }
            for (const int lock : {0, 1})
                if (withLocks && !nested && next(3) < (lock == 0 ? 2u : 1u))
                {
                    const auto [from, to] = anywhere(0, body.size());
                    stretch(lock, from, to);
                }
            locks = locks || std::any_of(body.begin(), body.end(), [](const ProgramCall& c) { return c.takes >= 0; });
            if (body.empty())
                body.push_back(look(name + " look x", 1));
            calls += body.size();
        }
        // Every interleaving of up to ten calls of two fibers, of eight of three.
        if (calls > (fibers == 2 ? 10u : 8u))
            continue;
        ++programs[locks];
        // In every other program, A may be killed before any of its calls (holding one lock there, or both); in
        // one of the others, where it keeps within the bound, A's last call ends B (which touches every name, and
        // gives up B's locks).
        const int killable = (programs[0] + programs[1]) % 2 == 0 ? 0 : -1;
        withKills += killable >= 0 ? 1 : 0;
        if ((programs[0] + programs[1]) % 4 == 1 && calls < (fibers == 2 ? 10u : 8u))
        {
            program[0].push_back(end("A ends B", 3, 1));
            ++withEnds;
        }
        bool deadlocks = false;
        const std::string fault = missed(program, nullptr, &deadlocks, killable);
        deadlocking += deadlocks ? 1 : 0;
        if (fault.empty() || ++missing[locks] > 3)
            continue;
        examples += killable >= 0 ? "\n  (A killed at any call) " : "\n  ";
        for (const std::vector<ProgramCall>& body : program)
        {
            for (size_t i = 0; i < body.size(); ++i)
                examples += (i ? ", " : "") + body[i].label;
            examples += " | ";
        }
        examples += fault;
    }
    EXPECT_GT(programs[true], 1000u);
    EXPECT_GT(deadlocking, 20u);
    EXPECT_GT(withKills, 800u);
    EXPECT_GT(withEnds, 200u);
    std::printf("[explorer] %zu programs with a lock (%zu of which may deadlock), %zu without, %zu with a kill, %zu "
                "with an end\n",
                programs[true], deadlocking, programs[false], withKills, withEnds);
    EXPECT_EQ(missing[false] + missing[true], 0u)
        << missing[true] << " of " << programs[true] << " programs with a lock and " << missing[false] << " of "
        << programs[false] << " without miss some distinct order:" << examples;
}

TEST(PairCommitModelExplorer, EachOfTwoWritersTakesTheLockFirstInSomeOrder)
{
    // In the model: of two writers of one user on tmpfs, each takes the lock file's lock first in some run, whether
    // the other waits for it or comes later.
    for (const bool oldPair : {false, true})
    {
        const ModelSetup setup = writersOn(kTmpfs, oldPair);
        std::set<char> first;
        Baton baton;
        exploreEveryOrderOf(
            baton,
            [&](const ChooseCall& choose) {
                ModelOutcome outcome =
                    runModel(setup, baton, [&](const std::vector<size_t>& ready, const ModelFiles& files) {
                        return choose(ready, [&](size_t fiber) -> const Step& { return files.granted(fiber); });
                    });
                // The first flock of the run, of the lock file that the writer made or opened by its name.
                for (size_t at = 0; at < outcome.order.size();)
                {
                    const size_t end = std::min(outcome.order.find(", ", at), outcome.order.size());
                    const std::string_view call = std::string_view(outcome.order).substr(at, end - at);
                    if (call.substr(1) == " flock " || call.substr(1) == " flock lock")
                    {
                        first.insert(call[0]);
                        break;
                    }
                    at = end + 2;
                }
                return outcome;
            },
            setupText(setup));
        EXPECT_EQ(first, (std::set<char>{'A', 'B'})) << setupText(setup);
    }
}
