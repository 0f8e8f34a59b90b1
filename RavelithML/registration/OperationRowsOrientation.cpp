// Registration functions of the orientation rows of the operation family table.
#include <RavelithML/registration/OperationRows.h>

#include <RavelithML/operations/orientation/ApplyTopDownFlagOperation.h>
#include <RavelithML/operations/orientation/ApproximateToHigherResolutionOperation.h>
#include <RavelithML/operations/orientation/AxisFlipOperation.h>
#include <RavelithML/operations/orientation/AxisRotationOperation.h>
#include <RavelithML/operations/orientation/BakeDeformationOperation.h>
#include <RavelithML/operations/orientation/BakeTransformationOperation.h>
#include <RavelithML/operations/orientation/ConvertSlicesToVolumeOperation.h>
#include <RavelithML/operations/orientation/ConvertVolumeToSlicesOperation.h>
#include <RavelithML/operations/orientation/RectifyRotationOperation.h>
#include <RavelithML/operations/orientation/ResampleDimsOperation.h>
#include <RavelithML/operations/orientation/ResampleKeepingAspectRatioOperation.h>
#include <RavelithML/operations/orientation/ResampleOperation.h>
#include <RavelithML/operations/orientation/ResampleToInputOperation.h>
#include <RavelithML/operations/orientation/ResolutionReductionOperation.h>
#include <RavelithML/operations/orientation/RotationOperation.h>
#include <RavelithML/operations/orientation/ScalingOperation.h>
#include <RavelithML/operations/orientation/SetMatrixToIdentityOperation.h>
#include <RavelithML/operations/orientation/SetSpacingOperation.h>
#include <RavelithML/operations/orientation/SmoothOperation.h>
#include <RavelithML/operations/orientation/StandardizeImageAxesOperation.h>
#include <RavelithML/operations/orientation/UndoPaddingOperation.h>

namespace Ravelith::ML {

template void addOperation<ApplyTopDownFlagOperation>(const std::string&);
template void addOperation<ApproximateToHigherResolutionOperation>(const std::string&);
template void addOperation<AxisFlipOperation>(const std::string&);
template void addOperation<AxisRotationOperation>(const std::string&);
template void addOperation<BakeDeformationOperation>(const std::string&);
template void addOperation<BakeTransformationOperation>(const std::string&);
template void addOperation<ConvertSlicesToVolumeOperation>(const std::string&);
template void addOperation<ConvertVolumeToSlicesOperation>(const std::string&);
template void addOperation<RectifyRotationOperation>(const std::string&);
template void addOperation<ResampleDimsOperation>(const std::string&);
template void addOperation<ResampleKeepingAspectRatioOperation>(const std::string&);
template void addOperation<ResampleOperation>(const std::string&);
template void addOperation<ResampleToInputOperation>(const std::string&);
template void addOperation<ResolutionReductionOperation>(const std::string&);
template void addOperation<RotationOperation>(const std::string&);
template void addOperation<ScalingOperation>(const std::string&);
template void addOperation<SetMatrixToIdentityOperation>(const std::string&);
template void addOperation<SetSpacingOperation>(const std::string&);
template void addOperation<SmoothOperation>(const std::string&);
template void addOperation<StandardizeImageAxesOperation>(const std::string&);
template void addOperation<UndoPaddingOperation>(const std::string&);

} // namespace Ravelith::ML
