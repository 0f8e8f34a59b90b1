/*
 * Checks Viterbi decoding and state estimation of a Markov chain against a brute-force search on
 * chains small enough to list every path. A test builds the parameters as a Chain, turns them into
 * a MarkovChain with make(), runs it through decode() or a direct call, and compares path, scores
 * and likelihood with Exhaustive or with a second run. Outputs are filled with marker values (42
 * and 7) beforehand, so that a test can tell untouched outputs from written ones. ChainLog changes
 * the process-wide log level while it lives, so it has to be created before the call whose
 * messages are counted.
 */
#include <RavelithML/algorithms/MarkovChain.h>

#include <Ravelith/Core/Log.h>

#include "ml/WithThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace markov_chain_test {

using Ravelith::ML::test::withThreads;

constexpr double inf = std::numeric_limits<double>::infinity();

/// Records every log line while it lives.
struct ChainLog
{
    // The default initialiser of level has already run when this body starts, so the previous
    // global level is saved before 0 replaces it. Moving the read of the level into the body after
    // the assignment would make the destructor restore 0.
    ChainLog() { Log::g_globalLevel = 0; }
    ~ChainLog() { Log::g_globalLevel = level; }
    int level = Log::g_globalLevel.load();
    Log::CaptureSink sink;

    size_t errors() const { return sink.count("", Log::Error, "ML.MarkovChain"); }
    bool has(const std::string& text) const { return sink.contains(text, Log::Error, "ML.MarkovChain"); }
};

/// A chain with positive random parameters: column-stochastic transitions, a K x S emission table, an initial
/// vector, K x T observation weights and S x T state probabilities.
struct Chain
{
    // Entry (to, from): rows are destinations and columns are sources, so each column made by
    // randomChain sums to 1. Reading it the other way round gives wrong products for any matrix
    // that is not symmetric.
    Eigen::MatrixXd transitions;
    Eigen::MatrixXd emissionTable;
    Eigen::VectorXd initial;
    Eigen::MatrixXd observations;
    // Optional per-state, per-step factors. They are not part of the chain, and neither are the
    // observations: make() leaves both out and the tests pass them with each call.
    Eigen::MatrixXd stateProbabilities;

    MarkovChain make() const
    {
        MarkovChain chain;
        chain.setTransitionProbabilities(transitions);
        chain.setObservationProbabilities(emissionTable);
        chain.setInitialProbabilities(initial);
        return chain;
    }
    // S x T matrix of the weight each state gives each step. With the default sizes the 4 x 3
    // table is transposed to 3 x 4 and multiplied by the 4 x 5 observations, which gives 3 x 5.
    Eigen::MatrixXd emissions() const { return emissionTable.transpose() * observations; }
};

// The draws come from one engine in a fixed order, so adding or reordering them changes every
// chain built afterwards from the same seed. The standard does not fix the algorithm of
// uniform_real_distribution, so values may differ between standard libraries; tests should derive
// their expectations from the returned matrices and not from literals.
Chain randomChain(unsigned seed, int states = 3, int symbols = 4, int steps = 5)
{
    std::mt19937 engine(seed);
    // The lower bound of 0.05 keeps zeros out, so a test that needs a zero sets it explicitly and
    // no logarithm of these parameters is infinite.
    std::uniform_real_distribution<double> uniform(0.05, 1.0);
    const auto random = [&](int rows, int cols) {
        Eigen::MatrixXd m(rows, cols);
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r)
                m(r, c) = uniform(engine);
        return m;
    };
    Chain chain;
    chain.transitions = random(states, states);
    for (int c = 0; c < states; ++c)
        chain.transitions.col(c) /= chain.transitions.col(c).sum();
    // The table is not normalised. An emission adds up four products with the default sizes and
    // can exceed 1, so log scores may be positive.
    chain.emissionTable = random(symbols, states);
    chain.initial = random(states, 1);
    chain.initial /= chain.initial.sum();
    chain.observations = random(symbols, steps);
    chain.stateProbabilities = random(states, steps);
    return chain;
}

/// A chain whose emission table is the identity, so that the observations are the emissions themselves.
Chain directChain(const Eigen::MatrixXd& transitions, const Eigen::VectorXd& initial, const Eigen::MatrixXd& emissions)
{
    // The transposed identity times the observations gives the observations back, so emissions()
    // returns the argument unchanged. The state probabilities stay empty, so such a chain is
    // decoded with null weights.
    return Chain{transitions, Eigen::MatrixXd::Identity(initial.size(), initial.size()), initial, emissions, {}};
}

/// Every path through S states and T steps, as state sequences.
std::vector<std::vector<int>> allPaths(int states, int steps)
{
    std::vector<std::vector<int>> paths;
    std::vector<int> path(size_t(steps), 0);
    while (true)
    {
        paths.push_back(path);
        int t = 0;
        // Counts like an odometer whose step 0 turns fastest: a digit that reaches the number of
        // states goes back to 0 and carries into the next step. Two states and two steps give
        // {0,0}, {1,0}, {0,1}, {1,1}. A carry out of the last step means that all paths have been
        // listed. The number of states must be at least 1, or no digit would ever wrap.
        while (t < steps && ++path[size_t(t)] == states)
            path[size_t(t++)] = 0;
        if (t == steps)
            return paths;
    }
}

/// Exhaustive Viterbi: best(s, t) is the largest product over the paths that are in s at t, up to t, and
/// bestPath(s, t) such a path (the first found); pathProduct(path, t) is the weight of the path up to step t.
struct Exhaustive
{
    Eigen::MatrixXd transitions, emissions, weights;
    Eigen::VectorXd initial;
    Eigen::MatrixXd best;
    std::vector<std::vector<std::vector<int>>> bestPath; // [t][s]

