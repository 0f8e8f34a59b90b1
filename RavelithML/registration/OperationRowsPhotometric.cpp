// Registration functions of the photometric rows of the operation family table.
#include <RavelithML/registration/OperationRows.h>

#include <RavelithML/operations/photometric/BakePhotometricInterpretationOperation.h>
#include <RavelithML/operations/photometric/ConcatenateNeighboringFramesToChannelsOperation.h>
#include <RavelithML/operations/photometric/ConvertToGrayOperation.h>

namespace Ravelith::ML {

template void addOperation<BakePhotometricInterpretationOperation>(const std::string&);
template void addOperation<ConcatenateNeighboringFramesToChannelsOperation>(const std::string&);
template void addOperation<ConvertToGrayOperation>(const std::string&);

} // namespace Ravelith::ML
