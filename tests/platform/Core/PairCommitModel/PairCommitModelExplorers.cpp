#include "PairCommitModelExplorers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace PairCommitModel {

using namespace PairCommitTesting;

ModelFindings exploreEveryOrder(const ModelSetup& setup, bool lockPhaseOnly)
{
    Baton baton;
    return exploreEveryOrderOf(
        baton,
        [&](const ChooseCall& choose) {
            return runModel(setup, baton, [&](const std::vector<size_t>& ready, const ModelFiles& files) {
                return choose(ready, [&](size_t fiber) -> const Step& { return files.granted(fiber); });
            });
        },
        setupText(setup), lockPhaseOnly);
}

namespace {

/// The fibers of a program that the search of every order takes, at most.
constexpr size_t kMostExploredFibers = 16;

/// The causal order of a run's calls: for each fiber, how many of its calls a call follows (its own included).
struct CallClock
{
    std::array<uint32_t, kMostExploredFibers> count{};

    uint32_t operator[](size_t fiber) const { return count[fiber]; }
    uint32_t& operator[](size_t fiber) { return count[fiber]; }
    void join(const CallClock& other)
    {
        for (size_t f = 0; f < kMostExploredFibers; ++f)
            count[f] = std::max(count[f], other.count[f]);
    }
};

/// A few fibers, in the order in which they were added.
struct FiberList
{
    std::array<uint8_t, kMostExploredFibers> fiber{};
    size_t size = 0;