    Exhaustive(const Eigen::MatrixXd& a, const Eigen::MatrixXd& e, const Eigen::VectorXd& init,
               const Eigen::MatrixXd* w)
        : transitions(a)
        , emissions(e)
        , weights(w ? *w : Eigen::MatrixXd::Ones(e.rows(), e.cols()))
        , initial(init)
    {
        const int states = int(e.rows()), steps = int(e.cols());
        // Starts below 0 so that a product of exactly 0 still replaces it. A state that cannot be
        // reached then gets a score of 0, whose log is -inf, and a path of its own.
        best = Eigen::MatrixXd::Constant(states, steps, -1.0);
        bestPath.assign(size_t(steps), std::vector<std::vector<int>>(size_t(states)));
        for (const auto& path : allPaths(states, steps))
            for (int t = 0; t < steps; ++t)
            {
                const int s = path[size_t(t)];
                const double product = pathProduct(path, t);
                // Full paths that share their first t + 1 states give the same product here. The
                // strict comparison keeps the first of them, and also the first of different
                // prefixes that tie.
                if (product > best(s, t))
                {
                    best(s, t) = product;
                    bestPath[size_t(t)][size_t(s)] = std::vector<int>(path.begin(), path.begin() + t + 1);
                }
            }
    }
    double pathProduct(const std::vector<int>& path, int last) const
    {
        // Step 0 has no predecessor and uses the initial probability in place of a transition. For
        // the path {1, 2} up to step 1 the result is initial(1) * e(1,0) * w(1,0) * a(2,1) *
        // e(2,1) * w(2,1).
        double p = initial(path[0]) * emissions(path[0], 0) * weights(path[0], 0);
        for (int t = 1; t <= last; ++t)
            p *= transitions(path[size_t(t)], path[size_t(t) - 1]) * emissions(path[size_t(t)], t) *
                 weights(path[size_t(t)], t);
        return p;
    }
    std::vector<int> path() const
    {
        Eigen::Index s;
        best.col(best.cols() - 1).maxCoeff(&s);
        return bestPath.back()[size_t(s)];
    }
    /// The mean of the log scores along the path.
    double likelihood(const std::vector<int>& path) const
    {
        double sum = 0.0;
        // best(path[t], t) equals the product of the path's own prefix only if the path is
        // optimal, since each prefix of a best path is itself best for the state it ends in. For
        // another path this averages scores that are not its own.
        for (size_t t = 0; t < path.size(); ++t)
            sum += std::log(best(path[t], Eigen::Index(t)));
        return sum / double(path.size());
    }
};

/// Entries equal up to a relative tolerance (0: exactly equal); equal infinities match.
void expectNear(const Eigen::MatrixXd& actual, const Eigen::MatrixXd& expected, double tolerance = 1e-9)
{
    // A fatal assertion leaves only this helper, not the test that called it. It is needed here
    // because the loops below would otherwise index outside the smaller matrix.
    ASSERT_EQ(actual.rows(), expected.rows());
    ASSERT_EQ(actual.cols(), expected.cols());
    for (Eigen::Index c = 0; c < actual.cols(); ++c)
        for (Eigen::Index r = 0; r < actual.rows(); ++r)
        {
            // The difference of two equal infinities is NaN and would fail EXPECT_NEAR, hence the
            // exact comparison. For finite values the tolerance is absolute up to magnitude 1 and
            // relative above it: 1e-9 allows 1e-9 around 0.01, but 5e-7 around 500.
            if (std::isinf(expected(r, c)))
                EXPECT_EQ(actual(r, c), expected(r, c)) << r << ", " << c;
            else
                EXPECT_NEAR(actual(r, c), expected(r, c), tolerance * std::max(1.0, std::abs(expected(r, c))))
                    << r << ", " << c;
        }
}

/// One decoding of a chain of `states` states with every output.
struct Decoded
{
    std::vector<int> path;
    double likelihood = 42.0;
    Eigen::MatrixXd scores;
};

Decoded decode(const MarkovChain& chain, const Eigen::MatrixXd& observations, const Eigen::MatrixXd* weights,
               bool normalize, bool logSpace, Eigen::Index states = 3)
{
    Decoded d;
    // The score output has to arrive as states x steps, because viterbi refuses any other shape. A
    // chain that does not have 3 states must therefore pass its own count. The fill of 7 makes a
    // column that was never written differ from one set to zero.
    d.scores = Eigen::MatrixXd::Constant(states, observations.cols(), 7.0);
    d.path = chain.viterbi(observations, weights, &d.likelihood, &d.scores, normalize, logSpace);
    return d;
}

void expectSame(const Decoded& a, const Decoded& b)
{
    EXPECT_EQ(a.path, b.path);
    // Tolerance 0 demands equal values, not close ones. That suits runs that should do the same
    // arithmetic, such as one thread against four or a callback that returns the matrix entries.
    expectNear(a.scores, b.scores, 0.0);
    EXPECT_EQ(a.likelihood, b.likelihood);
}

std::vector<int> minusOnes(std::vector<int> head, size_t size)
{
    // Builds the path of a decoding that stopped early: {1} with size 4 becomes {1, -1, -1, -1},
    // where -1 marks a step that was not decoded.
    head.resize(size, -1);
    return head;
}

} // namespace markov_chain_test

using namespace markov_chain_test;

