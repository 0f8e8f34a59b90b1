#pragma once

#include <RavelithML/data/Status.h>

#include <Ravelith/Core/Properties.h>

/// The upgrade steps of model configuration files: each brings the root block of a parsed file from one
/// version to the next, in place, before the configuration reads it. They keep no state.
namespace Ravelith::ML::Elevator {

/// A "Type" that is no model type becomes the prediction type ("Type" is then "NeuralNetwork").
Status V2toV3(Properties& root);
/// Puts a float conversion in front of an existing pre-processing list.
Status V3toV4(Properties& root);
/// Turns the boolean mirror padding of the "Sampling" block into "PaddingMode".
Status V4toV5(Properties& root);
/// Moves the engine keys of the root into an "Engine" block, with a copy of the top-level "MaxBatchSize" unless
/// the old "EngineParameters" give the block one of its own.
Status V5toV6(Properties& root);
/// Sets "EnsureInputImageMultipleOfDivisor" in the "Sampling" block to true unless it is given.
Status V6toV7(Properties& root);
/// Turns the "Sampling" block into patch splitting and recombination, or padding and its undoing, operations.
Status V7toV8(Properties& root);

} // namespace Ravelith::ML::Elevator