    bool holdsFiber(size_t f) const
    {
        return std::find(fiber.begin(), fiber.begin() + long(size), f) != fiber.begin() + long(size);
    }
    void add(size_t f)
    {
        if (!holdsFiber(f))
            fiber[size++] = uint8_t(f);
    }
    const uint8_t* begin() const { return fiber.data(); }
    const uint8_t* end() const { return fiber.data() + size; }
};

bool holdsFiber(const std::vector<size_t>& v, size_t x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

void addFiber(std::vector<size_t>& v, size_t x)
{
    if (!holdsFiber(v, x))
        v.push_back(x);
}

} // namespace

ModelFindings exploreEveryOrderOf(Baton& baton, const std::function<ModelOutcome(const ChooseCall&)>& run,
                                  const std::string& what, bool lockPhaseOnly, size_t stopAfterFailures)
{
    return exploreEveryOrderAndEventOf(
        baton, [&](const ChooseCall& choose, const ChooseEvent&) { return run(choose); }, what, lockPhaseOnly,
        stopAfterFailures);
}

ModelFindings exploreEveryOrderAndEventOf(Baton& baton,
                                          const std::function<ModelOutcome(const ChooseCall&, const ChooseEvent&)>& run,
                                          const std::string& what, bool lockPhaseOnly, size_t stopAfterFailures)
{
    struct Choice
    {
        std::vector<size_t> ready;
        /// Each fiber's call that waits.
        std::vector<Step> steps;
        std::vector<size_t> sleeping;
        /// The fibers whose calls are to be made first here, and those already made first.
        std::vector<size_t> backtrack;
        std::vector<size_t> explored;
        /// For a fiber added to `backtrack` by a race: the fibers of the calls that follow its first, in the order
        /// that reverses the race (see `follow`).
        std::vector<std::pair<size_t, std::vector<uint8_t>>> reversals;
        size_t chosen = 0;
        /// The clock of the call made here.
        CallClock clock;
    };
    // The choices of the run, path[0, top): a choice's lists keep their room for the runs after it. The clocks of
    // the first `knownClocks` are those of the run before, whose calls up to there this run repeats.
    std::vector<Choice> path;
    size_t top = 0;
    size_t knownClocks = 0;
    // The calls that a fiber's next call does not commute with.
    std::vector<size_t> before;
    // The run after a choice that a race added follows, at its new choices, the order of the calls that reverses
    // that race, as far as each fiber in it can go on and is not asleep. Any fiber that can go on may be taken at a
    // new choice, so this keeps every order explored; it only spares runs whose every fiber left is asleep (a run
    // that goes another way from there may reach no call that wakes them).
    std::vector<uint8_t> follow;
    size_t followed = 0;
    // The answers given at the run's points of events, in the order that the run came to them: each made after the
    // choices path[0, at) and before the next; those of the first runs' choices are repeated as the run repeats them.
    struct Event
    {
        size_t at = 0;
        bool comes = false;
        bool bothTaken = false;
    };
    std::vector<Event> events;
    ModelFindings findings;
    for (;;)
    {
        size_t depth = 0;
        bool redundant = false;
        // Each fiber's last call's clock, and its calls made.
        std::array<CallClock, kMostExploredFibers> fiberClock{};
        std::array<uint32_t, kMostExploredFibers> made{};
        // The call made at the choice: its clock, once its effect is known.
        const auto madeAt = [&](size_t d) {
            Choice& choice = path[d];
            const size_t fiber = choice.chosen;
            if (d < knownClocks)
            {
                made[fiber] = choice.clock[fiber];
                fiberClock[fiber] = choice.clock;
                return;
            }
            const Step& step = choice.steps[fiber];
            CallClock c = fiberClock[fiber];
            for (size_t j = 0; j < d; ++j)
                if (path[j].chosen != fiber && dependent(path[j].steps[path[j].chosen], step))
                    c.join(path[j].clock);
            c[fiber] = ++made[fiber];
            choice.clock = c;
            fiberClock[fiber] = c;
            knownClocks = d + 1;
        };
        // Whether the call at the choice precedes (causally) a call of the clock.
        const auto precedes = [&](size_t call, const CallClock& clock) {
            const size_t fiber = path[call].chosen;
            return clock[fiber] >= path[call].clock[fiber];
        };
        const auto raceWith = [&](size_t w, const Step& p) {
            const CallClock& own = fiberClock[w];
            // The calls that p does not commute with, and what p would follow.
            before.clear();
            CallClock after = own;
            for (size_t j = 0; j < depth; ++j)
                if (path[j].chosen != w && dependent(path[j].steps[path[j].chosen], p))
                {
                    before.push_back(j);
                    after.join(path[j].clock);
                }
            // From the last: what the calls after each one that p does not commute with follow.
            CallClock later;
            for (size_t i = before.size(); i-- > 0;)
            {
                const size_t e = before[i];
                const Step& made = path[e].steps[path[e].chosen];
                const bool precedesALaterOne = precedes(e, later);
                later.join(path[e].clock);
                // Where only the orders of calls on the lock are explored, other calls race with none.
                if ((lockPhaseOnly && !(made.onLock && p.onLock)) || precedes(e, own) || precedesALaterOne)
                    continue;
                // The fibers whose calls can come first among the calls after e that do not follow it, then p: by
                // each fiber's first such call.
                FiberList initials;
                CallClock first;
                const auto followsThem = [&](const CallClock& clock) {
                    for (size_t f = 0; f < kMostExploredFibers; ++f)
                        if (first[f] != 0 && clock[f] >= first[f])
                            return true;
                    return false;
                };
                for (size_t j = e + 1; j < depth; ++j)
                {
                    const CallClock& clock = path[j].clock;
                    if (precedes(e, clock))
                        continue;
                    const size_t f = path[j].chosen;
                    if (!followsThem(clock))
                        initials.add(f);
                    if (first[f] == 0)
                        first[f] = clock[f];
                }
                if (!followsThem(after))
                    initials.add(w);
                Choice& choice = path[e];
                if (std::any_of(initials.begin(), initials.end(), [&](size_t f) {
                        return holdsFiber(choice.backtrack, f) || holdsFiber(choice.sleeping, f);
                    }))
                    continue;
                const auto ready = std::find_if(initials.begin(), initials.end(),
                                                [&](size_t f) { return holdsFiber(choice.ready, f); });
                if (ready != initials.end())
                {
                    addFiber(choice.backtrack, *ready);
                    // The calls after e that do not follow it, then p, the first call of the fiber taken left out.
                    std::vector<uint8_t> order;
                    bool taken = false;
                    const auto add = [&](size_t f) {
                        if (!taken && f == *ready)
                            taken = true;
                        else
                            order.push_back(uint8_t(f));
                    };
                    for (size_t j = e + 1; j < depth; ++j)
                        if (!precedes(e, path[j].clock))
                            add(path[j].chosen);
                    add(w);
                    choice.reversals.emplace_back(*ready, std::move(order));
                }
                else
                    for (const size_t r : choice.ready)
                        addFiber(choice.backtrack, r);
            }
        };
        // A fiber that another's call parks (the end of its process) makes no call of the run from there: its call that
        // waits races with the calls made as at a choice, once, at the choice after the call that parked it (or at the
        // run's end), where the orders in which it comes before that call are taken. A fiber that parks itself (as it
        // is killed) has made its call.
        std::array<char, kMostExploredFibers> parkSeen{};
        const auto newlyParked = [&] {
            FiberList parked;
            for (size_t w = 0; w < baton.writers() && w < kMostExploredFibers; ++w)
                if (baton.parked(w) && !parkSeen[w])
                {
                    parkSeen[w] = true;
                    if (depth == 0 || path[depth - 1].chosen != w)
                        parked.add(w);
                }
            return parked;
        };
        // Where the run ends with fibers that wait and none that can go on (they wait for each other), no choice
        // comes after the last call: the calls that they wait at race with the calls made as at a choice, the last
        // call taken as it waited (with all that it might have changed). Once, and not after a run cut short.
        bool over = false;
        baton.stuck = [&] {
            if (over || depth == 0 || depth != top)
                return;
            over = true;
            madeAt(depth - 1);
            for (size_t w = 0; w < baton.writers(); ++w)
                if (baton.live(w))
                    raceWith(w, baton.pending(w));
        };
        baton.ended = [&] {
            if (over || depth == 0 || depth != top)
                return;
            const FiberList parked = newlyParked();
            if (parked.size == 0)
                return;
            madeAt(depth - 1);
            for (const size_t w : parked)
                raceWith(w, baton.pending(w));
        };
        size_t eventsMade = 0;
        const ChooseEvent event = [&] {
            // What a fiber does once the run is cut short or stuck is none of its order.
            if (over)
                return false;
            if (eventsMade < events.size())
            {
                const Event& e = events[eventsMade++];
                if (e.at != depth)
                    ++findings.diverged;
                return e.comes;
            }
            events.push_back({depth, false, false});
            ++eventsMade;
            return false;
        };
        const ModelOutcome outcome = run([&](const std::vector<size_t>& ready,
                                             const std::function<const Step&(size_t)>& granted) {
            // The call made at the choice above has been made: what it did (a file that could not be made changed
            // no name) decides what it commutes with.
            if (depth > 0)
            {
                Choice& above = path[depth - 1];
                if (depth > knownClocks)
                    above.steps[above.chosen] = granted(above.chosen);
                madeAt(depth - 1);
            }
            const FiberList parked = newlyParked();
            if (depth < top)
            {
                if (path[depth].ready != ready)
                    ++findings.diverged;
                return int(path[depth++].chosen);
            }
            if (baton.writers() > kMostExploredFibers)
            {
                std::fprintf(stderr, "The search of every order takes at most %zu fibers\n", kMostExploredFibers);
                std::abort();
            }
            if (path.size() == top)
                path.emplace_back();
            Choice& c = path[top];
            c.ready = ready;
            c.steps.resize(baton.writers());
            for (size_t w = 0; w < baton.writers(); ++w)
                c.steps[w] = baton.pending(w);
            c.sleeping.clear();
            c.backtrack.clear();
            c.explored.clear();
            c.reversals.clear();
            // Each live fiber's next call p against the calls made, by the source sets of optimal dynamic
            // partial-order reduction: for each call e that p races with (they do not commute, and p would not
            // follow e through another call), the orders in which p comes before e are explored from the choice
            // before e. That choice gets a fiber whose call can come first among the calls after e that do not
            // follow it, and p: unless it runs, ran or sleeps on one of those already. A call that waits (a flock
            // while another holds the lock, a pause until its process has ended) races too: with the call that it
            // waits on (the holder's flock), whose other order is the one in which it goes first.
            for (size_t w = 0; w < c.steps.size(); ++w)
                if (baton.live(w))
                    raceWith(w, c.steps[w]);
            for (const size_t w : parked)
                raceWith(w, c.steps[w]);
            if (depth > 0)
            {
                const Choice& above = path[depth - 1];
                for (const std::vector<size_t>* set : {&above.sleeping, &above.explored})
                    for (size_t u : *set)
                        if (u != above.chosen && !holdsFiber(c.sleeping, u) &&
                            !dependent(above.steps[u], above.steps[above.chosen]))
                            c.sleeping.push_back(u);
            }
            auto next = ready.end();
            if (followed < follow.size())
            {
                const size_t f = follow[followed++];
                next = std::find(ready.begin(), ready.end(), f);
                if (next == ready.end() || holdsFiber(c.sleeping, f))
                {
                    next = ready.end();
                    follow.clear();
                    followed = 0;
                }
            }
            if (next == ready.end())
                next = std::find_if(ready.begin(), ready.end(), [&](size_t w) { return !holdsFiber(c.sleeping, w); });
            if (next == ready.end())
            {
                redundant = over = true;
                return -1;
            }
            c.chosen = *next;
            c.backtrack.push_back(*next);
            c.explored.push_back(*next);
            ++top;
            ++depth;
            ++findings.states;
            return int(*next);
        }, event);
        baton.stuck = nullptr;
        baton.ended = nullptr;
        if (redundant)
            ++findings.redundant;
        else
            findings.add(outcome, what);
        if (stopAfterFailures != 0 && findings.failed >= stopAfterFailures)
            return findings;
        bool another = false;
        for (;; --top)
        {
            // The events after the choice path[top - 1], from the last: the first whose other answer is not taken yet
            // takes it, the choices up to it and the events before it as they were.
            while (!events.empty() && events.back().at >= top && events.back().bothTaken)
                events.pop_back();
            if (!events.empty() && events.back().at >= top)
            {
                Event& e = events.back();
                e.bothTaken = true;
                e.comes = !e.comes;
                follow.clear();
                followed = 0;
                knownClocks = std::min(knownClocks, top);
                another = true;
                break;
            }
            if (top == 0)
                break;
            Choice& last = path[top - 1];
            const auto next = std::find_if(last.backtrack.begin(), last.backtrack.end(), [&](size_t w) {
                return !holdsFiber(last.explored, w) && !holdsFiber(last.sleeping, w);
            });
            if (next != last.backtrack.end())
            {
                follow.clear();
                followed = 0;
                for (const auto& [fiber, order] : last.reversals)
                    if (fiber == *next)
                    {
                        follow = order;
                        break;
                    }
                last.chosen = *next;
                last.explored.push_back(*next);
                knownClocks = std::min(knownClocks, top - 1);
                another = true;
                break;
            }
        }
        if (!another)
            return findings;
    }
}

ModelFindings exploreRandomOrders(const ModelSetup& setup, size_t count, uint64_t seed, size_t depth)
{
    ModelFindings findings;
    Baton baton;
    for (size_t run = 0; run < count; ++run)
    {
        uint64_t state = seed + run * 0x9E3779B97F4A7C15ull;
        const auto next = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return state >> 33;
        };
        std::vector<double> priority;
        std::vector<size_t> changes;
        const size_t calls = 40 * setup.writers.size();
        for (size_t c = 1; c < depth; ++c)
            changes.push_back(next() % calls);
        size_t step = 0;
        double lowest = 0;
        int last = -1;
        const bool uniform = run % 3 == 2;
        const ModelOutcome outcome = runModel(setup, baton, [&](const std::vector<size_t>& ready, const ModelFiles&) {
            ++findings.states;
            if (uniform)
                return int(ready[next() % ready.size()]);
            while (priority.size() < baton.writers())
                priority.push_back(1.0 + double(next() % 1000));
            if (last >= 0 && std::find(changes.begin(), changes.end(), step) != changes.end())
                priority[size_t(last)] = (lowest -= 1.0);
            ++step;
            last = int(*std::max_element(ready.begin(), ready.end(),
                                         [&](size_t a, size_t b) { return priority[a] < priority[b]; }));
            return last;
        });
        findings.add(outcome, setupText(setup) + ", seed " + std::to_string(seed + run));
    }
    return findings;
}