// Covers both spaces, with and without weights and normalisation, on 8 seeds. The 3 states and 5
// steps give 3^5 = 243 paths, which keeps the exhaustive search cheap; its cost grows
// exponentially with the number of steps.
TEST(MarkovChain, ViterbiMatchesExhaustiveSearch)
{
    for (unsigned seed = 1; seed <= 8; ++seed)
        for (bool withWeights : {false, true})
        {
            const Chain c = randomChain(seed);
            const MarkovChain chain = c.make();
            const Eigen::MatrixXd* weights = withWeights ? &c.stateProbabilities : nullptr;
            const Exhaustive exhaustive(c.transitions, c.emissions(), c.initial, weights);
            const std::vector<int> expectedPath = exhaustive.path();
            for (bool logSpace : {false, true})
                for (bool normalize : {false, true})
                {
                    SCOPED_TRACE(::testing::Message() << "seed " << seed << " weights " << withWeights << " log "
                                                      << logSpace << " normalize " << normalize);
                    ChainLog log;
                    const Decoded one = decode(chain, c.observations, weights, normalize, logSpace);
                    // The path must not depend on the space or on normalising: the logarithm is
                    // increasing, and scaling a whole column by one positive factor does not
                    // change which state is largest.
                    EXPECT_EQ(one.path, expectedPath);
                    EXPECT_EQ(log.errors(), 0u);
                    if (logSpace)
                    {
                        expectNear(one.scores, exhaustive.best.array().log().matrix());
                        EXPECT_NEAR(one.likelihood, exhaustive.likelihood(expectedPath), 1e-9);
                        // Normalisation belongs to probability space only.
                        expectSame(one, decode(chain, c.observations, weights, !normalize, true));
                    }
                    else if (normalize)
                    {
                        // Normalised scores are no longer the raw path products, so they are not
                        // compared with the exhaustive ones. What holds is that every column has
                        // Euclidean length 1, not sum 1.
                        for (Eigen::Index t = 0; t < one.scores.cols(); ++t)
                            EXPECT_NEAR(one.scores.col(t).norm(), 1.0, 1e-12);
                    }
                    else
                    {
                        expectNear(one.scores, exhaustive.best);
                        EXPECT_NEAR(one.likelihood, exhaustive.likelihood(expectedPath), 1e-9);
                    }
                }
        }
}

TEST(MarkovChain, ThreadsShareTheStatesOfAStep)
{
    // Enough states for every step to run on several threads.
    const Chain c = randomChain(3, 70, 8, 12);
    // An exhaustive search over 70 states and 12 steps is out of reach, so the single-threaded run
    // is the reference. Transitions average 1/70 here and the products shrink from step to step,
    // which is why these calls normalise.
    const MarkovChain chain = c.make();
    Decoded previous;
    for (bool logSpace : {false, true})
    {
        SCOPED_TRACE(logSpace);
        Decoded one, four;
        withThreads(1, [&] { one = decode(chain, c.observations, &c.stateProbabilities, true, logSpace, 70); });
        withThreads(4, [&] { four = decode(chain, c.observations, &c.stateProbabilities, true, logSpace, 70); });
        expectSame(one, four);
        // No -1 means that decoding reached the last step; two runs that both stopped early could
        // otherwise agree with each other.
        EXPECT_EQ(std::count(one.path.begin(), one.path.end(), -1), 0);
        // Both spaces find the same path.
        if (logSpace)
        {
            // The probability-space pass comes first and leaves its result in previous, so this
            // comparison is possible only in the second pass. Only the paths are compared, because
            // the scores are on different scales.
            EXPECT_EQ(one.path, previous.path);
        }
        previous = one;
    }
}

TEST(MarkovChain, TiesGoToTheLowerState)
{
    // Equal transitions leave each choice to the initial vector and the emissions. In the
    // back-pointer case step 0 scores (0, 0.5, 0.5), so states 1 and 2 both offer 0.5 / 3 to state
    // 2 and the lower one is taken: {1, 2}. In the final-state case states 1 and 2 both end with
    // 1/3, which gives {0, 1}.
    const Eigen::MatrixXd uniform = Eigen::MatrixXd::Constant(3, 3, 1.0 / 3.0);
    struct Case
    {
        const char* name;
        Eigen::Vector3d initial;
        Eigen::Vector3d lastEmission;
        std::vector<int> path;
    };
    const std::vector<Case> cases = {
        {"everything equal", Eigen::Vector3d::Constant(1.0 / 3.0), Eigen::Vector3d::Ones(), {0, 0}},
        // The final state is unique, its two best predecessors tie.
        {"back-pointer", {0.0, 0.5, 0.5}, {0.0, 0.0, 1.0}, {1, 2}},
        // The final states tie.
        {"final state", {1.0, 0.0, 0.0}, {0.0, 1.0, 1.0}, {0, 1}},
    };
    for (const Case& tie : cases)
        for (bool logSpace : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << tie.name << " log " << logSpace);
            Eigen::MatrixXd emissions(3, 2);
            // The comma initialiser places the two vectors side by side: column 0 is step 0 with
            // equal emissions, column 1 is the case's last step.
            emissions << Eigen::Vector3d::Ones(), tie.lastEmission;
            const Chain c = directChain(uniform, tie.initial, emissions);
            EXPECT_EQ(c.make().viterbi(c.observations, nullptr, nullptr, nullptr, false, logSpace), tie.path);
        }
}

