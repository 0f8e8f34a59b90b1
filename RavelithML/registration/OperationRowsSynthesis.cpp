// Registration functions of the synthesis rows of the operation family table.
#include <RavelithML/registration/OperationRows.h>

#include <RavelithML/operations/synthesis/RandomImageFromLabelOperation.h>

namespace Ravelith::ML {

template void addOperation<RandomImageFromLabelOperation>(const std::string&);

} // namespace Ravelith::ML
