// Registration functions of the geometry rows of the operation family table.
#include <RavelithML/registration/OperationRows.h>

#include <RavelithML/operations/cropping/CropAroundLabelMapOperation.h>
#include <RavelithML/operations/cropping/CropOperation.h>
#include <RavelithML/operations/cropping/CutOutOperation.h>
#include <RavelithML/operations/cropping/DeformationOperation.h>
#include <RavelithML/operations/cropping/DiffeomorphismOperation.h>
#include <RavelithML/operations/cropping/EnsureOneToOneMatrixMappingOperation.h>
#include <RavelithML/operations/cropping/InvertDiffeomorphismOperation.h>
#include <RavelithML/operations/padding/PadDimsOperation.h>
#include <RavelithML/operations/padding/PadDimsToNextMultipleOperation.h>
#include <RavelithML/operations/padding/PadOperation.h>
#include <RavelithML/operations/padding/PolyCropOperation.h>

namespace Ravelith::ML {

template void addOperation<CropAroundLabelMapOperation>(const std::string&);
template void addOperation<CropOperation>(const std::string&);
template void addOperation<CutOutOperation>(const std::string&);
template void addOperation<DeformationOperation>(const std::string&);
template void addOperation<DiffeomorphismOperation>(const std::string&);
template void addOperation<EnsureOneToOneMatrixMappingOperation>(const std::string&);
template void addOperation<InvertDiffeomorphismOperation>(const std::string&);
template void addOperation<PadDimsOperation>(const std::string&);
template void addOperation<PadDimsToNextMultipleOperation>(const std::string&);
template void addOperation<PadOperation>(const std::string&);
template void addOperation<PolyCropOperation>(const std::string&);

} // namespace Ravelith::ML
