// Registration function of the foreground_guided_upsampling row of the operation family table.
#include <RavelithML/registration/OperationRows.h>

#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>

namespace Ravelith::ML {

template void addOperation<ForegroundGuidedLabelUpsamplingOperation>(const std::string&);

} // namespace Ravelith::ML
