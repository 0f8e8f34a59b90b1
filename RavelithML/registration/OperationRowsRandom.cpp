// Registration functions of the random rows of the operation family table.
#include <RavelithML/registration/OperationRows.h>

#include <RavelithML/operations/random/RandomAddDegradedLabelAsChannelOperation.h>
#include <RavelithML/operations/random/RandomAddRandomNoiseOperation.h>
#include <RavelithML/operations/random/RandomAxisFlipOperation.h>
#include <RavelithML/operations/random/RandomAxisRotationOperation.h>
#include <RavelithML/operations/random/RandomChannelDropoutOperation.h>
#include <RavelithML/operations/random/RandomChoiceOperation.h>
#include <RavelithML/operations/random/RandomCropAroundLabelMapOperation.h>
#include <RavelithML/operations/random/RandomCropOperation.h>
#include <RavelithML/operations/random/RandomCutOutOperation.h>
#include <RavelithML/operations/random/RandomDeformationOperation.h>
#include <RavelithML/operations/random/RandomDiffeomorphismOperation.h>
#include <RavelithML/operations/random/RandomGammaCorrectionOperation.h>
#include <RavelithML/operations/random/RandomInvertOperation.h>
#include <RavelithML/operations/random/RandomKeypointJitterOperation.h>
#include <RavelithML/operations/random/RandomLinearIntensityMappingOperation.h>
#include <RavelithML/operations/random/RandomMRIBiasFieldGenerationOperation.h>
#include <RavelithML/operations/random/RandomPolyCropOperation.h>
#include <RavelithML/operations/random/RandomResolutionReductionOperation.h>
#include <RavelithML/operations/random/RandomRotationOperation.h>
#include <RavelithML/operations/random/RandomScalingOperation.h>
#include <RavelithML/operations/random/RandomSmoothOperation.h>
#include <RavelithML/operations/random/RandomTemplateInpaintingOperation.h>

namespace Ravelith::ML {

template void addOperation<RandomAddDegradedLabelAsChannelOperation>(const std::string&);
template void addOperation<RandomAddRandomNoiseOperation>(const std::string&);
template void addOperation<RandomAxisFlipOperation>(const std::string&);
template void addOperation<RandomAxisRotationOperation>(const std::string&);
template void addOperation<RandomChannelDropoutOperation>(const std::string&);
template void addOperation<RandomChoiceOperation>(const std::string&);
template void addOperation<RandomCropAroundLabelMapOperation>(const std::string&);
template void addOperation<RandomCropOperation>(const std::string&);
template void addOperation<RandomCutOutOperation>(const std::string&);
template void addOperation<RandomDeformationOperation>(const std::string&);
template void addOperation<RandomDiffeomorphismOperation>(const std::string&);
template void addOperation<RandomGammaCorrectionOperation>(const std::string&);
template void addOperation<RandomInvertOperation>(const std::string&);
template void addOperation<RandomKeypointJitterOperation>(const std::string&);
template void addOperation<RandomLinearIntensityMappingOperation>(const std::string&);
template void addOperation<RandomMRIBiasFieldGenerationOperation>(const std::string&);
template void addOperation<RandomPolyCropOperation>(const std::string&);
template void addOperation<RandomResolutionReductionOperation>(const std::string&);
template void addOperation<RandomRotationOperation>(const std::string&);
template void addOperation<RandomScalingOperation>(const std::string&);
template void addOperation<RandomSmoothOperation>(const std::string&);
template void addOperation<RandomTemplateInpaintingOperation>(const std::string&);

} // namespace Ravelith::ML
