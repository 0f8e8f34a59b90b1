// Registration functions of the intensity rows of the operation family table.
#include <RavelithML/factory/OperationRows.h>

#include <RavelithML/operations/intensity/GammaCorrectionOperation.h>
#include <RavelithML/operations/intensity/HighPassOperation.h>
#include <RavelithML/operations/intensity/ImageMathOperation.h>
#include <RavelithML/operations/intensity/InvertOperation.h>
#include <RavelithML/operations/intensity/LinearIntensityMappingOperation.h>
#include <RavelithML/operations/intensity/MRIBiasFieldCorrectionOperation.h>
#include <RavelithML/operations/intensity/MakeFloatOperation.h>
#include <RavelithML/operations/noise/AddRandomNoiseOperation.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperation.h>
#include <RavelithML/operations/noise/ClipOperation.h>
#include <RavelithML/operations/normalization/NormalizeMADOperation.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>

namespace Ravelith::ML {

// Emits the function whose address the table takes. The class header included above makes the type
// complete here, which the table's forward declaration does not. Dropping a line whose row is
// filled in leaves that address unresolved at link time.
template void addOperation<AddRandomNoiseOperation>(const std::string&);
template void addOperation<AdjustShiftScaleOperation>(const std::string&);
// The argument list names only the parameter type; the name itself, such as "Clip", arrives when
// the function is called.
template void addOperation<ClipOperation>(const std::string&);
template void addOperation<GammaCorrectionOperation>(const std::string&);
template void addOperation<HighPassOperation>(const std::string&);
template void addOperation<ImageMathOperation>(const std::string&);
template void addOperation<InvertOperation>(const std::string&);
// Does not cover RandomLinearIntensityMappingOperation, which is a separate class with its own
// row.
template void addOperation<LinearIntensityMappingOperation>(const std::string&);
template void addOperation<MRIBiasFieldCorrectionOperation>(const std::string&);
template void addOperation<MakeFloatOperation>(const std::string&);
// Registered names come from the table's strings, not from the class. Renaming a class means
// changing its header, this line, the forward declaration and the row's template argument, while
// the row's string can stay.
template void addOperation<NormalizeMADOperation>(const std::string&);
template void addOperation<NormalizeNormalOperation>(const std::string&);
template void addOperation<NormalizePercentileOperation>(const std::string&);
template void addOperation<NormalizeUniformOperation>(const std::string&);

} // namespace Ravelith::ML
