#pragma once

#include <memory>

namespace Ravelith {
class Algorithm;
class AlgorithmController;
} // namespace Ravelith

namespace Ravelith::ML {

class LandmarkPredictionAlgorithm;
class MachineLearningModelAlgorithm;
class OperationsSequenceAlgorithm;

// Creators of the apps' Qt controllers for the controller factory, which does not see Qt: each controller's own
// source defines its creator. Every controller is made over its algorithm (not owned) and not yet initialised.

/// A new MachineLearningModelController.
std::unique_ptr<AlgorithmController> createMachineLearningModelController(MachineLearningModelAlgorithm* algorithm);
/// A new OperationsSequenceController.
std::unique_ptr<AlgorithmController> createOperationsSequenceController(OperationsSequenceAlgorithm* algorithm);
/// A new LocalConvolutionalNetworkController; the algorithm must be a LocalConvolutionalNetworkAlgorithm.
std::unique_ptr<AlgorithmController> createLocalConvolutionalNetworkController(Algorithm* algorithm);
/// A new LandmarkPredictionController.
std::unique_ptr<AlgorithmController> createLandmarkPredictionController(LandmarkPredictionAlgorithm* algorithm);

} // namespace Ravelith::ML