TEST(MarkovChain, RefusedCallsLogOnceAndWriteNothing)
{
    // Two states, three symbols, three steps unless a case says otherwise.
    struct Case
    {
        const char* name;
        std::function<void(Chain&)> change;
        // Shape of the score output handed in. It follows the changed inputs, such as 2 x 1 for
        // the single step, so that only the intended check can refuse the call. The score output
        // case gets a wrong shape on purpose.
        int scoreRows, scoreCols;
        bool withWeights;
        std::string message;
        // Set where the refusal concerns the score output, an argument that estimate does not
        // have.
        bool viterbiOnly = false;
    };
    const std::vector<Case> cases = {
        {"one step", [](Chain& c) { c.observations.conservativeResize(Eigen::NoChange, 1); }, 2, 1, false,
         "Time Sequence not long enough: less than two steps"},
        {"state probabilities", [](Chain& c) { c.stateProbabilities = Eigen::MatrixXd::Ones(2, 4); }, 2, 3, true,
         "Optional State probabilities given don't match number number of states / observations: 2 4 vs 2 3"},
        {"more states in the state probabilities", [](Chain& c) { c.stateProbabilities = Eigen::MatrixXd::Ones(3, 3); },
         2, 3, true,
         "Optional State probabilities given don't match number number of states / observations: 3 3 vs 2 3"},
        {"score output", [](Chain&) {}, 3, 2, false, "Transition matrix does not have shape states x time steps", true},
        {"no states", [](Chain& c) { c.initial.resize(0); }, 0, 3, false,
         "Initial probabilities are empty: the chain has no states"},
        {"emission table columns", [](Chain& c) { c.emissionTable = Eigen::MatrixXd::Ones(3, 1); }, 2, 3, false,
         "Observation probabilities of 3 x 1 do not have one column per state (2 states)"},
        {"observation rows", [](Chain& c) { c.observations = Eigen::MatrixXd::Ones(5, 3); }, 2, 3, false,
         "Observations of 5 x 3 do not have one row per row of the observation probabilities (3 x 2)"},
    };
    for (const Case& refused : cases)
    {
        SCOPED_TRACE(refused.name);
        Chain c = randomChain(3, 2, 3, 3);
        // The change has to come before make(), or edits to the initial vector and the emission
        // table would not reach the chain. The number of states follows the initial vector, which
        // is why emptying it means a chain without states.
        refused.change(c);
        const MarkovChain chain = c.make();
        const Eigen::MatrixXd* weights = refused.withWeights ? &c.stateProbabilities : nullptr;
        for (bool logSpace : {false, true})
        {
            ChainLog log;
            double likelihood = 42.0;
            Eigen::MatrixXd scores = Eigen::MatrixXd::Constant(refused.scoreRows, refused.scoreCols, 7.0);
            const Eigen::MatrixXd before = scores;
            // Both outputs must keep their marker values, so a refusal has to be decided before
            // anything is written. Exactly one error is expected, even though several inputs may
            // be affected by the change.
            EXPECT_TRUE(chain.viterbi(c.observations, weights, &likelihood, &scores, true, logSpace).empty());
            EXPECT_EQ(log.errors(), 1u);
            EXPECT_TRUE(log.has(refused.message)) << log.sink.entries().at(0).text;
            EXPECT_EQ(likelihood, 42.0);
            expectNear(scores, before, 0.0);
        }
        if (refused.viterbiOnly)
            continue;
        ChainLog log;
        const Eigen::MatrixXd estimated = chain.estimate(c.observations, weights);
        // A refused estimate is recognisable by its 0 x 0 size. Valid shapes with nothing to pass
        // between steps give a zero matrix of full size instead.
        EXPECT_EQ(estimated.rows(), 0);
        EXPECT_EQ(estimated.cols(), 0);
        EXPECT_EQ(log.errors(), 1u);
        EXPECT_TRUE(log.has(refused.message));
    }
}

TEST(MarkovChain, WithoutUsableTransitionsOnlyLogSpaceDecodesOn)
{
    const Chain c = randomChain(11, 3, 4, 4);
    // Neither a 2 x 2 nor an empty matrix fits three states. Both act as if no transition were
    // possible; the call itself is not refused.
    for (const Eigen::MatrixXd& fixed : {Eigen::MatrixXd(Eigen::MatrixXd::Ones(2, 2)), Eigen::MatrixXd()})
    {
        MarkovChain chain = c.make();
        chain.setTransitionProbabilities(fixed);
        Eigen::Vector3d first = c.emissions().col(0).cwiseProduct(c.initial);
        Eigen::Index best;
        first.maxCoeff(&best);
        {
            ChainLog log;
            const Decoded d = decode(chain, c.observations, nullptr, false, false);
            // Step 0 needs no transition, so its best state is still decoded and the rest is -1.
            // The likelihood is the mean over that one step, hence simply the log of its best
            // score.
            EXPECT_EQ(d.path, minusOnes({int(best)}, 4));
            EXPECT_NEAR(d.likelihood, std::log(first(best)), 1e-12);
            expectNear(d.scores.col(0), first);
            EXPECT_TRUE(d.scores.rightCols(3).isZero(0.0));
            EXPECT_EQ(log.errors(), 1u);
            EXPECT_TRUE(log.has("Transition matrix all zero for time step 1"));
        }
        {
            ChainLog log;
            const Decoded d = decode(chain, c.observations, nullptr, false, true);
            // From step 1 on every candidate is -inf and each tie goes to state 0. That includes
            // the predecessor at step 0, so the path starts with 0 even if another state scored
            // best there. One -inf in the mean makes the whole likelihood -inf.
            EXPECT_EQ(d.path, std::vector<int>(4, 0));
            EXPECT_EQ(d.likelihood, -inf);
            expectNear(d.scores.col(0), first.array().log().matrix());
            EXPECT_TRUE((d.scores.rightCols(3).array() == -inf).all());
            EXPECT_EQ(log.errors(), 0u);
        }
    }
}