std::string modelFailures(const ModelFindings& findings)
{
    std::string text = std::to_string(findings.failed) + " of " + std::to_string(findings.orders) + " orders failed";
    for (const std::string& f : findings.failures)
        text += "\n  " + f;
    return text;
}

void printReach(const std::string& what, const ModelFindings& findings)
{
    const std::string cut = findings.redundant ? ", " + std::to_string(findings.redundant) + " cut short" : "";
    std::printf("[model] %s: %zu orders%s (%zu choices), %zu failed\n", what.c_str(), findings.orders, cut.c_str(),
                findings.states, findings.failed);
    std::fflush(stdout);
}

void expectEveryOrderKeepsTheRules(const ModelSetup& setup, bool lockPhaseOnly)
{
    const ModelFindings every = exploreEveryOrder(setup, lockPhaseOnly);
    printReach(setupText(setup) + (lockPhaseOnly ? ", every order of the lock's calls" : ", every order"), every);
    SCOPED_TRACE(setupText(setup) + ": " + std::to_string(every.orders) + " orders");
    EXPECT_EQ(every.failed, 0u) << modelFailures(every);
    EXPECT_EQ(every.diverged, 0u) << "the writers did not repeat their calls";
}

void expectRandomOrdersKeepTheRules(const ModelSetup& setup, size_t count, uint64_t seed)
{
    const ModelFindings random = exploreRandomOrders(setup, count, seed);
    printReach(setupText(setup) + ", schedules from seed " + std::to_string(seed), random);
    SCOPED_TRACE(setupText(setup));
    EXPECT_EQ(random.failed, 0u) << modelFailures(random);
}

void expectEveryOrderAtEachCallKeepsTheRules(ModelSetup& setup, int& at, const std::string& what)
{
    // The call is a choice of the search (ModelFiles::eventHere), so that an order in which the writer ends before
    // a call runs once, not once for each later call.
    at = -1;
    Baton baton;
    const ModelFindings all = exploreEveryOrderAndEventOf(
        baton,
        [&](const ChooseCall& choose, const ChooseEvent& event) {
            return runModel(
                setup, baton,
                [&](const std::vector<size_t>& ready, const ModelFiles& files) {
                    return choose(ready, [&](size_t fiber) -> const Step& { return files.granted(fiber); });
                },
                {}, event);
        },
        setupText(setup) + what);
    EXPECT_EQ(all.diverged, 0u) << setupText(setup) << ": the writers did not repeat their calls";
    printReach(setupText(setup) + what, all);
    SCOPED_TRACE(setupText(setup) + what);
    EXPECT_EQ(all.failed, 0u) << modelFailures(all);
    EXPECT_GT(all.signalled, 0u);
}

} // namespace PairCommitModel
