#include <RavelithML/operations/OperationException.h>

namespace Ravelith::ML {

OperationException::OperationException(const std::string& text) : std::runtime_error(text) {}

OperationException::OperationException(const char* text) : std::runtime_error(text) {}

// Defined here so that the type information lives in the library once for every module.
OperationException::~OperationException() = default;

} // namespace Ravelith::ML