TEST(MarkovChain, ZeroObservationsStopOnlyProbabilitySpace)
{
    const Chain c = randomChain(5, 3, 4, 5);
    Chain zeroAtTwo = c;
    zeroAtTwo.observations.col(2).setZero();
    const MarkovChain chain = c.make();
    // Decoding just the first two steps, the shortest sequence accepted, gives the expected
    // outcome of a run that stops at step 2.
    const Decoded prefix = decode(chain, c.observations.leftCols(2), nullptr, false, false);

    {
        ChainLog log;
        const Decoded d = decode(chain, zeroAtTwo.observations, nullptr, false, false);
        EXPECT_EQ(d.path, minusOnes(prefix.path, 5));
        // The likelihood averages the two decoded steps only.
        EXPECT_NEAR(d.likelihood, prefix.likelihood, 1e-12);
        expectNear(d.scores.leftCols(2), prefix.scores, 1e-14);
        EXPECT_TRUE(d.scores.rightCols(3).isZero(0.0));
        // The vanished observation column and the scores that follow from it are reported
        // separately, so probability space logs two errors for one step. Log space below logs only
        // the first and goes on.
        EXPECT_EQ(log.errors(), 2u);
        EXPECT_TRUE(log.has("Observation probabilities all zero for time step 2"));
        EXPECT_TRUE(log.has("Transition matrix all zero for time step 2"));
    }
    {
        ChainLog log;
        const Decoded d = decode(chain, zeroAtTwo.observations, nullptr, false, true);
        const Exhaustive exhaustive(c.transitions, zeroAtTwo.emissions(), c.initial, nullptr);
        EXPECT_EQ(d.path.size(), 5u);
        EXPECT_TRUE(std::find(d.path.begin(), d.path.end(), -1) == d.path.end());
        expectNear(d.scores, exhaustive.best.array().log().matrix());
        EXPECT_EQ(log.errors(), 1u);
        EXPECT_TRUE(log.has("Observation probabilities all zero for time step 2"));
    }
    {
        // Nothing is logged for step 0; its zero scores stop the next step.
        Chain zeroAtZero = c;
        zeroAtZero.observations.col(0).setZero();
        ChainLog log;
        const Decoded d = decode(chain, zeroAtZero.observations, nullptr, true, false);
        // With all scores of step 0 at zero the tie gives state 0, and its likelihood is log(0) =
        // -inf. Step 0 still counts as decoded; the -1 entries begin at step 1.
        EXPECT_EQ(d.path, minusOnes({0}, 5));
        EXPECT_EQ(d.likelihood, -inf);
        EXPECT_EQ(log.errors(), 1u);
        EXPECT_TRUE(log.has("Transition matrix all zero for time step 1"));
    }
}

TEST(MarkovChain, StopKeepsTheStoppingColumnAsComputed)
{
    // Transitions so unlikely that the scores of step 1 fall below the zero threshold without being zero.
    Chain c = randomChain(9, 3, 4, 4);
    c.transitions *= 1e-14;
    ChainLog log;
    const Decoded d = decode(c.make(), c.observations, nullptr, false, false);
    const Exhaustive exhaustive(c.transitions, c.emissions(), c.initial, nullptr);
    EXPECT_TRUE(log.has("Transition matrix all zero for time step 1"));
    // The step whose column falls below the threshold counts as not decoded, although its scores
    // are kept in the output. Only the columns after it are zero.
    EXPECT_EQ(d.path[1], -1);
    // Tells scores in the region of 1e-14 from zeros. The comparison below cannot do so, because
    // its tolerance is absolute for values under 1.
    EXPECT_GT(d.scores.col(1).minCoeff(), 0.0);
    expectNear(d.scores.leftCols(2), exhaustive.best.leftCols(2));
    EXPECT_TRUE(d.scores.rightCols(2).isZero(0.0));
}

TEST(MarkovChain, ZeroStateProbabilitiesStopTheNextStep)
{
    const Chain c = randomChain(4, 3, 4, 5);
    Eigen::MatrixXd weights = c.stateProbabilities;
    weights.col(2).setZero();
    Eigen::MatrixXd neutralAtTwo = weights;
    // With weight 0 all paths into step 2 would tie at product 0 and the search would keep the
    // first one, {0, 0, 0}. Weight 1 restores the ranking. It does not alter which predecessor of
    // state 0 is best, since the weight of the reached state multiplies all its candidates alike.
    neutralAtTwo.col(2).setOnes();
    const Exhaustive exhaustive(c.transitions, c.emissions(), c.initial, &neutralAtTwo);

    ChainLog log;
    const Decoded d = decode(c.make(), c.observations, &weights, true, false);
    // Decoded up to step 2, where every state weighs 0: its last state is 0, reached by its best predecessor.
    EXPECT_EQ(d.path, minusOnes(exhaustive.bestPath[2][0], 5));
    EXPECT_EQ(log.errors(), 1u);
    EXPECT_TRUE(log.has("Transition matrix all zero for time step 3"));
    EXPECT_NEAR(d.scores.col(0).norm(), 1.0, 1e-12);
    EXPECT_NEAR(d.scores.col(1).norm(), 1.0, 1e-12);
    EXPECT_TRUE(d.scores.rightCols(3).isZero(0.0));

    // In log space the weight 0 is -inf for that step, and decoding goes on.
    const Decoded logDecoded = decode(c.make(), c.observations, &weights, true, true);
    EXPECT_TRUE((logDecoded.scores.col(2).array() == -inf).all());
    // Once a whole column is -inf all later scores are too, so the final state is decided by the
    // tie rule alone.
    EXPECT_EQ(logDecoded.path[4], 0);
}

