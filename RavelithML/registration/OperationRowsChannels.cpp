// Registration functions of the channels rows of the operation family table.
#include <RavelithML/registration/OperationRows.h>

#include <RavelithML/operations/activations/SigmoidOperation.h>
#include <RavelithML/operations/activations/SoftmaxOperation.h>
#include <RavelithML/operations/activations/TanhOperation.h>
#include <RavelithML/operations/activations/ThresholdOperation.h>
#include <RavelithML/operations/channels/AddCenterBoxOperation.h>
#include <RavelithML/inference/AddPixelwisePredictionChannelOperation.h>
#include <RavelithML/operations/channels/AddPositionChannelOperation.h>
#include <RavelithML/operations/channels/ArgMaxOperation.h>
#include <RavelithML/operations/channels/ChannelDropoutOperation.h>
#include <RavelithML/operations/channels/MarkAsTargetOperation.h>
#include <RavelithML/operations/channels/MergeAsChannelsOperation.h>
#include <RavelithML/operations/channels/MorphologicalFilterOperation.h>
#include <RavelithML/operations/channels/OneHotOperation.h>
#include <RavelithML/operations/channels/RemoveMaskOperation.h>
#include <RavelithML/operations/channels/RemoveOperation.h>
#include <RavelithML/operations/channels/RenameOperation.h>
#include <RavelithML/operations/channels/ReplaceLabelsValuesOperation.h>
#include <RavelithML/operations/channels/SelectChannelsOperation.h>
#include <RavelithML/operations/channels/SetLabelModalityOperation.h>
#include <RavelithML/operations/channels/SetModalityOperation.h>
#include <RavelithML/operations/channels/SwapImageAndLabelsOperation.h>
#include <RavelithML/operations/channels/SyncOperation.h>
#include <RavelithML/operations/channels/UnmarkAsTargetOperation.h>

namespace Ravelith::ML {

template void addOperation<AddCenterBoxOperation>(const std::string&);
template void addOperation<AddPixelwisePredictionChannelOperation>(const std::string&);
template void addOperation<AddPositionChannelOperation>(const std::string&);
template void addOperation<ArgMaxOperation>(const std::string&);
template void addOperation<ChannelDropoutOperation>(const std::string&);
template void addOperation<MarkAsTargetOperation>(const std::string&);
template void addOperation<MergeAsChannelsOperation>(const std::string&);
template void addOperation<MorphologicalFilterOperation>(const std::string&);
template void addOperation<OneHotOperation>(const std::string&);
template void addOperation<RemoveMaskOperation>(const std::string&);
template void addOperation<RemoveOperation>(const std::string&);
template void addOperation<RenameOperation>(const std::string&);
template void addOperation<ReplaceLabelsValuesOperation>(const std::string&);
template void addOperation<SelectChannelsOperation>(const std::string&);
template void addOperation<SetLabelModalityOperation>(const std::string&);
template void addOperation<SetModalityOperation>(const std::string&);
template void addOperation<SigmoidOperation>(const std::string&);
template void addOperation<SoftmaxOperation>(const std::string&);
template void addOperation<SwapImageAndLabelsOperation>(const std::string&);
template void addOperation<SyncOperation>(const std::string&);
template void addOperation<TanhOperation>(const std::string&);
template void addOperation<ThresholdOperation>(const std::string&);
template void addOperation<UnmarkAsTargetOperation>(const std::string&);

} // namespace Ravelith::ML
