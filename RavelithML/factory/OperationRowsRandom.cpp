// Registration functions of the random rows of the operation family table.
#include <RavelithML/factory/OperationRows.h>

#include <RavelithML/operations/random/RandomAddRandomNoiseOperation.h>
#include <RavelithML/operations/random/RandomDiffeomorphismOperation.h>
#include <RavelithML/operations/random/RandomLinearIntensityMappingOperation.h>
#include <RavelithML/operations/random/RandomTemplateInpaintingOperation.h>

namespace Ravelith::ML {

template void addOperation<RandomAddRandomNoiseOperation>(const std::string&);
template void addOperation<RandomDiffeomorphismOperation>(const std::string&);
template void addOperation<RandomLinearIntensityMappingOperation>(const std::string&);
template void addOperation<RandomTemplateInpaintingOperation>(const std::string&);

} // namespace Ravelith::ML
