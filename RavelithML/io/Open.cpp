#include <RavelithML/io/Open.h>

namespace Ravelith::ML {

IOError::~IOError() = default;
FileNotFoundError::~FileNotFoundError() = default;

} // namespace Ravelith::ML
