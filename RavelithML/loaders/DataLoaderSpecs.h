#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/ParameterReaders.h>

#include <Ravelith/Core/Properties.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// One node of a pipeline described as data: the factory name of a reader or loader, its configuration, the
/// phases it takes part in, the outputs it consumes (none: every output there is at that point) and the name of
/// its own output (empty: a name is generated).
///
/// As Properties (and so in YAML) a spec is a block named after the reader or loader, holding "phase"
/// (phase words), "inputs" (a list of output names), "output" and the loader's own keys.
struct DataLoaderSpecs
{
    std::string name;
    Properties properties;
    Phase phase = Phase::Always;
    std::vector<std::string> inputs;
    std::string output;
};

/// The keys that every step of a pipeline takes beside those of its reader or loader: "phase", "inputs" and "output",
/// with the shapes of their values.
const KeyShapes& pipelineStepKeys();

/// A named block is one spec (its "phase", "inputs" and "output" are not read); an unnamed block is a
/// list of them, one per sub-block.
std::vector<DataLoaderSpecs> propertyToDataLoaderSpecs(const Properties& block);
/// One spec per block, with "phase", "inputs" and "output" read from it; an unknown phase word throws.
std::vector<DataLoaderSpecs> propertyListToDataLoaderSpecs(const std::vector<const Properties*>& blocks);
std::vector<DataLoaderSpecs> propertyListToDataLoaderSpecs(const std::vector<Properties*>& blocks);
/// One block per spec, named after it, with its properties and always "phase", "inputs" and "output".
std::vector<std::unique_ptr<Properties>> dataLoaderSpecsToPropertyList(const std::vector<DataLoaderSpecs>& specs);

} // namespace Ravelith::ML
