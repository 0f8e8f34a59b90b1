#include <RavelithML/algorithms/MarkovChain.h>

#include <Ravelith/Core/Log.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Ravelith::ML {

namespace {

constexpr const char* kMarkovChainCategory = "ML.MarkovChain";
/// Emission and score columns whose entries are all this small count as zero.
constexpr double kMarkovChainZero = 1e-12;
/// Chains with fewer states decode each step on one thread: their S x S candidates cost less than starting the
/// threads of a step.
constexpr int kMarkovChainParallelStates = 64;

/// The largest of the values 0 to n - 1, scanned upward: a value replaces the best so far only when it is strictly
/// greater, so the lowest index wins among equal values and an undefined value (NaN) never replaces another, while
/// a leading one stays. Index -1 for no values.
template <typename Value>
std::pair<double, int> markovChainBest(int n, const Value& value)
{
    if (n <= 0)
        return {0.0, -1};
    double best = value(0);
    int index = 0;
    for (int k = 1; k < n; ++k)
    {
        const double candidate = value(k);
        if (candidate > best)
        {
            best = candidate;
            index = k;
        }
    }
    return {best, index};
}

/// One decoding step: the score of every destination state j at step t is its best candidate(j, k) over the source
/// states k, and its back-pointer that source; the destinations are shared out among the threads (contiguous
/// blocks), each thread writing only its own entries of column t.
template <typename Candidate>
void markovChainStep(Eigen::MatrixXd& score, Eigen::MatrixXi& backPointer, int t, const Candidate& candidate)
{
    const int states = int(score.rows());
#pragma omp parallel for schedule(static) if (states >= kMarkovChainParallelStates)
    for (int j = 0; j < states; ++j)
    {
        const std::pair<double, int> best = markovChainBest(states, [&](int k) { return candidate(j, k); });
        score(j, t) = best.first;
        backPointer(j, t) = best.second;
    }
}

/// The path that ends in the best state of column `last` and follows the back-pointers, -1 after `last`; into
/// `likelihood` the mean of its scores over the decoded steps (of their logarithms when `logOfScores`).
std::vector<int> markovChainBacktrack(const Eigen::MatrixXd& score, const Eigen::MatrixXi& backPointer, int last,
                                      bool logOfScores, double* likelihood)
{
    std::vector<int> path;
    path.reserve(size_t(score.cols()));
    int state = markovChainBest(int(score.rows()), [&](int s) { return score(s, last); }).second;
    path.push_back(state);
    for (int u = last; u >= 1; --u)
    {
        state = backPointer(state, u);
        path.push_back(state);
    }
    std::reverse(path.begin(), path.end());
    if (likelihood)
    {
        const auto f = [logOfScores](double value) { return logOfScores ? std::log(value) : value; };
        double sum = 0.0;
        for (int u = last; u >= 1; --u)
            sum += f(score(path[size_t(u)], u));
        sum += f(score(path[0], 0));
        *likelihood = sum / double(last + 1);
    }
    path.resize(size_t(score.cols()), -1);
    return path;
}

/// Scales a column to unit Euclidean length; a zero column stays as it is.
template <typename Column>
void markovChainScale(Column&& column)
{
    const double squaredLength = column.squaredNorm();
    if (squaredLength > 0.0)
        column /= std::sqrt(squaredLength);
}

} // namespace

void MarkovChain::setTransitionProbabilities(const Eigen::MatrixXd& transitionProbabilities)
{
    m_transitionProbabilities = transitionProbabilities;
}

void MarkovChain::setObservationProbabilities(const Eigen::MatrixXd& observationProbabilities)
{
    m_observationProbabilities = observationProbabilities;
}

void MarkovChain::setInitialProbabilities(const Eigen::VectorXd& initialProbabilities)
{
    m_initialProbabilities = initialProbabilities;
}

void MarkovChain::setTransitionProbabilitiesCallback(TransitionCallback callback)
{
    m_transitionCallback = std::move(callback);
}

Eigen::MatrixXd MarkovChain::fixedTransitions() const
{
    const Eigen::Index states = m_initialProbabilities.size();
    if (m_transitionProbabilities.rows() == states && m_transitionProbabilities.cols() == states)
        return m_transitionProbabilities;
    return Eigen::MatrixXd::Zero(states, states);
}

Eigen::MatrixXd MarkovChain::fillTransitionProbabilities(int previousStep, int currentStep) const
{
    if (!m_transitionCallback)
        return fixedTransitions();
    const int states = int(m_initialProbabilities.size());
    Eigen::MatrixXd transitions = Eigen::MatrixXd::Zero(states, states);
    for (int from = 0; from < states; ++from)
        for (int to = 0; to < states; ++to)
            transitions(to, from) = m_transitionCallback(from, to, previousStep, currentStep);
    return transitions;
}

