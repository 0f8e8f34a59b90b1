#pragma once

#include <memory>

namespace Ravelith {
class AlgorithmController;
}

namespace Ravelith::ML {

class OperationsSequenceAlgorithm;

// Creators of the apps' Qt panels for the controller factory, which does not see Qt: each panel's own source
// defines its creator.

/// A new OperationsSequenceController over the algorithm (not owned), not yet initialised.
std::unique_ptr<AlgorithmController> createOperationsSequenceController(OperationsSequenceAlgorithm* algorithm);

} // namespace Ravelith::ML
