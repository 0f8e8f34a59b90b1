// Registration functions of the biasfield rows of the operation family table.
#include <RavelithML/registration/OperationRows.h>

#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperation.h>

namespace Ravelith::ML {

template void addOperation<MRIBiasFieldGenerationOperation>(const std::string&);

} // namespace Ravelith::ML