bool MarkovChain::acceptsSequence(const Eigen::MatrixXd& observations, const Eigen::MatrixXd* stateProbabilities) const
{
    const int steps = int(observations.cols());
    if (steps < 2)
    {
        Log::write(Log::Error, kMarkovChainCategory, "Time Sequence not long enough: less than two steps");
        return false;
    }
    const int states = int(m_initialProbabilities.size());
    if (stateProbabilities && (stateProbabilities->rows() != states || stateProbabilities->cols() != steps))
    {
        Log::write(Log::Error, kMarkovChainCategory,
                   "Optional State probabilities given don't match number number of states / observations: {} {} vs {} "
                   "{}",
                   stateProbabilities->rows(), stateProbabilities->cols(), states, steps);
        return false;
    }
    if (states == 0)
    {
        Log::write(Log::Error, kMarkovChainCategory, "Initial probabilities are empty: the chain has no states");
        return false;
    }
    if (m_observationProbabilities.cols() != states)
    {
        Log::write(Log::Error, kMarkovChainCategory,
                   "Observation probabilities of {} x {} do not have one column per state ({} states)",
                   m_observationProbabilities.rows(), m_observationProbabilities.cols(), states);
        return false;
    }
    if (observations.rows() != m_observationProbabilities.rows())
    {
        Log::write(Log::Error, kMarkovChainCategory,
                   "Observations of {} x {} do not have one row per row of the observation probabilities ({} x {})",
                   observations.rows(), observations.cols(), m_observationProbabilities.rows(),
                   m_observationProbabilities.cols());
        return false;
    }
    return true;
}

std::vector<int> MarkovChain::viterbi(const Eigen::MatrixXd& observations, const Eigen::MatrixXd* stateProbabilities,
                                      double* likelihood, Eigen::MatrixXd* scores, bool normalize, bool logSpace) const
{
    if (!acceptsSequence(observations, stateProbabilities))
        return {};
    const int steps = int(observations.cols());
    const int states = int(m_initialProbabilities.size());
    if (scores && (scores->rows() != states || scores->cols() != steps))
    {
        Log::write(Log::Error, kMarkovChainCategory, "Transition matrix does not have shape states x time steps");
        return {};
    }
    const bool normalizing = normalize && !logSpace;
    const Eigen::MatrixXd* weights = stateProbabilities;

    // Emissions of every state and step; in log space also their logarithms.
    const Eigen::MatrixXd emissions = m_observationProbabilities.transpose() * observations;
    Eigen::MatrixXd logEmissions;
    Eigen::MatrixXd score = Eigen::MatrixXd::Zero(states, steps);
    Eigen::MatrixXi backPointer = Eigen::MatrixXi::Zero(states, steps);
    Eigen::MatrixXd transitions = fixedTransitions();
    // In log space, column j of logTransitions holds the log-probabilities of entering j from each source state.
    Eigen::MatrixXd logTransitions;

    if (logSpace)
    {
        logEmissions = emissions.array().log();
        score.col(0) = logEmissions.col(0).array() + m_initialProbabilities.array().log();
        if (weights)
            score.col(0).array() += weights->col(0).array().log();
        if (!m_transitionCallback)
            logTransitions = transitions.transpose().array().log();
    }
    else
    {
        score.col(0) = emissions.col(0).cwiseProduct(m_initialProbabilities);
        if (weights)
            score.col(0).array() *= weights->col(0).array();
        if (normalizing)
            markovChainScale(score.col(0));
    }

    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    int last = steps - 1;
    for (int t = 1; t < steps; ++t)
    {
        if (m_transitionCallback)
        {
            transitions = fillTransitionProbabilities(t - 1, t);
            if (logSpace)
                logTransitions = transitions.transpose().array().log();
        }
        if ((emissions.col(t).array().abs() <= kMarkovChainZero).all())
            Log::write(Log::Error, kMarkovChainCategory, "Observation probabilities all zero for time step {}", t);

        if (logSpace)
        {
            // A state that cannot emit the observation cannot be entered: all its candidates are -inf.
            markovChainStep(score, backPointer, t, [&](int j, int k) {
                return emissions(j, t) == 0.0 ? minusInfinity
                                              : (score(k, t - 1) + logEmissions(j, t)) + logTransitions(k, j);
            });
        }
        else
        {
            markovChainStep(score, backPointer, t,
                            [&](int j, int k) { return (transitions(j, k) * score(k, t - 1)) * emissions(j, t); });
            // A vanished column ends the decoding. Log scores near 0 are probabilities near 1, not a vanished column.
            if ((score.col(t).array().abs() <= kMarkovChainZero).all())
            {
                Log::write(Log::Error, kMarkovChainCategory, "Transition matrix all zero for time step {}", t);
                last = t - 1;
                break;
            }
        }

        if (weights)
        {
            if (logSpace)
                score.col(t).array() += weights->col(t).array().log();
            else
                score.col(t).array() *= weights->col(t).array();
        }
        if (normalizing)
            markovChainScale(score.col(t));
    }

    std::vector<int> path = markovChainBacktrack(score, backPointer, last, !logSpace, likelihood);
    if (scores)
        *scores = score;
    return path;
}

