// Registration functions of the templateinpainting rows of the operation family table.
#include <RavelithML/registration/OperationRows.h>

#include <RavelithML/operations/templateinpainting/TemplateInpaintingOperation.h>

namespace Ravelith::ML {

template void addOperation<TemplateInpaintingOperation>(const std::string&);

} // namespace Ravelith::ML