TEST(MarkovChain, LogSpaceNeverPrefersAnImpossibleEmission)
{
    // State 0 cannot emit the observation of step 2: its score there is -inf, never NaN, so that the next
    // step's candidates from state 0 lose against the finite ones.
    Chain c = randomChain(21, 3, 3, 4);
    // An identity table makes the observations the emissions, so a single zero in the observations
    // blocks exactly one state at one step.
    c.emissionTable = Eigen::MatrixXd::Identity(3, 3);
    c.observations(0, 2) = 0.0;
    const Exhaustive exhaustive(c.transitions, c.emissions(), c.initial, nullptr);
    const Decoded d = decode(c.make(), c.observations, nullptr, false, true);
    EXPECT_EQ(d.scores(0, 2), -inf);
    EXPECT_EQ(d.path, exhaustive.path());
    expectNear(d.scores, exhaustive.best.array().log().matrix());

    // No emission at the last step: every score is -inf, the lowest state wins and so does its lowest predecessor.
    c.observations.col(3).setZero();
    const Decoded none = decode(c.make(), c.observations, nullptr, false, true);
    EXPECT_TRUE((none.scores.col(3).array() == -inf).all());
    EXPECT_EQ(none.path[3], 0);
    // State 0 is chosen although it cannot emit at step 2. All candidates into step 3 are -inf, so
    // nothing sets the possible states apart any more.
    EXPECT_EQ(none.path[2], 0);
}

TEST(MarkovChain, CertainSingleStateChainDecodesInBothSpaces)
{
    // Log scores of 0 are probabilities of 1, not a vanished column.
    const Chain c = directChain(Eigen::MatrixXd::Ones(1, 1), Eigen::VectorXd::Ones(1), Eigen::MatrixXd::Ones(1, 4));
    for (bool logSpace : {false, true})
    {
        ChainLog log;
        const Decoded d = decode(c.make(), c.observations, nullptr, false, logSpace, 1);
        // The mean of four logs of 1 is exactly 0, which allows an exact comparison. A log-space
        // check that took scores of 0 for a vanished column would stop here and leave -1 entries.
        EXPECT_EQ(d.path, std::vector<int>(4, 0));
        EXPECT_EQ(d.likelihood, 0.0);
        EXPECT_EQ(log.errors(), 0u);
    }
}

TEST(MarkovChain, LogScoresAtOrNearZeroDecodeEveryStep)
{
    // Three states and certain transitions: every log score is 0, or within 1e-13 of it where a state's emission
    // falls short of 1 by 1e-14. Such scores are paths of probability (nearly) 1: decoding goes on to the last step
    // and follows the emissions that are exactly 1.
    const double almost = 1.0 - 1e-14;
    // Doubles just below 1 are about 1.1e-16 apart, so 1 - 1e-14 remains distinct from 1 and still
    // decides the path. Steps 0 to 3 have their exact 1 in states 2, 0, 1 and 2, which is the
    // expected path.
    Eigen::MatrixXd preferring = Eigen::MatrixXd::Constant(3, 4, almost);
    preferring(2, 0) = preferring(0, 1) = preferring(1, 2) = preferring(2, 3) = 1.0;
    const std::pair<Eigen::MatrixXd, std::vector<int>> cases[] = {{Eigen::MatrixXd::Ones(3, 4), {0, 0, 0, 0}},
                                                                  {preferring, {2, 0, 1, 2}}};
    for (const auto& [emissions, path] : cases)
    {
        const Chain c = directChain(Eigen::MatrixXd::Ones(3, 3), Eigen::VectorXd::Ones(3), emissions);
        for (bool logSpace : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << "path " << path[0] << " log " << logSpace);
            ChainLog log;
            const Decoded d = decode(c.make(), c.observations, nullptr, false, logSpace);
            EXPECT_EQ(d.path, path);
            EXPECT_EQ(d.likelihood, 0.0);
            EXPECT_EQ(log.errors(), 0u);
            if (logSpace)
            {
                // All transitions are 1, so the best path into any state can follow the exact ones
                // up to the step before. At most its own emission falls short, which leaves a
                // score of about -1e-14.
                EXPECT_LE(d.scores.cwiseAbs().maxCoeff(), 1e-13);
            }
        }
    }
}

TEST(MarkovChain, CallbackTakesThePlaceOfTheTransitionMatrix)
{
    const Chain c = randomChain(17, 3, 4, 4);
    using Call = std::tuple<int, int, int, int>;
    std::vector<Call> calls;
    bool otherThread = false;
    const std::thread::id caller = std::this_thread::get_id();
    MarkovChain chain = c.make();
    // A usable matrix with other values is stored as well. If it were read despite the callback,
    // the results would differ from those of the chain that holds c.transitions.
    chain.setTransitionProbabilities(Eigen::MatrixXd::Constant(3, 3, 0.5));
    chain.setTransitionProbabilitiesCallback([&](int from, int to, int previous, int current) {
        calls.emplace_back(from, to, previous, current);
        // The callback is expected to run on the calling thread only, so that it needs no locking
        // of its own; the push into calls above relies on that too.
        otherThread |= std::this_thread::get_id() != caller;
        return c.transitions(to, from);
    });
    // The order is part of what is checked: steps ascending, then sources, then destinations. That
    // makes 3 steps times 9 pairs, 27 calls per decoding, with each pair asked once.
    std::vector<Call> expected;
    for (int t = 1; t < 4; ++t)
        for (int from = 0; from < 3; ++from)
            for (int to = 0; to < 3; ++to)
                expected.emplace_back(from, to, t - 1, t);

    for (bool logSpace : {false, true})
    {
        calls.clear();
        const Decoded d = decode(chain, c.observations, &c.stateProbabilities, false, logSpace);
        EXPECT_EQ(calls, expected);
        expectSame(d, decode(c.make(), c.observations, &c.stateProbabilities, false, logSpace));
    }
    EXPECT_FALSE(otherThread);

    // A callback that throws: the exception reaches the caller, the outputs stay unwritten.
    chain.setTransitionProbabilitiesCallback([](int, int, int, int current) -> double {
        // Step 1 completes before the exception, so the scores computed by then must not have
        // reached the caller's matrix.
        if (current == 2)
            throw std::runtime_error("no transitions");
        return 0.5;
    });
    for (bool logSpace : {false, true})
    {
        double likelihood = 42.0;
        Eigen::MatrixXd scores = Eigen::MatrixXd::Constant(3, 4, 7.0);
        EXPECT_THROW(chain.viterbi(c.observations, nullptr, &likelihood, &scores, false, logSpace), std::runtime_error);
        EXPECT_EQ(likelihood, 42.0);
        EXPECT_TRUE((scores.array() == 7.0).all());
    }
}

