#pragma once

#include <Eigen/Core>

#include <functional>
#include <vector>

namespace Ravelith::ML {

/// A discrete hidden Markov chain of S states: decodes the most probable state sequence of an observation
/// sequence (Viterbi decoding) and estimates per-step state weights from a forward and a backward pass.
///
/// S is the length of the initial probabilities. An observation sequence is a K x T matrix whose column t weighs
/// the K observation symbols at time step t; the emission table (the observation probabilities) is K x S, so that
/// the emissions of a call are (observation probabilities)ᵀ x observations, S x T. Optional state probabilities
/// (S x T) weigh the states step by step. Transition matrices have the destination states as rows and the source
/// states as columns.
///
/// Refused calls log their reason as errors under "ML.MarkovChain" and return an empty result; nothing throws but a
/// failed allocation and the transition callback. Setters must not run while a call on the same object runs.
class MarkovChain
{
public:
    /// Probability of moving from `fromState` at `previousStep` to `toState` at `currentStep`.
    using TransitionCallback = std::function<double(int fromState, int toState, int previousStep, int currentStep)>;

    void setTransitionProbabilities(const Eigen::MatrixXd& transitionProbabilities);
    void setObservationProbabilities(const Eigen::MatrixXd& observationProbabilities);
    void setInitialProbabilities(const Eigen::VectorXd& initialProbabilities);
    /// Takes the place of the transition matrix in `viterbi` and `estimate` (not in `logViterbi`); an empty
    /// callable removes it.
    void setTransitionProbabilitiesCallback(TransitionCallback callback);

    /// The S x S transition matrix from `previousStep` to `currentStep`: the callback's answers when one is set,
    /// otherwise the transition matrix when it is S x S, otherwise zeros.
    Eigen::MatrixXd fillTransitionProbabilities(int previousStep, int currentStep) const;

    /// The most probable state of every time step of the K x T observations (T entries, -1 after a step where
    /// decoding stopped because every score vanished), or an empty sequence when the call is refused. In
    /// probability space `normalize` scales every score column to unit length. `likelihood` receives the mean path
    /// score over the decoded steps (of the log scores in probability space); `scores`, which must be S x T,
    /// receives the score matrix.
    std::vector<int> viterbi(const Eigen::MatrixXd& observations, const Eigen::MatrixXd* stateProbabilities = nullptr,
                             double* likelihood = nullptr, Eigen::MatrixXd* scores = nullptr, bool normalize = false,
                             bool logSpace = false) const;

    /// Log-space decoding that takes the observation probabilities as a T x S table of the emission probability of
    /// every time step (rows) and state (columns), with the fixed transition matrix; the callback is not used.
    /// `likelihood` receives the mean path score.
    std::vector<int> logViterbi(double* likelihood = nullptr) const;

    /// Weights of the S states at every time step (S x T, each column of unit length or zero), from a forward and a
    /// backward pass that both count each step's emission and state probabilities; 0 x 0 when refused.
    Eigen::MatrixXd estimate(const Eigen::MatrixXd& observations,
                             const Eigen::MatrixXd* stateProbabilities = nullptr) const;

private:
    /// Logs why the observations, state probabilities or fields do not suit a query, or returns true.
    bool acceptsSequence(const Eigen::MatrixXd& observations, const Eigen::MatrixXd* stateProbabilities) const;
    /// The starting transition matrix of a query: the transition matrix when it is S x S, otherwise zeros.
    Eigen::MatrixXd fixedTransitions() const;

    Eigen::MatrixXd m_transitionProbabilities;
    Eigen::MatrixXd m_observationProbabilities;
    Eigen::VectorXd m_initialProbabilities;
    TransitionCallback m_transitionCallback;
};

} // namespace Ravelith::ML
