// Registration functions of the labelmaps rows of the operation family table.
#include <RavelithML/registration/OperationRows.h>

#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>
#include <RavelithML/operations/labelmaps/BlobsFromKeypointsOperation.h>
#include <RavelithML/operations/labelmaps/CheckDataOperation.h>
#include <RavelithML/operations/labelmaps/ConvolutionalCRFOperation.h>
#include <RavelithML/operations/labelmaps/CopyOperation.h>
#include <RavelithML/operations/labelmaps/EnsureExplicitMaskOperation.h>
#include <RavelithML/operations/labelmaps/ExtractRandomSubsetOperation.h>
#include <RavelithML/operations/labelmaps/ExtractSubsetOperation.h>
#include <RavelithML/operations/labelmaps/FillLabelMapHolesOperation.h>
#include <RavelithML/operations/labelmaps/GenerateRandomKeypointsOperation.h>
#include <RavelithML/operations/labelmaps/ImageMattingOperation.h>
#include <RavelithML/operations/labelmaps/InverseOperation.h>
#include <RavelithML/operations/labelmaps/KeepLargestComponentOperation.h>
#include <RavelithML/operations/labelmaps/KeypointsFromBlobsOperation.h>

namespace Ravelith::ML {

template void addOperation<AddDegradedLabelAsChannelOperation>(const std::string&);
template void addOperation<BlobsFromKeypointsOperation>(const std::string&);
template void addOperation<CheckDataOperation>(const std::string&);
template void addOperation<ConvolutionalCRFOperation>(const std::string&);
template void addOperation<CopyOperation>(const std::string&);
template void addOperation<EnsureExplicitMaskOperation>(const std::string&);
template void addOperation<ExtractRandomSubsetOperation>(const std::string&);
template void addOperation<ExtractSubsetOperation>(const std::string&);
template void addOperation<FillLabelMapHolesOperation>(const std::string&);
template void addOperation<GenerateRandomKeypointsOperation>(const std::string&);
template void addOperation<ImageMattingOperation>(const std::string&);
template void addOperation<InverseOperation>(const std::string&);
template void addOperation<KeepLargestComponentOperation>(const std::string&);
template void addOperation<KeypointsFromBlobsOperation>(const std::string&);

} // namespace Ravelith::ML