TEST(MarkovChain, FillTransitionProbabilities)
{
    MarkovChain chain;
    chain.setInitialProbabilities(Eigen::Vector3d::Constant(1.0 / 3.0));
    // Without a matrix and a callback the result is a zero matrix whose size comes from the
    // initial vector, here 3 x 3. A stored matrix of the wrong shape, such as the 3 x 2 one below,
    // is replaced by zeros in the same way.
    EXPECT_TRUE(chain.fillTransitionProbabilities(0, 1).isZero(0.0));
    EXPECT_EQ(chain.fillTransitionProbabilities(0, 1).rows(), 3);

    Eigen::MatrixXd fixed(3, 3);
    fixed << 1, 2, 3, 4, 5, 6, 7, 8, 9;
    chain.setTransitionProbabilities(fixed);
    expectNear(chain.fillTransitionProbabilities(4, 5), fixed, 0.0);
    chain.setTransitionProbabilities(Eigen::MatrixXd::Ones(3, 2));
    expectNear(chain.fillTransitionProbabilities(4, 5), Eigen::MatrixXd::Zero(3, 3), 0.0);

    // Rows are destinations, columns sources.
    chain.setTransitionProbabilitiesCallback([](int from, int to, int previous, int current) {
        return 100.0 * current + 10.0 * previous + 3.0 * from + to;
    });
    const Eigen::MatrixXd filled = chain.fillTransitionProbabilities(4, 5);
    // The value encodes all four arguments, so swapped ones would show. Steps 4 and 5 give 500 +
    // 40 = 540, and source 2 with destination 1 gives 547.
    for (int from = 0; from < 3; ++from)
        for (int to = 0; to < 3; ++to)
            EXPECT_EQ(filled(to, from), 540.0 + 3.0 * from + to);
    // An empty function removes the callback. The stored 3 x 2 matrix then counts again, and as it
    // does not fit three states the result is zero.
    chain.setTransitionProbabilitiesCallback({});
    expectNear(chain.fillTransitionProbabilities(4, 5), Eigen::MatrixXd::Zero(3, 3), 0.0);
}

TEST(MarkovChain, LogViterbiDecodesTheStoredTable)
{
    // The 5 x 3 emission table is read here as five time steps of three states, so the chain's
    // observations play no part.
    Chain c = randomChain(31, 3, 5, 1);
    // Rows are time steps; row 3 has no probability at all, which the offset keeps finite.
    Eigen::MatrixXd table = c.emissionTable;
    table.row(3).setZero();
    // The exhaustive search with the offset of the later steps: emissions transposed to states x steps.
    Eigen::MatrixXd offsetEmissions = (table.array() + 1e-10).matrix().transpose();
    // Step 0 is taken without the offset, so its column is put back to the plain table values. In
    // the later steps row 3 becomes 1e-10 for every state and leaves the choice to the
    // transitions.
    offsetEmissions.col(0) = table.row(0).transpose();
    const Exhaustive exhaustive(c.transitions, offsetEmissions, c.initial, nullptr);

    MarkovChain chain;
    chain.setObservationProbabilities(table);
    chain.setTransitionProbabilities(c.transitions);
    Eigen::Vector4d longer;
    longer << c.initial, 5.0; // only the first S entries count
    chain.setInitialProbabilities(longer);
    // logViterbi works from the stored matrix alone. A single call of this function would throw
    // and fail the EXPECT_NO_THROW below.
    chain.setTransitionProbabilitiesCallback([](int, int, int, int) -> double { throw std::logic_error("unused"); });

    ChainLog log;
    double likelihood = 42.0;
    std::vector<int> path;
    EXPECT_NO_THROW(path = chain.logViterbi(&likelihood));
    EXPECT_EQ(path, exhaustive.path());
    EXPECT_NEAR(likelihood, exhaustive.likelihood(path), 1e-9);
    EXPECT_EQ(log.errors(), 0u);

    // One row: the best state of the first row, and its score as the likelihood.
    chain.setObservationProbabilities(table.topRows(1));
    // With one row there are no transitions, and the score is log(table(0, s)) + log(initial(s)),
    // again without the offset. Unlike viterbi, logViterbi accepts a single step.
    const Eigen::Vector3d first = table.row(0).transpose().array().log() + c.initial.array().log();
    Eigen::Index best;
    first.maxCoeff(&best);
    EXPECT_EQ(chain.logViterbi(&likelihood), std::vector<int>{int(best)});
    EXPECT_NEAR(likelihood, first(best), 1e-12);
}

