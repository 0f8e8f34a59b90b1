// The explorer of every order, run on small programs of fibers whose calls read and change names: it must run each
// of their distinct orders (orders of the calls that do not commute) at least once, as a search of every
// interleaving of the calls counts them.
#include "PairCommitModelExplorers.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace PairCommitModel;
using PairCommitTesting::Baton;
using PairCommitTesting::Step;

namespace {

/// A call of a small program: it reads (or changes) the names of its bits.
struct ProgramCall
{
    const char* label;
    unsigned names;
    bool changes;
};
using Program = std::vector<std::vector<ProgramCall>>;

/// A call made: its fiber and its place among that fiber's calls.
using Made = std::pair<size_t, size_t>;

Step programStep(const Program& program, size_t fiber, size_t call)
{
    Step step;
    step.label = program[fiber][call].label;
    step.names = program[fiber][call].names;
    step.changesNames = program[fiber][call].changes;
    step.process = int(fiber);
    step.fiber = int(fiber);
    return step;
}

/// The distinct order that an order of the calls is one of: which of each two calls of different fibers that do not
/// commute came first.
std::set<std::pair<Made, Made>> distinctOrderOf(const Program& program, const std::vector<Made>& order)
{
    std::set<std::pair<Made, Made>> before;
    for (size_t i = 0; i < order.size(); ++i)
        for (size_t j = i + 1; j < order.size(); ++j)
            if (order[i].first != order[j].first &&
                PairCommitTesting::dependent(programStep(program, order[i].first, order[i].second),
                                             programStep(program, order[j].first, order[j].second)))
                before.insert({order[i], order[j]});
    return before;
}

/// Every interleaving of the fibers' calls, by their distinct orders.
void everyInterleaving(const Program& program, std::vector<size_t>& next, std::vector<Made>& order,
                       std::set<std::set<std::pair<Made, Made>>>& distinct)
{
    bool any = false;
    for (size_t fiber = 0; fiber < program.size(); ++fiber)
        if (next[fiber] < program[fiber].size())
        {
            any = true;
            order.push_back({fiber, next[fiber]++});
            everyInterleaving(program, next, order, distinct);
            --next[fiber];
            order.pop_back();
        }
    if (!any)
        distinct.insert(distinctOrderOf(program, order));
}

/// The distinct orders that the explorer ran, and how many runs it made.
std::pair<std::set<std::set<std::pair<Made, Made>>>, size_t> explored(const Program& program)
{
    std::set<std::set<std::pair<Made, Made>>> distinct;
    Baton baton;
    std::vector<Made> order;
    const ModelFindings findings = exploreEveryOrderOf(
        baton,
        [&](const ChooseCall& choose) {
            order.clear();
            std::vector<Step> granted(program.size());
            bool cut = false;
            baton.run(
                program.size(),
                [&](size_t fiber) {
                    for (size_t call = 0; call < program[fiber].size(); ++call)
                    {
                        baton.wait(programStep(program, fiber, call));
                        order.push_back({fiber, call});
                    }
                },
                [](const Step&) { return true; },
                [&](const std::vector<size_t>& ready) {
                    const int fiber = choose(ready, [&](size_t f) -> const Step& { return granted[f]; });
                    if (fiber >= 0)
                        granted[size_t(fiber)] = baton.pending(size_t(fiber));
                    cut = cut || fiber < 0;
                    return fiber;
                },
                [] {});
            // A run cut short repeats the orders of one run before it.
            if (!cut)
                distinct.insert(distinctOrderOf(program, order));
            return ModelOutcome{};
        },
        "a program");
    return {distinct, findings.orders};
}

} // namespace

TEST(PairCommitModelExplorer, RunsEveryDistinctOrderOfSmallProgramsAtLeastOnce)
{
    // Names x (1), y (2) and z (4). Looks (reads) commute with each other; a change does not commute with a look at
    // its name. A change races with every look at its name that it does not follow, not only with the last (two
    // looks commute); a look that the change follows only through a third call (B's change of z that C looks at)
    // may still race with it; and the orders in which a fiber's call comes first may need another fiber's call to
    // come before it (C's change of x before A's look at it, for A's change of y before B's look).
    const unsigned x = 1, y = 2, z = 4;
    struct Case
    {
        const char* what;
        Program program;
        size_t distinct;
    };
    const Case cases[] = {
        {"two looks and a change of one name",
         {{{"A look x", x, false}}, {{"B look x", x, false}}, {{"C change x", x, true}}},
         4},
        {"a look that races with a change that follows another look causally",
         {{{"A look x", x, false}},
          {{"B look x", x, false}, {"B change z", z, true}},
          {{"C look z", z, false}, {"C change x", x, true}}},
         6},
        {"a change that races with two looks at its name, each after a look at another",
         {{{"A change z", z, true}},
          {{"B look x", x, false}, {"B look z", z, false}},
          {{"C look x", x, false}, {"C look z", z, false}}},
         4},
        {"two writers of two names and a reader of both",
         {{{"A change x", x, true}, {"A change y", y, true}},
          {{"B change y", y, true}, {"B change x", x, true}},
          {{"C look x", x, false}, {"C look y", y, false}}},
         22}, // of the 6 × 6 orders of the calls on x and of those on y, the fibers' own orders allow 22
        // Each fiber looks at the name that the one before it changes: of the 8 ways of ordering the three pairs of
        // calls on a name, one (every change before the look at its name) is a circle.
        {"three looks before their changes",
         {{{"A look x", x, false}, {"A change y", y, true}},
          {{"B look y", y, false}, {"B change z", z, true}},
          {{"C look z", z, false}, {"C change x", x, true}}},
         7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::set<std::set<std::pair<Made, Made>>> every;
        std::vector<size_t> next(c.program.size(), 0);
        std::vector<Made> order;
        everyInterleaving(c.program, next, order, every);
        EXPECT_EQ(every.size(), c.distinct);
        const auto [ran, runs] = explored(c.program);
        EXPECT_EQ(ran, every) << ran.size() << " of the " << every.size() << " distinct orders were run, in " << runs
                              << " runs";
        // Each distinct order about once, not every interleaving.
        EXPECT_LE(runs, 2 * every.size());
    }
}
