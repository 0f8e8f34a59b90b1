// Registration functions of the random rows of the operation family table.
#include <RavelithML/factory/OperationRows.h>

#include <RavelithML/operations/random/RandomAddRandomNoiseOperation.h>
#include <RavelithML/operations/random/RandomMRIBiasFieldGenerationOperation.h>
#include <RavelithML/operations/random/RandomTemplateInpaintingOperation.h>

namespace Ravelith::ML {

template void addOperation<RandomAddRandomNoiseOperation>(const std::string&);
template void addOperation<RandomMRIBiasFieldGenerationOperation>(const std::string&);
template void addOperation<RandomTemplateInpaintingOperation>(const std::string&);

} // namespace Ravelith::ML