TEST(MarkovChain, LogViterbiRefusesTablesItCannotDecode)
{
    struct Case
    {
        const char* name;
        Eigen::MatrixXd table, transitions;
        Eigen::VectorXd initial;
        std::string message;
    };
    const Eigen::MatrixXd square = Eigen::MatrixXd::Constant(2, 2, 0.5);
    const Eigen::VectorXd two = Eigen::VectorXd::Constant(2, 0.5);
    // Each case has one reason to be refused. An initial vector that is too short is an error,
    // whereas one with extra entries is accepted and only its first S values are used.
    const std::vector<Case> cases = {
        {"no rows", Eigen::MatrixXd(0, 2), square, two,
         "Observation probabilities of 0 x 2 hold no time steps or no states"},
        {"no states", Eigen::MatrixXd(3, 0), Eigen::MatrixXd(), Eigen::VectorXd(),
         "Observation probabilities of 3 x 0 hold no time steps or no states"},
        {"transitions", Eigen::MatrixXd::Ones(3, 2), Eigen::MatrixXd::Ones(3, 3), two,
         "Transition matrix of 3 x 3 does not have shape states x states (2 states)"},
        {"initial", Eigen::MatrixXd::Ones(3, 2), square, Eigen::VectorXd::Ones(1),
         "Initial probabilities have 1 entries for 2 states"},
    };
    for (const Case& refused : cases)
    {
        SCOPED_TRACE(refused.name);
        MarkovChain chain;
        chain.setObservationProbabilities(refused.table);
        chain.setTransitionProbabilities(refused.transitions);
        chain.setInitialProbabilities(refused.initial);
        ChainLog log;
        double likelihood = 42.0;
        EXPECT_TRUE(chain.logViterbi(&likelihood).empty());
        EXPECT_EQ(likelihood, 42.0);
        EXPECT_EQ(log.errors(), 1u);
        EXPECT_TRUE(log.has(refused.message));
    }
}

TEST(MarkovChain, EstimateMatchesExhaustiveForwardBackward)
{
    for (unsigned seed = 1; seed <= 4; ++seed)
        for (bool withWeights : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " weights " << withWeights);
            const Chain c = randomChain(seed, 3, 4, 5);
            const Eigen::MatrixXd* weights = withWeights ? &c.stateProbabilities : nullptr;
            const Exhaustive exhaustive(c.transitions, c.emissions(), c.initial, weights);
            // Each path adds its weight, times once more the emission and state probability of its state at t.
            Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(3, 5);
            for (const auto& path : allPaths(3, 5))
            {
                const double weight = exhaustive.pathProduct(path, 4);
                for (int t = 0; t < 5; ++t)
                {
                    const int s = path[size_t(t)];
                    // The path weight already holds the emission and state probability of step t
                    // once. The estimate multiplies forward and backward values that both include
                    // them, so they count twice: an emission of 0.5 with a weight of 0.4 scales
                    // the path by another 0.2.
                    expected(s, t) += weight * exhaustive.emissions(s, t) * exhaustive.weights(s, t);
                }
            }
            // Columns are scaled to Euclidean length 1, as estimate does, so their entries do not
            // add up to 1 like a probability distribution.
            expected.colwise().normalize();

            ChainLog log;
            const Eigen::MatrixXd estimated = c.make().estimate(c.observations, weights);
            expectNear(estimated, expected, 1e-9);
            EXPECT_EQ(log.errors(), 0u);
        }
}

TEST(MarkovChain, EstimateColumnsAndZeroWeights)
{
    const Chain c = randomChain(7, 3, 4, 5);
    Eigen::MatrixXd weights = c.stateProbabilities;
    weights(1, 2) = 0.0;
    const Eigen::MatrixXd estimated = c.make().estimate(c.observations, &weights);
    // One state with weight 0 gets exactly 0 while the others still carry the column, so that
    // column keeps length 1.
    EXPECT_EQ(estimated(1, 2), 0.0);
    for (Eigen::Index t = 0; t < estimated.cols(); ++t)
        EXPECT_NEAR(estimated.col(t).norm(), 1.0, 1e-12);

    // Every state weighs 0 at step 2: the forward columns from step 2 on and the backward columns up to step 2 are
    // zero, and so is every column of the result.
    weights.col(2).setZero();
    EXPECT_TRUE(c.make().estimate(c.observations, &weights).isZero(0.0));

    // Without a transition matrix of S x S and without a callback nothing passes from step to step.
    MarkovChain chain = c.make();
    chain.setTransitionProbabilities(Eigen::MatrixXd::Ones(3, 2));
    const Eigen::MatrixXd unlinked = chain.estimate(c.observations);
    EXPECT_EQ(unlinked.rows(), 3);
    EXPECT_EQ(unlinked.cols(), 5);
    // The forward values are zero after step 0 and the backward values are zero before the last
    // step. With five steps at least one factor vanishes in every column.
    EXPECT_TRUE(unlinked.isZero(0.0));
}

TEST(MarkovChain, EstimateAsksTheCallbackOncePerPassAndStep)
{
    const Chain c = randomChain(13, 2, 3, 4);
    using Call = std::tuple<int, int, int, int>;
    std::vector<Call> calls;
    MarkovChain chain = c.make();
    chain.setTransitionProbabilities(Eigen::MatrixXd::Constant(2, 2, 0.5));
    chain.setTransitionProbabilitiesCallback([&](int from, int to, int previous, int current) {
        calls.emplace_back(from, to, previous, current);
        return c.transitions(to, from);
    });
    const Eigen::MatrixXd estimated = chain.estimate(c.observations, &c.stateProbabilities);

    std::vector<Call> expected;
    const auto pairs = [&](int previous, int current) {
        for (int from = 0; from < 2; ++from)
            for (int to = 0; to < 2; ++to)
                expected.emplace_back(from, to, previous, current);
    };
    // The forward pass asks for the steps in ascending order, the backward pass again in
    // descending order. With 3 transitions and 4 pairs that makes 24 calls, so a callback has to
    // return the same value both times for a consistent estimate.
    for (int t = 1; t < 4; ++t)
        pairs(t - 1, t);
    for (int t = 2; t >= 0; --t)
        pairs(t, t + 1);
    EXPECT_EQ(calls, expected);
    expectNear(estimated, c.make().estimate(c.observations, &c.stateProbabilities), 0.0);
}