std::vector<int> MarkovChain::logViterbi(double* likelihood) const
{
    // Here the observation probabilities are the emission probabilities of every time step (rows) and state.
    const Eigen::MatrixXd& table = m_observationProbabilities;
    const int steps = int(table.rows());
    const int states = int(table.cols());
    if (steps == 0 || states == 0)
    {
        Log::write(Log::Error, kMarkovChainCategory,
                   "Observation probabilities of {} x {} hold no time steps or no states", steps, states);
        return {};
    }
    if (m_transitionProbabilities.rows() != states || m_transitionProbabilities.cols() != states)
    {
        Log::write(Log::Error, kMarkovChainCategory,
                   "Transition matrix of {} x {} does not have shape states x states ({} states)",
                   m_transitionProbabilities.rows(), m_transitionProbabilities.cols(), states);
        return {};
    }
    if (m_initialProbabilities.size() < states)
    {
        Log::write(Log::Error, kMarkovChainCategory, "Initial probabilities have {} entries for {} states",
                   m_initialProbabilities.size(), states);
        return {};
    }

    Eigen::MatrixXd score = Eigen::MatrixXd::Zero(states, steps);
    Eigen::MatrixXi backPointer = Eigen::MatrixXi::Zero(states, steps);
    score.col(0) = table.row(0).transpose().array().log() + m_initialProbabilities.head(states).array().log();
    const Eigen::MatrixXd logTransitions = m_transitionProbabilities.transpose().array().log();
    // After the first step a small offset keeps impossible observations finite.
    const Eigen::MatrixXd logTable = (1e-10 + table.array()).log();
    for (int t = 1; t < steps; ++t)
        markovChainStep(score, backPointer, t,
                        [&](int j, int k) { return (score(k, t - 1) + logTable(t, j)) + logTransitions(k, j); });
    return markovChainBacktrack(score, backPointer, steps - 1, false, likelihood);
}

Eigen::MatrixXd MarkovChain::estimate(const Eigen::MatrixXd& observations,
                                      const Eigen::MatrixXd* stateProbabilities) const
{
    if (!acceptsSequence(observations, stateProbabilities))
        return {};
    const int steps = int(observations.cols());
    const int states = int(m_initialProbabilities.size());
    const Eigen::MatrixXd* weights = stateProbabilities;
    const Eigen::MatrixXd emissions = m_observationProbabilities.transpose() * observations;
    Eigen::MatrixXd forward = Eigen::MatrixXd::Zero(states, steps);
    Eigen::MatrixXd backward = Eigen::MatrixXd::Zero(states, steps);
    Eigen::MatrixXd transitions = fixedTransitions();

    forward.col(0) = m_initialProbabilities.cwiseProduct(emissions.col(0));
    if (weights)
        forward.col(0).array() *= weights->col(0).array();
    markovChainScale(forward.col(0));
    for (int t = 1; t < steps; ++t)
    {
        if (m_transitionCallback)
            transitions = fillTransitionProbabilities(t - 1, t);
        forward.col(t).noalias() = transitions * forward.col(t - 1);
        forward.col(t).array() *= emissions.col(t).array();
        if (weights)
            forward.col(t).array() *= weights->col(t).array();
        markovChainScale(forward.col(t));
    }

    backward.col(steps - 1) = emissions.col(steps - 1);
    if (weights)
        backward.col(steps - 1).array() *= weights->col(steps - 1).array();
    markovChainScale(backward.col(steps - 1));
    for (int t = steps - 2; t >= 0; --t)
    {
        if (m_transitionCallback)
            transitions = fillTransitionProbabilities(t, t + 1);
        backward.col(t).noalias() = transitions.transpose() * backward.col(t + 1);
        backward.col(t).array() *= emissions.col(t).array();
        if (weights)
            backward.col(t).array() *= weights->col(t).array();
        markovChainScale(backward.col(t));
    }

    Eigen::MatrixXd weightsOfStates = forward.cwiseProduct(backward);
    for (int t = 0; t < steps; ++t)
        markovChainScale(weightsOfStates.col(t));
    return weightsOfStates;
}

} // namespace Ravelith::ML
